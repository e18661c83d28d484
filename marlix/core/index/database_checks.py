"""The questions about database-held row labels that `DBMSIndex` answers by running queries
through its frame: missing labels, sortedness, comparisons, equality and membership, and the
conversions that go through the query compiler."""

import numpy as np
import pandas
from pandas.api.types import (
    is_datetime64_any_dtype,
    is_float_dtype,
    is_integer,
    is_integer_dtype,
    is_list_like,
    is_scalar,
)
from pandas.errors import InvalidIndexError

from marlix.core.common import get_execution_configuration
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index.position_mapping import DBMSPositionMapping
from marlix.core.query_tree.binary_predicate import is_nullable_dtype
from marlix.core.query_tree.predicates import RowWiseFilterPredicates

RowValueGE, RowValueLE = RowWiseFilterPredicates.RowValueGE, RowWiseFilterPredicates.RowValueLE


def _query_compiler(dataframe):
    # The query-compiler module refers to this one when it loads.
    from marlix.core.query_compiler import DBMSQueryCompiler

    return DBMSQueryCompiler(dataframe)


def _row_transfer_limit():
    config = get_execution_configuration()
    return None if config is None else config.row_transfer_limit


# The database keeps timestamps to the microsecond: the last instant of a period is the next
# period's first instant less one microsecond.
_ONE_MICROSECOND = pandas.Timedelta(microseconds=1)


def period_bounds(period):
    """The first and the last instant (to the microsecond) of a period."""
    return period.to_timestamp(), (period + 1).to_timestamp() - _ONE_MICROSECOND


def labels_of_one_level(index, labels):
    """`labels` as a MultiIndex of one level (`index` shown so) reads them: a tuple of one
    value is that value."""
    if not getattr(index, "shown_as_levels", False):
        return list(labels)
    return [label[0] if isinstance(label, tuple) and len(label) == 1 else label for label in labels]


def refuse_label_slice(reason):
    return make_exception(
        NotImplementedError,
        MarlixError.QUERY_COMPILER_LOC_LABEL_SLICE_NOT_IMPLEMENTED,
        f"Selecting rows by a slice of labels {reason} is not implemented yet",
    )


def _refuse_above_row_limit(count):
    """Labels are fetched whole or not at all: a cut list would give wrong answers."""
    limit = _row_transfer_limit()
    if limit is not None and count > limit:
        raise make_exception(
            NotImplementedError,
            MarlixError.DBMS_INDEX_LABELS_ABOVE_ROW_TRANSFER_LIMIT,
            f"Fetching {count} row labels is above the row transfer limit of {limit}",
        )


class DatabaseChecksMixin:

    def _reset_query_compiler(self):
        # The levels as the first columns under their own labels (the query compiler's
        # `reset_index` shows pandas' names instead).
        return _query_compiler(self._dataframe.from_labels(drop=False))

    def _level_columns_query_compiler(self):
        """The levels alone as data columns, taken by position: a data column may have the
        same label as a level."""
        return self._reset_query_compiler().take_2d_positional(columns=list(range(len(self.column_names))))

    def _level_values_query_compiler(self):
        """The levels as data columns under labels of their own, for a reduction: its result
        names a row by each column's label, which must not be a level's label."""
        return self._level_columns_query_compiler().add_suffix("_RESULT")

    def _do_nan_check(self):
        qc = self._level_values_query_compiler().isna().any()
        # A missing label in any level counts.
        self._hasnans = bool(qc.to_numpy().any())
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
        levels = self._level_columns_query_compiler()
        if len(self.column_names) > 1:
            self._is_monotonic_increasing = self._levels_sorted(levels, True)
            self._is_monotonic_decreasing = self._levels_sorted(levels, False)
        else:
            frame = levels._dataframe
            self._is_monotonic_decreasing = False
            self._is_monotonic_increasing = self._monotonic_answer(frame.is_monotonic_increasing())
            # Equal labels are sorted both ways, so the decreasing test runs in every case.
            self._is_monotonic_decreasing = self._monotonic_answer(frame.is_monotonic_decreasing())
        if (self._is_monotonic_increasing or self._is_monotonic_decreasing) and self._marlix_get_hasnans():
            # pandas: an index holding a missing label is not sorted either way.
            self._is_monotonic_increasing = False
            self._is_monotonic_decreasing = False
        self._monotonic_set = True

    def _levels_sorted(self, levels, ascending):
        """Whether labels of several levels are in order, compared level after level, as
        pandas tells it: a stable sort by the levels leaves every row where it was, so the
        rows' former positions, taken in the sorted order, increase."""
        ordered = levels._sort_rows(list(levels.columns), ascending=ascending)
        positions = _query_compiler(ordered._dataframe.from_labels(drop=False)).take_2d_positional(columns=[0])
        return self._monotonic_answer(positions._dataframe.is_monotonic_increasing())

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

    def _binary_operation(self, kind, query_compiler_name, in_memory, other):
        """A comparison or arithmetic with one value runs in the database: a comparison
        fetches its truth values, arithmetic gives a new index over the results. Anything
        else is worked out on the labels in memory."""
        if not is_scalar(other) or len(self.column_names) != 1:
            return in_memory(self._to_pandas(), other)
        qc = getattr(self._level_columns_query_compiler(), query_compiler_name)(other)
        if kind == "compare":
            _refuse_above_row_limit(len(self))
            return np.asarray(qc.to_pandas().iloc[:, 0], dtype=bool)
        result = qc.set_index_from_columns(list(self.column_names)).index
        result.names = self.names
        return result

    # --- slices of labels as positions ---------------------------------------------------

    def _convert_slice_indexer(self, key, kind):
        """A slice as pandas reads it for `[]` ("getitem") or `loc`: whole numbers on an
        index of integers are positions for `[]`; other ends are labels, given back as the
        positions between them."""
        start, stop, step = key.start, key.stop, key.step
        if start is None and stop is None and step is None:
            return key
        if any(isinstance(end, tuple) for end in (start, stop)):
            # Tuples are labels of levels, never positions: a MultiIndex of one level takes
            # a tuple of one value as that value.
            if not getattr(self, "shown_as_levels", False) or any(
                isinstance(end, tuple) and len(end) != 1 for end in (start, stop)
            ):
                raise refuse_label_slice("by tuples of labels")
            start, stop = labels_of_one_level(self, (start, stop))
            return self.slice_indexer(start, stop, step)
        floats = len(self.column_names) == 1 and is_float_dtype(self.dtype)
        positional = all(end is None or is_integer(end) for end in (start, stop, step))
        if kind == "getitem" and not floats and (positional or is_integer_dtype(self.dtype)):
            return key
        return self.slice_indexer(start, stop, step)

    def slice_indexer(self, start=None, end=None, step=None):
        start_position, end_position = self.slice_locs(start, end, step)
        return slice(start_position, end_position, step)

    def slice_locs(self, start=None, end=None, step=None):
        """The positions of the first row at or after `start` and of the row after the last
        one at or before `end`, counted in the database over sorted labels."""
        if len(self.column_names) != 1:
            raise refuse_label_slice("over several row-label levels")
        if step is not None and step < 0:
            raise refuse_label_slice("with a negative step over row labels held in the database")
        start, end = self._slice_bounds(start, end)
        # Sorted labels hold no missing one, so the rows before a bound are all the others.
        if self.is_monotonic_increasing:
            start_position = 0 if start is None else len(self) - self._count_labels(RowValueGE, start)
            end_position = len(self) if end is None else self._count_labels(RowValueLE, end)
        elif self.is_monotonic_decreasing:
            start_position = 0 if start is None else len(self) - self._count_labels(RowValueLE, start)
            end_position = len(self) if end is None else self._count_labels(RowValueGE, end)
        else:
            raise refuse_label_slice("over row labels that are not sorted")
        return start_position, max(start_position, end_position)

    def _slice_bounds(self, start, end):
        """Ends of a slice as values of the labels: a date text on datetime labels stands for
        its whole period, from its first instant to its last."""
        if not is_datetime64_any_dtype(self.dtype):
            return start, end
        if isinstance(start, str):
            start = period_bounds(pandas.Period(start))[0]
        if isinstance(end, str):
            end = period_bounds(pandas.Period(end))[1]
        return start, end

    def asof(self, label):
        """pandas' answer: on increasing labels the last label at or before `label`; on
        decreasing ones `label` itself when present, else the last label above it (the one
        before it in row order); the index's missing value when there is none. One query
        that reads one value."""
        if len(self.column_names) != 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.DBMS_INDEX_ASOF_SEVERAL_LEVELS_NOT_IMPLEMENTED,
                "asof over several row-label levels is not implemented yet",
            )
        if is_list_like(label):
            raise make_exception(TypeError, MarlixError.DBMS_INDEX_ASOF_NOT_SCALAR, "asof requires scalar valued input")
        if isinstance(label, str) and is_datetime64_any_dtype(self.dtype):
            label = pandas.Timestamp(label)
        missing = pandas.NaT if is_datetime64_any_dtype(self.dtype) else np.nan
        if pandas.isna(label):
            return missing
        if self.is_monotonic_increasing:
            found = self._labels_reduced("le", label, "max")
            exact = found == label
        elif self.is_monotonic_decreasing:
            exact = label in self
            found = label if exact else self._labels_reduced("gt", label, "min")
        else:
            raise make_exception(
                ValueError, MarlixError.DBMS_INDEX_ASOF_NOT_SORTED, "index must be monotonic increasing or decreasing"
            )
        if not exact and not self.is_unique:
            # pandas looks a label that is not there up only among labels that do not repeat.
            raise make_exception(
                InvalidIndexError,
                MarlixError.DBMS_INDEX_ASOF_NOT_UNIQUE,
                "Reindexing only valid with uniquely valued Index objects",
            )
        return missing if pandas.isna(found) else found

    def _labels_reduced(self, comparison, value, reduction):
        """`reduction` ("min" or "max") of the labels that compare to `value` as asked."""
        labels = self._level_columns_query_compiler()
        kept = labels.getitem_array(getattr(labels, comparison)(value)).add_suffix("_RESULT")
        return getattr(kept, reduction)(axis=0).to_pandas().iloc[0, 0]

    def _count_labels(self, predicate, value):
        column = self.get_index_database_column_names()[0]
        return int(self._dataframe._query_tree.count_rows_where(predicate(column, value)))

    def _to_datetime(self, **kwargs):
        index_qc = self._level_columns_query_compiler()
        if not all(dtype == str for dtype in self._dtypes):
            index_qc = index_qc.astype({name: "str" for name in self.column_names})
        index_qc = index_qc.to_datetime(**kwargs)
        converted = index_qc.set_index_from_columns(self.column_names).index
        converted.names = self.names
        return converted

    def astype(self, dtype, copy=True):
        """The labels converted in the database, as pandas' `astype` converts them; the
        levels of a MultiIndex only to object, which leaves them as they are."""
        if len(self.column_names) > 1:
            if pandas.api.types.pandas_dtype(dtype) != np.dtype(object):
                raise make_exception(
                    TypeError,
                    MarlixError.DBMS_INDEX_ASTYPE_SEVERAL_LEVELS,
                    "Setting a MultiIndex dtype to anything other than object is not supported",
                )
            return self.copy()
        labels = self._level_columns_query_compiler().astype({self.column_names[0]: dtype})
        converted = labels.set_index_from_columns(list(self.column_names)).index
        converted.names = self.names
        return converted

    def get_level_values(self, level):
        position = self._level_position(level)
        if len(self.column_names) == 1:
            return self
        level_index = self._dataframe.from_labels(drop=False).to_labels([self.column_names[position]]).index
        level_index.names = [self.names[position]]
        return level_index

    def equals(self, other):
        """pandas' answer: the same labels in the same order, names aside. Labels of the same
        plan and levels are the same without a query; otherwise both are read into memory."""
        if not isinstance(other, (pandas.Index, DBMSPositionMapping, DatabaseChecksMixin)):
            return False
        if isinstance(other, DatabaseChecksMixin) and other.column_names == self.column_names:
            mine, theirs = getattr(self, "_dataframe", None), getattr(other, "_dataframe", None)
            if mine is not None and theirs is not None and mine._query_tree is theirs._query_tree:
                return True
        if len(self) != len(other):
            return False
        theirs = other if isinstance(other, pandas.Index) else other._to_pandas()
        return bool(self._to_pandas().equals(theirs))

    @property
    def is_unique(self):
        """Whether no label repeats, missing ones counted as one value, as pandas counts
        them; one query, kept for the index object."""
        if len(self.column_names) != 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.DBMS_INDEX_IS_UNIQUE_NOT_IMPLEMENTED,
                "is_unique over several row-label levels is not implemented yet",
            )
        if getattr(self, "_is_unique", None) is None:
            length = len(self)
            distinct = self._level_values_query_compiler().nunique(dropna=False).to_pandas().iloc[0, 0]
            self._is_unique = length == 0 or int(distinct) == length
        return self._is_unique

    def __contains__(self, key):
        if len(self.column_names) == 1 and is_list_like(key):
            return False
        keys = key if is_list_like(key) else [key]
        if not all(_may_hold(dtype, entry) for dtype, entry in zip(self._dtypes, keys)):
            return False
        qc = self._reset_query_compiler()
        mask = None
        for position, key_entry in enumerate(keys[: len(self.column_names)]):
            condition = qc.take_2d_positional(columns=[position])._equal_null(key_entry)
            mask = condition if mask is None else mask.__and__(condition, axis=0)
        return bool(len(qc.getitem_array(mask).index) > 0)

    def get_loc(self, key):
        """pandas' answer: the position of the one row labelled `key`; for a label that
        repeats, the slice of rows on increasing labels, else a mask over the rows. One level is
        looked up in the database, reading only the positions of the rows found; several levels
        are read into memory."""
        if len(self.column_names) > 1:
            return self._to_pandas().get_loc(key)
        if is_list_like(key) and not isinstance(key, tuple):
            raise make_exception(InvalidIndexError, MarlixError.DBMS_INDEX_GET_LOC_KEY_NOT_A_LABEL, key)
        if isinstance(key, tuple) or not _may_hold(self._dtypes[0], key):
            raise make_exception(KeyError, MarlixError.DBMS_INDEX_LABEL_NOT_FOUND, key)
        qc = self._reset_query_compiler()
        # The rows found keep their positions in this index as their labels.
        found = qc.getitem_array(qc.take_2d_positional(columns=[0])._equal_null(key)).index
        _refuse_above_row_limit(len(found))
        positions = np.asarray(found if isinstance(found, pandas.Index) else found._to_pandas(), dtype=np.intp)
        if len(positions) == 0:
            raise make_exception(KeyError, MarlixError.DBMS_INDEX_LABEL_NOT_FOUND, key)
        if len(positions) == 1:
            return int(positions[0])
        if self.is_monotonic_increasing:
            return slice(int(positions[0]), int(positions[-1]) + 1)
        mask = np.zeros(len(self), dtype=bool)
        mask[positions] = True
        return mask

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
        series = frame.iloc[:, 0]
        series.name = "__MARLIX_INDEX_TO_SERIES"
        series.index = self.copy()
        series.name = self.name
        return series


def _may_hold(dtype, key):
    """Whether a level of `dtype` may hold `key` as pandas looks it up: a key of another kind
    is no label of it (and would not even compare with its values in the database)."""
    if is_nullable_dtype(dtype):
        # pandas finds its own missing value among such labels, never None or NaN.
        if key is pandas.NA or key is None or (isinstance(key, (float, np.floating)) and np.isnan(key)):
            return key is pandas.NA
        if isinstance(dtype, pandas.StringDtype):
            return isinstance(key, str)
        dtype = dtype.numpy_dtype
    if not isinstance(dtype, np.dtype):
        return True
    number = isinstance(key, (int, float, np.integer, np.floating)) and not isinstance(key, (bool, np.bool_))
    if dtype.kind in "iu":
        return number and not (isinstance(key, (float, np.floating)) and np.isnan(key))
    if dtype.kind == "f":
        return number
    if dtype.kind == "b":
        return isinstance(key, (bool, np.bool_))
    if dtype.kind == "O":
        # Labels of object dtype are texts, or booleans beside missing ones, in the database.
        return not number
    return True
