"""Selection of rows and columns of the lazy frame by label, by position, by a boolean key
over the same rows or by dtype, and the insertion of a column holding one scalar.

`mask` adds one selection node to the plan and works out the result's labels, dtypes, row
labels and row positions. Rows come back as pandas returns them: in the order asked for,
once per request. A request in the frame's own row order is a plain filter on the order
column; any other order, or a repeated row, goes through a selection in key order, which
numbers its rows afresh. Row labels held in memory are looked up in memory; row labels held
in the database are looked up there, with one query that finds which of them exist."""

import numpy as np
import pandas
from modin.pandas.utils import check_both_not_none
from pandas.api.types import is_bool_dtype, is_numeric_dtype, is_scalar

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.dataframequerytreehelper import generate_new_db_column_name, labels_with_one_more
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSDateTimeIndex, DBMSIndex, DBMSPositionMapping
from marlix.core.index.database_checks import labels_of_one_level
from marlix.core.query_tree import RowNumberNode
from marlix.core.query_tree.select_nodes import over_rows_of, row_id_selection_below
from marlix.core.query_tree.tree import QueryTree


def key_from_other_data_error():
    """The refusal of a boolean key whose conditions do not read this frame's rows as the key
    read them."""
    return make_exception(
        NotImplementedError,
        MarlixError.QUERY_COMPILER_GETITEM_BOOL_INDEXER,
        "Cannot select rows with a boolean key computed from other data yet",
    )


def _positions_array(row_positions, length):
    """The positions as int64 offsets from the start; negative ones count from the end, as
    in pandas' `iloc`. A position outside the rows is refused as pandas refuses it."""
    positions = np.asarray(row_positions)
    if positions.size == 0:
        return np.array([], dtype=np.int64)
    if positions.dtype.kind not in "iu":
        raise make_exception(
            IndexError,
            MarlixError.DATAFRAME_MASK_ROW_POSITIONS_OUT_OF_BOUNDS,
            f".iloc requires numeric indexers, got {positions}",
        )
    positions = positions.astype(np.int64).ravel()
    if (positions >= length).any() or (positions < -length).any():
        raise make_exception(
            IndexError,
            MarlixError.DATAFRAME_MASK_ROW_POSITIONS_OUT_OF_BOUNDS,
            "positional indexers are out-of-bounds",
        )
    return np.where(positions < 0, positions + length, positions)


def _strictly_increasing(values):
    if isinstance(values, pandas.RangeIndex):
        return values.step > 0 or len(values) <= 1
    values = np.asarray(values)
    return bool((np.diff(values) > 0).all())


def _missing_labels_error(labels, found_mask, name=None):
    """pandas' KeyError for labels that the row index lacks, the index's name given to them."""
    key = pandas.Index(labels, name=name)
    if not found_mask.any():
        message = f"None of [{key}] are in the [index]"
    else:
        message = f"{list(key[~found_mask].unique())} not in index"
    return make_exception(KeyError, MarlixError.DATAFRAME_MASK_ROW_LABELS_NOT_FOUND, message)


def _never_held(index, labels):
    """Which of `labels` row labels of `index`'s one level can never equal, as pandas tells
    (text among numbers): the database would cast one to the other, or refuse to compare them."""
    dtype = index.dtype
    if not is_numeric_dtype(dtype) or is_bool_dtype(dtype):
        return np.zeros(len(labels), dtype=bool)
    return np.array([isinstance(label, (str, bytes)) for label in labels], dtype=bool)


def _as_labels_of(index, labels):
    """`labels` as the labels of `index` are held: texts and dates among timestamps are read as
    timestamps, and a tuple of one value as that value where the index shows one level as a
    MultiIndex."""
    labels = labels_of_one_level(index, labels)
    if isinstance(index, DBMSDateTimeIndex):
        return [label if isinstance(label, pandas.Timestamp) else pandas.to_datetime(label) for label in labels]
    return labels


def _in_utc(labels):
    """Zoned timestamps as instants in UTC: pandas' isin matches a zoned timestamp against
    timestamps of another zone by wall time, which misses an instant whose wall time occurs
    twice there (the hour a clock goes back)."""
    if isinstance(labels, pandas.DatetimeIndex):
        return labels.tz_convert("UTC") if labels.tz is not None else labels
    if labels.dtype == object and any(isinstance(label, pandas.Timestamp) and label.tz is not None for label in labels):
        return pandas.Index(
            [label.tz_convert("UTC") if isinstance(label, pandas.Timestamp) and label.tz is not None else label for label in labels],
            dtype=object,
        )
    return labels


def _same_kind_of_index(index, length):
    """A new row-label object over the same label columns as `index`, of `length` rows."""
    return index._same_levels(length, index.get_db_to_df_map())


def _labels_taken_along(labels, count, column_name_mappings):
    """Row labels that travel with rows picked out of order: held in the database from now
    on, under the names the labels had."""
    new_row_labels = DBMSIndex(
        [__MARLIX_ROW_LABELS_COLUMN_NAME__], [np.dtype(labels.dtype)], count, column_name_mappings
    )
    if labels.name is not None:
        new_row_labels.names = list(labels.names)
    return new_row_labels


class SelectionMixin:
    def mask(self, row_labels=None, row_positions=None, col_labels=None, col_positions=None):
        if check_both_not_none(row_labels, row_positions):
            raise make_exception(
                Exception,
                MarlixError.DATAFRAME_MASK_WITH_ROW_LABELS_AND_ROW_POSITIONS,
                "Internal error: both row_labels and row_positions were provided - please provide only one of "
                "row_labels and row_positions.",
            )
        if check_both_not_none(col_labels, col_positions):
            raise make_exception(
                Exception,
                MarlixError.DATAFRAME_MASK_WITH_COL_LABELS_AND_COL_POSITIONS,
                "Internal error: both col_labels and col_positions were provided - please provide only one of "
                "col_labels and col_positions.",
            )
        if row_labels is None and row_positions is None and col_labels is None and col_positions is None:
            return self.copy()

        # Columns.
        if col_labels is not None:
            new_column_labels = list(col_labels)
            database_col_positions = [self._database_name_of_column(label) for label in col_labels]
            new_dtypes = self.dtypes[col_labels]
        elif col_positions is not None:
            col_positions = list(col_positions)
            new_column_labels = self.columns[col_positions]
            # The i-th label is the plan's i-th column: by position, duplicate labels each
            # keep their own column.
            names = self._query_tree.get_column_names()
            database_col_positions = [names[position] for position in col_positions]
            types = self._column_types_list()
            new_dtypes = [types[position] for position in col_positions]
        else:
            new_column_labels = self._column_labels_cache
            database_col_positions = None
            new_dtypes = self._column_types_cache

        if database_col_positions is not None and len(set(database_col_positions)) < len(database_col_positions):
            # One column twice would need a second name in the database.
            raise make_exception(
                NotImplementedError,
                MarlixError.DATAFRAME_MASK_REPEATED_COLUMN_NOT_IMPLEMENTED,
                "Selecting the same column more than once is not implemented yet",
            )

        if row_labels is None and row_positions is None:
            # A column selection keeps every row, and the row labels as they are; nothing
            # is counted.
            result_tree = self._query_tree.add_mask(
                column_names_for_filter=[__MARLIX_ORDER_COLUMN_NAME__],
                row_positions=None,
                col_positions=database_col_positions,
                order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
            )
            return self.__constructor__(
                result_tree,
                new_row_labels=self._row_labels_cache,
                new_column_labels=new_column_labels,
                new_dtypes=new_dtypes,
                new_row_positions=self._row_positions_cache,
            )

        index = self.index
        if row_labels is not None and isinstance(index, DBMSPositionMapping):
            # Labels held in memory are looked up in memory.
            labels = list(row_labels)
            known_labels = index._to_pandas()
            requested_found = pandas.Index(labels, dtype=object).isin(known_labels)
            if not requested_found.all():
                raise _missing_labels_error(labels, requested_found, known_labels.name)
            row_positions = known_labels.get_indexer_for(labels) if labels else []
            row_labels = None

        if new_column_labels is None and not isinstance(index, DBMSPositionMapping):
            new_column_labels = self.columns

        if row_labels is not None:
            return self._mask_database_labels(index, list(row_labels), new_column_labels, database_col_positions, new_dtypes)
        return self._mask_positions(index, row_positions, new_column_labels, database_col_positions, new_dtypes)

    def _database_name_of_column(self, label):
        # A data column's name comes from the frame's own pairing; only other labels (the
        # names of row-label levels) need the row labels, which may have to be counted.
        if label in self.columns:
            return self._db_df_column_name_mappings.get_db_name_from_df_name(label)
        return self.get_db_column_name(label)

    def _mask_positions(self, index, row_positions, new_column_labels, database_col_positions, new_dtypes):
        if isinstance(row_positions, slice):
            return self._mask_position_run(row_positions, new_column_labels, database_col_positions, new_dtypes)
        frame = self._with_order_values_known()
        if frame is not self:
            return frame._mask_positions(frame.index, row_positions, new_column_labels, database_col_positions, new_dtypes)
        positions = _positions_array(row_positions, len(index))
        filter_column = [__MARLIX_ORDER_COLUMN_NAME__]
        count = len(positions)
        if isinstance(index, DBMSPositionMapping):
            selected = index[positions]
            order_numbers = selected.position_map
            if _strictly_increasing(order_numbers):
                new_row_labels, final_position_cache = selected, None
                key_row_labels = None
            else:
                # The rows take their labels along; the order numbers start again from 0.
                labels = selected._to_pandas()
                key_row_labels = list(labels)
                new_row_labels = _labels_taken_along(labels, count, self.get_db_to_df_map())
                final_position_cache = DBMSPositionMapping(pandas.RangeIndex(count))
        else:
            selected_positions = DBMSPositionMapping(self._order_values_of_positions())[positions]
            order_numbers = selected_positions.position_map
            new_row_labels = _same_kind_of_index(index, count)
            if isinstance(row_positions, (range, pandas.RangeIndex)) and isinstance(new_row_labels, DBMSDateTimeIndex):
                new_row_labels.taken_step = index.taken_step * row_positions.step
            key_row_labels = None
            if _strictly_increasing(order_numbers):
                final_position_cache = selected_positions
            else:
                final_position_cache = DBMSPositionMapping(pandas.RangeIndex(count))

        if _strictly_increasing(order_numbers):
            result_tree = self._query_tree.add_mask(
                column_names_for_filter=filter_column,
                row_positions=order_numbers,
                col_positions=database_col_positions,
                order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
            )
        else:
            result_tree = self._query_tree.add_mask_in_key_order(
                column_names_for_filter=filter_column,
                row_positions=list(order_numbers),
                col_positions=database_col_positions,
                order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
                key_row_labels=key_row_labels,
            )
        return self.__constructor__(
            result_tree,
            new_row_labels=new_row_labels,
            new_column_labels=new_column_labels,
            new_dtypes=new_dtypes,
            new_row_positions=final_position_cache,
        )

    def takes_last_rows_without_count(self):
        """Whether the last rows (`run` `-n:` or `-n:-m` of `_mask_position_run`) are taken
        without counting the rows: a top-N of the plan's reversed order (of a sort's keys, or of
        the plan's own order keys), the labels the database's or held in memory, or positions
        numbered from a count the plan knows or the same statement counts. Where the count is
        known and the order values are the positions shifted (not a sort's), a range of them,
        Modin's path, reads less."""
        tree = self._query_tree
        if not tree.offers_last_positions():
            return False
        count = self._known_row_count()
        return count is None or tree.order_offset() is None or tree.takes_last_rows_of_a_sort()

    def _known_row_count(self):
        """The plan's number of rows where it is known without a statement, else None."""
        root = self._query_tree.get_root()
        count = root.known_row_count()
        return root.remembered_row_count() if count is None else count

    def _mask_position_run(self, run, new_column_labels, database_col_positions, new_dtypes):
        """The rows at positions `run.start` to `run.stop` (a slice counting from the first row,
        step 1), without counting the rows: a range of order values where those are the
        positions shifted, a top-N over the rows' order otherwise. A negative `run.start`, with
        no stop or a negative one (the last rows, only where `takes_last_rows_without_count`), is
        a top-N over the reversed order."""
        start = run.start or 0
        stop = run.stop
        query_tree = self._query_tree
        if database_col_positions is not None:
            query_tree = query_tree.add_mask(
                column_names_for_filter=[__MARLIX_ORDER_COLUMN_NAME__],
                row_positions=None,
                col_positions=database_col_positions,
                order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
            )
        row_labels = self._row_labels_cache
        positions_counted_later = row_labels is None or (
            isinstance(row_labels, DBMSPositionMapping) and row_labels.is_counted_later()
        )
        label_start = 0 if row_labels is None or not positions_counted_later else row_labels.labels_start()
        first = start
        if start < 0:
            skip = 0 if stop is None else -stop
            count = self._known_row_count()
            if positions_counted_later and count is None:
                # The statement numbers the positions from its own count of the rows.
                result_tree = query_tree.add_last_positions(-start - skip, skip, labels_from=label_start)
                labels = pandas.RangeIndex(0)
                if row_labels is not None:
                    labels = labels.set_names(row_labels.names)
                return self.__constructor__(
                    result_tree,
                    new_row_labels=_labels_taken_along(labels, None, self.get_db_to_df_map()),
                    new_column_labels=new_column_labels,
                    new_dtypes=new_dtypes,
                )
            result_tree = query_tree.add_last_positions(-start - skip, skip)
            # Positions counted later are numbered from the count the plan knows.
            first = None if count is None else max(count + start, 0)
        else:
            result_tree = query_tree.add_position_slice(start, stop)
        if positions_counted_later:
            new_row_labels = DBMSPositionMapping.counted_later(
                label_start + first, result_tree.get_num_rows, result_tree.order_offset
            )
            if row_labels is not None:
                new_row_labels.names = row_labels.names
            new_row_positions = None
        elif isinstance(row_labels, DBMSPositionMapping):
            # Labels held in memory are few enough to have been counted: slice them there.
            new_row_labels = row_labels[slice(start, stop)]
            offset = result_tree.order_offset() if start < 0 else None
            if offset is not None:
                # The last rows are numbered afresh from the offset: the labels they keep are
                # no longer their order values.
                new_row_labels = DBMSPositionMapping(
                    pandas.RangeIndex(offset, offset + len(new_row_labels)), True, new_row_labels._to_pandas()
                )
            new_row_positions = None
        else:
            new_row_labels = _same_kind_of_index(row_labels, None)
            # Positions held in memory are sliced there; positions counted later are the new
            # plan's own.
            positions = self._row_positions_cache
            new_row_positions = (
                None if positions is None or positions.is_counted_later() else positions[slice(start, stop)]
            )
        return self.__constructor__(
            result_tree,
            new_row_labels=new_row_labels,
            new_column_labels=new_column_labels,
            new_dtypes=new_dtypes,
            new_row_positions=new_row_positions,
        )

    def rows_of_labels(self, labels, one_label=False):
        """The rows labelled by `labels` (one label where `one_label`), in their order and once
        per label asked, by row labels of one level held in the database: a plan not yet asked
        whether the labels are there, which `found_rows_of_labels` asks."""
        index = self.index
        if one_label and len(index.column_names) == 1 and _never_held(index, labels).any():
            raise make_exception(KeyError, MarlixError.DATAFRAME_MASK_ROW_LABELS_NOT_FOUND, repr(labels[0]))
        return self._mask_database_labels(index, labels, self.columns, None, self._column_types_cache, checked=False)

    def found_rows_of_labels(self, labels, one_label=False):
        """This frame of the rows of `labels` (`rows_of_labels`, columns chosen since), with
        their number and the rows themselves: the one fetch `to_pandas` sends tells which labels
        are there (pandas' KeyError names those that are not; of one label, the label itself)
        and how many rows they have (of one label that repeats, pandas gives a frame, of a
        unique one a row), and is the rows' own conversion later. A fetch cut by the row limit
        holds the first labels' rows only: the labels it lacks are asked of the database, and
        the rows are fetched again when asked."""
        fetched = self.to_pandas()
        labels = _as_labels_of(self.index, labels)
        asked = _in_utc(pandas.Index(labels))
        # The database may match a label of another kind (the text '3' as the number 3), which
        # pandas does not find.
        found = asked.isin(_in_utc(fetched.index))
        cut = len(fetched) > self._query_tree.get_row_transfer_limit()
        if cut and not found.all():
            column = self.index.get_index_database_column_names()[0]
            found = asked.isin(_in_utc(pandas.Index(self._query_tree.get_unique_values(column))))
        if not found.all():
            if one_label:
                raise make_exception(KeyError, MarlixError.DATAFRAME_MASK_ROW_LABELS_NOT_FOUND, repr(labels[0]))
            raise _missing_labels_error(labels, found, self.index.name)
        if cut:
            return self
        found_rows = self.__constructor__(
            self._query_tree,
            new_column_labels=self.columns,
            new_row_labels=_same_kind_of_index(self.index, len(fetched)),
            new_dtypes=self._column_types_cache,
        )
        found_rows._fetched_rows = fetched
        return found_rows

    def fetched_rows(self):
        """The rows this frame's plan found when it was made (`found_rows_of_labels`), under the
        labels and names the frame has now; None where it holds none."""
        fetched = getattr(self, "_fetched_rows", None)
        if fetched is None:
            return None
        rows = fetched.copy()
        rows.index = rows.index.set_names(list(self.index.names))
        rows.columns = self.columns
        return rows

    def _mask_database_labels(self, index, labels, new_column_labels, database_col_positions, new_dtypes, checked=True):
        if len(index.column_names) > 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.GENERIC_SQL_IN_FILTER_ON_MULTIPLE_COLUMNS_NOT_SUPPORTED,
                "Marlix Internal Error: cannot filter with a condition on multiple columns yet",
            )
        labels = _as_labels_of(index, labels)
        if any(is_scalar(label) and pandas.isna(label) for label in labels):
            # pandas finds a missing label as the index holds it: NaN and None apart, and
            # among repeated labels not at all; the database holds every one as NULL.
            raise make_exception(
                NotImplementedError,
                MarlixError.MISSING_ROW_LABEL_LOOKUP_NOT_IMPLEMENTED,
                "loc[] with a missing value among the row labels to look up is not implemented yet",
            )
        never_held = _never_held(index, labels)
        if never_held.any():
            raise _missing_labels_error(labels, ~never_held, index.name)
        # The level's own column, even where a data column has the same label.
        filter_column = index.get_index_database_column_names()
        if len(labels) == 0:
            result_tree = self._query_tree.add_mask(
                column_names_for_filter=filter_column,
                row_positions=[],
                col_positions=database_col_positions,
                order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
            )
            count = 0
        else:
            result_tree = self._query_tree.add_mask_in_key_order(
                column_names_for_filter=filter_column,
                row_positions=labels,
                col_positions=database_col_positions,
                order_column_name=__MARLIX_ORDER_COLUMN_NAME__,
            )
            if checked:
                # pandas refuses labels the index lacks; which exist is known only to the database.
                found = pandas.Index(result_tree.get_unique_values(filter_column[0]))
                requested_found = _in_utc(pandas.Index(labels)).isin(_in_utc(found))
                if not requested_found.all():
                    raise _missing_labels_error(labels, requested_found, index.name)
            # The selection numbers its rows from 0; how many there are is counted when asked.
            count = None
        return self.__constructor__(
            result_tree,
            new_row_labels=_same_kind_of_index(index, count),
            new_column_labels=new_column_labels,
            new_dtypes=new_dtypes,
            new_row_positions=None,
        )

    def setitem_scalar_broadcast(self, key, value):
        """One more column, last, holding `value` in every row."""
        if not is_scalar(value):
            raise make_exception(
                RuntimeError,
                MarlixError.DATAFRAME_SETITEM_SCALAR_BROADCAST_WITH_NON_SCALAR,
                "Internal error- query compiler setitem/insert should handle non-scalar setitem broadcast",
            )
        query_tree = self._query_tree
        root = query_tree.get_root()
        # The label is any pandas label; the database gets a name of its own for it, and the
        # column the dtype pandas gives the value.
        taken = query_tree.get_column_names() + list(root.get_row_labels_column_names()) + [root.get_order_column_name()]
        database_name = generate_new_db_column_name(taken, key, query_tree._conn)
        dtype = pandas.Series([value]).dtype
        new_query_tree = query_tree.add_literal_columns([database_name], [dtype], [value])
        new_labels = labels_with_one_more(self.columns, key)
        new_dtypes = pandas.Series(list(self.dtypes) + [dtype], index=new_labels, dtype=object)
        return self.__constructor__(
            new_query_tree,
            new_column_labels=new_labels,
            new_row_labels=self.index,
            new_dtypes=new_dtypes,
            new_row_positions=self._row_positions_cache,
        )

    def _labels_of_kept_rows(self):
        """This frame, or one over the same rows whose labels travel with them, and the row
        labels of a selection of its rows that keeps each row's label."""
        frame = self._with_order_numbers_as_labels()
        names = None
        if frame is None:
            # Labels that are not the order numbers travel with the rows, under their name.
            shown = self.index._to_pandas()
            names = list(shown.names)
            frame = self._rename_rows(shown, [__MARLIX_ROW_LABELS_COLUMN_NAME__])
        row_labels = frame.index
        if isinstance(row_labels, DBMSPositionMapping):
            # Positional labels are the order values, which the kept rows carry.
            new_row_labels = DBMSIndex(
                [__MARLIX_ORDER_COLUMN_NAME__], [np.dtype("int64")], None, frame.get_db_to_df_map()
            )
            if row_labels.name is not None:
                new_row_labels.names = list(row_labels.names)
        else:
            new_row_labels = _same_kind_of_index(row_labels, None)
        if names is not None:
            new_row_labels.names = names
        return frame, new_row_labels

    def get_from_binary_comparison(self, other, under=None):
        """The rows where the conditions of `other`, a boolean key over this frame's rows,
        hold; each kept row keeps its label. `under`: the node of this frame's plan whose
        columns the conditions read, where its root no longer holds them (see
        `QueryTree.add_get_from_binary_comparison`)."""
        frame, new_row_labels = self._labels_of_kept_rows()
        numbered = frame._query_tree.get_root()
        source = self._query_tree.get_root()
        if under is source:
            under = None
        if under is None:
            query_tree = frame._query_tree.add_get_from_binary_comparison(other)
        elif numbered is source:
            query_tree = self._query_tree.add_get_from_binary_comparison(other, under)
        elif (
            isinstance(numbered, RowNumberNode)
            and numbered.rewritable_over(source)
            and numbered.get_order_column_name() == under.get_order_column_name()
        ):
            # Rows numbered in their order: those of `under` are in the same order, and the
            # nodes between read the numbers under the name they read its order values by.
            query_tree = self._query_tree.add_get_from_binary_comparison(other, under, numbered)
        else:
            raise key_from_other_data_error()
        if (
            under is None
            and isinstance(numbered, RowNumberNode)
            and numbered._renumber
            and not numbered._keep_old_row_numbers
            and numbered._input_node is source
            and source.order_is_row_id()
        ):
            # The rows were numbered by their row ids: a head of the selection takes its rows
            # by row id and numbers only those.
            query_tree = query_tree.with_row_id_selection(
                self._query_tree.add_get_from_binary_comparison(other), source, numbered._start
            )
        elif under is None:
            query_tree = _selection_of_row_id_selection(query_tree)
        return self.__constructor__(
            query_tree,
            new_column_labels=frame.columns,
            new_row_labels=new_row_labels,
            new_dtypes=frame._column_types_list(),
            new_row_positions=None,
        )

    def filter_by_types(self, types):
        if isinstance(types, str):
            types = getattr(np, types.lower())
        if not isinstance(types, list):
            types = [types]
        dtypes = self.dtypes
        kept = [label for label, dtype in zip(self.columns, dtypes) if any(_dtype_matches(dtype, t) for t in types)]
        return self.mask(col_labels=dtypes[kept].index if kept else pandas.Index([]))


def _selection_of_row_id_selection(query_tree):
    """`query_tree`, a selection by conditions of rows a selection of a table read in place
    keeps (see `row_id_selection_below`), as one more selection of that table, whose rows
    are labelled by their positions in it: a head of it takes its rows by row id and numbers
    only those. Else `query_tree`."""
    below = row_id_selection_below(query_tree.get_root())
    if below is None:
        return query_tree
    between, selection = below
    conn = query_tree._conn
    by_row_id = QueryTree(conn, over_rows_of(between, selection._by_row_id))
    # Over the selection's own whole form, which it hands on as it is: a chain of filters is
    # then one WHERE in both forms.
    kept = QueryTree(conn, over_rows_of(between, selection._input_node))
    return kept.with_row_id_selection(by_row_id, selection._numbered, selection._start).with_order_as_row_labels()


def _dtype_matches(dtype, kind):
    """Whether a column's dtype is of the given type: a NumPy scalar type, a Python type or a
    dtype, matched by the subclass relation of the dtype's scalar type."""
    if isinstance(kind, np.dtype):
        kind = kind.type
    scalar_type = getattr(dtype, "type", None)
    try:
        return scalar_type is not None and issubclass(scalar_type, kind)
    except TypeError:
        return False
