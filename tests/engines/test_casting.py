"""Types and values through Modin, end to end: `astype`, `pd.to_datetime`, `clip`, `pd.cut`,
`abs` and `round` give what pandas gives on the same data, on each engine; values pandas
cannot convert fail with pandas' error kind; options marlix does not carry out are refused
with a coded error before any SQL runs."""

import numpy as np
import pandas
import pytest

from tests.conftest import AWKWARD_TEXTS
from tests.harness import DuckDBEngine, assert_same_result, run_program, to_pandas


def on_duckdb(con, frame):
    """`frame` as a lazy frame read from a DuckDB table."""
    engine = DuckDBEngine(con)
    return engine.read(engine.load(frame))


DATA = pandas.DataFrame(
    {
        "i": [3, -1, 3, 0, 250, 7],
        "f": [1.5, np.nan, -2.675, 0.0, 1e16, 2.5],
        "s": ["a", None, "it's", "C:\\temp", "naïve ✓", "1; DROP TABLE t"],
        "b": [True, False, True, False, False, True],
        "n": ["12", " -3 ", "0", "+7", "40", "5"],
        "k": ["x", "y", "x", "z", "y", "x"],
    }
)
# Text columns hold no NaN here: the database keeps one missing value for text, which reads
# back as None (pandas' str() of a NaN would be "nan").
NUMERIC = ["i", "f", "b"]

PROGRAMS = {
    # astype: one target for every column, and a mapping per column
    "to str": lambda df: df.astype(str),
    "to float": lambda df: df[["i", "b", "n"]].astype(float),
    "to float32": lambda df: df[["i", "f"]].astype("float32"),
    "to int": lambda df: df[["i", "b", "n"]].astype(int),
    "to int32 and uint8": lambda df: df.astype({"i": "int32", "b": "uint8"}),
    "to bool": lambda df: df[["i", "f", "s"]].astype(bool),
    "to object": lambda df: df.astype(object),
    "to nullable": lambda df: df.astype({"i": "Int64", "s": "string", "f": "Float64", "b": "boolean"}),
    "to category": lambda df: df.astype("category"),
    "to a categorical dtype": lambda df: df.astype({"k": pandas.CategoricalDtype(["z", "x"])}),
    # A value outside the given categories is missing for what follows, too.
    "to a categorical dtype, then isna": lambda df: df.astype(
        {"k": pandas.CategoricalDtype(["z", "x"]), "i": pandas.CategoricalDtype([3, 250, 99]), "s": pandas.CategoricalDtype([1])}
    ).isna(),
    "a mapping": lambda df: df.astype({"i": float, "b": str, "n": "int64"}),
    "a series": lambda df: df["f"].astype(str),
    # Whole numbers a missing row makes floats are written as floats (1.0).
    "whole numbers made floats by reindex, to str": lambda df: df.reindex([0, 2, 99])[["i"]].astype(str),
    "float to int without missing values": lambda df: df.loc[[0, 2, 3, 5], "f"].astype("int64"),
    # pandas' nullable floats truncate toward zero, where NumPy's fractions to Int64 fail.
    "nullable floats to nullable int": lambda df: df.loc[[0, 1, 2, 3, 5], ["f"]].astype("Float64").astype("Int64"),
    "numbers to datetimes": lambda df: df[["i", "b"]].astype({"i": "datetime64[ms]"}),
    "seconds to datetimes": lambda df: df["i"].astype("datetime64[s]"),
    "the same dtype": lambda df: df.astype({"i": "int64", "s": object}),
    # Whole numbers held as objects compare as numbers, not as texts.
    "whole numbers to object, compared with numbers": lambda df: df[["i"]].astype(object).pipe(lambda i: (i == 3) | (i < 0)),
    "under a row index": lambda df: df.set_index("k").astype(str),
    "then a reduction": lambda df: df[["i", "f"]].astype(bool).all(),
    # NumPy's truth of a datetime is its nanoseconds since the epoch: the epoch is false, NaT true.
    "datetimes to bool": lambda df: df["i"].astype("datetime64[s]").where(df["i"] != 3).astype(bool),
    # abs and round
    "abs": lambda df: df[NUMERIC].abs(),
    "round": lambda df: df[NUMERIC].round(1),
    "round to tens": lambda df: df[NUMERIC].round(-1),
    "round per column": lambda df: df.round({"f": 2, "i": -2, "missing": 3}),
    "round a series": lambda df: df["f"].round(),
    # pandas rounds a series of booleans through NumPy, to float16.
    "round a series of booleans": lambda df: df["b"].round(),
    # clip
    "clip": lambda df: df[["i", "f"]].clip(-1, 3),
    "clip below": lambda df: df[["i", "f"]].clip(lower=0),
    "clip above": lambda df: df["f"].clip(upper=2),
    "clip with swapped bounds": lambda df: df[["i", "f"]].clip(5, 2),
    "clip per column": lambda df: df[["i", "f"]].clip([0, -1.5], [5, 1.5], axis=1),
    "clip per column, crossing": lambda df: df[["i", "f"]].clip([4, 2.0], [1, 0.5], axis=1),
    "clip a float bound on whole numbers": lambda df: df["i"].clip(0.0, 5.0),
    # Whole numbers are floats where a fraction clips one of them, of the dtype pandas' where
    # gives them taking it (float32 by a NumPy float32, the upper bound taken first); they
    # stay whole where no fraction clips a value.
    "clip whole numbers to fractions": lambda df: df[["i", "f"]].clip(-0.5, 2.5),
    "clip whole numbers by fractions that clip none": lambda df: df["i"].clip(-1.5, 250.5),
    "clip whole numbers per column, a fraction clipping one side": lambda df: df[["i", "f"]].clip([-1, -1.5], [2.5, 1.5], axis=1),
    "clip narrow whole numbers to a float32": lambda df: df["i"].astype("int16").clip(np.float32(0.5), 3),
    # A bound of missing values bounds nothing there.
    "clip by a series": lambda df: df["f"].clip(upper=df["i"]),
    "clip by a series and a number": lambda df: df["f"].clip(df["i"], 5),
    "clip by a number and a series": lambda df: df["i"].clip(0, df["f"]),
    "clip by crossing series": lambda df: df["i"].clip(df["i"].rename("x"), df["f"]),
    "clip by values computed beside": lambda df: df["f"].clip(df["i"] - 2),
    # A nullable comparison with a missing bound is NA, not beyond: the value stays.
    "clip by a nullable float series holding NA": (
        lambda df: df["i"].astype("Float64").clip(upper=df["f"].astype("Float64"))
    ),
}


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_casts_and_value_functions_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


@pytest.mark.parametrize("bounds", [(-0.0, 0), (0.0, -0.0)], ids=["-0.0 first", "0.0 first"])
def test_clip_to_two_equal_zeros_keeps_pandas_sign(pd, engine, bounds):
    # pandas orders two single bounds by Python's min and max, which keep the first of equals:
    # a value beyond (-0.0, 0) is -0.0, beyond (0.0, -0.0) it is 0.0.
    expected = DATA["f"].clip(*bounds)
    result = to_pandas(engine.read(engine.load(DATA))["f"].clip(*bounds))
    assert np.signbit(result).tolist() == np.signbit(expected).tolist()


SHAPES = {
    "zero rows": DATA.iloc[:0],
    "one row": DATA.iloc[3:4].reset_index(drop=True),
}


@pytest.mark.parametrize("frame", SHAPES.values(), ids=SHAPES.keys())
@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.astype({"i": float, "b": str, "f": "category"}),
        lambda df: df[["i", "f"]].round(1).abs().clip(0, 1),
        lambda df: df.astype(str),
    ],
)
def test_zero_and_one_row(pd, engine, frame, program):
    run_program(engine, frame, program)


# Columns made missing whole, then cast to whole numbers: with no rows nothing fails, as in
# pandas, though each value the cast would meet is one it refuses.
@pytest.mark.parametrize(
    "program",
    [
        lambda df: (np.nan * df[["f", "b"]]).astype(int),
        lambda df: df[["b"]].astype("boolean").where(df[["b"]] & False).astype(bool).astype(int),
        lambda df: df.assign(s=None)[["s"]].astype(int),
    ],
    ids=["NaN to int", "missing truth values to int", "missing text to int"],
)
def test_columns_made_missing_cast_to_whole_numbers_without_rows(pd, engine, program):
    run_program(engine, DATA.iloc[:0], program)


def test_table_with_deleted_rows(pd, engine):
    table = engine.load(DATA)
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {engine.quote('i')} = 3")
    kept = DATA[DATA["i"] != 3].reset_index(drop=True)

    def program(df):
        return df.astype({"i": str, "f": "float32"}).round({"f": 1})

    assert_same_result(program(kept), program(engine.read(table)))


def test_awkward_texts_round_trip_through_astype(pd, engine):
    frame = pandas.DataFrame({"t": AWKWARD_TEXTS, "p": range(len(AWKWARD_TEXTS))})
    run_program(engine, frame, lambda df: df.astype(str))
    run_program(engine, frame, lambda df: df.astype({"t": "string", "p": str}))


@pytest.mark.parametrize(
    "texts",
    [
        ["2021-01-01", None, "1999-12-31"],
        ["2021-01-01 10:00:01", None, "2021-01-01"],
        ["2021-01-01 10:00:01.5", "2021-01-01"],
        ["2021-01-01 10:00:01.000250", "2021-01-01 00:00:00.5"],
        [None, None],
    ],
    ids=["dates", "seconds", "milliseconds", "microseconds", "all missing"],
)
def test_datetime_text_is_pandas_text(pd, engine, texts):
    # pandas writes one shape for the whole column: the date alone when every value falls on
    # midnight, else as many digits of a second as the most precise value needs.
    frame = pandas.DataFrame({"d": pandas.to_datetime(pandas.Series(texts, dtype=object), format="ISO8601")})
    run_program(engine, frame, lambda df: df.astype({"d": str}))
    run_program(engine, frame, lambda df: df["d"].astype("string"))


# Instants either side of US/Eastern's clock changes, with and without a fraction of a second.
ZONED = pandas.DataFrame(
    {
        "z": pandas.to_datetime(
            ["2024-03-10 06:59:00", "2024-03-10 07:00:00.5", None, "2024-11-03 05:30:00", "2025-01-01 04:59:59.000123"],
            format="ISO8601",
        ).tz_localize("UTC"),
        "i": [1, 2, 3, 4, 5],
    }
)


@pytest.mark.parametrize("zone", ["UTC", "US/Eastern", "Asia/Kolkata", "Australia/Lord_Howe"])
def test_zoned_datetime_text_is_pandas_text(pd, engine, zone):
    # Each instant on its zone's clock, its own digits of a second and the zone's offset then;
    # NaT as "NaT". The other columns are cast as they would be alone.
    def shown(df):
        return df.assign(z=df["z"].dt.tz_convert(zone))

    run_program(engine, ZONED, lambda df: shown(df).astype(str))
    run_program(engine, ZONED, lambda df: shown(df).astype({"z": str, "i": float}))
    run_program(engine, ZONED, lambda df: shown(df)["z"].astype(str).str.slice(-6))


def test_float_text_is_python_text(pd, engine):
    # The shortest digits that read back, ".0" on whole numbers, exponents as Python writes them.
    values = [1.0, 0.1, 1e15, -1e15, 1234567890123456.0, 1e16, 1e-05, 0.0001, -0.0, 100.0, 1e22, 2.5e-7, np.inf, np.nan,
              # seventeen digits, either side of the positional range; exponents of three digits
              0.1 + 0.2, 0.00012345678901234567, 9999999999999998.0, 1e100, -1.5e-300, 5e-324, 1.7976931348623157e308]
    run_program(engine, pandas.DataFrame({"x": values}), lambda df: df.astype(str))


def test_astype_with_rename_names_and_renumbers(pd, engine):
    df = engine.read(engine.load(DATA))
    frame = df._query_compiler._astype_with_rename("float64", ["I", "F", "B"], df[["i", "f", "b"]]._query_compiler._dataframe, True)
    got = frame.to_pandas()
    expected = DATA[["i", "f", "b"]].astype("float64")
    expected.columns = ["I", "F", "B"]
    assert_same_result(expected, got)


# --- values pandas cannot convert --------------------------------------------------------------

NON_FINITE = pandas.errors.IntCastingNaNError
OUT_OF_RANGE = (NotImplementedError, "10015a")
FAILING = {
    # pandas' own kind, a ValueError, for a number that is no finite number.
    "NaN to int": (lambda df: df["f"].astype(int), NON_FINITE, NON_FINITE),
    "NaN to int32": (lambda df: df["f"].astype("int32"), NON_FINITE, NON_FINITE),
    # PostgreSQL fails the product itself (out of range), refused with a code of its own;
    # Snowflake's FLOAT holds the infinity, whose cast fails.
    "infinity to int": (
        lambda df: (df["f"] * 1e308 * 10).astype(int),
        NON_FINITE,
        {"duckdb": NON_FINITE, "postgres": OUT_OF_RANGE, "redshift": OUT_OF_RANGE, "snowflake": NON_FINITE, "bigquery": NON_FINITE},
    ),
    # pandas raises a TypeError for these two; the database's refusal is known only as a
    # failed conversion, which is a ValueError.
    "fraction to nullable int": (lambda df: df["f"].astype("Int64"), TypeError, ValueError),
    "missing text to int": (lambda df: df["s"].astype(int), (TypeError, ValueError), ValueError),
    "text that is no number": (lambda df: df["s"].astype(float), ValueError, ValueError),
    "text that is no whole number": (lambda df: df["k"].astype(int), ValueError, ValueError),
    "text that is no datetime": (lambda df: df["k"].astype("datetime64[ns]"), ValueError, ValueError),
    "nullable booleans holding a missing value to int": (
        lambda df: df["b"].astype("boolean").where(df["f"].notna()).astype("int64"),
        ValueError,
        ValueError,
    ),
    # pandas fills a bound's missing values with an infinity, which its nullable integers and
    # booleans cannot hold.
    "clip by nullable integers holding a missing value": (
        lambda df: df["i"].clip(0, df["i"].where(df["f"].notna()).astype("Int64")),
        TypeError,
        (TypeError, "400063"),
    ),
    "clip by nullable booleans holding a missing value": (
        lambda df: df["f"].clip(lower=df["b"].astype("boolean").where(df["f"].notna())),
        TypeError,
        (TypeError, "400063"),
    ),
}


@pytest.mark.parametrize("program, pandas_error, error", FAILING.values(), ids=FAILING.keys())
def test_values_that_do_not_convert_fail_as_pandas(pd, engine, program, pandas_error, error):
    with pytest.raises(pandas_error):
        program(DATA)
    table = engine.load(DATA)
    # An error given by engine, and with its code where that is not the failed conversion's.
    error = error[engine.name] if isinstance(error, dict) else error
    error, code = error if isinstance(error, tuple) else (error, "400060")
    with pytest.raises(error, match=f"MARLIX-{code}"):
        program(engine.read(table))._to_pandas()


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df["b"].astype(str),
        lambda df: df[["b"]].astype("string"),
        # A missing boolean shown as NaN: its text is "nan".
        lambda df: df["c"].replace(False, np.nan).astype(str),
        lambda df: df["c"].replace(False, np.nan).astype("string"),
    ],
)
def test_booleans_holding_missing_values_to_text(pd, engine, program):
    frame = pandas.DataFrame({"b": [True, None, False, True], "c": [True, False, True, True]})
    run_program(engine, frame, program)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.pivot(index="k", columns="x", values="n").astype({np.nan: "float32"}),
        lambda df: df.pivot(index="k", columns="x", values=["n"]).astype({("n", np.nan): "Int64", ("n", 1.0): "float32"}),
    ],
)
def test_a_column_labelled_nan_is_cast_by_any_nan(pd, engine, program):
    frame = pandas.DataFrame({"k": ["a", "b", "c"], "x": [np.nan, 1.0, 1.0], "n": [1, 2, 3]})
    run_program(engine, frame, lambda df: program(df).dtypes)
    run_program(engine, frame, program)


# --- refusals ----------------------------------------------------------------------------------

REFUSED = {
    "errors='ignore'": (lambda df: df.astype(float, errors="ignore"), NotImplementedError, "100130"),
    "a key that is no column": (lambda df: df.astype({"zz": int}), KeyError, "400010"),
    "a zoned target": (lambda df: df.astype({"i": "datetime64[ns, UTC]"}), NotImplementedError, "10004c"),
    "a timedelta target": (lambda df: df.astype({"i": "timedelta64[ns]"}), NotImplementedError, "10004c"),
    "datetimes to float": (lambda df: df.astype({"i": "datetime64[ns]"}).astype({"i": float}), TypeError, "400011"),
    "a unit-less datetime": (lambda df: df.astype({"s": "datetime64"}), TypeError, "400011"),
    "round by a fraction": (lambda df: df.round(1.5), TypeError, "400061"),
    "round a series of booleans to places": (lambda df: df["b"].round(1), TypeError, "40003d"),
    "clip by NaN-free infinity": (lambda df: df[["i"]].clip(upper=np.inf), ValueError, "400063"),
    "clip a fraction on nullable whole numbers": (lambda df: df["i"].astype("Int64").clip(upper=2.5), NotImplementedError, "100133"),
    # pandas casts each list as a whole (to text) or raises.
    "a column of lists": (lambda df: df.groupby("k")["i"].unique().astype("Int64"), NotImplementedError, "100130"),
}


@pytest.mark.parametrize("program, error, code", REFUSED.values(), ids=REFUSED.keys())
def test_refusals_are_coded(pd, duckdb_con, program, error, code):
    df = on_duckdb(duckdb_con, DATA)
    with pytest.raises(error, match=f"MARLIX-{code}"):
        program(df)


# Bounds read from a table of their own, under the same row labels as DATA's; a missing bound
# is no bound.
BOUNDS = pandas.DataFrame({"i": [0, 0, 5, 1, 9, -3], "f": [2.0, np.nan, -1.0, 0.5, 3.0, 2.0]})
CLIPPED_BY_OTHER_TABLES = {
    "a frame by a frame": (lambda df, b: df[["i", "f"]].clip(lower=b), None),
    "a frame by a frame and a number": (lambda df, b: df[["i", "f"]].clip(b, 4), None),
    "a series by a series": (lambda df, b: df["f"].clip(upper=b["f"]), None),
    "a series by a number and a series": (lambda df, b: df["i"].clip(-2, b["i"]), None),
    "two bounds of other rows": (lambda df, b: df[["i", "f"]].clip(b, b + 1), "10004f"),
    "a frame by a series of other rows": (lambda df, b: df[["i", "f"]].clip(lower=b["f"], axis=0), "10004f"),
    # pandas pairs the labels, each side's own values missing where the other lacks them.
    "a bound of fewer rows": (lambda df, b: df["f"].clip(lower=b["f"].iloc[1:]), "10011a"),
    "a frame by a frame of fewer columns": (lambda df, b: df[["i", "f"]].clip(lower=b[["f"]]), "10011a"),
}


@pytest.mark.parametrize("program, code", CLIPPED_BY_OTHER_TABLES.values(), ids=CLIPPED_BY_OTHER_TABLES.keys())
def test_clip_by_bounds_of_another_table(pd, engine, program, code):
    df, bounds = engine.read(engine.load(DATA)), engine.read(engine.load(BOUNDS))
    if code is None:
        assert_same_result(program(DATA, BOUNDS), program(df, bounds))
    else:
        with pytest.raises(NotImplementedError, match=f"MARLIX-{code}"):
            program(df, bounds)._to_pandas()


# --- to_datetime -------------------------------------------------------------------------------

TIMES = pandas.DataFrame(
    {
        "iso": ["2021-03-04 05:06:07", None, "1999-12-31 23:59:59", "2000-02-29 00:00:00"],
        "dmy": ["04/03/2021 05:06", "31/12/1999 23:59", None, "29/02/2000 00:00"],
        "seconds": [1_614_834_367, 0, -86_400, 951_782_400],
        "millis": [1_614_834_367.5, np.nan, 0.5, -1.0],
        "days": [0, 1, 365, 18_000],
    }
)

TO_DATETIME = {
    "iso text": lambda pd, df: pd.to_datetime(df["iso"]),
    "text with a format": lambda pd, df: pd.to_datetime(df["dmy"], format="%d/%m/%Y %H:%M"),
    "seconds": lambda pd, df: pd.to_datetime(df["seconds"], unit="s"),
    "milliseconds with NaN": lambda pd, df: pd.to_datetime(df["millis"], unit="ms"),
    "days since an origin": lambda pd, df: pd.to_datetime(df["days"], unit="D", origin="1960-01-01"),
    "days since a numeric origin": lambda pd, df: pd.to_datetime(df["days"], unit="D", origin=10),
    "nanoseconds": lambda pd, df: pd.to_datetime(df["seconds"] * 1_000_000_000),
    "datetimes stay": lambda pd, df: pd.to_datetime(pd.to_datetime(df["iso"])),
}


@pytest.mark.parametrize("program", TO_DATETIME.values(), ids=TO_DATETIME.keys())
def test_to_datetime_as_pandas(pd, engine, program):
    run_program(engine, TIMES, lambda df: program(pd if hasattr(df, "_query_compiler") else pandas, df))


# A coarser unit drops the finer digits, toward the past (-1 ms is a second before the epoch);
# whole numbers count the unit.
COARSER_UNITS = {
    "counted": lambda df: df.astype({"millis": "datetime64[s]"}).astype({"millis": "int64"}),
    "compared and taken apart": lambda df: df["millis"].astype("datetime64[s]").pipe(
        lambda at: at.to_frame().assign(epoch=at == pandas.Timestamp(-1, unit="s"), us=at.dt.microsecond)
    ),
    "as text": lambda df: df["millis"].astype("datetime64[s]").astype(str),
}


@pytest.mark.parametrize("program", COARSER_UNITS.values(), ids=COARSER_UNITS.keys())
def test_datetimes_cast_to_a_coarser_unit(pd, engine, program):
    frame = TIMES.assign(millis=pandas.to_datetime(TIMES["millis"] * 1000, unit="us"))
    run_program(engine, frame, program)


@pytest.mark.notyet(
    "postgres", raises=NotImplementedError, reason="PostgreSQL 15 has no cast that gives NULL for text it cannot read"
)
def test_to_datetime_coerces(pd, engine):
    frame = pandas.DataFrame({"t": ["2021-01-02", "not a date", None, "2021-13-01"]})
    run_program(engine, frame, lambda df: (pd if hasattr(df, "_query_compiler") else pandas).to_datetime(df["t"], errors="coerce"))


TO_DATETIME_REFUSED = {
    "julian": (dict(unit="D", origin="julian"), NotImplementedError, "1000fd"),
    "an hour unit": (dict(unit="h"), NotImplementedError, "100131"),
    "errors='ignore'": (dict(errors="ignore"), NotImplementedError, "100131"),
    "utc": (dict(utc=True), NotImplementedError, "100131"),
    "dayfirst": (dict(dayfirst=True), NotImplementedError, "100131"),
}


@pytest.mark.parametrize("options, error, code", TO_DATETIME_REFUSED.values(), ids=TO_DATETIME_REFUSED.keys())
def test_to_datetime_refusals(pd, duckdb_con, options, error, code):
    df = on_duckdb(duckdb_con, TIMES)
    with pytest.raises(error, match=f"MARLIX-{code}"):
        pd.to_datetime(df["days"], **options)


def test_to_datetime_of_text_that_is_no_datetime_fails(pd, engine):
    df = engine.read(engine.load(pandas.DataFrame({"t": ["2021-01-02", "soon"]})))
    with pytest.raises(ValueError, match="MARLIX-400060"):
        pd.to_datetime(df["t"])._to_pandas()


# --- cut ---------------------------------------------------------------------------------------

VALUES = pandas.DataFrame({"v": [-5.0, 0.0, 0.5, 1.0, 1.5, 2.0, 3.0, np.nan], "w": [4, 4, 4, 4, 4, 4, 4, 4]})

CUTS = {
    "edges": lambda pd, df: pd.cut(df["v"], [0, 1, 2]),
    "edges including the lowest": lambda pd, df: pd.cut(df["v"], [0, 1, 2], include_lowest=True),
    "labels": lambda pd, df: pd.cut(df["v"], [-10, 0, 1.5, 10], labels=["low", "mid", "high"]),
    "a number of bins": lambda pd, df: pd.cut(df["v"], 3),
    "a number of bins with labels": lambda pd, df: pd.cut(df["v"], 2, labels=["a", "b"]),
    "a constant column": lambda pd, df: pd.cut(df["w"], 2),
    "precision": lambda pd, df: pd.cut(df["v"], [0, 1 / 3, 2], precision=1),
}


@pytest.mark.parametrize("program", CUTS.values(), ids=CUTS.keys())
def test_cut_as_pandas(pd, engine, program):
    run_program(engine, VALUES, lambda df: program(pd if hasattr(df, "_query_compiler") else pandas, df))


CUT_REFUSED = {
    "right=False": (dict(bins=[0, 1], right=False), NotImplementedError, "1000b4"),
    "no bins": (dict(bins=0), ValueError, "400033"),
    "labels of another length": (dict(bins=[0, 1, 2], labels=["a"]), ValueError, "400036"),
    "edges out of order": (dict(bins=[2, 1, 3]), ValueError, "400062"),
    "retbins": (dict(bins=[0, 1], retbins=True), NotImplementedError, "100132"),
    "labels=False": (dict(bins=[0, 1], labels=False), NotImplementedError, "100132"),
}


@pytest.mark.parametrize("options, error, code", CUT_REFUSED.values(), ids=CUT_REFUSED.keys())
def test_cut_refusals(pd, duckdb_con, options, error, code):
    df = on_duckdb(duckdb_con, VALUES)
    with pytest.raises(error, match=f"MARLIX-{code}"):
        pd.cut(df["v"], **options)


def test_cut_of_no_rows_by_a_number_of_bins_is_refused(pd, engine):
    df = engine.read(engine.load(VALUES.iloc[:0]))
    with pytest.raises(ValueError, match="MARLIX-400034"):
        pd.cut(df["v"], 3)
