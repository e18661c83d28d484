"""The .dt accessor, time zones and datetime arithmetic through Modin, end to end: fields of
naive and zoned timestamps around clock changes, month, quarter and year ends and a leap day,
conversion and localisation of columns and of the row index, timestamps plus or minus time
spans; each equals pandas on each engine, and what pandas refuses is refused with a code."""

import datetime

import numpy as np
import pandas
import pytest
import pytz

import marlix
from tests.harness import assert_same_result, run_program

NAIVE = pandas.to_datetime(
    [
        "2021-03-04 05:06:07.123456",  # a Thursday
        None,
        "2024-02-29 23:59:59.999999",  # the end of a leap day
        "2024-03-31 00:00:00",  # a month and a quarter end
        "2023-12-31 12:00:00",  # a year end, a Sunday
        "2024-01-01 00:00:00",  # a year start, a Monday
        "2024-03-10 02:30:00",  # a reading US/Eastern's clock skips
        "2024-04-01 00:00:00",  # a quarter start
    ],
    format="ISO8601",
)
# Instants around US/Eastern's clock changes (01:59 EST then 03:00 EDT; 01:30 EDT then 01:30
# EST), and ones whose date differs in UTC and in US/Eastern.
ZONED = pandas.to_datetime(
    [
        "2024-03-10 06:59:00",
        "2024-03-10 07:00:00",
        None,
        "2024-11-03 05:30:00",
        "2024-11-03 06:30:00",
        "2024-04-01 02:30:00",
        "2025-01-01 04:59:59",
        "2024-06-30 22:00:00",
    ]
).tz_localize("UTC")
TIMES = pandas.DataFrame({"t": NAIVE, "zoned 'z'": ZONED, "k": ["a", "b", "a", "c", "d", "e", "f", "g"]})

FIELDS = [
    "year", "month", "day", "hour", "minute", "second", "microsecond", "nanosecond", "dayofweek",
    "day_of_week", "weekday", "dayofyear", "day_of_year", "quarter", "is_month_start", "is_month_end",
    "is_quarter_start", "is_quarter_end", "is_year_start", "is_year_end",
]  # fmt: skip


@pytest.mark.parametrize("field", FIELDS)
def test_fields(pd, engine, field):
    """Each field of naive readings, and of instants on the clock of their zone; a whole-number
    field is float64 where the rows at hand hold NaT, before the fetch too."""
    table = engine.load(TIMES)
    for program in (
        lambda df: getattr(df["t"].dt, field),
        lambda df: getattr(df["zoned 'z'"].dt.tz_convert("US/Eastern").dt, field),
        lambda df: getattr(df["zoned 'z'"].dt, field),
        lambda df: getattr(df["zoned 'z'"][df["k"] != "a"].dt, field),
    ):
        expected, got = program(TIMES), program(engine.read(table))
        assert got.dtype == expected.dtype
        assert_same_result(expected, got)


PROGRAMS = {
    "day names": lambda df: df["t"].dt.day_name(),
    "month names": lambda df: df["t"].dt.month_name(),
    "day names east of UTC": lambda df: df["zoned 'z'"].dt.tz_convert("Asia/Kolkata").dt.day_name(),
    "convert": lambda df: df["zoned 'z'"].dt.tz_convert("US/Eastern"),
    "convert a pytz zone": lambda df: df["zoned 'z'"].dt.tz_convert(pytz.timezone("Asia/Tokyo")).dt.hour,
    "convert to naive UTC": lambda df: df["zoned 'z'"].dt.tz_convert("US/Eastern").dt.tz_convert(None),
    "drop the zone": lambda df: df["zoned 'z'"].dt.tz_convert("US/Eastern").dt.tz_localize(None),
    "localize": lambda df: df["t"].dt.tz_localize("Europe/Paris"),
    "localize then read elsewhere": lambda df: df["t"].dt.tz_localize("UTC").dt.tz_convert("Australia/Lord_Howe").dt.minute,
    "localize naive to none": lambda df: df["t"].dt.tz_localize(None),
    "convert the row labels": lambda df: df.set_index("zoned 'z'").tz_convert("US/Eastern"),
    "localize the row labels": lambda df: df.set_index("t")[["k"]].tz_localize("Asia/Kolkata"),
    "row labels without zone": lambda df: df.set_index("zoned 'z'").tz_convert("US/Eastern").tz_localize(None),
}


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_as_pandas(pd, engine, program):
    run_program(engine, TIMES, program)


@pytest.mark.parametrize(
    "frame", [TIMES.iloc[:0], TIMES.iloc[1:2], TIMES.iloc[3:4]], ids=["no rows", "missing only", "one row"]
)
def test_edges_of_a_column(pd, engine, frame):
    frame = frame.reset_index(drop=True)
    for program in (
        lambda df: df["t"].dt.hour,
        lambda df: df["t"].dt.is_month_end,
        lambda df: df["t"].dt.day_name(),
        lambda df: df["zoned 'z'"].dt.tz_convert("US/Eastern"),
        lambda df: df["t"].dt.tz_localize("US/Eastern"),
    ):
        run_program(engine, frame, program)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df["zoned 'z'"].dt.day_name(),
        lambda df: df["zoned 'z'"].dt.month_name().head(4),
        lambda df: df["zoned 'z'"].dt.month_name().str.swapcase(),
    ],
    ids=["day names", "month names, first rows", "month names, letters swapped"],
)
def test_the_name_of_a_missing_time_is_nan(pd, engine, program):
    # pandas names NaT NaN, which it prints as such (its testing helpers take None for it).
    got = program(engine.read(engine.load(TIMES)))._to_pandas()
    assert repr(got) == repr(program(TIMES))


STRFTIME_FORMATS = [
    "%Y-%m-%d %H:%M:%S.%f",
    "%d/%m/%y %I:%M %p",
    "%A %a %B %b, day %j, weekday %u %w",
    "%F %T 100%%",
    "%-d.%-m. %-H:%-M:%-S %-j %-y %-I",
    "{0} 'quoted' \\ %Y",
    "no codes",
    "",
]


@pytest.mark.parametrize("date_format", STRFTIME_FORMATS)
def test_strftime(pd, engine, date_format):
    """Naive readings, and instants on their zone's clock, as text; NaT's text is NaN."""
    table = engine.load(TIMES)
    for program in (
        lambda df: df["t"].dt.strftime(date_format),
        lambda df: df["zoned 'z'"].dt.tz_convert("US/Eastern").dt.strftime(date_format),
    ):
        expected, got = program(TIMES), program(engine.read(table))._to_pandas()
        assert repr(got) == repr(expected)


def test_row_labels_are_kept(pd, engine):
    run_program(engine, TIMES, lambda df: df.set_index("k")["t"].dt.month)
    run_program(engine, TIMES, lambda df: df.set_index("k")["zoned 'z'"].dt.tz_convert("US/Eastern"))


@pytest.mark.parametrize(
    "reading, kind",
    [("2024-03-10 02:30:00", "nonexistent"), ("2024-11-03 01:30:00", "ambiguous")],
)
def test_localising_a_reading_the_clock_skips_or_repeats_raises(pd, engine, reading, kind):
    frame = pandas.DataFrame({"t": pandas.to_datetime(["2024-03-10 01:59:59", reading])})
    with pytest.raises(pytz.exceptions.InvalidTimeError):
        frame["t"].dt.tz_localize("US/Eastern")
    got = engine.read(engine.load(frame))["t"].dt.tz_localize("US/Eastern")
    with pytest.raises(ValueError, match=f"{kind} time in US/Eastern: {reading}.*MARLIX-400060"):
        got._to_pandas()


# The statement that sets the session's zone, in each engine's own SQL.
SET_SESSION_ZONE = {
    "duckdb": "SET TimeZone='{}'",
    "postgres": "SET TIME ZONE '{}'",
    "redshift": "SET timezone TO '{}'",
    "snowflake": "ALTER SESSION SET TIMEZONE = '{}'",
}

# A session zone other than the column's and than UTC.
SESSION_ZONES = {"duckdb": "America/Sao_Paulo", "postgres": "Asia/Kolkata", "redshift": "Asia/Kolkata",
                 "snowflake": "Asia/Kolkata"}


def test_zoned_fields_do_not_depend_on_the_session_zone(pd, engine):
    """A zoned frame from memory keeps its zone, whatever zone the session shows times in,
    user functions included."""
    engine.execute(SET_SESSION_ZONE[engine.name].format(SESSION_ZONES[engine.name]))
    marlix.configure(default_connection=engine.con)
    data = pandas.DataFrame({"z": ZONED.tz_convert("US/Eastern")})
    frame = pd.DataFrame(data)
    for program in (
        lambda df: df["z"].dt.hour,
        lambda df: df["z"].dt.day,
        lambda df: df["z"].dt.tz_localize(None),
        lambda df: df.set_index("z").tz_convert("Asia/Tokyo"),
        # A user function sees each instant in the column's zone.
        lambda df: df.applymap(str),
        lambda df: df["z"].map(lambda value: value.hour),
        lambda df: df.apply(lambda row: str(row["z"]), axis=1),
        # Instants made labels: column labels of their text, row labels, group keys.
        lambda df: (pandas if isinstance(df, pandas.DataFrame) else pd).get_dummies(df, columns=["z"]),
        lambda df: df["z"].value_counts(),
        lambda df: df.assign(n=1).groupby("z").n.sum(),
        lambda df: list(df["z"].unique()),
    ):
        assert_same_result(program(data), program(frame))


# A session zone whose clock goes back: 01:30 comes twice on 2024-11-03.
CLOCK_BACK_SESSION_ZONE = "America/New_York"


def test_row_labels_looked_up_by_instants_do_not_depend_on_the_session_zone(pd, engine):
    """Instants of other offsets are found among zoned row labels, one of them shown at a
    wall time the session's zone passes twice."""
    engine.execute(SET_SESSION_ZONE[engine.name].format(CLOCK_BACK_SESSION_ZONE))
    marlix.configure(default_connection=engine.con)
    keys = [pandas.Timestamp("2024-11-03 17:30+11:00"), pandas.Timestamp("2024-07-01 08:30+10:30")]
    run_program(engine, TIMES, lambda df: df.set_index("zoned 'z'").tz_convert("Australia/Lord_Howe").loc[keys, ["k"]])


def test_zones_pandas_names_otherwise_are_refused(pd, engine):
    """An offset of whole hours is an IANA zone too; a half-hour offset has no name the
    databases share with pandas."""
    marlix.configure(default_connection=engine.con)
    data = pandas.DataFrame({"z": ZONED.tz_convert(datetime.timezone(datetime.timedelta(hours=-5)))})
    assert_same_result(data["z"].dt.hour, pd.DataFrame(data)["z"].dt.hour)
    data = pandas.DataFrame({"z": ZONED.tz_convert(datetime.timezone(datetime.timedelta(hours=5, minutes=30)))})
    with pytest.raises(NotImplementedError, match="MARLIX-100135"):
        pd.DataFrame(data)["z"].dt.hour


REFUSALS = {
    "a column without datetimes": (lambda df: df["k"].dt.hour, AttributeError, "400073"),
    "a locale": (lambda df: df["t"].dt.day_name(locale="de_DE"), NotImplementedError, "100136"),
    "strftime of a zone's offset": (lambda df: df["zoned 'z'"].dt.strftime("%z"), NotImplementedError, "1000c5"),
    "strftime of a locale's own form": (lambda df: df["t"].dt.strftime("%c"), NotImplementedError, "1000c5"),
    "strftime ending in a lone %": (lambda df: df["t"].dt.strftime("%Y %"), NotImplementedError, "1000c5"),
    "convert naive readings": (lambda df: df["t"].dt.tz_convert("UTC"), TypeError, "40001e"),
    "localize instants": (lambda df: df["zoned 'z'"].dt.tz_localize("UTC"), TypeError, "400020"),
    "a zone of another library": (
        lambda df: df["zoned 'z'"].dt.tz_convert(datetime.timezone(datetime.timedelta(hours=2))),
        NotImplementedError,
        "200035",
    ),
    "ambiguous readings as NaT": (lambda df: df["t"].dt.tz_localize("UTC", ambiguous="NaT"), NotImplementedError, "100063"),
    "row labels of positions": (lambda df: df.tz_convert("UTC"), TypeError, "40001d"),
    "naive row labels": (lambda df: df.set_index("t").tz_convert("UTC"), TypeError, "40001e"),
    "zoned row labels": (lambda df: df.set_index("zoned 'z'").tz_localize("UTC"), TypeError, "400020"),
    "row labels on axis 1": (lambda df: df.set_index("t").tz_localize("UTC", axis=1), NotImplementedError, "100064"),
    "a level": (lambda df: df.set_index("zoned 'z'").tz_convert("UTC", level=0), NotImplementedError, "100062"),
    "in place": (lambda df: df.set_index("zoned 'z'").tz_convert("UTC", copy=False), ValueError, "500008"),
}


@pytest.mark.parametrize("program, kind, code", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals_are_coded_and_come_first(pd, engine, program, kind, code):
    frame = engine.read(engine.load(TIMES))
    with pytest.raises(kind, match=f"MARLIX-{code}"):
        program(frame)


EASTERN = lambda df: df["zoned 'z'"].dt.tz_convert("US/Eastern")  # noqa: E731
ARITHMETIC = {
    "plus a span": lambda df: df["t"] + pandas.Timedelta("1D 2h"),
    "a span plus": lambda df: pandas.Timedelta("90min") + df["t"],
    "minus a span": lambda df: df["t"] - pandas.Timedelta("36h"),
    "a fixed offset": lambda df: df["t"] - pandas.offsets.Hour(5),
    "less a timestamp": lambda df: df["t"] - pandas.Timestamp("2024-01-01"),
    "from a timestamp": lambda df: pandas.Timestamp("2024-03-31 12:00") - df["t"],
    "a span of a difference": lambda df: (df["t"] - pandas.Timestamp("2024-01-01")) + pandas.Timedelta("1h"),
    "differences compared": lambda df: df[df["t"] - pandas.Timestamp("2024-01-01") > pandas.Timedelta("30D")][["k"]],
    "every column of a frame": lambda df: df[["t"]] + pandas.Timedelta("1h"),
    # Python's and NumPy's spans and datetimes are pandas' own beside datetimes.
    "Python's span and datetime": lambda df: df[["t"]].assign(
        a=df["t"] + datetime.timedelta(days=1, hours=2), b=df["t"] - np.timedelta64(90, "m"),
        c=df["t"] - datetime.datetime(2024, 1, 1),
    ),
    # A day added to instants is 24 hours, across a clock change too.
    "instants across a clock change": lambda df: EASTERN(df) + pandas.Timedelta("1D"),
    "their hours after": lambda df: (EASTERN(df) - pandas.Timedelta("25h")).dt.hour,
    "instants less an instant": lambda df: EASTERN(df) - pandas.Timestamp("2024-03-10", tz="US/Eastern"),
    "instants compared": lambda df: df[df["zoned 'z'"] >= pandas.Timestamp("2024-06-30 18:00", tz="US/Eastern")][["k"]],
}


@pytest.mark.parametrize("program", ARITHMETIC.values(), ids=ARITHMETIC.keys())
def test_arithmetic(pd, engine, program):
    run_program(engine, TIMES, program)
    run_program(engine, TIMES.iloc[:0], program)


ARITHMETIC_REFUSALS = {
    "naive less an instant": (lambda df: df["t"] - pandas.Timestamp("2024-01-01", tz="UTC"), TypeError, "40003d"),
    "instants less a reading": (lambda df: df["zoned 'z'"] - pandas.Timestamp("2024-01-01"), TypeError, "40003d"),
    "naive ordered against an instant": (
        lambda df: df["t"] < pandas.Timestamp("2024-01-01", tz="UTC"), TypeError, "40003d"),
    "a calendar offset": (lambda df: df["t"] + pandas.offsets.MonthEnd(), NotImplementedError, "1000bb"),
    "a date offset": (lambda df: df["t"] + pandas.DateOffset(days=1), NotImplementedError, "1000ba"),
    "two timestamps added": (lambda df: df["t"] + pandas.Timestamp("2024-01-01"), TypeError, "40003d"),
}


@pytest.mark.parametrize("program, kind, code", ARITHMETIC_REFUSALS.values(), ids=ARITHMETIC_REFUSALS.keys())
def test_arithmetic_pandas_refuses_or_not_built_is_refused(pd, engine, program, kind, code):
    frame = engine.read(engine.load(TIMES))
    with pytest.raises(kind, match=f"MARLIX-{code}"):
        program(frame)


# The ends of what pandas' nanoseconds hold, beside an ordinary reading. PostgreSQL keeps
# microseconds: Timestamp.min, rounded to them, is an instant before it.
ENDS = pandas.DataFrame({"t": [pandas.Timestamp.max, pandas.Timestamp("2020-01-01 01:02:03.000004"), pandas.Timestamp.min]})


@pytest.mark.parametrize("field", ["year", "month", "day", "hour", "minute", "second", "microsecond", "dayofyear"])
def test_fields_at_the_ends_of_the_nanosecond_range(pd, engine, field):
    run_program(engine, ENDS, lambda df: getattr(df["t"].dt, field))


@pytest.mark.notyet("postgres", raises=AssertionError, reason="PostgreSQL keeps microseconds")
def test_nanoseconds_at_the_ends_of_the_range(pd, engine):
    run_program(engine, ENDS, lambda df: df["t"].dt.nanosecond)


@pytest.mark.notyet("postgres", raises=OverflowError, reason="PostgreSQL rounds Timestamp.min to an earlier instant")
def test_the_ends_of_the_range_read_back(pd, engine):
    run_program(engine, ENDS, lambda df: df)


@pytest.mark.parametrize("span", [pandas.Timedelta(days=1), pandas.Timedelta(seconds=1)], ids=["a day", "a second"])
def test_a_timestamp_moved_past_the_range_is_refused(pd, engine, span):
    # pandas raises an OverflowError; DuckDB holds Timestamp.max as an infinity, which its own
    # arithmetic would leave as it is, and PostgreSQL holds timestamps far beyond it.
    frame = ENDS.iloc[:2]
    with pytest.raises(OverflowError):
        frame["t"] + span
    with pytest.raises((OverflowError, NotImplementedError), match=r"\[MARLIX-"):
        (engine.read(engine.load(frame))["t"] + span)._to_pandas()


@pytest.mark.parametrize(
    "counts",
    [
        [0, 1000, -5000, 86_400_000_000_000],
        pytest.param(
            [0, 1, 1000],
            marks=pytest.mark.notyet(
                "postgres", raises=NotImplementedError, reason="PostgreSQL's timestamps hold microseconds"
            ),
        ),
    ],
    ids=["whole microseconds", "nanoseconds"],
)
def test_whole_numbers_as_nanoseconds_since_the_epoch(pd, engine, counts):
    # pandas reads whole numbers as nanoseconds since the epoch.
    run_program(engine, pandas.DataFrame({"i": counts}), lambda df: df["i"].astype("datetime64[ns]"))
