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
    # pandas bins the rows in time order, rows of one time in their own order.
    "first of rows out of time order": lambda df: df.iloc[::-1].resample("5H").first(),
    "last of a series out of time order": lambda df: df["f"].sort_values(kind="stable").resample("D").last(),
    "bars of a series out of time order": lambda df: df["i"].iloc[::-1].resample("D").ohlc(),
    # Several aggregations in one, empty buckets among them: each is filled as its own would be.
    "aggregate of a name": lambda df: df.resample("W").aggregate("nunique"),
    "aggregate of a list, rows out of time order": lambda df: df.iloc[::-1].resample("D").agg(["sum", "first", "count"]),
    "aggregate of a mapping": lambda df: df.resample("2D").agg({"i": "prod", "f": ["last", "mean"]}),
    "a series' aggregate of a list": lambda df: df["f"].resample("6H").agg(["max", "size"]),
    # NumPy and builtin functions run by pandas' own names, each labelled by the function's name.
    "aggregate of a NumPy function": lambda df: df.resample("D").agg(np.sum),
    "aggregate of NumPy functions and names": lambda df: df.resample("2D").agg([np.nanmean, "count", max]),
    "aggregate of a mapping to NumPy functions": lambda df: df.resample("W").agg({"i": np.prod, "f": [np.nanmax, sum]}),
    "a series' aggregate of NumPy functions": lambda df: df["f"].resample("6H").agg([np.nanmedian, np.std]),
}


@pytest.mark.parametrize("program", EDGE_PROGRAMS.values(), ids=EDGE_PROGRAMS.keys())
def test_options_and_series(pd, engine, program):
    run_program(engine, NAIVE, lambda df: program(_by_time(df)))


# Readings one microsecond either side of hour and day edges, with a missing one: which side of
# an edge a reading falls on, for each `closed`, at the databases' finest grain.
FINE = pandas.DataFrame(
    {
        "t": pandas.to_datetime(
            [
                "2024-03-09 23:59:59.999999", "2024-03-10 00:00", "2024-03-10 00:00:00.000001", None,
                "2024-03-10 04:59:59.999999", "2024-03-10 05:00", "2024-03-11 00:00:00.000001",
            ],
            format="ISO8601",
        ),
        "i": [1, 2, 4, 8, 16, 32, 64],
    }
)  # fmt: skip


@pytest.mark.parametrize("frame", [FINE, FINE.assign(t=FINE["t"].dt.tz_localize("US/Eastern"))], ids=["naive", "zoned"])
@pytest.mark.parametrize("rule", ["H", "5H", "D"])
@pytest.mark.parametrize("closed", ["left", "right"])
def test_readings_beside_an_edge(pd, engine, frame, rule, closed):
    run_program(engine, frame, lambda df: _by_time(df).resample(rule, closed=closed).sum())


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
    "an aggregate of a function": (lambda df: _by_time(df).resample("D").agg(lambda x: x.sum()), NotImplementedError, "10001a"),
}


@pytest.mark.parametrize("program, kind, code", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals_are_coded_and_come_first(pd, engine, program, kind, code):
    frame = engine.read(engine.load(NAIVE))
    with pytest.raises(kind, match=f"MARLIX-{code}"):
        program(frame)


def _at(*times):
    return [pandas.Timestamp(f"2024-03-10 {t}").time() for t in times]


# Readings every 97 minutes over two days: each time of day falls on both sides of midnight
# and of the clock change, none twice.
EVEN = pandas.DataFrame(
    {"t": pandas.date_range("2024-03-09 20:00", periods=29, freq="97min"), "i": range(29), "f": np.linspace(0, 1, 29)}
).drop(index=[4]).reset_index(drop=True)  # 2024-03-10 02:28 does not exist in US/Eastern
EVEN_ZONED = EVEN.assign(t=EVEN["t"].dt.tz_localize("US/Eastern"))

TIME_PROGRAMS = {
    "between times": lambda df: df.between_time("01:00", "05:00"),
    "between times across midnight": lambda df: df.between_time("22:00", "02:00"),
    "between times, start kept": lambda df: df.between_time(*_at("22:04", "03:00"), inclusive="left"),
    "between times, neither kept": lambda df: df.between_time("22:04", "22:04", inclusive="neither"),
    "at one time": lambda df: df.between_time("22:04", "22:04"),
    "first three days": lambda df: df.first("3D"),
    "first day": lambda df: df.first("D"),
    "first month": lambda df: df.first("M"),
    "last three days": lambda df: df.last("3D"),
    "last two hours": lambda df: df.last("2H"),
    "as frequency": lambda df: df.asfreq("97min"),
    "as hourly frequency": lambda df: df.asfreq("H"),
    "as daily frequency": lambda df: df.asfreq("D"),
    "resample as frequency": lambda df: df.resample("30min").asfreq(),
    "resample and fill forward": lambda df: df.resample("30min").ffill(),
    "resample and fill backward": lambda df: df.resample("H").bfill(),
    "resample daily and pad": lambda df: df.resample("D").fillna("pad"),
    "open, high, low, close": lambda df: df["f"].resample("6H").ohlc(),
    "one bucket's rows": lambda df: df.resample("D").get_group(
        pandas.Timestamp("2024-03-10", tz=getattr(df.index.dtype, "tz", None))
    ),
}


@pytest.mark.parametrize("frame", [EVEN, EVEN_ZONED], ids=["naive", "zoned"])
@pytest.mark.parametrize("program", TIME_PROGRAMS.values(), ids=TIME_PROGRAMS.keys())
def test_time_filters_and_frequencies(pd, engine, frame, program):
    run_program(engine, frame, lambda df: program(_by_time(df)))


@pytest.mark.parametrize(
    "start, end, inclusive",
    [("22:00", "02:00", "both"), ("23:30", "00:00", "neither"), ("00:00", "01:00", "both"), ("00:00", "23:59", "left")],
)
def test_missing_times_between_times(pd, engine, start, end, inclusive):
    # pandas reads NaT's time of day as -1 microsecond: a range across midnight keeps it, no other.
    frame = EVEN.assign(t=EVEN["t"].where(EVEN["i"] % 5 != 2))
    run_program(engine, frame, lambda df: _by_time(df).between_time(start, end, inclusive=inclusive))


PRINTED_FREQUENCIES = {
    # pandas prints the frequency of the labels shown, and none where they have none.
    "every second day": lambda s: s.iloc[::2],
    "two positions": lambda s: s.iloc[[0, 2]],
    "backwards": lambda s: s.sort_index(ascending=False),
    "reversed": lambda s: s.iloc[::-1],
    "no frequency": lambda s: s.iloc[[0, 1, 3]],
    # Fewer than two labels taken by a slice take its step all the same.
    "one label, reversed": lambda s: s.iloc[3:2:-1],
    "no label, reversed": lambda s: s.iloc[-15:-10:-1],
    "one label of every second, reversed": lambda s: s.iloc[::2].iloc[1:0:-1],
    "kept": lambda s: s.head(3) + 1,
}


@pytest.mark.parametrize("program", PRINTED_FREQUENCIES.values(), ids=PRINTED_FREQUENCIES.keys())
def test_printed_frequency_is_that_of_the_labels_shown(pd, engine, program):
    frame = pandas.DataFrame({"t": pandas.date_range("2024-01-01", periods=6, freq="D"), "x": np.arange(6.0)})
    got = program(_by_time(engine.read(engine.load(frame))).asfreq("D")["x"])
    assert repr(got) == repr(program(_by_time(frame).asfreq("D")["x"]))


TIME_REFUSALS = {
    "between times of positions": (lambda df: df.between_time("01:00", "02:00"), TypeError, "400021"),
    "between times of columns": (lambda df: _by_time(df).between_time("01:00", "02:00", axis=1), NotImplementedError, "100067"),
    "first of positions": (lambda df: df.first("3D"), TypeError, "40002f"),
    "last of positions": (lambda df: df.last("3D"), TypeError, "400030"),
    # Out of order (a NaT sorted last), pandas cuts the rows elsewhere than at the bound, or raises.
    "first of labels out of order": (
        lambda df: _by_time(df.assign(t=df["t"].where(df["i"] != 3))).sort_index().first("D"), NotImplementedError, "10015b"
    ),
    "last of labels out of order": (lambda df: _by_time(df).sort_index(ascending=False).last("D"), NotImplementedError, "10015b"),
    "as frequency with a method": (lambda df: _by_time(df).asfreq("H", method="ffill"), NotImplementedError, "10014d"),
    "a bucket outside the span": (
        lambda df: _by_time(df).resample("D").get_group("2030-01-01"), KeyError, "400044"
    ),
    "a fill with a limit": (lambda df: _by_time(df).resample("H").ffill(limit=1), NotImplementedError, "10014d"),
    # pandas fills by a reindex with a method, which needs the labels in order: NaT, sorted
    # last, is not.
    "a fill over a missing label": (
        lambda df: _by_time(df.assign(t=df["t"].where(df["i"] != 3))).resample("H").ffill(), ValueError, "40002c"
    ),
    # Labels all missing leave pandas no first bucket to anchor the others on.
    "buckets of labels all missing": (
        lambda df: _by_time(df.assign(t=pandas.NaT).astype({"t": "datetime64[ns]"})).resample("2D", closed="right").asfreq(),
        AttributeError,
        "40002c",
    ),
    # pandas reindexes onto labels it reckons otherwise where NaT is among them (a NaT label, a bucket more).
    "buckets as frequency over a missing label": (
        lambda df: _by_time(df.assign(t=df["t"].where(df["i"] != 3))).resample("D").asfreq(), NotImplementedError, "10014d"
    ),
    "open, high, low, close of a frame": (lambda df: _by_time(df).resample("H").ohlc(), NotImplementedError, "1000a2"),
    "a frequency of a column not selected": (
        lambda df: df.groupby(pandas.Grouper(key="t", freq="M"))["f"].max(), NotImplementedError, "10006b"
    ),
}


@pytest.mark.parametrize("program, kind, code", TIME_REFUSALS.values(), ids=TIME_REFUSALS.keys())
def test_time_refusals(pd, engine, program, kind, code):
    frame = engine.read(engine.load(EVEN))
    with pytest.raises(kind, match=f"MARLIX-{code}"):
        program(frame)


GROUPER_PROGRAMS = {
    "by a column's days": lambda df: df.groupby(pandas.Grouper(key="t", freq="D")).sum(),
    "by a column's six hours": lambda df: df.groupby(pandas.Grouper(key="t", freq="6H")).mean(),
    "by the labels' weeks": lambda df: _by_time(df).groupby(pandas.Grouper(freq="W")).count(),
    "sizes by a column's days": lambda df: df.groupby(pandas.Grouper(key="t", freq="D")).size(),
    "by months": lambda df: df.groupby(pandas.Grouper(key="t", freq="M")).max(),
    "last by a column's days, rows out of time order": lambda df: df.iloc[::-1]
    .groupby(pandas.Grouper(key="t", freq="D"))
    .last(),
    # A missing time is binned apart: the buckets' labels then have no frequency.
    "by a column's days, a time missing": lambda df: df.assign(t=df["t"].where(df["i"] != 4))
    .groupby(pandas.Grouper(key="t", freq="D"))
    .mean(),
    "a series resampled by weeks, a time missing": lambda df: _by_time(df.assign(t=df["t"].where(df["i"] != 4)))["f"]
    .resample("W")
    .ohlc(),
}


@pytest.mark.parametrize("frame", [NAIVE, ZONED], ids=["naive", "zoned"])
@pytest.mark.parametrize("program", GROUPER_PROGRAMS.values(), ids=GROUPER_PROGRAMS.keys())
def test_group_by_a_frequency(pd, engine, frame, program):
    if isinstance(frame["t"].dtype, pandas.DatetimeTZDtype):
        frame = frame.assign(t=frame["t"].dt.tz_convert("UTC"))
    run_program(engine, frame, program)


@pytest.mark.parametrize(
    "program",
    [lambda df: df.last("20D"), lambda df: df.first("4D"), lambda df: df.first("W"), lambda df: df.last("M")],
    ids=["last 20 days", "first 4 days", "first week", "last month"],
)
def test_first_and_last_bounded_by_a_label(pd, engine, program):
    """The bound falls on a row's label: pandas keeps it for a calendar offset's first rows only."""
    frame = pandas.DataFrame({"t": pandas.date_range("2012-05-06", periods=30, freq="2D"), "i": range(30)})
    run_program(engine, frame, lambda df: program(_by_time(df)))


def test_a_resample_reads_the_bounds_once_and_answers_in_one_statement(pd, engine, monkeypatch):
    """Planning reads the smallest and largest label (one statement); the answer is one more,
    with no count of the rows or of the buckets, which pandas' bins already tell."""
    from marlix.engines.bigquery.connection import MarlixBigQueryConnection
    from marlix.engines.duckdb.connection import MarlixDuckDBConnection
    from marlix.engines.mssql.connection import MSSQLConnection
    from marlix.engines.postgres.connection import MarlixPostgreSQLConnection
    from marlix.engines.redshift.connection import MarlixRedshiftConnection
    from marlix.engines.snowflake.connection import MarlixSnowflakeConnection

    frame = _by_time(engine.read(engine.load(NAIVE)))
    # Each connection's one way a statement reaches its client.
    connection, method = {
        "duckdb": (MarlixDuckDBConnection, "_execute"),
        "postgres": (MarlixPostgreSQLConnection, "_execute"),
        "redshift": (MarlixRedshiftConnection, "_execute"),
        "snowflake": (MarlixSnowflakeConnection, "run_query"),
        "bigquery": (MarlixBigQueryConnection, "_run_job"),
        "mssql": (MSSQLConnection, "_fetch"),
    }[engine.name]
    statements = []
    execute = getattr(connection, method)

    def counted(self, query):
        statements.append(query)
        return execute(self, query)

    monkeypatch.setattr(connection, method, counted)
    result = frame.resample("D").sum()
    assert len(statements) == 1
    assert len(result) == 29
    assert len(statements) == 1
    expected = _by_time(NAIVE).resample("D").sum()
    pandas.testing.assert_frame_equal(result._to_pandas(), expected)
    assert len(statements) == 2
