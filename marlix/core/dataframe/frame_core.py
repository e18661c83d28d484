"""Fields, construction and the lazily filled caches of the lazy frame.

A frame knows its labels, dtypes and database names from the query tree's metadata. The
number of rows is counted only when something asks for it, once per plan.
"""

import logging

import numpy as np
import pandas

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.dataframequerytreehelper import DBDFColumnNameMapping, dtypes_series, replace_dtype_column_names
from marlix.core.index import DBMSIndex, DBMSPositionMapping

# The constructor logs on the package's logger, the name users configure.
logger = logging.getLogger("marlix.core.dataframe")


def _label_index(labels):
    # pandas.Index() would flatten a MultiIndex into tuples and drop its level names.
    return labels.copy() if isinstance(labels, pandas.Index) else pandas.Index(labels)


class FrameCore:
    _column_labels_cache = None
    _column_types_cache = None
    _row_labels_cache = None
    _row_positions_cache = None
    _database_types_cache = None

    def __init__(
        self,
        query_tree,
        new_column_labels=None,
        new_row_labels=None,
        new_dtypes=None,
        new_row_positions=None,
        column_name_mappings=None,
    ):
        logger.debug("DBMSDataframe init new_column_labels %s", new_column_labels)
        self._column_labels_cache = _label_index(new_column_labels) if new_column_labels is not None else None
        self._database_column_labels_cache = None
        self._column_types_cache = new_dtypes
        conn = query_tree._conn
        db_column_names = query_tree.get_column_names()
        # Without labels the database names are the labels, which is also what the
        # getters fill in; pairing them keeps every lookup an identity.
        paired_labels = self._column_labels_cache if self._column_labels_cache is not None else db_column_names
        if column_name_mappings is None:
            column_name_mappings = DBDFColumnNameMapping(
                paired_labels,
                db_column_names,
                conn.case_insensitive_identifiers(),
                conn.case_fold_identifiers(),
            )
        self._db_df_column_name_mappings = column_name_mappings

        if isinstance(new_row_labels, DBMSIndex) and new_row_labels.column_names == [__MARLIX_ORDER_COLUMN_NAME__]:
            # Row labels that are the plan's order values travel in the row-label column: the
            # order values are copied there, and nothing is numbered or counted.
            assert new_column_labels is not None, "Columns must be set to proceed"
            query_tree = query_tree.with_order_as_row_labels()
            labels_in_column = DBMSIndex(
                [__MARLIX_ROW_LABELS_COLUMN_NAME__],
                [np.dtype("int64")],
                new_row_labels.known_length(),
                self._db_df_column_name_mappings,
            )
            if hasattr(new_row_labels, "_marlix_pandas_index_names"):
                labels_in_column.names = new_row_labels.names
            new_row_labels = labels_in_column
        self._query_tree = query_tree
        self._row_labels_cache = new_row_labels
        self._row_positions_cache = new_row_positions
        if isinstance(new_row_labels, DBMSIndex):
            new_row_labels.count_rows_with(query_tree.get_num_rows)

    # --- name accessors ---------------------------------------------------------------

    def get_db_column_name(self, col_name):
        db_col_name = self._db_df_column_name_mappings.get_db_name_from_df_name(col_name)
        if db_col_name == col_name:
            row_labels = self.index
            if isinstance(row_labels, DBMSIndex):
                # The name of a row-label level resolves through the index's own mapping.
                return row_labels.get_database_column_name(col_name)
        return db_col_name

    def get_df_column_name(self, col_name):
        return self._db_df_column_name_mappings.get_df_name_from_db_name(col_name)

    def get_db_to_df_map(self):
        return self._db_df_column_name_mappings

    def get_query_tree(self):
        return self._query_tree

    # --- lazily filled caches ---------------------------------------------------------

    def _fill_labels_and_types_from_tree(self):
        self._column_labels_cache = pandas.Index(self._query_tree.get_column_names())
        self._column_types_cache = dtypes_series(list(self._query_tree.get_column_types()), self._column_labels_cache)

    def _get_column_labels(self):
        """Set column labels cache if unset, then return labels."""
        if self._column_labels_cache is None:
            self._fill_labels_and_types_from_tree()
        return self._column_labels_cache

    def _get_column_types(self):
        """Set column types cache if unset, then return types."""
        if self._column_types_cache is None:
            if self._column_labels_cache is None:
                self._fill_labels_and_types_from_tree()
            else:
                # The labels were given: keep them. The name mapping pairs the i-th label
                # with the tree's i-th column, so the tree's types line up with them.
                self._column_types_cache = list(self._query_tree.get_column_types())
        if not isinstance(self._column_types_cache, pandas.Series):
            assert isinstance(self._column_types_cache, list), "Invalid column types object"
            self._column_types_cache = dtypes_series(self._column_types_cache, self._column_labels_cache)
        return self._column_types_cache

    def _column_types_list(self):
        """The dtypes of the columns in order, as a list, without making the frame's Series of
        them (a frame given a list pairs it with its labels, as the Series would)."""
        types = self._column_types_cache
        if types is None:
            return list(self._query_tree.get_column_types())
        return types.tolist() if isinstance(types, pandas.Series) else list(types)

    def _database_column_names(self):
        """The data columns' database names in column order, as a list."""
        if self._database_column_labels_cache is not None:
            return list(self._database_column_labels_cache)
        # Each data label is paired with its own column (a repeated label with each of its
        # columns in turn); a row-label level of the same name never stands in.
        return list(self._db_df_column_name_mappings.get_database_names_from_dataframe_names(self.columns))

    def _get_database_column_labels(self):
        """Set database column labels cache if unset, then return labels."""
        if self._database_column_labels_cache is None:
            self._database_column_labels_cache = pandas.Index(self._database_column_names())
        return self._database_column_labels_cache

    def _get_database_column_types(self):
        if self._database_types_cache is None:
            self._database_types_cache = replace_dtype_column_names(self.dtypes, self.database_columns)
        if not isinstance(self._database_types_cache, pandas.Series):
            assert isinstance(self._database_types_cache, list), "Invalid column types object"
            self._database_types_cache = pandas.Series(
                self._database_types_cache, index=self._database_column_labels_cache, dtype=object
            )
        return self._database_types_cache

    def _get_row_labels(self):
        """Set row labels cache if unset, then return labels. Without row labels the rows are
        labelled by their positions, counted only when something asks how many there are."""
        if self._row_labels_cache is None:
            self._row_labels_cache = DBMSPositionMapping.counted_later(
                0, self._query_tree.get_num_rows, self._query_tree.order_offset
            )
        self._row_labels_cache._dataframe = self
        return self._row_labels_cache

    def _positions_mapping(self):
        """The rows' order values by position, as a position mapping: the one held, or one
        over the plan's rows counted when needed."""
        if self._row_positions_cache is not None:
            return self._row_positions_cache
        return DBMSPositionMapping.counted_later(0, self._query_tree.get_num_rows, self._query_tree.order_offset)

    def _order_values_of_positions(self):
        """For each position, in memory, the order value of the row there: an Index, or None
        when the plan's order column has gaps that only the database knows."""
        positions = self._row_positions_cache
        if positions is not None:
            return positions.position_map if positions.order_values_known() else None
        row_labels = self._row_labels_cache
        if isinstance(row_labels, DBMSPositionMapping):
            return row_labels.position_map if row_labels.order_values_known() else None
        order_offset = self._query_tree.order_offset()
        if order_offset is None:
            return None
        return pandas.RangeIndex(order_offset, order_offset + self._query_tree.get_num_rows())

    columns = property(_get_column_labels)
    index = property(_get_row_labels)
    dtypes = property(_get_column_types)
    database_columns = property(_get_database_column_labels)
    database_dtypes = property(_get_database_column_types)

    @property
    def __constructor__(self):
        return type(self)

    def copy(self):
        # The copy's row labels are an object of its own: naming one frame's index in place
        # must leave the other's as it is, as pandas' copies do.
        row_labels = self._row_labels_cache
        copied = self.__constructor__(
            self._query_tree,
            self._column_labels_cache,
            None if row_labels is None else row_labels._detached_copy(),
            self._column_types_cache,
            self._row_positions_cache,
        )
        if hasattr(self, "_fetched_rows"):
            # The same plan's rows, already fetched (the rows of a label looked up).
            copied._fetched_rows = self._fetched_rows
        return copied

    @property
    def debug_vis(self):
        return self._query_tree.debug_vis
