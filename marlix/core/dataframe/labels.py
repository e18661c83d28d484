"""Labels of the lazy frame: moving labels between the row index and the data columns, and
giving a frame new column or row labels.

None of these sends SQL to the database: each adds at most one node to the plan and works
out the new labels, dtypes, row labels and row positions in memory. Reading `index` counts
the rows once when the frame has no row labels yet."""

import numpy as np
import pandas
from pandas.api.types import infer_dtype, is_datetime64_any_dtype, is_dict_like, is_list_like

from marlix.core.common import __UNNAMED_INDEX_COLUMN__
from marlix.core.dataframequerytreehelper import (
    _first_free_suffixed,
    generate_db_column_names,
    generate_new_db_column_name,
)
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSDateTimeIndex, DBMSIndex, DBMSPositionMapping

# The label and database name that positional row labels take as a data column.
_POSITIONS_COLUMN = "index"
# pandas' second choice when a column already holds the first.
_POSITIONS_COLUMN_FALLBACK = "level_0"


def _positions_column_label(columns, name=None):
    """The label pandas gives positional row labels moved into the columns: their name, if
    they were given one, else "index" (or "level_0" beside a column "index")."""
    if name is not None:
        if name in columns:
            raise make_exception(ValueError, MarlixError.RESET_INDEX_COLUMN_EXISTS, f"cannot insert {name}, already exists")
        return name
    for label in (_POSITIONS_COLUMN, _POSITIONS_COLUMN_FALLBACK):
        if label not in columns:
            return label
    raise make_exception(
        ValueError, MarlixError.RESET_INDEX_COLUMN_EXISTS, f"cannot insert {_POSITIONS_COLUMN_FALLBACK}, already exists"
    )


def _distinct_database_names(labels, conn, reserved):
    """One database name per label, no two equal and none among `reserved` (the plan's
    row-label and order columns, which stay beside the data columns)."""
    names = generate_db_column_names(labels, conn)
    taken = set(names) | set(reserved)
    result = []
    for name in names:
        if name in reserved:
            name = _first_free_suffixed(name, taken)[0]
            taken.add(name)
        result.append(name)
    return result


class LabelsMixin:
    # --- positional labels -------------------------------------------------------------

    def _single_row_label_column(self):
        """This frame over the same rows, and the database column that holds its row labels
        with their dtype, or None when they are not held in one column: labels that are
        positions in the row order are the order column's values (numbered afresh where the
        plan's order column does not hold them)."""
        labels = self.index
        if isinstance(labels, DBMSPositionMapping):
            frame = self._with_order_numbers_as_labels()
            if frame is None or frame.index.is_reset:
                return self, None
            return frame, (frame._query_tree.get_root().get_order_column_name(), np.dtype("int64"))
        if isinstance(labels, DBMSIndex) and len(labels.column_names) == 1:
            return self, (labels.get_index_database_column_names()[0], labels._marlix_dtypes_list()[0])
        return self, None

    def _with_order_numbers_as_labels(self):
        """This frame, or one over the same rows whose positional labels are its order
        numbers: a mapping reset over a selection shows labels 0 to n-1 that the order
        column does not hold, and a plan whose order column has gaps holds no positions."""
        row_labels = self.index
        if not isinstance(row_labels, DBMSPositionMapping):
            return self
        if row_labels.is_counted_later():
            if not row_labels.is_reset:
                return self
            # One window numbers the rows with their labels.
            start = row_labels.labels_start()
            renumbered = self._query_tree.generate_row_numbers(start=start)
            mapping = DBMSPositionMapping.counted_later(start, renumbered.get_num_rows, start)
            mapping.names = row_labels.names  # the labels keep their name
            return self.__constructor__(renumbered, self.columns, mapping, self._column_types_list())
        shown = row_labels._to_pandas()
        # Of the same dtype too: labels of no rows equal the positions whatever their dtype.
        if shown.equals(row_labels.position_map) and shown.dtype == row_labels.position_map.dtype:
            return self
        if isinstance(shown, pandas.RangeIndex) and shown.start == 0 and shown.step == 1:
            return self.__constructor__(
                self._query_tree.generate_row_numbers(),
                self.columns,
                DBMSPositionMapping(pandas.RangeIndex(len(shown))),
                self.dtypes,
            )
        return None

    def _with_order_values_known(self):
        """This frame, or one over the same rows and labels whose order value at each position
        can be told in memory: where the plan's order column has gaps only the database knows,
        the rows are numbered afresh, by one window."""
        row_labels = self._row_labels_cache
        if isinstance(row_labels, DBMSPositionMapping) or row_labels is None:
            if row_labels is None or row_labels.order_values_known():
                if row_labels is not None or self._query_tree.order_offset() is not None:
                    return self
            return self._with_order_numbers_as_labels()
        if self._order_values_of_positions() is not None:
            return self
        return self.__constructor__(self._query_tree.generate_row_numbers(), self.columns, row_labels, self.dtypes, None)

    # --- labels <-> columns -------------------------------------------------------------

    def from_labels(self, drop):
        """The row labels as the first data columns (or dropped), and positional row labels
        0 to n-1 in their place."""
        if drop:
            unlabelled = self._sorted_without_its_labels()
            if unlabelled is not None:
                return unlabelled
        if isinstance(self.index, DBMSPositionMapping):
            row_labels = self.index
            new_row_labels = row_labels.reset()
            query_tree = self._query_tree
            if drop:
                new_labels, new_dtypes = self.columns, self.dtypes
                query_tree = query_tree.with_labels_dropped()
            else:
                label = _positions_column_label(self.columns, row_labels.name)
                if row_labels.is_counted_later():
                    order_holds_labels = not row_labels.is_reset
                else:
                    # Labels of another dtype (floats, none of them left or all whole) are not
                    # the order numbers even where they compare equal.
                    shown = row_labels._to_pandas()
                    order_holds_labels = shown.dtype == np.dtype("int64") and shown.equals(row_labels.position_map)
                if not order_holds_labels:
                    # The labels shown are not the order numbers (a reset mapping over a
                    # selection, a plan whose order column has gaps), so the order column
                    # cannot stand for them.
                    renumbered = self._with_order_numbers_as_labels()
                    if renumbered is not None:
                        return renumbered.from_labels(drop=False)
                    shown = row_labels._to_pandas()
                    labelled = self._rename_rows(shown, [__UNNAMED_INDEX_COLUMN__]).from_labels(drop=False)
                    return labelled.rename(new_col_labels=pandas.Index([label]).append(self.columns))
                new_labels = pandas.Index([label]).append(self.columns)
                # The labels are the order numbers: asking the mapping their dtype would count them.
                new_dtypes = pandas.concat([pandas.Series([np.dtype("int64")], index=[label]), self.dtypes])
                if _POSITIONS_COLUMN in query_tree.get_column_names():
                    # The positions column is written under the name "index"; a data column
                    # of that name moves aside first, or the statement would hold it twice.
                    query_tree = query_tree.add_column_rename(
                        {
                            _POSITIONS_COLUMN: generate_new_db_column_name(
                                query_tree.get_column_names(), _POSITIONS_COLUMN, query_tree._conn
                            )
                        }
                    )
            new_query_tree = query_tree.reset_row_labels_columns(
                row_labels._marlix_dtypes_list(), drop=drop, index_pos_map=True
            )
        else:
            row_labels = self.index
            level_names = row_labels.column_names
            level_dtypes = row_labels._marlix_dtypes_list()
            new_row_labels = self._positions_mapping().reset()
            if drop:
                new_labels, new_dtypes = self.columns, self.dtypes
            else:
                new_labels = pandas.Index(level_names).append(self.columns)
                new_dtypes = pandas.concat([pandas.Series(level_dtypes, index=level_names, dtype=object), self.dtypes])
            new_query_tree = self._query_tree.reset_row_labels_columns(level_dtypes, drop=drop, index_pos_map=False)
            if drop:
                new_query_tree = new_query_tree.with_labels_dropped()
        return self.__constructor__(new_query_tree, new_labels, new_row_labels, new_dtypes, new_row_positions=None)

    def _sorted_without_its_labels(self):
        """Where this frame is a sort whose labels are the positions its rows had before it, the
        same sort with those labels dropped, labelled by position: the positions are then never
        computed, and a join below is read ordered by its keys. None otherwise."""
        from marlix.core.query_tree import QueryTree
        from marlix.core.query_tree.relational import OrderByNode

        root = self._query_tree.get_root()
        row_labels = self.index
        if type(root) is not OrderByNode or not isinstance(row_labels, DBMSIndex):
            return None
        if list(row_labels.get_index_database_column_names()) != list(root.get_row_labels_column_names()):
            return None
        node = root.without_labels()
        if node is None:
            return None
        tree = QueryTree(self._query_tree._conn, node)
        positions = DBMSPositionMapping.counted_later(0, tree.get_num_rows, tree.order_offset)
        return self.__constructor__(tree, self.columns, positions, self.dtypes, new_row_positions=None)

    def to_labels(self, column_list):
        """The listed data columns as the row labels, in that order; the previous row labels
        are discarded. The rows and their positions stay as they are."""
        row_positions = self._row_positions_cache
        if row_positions is None and isinstance(self.index, DBMSPositionMapping):
            row_positions = self.index
        dtypes = self.dtypes
        level_dtypes = list(dtypes[column_list])
        # The rows are counted when something asks for their number, not here.
        length = self.index.known_length() if isinstance(self.index, DBMSIndex) else None
        if length is None:
            length = self._query_tree.get_root().known_row_count()
        if len(column_list) == 1 and is_datetime64_any_dtype(level_dtypes[0]):
            new_row_labels = DBMSDateTimeIndex(
                list(column_list), level_dtypes, length, None, self.get_db_to_df_map()
            )
        else:
            new_row_labels = DBMSIndex(list(column_list), level_dtypes, length, self.get_db_to_df_map())
        # By position: a reduction across the rows records its column's dtype under a label
        # of its own, not the column's. The labels left keep their name, as in pandas.
        remaining = [i for i, label in enumerate(self.columns) if label not in column_list]
        remaining_dtypes = dtypes.iloc[remaining]
        database_names = [self.get_db_column_name(label) for label in column_list]
        new_query_tree = self._query_tree.add_row_labels_columns(None, database_names)
        if len(column_list) > 1:
            # pandas makes each level of the distinct values of its column.
            new_row_labels.levels_source = (new_query_tree.get_root(), database_names)
        remaining_labels = pandas.Index(list(self.columns[remaining]), name=self.columns.name)
        return self.__constructor__(new_query_tree, remaining_labels, new_row_labels, remaining_dtypes, row_positions)

    def index_to_labels(self, new_index):
        """`new_index[0]`, an index over the same rows and level columns (perhaps renamed, or
        with its levels in another order), as the row labels. The plan is shared, or only
        says again which of its columns are the labels, in the new order."""
        new_labels = new_index[0]
        row_labels = self.index
        if isinstance(new_labels, DBMSPositionMapping) and isinstance(row_labels, DBMSPositionMapping):
            return self.__constructor__(
                self._query_tree, self.columns, new_labels._detached_copy(), self.dtypes, self._row_positions_cache
            )
        if not isinstance(row_labels, DBMSIndex) or sorted(new_labels.column_names) != sorted(row_labels.column_names):
            raise make_exception(
                NotImplementedError,
                MarlixError.DATAFRAME_INDEX_TO_LABELS_WITH_DIFFERENT_COLUMNS,
                "Setting a new index with different columns than the original is not supported",
            )
        query_tree = self._query_tree
        if new_labels.column_names != row_labels.column_names:
            query_tree = query_tree.add_row_labels_columns(None, new_labels.get_index_database_column_names())
        return self.__constructor__(
            query_tree,
            self.columns,
            new_labels._detached_copy(),
            self.dtypes,
            self._row_positions_cache,
        )

    # --- renaming ---------------------------------------------------------------------

    def rename(self, new_row_labels=None, new_row_labels_names=None, new_col_labels=None, new_col_labels_name=None):
        if new_col_labels is not None:
            if new_row_labels_names is not None:
                raise make_exception(
                    NotImplementedError,
                    MarlixError.DATAFRAME_RENAME_WITH_BOTH_NEW_ROW_LABELS_NAMES_AND_NEW_COL_LABELS,
                    "Internal error: dataframe rename with both new_row_labels_names and new_col_labels_names",
                )
            return self._rename_columns(new_col_labels, new_col_labels_name)
        if new_row_labels is not None:
            return self._rename_rows(new_row_labels, new_row_labels_names)
        raise make_exception(
            RuntimeError,
            MarlixError.DATAFRAME_RENAME_WITH_BOTH_NEW_ROW_LABELS_AND_NEW_COL_LABELS,
            "Internal error: dataframe rename with new row labels and new column labels both None",
        )

    def _rename_columns(self, new_col_labels, new_col_labels_name):
        columns = self.columns
        if isinstance(new_col_labels, pandas.Index):
            # An Index keeps its kind and its names (the level names of a MultiIndex).
            assert len(new_col_labels) == len(columns), "Mismatched column lengths!"
            new_column_names = new_col_labels.copy()
        elif is_list_like(new_col_labels) and not is_dict_like(new_col_labels):
            new_col_labels = list(new_col_labels)
            assert len(new_col_labels) == len(columns), "Mismatched column lengths!"
            new_column_names = pandas.Index(new_col_labels)
        else:
            new_column_names = pandas.Index(list(new_col_labels.values()))
        if new_col_labels_name is not None:
            new_column_names.name = new_col_labels_name
        new_dtypes = self.dtypes.copy()
        new_dtypes.index = new_column_names

        # A new label may equal a row-label level's label: the level keeps its own column
        # and database name, which the index finds through its own name mapping.
        query_tree = self._query_tree
        current_names = query_tree.get_column_names()
        root = query_tree.get_root()
        # Labels of equal text (1 and "1", or a repeated label) get distinct names.
        new_database_column_names = _distinct_database_names(
            list(new_column_names),
            query_tree._conn,
            list(root.get_row_labels_column_names()) + [root.get_order_column_name()],
        )
        column_renames = {current_names[i]: new_database_column_names[i] for i in range(len(new_column_names))}
        new_query_tree = query_tree.add_column_rename(column_renames)
        return self.__constructor__(new_query_tree, new_column_names, self.index, new_dtypes, self._row_positions_cache)

    def _rename_rows(self, new_row_labels, new_row_labels_names):
        given = new_row_labels
        shown_names = list(given.names) if isinstance(given, pandas.Index) and new_row_labels_names is None else None
        if is_list_like(new_row_labels):
            new_row_labels = list(new_row_labels)
        # The dtype pandas gives these labels as an index (object for text, not a NumPy
        # string dtype that pandas never shows).
        dtype = given.dtype if isinstance(given, pandas.Index) else pandas.Index(new_row_labels).dtype
        if dtype == object and infer_dtype(new_row_labels, skipna=True).startswith("mixed"):
            # One database column holds values of one type; pandas would keep each label's own.
            raise make_exception(
                NotImplementedError,
                MarlixError.DATAFRAME_RENAME_MIXED_ROW_LABELS_NOT_IMPLEMENTED,
                "Row labels of mixed types are not implemented yet",
            )
        if new_row_labels_names is None:
            new_row_labels_names = [__UNNAMED_INDEX_COLUMN__]
        elif len(new_row_labels_names) != 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.DATAFRAME_RENAME_WITH_MULTIPLE_NEW_ROW_LABELS_NAMES,
                "Can only rename with a single row label name, but got label " + "names " + str(new_row_labels_names),
            )
        # Each label goes to the row at its position, found by that row's order number: the
        # order numbers of a selection need not run from 0, and where only the database knows
        # them the rows are numbered first.
        frame = self._with_order_values_known()
        row_labels = frame.index
        row_positions = row_labels if isinstance(row_labels, DBMSPositionMapping) else frame._row_positions_cache
        order_numbers = frame._order_values_of_positions()
        labels_by_order_number = {int(order): label for order, label in zip(order_numbers, new_row_labels)}
        new_query_tree = frame._query_tree.add_row_labels_columns(
            labels_by_order_number, new_row_labels_names, dtype if isinstance(dtype, np.dtype) else None
        )
        if is_datetime64_any_dtype(dtype):
            # Datetime labels select by partial dates, as pandas' DatetimeIndex does.
            new_index = DBMSDateTimeIndex(
                new_row_labels_names,
                [dtype],
                len(new_row_labels),
                getattr(given, "freq", None),
                self.get_db_to_df_map(),
            )
        else:
            new_index = DBMSIndex(new_row_labels_names, [dtype], len(new_row_labels), self.get_db_to_df_map())
        if shown_names is not None and len(shown_names) == 1:
            # The labels of a pandas index come with its name.
            new_index.names = shown_names
        return self.__constructor__(
            new_query_tree,
            new_column_labels=self.columns,
            new_row_labels=new_index,
            new_dtypes=self.dtypes,
            new_row_positions=row_positions,
        )
