"""Row conditions: small immutable values that say which rows a filter keeps. They hold
column names and operands only and become SQL text when a connection is handed to them."""

from __future__ import annotations

from abc import ABC, abstractmethod
from typing import TYPE_CHECKING, Iterable, List, Optional

if TYPE_CHECKING:
    import pandas

from marlix.core.query_tree.base import cache


class RowWiseFilterPredicates:
    class RowWiseFilterPredicate(ABC):
        @abstractmethod
        def generate_predicate(self, conn) -> str:
            pass

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            pass

        def get_new_column_name(self, column_name, column_name_mapper, index_column_name_mapper):
            new_name = column_name_mapper.get_db_name_from_df_name(column_name)
            if new_name == column_name and index_column_name_mapper is not None:
                new_name = index_column_name_mapper.get_db_name_from_df_name(column_name)
            return new_name

    class RowValueEqualsGroupByLookupKey(RowWiseFilterPredicate):
        def __init__(self, by_columns: Iterable, lookup_key: Iterable):
            self._by_columns = by_columns
            self.lookup_key = lookup_key

        @cache
        def generate_predicate(self, conn) -> str:
            return conn.generate_row_value_equals_group_by_key_predicate(self._by_columns, self.lookup_key)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.RowValueEqualsGroupByLookupKey(
                [self.get_new_column_name(c, column_name_mapper, index_column_name_mapper) for c in self._by_columns],
                self.lookup_key,
            )

    class RowValueNotEquals(RowWiseFilterPredicate):
        def __init__(self, column_name: str, index_values: Iterable):
            self._column_name = column_name
            self._index_values = index_values

        @cache
        def generate_predicate(self, conn) -> str:
            return conn.generate_row_value_not_equals_predicate(self._column_name, self._index_values)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.RowValueNotEquals(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                self._index_values,
            )

    class RowValueGE(RowWiseFilterPredicate):
        def __init__(self, column_name: str, value):
            self._column_name = column_name
            self._value = value

        @cache
        def generate_predicate(self, conn) -> str:
            return conn.generate_row_ge_value_predicate(self._column_name, self._value)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.RowValueGE(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                self._value,
            )

    class RowValueLE(RowWiseFilterPredicate):
        def __init__(self, column_name: str, value):
            self._column_name = column_name
            self._value = value

        @cache
        def generate_predicate(self, conn) -> str:
            return conn.generate_row_le_value_predicate(self._column_name, self._value)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.RowValueLE(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                self._value,
            )

    class RowValueBetweenInclusive(RowWiseFilterPredicate):
        def __init__(self, column_name: str, value_start, value_stop):
            self._column_name = column_name
            self._value_start = value_start
            self._value_stop = value_stop

        @cache
        def generate_predicate(self, conn) -> str:
            return conn.generate_row_between_inclusive_predicate(self._column_name, self._value_start, self._value_stop)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.RowValueBetweenInclusive(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                self._value_start,
                self._value_stop,
            )

    class TimesInRange(RowWiseFilterPredicate):
        def __init__(
            self,
            column_name: str,
            start_time_micros: int,
            end_time_micros: int,
            include_start: bool,
            include_end: bool,
            compare_start_to_utc_time: bool,
            compare_end_to_utc_time: bool,
        ):
            self._column_name = column_name
            self._start_time_micros = start_time_micros
            self._end_time_micros = end_time_micros
            self._include_start = include_start
            self._include_end = include_end
            self._compare_start_to_utc_time = compare_start_to_utc_time
            self._compare_end_to_utc_time = compare_end_to_utc_time

        def generate_predicate(self, conn) -> str:
            return conn.generate_between_time_filter_expression(
                self._column_name,
                self._start_time_micros,
                self._end_time_micros,
                self._include_start,
                self._include_end,
                self._compare_start_to_utc_time,
                self._compare_end_to_utc_time,
            )

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.TimesInRange(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                self._start_time_micros,
                self._end_time_micros,
                self._include_start,
                self._include_end,
                self._compare_start_to_utc_time,
                self._compare_end_to_utc_time,
            )

    class ColumnIsMax(RowWiseFilterPredicate):
        def __init__(self, column_name: str, by_columns: Optional[List] = None):
            self._column_name = column_name
            self._by_columns = by_columns

        def generate_predicate(self, conn) -> str:
            return conn.generate_column_is_max_predicate(self._column_name, self._by_columns)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.ColumnIsMax(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                _translated_by_columns(self._by_columns, column_name_mapper),
            )

    class ColumnIsMin(RowWiseFilterPredicate):
        def __init__(self, column_name: str, by_columns: Optional[List] = None):
            self._column_name = column_name
            self._by_columns = by_columns

        def generate_predicate(self, conn) -> str:
            return conn.generate_column_is_min_predicate(self._column_name, self._by_columns)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.ColumnIsMin(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                _translated_by_columns(self._by_columns, column_name_mapper),
            )

    class DropNaRows(RowWiseFilterPredicate):
        def __init__(self, how: str, thresh: Optional[int], columns: list[str]):
            self._how = how
            self._thresh = thresh
            self._columns = columns

        def generate_predicate(self, conn) -> str:
            return conn.generate_drop_na_rows_predicate(self._how, self._thresh, self._columns)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            columns = None
            if self._columns:
                columns = [
                    self.get_new_column_name(c, column_name_mapper, index_column_name_mapper) for c in self._columns
                ]
            return RowWiseFilterPredicates.DropNaRows(self._how, self._thresh, columns)

    class AnyMissing(RowWiseFilterPredicate):
        """The rows missing a value in at least one of the columns."""

        def __init__(self, columns: list[str]):
            self._columns = list(columns)

        def generate_predicate(self, conn) -> str:
            return "WHERE " + " OR ".join(conn.generate_is_missing(conn.format_name(c)) for c in self._columns)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.AnyMissing(
                [self.get_new_column_name(c, column_name_mapper, index_column_name_mapper) for c in self._columns]
            )

    class RowValueBeyond(RowWiseFilterPredicate):
        """The rows whose value of a column lies strictly after (or before) a value."""

        def __init__(self, column_name: str, value, after: bool):
            self._column_name = column_name
            self._value = value
            self._after = after

        def generate_predicate(self, conn) -> str:
            if self._after:
                return conn.generate_row_gt_value_predicate(self._column_name, self._value)
            return conn.generate_row_lt_value_predicate(self._column_name, self._value)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.RowValueBeyond(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                self._value,
                self._after,
            )

    class OnDatabaseColumn(RowWiseFilterPredicate):
        """A condition whose column is named as the database names it (a row-label column,
        whose label may be None or shared with a column): no label is translated."""

        def __init__(self, predicate):
            self._predicate = predicate

        def generate_predicate(self, conn) -> str:
            return self._predicate.generate_predicate(conn)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return self

    class TimeOfDayInRange(RowWiseFilterPredicate):
        """The time of day of a datetime column, read on its own clock (a zoned one in its
        zone), from `start_micros` to `end_micros` since midnight; a range whose start lies
        after its end wraps around midnight."""

        def __init__(self, column_name, dtype, start_micros, end_micros, include_start, include_end):
            self._column_name = column_name
            self._dtype = dtype
            self._range = (int(start_micros), int(end_micros), bool(include_start), bool(include_end))

        def generate_predicate(self, conn) -> str:
            return conn.generate_time_of_day_filter(self._column_name, self._dtype, *self._range)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.TimeOfDayInRange(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                self._dtype,
                *self._range,
            )

    class DatesWithinOffsetOfMin(RowWiseFilterPredicate):
        def __init__(self, column_name: str, offset: pandas.DateOffset):
            self._column_name = column_name
            self._offset = offset

        def generate_predicate(self, conn) -> str:
            return conn.generate_dates_within_offset_of_min_predicate(self._column_name, self._offset)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.DatesWithinOffsetOfMin(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                self._offset,
            )

    class DatesWithinOffsetOfMax(RowWiseFilterPredicate):
        def __init__(self, column_name: str, offset: pandas.DateOffset):
            self._column_name = column_name
            self._offset = offset

        def generate_predicate(self, conn) -> str:
            return conn.generate_dates_within_offset_of_max_predicate(self._column_name, self._offset)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return RowWiseFilterPredicates.DatesWithinOffsetOfMax(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                self._offset,
            )


def _translated_by_columns(by_columns, column_name_mapper):
    # Group columns of a min/max condition are data columns only.
    if not by_columns:
        return None
    return [column_name_mapper.get_db_name_from_df_name(c) for c in by_columns]
