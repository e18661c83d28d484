"""Row-label objects of the lazy frame.

`DBMSIndex` holds row labels as columns of the frame's query tree and answers pandas'
`Index` questions by running queries through that frame; `DBMSDateTimeIndex` adds a
frequency. `DBMSPositionMapping` holds the labels in memory as positions of the row-order
column, and `bool_range_array` is the boolean mask its comparisons build.
"""

from typing import Any, Optional

import numpy as np
import pandas
from pandas.api.extensions import no_default
from pandas.api.types import is_integer, is_list_like, is_scalar, pandas_dtype
from pandas.core.dtypes.common import needs_i8_conversion
from pandas.core.indexes.frozen import FrozenList
from pandas.tseries.frequencies import to_offset

from marlix.core.common import (
    __MARLIX_ORDER_COLUMN_NAME__,
    __MARLIX_ROW_LABELS_COLUMN_NAME__,
    get_execution_configuration,
)
from marlix.core.error_codes import MarlixError, make_exception


def _query_compiler(dataframe):
    # The query-compiler module refers to this one when it loads.
    from marlix.core.query_compiler import DBMSQueryCompiler

    return DBMSQueryCompiler(dataframe)


def _row_transfer_limit():
    config = get_execution_configuration()
    return None if config is None else config.row_transfer_limit


def _refuse_above_row_limit(count):
    """Labels are fetched whole or not at all: a cut list would give wrong answers."""
    limit = _row_transfer_limit()
    if limit is not None and count > limit:
        raise make_exception(
            NotImplementedError,
            MarlixError.DBMS_INDEX_LABELS_ABOVE_ROW_TRANSFER_LIMIT,
            f"Fetching {count} row labels is above the row transfer limit of {limit}",
        )


def _is_nonnegative_integer(value):
    return is_integer(value) and value >= 0


class DBMSIndex:
    """Row labels held as columns of the lazy frame's query tree, one per level."""

    _supports_partial_string_indexing = False

    def __init__(self, column_names, dtypes, length, column_name_mappings=None):
        if not isinstance(column_names, list) or not all(isinstance(name, str) for name in column_names):
            raise make_exception(
                ValueError,
                MarlixError.INDEX_INIT_WITH_INVALID_COLUMN_NAMES,
                "Initializing DBMSIndex with invalid column_names " + str(column_names),
            )
        if not isinstance(dtypes, list):
            raise make_exception(
                TypeError,
                MarlixError.INDEX_INIT_WITH_INVALID_DTYPES,
                "Initializing DBMSIndex with invalid dtypes " + str(dtypes),
            )
        if len(column_names) != len(dtypes):
            raise make_exception(
                ValueError,
                MarlixError.INDEX_INIT_COLUMN_NAMES_DTYPES_LENGTH_MISMATCH,
                "column_names " + str(column_names) + " and dtypes " + str(dtypes) + " must have same " + "length",
            )
        self.column_names = column_names
        self._column_name_mappings = column_name_mappings
        self._dtypes = [pandas_dtype(dtype) for dtype in dtypes]
        self.length = length
        self._is_monotonic_increasing = False
        self._is_monotonic_decreasing = False
        self._monotonic_set = False
        self._hasnans = False
        self._hasnans_set = False
        if len(column_names) > 1:
            self._multiindex_name = None

    # --- name mappings --------------------------------------------------------------

    def get_database_column_name(self, dataframe_column_name):
        if self._column_name_mappings is None:
            return dataframe_column_name
        return self._column_name_mappings.get_db_name_from_df_name(dataframe_column_name)

    def get_dataframe_column_name(self, database_column_name):
        if self._column_name_mappings is None:
            return database_column_name
        return self._column_name_mappings.get_df_name_from_db_name(database_column_name)

    def get_db_to_df_map(self):
        return self._column_name_mappings

    def get_index_database_column_names(self):
        if self._column_name_mappings is None:
            return self.column_names
        return self._column_name_mappings.get_database_names_from_dataframe_names(self.column_names)

    def _marlix_set_pandas_index_names(self, names):
        self._marlix_pandas_index_names = names

    def _is_memory_usage_qualified(self):
        return True

    def __len__(self):
        return self.length

    def get_indexer_for(self, locs):
        raise make_exception(
            NotImplementedError,
            MarlixError.INDEX_GET_INDEXER_FOR_NOT_IMPLEMENTED,
            "Marlix internal error: get_indexer_for not implemented for DBMSIndex",
        )

    # --- checks computed in the database ---------------------------------------------

    def _reset_query_compiler(self):
        # The levels as the first columns under their own names, which the checks select
        # them by (the query compiler's `reset_index` shows pandas' names instead).
        return _query_compiler(self._dataframe.from_labels(drop=False))

    def _do_nan_check(self):
        qc = self._reset_query_compiler().getitem_column_array(self.column_names)
        qc = qc.add_suffix("_RESULT").isna().any()
        self._hasnans = qc.to_numpy()[0][0]
        self._hasnans_set = True

    def _marlix_get_hasnans(self):
        if not self._hasnans_set:
            self._do_nan_check()
        return self._hasnans

    hasnans = property(_marlix_get_hasnans)

    @staticmethod
    def _monotonic_answer(result_frame):
        result = result_frame.to_pandas()
        if len(result) == 0:
            return True
        value = result["MONOTONIC_RESULT"].iloc[0]
        return False if pandas.isna(value) else value

    def _do_monotonic_check(self):
        if self.length == 0:
            # pandas: an empty index is sorted both ways.
            self._is_monotonic_increasing = True
            self._is_monotonic_decreasing = True
            self._monotonic_set = True
            return
        frame = self._reset_query_compiler().getitem_column_array(self.column_names)._dataframe
        self._is_monotonic_decreasing = False
        self._is_monotonic_increasing = self._monotonic_answer(frame.is_monotonic_increasing())
        # Equal labels are sorted both ways, so the decreasing test runs in every case.
        self._is_monotonic_decreasing = self._monotonic_answer(frame.is_monotonic_decreasing())
        if (self._is_monotonic_increasing or self._is_monotonic_decreasing) and self._marlix_get_hasnans():
            # pandas: an index holding a missing label is not sorted either way.
            self._is_monotonic_increasing = False
            self._is_monotonic_decreasing = False
        self._monotonic_set = True

    def _marlix_set_sort_state(self, sorted, ascending):
        if not self._hasnans_set:
            return
        if self.hasnans:
            return
        if sorted:
            self._is_monotonic_increasing = ascending
            self._is_monotonic_decreasing = not ascending
        else:
            self._is_monotonic_increasing = sorted
            self._is_monotonic_decreasing = sorted
        self._monotonic_set = True

    def _marlix_get_monotonic_increasing(self):
        if not self._monotonic_set:
            self._do_monotonic_check()
        return self._is_monotonic_increasing

    def _marlix_get_monotonic_decreasing(self):
        if not self._monotonic_set:
            self._do_monotonic_check()
        return self._is_monotonic_decreasing

    is_monotonic_increasing = property(_marlix_get_monotonic_increasing)
    is_monotonic_decreasing = property(_marlix_get_monotonic_decreasing)

    # --- dtypes, names and copies ------------------------------------------------------

    def _marlix_dtypes_list(self):
        return self._dtypes

    @property
    def dtype(self):
        if len(self.column_names) > 1:
            return np.dtype("O")
        return self._dtypes[0]

    @property
    def dtypes(self):
        if len(self.column_names) == 1:
            raise make_exception(
                AttributeError,
                MarlixError.INDEX_WITH_ONE_COLUMN_HAS_NO_DTYPES,
                "Index of type " + str(self._dtypes[0]) + " has no attribute 'dtypes'",
            )
        return pandas.Series(self._dtypes, index=self.column_names, dtype="object")

    @property
    def nlevels(self):
        return len(self.column_names)

    def copy(self, name=None, deep=False, same_column_names_in_qt_df=False):
        if deep:
            raise make_exception(
                NotImplementedError,
                MarlixError.INDEX_COPY_DEEP_NOT_IMPLEMENTED,
                "Index.copy with `deep=True` is not implemented.",
            )
        mapping = self.get_db_to_df_map() if same_column_names_in_qt_df is False else None
        new_index = type(self)(self.column_names, self._dtypes, self.length, mapping)
        self._carry_over_to_copy(new_index, name)
        return new_index

    def _carry_over_to_copy(self, new_index, name):
        if hasattr(self, "_marlix_pandas_index_names"):
            new_index._marlix_pandas_index_names = self._marlix_pandas_index_names
        if hasattr(self, "_dataframe"):
            new_index._dataframe = self._dataframe.copy()
        if name is not None:
            new_index.set_names(name, inplace=True)

    def _marlix_get_name(self):
        if len(self.column_names) == 1:
            return self.column_names[0]
        return self._multiindex_name

    def _marlix_set_names(self, names):
        if not is_list_like(names):
            raise make_exception(
                ValueError, MarlixError.INDEX_INTERNAL_SET_NAMES_NON_LIST_LIKE, "Names must be a list-like"
            )
        if len(names) != len(self.column_names):
            raise make_exception(
                ValueError,
                MarlixError.INDEX_INTERNAL_SET_NAMES_WRONG_LENGTH,
                "Length of new names must be " + str(len(self.column_names)) + ", but got " + str(len(names)),
            )
        if all(isinstance(name, str) for name in names):
            new_column_names = list(names)
        else:
            # Level labels are always text; the requested names are kept for pandas.
            self._marlix_pandas_index_names = names
            new_column_names = [__MARLIX_ROW_LABELS_COLUMN_NAME__ + str(i) for i in range(len(self.column_names))]
        frame = self._dataframe
        with_new_index = frame.from_labels(drop=False)
        with_new_index = with_new_index.rename(new_col_labels=new_column_names + list(frame.columns))
        with_new_index = with_new_index.to_labels(new_column_names)
        frame._query_tree = with_new_index._query_tree
        frame._row_positions_cache = with_new_index._row_positions_cache
        frame._column_labels_cache = with_new_index._column_labels_cache
        frame._column_types_cache = with_new_index._column_types_cache
        frame._db_df_column_name_mappings = with_new_index._db_df_column_name_mappings
        self._column_name_mappings = with_new_index.index._column_name_mappings
        frame._row_labels_cache = self
        self.column_names = list(new_column_names)

    def _marlix_set_name(self, name):
        if len(self.column_names) > 1:
            self._multiindex_name = name
        else:
            self.names = [name]

    name = property(_marlix_get_name, _marlix_set_name)

    def _marlix_get_names(self):
        return FrozenList(self.column_names)

    names = property(_marlix_get_names, _marlix_set_names)

    def set_names(self, names, level=None, inplace=False):
        if not inplace:
            new_index = self.copy()
            new_index.set_names(names, level=level, inplace=True)
            return new_index
        if level is None:
            self.names = [names] if isinstance(names, str) else names
        elif isinstance(level, int):
            list_names = list(self._marlix_get_names())
            list_names[level] = names
            self.names = list_names
        elif is_list_like(level) and all(isinstance(lev, int) for lev in level):
            list_names = list(self._marlix_get_names())
            for lev, name in zip(level, names):
                list_names[lev] = name
            self.names = list_names
        else:
            wrong_type = type(level[0]) if is_list_like(level) else type(level)
            raise make_exception(
                TypeError,
                MarlixError.INDEX_SET_NAMES_LEVEL_PARAM_WRONG_TYPE,
                "objects of type " + str(wrong_type) + " not supported for level argument.",
            )
        return None

    # --- selection, comparison and datetime conversion ---------------------------------

    def __getitem__(self, item):
        if is_scalar(item):
            if not _is_nonnegative_integer(item):
                raise make_exception(
                    NotImplementedError,
                    MarlixError.DBMS_INDEX_GETITEM_NOT_A_POSITIVE_INTEGER,
                    "Marlix Internal Error: can only support positive integer key "
                    + "for __getitem__ on DMBSIndex. Got "
                    + str(item)
                    + " of type "
                    + type(item).__name__,
                )
            self._check_in_bounds(item)
            return self._get_pandas_index_at_row_positions([item])[0]
        if isinstance(item, list) and all(_is_nonnegative_integer(key) for key in item):
            for key in item:
                self._check_in_bounds(key)
            col_positions = [0] if len(self._dataframe.columns) else []
            return self._dataframe.mask(row_positions=item, col_positions=col_positions).index
        raise make_exception(
            NotImplementedError,
            MarlixError.DBMS_INDEX_GETITEM_UNSUPPORTED_TYPE,
            "Marlix Internal Error: can only support nonnegative integer or list of nonnegative integers key "
            + "for __getitem__ on DMBSIndex. "
            + "Got "
            + str(item)
            + " of type "
            + type(item).__name__,
        )

    def _check_in_bounds(self, position):
        if position >= len(self):
            raise make_exception(
                IndexError,
                MarlixError.DBMS_INDEX_GETITEM_OUT_OF_BOUNDS,
                "index " + str(position) + " is out of bounds for axis 0 with size " + str(len(self)),
            )

    def _compare(self, op_name, other):
        _refuse_above_row_limit(len(self))
        qc = self._reset_query_compiler().getitem_column_array(self.column_names[0])
        result = getattr(qc, op_name)(other).to_pandas()
        return result[self.column_names[0]].array

    def __ge__(self, other):
        return self._compare("ge", other)

    def __le__(self, other):
        return self._compare("le", other)

    def _to_datetime(self, **kwargs):
        index_qc = self._reset_query_compiler().getitem_column_array(self.column_names)
        if not all(dtype == str for dtype in self._dtypes):
            index_qc = index_qc.astype({name: "str" for name in self.column_names})
        index_qc = index_qc.to_datetime(**kwargs)
        return index_qc.set_index_from_columns(self.column_names).index

    def get_level_values(self, level):
        if isinstance(level, str) and level not in self.column_names:
            raise make_exception(
                KeyError, MarlixError.DBMS_INDEX_GET_LEVEL_VALUES_LEVEL_NOT_FOUND, "Level " + str(level) + " not found"
            )
        selected = [self.column_names[level]] if isinstance(level, int) else [level]
        return self._dataframe.from_labels(drop=False).to_labels(selected).index

    # --- materialisation and display --------------------------------------------------

    def _get_pandas_index_at_row_positions(self, row_positions: Optional[list[int]]):
        _refuse_above_row_limit(len(self) if row_positions is None else len(row_positions))
        return self._dataframe.mask(row_positions=row_positions, col_positions=[]).to_pandas().index

    def _to_pandas(self) -> pandas.Index:
        return self._get_pandas_index_at_row_positions(None)

    def to_frame(self, index=True, name=no_default):
        return self._to_pandas().to_frame(index, name)

    def __repr__(self):
        length = len(self)
        if length <= 20:
            return repr(self._get_pandas_index_at_row_positions(None))
        head = repr(self._get_pandas_index_at_row_positions(list(range(10))))
        tail = repr(self._get_pandas_index_at_row_positions(list(range(length - 10, length))))
        blanks = " " * len(tail[: tail.index("[")])
        return (
            head[: head.index("],")]
            + ",\n "
            + blanks
            + "...\n "
            + blanks
            + tail[tail.index("[") + 1 : -1]
            + ", length="
            + str(length)
            + ")"
        )

    def _summary(self, name=None) -> str:
        length = len(self)
        summary_tail = ""
        if length > 0:
            positions = [0] if length == 1 else [0, length - 1]
            fetched = self._get_pandas_index_at_row_positions(positions)
            head = fetched[0]
            tail = fetched[0] if length == 1 else fetched[1]

            def formatted(value):
                if hasattr(value, "format") and not isinstance(value, str):
                    return value.format()
                if needs_i8_conversion(self.dtype):
                    return fetched._formatter_func(value).replace("'", "")
                return value

            summary_tail = ", " + str(formatted(head)) + " to " + str(formatted(tail))
        if name is None:
            if isinstance(self, DBMSDateTimeIndex):
                name = "DatetimeIndex"
            elif len(self.column_names) > 1:
                name = "MultiIndex"
            else:
                name = "Index"
        return name + ": " + str(length) + " entries" + summary_tail

    # --- equality, membership, series --------------------------------------------------

    def equals(self, other):
        if isinstance(other, DBMSPositionMapping):
            raise make_exception(
                NotImplementedError,
                MarlixError.DBMS_INDEX_EQUALS_DBMS_POSITION_MAPPING_NOT_IMPLEMENTED,
                "Marlix Internal Error: cannot use equals() to compare DBMSIndex to DBMSPositionMapping.",
            )
        if not isinstance(other, DBMSIndex):
            return False
        if self.column_names != other.column_names:
            return False
        if isinstance(self.length, int) and isinstance(other.length, int) and self.length != other.length:
            return False
        left = self._reset_query_compiler().getitem_column_array(self.column_names)
        right = other._reset_query_compiler().getitem_column_array(other.column_names)
        labels = ["index_equals_" + str(i) for i in range(len(self.column_names))]
        left.columns = labels
        right.columns = labels
        # Null-safe: pandas counts missing labels in the same places as equal.
        result = left._equal_null(right).all(axis=0).all(axis=1).to_pandas()
        assert result.shape == (1, 1)
        return result.iloc[0, 0]

    @property
    def is_unique(self):
        raise make_exception(
            NotImplementedError,
            MarlixError.DBMS_INDEX_IS_UNIQUE_NOT_IMPLEMENTED,
            "is_unique not implemented for DBMSIndex",
        )

    def __contains__(self, key):
        if len(self.column_names) == 1 and is_list_like(key):
            return False
        qc = self._reset_query_compiler()
        keys = key if is_list_like(key) else [key]
        mask = None
        for column_name, key_entry in zip(self.column_names, keys):
            condition = qc.getitem_column_array([column_name])._equal_null(key_entry)
            mask = condition if mask is None else mask.__and__(condition)
        return bool(len(qc.getitem_array(mask).index) > 0)

    def to_series(self, index=None, name=None):
        if index is not None:
            raise make_exception(
                NotImplementedError,
                MarlixError.DBMS_INDEX_TO_SERIES_INDEX_NOT_IMPLEMENTED,
                "Marlix Internal Error: to_series with index not implemented",
            )
        if name is not None:
            raise make_exception(
                NotImplementedError,
                MarlixError.DBMS_INDEX_TO_SERIES_NAME_NOT_IMPLEMENTED,
                "Marlix Internal Error: to_series with name not implemented",
            )
        if len(self.column_names) > 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.DBMS_INDEX_TO_SERIES_MULTIPLE_LEVELS_NOT_IMPLEMENTED,
                "Marlix Internal Error: to_series with multiple levels not implemented",
            )
        import modin.pandas as mpd

        frame = mpd.DataFrame(query_compiler=self._reset_query_compiler())
        series = frame[self.column_names[0]]
        series.name = "__MARLIX_INDEX_TO_SERIES"
        series.index = self.copy()
        series.name = self.column_names[0]
        return series


class DBMSDateTimeIndex(DBMSIndex):
    """A one-level datetime row index with a frequency."""

    _supports_partial_string_indexing = True

    def __init__(self, column_names, dtypes, length, freq, column_name_mappings=None):
        super().__init__(column_names, dtypes, length, column_name_mappings)
        self.freq = freq

    def shift(self, periods=1, freq=None):
        if freq is None:
            if self.freq is None:
                raise make_exception(ValueError, MarlixError.DBMS_INDEX_SHIFT_NO_FREQ, "Cannot shift with no freq")
            freq = self.freq
        elif isinstance(freq, str):
            freq = to_offset(freq)
        offset = freq * periods
        qc = self._reset_query_compiler()
        qc = qc.getitem_column_array([self.name]).add(offset)
        return qc.set_index_from_columns([self.name], drop=True).index

    def copy(self, name=None, deep=False, same_column_names_in_qt_df=False):
        if deep:
            raise make_exception(
                NotImplementedError,
                MarlixError.DBMS_DATETIME_INDEX_COPY_DEEP_NOT_IMPLEMENTED,
                "DBMSDateTimeIndex.copy not implemented for `deep=True`.",
            )
        mapping = self._column_name_mappings if same_column_names_in_qt_df is False else None
        new_index = type(self)(self.column_names, self._dtypes, self.length, self.freq, mapping)
        # The names pandas shows travel with the copy, as they do on a pandas index.
        self._carry_over_to_copy(new_index, name)
        return new_index


class bool_range_array:
    """A boolean mask that is true on one run of offsets, kept as three integers."""

    def __init__(self, size, start, stop):
        self._size = size
        self._start = start
        self._stop = stop

    def __repr__(self) -> str:
        return f"{self.__class__.__name__}(N={self._size:},start={self._start:}, stop={self._stop:})"

    def __array__(self, dtype=None):
        return np.concatenate(
            [
                np.repeat([False], self._start),
                np.repeat([True], self._stop - self._start),
                np.repeat([False], self._size - self._stop),
            ]
        )

    def __contains__(self, key):
        if isinstance(key, str):
            try:
                key = pandas.Timestamp(key)
            except Exception:
                return False
        return key in self.__array__()


class _PositionOutOfBounds(IndexError, KeyError):
    """An offset outside the rows: pandas' kind (IndexError), and the kind callers of the
    one-offset check catch (KeyError)."""

    def __str__(self):
        return IndexError.__str__(self)


class DBMSPositionMapping:
    """Row labels held in memory: for each row, in row order, its value of the order
    column (its position). A reset mapping shows separate true labels instead."""

    name = __MARLIX_ORDER_COLUMN_NAME__

    def __init__(self, positions, is_reset=False, true_labels=None):
        assert isinstance(positions, pandas.Index), "Incorrect positions mapping type"
        assert true_labels is None or isinstance(true_labels, pandas.Index), "Incorrect true labels type"
        self.position_map = positions
        self.is_reset = is_reset
        self.true_labels = true_labels

    def copy(self, name=None, deep=False):
        if deep:
            raise make_exception(
                ValueError,
                MarlixError.DBMS_POSITION_MAPPING_COPY_DEEP_NOT_IMPLEMENTED,
                "DBMSPositionMapping.copy not implemented for `deep=True`.",
            )
        positions = self.position_map
        if name is not None:
            # A new positions object, so that naming the copy leaves this mapping as it is.
            positions = positions.set_names(name if is_list_like(name) else [name])
        new_index = type(self)(positions, self.is_reset, self.true_labels)
        if "_dataframe" in self.__dict__:
            new_index._dataframe = self._dataframe.copy()
        return new_index

    def _offsets_key(self, item):
        """The key as pandas' `iloc` reads it: a slice, or an array of offsets counted from
        the start (negative offsets count from the end); an offset outside the rows fails."""
        if isinstance(item, slice):
            return item
        key = np.asarray(item)
        size = len(self.position_map)
        if key.dtype == bool:
            if len(key) != size:
                raise make_exception(
                    _PositionOutOfBounds,
                    MarlixError.DBMS_POSITION_MAPPING_GETITEM_KEY_ERROR,
                    f"Boolean index has wrong length: {len(key)} instead of {size}",
                )
            return np.flatnonzero(key)
        if key.size == 0:
            return np.array([], dtype=np.int64)
        if key.dtype.kind not in "iu":
            raise make_exception(
                _PositionOutOfBounds,
                MarlixError.DBMS_POSITION_MAPPING_GETITEM_KEY_ERROR,
                str(key),
            )
        key = key.astype(np.int64).ravel()
        if (key >= size).any() or (key < -size).any():
            raise make_exception(_PositionOutOfBounds, MarlixError.DBMS_POSITION_MAPPING_GETITEM_KEY_ERROR, str(key))
        return np.where(key < 0, key + size, key)

    def __getitem__(self, item):
        if is_scalar(item):
            # One label, as pandas' Index answers it: a reset mapping shows its true labels.
            labels = self.true_labels if self.is_reset else self.position_map
            if not is_integer(item):
                return labels[item]
            try:
                return labels[item]
            except IndexError:
                raise make_exception(
                    _PositionOutOfBounds,
                    MarlixError.DBMS_POSITION_MAPPING_GETITEM_KEY_ERROR,
                    "index " + str(item) + " is out of bounds for axis 0 with size " + str(len(self.position_map)),
                ) from None
        key = self._offsets_key(item)
        positions = self.position_map
        if isinstance(key, slice):
            new_positions = positions[key]
        elif (
            isinstance(positions, pandas.RangeIndex)
            and positions.step == 1
            and len(key) > 0
            and (len(key) == 1 or bool((np.diff(key) == 1).all()))
        ):
            # Consecutive ascending offsets of a range stay a range: constant size.
            new_positions = pandas.RangeIndex(positions.start + key[0], positions.start + key[-1] + 1)
        else:
            new_positions = positions[key]
        new_true_labels = self.true_labels[key] if self.is_reset else None
        return DBMSPositionMapping(new_positions, self.is_reset, new_true_labels)

    def _comparison_mask(self, other, op_name, member):
        if not is_integer(other):
            raise make_exception(TypeError, member, str(other))
        labels = self._to_pandas()
        size = len(labels)
        if isinstance(labels, pandas.RangeIndex) and labels.step == 1:
            # True on one run of rows: the rows whose label is at least (at most) `other`.
            if op_name == "ge":
                start, stop = min(max(other - labels.start, 0), size), size
            else:
                start, stop = 0, min(max(other - labels.start + 1, 0), size)
            return bool_range_array(size, start, stop).__array__()
        values = np.asarray(labels)
        return values >= other if op_name == "ge" else values <= other

    def __ge__(self, other):
        return self._comparison_mask(other, "ge", MarlixError.DBMS_POSITION_MAPPING_GE_INVALID_COMPARISON)

    def __le__(self, other):
        return self._comparison_mask(other, "le", MarlixError.DBMS_POSITION_MAPPING_LE_INVALID_COMPARISON)

    def _to_pandas(self) -> pandas.Index:
        if self.is_reset:
            return self.true_labels
        return self.position_map

    def reset(self):
        return DBMSPositionMapping(self.position_map, True, pandas.RangeIndex(len(self.position_map)))

    def is_true_labels(self):
        return (
            self.position_map[0] == 0
            and isinstance(self.position_map, pandas.RangeIndex)
            and self.position_map.step == 1
        )

    @property
    def type(self):
        return np.dtype("int64")

    def __getattr__(self, item):
        if item == "get_type":
            return np.dtype("int64")
        if item in ("position_map", "__deepcopy__", "__copy__"):
            # Not forwarded: the positions may not be set yet (during unpickling), and a copy
            # of the mapping must be a mapping, not a copy of its positions.
            raise AttributeError(item)
        return self.position_map.__getattribute__(item)

    def __repr__(self):
        return repr(self.position_map)

    def __len__(self):
        return len(self.position_map)

    def _marlix_dtypes_list(self):
        return [np.dtype(self.position_map.dtype)]

    def equals(self, other: Any) -> bool:
        if isinstance(other, DBMSIndex):
            raise make_exception(
                NotImplementedError,
                MarlixError.DBMS_POSITION_MAPPING_EQUALS_DBMS_INDEX_NOT_IMPLEMENTED,
                "Marlix Internal Error: cannot use equals() to compare DBMSPositionMapping to DBMSIndex.",
            )
        if not isinstance(other, DBMSPositionMapping):
            return False
        return self._to_pandas().equals(other._to_pandas())

    def get_indexer_for(self, locs) -> "np.ndarray[np.intp]":
        return self.position_map.get_indexer_for(locs)
