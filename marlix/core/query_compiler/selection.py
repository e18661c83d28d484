"""Selection of columns and rows by the query compiler: `df[...]`, `.iloc[...]` and `.loc[...]`
reach these methods through Modin. Each plans one selection on the lazy frame; labels held
in memory are resolved in memory, with pandas' own rules."""

import warnings

import numpy as np
import pandas
from modin.core.storage_formats.base.query_compiler import BaseQueryCompiler
from pandas.api.types import is_bool_dtype, is_list_like, is_scalar
from pandas.core.common import is_bool_indexer

from marlix.core.dataframe.binary_operators import same_row_labels
from marlix.core.dataframe.selection import key_from_other_data_error
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSDateTimeIndex, DBMSIndex, DBMSPositionMapping
from marlix.core.index.database_checks import period_bounds, refuse_label_slice
from marlix.core.query_compiler.shaping import holds_unchanged
from marlix.core.query_tree.sql_text import names_read
from marlix.core.query_tree.binary_operators import BinaryPostJoinNode, BroadcastBinaryOpNode, conditions_source
from marlix.core.query_tree.binary_predicate import offered_predicates
from marlix.core.query_tree.projection import ChangeColumns
from marlix.core.query_tree.select_nodes import hands_on_rows


def _missing_columns_error(missing):
    return make_exception(
        KeyError,
        MarlixError.QUERY_COMPILER_GETITEM_KEY_ERROR,
        str(missing).replace(",", "") + " not in columns",
    )


def _positions_of_texts(columns, key):
    """The positions of the texts `key` among distinct column labels of objects, as
    `get_indexer_for` gives them (-1 for a missing one), by the labels' own lookup table: an
    indexer builds an Index of the key first, which costs more than a small plan step. None
    where the key or the labels are of another kind."""
    if type(columns) is not pandas.Index or columns.dtype != object or not all(type(label) is str for label in key):
        return None
    if not columns.is_unique:
        return None
    positions = []
    for label in key:
        try:
            positions.append(columns.get_loc(label))
        except KeyError:
            positions.append(-1)
    return np.asarray(positions, dtype=np.intp)


# Nodes whose columns are computed over their input's rows, under names their input may use.
_COMPUTING_NODES = (ChangeColumns, BinaryPostJoinNode, BroadcastBinaryOpNode)


def _among_own_nodes(node, root):
    """Whether `node` is `root` or a node under it over the same rows."""
    below = root
    while below is not None and below.data_hash() == root.data_hash():
        if below is node:
            return True
        below = getattr(below, "_input_node", None)
    return False


def _reads_own_columns(read, source, node):
    """Whether the columns of the quoted names `read` of `source` hold the same values in
    `node`: columns it holds, not left out, renamed or recomputed since."""
    conn = node._conn
    held = [*node.get_column_names(), *node.get_row_labels_column_names(), node.get_order_column_name()]
    return read <= {conn.format_name(name) for name in held} and holds_unchanged(node, source, read)


def _node_reading(predicates, source, own_root):
    """The node of the frame's own plan over which the conditions, which name columns of
    `source`, read the values the key read: its root, or, where the root no longer holds them
    (a choice of columns left them out, a renaming or an assignment hid them), a node under it
    whose rows the nodes above hand on one for one. None where there is none."""
    reads = [names_read(predicate) for predicate in predicates]
    if any(one is None for one in reads):
        return None
    read = set().union(*reads)
    node = own_root
    while not _reads_own_columns(read, source, node):
        below = node._same_rows_input()
        if not hands_on_rows(node, below):
            return None
        node = below
    return node


def _database_labels(row_labels, key):
    """The labels `loc` looks up by `key` among `row_labels`, labels of one level held in the
    database, and whether `key` is one label (a row, where it does not repeat); None where
    `key` is no label or list of labels looked up as they are (a text or a period over
    timestamps is a range of them, booleans a mask, an empty list finds nothing to fetch)."""
    if not isinstance(row_labels, DBMSIndex) or len(row_labels.column_names) != 1:
        return None
    if is_scalar(key):
        if pandas.isna(key) or (isinstance(row_labels, DBMSDateTimeIndex) and isinstance(key, (str, pandas.Period))):
            return None
        return [key], True
    if not is_list_like(key) or isinstance(key, (tuple, slice)) or is_bool_indexer(key):
        return None
    labels = list(key)
    if not labels or not all(is_scalar(label) for label in labels):
        return None
    return labels, False


class SelectionMixin:
    # --- columns, boolean keys and positions -------------------------------------------

    def getitem_array(self, key):
        if isinstance(key, type(self)):
            key_root = key._dataframe._query_tree._root
            predicates = offered_predicates(key_root)
            if len(predicates) > 0 and len(key_root.get_column_names()) == 1 and is_bool_dtype(key._dataframe._column_types_list()[0]):
                # The key's condition is written over the rows of the plan it was computed
                # from: it selects the right rows only when that plan holds this frame's rows
                # in this order.
                # A node that computes its columns over the same rows (a window, an operation
                # between two columns) has its input's rows but not its values: its conditions
                # hold over this frame only when it is one of this frame's own nodes.
                # pandas aligns a key by its row labels, and the conditions name columns,
                # which this frame must hold with the values the key read.
                source = conditions_source(key_root)
                own_root = self._dataframe._query_tree.get_root()
                if (
                    source.data_hash() != self._dataframe._query_tree.data_hash()
                    or (isinstance(source, _COMPUTING_NODES) and not _among_own_nodes(source, own_root))
                    or not same_row_labels(self._dataframe, key._dataframe)
                    or (under := _node_reading(predicates, source, own_root)) is None
                ):
                    raise key_from_other_data_error()
                return self.__constructor__(self._dataframe.get_from_binary_comparison(key_root, under))
        if isinstance(key, BaseQueryCompiler):
            key = key.to_pandas_to_compute("Selecting by a key of other data").squeeze(axis=1)
        if is_bool_indexer(key):
            if isinstance(key, pandas.Series) and not key.index.equals(self.index):
                warnings.warn(
                    "Boolean Series key will be reindexed to match DataFrame index.",
                    PendingDeprecationWarning,
                    stacklevel=3,
                )
            raise make_exception(
                NotImplementedError,
                MarlixError.QUERY_COMPILER_GETITEM_BOOL_INDEXER,
                "Cannot select rows with bool indexer yet",
            )
        columns = self.columns
        missing = [label for label in key if label not in columns]
        if missing:
            raise _missing_columns_error(missing)
        return self.getitem_column_array(key)

    def getitem_column_array(self, key, numeric=False, ignore_order=False):
        columns = self.columns
        if isinstance(key, slice):
            if key == slice(None):
                return self.copy()
            if numeric:
                positions = list(range(len(columns))[key])
            else:
                # A slice of labels, as pandas' `loc` reads it: both ends included.
                positions = list(range(len(columns))[columns.slice_indexer(key.start, key.stop, key.step)])
            return self.take_2d_positional(columns=positions)
        if not is_list_like(key) or (
            isinstance(key, tuple) and isinstance(columns, pandas.MultiIndex) and len(key) == columns.nlevels
        ):
            # A tuple with a label of each level is one column label.
            key = [key]
        elif is_bool_indexer(key):
            return self.take_2d_positional(columns=list(np.flatnonzero(np.asarray(key, dtype=bool))))
        if numeric:
            return self.take_2d_positional(columns=list(key))
        positions = _positions_of_texts(columns, key)
        if positions is None:
            positions = columns.get_indexer_for(key)
        if (positions == -1).any():
            # Without this check an absent label would select the last column.
            raise _missing_columns_error([label for label in key if label not in columns])
        return self.take_2d_positional(columns=list(positions))

    def take_2d_positional(self, index=None, columns=None):
        return self.__constructor__(self._dataframe.mask(row_positions=index, col_positions=columns))

    # --- rows by labels and positions -------------------------------------------------

    def getitem_row_labels_array(self, labels):
        row_labels = self._dataframe.index
        if isinstance(row_labels, DBMSDateTimeIndex):
            if isinstance(labels, str):
                labels = pandas.Period(labels)
            if isinstance(labels, pandas.Period):
                # The period's own instants: the next period's first instant is not in it.
                labels = slice(*period_bounds(labels))
        if isinstance(labels, slice):
            if isinstance(labels.start, bool) or isinstance(labels.stop, bool):
                # pandas' loc refuses a boolean end, whatever the labels.
                raise make_exception(
                    TypeError,
                    MarlixError.QUERY_COMPILER_GETITEM_KEY_ERROR,
                    f"{labels}: boolean values can not be used in a slice",
                )
            if labels == slice(None):
                return self.copy()
            return self._getitem_row_label_slice(row_labels, labels)
        if is_bool_indexer(labels):
            # A list of booleans is a mask over the rows, as in pandas, not a list of labels.
            mask = np.asarray(labels, dtype=bool)
            if len(mask) != len(row_labels):
                raise make_exception(
                    IndexError,
                    MarlixError.DATAFRAME_MASK_ROW_POSITIONS_OUT_OF_BOUNDS,
                    f"Boolean index has wrong length: {len(mask)} instead of {len(row_labels)}",
                )
            return self.__constructor__(self._dataframe.mask(row_positions=np.flatnonzero(mask)))
        if labels is not None:
            # Any list-like (a range, an array, an Index) is a list of labels; anything else one label.
            labels = list(labels) if is_list_like(labels) and not isinstance(labels, tuple) else [labels]
        return self.__constructor__(self._dataframe.mask(row_labels=labels))

    def _getitem_row_label_slice(self, row_labels, labels):
        start, stop, step = labels.start, labels.stop, labels.step
        if isinstance(row_labels, DBMSPositionMapping):
            # Labels held in memory: the positions pandas' `loc` would take, step included.
            known_labels = row_labels._to_pandas()
            positions = range(len(known_labels))[known_labels.slice_indexer(start, stop, step)]
            return self.__constructor__(self._dataframe.mask(row_positions=list(positions)))
        if step is not None and step != 1:
            raise refuse_label_slice("with a step over row labels held in the database")
        # Labels held in the database: the ends are placed by counting labels before them.
        positions = pandas.RangeIndex(len(row_labels))[row_labels.slice_indexer(start, stop)]
        return self.__constructor__(self._dataframe.mask(row_positions=positions))

    def getitem_row_array(self, key):
        key = list(key) if is_list_like(key) else [key]
        return self.__constructor__(self._dataframe.mask(row_positions=key))

    def drop(self, index=None, columns=None, errors="raise"):
        """The frame without the rows labelled in `index` and the columns labelled in
        `columns`. Labels that are not there raise pandas' KeyError, unless `errors` is
        "ignore"."""
        if index is not None and len(index) > 0:
            self = self.__constructor__(self._dataframe.drop_row_labels(list(index), errors))
        if columns is None:
            return self.copy()
        current = self.columns
        if not isinstance(current, pandas.Index):
            # Labels held in the database (a transposed frame's): read once, as pandas holds them.
            current = current._to_pandas()
        if errors == "raise":
            missing = pandas.Index(list(columns)).difference(current)
            if len(missing):
                raise make_exception(
                    KeyError,
                    MarlixError.QUERY_COMPILER_GETITEM_KEY_ERROR,
                    f"{list(missing)} not found in axis",
                )
        kept = np.flatnonzero(~current.isin(list(columns)))
        return self.take_2d_positional(columns=list(kept))

    def take_2d_labels(self, index, columns):
        looked_up = _database_labels(self._dataframe.index, index)
        if looked_up is None:
            return self.getitem_row_labels_array(index).getitem_column_array(columns)
        # Labels held in the database: which are there, and whether one label repeats (a row,
        # or a frame), are told by the fetch of their rows, the columns chosen first.
        labels, one_label = looked_up
        rows = self.__constructor__(self._dataframe.rows_of_labels(labels, one_label))
        try:
            chosen = rows.getitem_column_array(columns)
        except KeyError:
            # pandas names a missing row label before a missing column.
            rows._dataframe.found_rows_of_labels(labels, one_label)
            raise
        return self.__constructor__(chosen._dataframe.found_rows_of_labels(labels, one_label))
