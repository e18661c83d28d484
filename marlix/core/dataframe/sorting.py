"""Sorting the rows of the lazy frame by the values of columns or by its row labels.

A sort adds one node to the plan and runs nothing. Row labels travel with their rows:
positional labels become a label column holding each row's previous order value."""

import numpy as np
from modin.core.dataframe.base.dataframe.utils import Axis

from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__, refuse_values_of_several_kinds
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSIndex, DBMSPositionMapping


def _directions(ascending, count):
    """One direction per key, as pandas pairs a list of directions with the keys."""
    if isinstance(ascending, (list, tuple)):
        if len(ascending) != count:
            raise make_exception(
                ValueError,
                MarlixError.SORT_ASCENDING_LENGTH_MISMATCH,
                f"Length of ascending ({len(ascending)}) != length of by ({count})",
            )
        return [bool(flag) for flag in ascending]
    return [bool(ascending)] * count


def check_na_position(na_position):
    if na_position not in ("first", "last"):
        raise make_exception(ValueError, MarlixError.SORT_NA_POSITION_INVALID, f"invalid na_position: {na_position}")


class SortingMixin:
    def sort_by(self, axis, columns, ascending=True, handle_duplicates=None, na_position="last", ignore_index=False):
        """The rows ordered by the columns (or row-label levels) labelled in `columns`, the
        first the most significant; with `ignore_index`, labelled by their positions."""
        if axis == 1 or axis == Axis.COL_WISE:
            raise make_exception(
                NotImplementedError,
                MarlixError.DATAFRAME_SORT_AXIS_1,
                "Sorting columns by row values is not implemented yet",
            )
        directions = _directions(ascending, len(columns))
        check_na_position(na_position)
        database_columns = [self._sort_key_column(label) for label in columns]
        return self._sorted_by(
            database_columns, directions, handle_duplicates, na_position, sorts_labels=False, labels_dropped=ignore_index
        )

    def sort_by_row_labels(self, levels, ascending=True, na_position="last"):
        """The rows ordered by the row-label levels at positions `levels` (None: every
        level, in level order)."""
        check_na_position(na_position)
        row_labels = self.index
        if isinstance(row_labels, DBMSPositionMapping):
            # Positional labels are the order values once the rows are numbered as labelled.
            directions = _directions(ascending, 1)
            return self._sorted_by([None], directions, None, na_position, sorts_labels=True)
        names = list(row_labels.column_names)
        chosen = list(range(len(names))) if levels is None else list(levels)
        database_columns = [row_labels.get_database_column_name(names[level]) for level in chosen]
        directions = _directions(ascending, len(database_columns))
        return self._sorted_by(
            database_columns, directions, None, na_position, sorts_labels=len(chosen) == len(names)
        )

    def _sort_key_dtypes(self, database_columns):
        """The dtypes of the sort keys as the frame holds them (pandas' nullable floats among
        them), the row labels' too; keys of values of several kinds are refused."""
        key_dtypes = dict(zip(self.database_columns, self._column_types_list()))
        row_labels = self.index
        if isinstance(row_labels, DBMSIndex):
            key_dtypes.update(zip(row_labels.get_index_database_column_names(), row_labels._marlix_dtypes_list()))
        # The database would order the kinds' tagged text; pandas orders the values, or refuses
        # values it cannot compare.
        refuse_values_of_several_kinds([key_dtypes.get(name) for name in database_columns], "sort by")
        return key_dtypes

    def _sorted_without_labels(self, database_columns, directions, handle_duplicates, na_position):
        """The sorted rows labelled by their positions (`ignore_index`): the rows' labels are
        never moved into the plan, and the input's order values only break ties, so that the
        sort may read a join's rows ordered by their keys rather than numbered."""
        key_dtypes = self._sort_key_dtypes(database_columns)
        new_tree = self._query_tree.add_sort(
            database_columns, directions, False, handle_duplicates, na_position, key_dtypes, labels_dropped=True
        )
        # The sort numbers its rows from 0, which are their labels; the input's label columns
        # it carries are read by nothing.
        return self.__constructor__(
            new_tree,
            new_column_labels=self.columns,
            new_row_labels=DBMSPositionMapping.counted_later(0, new_tree.get_num_rows, new_tree.order_offset),
            new_dtypes=self.dtypes,
            new_row_positions=None,
        )

    def _sort_key_column(self, label):
        if label in self.columns:
            return self._db_df_column_name_mappings.get_db_name_from_df_name(label)
        row_labels = self.index
        if isinstance(row_labels, DBMSIndex) and label in list(row_labels.names):
            return row_labels.get_database_column_name(row_labels.column_names[list(row_labels.names).index(label)])
        raise make_exception(KeyError, MarlixError.QUERY_COMPILER_GETITEM_KEY_ERROR, repr(label))

    def _sorted_by(self, database_columns, directions, handle_duplicates, na_position, sorts_labels, labels_dropped=False):
        if labels_dropped:
            return self._sorted_without_labels(database_columns, directions, handle_duplicates, na_position)
        frame = self
        row_labels = self.index
        if isinstance(row_labels, DBMSPositionMapping):
            frame = self._with_order_numbers_as_labels()
            if frame is None:
                # Labels that are not the order numbers travel with the rows.
                frame = self._rename_rows(row_labels._to_pandas(), [__MARLIX_ROW_LABELS_COLUMN_NAME__])
        frame_labels = frame.index
        keep_old_row_numbers = isinstance(frame_labels, DBMSPositionMapping)
        if keep_old_row_numbers:
            # The order values are the labels here.
            database_columns = [
                frame._query_tree.get_root().get_order_column_name() if name is None else name
                for name in database_columns
            ]
            new_row_labels = DBMSIndex(
                [__MARLIX_ROW_LABELS_COLUMN_NAME__], [np.dtype("int64")], None, frame.get_db_to_df_map()
            )
            if frame_labels.name is not None:
                new_row_labels.names = list(frame_labels.names)
        else:
            if None in database_columns:
                level_names = frame_labels.column_names
                database_columns = [
                    frame_labels.get_database_column_name(level_names[0]) if name is None else name
                    for name in database_columns
                ]
            new_row_labels = frame_labels.copy()
            new_row_labels._marlix_set_sort_state(
                sorts_labels and len(set(directions)) == 1, sorts_labels and directions[0]
            )
        key_dtypes = frame._sort_key_dtypes(database_columns)
        new_tree = frame._query_tree.add_sort(
            database_columns, directions, keep_old_row_numbers, handle_duplicates, na_position, key_dtypes
        )
        return self.__constructor__(
            new_tree,
            new_column_labels=frame.columns,
            new_row_labels=new_row_labels,
            new_dtypes=frame.dtypes,
            new_row_positions=None,
        )

    def argsort(self):
        """pandas' argsort of a frame of one column: at each row with a value, the position
        (among the rows with a value) of the value that comes at this place in their sorted
        order, ties in row order; -1 at a missing value. The rows with a value are numbered
        in their order, sorted by value, and the sorted numbers paired with them by position;
        the rows, their order and labels stay this frame's."""
        from marlix.core.query_tree.binary_operators import coalesced
        from marlix.core.query_tree.projection import ChangeColumns

        tree, name = self._query_tree, self.database_columns[0]
        conn, q = tree._conn, tree._conn.format_name
        key_dtypes = self._sort_key_dtypes([name])
        dtype = self.dtypes.iloc[0]
        can_miss = not (isinstance(dtype, np.dtype) and dtype.kind in "iub")
        present = tree.add_dropna(0, "any", None, [name], None) if can_miss else tree
        numbered = present.generate_row_numbers()
        root = numbered.get_root()
        position, order = "_MARLIX_POSITION_", root.get_order_column_name()
        with_positions = type(tree)(
            conn,
            ChangeColumns(conn, root, [name, position], [q(name), q(order)], [dtype, np.dtype("int64")], order),
        )
        in_order = with_positions.add_sort([name], [True], False, None, "last", key_dtypes, labels_dropped=True)
        paired = present.add_aligned_rows_join(in_order, on_order="position")
        sorted_position = q(paired.get_root().right_name(1))
        joined = paired
        if can_miss:
            # Every row of the frame, each with its pair's position where it has a value.
            joined = tree.add_aligned_rows_join(paired, on_order="left")
            sorted_position = coalesced(q(joined.get_root().right_name(2)), conn.format_value(-1))
        result = ChangeColumns(
            conn, joined.get_root(), [name], [sorted_position], [np.dtype("int64")], joined.get_root().get_order_column_name()
        )
        return self.__constructor__(
            type(tree)(conn, result),
            new_column_labels=self.columns,
            new_row_labels=self.index,
            new_dtypes=[np.dtype("int64")],
            new_row_positions=self._row_positions_cache,
        )
