"""A query tree that answers from a pandas frame, for testing the lazy frame and the query
compiler on their own: it fetches as an engine connection would (data columns, then the
row-label columns, at most limit + 1 rows) and counts the queries it is asked to run."""

import pandas

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.dataframequerytreehelper import DFCaseFold


class FakeConnection:
    def __init__(self, limit=10000, case_insensitive=False):
        self.limit = limit
        self.case_insensitive = case_insensitive
        self.counts = 0
        self.fetches = 0
        self.exports = []

    def case_insensitive_identifiers(self):
        return self.case_insensitive

    def case_fold_identifiers(self):
        return DFCaseFold.NO_FOLD


class _Root:
    def __init__(self, tree):
        self._tree = tree

    def get_row_labels_column_names(self):
        return list(self._tree.row_label_names)


class FakeTree:
    """`table` holds the data columns (database names) and the row-label columns, in row
    order; `types` the recorded dtypes of the data columns."""

    def __init__(self, conn, table, column_names, types=None, row_label_names=(__MARLIX_ORDER_COLUMN_NAME__,)):
        self._conn = conn
        self.table = table
        self.column_names = list(column_names)
        self.types = list(types) if types is not None else [table[c].dtype for c in column_names]
        self.row_label_names = list(row_label_names)
        self._root = _Root(self)
        self.renamed_from = None
        self.renamed_by = None

    def get_column_names(self):
        return list(self.column_names)

    def get_column_types(self):
        return list(self.types)

    def get_num_rows(self):
        self._conn.counts += 1
        return len(self.table)

    def get_row_transfer_limit(self):
        return self._conn.limit

    def generate_row_numbers(self, keep_old_row_numbers=False, order_column_name=""):
        table = self.table.copy()
        labels = self.row_label_names
        if keep_old_row_numbers:
            table[__MARLIX_ROW_LABELS_COLUMN_NAME__] = table[__MARLIX_ORDER_COLUMN_NAME__]
            labels = [__MARLIX_ROW_LABELS_COLUMN_NAME__]
        table[__MARLIX_ORDER_COLUMN_NAME__] = range(len(table))
        tree = FakeTree(self._conn, table, self.column_names, self.types, labels)
        tree.renumbered_from = self
        tree.kept_old_row_numbers = keep_old_row_numbers
        return tree

    def to_pandas(self):
        self._conn.fetches += 1
        names = self.column_names + [n for n in self.row_label_names if n not in self.column_names]
        return self.table[names].head(self._conn.limit + 1).reset_index(drop=True).copy()

    def add_column_rename(self, renames):
        tree = FakeTree(
            self._conn,
            self.table.rename(columns=renames),
            [renames.get(c, c) for c in self.column_names],
            self.types,
            [renames.get(c, c) for c in self.row_label_names],
        )
        tree.renamed_from, tree.renamed_by = self, renames
        return tree

    def to_csv(self, path, sep, header, date_format, na_rep):
        self._conn.exports.append(("csv", path))
        self.table[self.column_names].to_csv(
            path, sep=sep, header=header, date_format=date_format, na_rep=na_rep, index=False
        )

    def to_sql(self, table_name, row_labels_column_types, if_exists, index, index_label):
        self._conn.exports.append(
            ("sql", self, dict(table_name=table_name, row_labels_column_types=row_labels_column_types,
                               if_exists=if_exists, index=index, index_label=index_label))
        )  # fmt: skip

    def debug_vis(self, output="", browser=True):
        return ("drawn", self)


def make_tree(data, conn=None, db_names=None, types=None, row_labels=None, row_label_names=None):
    """A tree over `data` (a dict or frame of data columns) whose database names are
    `db_names` (default: the keys) and whose order column counts 0..n-1. `row_labels`
    maps extra row-label columns (database names) to their values."""
    conn = conn or FakeConnection()
    frame = pandas.DataFrame(data)
    db_names = list(db_names) if db_names is not None else list(frame.columns)
    frame.columns = db_names
    frame[__MARLIX_ORDER_COLUMN_NAME__] = range(len(frame))
    for name, values in (row_labels or {}).items():
        frame[name] = values
    if row_label_names is None:
        row_label_names = list(row_labels) if row_labels else [__MARLIX_ORDER_COLUMN_NAME__]
    return FakeTree(conn, frame, db_names, types, row_label_names)
