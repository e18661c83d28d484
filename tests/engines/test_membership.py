"""`isin` through Modin, end to end: with a list, a set, a dict, a series and a frame, over
columns of every kind, with missing and mixed-type values, equal to pandas on each engine."""

import numpy as np
import pandas
import pytest

from tests.conftest import AWKWARD_TEXTS
from tests.harness import DuckDBEngine, assert_same_result, run_program


def on_duckdb(con, frame):
    """`frame` as a lazy frame read from a DuckDB table."""
    engine = DuckDBEngine(con)
    return engine.read(engine.load(frame))


DATA = pandas.DataFrame(
    {
        "i": [3, -1, 3, 0, 250, 7],
        "f": [1.5, np.nan, -2.5, 0.0, 3.0, 2.5],
        "s": ["a", None, "it's", "C:\\temp", "naïve ✓", "1; DROP TABLE t"],
        "b": [True, False, True, False, False, True],
        "d": pandas.to_datetime(["2021-01-01", None, "2021-01-03", "2021-01-01", "2022-06-30", "2021-01-03"]),
        "k": ["x", "y", "x", "z", "y", "x"],
    }
)
MIXED = [3, 1.5, "a", True, None, np.nan, pandas.Timestamp("2021-01-03"), "it's", pandas.NaT, 2**70]

PROGRAMS = {
    "a list": lambda df: df.isin([3, 0.0, "x", "it's"]),
    "mixed types and missing values": lambda df: df.isin(MIXED),
    "a set": lambda df: df.isin({-1, "C:\\temp", False}),
    "a tuple of datetimes as texts": lambda df: df[["d"]].isin(("2021-01-03", "2022-06-30")),
    "datetimes as texts in a frame of mixed dtypes": lambda df: df[["d", "s"]].isin(("2021-01-03", "2022-06-30")),
    "datetimes in a frame of mixed dtypes": lambda df: df[["d", "i"]].isin([pandas.Timestamp("2021-01-03"), 3, pandas.NaT]),
    "an empty list": lambda df: df.isin([]),
    "a dict": lambda df: df.isin({"i": [3, 7], "s": [None, "a"], "zz": [1]}),
    "a series with a list": lambda df: df["f"].isin([1.5, np.nan, 3]),
    "a text series with None": lambda df: df["s"].isin([None, "naïve ✓", 1]),
    "a boolean series with numbers": lambda df: df["b"].isin([1, 2.5]),
    "a datetime series": lambda df: df["d"].isin([pandas.Timestamp("2021-01-01"), pandas.NaT]),
    "a series with a series": lambda df: df["i"].isin(df["f"] * 2),
    "a series with a series of repeats": lambda df: df["k"].isin(df["k"].iloc[[0, 0, 3]]),
    "a series with a series of missing values": lambda df: df["f"].isin(df["f"].iloc[[1]]),
    "a series with a series of another kind": lambda df: df["i"].isin(df["s"]),
    "a series under a row index": lambda df: df.set_index("k")["i"].isin(df["i"].iloc[:2]),
    "a frame with a series": lambda df: df[["i", "f"]].isin(df["i"].iloc[::-1]),
    "a frame with a frame": lambda df: df[["i", "k", "f"]].isin(df[["k", "i"]].iloc[[5, 0, 1]]),
    "a frame with a frame of other labels": lambda df: df[["i", "s"]].isin(df[["i", "s"]].iloc[:3] ),
    "a frame under a row index with a series": lambda df: df.set_index("k")[["i"]].isin(
        df.set_index("k")["i"].iloc[[1]]
    ),
    # A pivot's missing pairs of texts are NaN, not None.
    "a pivot of texts with pairs missing": lambda df: df[df["s"].notna()]
    .pivot(index="k", columns="f", values="s")
    .isin([np.nan, "a"]),
    # A column labelled NaN (a missing key) is compared too.
    "a pivot with a missing key": lambda df: df.pivot(index="k", columns="f", values="i").isin([-1, 3]),
    "then a filter": lambda df: df[df["k"].isin(["x", "z"])],
    "then a filter and head": lambda df: df[~df["i"].isin([3])].head(2),
}


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_isin_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


# Booleans with missing values are objects to pandas, missing as None; text made by joining
# texts is missing as NaN. None finds only None, NaN only NaN.
MISSING = pandas.DataFrame({"b": [True, None, False, None], "s": ["a", None, "b", "a"]})


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.isin([None]),
        lambda df: df.isin([np.nan, "a"]),
        lambda df: df["b"].isin([None, False]),
        lambda df: (df["s"] + "x").isin([np.nan, "ax"]),
        lambda df: (df["s"] + "x").isin([None]),
        lambda df: (df["s"] + "x").isin(df["s"]),
        lambda df: df["s"].isin(df["s"] + "x"),
        lambda df: (df["s"] + "x").isin(df["s"] + "y"),
        lambda df: df["s"].isin(df["s"].sort_values()),
        # A pivot's missing pairs are NaN beside its values' own None, which it marks.
        lambda df: _pivoted(df).isin([None]),
        lambda df: _pivoted(df).isin([np.nan, "b"]),
    ],
    ids=["None", "NaN", "booleans with None", "joined text with NaN", "joined text with None",
         "NaN among values missing as None", "None among values missing as NaN", "NaN among values missing as NaN",
         "None among values missing as None", "None in a pivot", "NaN in a pivot"],
)
def test_missing_markers_find_their_own_missing_values(pd, engine, program):
    run_program(engine, MISSING, program)


@pytest.mark.parametrize("cells", [["a", None, np.nan, "b"], [True, None, np.nan, False]], ids=["texts", "booleans"])
def test_none_and_nan_together_find_every_missing_value(pd, engine, cells):
    """Texts or booleans held with None and NaN as their missing values: the two together find
    each, one alone would need them told apart (None never finds NaN)."""
    import marlix

    marlix.configure(default_connection=engine.con)  # a frame from memory keeps both
    frame = pandas.DataFrame({"s": pandas.Series(cells, dtype=object)})
    for values in ([None, np.nan], [cells[3], np.nan, None]):
        assert_same_result(frame["s"].isin(values), pd.DataFrame(frame)["s"].isin(values))
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100134\]$"):
        pd.DataFrame(frame)["s"].isin([None])


def _pivoted(df):
    return df.assign(k=["x", "x", "y", "z"], c=[1, 2, 1, 1]).pivot(index="k", columns="c", values="s")


# A missing datetime is NaT, which no NaN and no missing datetime of another kind (naive
# beside zoned) equals; NaN among numbers equals NaN among values of another kind.
KINDS = pandas.DataFrame(
    {
        "x": [1.0, np.nan, 2.0],
        "tz": pandas.to_datetime(["2024-03-10 06:30", None, "2024-07-01 12:00"], utc=True),
        "ts": pandas.to_datetime(["2024-03-10 06:30", None, "2024-07-01 12:00"]),
        "s": ["a", None, "b"],
    }
)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df["x"].isin(df["tz"]),
        lambda df: df["tz"].isin(df["x"]),
        lambda df: df["tz"].isin(df["ts"]),
        lambda df: df["ts"].isin(df["tz"]),
        lambda df: df["s"].isin(df["tz"]),
        lambda df: df["x"].isin(df["s"] + "x"),
    ],
    ids=["floats among zoned", "zoned among floats", "zoned among naive", "naive among zoned", "text among zoned",
         "floats among text missing as NaN"],
)
def test_missing_values_of_other_kinds(pd, engine, program):
    run_program(engine, KINDS, program)


# A missing category (a value outside the categories, or a missing one) is found by any missing
# value among the values, None, NaN and NaT alike, whatever the categories hold.
CATEGORIES = {
    "f": pandas.CategoricalDtype([1.5, -2.5, 0.0]),
    "i": pandas.CategoricalDtype([3, 0]),
    "s": pandas.CategoricalDtype(["a", "it's"], ordered=True),
    "d": pandas.CategoricalDtype(pandas.to_datetime(["2021-01-01", "2021-01-03"])),
}


@pytest.mark.parametrize("values", [[None, -1], [np.nan], [pandas.NaT, "a", 3, 1.5], [-1]], ids=["None", "NaN", "NaT", "none missing"])
@pytest.mark.parametrize("column", list(CATEGORIES))
def test_missing_categories_are_found_by_any_missing_value(pd, engine, column, values):
    run_program(engine, DATA, lambda df: df[column].astype(CATEGORIES[column]).isin(values))


@pytest.mark.parametrize("frame", [DATA.iloc[:0], DATA.iloc[2:3].reset_index(drop=True)], ids=["zero rows", "one row"])
def test_isin_of_zero_and_one_row(pd, engine, frame):
    run_program(engine, frame, lambda df: df.isin(MIXED))
    run_program(engine, frame, lambda df: df["i"].isin(df["i"]))


# Rows chosen by whether a value is among another table's: a missing value is among values
# holding one (NaN as NaN, None as None).
OTHER = pandas.DataFrame({"f": [2.5, np.nan, 9.0], "s": ["x", "it's", None], "i": [7, 3, 3]})
SELECTIONS = {
    "among another table's values": lambda df, other: df[df["i"].isin(other["i"])],
    "not among them, with a missing value among them": lambda df, other: df[~df["f"].isin(other["f"])],
    "among them or a comparison, then a choice of columns": lambda df, other: df[(df["i"] > 5) | df["s"].isin(other["s"])][["s", "i"]],
    "among the values of a selection, after a filter": lambda df, other: (lambda d: d[d["i"].isin(other[other["f"] > 3]["i"])])(
        df[df["f"].notna()]
    ),
    # Whole numbers and booleans hold no missing value: tested by a bare IN.
    "whole numbers not among floats holding a missing value": lambda df, other: df[~df["i"].isin(other["f"] - 0.5)],
    "booleans among booleans": lambda df, other: df[df["b"].isin(other["i"] > 5)],
}


@pytest.mark.parametrize("program", SELECTIONS.values(), ids=SELECTIONS.keys())
def test_rows_selected_by_membership_in_another_table(pd, engine, program):
    expected = program(DATA.copy(), OTHER.copy())
    assert_same_result(expected, program(engine.read(engine.load(DATA)), engine.read(engine.load(OTHER))))


def test_table_with_deleted_rows(pd, engine):
    table = engine.load(DATA)
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {engine.quote('i')} = 3")
    kept = DATA[DATA["i"] != 3].reset_index(drop=True)
    def program(df):
        return df[["i", "k"]].isin(df[["k"]].iloc[::-1]), df["k"].isin(["y"])

    for expected, got in zip(program(kept), program(engine.read(table))):
        assert_same_result(expected, got)


def test_awkward_texts_round_trip_through_isin(pd, engine):
    frame = pandas.DataFrame({"t": AWKWARD_TEXTS})
    texts = [t for t in AWKWARD_TEXTS if t is not None]
    run_program(engine, frame, lambda df: df["t"].isin(texts))
    run_program(engine, frame, lambda df: df["t"].isin(texts[::2] + ["'; DROP TABLE x; --", "{0}"]))


REFUSED = {
    "a text": (lambda df: df.isin("abc"), TypeError, "40002b"),
    "a number": (lambda df: df["i"].isin(3), TypeError, "40002b"),
    "a frame with repeated labels": (
        lambda df: df.isin(df[["i", "f"]].rename(columns={"f": "i"})),
        ValueError,
        "400064",
    ),
    "a frame with repeated row labels": (
        lambda df: df.set_index("k").isin(df.set_index("k")),
        ValueError,
        "400064",
    ),
    "a pandas series": (lambda df: df.isin(pandas.Series([1])), NotImplementedError, "100134"),
    "booleans against numbers": (lambda df: df["b"].isin(df["i"]), NotImplementedError, "100134"),
}


@pytest.mark.parametrize("program, error, code", REFUSED.values(), ids=REFUSED.keys())
def test_refusals_are_coded(pd, duckdb_con, program, error, code):
    df = on_duckdb(duckdb_con, DATA)
    with pytest.raises(error, match=f"MARLIX-{code}"):
        program(df)._to_pandas()
