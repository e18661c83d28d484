"""Equality of two frames, a frame set to one value everywhere, and a plan renamed to the frame's
labels, through Modin on each engine, against pandas."""

import numpy as np
import pandas
import pytest

from tests.harness import assert_same_result, refused_on, run_program

DATA = pandas.DataFrame(
    {
        "n": np.array([3, 0, -1, 7], dtype="int64"),
        "f": [0.5, np.nan, 0.0, np.nan],
        'a "quoted" label': ["a", None, "it's", ""],
        "b": [True, False, True, False],
    }
)
EMPTY = DATA.iloc[:0]

EQUALS_PROGRAMS = {
    "a column missing": lambda df: df.equals(df[["n", "f"]]),
    "columns in another order": lambda df: df.equals(df[list(reversed(df.columns))]),
    "series of other dtypes": lambda df: df["n"].equals(df["f"]),
    "the same frame": lambda df: df.equals(df),
    "a frame computed alike": lambda df: df[["n", "f"]].equals(df[["n", "f"]] * 1),
    "one cell differs": lambda df: df[["n", "f"]].equals(df[["n", "f"]].abs()),
    "series with a missing value": lambda df: df["f"].equals(df["f"] + 0),
    "no columns": lambda df: df[[]].equals(df[[]]),
    # Bins of whole numbers and of floats are equal dtypes, not equal values; zoned times of
    # one instant in two zones are unequal too.
    "bins of whole numbers and of floats": lambda df: pd_cut(df, [-2, 0, 8]).equals(pd_cut(df, [-2.0, 0.0, 8.0])),
    "frames of such bins": lambda df: pd_cut(df, [-2, 0, 8]).to_frame().equals(pd_cut(df, [-2.0, 0.0, 8.0]).to_frame()),
    "the same bins": lambda df: pd_cut(df, [-2, 0, 8]).equals(pd_cut(df, [-2, 0, 8])),
    "one instant in two zones": lambda df: _stamps(df).equals(_stamps(df).dt.tz_convert("Asia/Tokyo")),
}


def pd_cut(df, bins):
    # The library of the frame at hand: pandas' for the expected answer, Modin's for marlix's.
    return (pandas if isinstance(df, pandas.DataFrame) else _modin()).cut(df["n"], bins)


def _modin():
    import modin.pandas

    return modin.pandas


def _stamps(df):
    return (df["n"] * 0 + 1_600_000_000).astype("datetime64[s]").dt.tz_localize("UTC")


@pytest.mark.parametrize("program", EQUALS_PROGRAMS.values(), ids=EQUALS_PROGRAMS.keys())
def test_equals_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


STAMP = pandas.Timestamp("2020-01-02 03:04:05")
# Text filled where missing with one value and with another: a column of values of several
# kinds, which pandas compares value by value (1, 1.0 and True alike, the text "1" none of them).
SEVERAL_KINDS_FILLS = {
    "1 and 1.0": (1, 1.0),
    "True and 1": (True, 1),
    "False and -0.0": (False, -0.0),
    "True and 2": (True, 2),
    "1 and the text 1": (1, "1"),
    "1.5 and 1.5": (1.5, 1.5),
    "infinities": (np.inf, np.inf),
    "whole numbers past a double's precision": (2**62, 2**62 + 1),
    "the largest uint64": (2**64 - 1, 2**64 - 1),
    "a timestamp and its text": (STAMP, str(STAMP)),
    "timestamps": (STAMP, STAMP),
}


@pytest.mark.parametrize("fills", SEVERAL_KINDS_FILLS.values(), ids=SEVERAL_KINDS_FILLS.keys())
def test_equals_of_values_of_several_kinds(pd, engine, fills):
    # Redshift's SUPER and BigQuery's JSON are refused: neither is compared by value here.
    first, second = fills
    program = lambda df: (  # noqa: E731
        df.fillna({"a \"quoted\" label": first}).equals(df.fillna({"a \"quoted\" label": second})),
        df[["n", "a \"quoted\" label"]].fillna(first).head(3)["a \"quoted\" label"].equals(
            df[["n", "a \"quoted\" label"]].fillna(second).head(3)["a \"quoted\" label"]
        ),
    )
    no_equality = (NotImplementedError, r"\[MARLIX-100150\]$")
    with refused_on(engine, {"redshift": no_equality, "bigquery": no_equality}):
        run_program(engine, DATA, program)


@pytest.mark.parametrize("frame", [DATA, EMPTY], ids=["data", "zero rows"])
def test_equals_of_frames_whose_dtypes_differ(pd, engine, frame):
    other = frame.astype({"n": "float64"})
    assert not frame.equals(other) and not frame["n"].equals(other["n"])
    left, right = engine.read(engine.load(frame)), engine.read(engine.load(other))
    assert not left.equals(right) and not left["n"].equals(right["n"])


def test_query_compiler_equals_is_false_everywhere_when_dtypes_differ(pd, engine):
    """Cell by cell, in the caller's shape, whatever the other frame's shape."""
    df = engine.read(engine.load(DATA))
    other = df[["b", "n"]]
    got = df._query_compiler.equals(other._query_compiler).to_pandas()
    expected = pandas.DataFrame(False, index=DATA.index, columns=DATA.columns)
    assert_same_result(expected, got)
    with pytest.raises(TypeError, match=r"got other of type DataFrame \[MARLIX-200068\]$"):
        df._query_compiler.equals(DATA)


@pytest.mark.parametrize("value", [False, 1.5, 0, "x"])
@pytest.mark.parametrize("frame", [DATA, EMPTY], ids=["data", "zero rows"])
def test_replace_all_sets_every_cell_and_keeps_labels(pd, engine, frame, value):
    df = engine.read(engine.load(frame)).set_index("n")
    got = df._query_compiler._replace_all(value).to_pandas()
    expected = frame.set_index("n").copy()
    for column in expected.columns:
        expected[column] = pandas.Series(value, index=expected.index, dtype=pandas.Series(value).dtype)
    assert_same_result(expected, got)


def test_plan_renamed_to_labels_reads_back_the_same(pd, engine):
    df = engine.read(engine.load(DATA))
    for frame in (df, df.set_index(['a "quoted" label', "n"])):
        lazy = frame._query_compiler._dataframe
        renamed = lazy.pushdown_df_names_to_query_tree()
        tree = renamed._query_tree
        labels_in_plan = tree.get_column_names() + tree._root.get_row_labels_column_names()
        assert set(lazy.columns) <= set(labels_in_plan)
        assert renamed._row_positions_cache is lazy._row_positions_cache
        assert_same_result(lazy.to_pandas(), renamed.to_pandas())
