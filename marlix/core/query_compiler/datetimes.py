"""Datetime and time-zone maps of the query compiler.

Each `.dt` field is one element-wise map: a `MapFunction` named after the method, mapped over
the frame's columns by its lazy frame; the dialect of the frame's connection writes the SQL.
A naive column holds wall-clock readings; a zoned column holds instants, shown in the zone of
its dtype. A field of a zoned column is read on that zone's clock, so its parameter list
names the zone after the column placeholder ("{0}", zone); a naive column's list is "{0}"
alone. The time-zone maps take the target zone next ("{0}", zone) and, for a zoned column,
the zone it is shown in last.
"""

import datetime
from enum import Enum, auto

import numpy as np
import pandas
import pytz
from pandas.api.types import is_datetime64_any_dtype, is_datetime64tz_dtype

from marlix.core.common import MAP_FUNCTION, TEXT_MISSING_AS_NAN_DTYPE, MapFunction
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.index import DBMSDateTimeIndex


class _TzConvertOrLocalize(Enum):
    CONVERT = auto()
    LOCALIZE = auto()


# Fixed offsets a zone name of the IANA database stands for: "Etc/GMT-5" is five hours east.
_ETC_GMT_HOURS = range(-12, 15)


def _zone_name(tz):
    """The name of the IANA database under which both databases read pandas' zone `tz`: a
    pytz zone by its name, a zoneinfo zone by its key, UTC and a whole-hour fixed offset by
    theirs. Any other zone is refused: the databases would read its name otherwise, or not
    at all."""
    if tz is datetime.timezone.utc or tz is pytz.utc:
        return "UTC"
    for attribute in ("zone", "key"):
        name = getattr(tz, attribute, None)
        if isinstance(name, str) and name in pytz.all_timezones_set:
            return name
    if isinstance(tz, (datetime.timezone, pytz._FixedOffset)):
        offset = tz.utcoffset(None)
        hours, rest = divmod(offset, datetime.timedelta(hours=1))
        if not rest and hours in _ETC_GMT_HOURS:
            return "UTC" if hours == 0 else f"Etc/GMT{-hours:+d}"
    raise make_exception(
        NotImplementedError,
        MarlixError.TIME_ZONE_NOT_SUPPORTED,
        f"The time zone {tz} is not supported: only zones of the IANA database, UTC and whole-hour offsets are",
    )


def _shown_in(dtype):
    """The zone a zoned column is shown in, or None for a naive one."""
    return _zone_name(dtype.tz) if isinstance(dtype, pandas.DatetimeTZDtype) else None


def _dt_refusal(message):
    return make_exception(NotImplementedError, MarlixError.DT_OPTION_NOT_IMPLEMENTED, message)


class DatetimesMixin:
    # --- the map frame -----------------------------------------------------------------------

    def _datetime_dtypes(self):
        """The dtype of each column; pandas' own refusal where one holds no datetimes."""
        dtypes = list(self.dtypes)
        for dtype in dtypes:
            if not is_datetime64_any_dtype(dtype):
                raise make_exception(
                    AttributeError,
                    MarlixError.DT_ACCESSOR_ON_NON_DATETIME,
                    "Can only use .dt accessor with datetimelike values",
                )
        return dtypes

    def _zoned_map(self, member, params, return_type, zones, labels=None, return_types=None):
        """`member` mapped over the columns, with the parameter list "{0}", *params and the
        zone each column is shown in (None for naive columns: nothing is added) at position
        `len(params) + 1`. Columns shown in different zones, or given different dtypes in
        `return_types` (one per column), take a map each."""
        every_column = labels is None
        if every_column:
            labels = list(self.columns)
        by_zone = {}
        for label, zone, dtype in zip(labels, zones, return_types or [return_type] * len(labels)):
            by_zone.setdefault((zone, dtype), []).append(label)
        if len(by_zone) > 1 and len(set(labels)) != len(labels):
            raise _dt_refusal("A .dt operation over repeated labels of different time zones is not supported yet")
        frame = self._dataframe
        for (zone, dtype), zone_labels in by_zone.items():
            params_list = ["{0}", *params] + ([] if zone is None else [zone])
            func = MapFunction(id=MAP_FUNCTION[member], params_list=params_list, return_type=dtype)
            frame = frame.map(func, labels_to_apply_over=None if every_column and len(by_zone) == 1 else zone_labels)
        return self.__constructor__(frame)

    def _dt_field(self, member, return_type="object"):
        zones = [_shown_in(dtype) for dtype in self._datetime_dtypes()]
        return_types = None
        if return_type is np.int32:
            # pandas gives a whole-number field as float64 where the column holds NaT: one
            # probe per column, reading up to its first missing value, tells.
            return_types = [
                np.dtype(np.float64) if self._column_holds_missing(position) else return_type
                for position in range(len(zones))
            ]
        return self._zoned_map(member, [], return_type, zones, return_types=return_types)

    # --- fields ------------------------------------------------------------------------------

    def dt_nanosecond(self):
        return self._dt_field("dt_nanosecond", np.int32)

    def dt_microsecond(self):
        return self._dt_field("dt_microsecond", np.int32)

    def dt_second(self):
        return self._dt_field("dt_second", np.int32)

    def dt_minute(self):
        return self._dt_field("dt_minute", np.int32)

    def dt_hour(self):
        return self._dt_field("dt_hour", np.int32)

    def dt_day(self):
        return self._dt_field("dt_day", np.int32)

    def dt_dayofweek(self):
        return self._dt_field("dt_dayofweek", np.int32)

    dt_day_of_week = dt_dayofweek
    dt_weekday = dt_dayofweek

    def dt_day_name(self, locale=None):
        if locale is not None:
            raise _dt_refusal("dt.day_name() with a locale is not supported yet")
        return self._dt_field("dt_day_name", TEXT_MISSING_AS_NAN_DTYPE)  # NaT's name is NaN

    def dt_dayofyear(self):
        return self._dt_field("dt_dayofyear", np.int32)

    dt_day_of_year = dt_dayofyear

    def dt_month(self):
        return self._dt_field("dt_month", np.int32)

    def dt_month_name(self, locale=None):
        if locale is not None:
            raise _dt_refusal("dt.month_name() with a locale is not supported yet")
        return self._dt_field("dt_month_name", TEXT_MISSING_AS_NAN_DTYPE)  # NaT's name is NaN

    def dt_quarter(self):
        return self._dt_field("dt_quarter", np.int32)

    def dt_year(self):
        return self._dt_field("dt_year", np.int32)

    def dt_strftime(self, date_format):
        if not isinstance(date_format, str):
            raise _dt_refusal("dt.strftime() with a format that is not a string is not supported yet")
        zones = [_shown_in(dtype) for dtype in self._datetime_dtypes()]
        # The template is written once here, so that a code the dialect refuses is refused at
        # the call, not when the rows are fetched.
        self._dataframe._query_tree._conn._dialect.generate_dt_strftime(["{0}", date_format])
        # NaT's text is NaN.
        return self._zoned_map("dt_strftime", [date_format], TEXT_MISSING_AS_NAN_DTYPE, zones)

    def dt_is_month_start(self):
        return self._dt_field("dt_is_month_start", np.bool_)

    def dt_is_month_end(self):
        return self._dt_field("dt_is_month_end", np.bool_)

    def dt_is_quarter_start(self):
        return self._dt_field("dt_is_quarter_start", np.bool_)

    def dt_is_quarter_end(self):
        return self._dt_field("dt_is_quarter_end", np.bool_)

    def dt_is_year_start(self):
        return self._dt_field("dt_is_year_start", np.bool_)

    def dt_is_year_end(self):
        return self._dt_field("dt_is_year_end", np.bool_)

    # --- time zones --------------------------------------------------------------------------

    def dt_tz_convert(self, tz):
        for dtype in self._datetime_dtypes():
            if not isinstance(dtype, pandas.DatetimeTZDtype):
                raise _naive_convert()
        return self._tz_convert_columns(tz, list(self.columns))

    def dt_tz_localize(self, tz, ambiguous="raise", nonexistent="raise"):
        if ambiguous != "raise" or nonexistent != "raise":
            raise make_exception(
                NotImplementedError,
                MarlixError.DT_TZ_LOCALIZE_AMBIGUOUS_NONEXISTENT_NOT_SUPPORTED,
                "dt_tz_localize() currently only supports ambiguous='raise' and nonexistent='raise'",
            )
        for dtype in self._datetime_dtypes():
            if tz is not None and isinstance(dtype, pandas.DatetimeTZDtype):
                raise _already_aware()
        return self._tz_localize_columns(tz, list(self.columns))

    def tz_convert(self, tz, axis, level, copy):
        if axis not in (0, "index"):
            raise make_exception(
                NotImplementedError, MarlixError.TZ_CONVERT_AXIS_1_NOT_SUPPORTED, "tz_convert() with axis=1 not supported yet"
            )
        if level is not None:
            raise make_exception(
                NotImplementedError,
                MarlixError.TZ_CONVERT_LEVEL_NOT_SUPPORTED,
                "tz_convert() with level != None not supported yet",
            )
        if copy is not True:
            raise make_exception(
                ValueError, MarlixError.TZ_CONVERT_COPY_MUST_BE_TRUE, "tz_convert always copies the underlying data"
            )
        if not isinstance(self.index, DBMSDateTimeIndex):
            raise make_exception(
                TypeError,
                MarlixError.TZ_CONVERT_INDEX_MUST_BE_DATETIME_OR_PERIOD_INDEX,
                "Index is not a valid DatetimeIndex or PeriodIndex",
            )
        if not is_datetime64tz_dtype(self.index.dtype):
            raise _naive_convert()
        result = self._tz_convert_columns(tz, self.index.column_names[0])
        # The same instants in another zone: pandas keeps the frequency, though the wall
        # clock of the new zone may not follow it across a change of daylight saving.
        result.index.freq_kept_as_is = True
        return result

    def tz_localize(self, tz, axis, level, copy, ambiguous, nonexistent):
        if axis not in (0, "index"):
            raise make_exception(
                NotImplementedError,
                MarlixError.TZ_LOCALIZE_AXIS_1_NOT_SUPPORTED,
                "tz_localize() with axis=1 not supported yet",
            )
        if level is not None:
            raise make_exception(
                NotImplementedError,
                MarlixError.TZ_LOCALIZE_LEVEL_NOT_SUPPORTED,
                "tz_localize() with level != None not supported yet",
            )
        if ambiguous != "raise" or nonexistent != "raise":
            raise make_exception(
                NotImplementedError,
                MarlixError.TZ_LOCALIZE_AMBIGUOUS_NONEXISTENT_NOT_SUPPORTED,
                "tz_localize() only supports ambiguous='raise' and nonexistent='raise'",
            )
        if copy is not True:
            raise make_exception(
                ValueError, MarlixError.TZ_LOCALIZE_COPY_MUST_BE_TRUE, "tz_localize always copies the underlying data"
            )
        if not isinstance(self.index, DBMSDateTimeIndex):
            raise make_exception(
                TypeError,
                MarlixError.TZ_LOCALIZE_INDEX_MUST_BE_DATETIME_OR_PERIOD_INDEX,
                "Index is not a valid DatetimeIndex or PeriodIndex",
            )
        was_aware = is_datetime64tz_dtype(self.index.dtype)
        if tz is not None and was_aware:
            raise _already_aware()
        result = self._tz_localize_columns(tz, self.index.column_names[0])
        # pandas keeps the frequency where the readings keep their spacing: localised in UTC,
        # left as they were, or a single value.
        if not (_is_utc(tz) or (tz is None and not was_aware) or self.index.length == 1):
            result.index.freq = None
        return result

    def _tz_convert_columns(self, tz, columns: list[str]):
        return self._tz_convert_or_localize_columns(_TzConvertOrLocalize.CONVERT, tz, columns)

    def _tz_localize_columns(self, tz, columns: list[str]):
        return self._tz_convert_or_localize_columns(_TzConvertOrLocalize.LOCALIZE, tz, columns)

    def _tz_convert_or_localize_columns(self, convert_or_localize: _TzConvertOrLocalize, tz, columns: list[str]):
        """The columns (labels of data columns, or the label of a row-label column) converted
        to the zone `tz` (a zone name, a pytz zone, or None) or localised in it."""
        if convert_or_localize is _TzConvertOrLocalize.CONVERT:
            member = "dt_tz_convert"
        elif convert_or_localize is _TzConvertOrLocalize.LOCALIZE:
            member = "dt_tz_localize"
        else:
            raise make_exception(
                RuntimeError, MarlixError.TZ_CONVERT_LOCALIZE_INVALID_OPTION, "internal error: invalid convert_or_localize"
            )
        if isinstance(tz, str) or isinstance(tz, pytz.tzinfo.BaseTzInfo):
            # pandas' own error for a zone it does not know comes first.
            return_type = pandas.DatetimeTZDtype("ns", tz)
            zone = _zone_name(return_type.tz)
        elif tz is None:
            return_type, zone = pandas.api.types.pandas_dtype("datetime64[ns]"), None
        else:
            raise make_exception(
                NotImplementedError,
                MarlixError.TZ_CONVERT_LOCALIZE_TZ_TYPE_NOT_SUPPORTED,
                "tz_convert() can only take string and pytz timezones",
            )
        labels = columns if isinstance(columns, list) else [columns]
        shown_in = [_shown_in(self._dtype_of_label(label)) for label in labels]
        if member == "dt_tz_convert":
            # An instant keeps its value in any zone: the zone it was shown in does not count.
            shown_in = [None] * len(labels)
        return self._zoned_map(member, [zone], return_type, shown_in, labels)

    def _dtype_of_label(self, label):
        """The dtype of a data column, or else of a row-label column, by its label."""
        if label in self.columns:
            dtype = self.dtypes[label]
            return dtype.iloc[0] if isinstance(dtype, pandas.Series) else dtype
        index = self.index
        return index._marlix_dtypes_list()[list(index.column_names).index(label)]


    def between_time(self, start_time, end_time, inclusive="both", axis=0):
        """The rows whose row label's time of day, read on the labels' own clock, lies between
        the two times, as pandas keeps them: a range whose start lies after its end wraps
        around midnight, and a time's own zone is not looked at (pandas reads its hour,
        minute, second and microsecond)."""
        from pandas.util._validators import validate_inclusive

        from marlix.core.index import DBMSIndex
        from marlix.core.query_tree.predicates import RowWiseFilterPredicates

        if axis == 1:
            raise make_exception(
                NotImplementedError,
                MarlixError.BETWEEN_TIME_AXIS_1_NOT_SUPPORTED,
                "between_time() with axis=1 not supported yet",
            )
        include_start, include_end = validate_inclusive(inclusive)
        index = self._dataframe.index
        if not (
            isinstance(index, DBMSIndex) and len(index.column_names) == 1 and is_datetime64_any_dtype(index.dtype)
        ):
            raise make_exception(TypeError, MarlixError.BETWEEN_TIME_INDEX_MUST_BE_DATETIME_INDEX, "Index must be DatetimeIndex")

        def micros(time):
            return (time.hour * 3600 + time.minute * 60 + time.second) * 1_000_000 + time.microsecond

        start, end = micros(start_time), micros(end_time)
        predicate = RowWiseFilterPredicates.OnDatabaseColumn(
            RowWiseFilterPredicates.TimeOfDayInRange(
                index.get_index_database_column_names()[0], index.dtype, start, end, include_start, include_end
            )
        )
        return self.__constructor__(self._dataframe.filter_rows(condition=predicate))


def _is_utc(tz):
    return tz is not None and _zone_name(pandas.DatetimeTZDtype("ns", tz).tz) in ("UTC", "Etc/UTC")


def _naive_convert():
    return make_exception(
        TypeError,
        MarlixError.TZ_CONVERT_INDEX_MUST_BE_TZ_AWARE,
        "Cannot convert tz-naive timestamps, use tz_localize to localize",
    )


def _already_aware():
    return make_exception(
        TypeError, MarlixError.TZ_LOCALIZE_INDEX_CANNOT_BE_TZ_AWARE, "Already tz-aware, use tz_convert to convert."
    )
