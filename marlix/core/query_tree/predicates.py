"""Row conditions: small immutable values that say which rows a filter keeps. They hold
column names and operands only and become SQL text when a connection is handed to them."""

from __future__ import annotations

from abc import ABC, abstractmethod
from typing import Iterable, List, Optional

from marlix.core.query_tree.base import cache


def _written_on_one_column(self, conn) -> str:
    return getattr(conn, self.writer)(self._column_name, *self._operands)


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

    class OnOneColumn(RowWiseFilterPredicate):
        """A condition on one column whose other operands name no column: translating the
        labels renames that column only. `writer` names the connection's method that writes
        it, called with the column and the operands in the order the constructor takes them."""

        writer: str

        def __init__(self, column_name: str, *operands):
            self._column_name = column_name
            self._operands = operands

        generate_predicate = _written_on_one_column

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return type(self)(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                *self._operands,
            )

    class KeptOnOneColumn(OnOneColumn):
        """A condition on one column whose text is kept per connection once written."""

        generate_predicate = cache(_written_on_one_column)

    class RowValueNotEquals(KeptOnOneColumn):
        """(column_name, index_values)"""

        writer = "generate_row_value_not_equals_predicate"

    class RowValueGE(KeptOnOneColumn):
        """(column_name, value)"""

        writer = "generate_row_ge_value_predicate"

    class RowValueLE(KeptOnOneColumn):
        """(column_name, value)"""

        writer = "generate_row_le_value_predicate"

    class RowValueBetweenInclusive(KeptOnOneColumn):
        """(column_name, value_start, value_stop)"""

        writer = "generate_row_between_inclusive_predicate"

    class TimesInRange(OnOneColumn):
        """(column_name, start_time_micros, end_time_micros, include_start, include_end,
        compare_start_to_utc_time, compare_end_to_utc_time)"""

        writer = "generate_between_time_filter_expression"

    class ColumnIsExtreme(RowWiseFilterPredicate):
        """The rows holding the largest (or smallest) value of a column, within each group of
        `by_columns` when given; those group columns are data columns only."""

        writer: str

        def __init__(self, column_name: str, by_columns: Optional[List] = None):
            self._column_name = column_name
            self._by_columns = by_columns

        def generate_predicate(self, conn) -> str:
            return getattr(conn, self.writer)(self._column_name, self._by_columns)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return type(self)(
                self.get_new_column_name(self._column_name, column_name_mapper, index_column_name_mapper),
                _translated_by_columns(self._by_columns, column_name_mapper),
            )

    class ColumnIsMax(ColumnIsExtreme):
        writer = "generate_column_is_max_predicate"

    class ColumnIsMin(ColumnIsExtreme):
        writer = "generate_column_is_min_predicate"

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

    class RowValueBeyond(OnOneColumn):
        """(column_name, value, after): the rows whose value of a column lies strictly after
        (or before) a value."""

        def generate_predicate(self, conn) -> str:
            value, after = self._operands
            if after:
                return conn.generate_row_gt_value_predicate(self._column_name, value)
            return conn.generate_row_lt_value_predicate(self._column_name, value)

    class OnDatabaseColumn(RowWiseFilterPredicate):
        """A condition whose column is named as the database names it (a row-label column,
        whose label may be None or shared with a column): no label is translated."""

        def __init__(self, predicate):
            self._predicate = predicate

        def generate_predicate(self, conn) -> str:
            return self._predicate.generate_predicate(conn)

        def update_column_names(self, column_name_mapper, index_column_name_mapper):
            return self

    class TimeOfDayInRange(OnOneColumn):
        """(column_name, dtype, start_micros, end_micros, include_start, include_end): the time
        of day of a datetime column, read on its own clock (a zoned one in its zone), from
        `start_micros` to `end_micros` since midnight; a range whose start lies after its end
        wraps around midnight."""

        writer = "generate_time_of_day_filter"

        def __init__(self, column_name, dtype, start_micros, end_micros, include_start, include_end):
            super().__init__(
                column_name, dtype, int(start_micros), int(end_micros), bool(include_start), bool(include_end)
            )

    class DatesWithinOffsetOfMin(OnOneColumn):
        """(column_name, offset: pandas.DateOffset)"""

        writer = "generate_dates_within_offset_of_min_predicate"

    class DatesWithinOffsetOfMax(OnOneColumn):
        """(column_name, offset: pandas.DateOffset)"""

        writer = "generate_dates_within_offset_of_max_predicate"


def _translated_by_columns(by_columns, column_name_mapper):
    # Group columns of a min/max condition are data columns only.
    if not by_columns:
        return None
    return [column_name_mapper.get_db_name_from_df_name(c) for c in by_columns]
