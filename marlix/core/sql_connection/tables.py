"""The system's own tables: fresh temporary names, table metadata and last-change times,
dropping tables, temporary copies of the user's tables, and the temporary tables that hold
long statements and long value lists.

Generating SQL has no side effects. Where a statement would grow too long, generation names a
temporary table to hold the rows instead and records the statements that make it; the table is
made in the preparation step that runs right before a statement that reads it, and made afresh
for every such statement, so that it never holds rows older than the query."""

import hashlib
import weakref

import numpy as np
import pandas

from marlix.core.common import (
    BOOLEANS_MISSING_AS_NAN_DTYPE,
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    as_typed_objects,
    holds_lists_of_text,
    holds_typed_objects,
    loaded_object_name,
    missing_shown_as,
    shows_every_missing_as_none,
    temporary_table_name,
    with_missing_as_none_where_said,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.sql_connection.execution import first_column_of_rows
from marlix.core.sql_connection.log import logger
from marlix.core.sql_connection.table_references import table_references

# The names of the columns marlix adds to a table it writes (its row order and row labels), as
# written and as a database that folds names to lower case gives them back: a reader of a
# table leaves them out of the frame's columns.
RESERVED_COLUMNS = {
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    __MARLIX_ORDER_COLUMN_NAME__.lower(),
    __MARLIX_ROW_LABELS_COLUMN_NAME__.lower(),
}


# What pandas infers of objects that are all numbers or truth values (or missing).
_NUMBER_KINDS = frozenset({"empty", "integer", "floating", "mixed-integer-float", "decimal", "boolean"})


# The first item of a version of tables read through copies that follow them.
_FOLLOWED_VERSION = "last changed"


def _released(lock, released, drop, outside, table_name):
    # A plan node that read `table_name` is gone. Not a step of the connection: it may run
    # inside one, in any thread, where waiting for the lock could wait for ever.
    released.append(table_name)
    lock.run_when_free(drop, outside)


def _is_change_marker(update_time):
    # 0 is what an engine answers when it cannot tell when a table changed: it proves nothing.
    if update_time is None:
        return False
    return not (isinstance(update_time, (int, float)) and not isinstance(update_time, bool) and update_time == 0)


def _unchanged_since(now, made_at):
    """Whether a table whose last-change time is `now` is unchanged since `made_at`, as one
    statement's answer and another's read it (a client may hand a time over with finer digits
    in a frame than in rows). Times that do not compare tell a change: the copy is made afresh."""
    if not (_is_change_marker(now) and _is_change_marker(made_at)):
        return False
    try:
        return bool(pandas.Timestamp(now).floor("us") <= pandas.Timestamp(made_at))
    except (TypeError, ValueError):
        return False


def widened_by_null(dtype):
    """The dtype pandas gives a column of `dtype` once one of its operations makes a value
    missing, where it differs: float64 for integers, object for booleans (the missing values
    shown as NaN); None otherwise."""
    if not isinstance(dtype, np.dtype):
        return None
    if dtype.kind in "iu":
        return np.dtype("float64")
    if dtype.kind == "b":
        return BOOLEANS_MISSING_AS_NAN_DTYPE
    return None


def missing_where_null(dtype):
    """Whether a column of `dtype` read from a table holds a missing value exactly where the
    table's column holds a NULL: objects, and timestamps (NaT), which a read hands on as stored."""
    return dtype == np.dtype(object) or pandas.api.types.is_datetime64_any_dtype(dtype)


def columns_as_read(node, columns):
    """(the node below `node` that reads the columns `columns` from its input's rows as they
    are, the names it gives them, whether it holds every row of `node`'s rows' source): down
    through nodes that keep some of their input's rows with their values (filters, runs of
    positions, sorts, column selections, renames) and through joins to the side whose rows
    every joined row has (a row without a partner holds missing values of the other side)."""
    from marlix.core.query_tree.binary_operators import GetFromBinaryComparisonNode
    from marlix.core.query_tree.join_union import EquiJoinNode
    from marlix.core.query_tree.labels import RenameColumnsNode
    from marlix.core.query_tree.projection import ChangeColumns
    from marlix.core.query_tree.relational import FilterNode, OrderByNode
    from marlix.core.query_tree.select_nodes import (
        LabelsDroppedNode,
        PositionSliceNode,
        RowIdSelectionNode,
        RowNumberNode,
        SelectFromWhereNode,
    )

    every_row = True
    columns = list(columns)
    while True:
        kind = type(node)
        if kind is SelectFromWhereNode:
            every_row = every_row and node._row_labels is None
            node = node.get_input_node()
        elif kind in (FilterNode, GetFromBinaryComparisonNode, PositionSliceNode, RowIdSelectionNode):
            every_row = False
            node = node._input_node
        elif kind in (OrderByNode, RowNumberNode, LabelsDroppedNode):
            node = node._input_node
        elif kind is ChangeColumns and not node._has_aggregation:
            # A column that passes through, or a cast missing where its input is.
            conn, below = node._conn, node._input_node.get_column_names()
            named = {}
            for name, expression in zip(node._column_names, node._column_expressions):
                same = name in node.missing_as_input or expression in (name, conn.format_name(name))
                named[name] = name if same and name in below else None
            if not all(named.get(name) for name in columns):
                return node, columns, every_row
            columns = [named[name] for name in columns]
            node = node._input_node
        elif kind is RenameColumnsNode:
            back = {new: old for old, new in node._column_name_renames.items()}
            columns = [back.get(name, name) for name in columns]
            node = node._input_node
        elif kind is EquiJoinNode and node._how in ("inner", "left", "right") and not node._carried_made_missing:
            sides = {"inner": (node._left, node._right), "left": (node._left,), "right": (node._right,)}[node._how]
            side = next((side for side in sides if all(name in side.get_column_names() for name in columns)), None)
            if side is None:
                return node, columns, every_row
            # A join repeats or leaves out rows of each side.
            every_row = False
            node = side
        else:
            return node, columns, every_row


def _change_of_signature(read, now):
    """What changed from the columns `read` (name -> type) to the columns `now`, in words; None
    where nothing did."""
    for name, dtype in read.items():
        if name not in now:
            return f"its column {name!r} was dropped or renamed"
        if now[name] != dtype:
            return f"its column {name!r} is read as {now[name]} now, not as {dtype}"
    return None


def _table_changed_error(table, problem):
    return make_exception(
        RuntimeError,
        MarlixError.TABLE_CHANGED_UNDER_FRAME,
        f"The table {table!r} changed since the frame was read from it: {problem}; read the table again",
    )


def first_row_of(rows):
    """The first row of a statement's result."""
    return list(rows[0])


# A held table's name comes from a digest of what it holds: the same text generated twice
# names the same table, and generating it anew records nothing new.
def _held_table_name(prefix, statements):
    digest = hashlib.sha256("\n".join(statements).encode("utf-8")).digest()
    return prefix + "".join(chr(ord("a") + byte % 26) for byte in digest[:10])



def text_holding_lists(values, mark, escaped, character):
    """Each list of texts of `values` held in one text, as `_lists_held_in_text` reads it back;
    a missing value stays missing."""
    return [
        value if not isinstance(value, list) else "".join(mark + piece.replace(character, escaped) for piece in value)
        for value in values
    ]


def _lists_held_in_text(values, mark, escaped, character):
    """The lists of texts a database without arrays holds each in one text: every piece after
    `mark`, the mark's `character` within a piece written as `escaped`; a missing value stays
    missing."""
    lists = np.empty(len(values), dtype=object)
    for position, held in enumerate(values):
        if not isinstance(held, str):
            lists[position] = held
        else:
            lists[position] = [piece.replace(escaped, character) for piece in held.split(mark)[1:]]
    return pandas.Series(lists, index=getattr(values, "index", None), copy=False)


class TablesMixin:
    # The start of the names of the tables that hold long statements, where the database
    # names temporary tables as it names the others.
    held_table_prefix = "Marlix_"

    # --- versions of the user's tables under a count ----------------------------------------
    #
    # A frame over a user's table read in place follows the table as it is when each answer
    # runs. Its values come from the statement that runs; a count (and, where it tells one, the
    # order offset of its rows) is kept only with the versions of the tables it came from, and
    # served only while the connection confirms them.

    def note_read_columns(self, table_name, names, types, read):
        """Records the columns of the user's table `table_name`, read in place (or through the
        copy `read` that follows it), as the read found them."""
        self._read_columns[table_name] = dict(zip(names, types))
        if read != table_name:
            self._columns_of_copies[read] = dict(zip(names, types))

    def changed_table_error(self, statement):
        """The coded error that names what changed in a user's table that `statement` reads
        in place, where its columns are no longer those its read found (the table dropped, a
        column dropped, renamed or of another type); None where nothing changed."""
        if self._explaining_failure or not self._read_columns:
            return None
        self._explaining_failure = True
        try:
            for table, read in list(self._read_columns.items()):
                readers = [table] + [copy for copy, (source, _) in self._followed_copies.items() if source == table]
                if not any(self._dialect.format_table_name(name) in statement for name in readers):
                    continue
                problem = self._change_of_columns(table, read)
                if problem is not None:
                    return _table_changed_error(table, problem)
            return None
        finally:
            self._explaining_failure = False

    def read_columns_signature(self, table_name):
        """The columns of the user's table `table_name` as the read that has just been made of it
        in place found them, in a form `columns_signature_now` can later be compared with; None
        where the connection cannot tell them cheaply (the columns are then checked only when a
        statement fails or hands back objects, see `changed_table_error`)."""
        return None

    def columns_signature_now(self, table_name):
        """`read_columns_signature` of `table_name` as the table is now, where the connection
        tells it without running a statement; None otherwise."""
        return None

    def refuse_columns_changed_under(self, node):
        """Raises the coded error of a table read in place whose columns are no longer those
        the read under `node` found: a column retyped to one the plan's SQL still computes with
        (whole numbers to doubles) gives no failure to explain, only values of the wrong type."""
        from marlix.core.query_tree.base import columns_read_in_place

        if not self._read_columns:
            return  # no table of the user's is read in place
        for table, read in columns_read_in_place(node):
            now = self.columns_signature_now(table)
            # A column added since changes nothing the frame reads.
            problem = None if now is None or now == read else _change_of_signature(dict(read), dict(now))
            if problem is not None:
                raise _table_changed_error(table, problem)

    def columns_in_node_dtypes(self, statement, columns, node_dtypes, convert):
        """The fetched `columns` (by label) in the dtypes the plan promised: typed objects made
        again, other columns put through the engine's `convert(column, node_dtype)` where the
        database gave another dtype; a column already in the plan's dtype is left as it is, no
        copy of it. A column of a table read in place whose type changed raises first."""
        self.refuse_changed_columns(statement, columns, node_dtypes)
        for label, values in columns.items():
            node_dtype = node_dtypes.get(label)
            if holds_typed_objects(node_dtype):
                columns[label] = as_typed_objects(pandas.Series(values, copy=False), node_dtype)
                continue
            if holds_lists_of_text(node_dtype) and (marks := self._dialect.text_list_marks()):
                lists = _lists_held_in_text(values, *marks)
                # A missing list shows as the missing value of the texts it was split from.
                shown = missing_shown_as(node_dtype)
                columns[label] = lists if shown is None else lists.where(lists.notna(), shown)
                continue
            if node_dtype is None or (
                values.dtype == node_dtype and missing_shown_as(node_dtype) is None and not shows_every_missing_as_none(node_dtype)
            ):
                continue
            column = values if isinstance(values, pandas.Series) else pandas.Series(values, copy=False)
            converted = with_missing_as_none_where_said(convert(column, node_dtype), node_dtype)
            if converted is not column:
                columns[label] = converted
        return columns

    def note_fetched_doubles(self, names):
        """Records the columns `names` of the result just fetched that the database typed as
        doubles, for `refuse_changed_columns`: an engine whose client tells the types of a
        result's columns calls it on each fetch."""
        self._fetched_doubles = frozenset(names)

    def refuse_changed_columns(self, statement, columns, node_dtypes):
        """Raises the coded error of `changed_table_error` where a fetched column holds objects
        in place of the plan's numbers or booleans, or doubles (`note_fetched_doubles`) in place
        of its whole numbers or booleans, as a column of a table read in place whose type
        changed since its read gives them: no operation written for such a column gives
        doubles, and the statement computed with the new type as it would with the plan's."""
        doubles = getattr(self, "_fetched_doubles", frozenset())
        if not self._read_columns:
            return
        for copy, (source, problem) in self._copies_of_other_columns.items():
            if copy in statement:
                raise _table_changed_error(source, problem)
        for label, values in columns.items():
            dtype = node_dtypes.get(label)
            # Numbers and truth values handed over as objects (a client's whole numbers beside a
            # missing value) are the plan's still.
            if isinstance(dtype, np.dtype) and (
                (
                    dtype.kind in "iufb"
                    and values.dtype == object
                    and pandas.api.types.infer_dtype(values, skipna=True) not in _NUMBER_KINDS
                )
                or (dtype.kind in "iub" and label in doubles)
            ):
                changed = self.changed_table_error(statement)
                if changed is not None:
                    raise changed
                return

    def _change_of_columns(self, table, read):
        if not self.table_exists(table):
            return "it no longer exists"
        try:
            names, types = self.get_temp_table_metadata(table)
        except Exception:  # noqa: BLE001 - the failure being explained is raised instead
            return None
        return _change_of_signature(read, dict(zip(names, types)))

    def tables_version(self, tables):
        """A version of the user's `tables` as they are now, which `version_holds` can later
        confirm; UNCONFIRMED where the connection cannot tell.

        A table read through copies that follow it is at the last-change time its newest copy
        was made at: the statement that just read a copy made it afresh where the table had
        changed, and a read of the table at a later time makes a copy of its own."""
        from marlix.core.query_tree.base import UNCONFIRMED

        versions = []
        for table in sorted(tables):
            times = [made_at for copy, made_at in self._made_copies_of(table)]
            if not times:
                return UNCONFIRMED
            versions.append((table, max(times)))
        return (_FOLLOWED_VERSION, tuple(versions))

    def version_holds(self, version, confirm):
        """Whether the tables of `version` are unchanged: with `confirm`, a statement may ask.

        A table read through copies that follow it is unchanged while its last-change time is
        the one of the version: told with no statement where the read that made its copy at
        that time has just asked it (`read_done`), else asked with `confirm`."""
        if not (isinstance(version, tuple) and version[:1] == (_FOLLOWED_VERSION,)):
            return False
        for table, made_at in version[1]:
            copies = [copy for copy, time in self._made_copies_of(table) if time == made_at]
            if any(copy in self._copies_checked for copy in copies):
                continue
            if not confirm:
                return False
            now = self.get_last_table_update_time(table)
            if not (_is_change_marker(now) and now <= made_at):
                # The next statement over a copy of the table asks again.
                for copy, _ in self._made_copies_of(table):
                    self._copies_checked.discard(copy)
                return False
        return True

    def _made_copies_of(self, table):
        """(copy, last-change time it was made at) of the copies that follow `table` and were
        made at a known last-change time."""
        return [
            (copy, made_at) for copy, (source, made_at) in self._followed_copies.items()
            if source == table and copy in self._made_copies and _is_change_marker(made_at)
        ]  # fmt: skip

    def copy_table_name(self):
        """A fresh name for a copy a read may make, recorded only when the copy is made."""
        return temporary_table_name()

    def create_temp_table_name(self):
        """A fresh name for a table of this system; the result cache may keep what reads it."""
        name = temporary_table_name()
        self._result_cache.note_own_table(name)
        return name

    def note_temporary_table(self, name):
        """Records a temporary table that holds a copy made for a read."""
        self._temporary_tables.add(name)

    def release_with(self, owner, table_name):
        """Drops the system's own table `table_name` once `owner`, the plan node that reads it,
        is gone and no other node reads it: at once where the connection is free then, or else
        before the next statement (`ClientLock.run_when_free`), never in the middle of a step
        (a node goes at any moment, perhaps while a statement's result is read)."""
        self._temporary_tables.add(table_name)
        self._table_readers[table_name] = self._table_readers.get(table_name, 0) + 1
        finalizer = weakref.finalize(
            owner, _released, self._lock, self._released_tables, self.drop_released_tables,
            self.outside_users_transaction, table_name,
        )  # fmt: skip
        # The session's temporary tables go with it: nothing is sent while the program exits.
        finalizer.atexit = False

    def read_for(self, owner, table_name):
        """The table a read of `table_name` by the plan node `owner` reads (`materialize_table`),
        held by `owner` from within the same step where it is a copy: a copy shared with an
        earlier read whose frames have just gone is not dropped before `owner` holds it."""
        name = self.materialize_table(table_name, self.copy_table_name())
        if name != table_name:
            self.release_with(owner, name)
        return name

    def outside_users_transaction(self):
        """Whether the client has no transaction of the user's open, as the connection can tell
        between two statements: a table whose frames went is dropped at once only then (see
        `ClientLock`). False where the client tells it only through a statement a result's
        path would pay for: the DROP waits for the next statement. None (or an error) where
        the client is closed or broken: it runs nothing more, and the work left for it goes."""
        return False

    def open_transactions_on_the_client(self):
        """The session's count of open transactions (`generate_open_transaction_count_probe`),
        asked on a cursor of its own: not a step of the connection, which would first run the
        work that waits for the next statement."""
        cursor = self._connection.cursor()
        cursor.execute(self._dialect.generate_open_transaction_count_probe())
        return int(cursor.fetchall()[0][0])

    def drop_released_tables(self):
        """Drops the tables no plan node reads any more. A DROP that fails (a client that broke
        for a moment, say) is logged and tried once more before the next statement; one that
        fails again is left (the user's own session may have dropped the table)."""
        retried, self._failed_drops = self._failed_drops, []
        for name in retried:
            try:
                self.drop_table(name)
            except Exception:  # noqa: BLE001 - a table the user's own session dropped is gone already
                logger.warning(f"{type(self).__name__}: could not drop {name}, which stays in the session")
        while self._released_tables:
            name = self._released_tables.pop()
            # A copy that a later read reuses is dropped when its last reader goes.
            self._table_readers[name] -= 1
            if self._table_readers[name] > 0:
                continue
            del self._table_readers[name]
            self._temporary_tables.discard(name)
            # A copy that no statement needed was never made: nothing to drop.
            never_made = name in self._followed_copies and name not in self._made_copies
            self._forget_followed_copy(name)
            self._copy_first_row.pop(name, None)
            self._copy_read_nulls.pop(name, None)
            self._copy_metadata.pop(name, None)
            for source, copy in list(self.materialized_tables.items()):
                if copy == name:
                    del self.materialized_tables[source]
                    self.table_materialization_time.pop(source, None)
            if never_made:
                continue
            try:
                self.drop_table(name)
            except Exception:  # noqa: BLE001 - tried again before the next statement
                logger.debug(f"{type(self).__name__}: the DROP of {name} failed", exc_info=True)
                self._failed_drops.append(name)
                self._lock.run_before_next_statement(self.drop_released_tables)

    def generate_subquery_table_name(self):
        return loaded_object_name()

    def get_temp_table_metadata(self, table_name):
        """The column names and dtypes of `table_name` (`_read_table_metadata`). A copy that
        follows a table holds the columns it was made with until it is made afresh: they are
        asked once per version of the table. A copy that keeps the rows its read found keeps
        its columns: they are asked once per copy."""
        if table_name in self._followed_copies:
            version = self.table_version(table_name)
        else:
            version = table_name if table_name in self.materialized_tables.values() else None
        if version is not None and version in self._copy_metadata:
            names, types, has_rows = self._copy_metadata[version]
            if has_rows is not None:
                self._copy_first_row.setdefault(table_name, has_rows)
            return list(names), list(types)
        names, types = self._read_table_metadata(table_name)
        if version is not None:
            self._copy_metadata[version] = (tuple(names), tuple(types), self._copy_first_row.get(table_name))
        return names, types

    def _read_table_metadata(self, table_name):
        # Never from the result cache: the answer must be the table as it is now.
        frame = self.run_query_and_return_dataframe(
            self._dialect.generate_read_table_metadata_statement(self.table_probed_by_read(table_name)), use_cache=False
        )
        self.note_first_row_read(table_name, len(frame) > 0)
        kept = [i for i, name in enumerate(frame.columns) if name not in RESERVED_COLUMNS]
        return [frame.columns[i] for i in kept], [frame.dtypes.iloc[i] for i in kept]

    def null_tests_of_an_earlier_read(self, table_name):
        """The stored names of the columns that the last read of the user's table that a read of
        the copy `table_name` probes (`table_probed_by_read`) tested for a NULL, () where there
        was none. An engine whose database tells no table version asks these again beside the
        columns, in the read's one statement: every answer is the table's as it is now, and a
        column the tests miss (one added since) is tested as a read tests it."""
        probed = self.table_probed_by_read(table_name)
        return self._read_null_tests.get(probed, ()) if probed != table_name else ()

    def forget_null_tests_of(self, table_name):
        """The tests of the last read of the table that a read of `table_name` probes are no
        statement's to repeat (a column of theirs has gone)."""
        self._read_null_tests.pop(self.table_probed_by_read(table_name), None)

    def note_nulls_read(self, table_name, found):
        """Records which columns of the copy `table_name` hold a NULL (stored name -> bool), as
        its read's own statement found them."""
        self._copy_read_nulls.setdefault(table_name, {}).update(found)

    def note_first_row_read(self, table_name, found):
        """Records whether the read of the columns of `table_name`, a statement that reads at
        most its first row, found one, where it is a copy a read made: the copy has a row (or
        none) until it is made afresh."""
        if table_name in self._followed_copies or table_name in self.materialized_tables.values():
            self._copy_first_row[table_name] = found

    def get_last_table_update_time(self, table_name):
        if self._dialect.is_query_like(table_name):
            return None
        result = self.run_query_and_return_results(self._last_change_probe(table_name))
        values = first_column_of_rows(result)
        return values[0] if values else None

    # What a call of `materialize_csv_file_as_table` on an engine whose database loads no CSV
    # files says: its reader parses them with pandas and uploads the frame.
    csv_load_refusal = "Marlix Internal Error: this engine loads CSV files through pandas"

    def materialize_csv_file_as_table(self, table_name, *load):
        """The engine's hook where its database loads CSV files itself (the reader then reads
        them through it); the others refuse."""
        raise make_exception(NotImplementedError, MarlixError.MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED, self.csv_load_refusal)

    def drop_table(self, table_name):
        self.run_query_and_return_results(self._dialect.generate_drop_table_command(table_name))
        self._result_cache.forget_table(table_name)

    def table_row_order(self, table_name):
        """(order offset, row count) of a table a leaf reads: the copy that `materialize_table`
        makes numbers its rows 0, 1, ... in its order column; its count is not known here."""
        return 0, None

    def table_has_rows(self, table_name):
        """Whether a table a leaf reads has a row, where its read probe told (None otherwise):
        of a copy a read made, what the statement that made it counted or the read of its
        columns found."""
        return self._copy_first_row.get(table_name)

    def nulls_known_from_read(self, table_name):
        """Stored column name -> whether it holds a NULL, for the columns of `table_name`, a
        table a leaf reads, that its read probe told of (those the database declares NOT NULL,
        those it tested): a missing value in one needs no test of its own. Empty otherwise.
        Of a copy a read made, the columns its read tested."""
        return dict(self._copy_read_nulls.get(table_name, {}))

    def _copy_being_read(self, table_name):
        """Whether `table_name` is a copy whose read is running its own statements, or one that
        keeps the rows its read found."""
        return table_name in self._copies_being_read or table_name in self.materialized_tables.values()

    def bounded_float_columns(self, table_name):
        """The stored names of the float columns of `table_name`, a table a leaf reads, whose
        values its read found all finite and within READ_MAGNITUDE_BOUND in magnitude (see
        `magnitudes`); none where the read tests no such thing."""
        return frozenset()

    def orders_by_row_id(self, table_name):
        """Whether a leaf over `table_name` is ordered by the engine's own row id; a copy made
        by `materialize_table` is ordered by its order column instead."""
        return False

    # --- which columns hold a missing value ------------------------------------------------

    def probes_nan_cheaply(self):
        """Whether a test for a NaN in a float column costs next to nothing here (the database
        rules it out from its blocks' statistics), so that a read asks it rather than reading
        every float column as if it held NaN."""
        return False

    def columns_read_otherwise(self, table_name):
        """The columns of a table the engine reads in another form than it stores them (numbers
        stored narrower than the dtypes a read gives them, text put in another order), as
        something a kept read statement can be keyed by."""
        return tuple(sorted(self._read_forms.get(table_name, {}).items()))

    def columns_holding_missing_values(self, table_name, names, types):
        """(the names among `names` of integer and boolean columns of `table_name`, of dtypes
        `types`, that hold a NULL; the names of its float columns that may hold a NaN).

        pandas gives an integer column holding a NULL float64 and a boolean one object when it
        reads the table, so a frame read from it shows those dtypes from the start. A float
        column is taken to hold NaN unless the connection tests it cheaply and finds none. One
        statement answers for all the columns, each test stopping at the first value it looks
        for; the answers are kept while the connection can tell the table is unchanged.

        Where they are kept as the table's scan answers too (`kept_missing_values`), the same
        statement also tests its timestamp columns, whose fields pandas gives as floats where
        one holds NaT: a field of one then asks nothing while its plan is built. So it does of a
        copy a read has just made, whose answers are the read's (`nulls_known_from_read`)."""
        wanted, floats, tested = self.missing_value_tests(names, types)
        version = self.table_version(table_name)
        known = self._null_presence.get(version, {}) if version is not None else {}
        copy_read = self._copy_being_read(table_name)
        if copy_read or (version is not None and self.scan_version(table_name) == version):
            wanted = wanted + [
                name for name, dtype in zip(names, types) if pandas.api.types.is_datetime64_any_dtype(dtype)
            ]
        read = self.nulls_known_from_read(table_name)
        stored_names = {name: self.stored_column_name(table_name, name) for name in wanted}
        probed = self.table_probed_by_read(table_name)
        if copy_read and probed != table_name:
            self._read_null_tests[probed] = tuple(stored_names.values())
        known = {**known, **{("null", n): read[stored_names[n]] for n in wanted if stored_names[n] in read}}
        unknown_nulls = [name for name in wanted if ("null", name) not in known]
        unknown_nan = [name for name in tested if ("nan", name) not in known]
        if unknown_nulls or unknown_nan:
            stored = [self.stored_column_name(table_name, name) for name in unknown_nulls]
            stored_nan = [self.stored_column_name(table_name, name) for name in unknown_nan]
            rows = self.probe_rows(
                self._dialect.generate_null_presence_probe(self.table_probed_by_read(table_name), stored, stored_nan or None)
            )
            flags = first_row_of(rows)
            asked = [("null", name) for name in unknown_nulls] + [("nan", name) for name in unknown_nan]
            found = {key: bool(int(flag)) for key, flag in zip(asked, flags)}
            if version is not None:
                self._null_presence.setdefault(version, {}).update(found)
            if copy_read:
                self.note_nulls_read(
                    table_name, {stored_name: found[("null", name)] for name, stored_name in zip(unknown_nulls, stored)}
                )
            known = {**known, **found}
        return self.missing_values_found(names, types, known)

    def missing_value_tests(self, names, types):
        """(the integer and boolean columns among `names` that a read tests for a NULL; its float
        columns; those of them it tests for a NaN)."""
        wanted = [name for name, dtype in zip(names, types) if widened_by_null(dtype) is not None]
        floats = [name for name, dtype in zip(names, types) if isinstance(dtype, np.dtype) and dtype.kind == "f"]
        return wanted, floats, (floats if self.probes_nan_cheaply() else [])

    def missing_values_found(self, names, types, known):
        """What `columns_holding_missing_values` answers, from `known`: ("null" or "nan", name)
        -> whether the test of `missing_value_tests` found one."""
        wanted, floats, tested = self.missing_value_tests(names, types)
        holding_nulls = {name for name in wanted if known[("null", name)]}
        holding_nan = {name for name in floats if name not in tested or known[("nan", name)]}
        return holding_nulls, holding_nan

    def scan_version(self, table_name):
        """A name for the contents of `table_name`, a table read in place, under which what a
        scan of it found is kept: equal for two asks only while the table is unchanged; None
        where the connection cannot tell it cheaply (the scan then runs every time).

        A copy that follows its table is told by the table's last-change time it was made at
        while the read that made (or shared) it has just asked that time, and its next
        statement reads the copy as it is (`read_done`): a later read of the table unchanged
        shares the copy, and finds what the first read's statements found. Otherwise only the
        next statement's own probe of the table's last-change time tells whether the copy still
        holds the table: the scan runs, with that probe, rather than a probe to key it by."""
        if table_name in self._copies_checked or table_name in self._copies_being_read:
            return self.table_version(table_name)
        return None

    def probe_row(self, statement):
        """The first row of a probe's few values, as a list."""
        return first_row_of(self.probe_rows(statement))

    def probe_rows(self, statement):
        """The rows of the probe `statement`, a query of a few values. Where it reads copies
        that follow their tables, it reads the tables' last-change times beside its own
        (`confirming_copies`), rather than after a probe of them sent before it."""

        def fetch(items):
            if not items:
                return {"rows": self.run_query_and_return_results(statement)}
            beside = ", ".join("(" + item + ") AS " + self.format_name(label) for label, item in items)
            query = "SELECT *, " + beside + " FROM " + self._dialect.generate_subselect_expression(
                statement.rstrip().removesuffix(";")
            )
            rows = self.run_query_and_return_results(query)
            own = len(rows[0]) - len(items) if rows else 0
            columns = {label: [row[own + i] for row in rows] for i, (label, _) in enumerate(items)}
            return {**columns, "rows": [tuple(row[:own]) for row in rows]}

        return self.confirming_copies(statement, fetch)["rows"]

    def kept_probe_row(self, statement):
        """`probe_row(statement)`, as a tuple, kept while the tables the probe reads are unchanged
        (`kept_probe_answer`)."""
        return self.kept_probe_answer(statement, lambda: tuple(self.probe_row(statement)))

    def kept_missing_values(self, node, columns):
        """Whether the columns `columns` of `node` hold a missing value, where `node` holds those
        columns of objects or timestamps of a table read in place as the table holds them
        (`missing_where_null`): for every row of the table, the table's answer; for some of its
        rows (a filter, a join), "no" where the table holds none. None otherwise. The table's
        answer is kept per version of the table (`scan_version`)."""
        from marlix.core.query_tree.leaves import LeafNode

        node, columns, every_row = columns_as_read(node, columns)
        if not isinstance(node, LeafNode):
            return None
        table = node.counted_source()
        stored = {
            name: stored_name
            for name, stored_name, dtype in zip(
                node.get_column_names(), node.get_dataframe_column_names(), node.get_column_types()
            )
            if missing_where_null(dtype)
        }
        if not all(column in stored for column in columns):
            return None
        # What the read of the table found holds for the frames over it (a copy made afresh
        # since holds the table as it is now).
        read = self.nulls_known_from_read(node.table_read())
        if all(stored[column] in read for column in columns):
            found = any(read[stored[column]] for column in columns)
            return found if every_row or not found else None
        version = self.scan_version(table)
        if version is None:
            return None
        known = self._null_presence.setdefault(version, {})
        known.update({("null", name): found for name, found in self.nulls_known_from_read(table).items()})
        unknown = list(dict.fromkeys(stored[column] for column in columns if ("null", stored[column]) not in known))
        if unknown:
            flags = self.probe_row(self._dialect.generate_null_presence_probe(table, unknown, None))
            known.update({("null", name): bool(int(flag)) for name, flag in zip(unknown, flags)})
        found = any(known[("null", stored[column])] for column in columns)
        # Of some of the table's rows, only that the table holds none tells.
        return found if every_row or not found else None

    def kept_probe_answer(self, statement, ask, across_copies=False):
        """`ask()`, the answer to the probe `statement`, kept per version of the tables it reads
        where each is a table read in place whose version the connection tells (`scan_version`)
        or one of the connection's own, which never change; asked every time otherwise.

        With `across_copies` (an answer that no numbering of the rows of a copy changes), the
        answer over copies that follow their tables is kept by those tables and their versions
        rather than by the copies' names: a later read of a table unchanged, whose copy is a new
        one (the first went with its frames), finds it."""
        sources = table_references(statement)
        read = [name for name in dict.fromkeys(sources or ()) if not self._result_cache.is_own_table(name)]
        if not read:
            # Nothing read in place (a probe of the own tables alone is the result cache's).
            return ask()
        text = self._named_by_place(statement, read) if across_copies else statement
        versions = [self.probe_version(name) for name in read]
        if any(version is None for version in versions):
            answer = ask()
            # Copies that follow their tables are at the version the probe's statement read
            # them at once it ran (made afresh where the table had changed): its answer is
            # that version's, which a later read of the table unchanged finds.
            versions = [self._followed_copy_version(name) for name in read]
            if all(version is not None for version in versions):
                self._null_presence.setdefault(versions[0], {})[("probe", text, tuple(versions[1:]))] = answer
            return answer
        known = self._null_presence.setdefault(versions[0], {})
        key = ("probe", text, tuple(versions[1:]))
        if key not in known:
            known[key] = ask()
        return known[key]

    def _named_by_place(self, statement, read):
        """`statement` with each copy that follows its table, among the tables `read` it reads,
        named by its place there: the key's versions name the table and its version in that
        place, so two copies of one version give one key. A copy's name is letters drawn at
        random, which no other text of a statement holds."""
        for place, name in enumerate(read):
            if name in self._followed_copies:
                statement = statement.replace(name, f"\x00{place}\x00")
        return statement

    def holds_every_row_as_read(self, node, columns):
        """Whether `node` holds every row of the one table a leaf below it reads, its `columns`
        as the leaf reads them from the table's own columns (`columns_as_read`): what its rows
        tell of those columns follows no numbering of the table's rows (a copy's order values
        and the labels made of them), which two copies of one version may number apart."""
        from marlix.core.query_tree.leaves import LeafNode

        below, named, every_row = columns_as_read(node, columns)
        return every_row and isinstance(below, LeafNode) and all(name in below.get_column_names() for name in named)

    def probe_version(self, table_name):
        """The version of `table_name` under which a probe's answer over it is kept
        (`kept_probe_answer`): its `scan_version`, unless the connection tells otherwise."""
        return self.scan_version(table_name)

    def _followed_copy_version(self, copy):
        """`table_version` of `copy` where it is a copy that follows its table, made at a known
        last-change time; None otherwise."""
        followed = self._followed_copies.get(copy)
        if followed is None or not _is_change_marker(followed[1]):
            return None
        # Named by the table and its version, not by the copy: a copy made afresh of the same
        # version holds the same rows (perhaps numbered in another order), so what a read found
        # of its columns and missing values holds for it, where the first copy went with its
        # frames. So is a probe's answer that no numbering of the rows changes
        # (`kept_probe_answer`); any other is kept under its statement, which names its copy.
        return ("followed copy", followed[0], followed[1])

    def save_rows(self, query):
        """(table, row count or None): the rows of `query` computed once into a new table of
        this system, which the caller releases with the node that reads it; None where this
        connection does not keep results so."""
        return None

    def table_version(self, table_name):
        """Something that names the contents of `table_name` as a read sees them, equal for two
        reads only when the table is unchanged between them; None where the engine cannot tell.
        A copy that follows a table is named by the table's last-change time it was made at."""
        return self._followed_copy_version(table_name)

    def stored_column_name(self, table_name, name):
        """The name under which `table_name` stores the frame's column `name`."""
        return name

    # --- copies that follow the user's tables they were made from ---------------------------
    #
    # A frame read through a copy of a user's table follows the table as it is when each answer
    # runs, as a read in place does: before a statement reads such a copy, the copy is made
    # afresh from the table unless the engine proves the table unchanged since the copy was
    # made. The statements of the read itself (its metadata, its probes) run right after the
    # copy is made and read it as it is.

    def copies_follow_their_tables(self):
        """Whether a copy of a user's table made by a read is made afresh for a later statement
        that reads it, unless the engine's last-change time of the table proves it unchanged
        (`get_last_table_update_time`); otherwise a copy keeps the rows the read found."""
        return False

    def reads_followed_tables_in_any_order(self):
        """Whether a statement whose answer follows neither the rows' order nor their labels
        reads a followed table where it is, rather than through its copy made afresh; the read
        then makes no copy, which the first statement that reads it makes."""
        return False

    def table_read_in_any_order(self, copy):
        """The user's table that a statement reads in place of `copy` where its answer follows
        neither the rows' order nor their labels (see `reads_followed_tables_in_any_order`);
        None where it reads `copy`, as do the read's own statements (`table_probed_by_read`)."""
        if not self.reads_followed_tables_in_any_order() or copy in self._copies_being_read:
            return None
        return self.table_followed_by(copy)

    def table_probed_by_read(self, table_name):
        """The table that the statements of a read of `table_name` (its columns, its probes of
        missing values) read: the user's table where `table_name` is a copy that follows it and
        is not made yet; `table_name` itself otherwise."""
        followed = self._followed_copies.get(table_name)
        if followed is None or table_name in self._made_copies:
            return table_name
        return followed[0]

    def table_followed_by(self, copy):
        """The user's table that `copy` follows, or None where it is no such copy."""
        followed = self._followed_copies.get(copy)
        return None if followed is None else followed[0]

    def read_done(self, copy):
        """The read that made `copy` has run its own statements: a later one that reads the copy
        reads the table as it is then. The read asked the table's last-change time: the first
        statement over the copy after it is served by the copy as the read found the table, as
        a frame pandas reads holds the rows of its read (one probe per read, not two)."""
        self._copies_being_read.discard(copy)
        followed = self._followed_copies.get(copy)
        if followed is not None and _is_change_marker(followed[1]):
            self._copies_checked.add(copy)

    def note_table_written(self, table_name):
        """This connection wrote into the user's table `table_name`: a copy that follows it is
        checked again before its next statement."""
        written = table_name.rsplit(".", 1)[-1].strip('"')
        for copy, (source, _) in self._followed_copies.items():
            if source.rsplit(".", 1)[-1].strip('"') == written:
                self._copies_checked.discard(copy)

    def _shared_copy(self, table_name, version):
        """A copy of `table_name` made at its last-change time `version`, still held by a read,
        which a new read of the table at that version reads too; None where there is none."""
        if not _is_change_marker(version):
            return None
        for copy, (source, made_at) in self._followed_copies.items():
            if source == table_name and copy in self._made_copies and _is_change_marker(made_at) and made_at == version:
                return copy
        return None

    def _make_copy(self, copy, table_name):
        """Makes `copy`, the numbered copy of `table_name`; its count of rows where the client
        tells it."""
        return self.run_statement_counting_rows(self._dialect.generate_create_temp_table_with_rowid_command(copy, table_name))

    def run_statement_counting_rows(self, statement):
        """Runs `statement`, which writes rows and fetches none, and gives the count of rows it
        wrote where the client tells it (None otherwise)."""
        self.run_query_no_results(statement)
        return None

    def _note_copy_made(self, copy, count):
        """The read that made `copy` found `count` rows in it (None where it was not told)."""
        if count is not None:
            self._copy_first_row[copy] = count > 0

    def _remake_copies_read_by(self, text):
        copies = [
            name for name in self._followed_copies
            if name in text and name not in self._preparing and name not in self._confirmed_by_statement
            # A copy whose read runs its own statements reads as that read made it; one not made
            # yet is made for the statement that names it.
            and (name not in self._copies_being_read or name not in self._made_copies)
        ]  # fmt: skip
        # A table asked about for one of its copies is asked once for all of them.
        asking = {self._followed_copies[copy][0] for copy in copies if copy not in self._copies_checked}
        for copy in copies:
            source, made_at = self._followed_copies[copy]
            if copy in self._copies_checked:
                self._copies_checked.discard(copy)
                if source not in asking:
                    # Its read's probe of the table serves this statement (`read_done`).
                    continue
            self._preparing.add(copy)
            # Kept only where the engine's last-change time of the table proves it unchanged,
            # asked once for the statement however many copies of the table it reads.
            if _is_change_marker(made_at):
                asked = self._asked_update_times
                if source not in asked:
                    asked[source] = self.get_last_table_update_time(source)
                now = asked[source]
                if _is_change_marker(now) and now <= made_at:
                    continue
            else:
                now = made_at
            if copy in self._made_copies:
                # A make that failed (the table gone) left no copy to drop.
                self._made_copies.discard(copy)
                self.run_query_no_results(self._dialect.generate_drop_table_command(copy))
            self._make_copy(copy, source)
            self._made_copies.add(copy)
            self._forget_probes_of(copy, ("followed copy", source, made_at))
            self._followed_copies[copy] = (source, now)
            if _is_change_marker(now):
                # Where the engine tells no version, the copy is made afresh for every
                # statement: asking its columns each time would double the statements.
                self._note_copy_columns(copy, source)

    def _note_copy_columns(self, copy, source):
        """Notes what changed in the columns of the copy of the user's table `source` just made
        afresh, from those its read found, for `refuse_changed_columns`: a column retyped to one
        the plan's SQL still computes with (whole numbers to doubles) gives no failure to
        explain, only values of the wrong type. The columns are asked once per version of the
        table, as a later read of it asks them."""
        read = self._columns_of_copies.get(copy)
        self._copies_of_other_columns.pop(copy, None)
        if read is None:
            return
        names, types = self.get_temp_table_metadata(copy)
        problem = _change_of_signature(read, dict(zip(names, types)))
        if problem is not None:
            self._copies_of_other_columns[copy] = (source, problem)

    def confirming_copies(self, statement, fetch):
        """The columns by label of a fetch over `statement`'s rows, where the fetch confirms the
        copies that follow their tables which `statement` reads as it answers: `fetch(items)`
        runs it with `items`, (label, scalar sub-query) pairs, put beside its own select list,
        and hands their columns back with its own.

        A later statement over such a copy would otherwise be preceded by the probe of its
        table's last change (`_remake_copies_read_by`). The fetch reads that time itself, in
        the same statement: where it shows the table unchanged since the copy was made, the
        answer stands; where it shows a change, the answer (of the copy as it was) is dropped
        and the fetch runs again after the usual preparation, which makes the copy afresh. A
        fetch that gives no row tells no time: its table is asked after it."""
        checks = self._copies_to_confirm(statement) if self.reads_last_change_beside_a_fetch() else []
        if not checks:
            return fetch([])
        tables = list(dict.fromkeys(source for _, source, _ in checks))
        items = [(f"__marlix_last_change_{i}", self._last_change_probe(table)) for i, table in enumerate(tables)]
        self._confirmed_by_statement = frozenset(copy for copy, _, _ in checks)
        try:
            columns = fetch(items)
        finally:
            self._confirmed_by_statement = frozenset()
        told = {table: pandas.Series(columns.pop(label), copy=False) for (label, _), table in zip(items, tables)}
        now = {
            table: times.iloc[0] if len(times) else self.get_last_table_update_time(table) for table, times in told.items()
        }
        if all(_unchanged_since(now[source], made_at) for _, source, made_at in checks):
            return columns
        return fetch([])

    def reads_last_change_beside_a_fetch(self):
        """Whether a fetch over a copy that follows its table reads the table's last-change time
        in its own statement (`confirming_copies`), rather than by a probe sent before it."""
        return False

    def _copies_to_confirm(self, text):
        """(copy, table, last-change time it was made at) of the copies that follow their tables
        which the statement `text` reads and whose table its preparation would ask about: not
        the copies of a read still running its own statements, nor those its probe serves.
        None where `text` reads a table made for a long statement, which its preparation makes
        afresh from what that table reads."""
        if not self._followed_copies or any(name in text for name in self._held_tables):
            return []
        return [
            (copy, source, made_at) for copy, (source, made_at) in self._followed_copies.items()
            if copy in text and copy in self._made_copies and copy not in self._copies_being_read
            and copy not in self._copies_checked and _is_change_marker(made_at)
        ]  # fmt: skip

    def _last_change_probe(self, table_name):
        """The statement that asks `table_name`'s last-change time (`get_last_table_update_time`)."""
        return self._dialect.generate_find_last_altered_time_command(self._database, self._schema, table_name)

    def _forget_followed_copy(self, name):
        followed = self._followed_copies.pop(name, None)
        self._columns_of_copies.pop(name, None)
        self._copies_of_other_columns.pop(name, None)
        if followed is not None:
            self._forget_probes_of(name, ("followed copy", *followed))
        self._copies_being_read.discard(name)
        self._copies_checked.discard(name)
        self._made_copies.discard(name)
        self._copy_first_row.pop(name, None)
        self._copy_read_nulls.pop(name, None)

    def _forget_probes_of(self, copy, version):
        """Lets go of the probe answers kept over `copy` at the table version `version`, whose
        statements name it: what its read found of the columns stays the version's."""
        known = self._null_presence.get(version, {})
        for key in [key for key in known if key[0] == "probe" and copy in key[1]]:
            del known[key]

    def materialize_table(self, table_name, materialized_table_name):
        following = self.copies_follow_their_tables() and not self._dialect.is_query_like(table_name)
        most_recent_table_update_time = self.get_last_table_update_time(table_name)
        if following:
            # The probe tells the copies of the table made at an earlier version changed: their
            # next statement asks again rather than taking an earlier read's word.
            for copy, (source, made_at) in self._followed_copies.items():
                if source == table_name and made_at != most_recent_table_update_time:
                    self._copies_checked.discard(copy)
            # A read of the table at the version a held copy was made at reads that copy; its
            # columns and the missing values its read found are known by that version.
            shared = self._shared_copy(table_name, most_recent_table_update_time)
            if shared is not None:
                self._copies_being_read.add(shared)
                return shared
            # A copy of its own otherwise, which no result is kept over: its rows change.
            made_now = not self.reads_followed_tables_in_any_order()
            if made_now:
                # Made before it is followed: the statement that makes it names it, and a copy
                # followed but not made yet is made for the statement that names it.
                count = self._make_copy(materialized_table_name, table_name)
                self._note_copy_made(materialized_table_name, count)
            self._followed_copies[materialized_table_name] = (table_name, most_recent_table_update_time)
            self._copies_being_read.add(materialized_table_name)
            if made_now:
                self._made_copies.add(materialized_table_name)
            # Otherwise the copy is made with the first statement that numbers the rows: a
            # frame whose answers follow no row order never copies its table, and the read's
            # own statements ask the table itself (`table_probed_by_read`).
            return materialized_table_name
        # A copy is reused only when the engine proves the source unchanged since it was made.
        if (
            _is_change_marker(most_recent_table_update_time)
            and table_name in self.table_materialization_time
            and table_name in self.materialized_tables
            and _is_change_marker(self.table_materialization_time[table_name])
            and most_recent_table_update_time <= self.table_materialization_time[table_name]
        ):
            return self.materialized_tables[table_name]
        self._result_cache.note_own_table(materialized_table_name)
        self._note_copy_made(materialized_table_name, self._make_copy(materialized_table_name, table_name))
        self.materialized_tables[table_name] = materialized_table_name
        self.table_materialization_time[table_name] = most_recent_table_update_time
        return materialized_table_name

    # --- tables that hold long statements -------------------------------------------------

    def _held_in_table(self, make_statements):
        """The query that reads rows from a temporary table, and nothing run: the table is
        made before a statement that reads it runs (see `prepare_statement`).

        `make_statements(name)` gives the dialect's statements that create the table `name`
        and fill it, then, last, the query that reads it back."""
        prefix = self.held_table_prefix
        name = _held_table_name(prefix, make_statements(prefix + "probe"))
        *make, read_back = make_statements(name)
        self._held_tables[name] = list(make)
        return read_back

    def prepare_statement(self, query):
        """The preparation step before `query` runs: each held table it reads is made afresh,
        after those that its own statements read. Engines call this before every statement."""
        if self._preparing is not None:
            return  # a statement of the step itself: the step takes care of what it reads
        self._preparing = set()
        self._asked_update_times = {}
        try:
            # The DROPs of tables whose plans went while the connection was not free.
            self._lock.run_waiting()
            self._remake_copies_read_by(query)
            self._make_held_tables_read_by(query)
        finally:
            self._preparing = None
            self._asked_update_times = None

    def _make_held_tables_read_by(self, text):
        for name, make in list(self._held_tables.items()):
            if name in self._preparing or name not in text:
                continue
            self._preparing.add(name)
            for statement in make:
                self._remake_copies_read_by(statement)
                self._make_held_tables_read_by(statement)
            if name in self._made_held_tables:
                self.run_query_no_results(self._dialect.generate_drop_table_command(name))
            logger.debug(f"{type(self).__name__}: {name} being created")
            for statement in make:
                self.run_query_no_results(statement)
            self._made_held_tables.add(name)
