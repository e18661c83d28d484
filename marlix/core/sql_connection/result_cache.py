"""The per-connection cache of fetched results.

A result is kept only when every table its query reads is one of the connection's own
temporary tables: those are written once, when they are made, and never change afterwards,
so a kept result can never show data that changed underneath it. A query over any other
table (the user's tables read in place, views, files, table functions) runs every time.
"""

import copy
from collections import OrderedDict

from marlix.core.sql_connection.table_references import table_references

# Results kept per connection; the least recently used one goes first.
RESULT_CACHE_ENTRIES = 32

# The largest result kept, in bytes of its columns: a kept result is copied for each caller,
# and a large one costs more to copy than to fetch again.
RESULT_CACHE_MAX_BYTES = 1 << 20


class ResultCache:
    def __init__(self, capacity=RESULT_CACHE_ENTRIES):
        self._capacity = capacity
        self._frames = OrderedDict()
        self._own_tables = set()

    def note_own_table(self, name):
        """Records a temporary table the connection made (or will make) and then only reads."""
        self._own_tables.add(name)

    def forget_table(self, name):
        """A table of that name was dropped or written: it is no longer a fixed source."""
        self._own_tables.discard(name)
        self.clear()

    def clear(self):
        self._frames.clear()

    def is_own_table(self, name):
        return name in self._own_tables or name.rsplit(".", 1)[-1] in self._own_tables

    def may_keep(self, query):
        if not any(name in query for name in self._own_tables):
            # It reads none of the connection's own tables (or none at all): not worth reading
            # the whole text to tell.
            return False
        sources = table_references(query)
        return sources is not None and all(self.is_own_table(name) for name in sources)

    def fetch(self, query, run):
        """A frame of the query's rows of the caller's own: a copy of the kept result, or of a
        new one that `run` fetches (and that is kept when the query may be)."""
        if query in self._frames:
            self._frames.move_to_end(query)
            return copy.deepcopy(self._frames[query])
        frame = run(query)
        if not self.may_keep(query) or frame.memory_usage(index=False, deep=False).sum() > RESULT_CACHE_MAX_BYTES:
            return frame
        self._frames[query] = frame
        if len(self._frames) > self._capacity:
            self._frames.popitem(last=False)
        return copy.deepcopy(frame)
