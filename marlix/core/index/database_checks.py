"""The questions about database-held row labels that `DBMSIndex` answers by running queries
through its frame: missing labels, sortedness, comparisons, equality and membership, and the
conversions that go through the query compiler."""

import pandas
from pandas.api.types import is_list_like

from marlix.core.common import get_execution_configuration
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index.position_mapping import DBMSPositionMapping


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


class DatabaseChecksMixin:

    def _reset_query_compiler(self):
        # The levels as the first columns under their own labels (the query compiler's
        # `reset_index` shows pandas' names instead).
        return _query_compiler(self._dataframe.from_labels(drop=False))

    def _level_columns_query_compiler(self):
        """The levels alone as data columns, taken by position: a data column may have the
        same label as a level."""
        return self._reset_query_compiler().take_2d_positional(columns=list(range(len(self.column_names))))

    def _do_nan_check(self):
        qc = self._level_columns_query_compiler()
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
        frame = self._level_columns_query_compiler()._dataframe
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

    def _compare(self, op_name, other):
        _refuse_above_row_limit(len(self))
        qc = self._level_columns_query_compiler()
        result = getattr(qc, op_name)(other).to_pandas()
        return result.iloc[:, 0].array

    def __ge__(self, other):
        return self._compare("ge", other)

    def __le__(self, other):
        return self._compare("le", other)

    def _to_datetime(self, **kwargs):
        index_qc = self._level_columns_query_compiler()
        if not all(dtype == str for dtype in self._dtypes):
            index_qc = index_qc.astype({name: "str" for name in self.column_names})
        index_qc = index_qc.to_datetime(**kwargs)
        converted = index_qc.set_index_from_columns(self.column_names).index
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
        if isinstance(other, DBMSPositionMapping):
            raise make_exception(
                NotImplementedError,
                MarlixError.DBMS_INDEX_EQUALS_DBMS_POSITION_MAPPING_NOT_IMPLEMENTED,
                "Marlix Internal Error: cannot use equals() to compare DBMSIndex to DBMSPositionMapping.",
            )
        if not isinstance(other, DatabaseChecksMixin):
            return False
        if self.column_names != other.column_names:
            return False
        if isinstance(self.length, int) and isinstance(other.length, int) and self.length != other.length:
            return False
        left = self._level_columns_query_compiler()
        right = other._level_columns_query_compiler()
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
        for position, key_entry in enumerate(keys[: len(self.column_names)]):
            condition = qc.take_2d_positional(columns=[position])._equal_null(key_entry)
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
        series = frame.iloc[:, 0]
        series.name = "__MARLIX_INDEX_TO_SERIES"
        series.index = self.copy()
        series.name = self.name
        return series
