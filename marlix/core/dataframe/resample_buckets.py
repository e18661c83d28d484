"""The buckets of a resample as pandas makes them, worked out from the first and the last
row label alone, as whole numbers the database divides by.

pandas' bins depend only on the rule, `closed`, `label` and the span of the labels: the labels
of a two-row series holding the first and the last label, resampled by pandas itself, are the
labels of every bucket. The database then places each row by one integer division of an
ordinal of its datetime (nanoseconds, days or months of its reading), and names bucket b by
the ordinal `label_base + b * label_step`.
"""

from dataclasses import dataclass

import pandas
from pandas.tseries.offsets import MonthEnd, QuarterEnd, Tick, Week, YearEnd

from marlix.core.error_codes import MarlixError, make_exception

_NANOS_PER_DAY = 86_400_000_000_000


@dataclass(frozen=True)
class ResampleBuckets:
    """How rows fall into buckets and how buckets are labelled; `count` buckets, numbered
    from 0, and `labels`, pandas' labels of them."""

    ordinal: str
    origin: int
    step: int
    label_ordinal: str
    label_base: int
    label_step: int
    count: int
    labels: pandas.DatetimeIndex


def _refuse_rule(offset):
    raise make_exception(
        NotImplementedError,
        MarlixError.CANNOT_CONVERT_PANDAS_OFFSET_TO_N_AND_SQL_UNIT_BECAUSE_CANNOT_HANDLE_RULE_CODE,
        f"resample() with the rule {offset.freqstr!r} is not supported yet",
    )


def _month_ordinal(timestamp):
    return timestamp.year * 12 + timestamp.month - 1


def _day_ordinal(timestamp):
    return int((timestamp.tz_localize(None).normalize() - pandas.Timestamp(0)) // pandas.Timedelta(days=1))


def _wall_nanos(timestamp):
    return int(timestamp.tz_localize(None).as_unit("ns")._value)


def resample_labels(first, last, offset, closed, label, dtype):
    """pandas' bucket labels of the span from `first` to `last` (none for an empty span)."""
    if pandas.isna(first):
        return pandas.DatetimeIndex([], dtype=dtype, freq=offset)
    sample = pandas.Series([0, 0], index=pandas.DatetimeIndex([first, last]).astype(dtype))
    return sample.resample(offset, closed=closed, label=label).size().index


def check_rule(offset, closed, label):
    """Refuses, before anything runs, a rule or a `closed` or `label` not carried out."""
    if isinstance(offset, Tick):
        if offset.nanos % 1000:
            # The databases keep microseconds.
            _refuse_rule(offset)
        return
    if not (isinstance(offset, (MonthEnd, QuarterEnd, YearEnd)) or (isinstance(offset, Week) and offset.weekday is not None)):
        _refuse_rule(offset)
    if offset.n <= 0:
        _refuse_rule(offset)
    if (closed or "right") != "right" or (label or "right") != "right":
        raise make_exception(
            NotImplementedError,
            MarlixError.RESAMPLE_CLOSED_NOT_IMPLEMENTED,
            f"resample() with the rule {offset.freqstr!r} and closed or label other than 'right' is not supported yet",
        )


def resample_buckets(first, last, offset, closed, label, dtype):
    """The buckets of the labels from `first` to `last` (pandas Timestamps of `dtype`, or NaT
    for a frame without rows), for the pandas offset `offset`."""
    check_rule(offset, closed, label)
    labels = resample_labels(first, last, offset, closed, label, dtype)
    count = len(labels)
    zoned = isinstance(dtype, pandas.DatetimeTZDtype)
    if isinstance(offset, Tick):
        step = int(offset.nanos)
        right_closed = (closed or "left") == "right"
        right_labelled = (label or "left") == "right"
        # A day on a zoned clock is a calendar day of the wall clock, as pandas counts it.
        ordinal = "wall" if zoned and isinstance(offset, pandas.offsets.Day) else "instant"
        if count == 0:
            return ResampleBuckets(ordinal, 0, step, ordinal, 0, step, 0, labels)
        first_label = labels[0]
        label_value = _wall_nanos(first_label) if ordinal == "wall" else int(first_label.as_unit("ns")._value)
        first_edge = label_value - step if right_labelled else label_value
        # A bucket closed on the right holds (edge, edge + step]: one nanosecond later.
        origin = first_edge + 1 if right_closed else first_edge
        if ordinal == "wall":
            # Labelled by the calendar day, midnight of the zone's clock.
            return ResampleBuckets(ordinal, origin, step, "day", _day_ordinal(first_label), int(offset.n), count, labels)
        return ResampleBuckets(ordinal, origin, step, ordinal, label_value, step, count, labels)
    n = int(offset.n)
    if isinstance(offset, Week) and offset.weekday is not None:
        span = 7 * n
        base = _day_ordinal(labels[0]) if count else 0
        return ResampleBuckets("day", base - span + 1, span, "day", base, span, count, labels)
    months = {MonthEnd: 1, QuarterEnd: 3, YearEnd: 12}[type(offset)] * n
    base = _month_ordinal(labels[0]) if count else 0
    return ResampleBuckets("month", base - months + 1, months, "month_end", base, months, count, labels)



def asfreq_points(first, last, offset, dtype):
    """The labels pandas' `asfreq` gives the span from `first` to `last` (its date_range), as
    buckets whose labels are those points; None when the points are not whole numbers of one
    ordinal from the first (a calendar offset off midnight)."""
    zoned = isinstance(dtype, pandas.DatetimeTZDtype)
    if pandas.isna(first):
        labels = pandas.DatetimeIndex([], dtype=dtype, freq=offset)
    else:
        labels = pandas.date_range(first, last, freq=offset)
    count = len(labels)
    if isinstance(offset, Tick):
        if offset.nanos % 1000:
            return None
        if count == 0:
            return ResampleBuckets("instant", 0, 1, "instant", 0, 1, 0, labels)
        if zoned and isinstance(offset, pandas.offsets.Day):
            return ResampleBuckets("wall", 0, 1, "wall", _wall_nanos(labels[0]), int(offset.nanos), count, labels)
        return ResampleBuckets("instant", 0, 1, "instant", int(labels[0].as_unit("ns")._value), int(offset.nanos), count, labels)
    if count and labels[0] != labels[0].normalize():
        return None
    n = int(offset.n)
    if isinstance(offset, Week) and offset.weekday is not None and n > 0:
        base = _day_ordinal(labels[0]) if count else 0
        return ResampleBuckets("day", 0, 1, "day", base, 7 * n, count, labels)
    if type(offset) in (MonthEnd, QuarterEnd, YearEnd) and n > 0:
        months = {MonthEnd: 1, QuarterEnd: 3, YearEnd: 12}[type(offset)] * n
        base = _month_ordinal(labels[0]) if count else 0
        return ResampleBuckets("month", 0, 1, "month_end", base, months, count, labels)
    return None
