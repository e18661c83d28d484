"""Resampling through Modin, end to end: buckets by a fixed span and by calendar periods of
naive and zoned row labels that cross a clock change and a month end, every aggregation,
empty buckets, one row and none; each equals pandas on each engine, and what is not carried
out is refused with a code before anything runs."""

import numpy as np
import pandas
import pytest

from tests.harness import run_program

# Readings that cross US/Eastern's spring clock change (2024-03-10 02:00) and the end of
# March, unevenly spaced, with gaps of more than a day between some of them.
READINGS = pandas.to_datetime(
    [
        "2024-03-09 22:10", "2024-03-09 23:59:59", "2024-03-10 00:20", "2024-03-10 01:45", "2024-03-10 03:05",
        "2024-03-10 03:05", "2024-03-10 07:30", "2024-03-12 12:00", "2024-03-31 23:30", "2024-04-01 00:00",
        "2024-04-01 00:40", "2024-04-06 18:00",
    ],
    format="ISO8601",
)  # fmt: skip
VALUES = {
    "i": [3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8],
    "f": [0.5, np.nan, 2.5, -1.0, 4.0, np.nan, 1.5, 2.0, np.nan, 3.5, 0.25, 7.0],
}
NAIVE = pandas.DataFrame({"t": READINGS, **VALUES})
ZONED = pandas.DataFrame({"t": READINGS.tz_localize("US/Eastern", nonexistent="shift_forward"), **VALUES})

RULES = ["H", "15min", "7min", "5H", "D", "2D", "W", "2W", "W-WED", "M", "2M", "Q", "Q-NOV", "A"]
FUNCTIONS = ["sum", "mean", "count", "size", "min", "max", "first", "last", "median", "std", "var", "prod", "nunique"]


def _by_time(df):
    frame = df.set_index("t")
    # A database hands zoned readings back in UTC; pandas' own frame is in US/Eastern.
    return frame.tz_convert("US/Eastern") if isinstance(frame.index.dtype, pandas.DatetimeTZDtype) else frame


@pytest.mark.parametrize("frame", [NAIVE, ZONED], ids=["naive", "zoned"])
@pytest.mark.parametrize("rule", RULES)
def test_every_aggregation_of_every_rule(pd, engine, frame, rule):
    table = engine.load(frame)
    source = _by_time(engine.read(table))
    expected_source = _by_time(frame)
    from tests.harness import assert_same_result

    for function in FUNCTIONS:
        expected = getattr(expected_source.resample(rule), function)()
        got = getattr(source.resample(rule), function)()
        assert_same_result(expected, got)


EDGE_PROGRAMS = {
    "closed right": lambda df: df.resample("2H", closed="right").sum(),
    "labelled right": lambda df: df.resample("15min", label="right").mean(),
    "closed and labelled right": lambda df: df.resample("D", closed="right", label="right").count(),
    "a series": lambda df: df["f"].resample("6H").max(),
    "a series' size": lambda df: df["i"].resample("D").size(),
    "quantile": lambda df: df.resample("D").quantile(0.25),
    "standard error": lambda df: df.resample("2D").sem(),
    "two aggregations of one resampler": lambda df: (lambda r: [r.sum(), r.mean()][1])(df.resample("D")),
}


@pytest.mark.parametrize("program", EDGE_PROGRAMS.values(), ids=EDGE_PROGRAMS.keys())
def test_options_and_series(pd, engine, program):
    run_program(engine, NAIVE, lambda df: program(_by_time(df)))


@pytest.mark.parametrize("rows", [slice(0, 0), slice(3, 4)], ids=["no rows", "one row"])
def test_one_row_gives_one_bucket_and_none_give_none(pd, engine, rows):
    frame = NAIVE.iloc[rows].reset_index(drop=True)
    for function in ("sum", "count", "mean", "size", "first"):
        run_program(engine, frame, lambda df: getattr(_by_time(df).resample("H"), function)())


REFUSALS = {
    "row labels of positions": (lambda df: df.resample("D").sum(), TypeError, "40002c"),
    "integer row labels": (lambda df: df.set_index("i").resample("D").sum(), TypeError, "40002c"),
    "a month start": (lambda df: _by_time(df).resample("MS").sum(), NotImplementedError, "1000c7"),
    "business days": (lambda df: _by_time(df).resample("B").sum(), NotImplementedError, "1000c7"),
    "months closed left": (lambda df: _by_time(df).resample("M", closed="left").sum(), NotImplementedError, "100097"),
    "on a column": (lambda df: df.resample("D", on="t").sum(), NotImplementedError, "10009d"),
    "an origin": (lambda df: _by_time(df).resample("D", origin="epoch").sum(), NotImplementedError, "10009f"),
    "an offset": (lambda df: _by_time(df).resample("D", offset="2H").sum(), NotImplementedError, "1000a0"),
    "a sum of at least one value": (lambda df: _by_time(df).resample("D").sum(min_count=1), NotImplementedError, ""),
}


@pytest.mark.parametrize("program, kind, code", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals_are_coded_and_come_first(pd, engine, program, kind, code):
    frame = engine.read(engine.load(NAIVE))
    with pytest.raises(kind, match=f"MARLIX-{code}"):
        program(frame)
