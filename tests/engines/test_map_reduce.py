"""Missing-value tests, inversion, and any/all down the columns and across the rows, through
Modin, end to end: each gives what pandas gives on the same data, on each engine."""

import re

import numpy as np
import pandas
import pytest

import marlix
from tests.harness import assert_same_result, run_program, to_pandas

# pandas 2.0 warns that any and all of datetimes will go; it still answers them.
pytestmark = pytest.mark.filterwarnings("ignore:'(any|all)' with datetime64 dtypes:FutureWarning")

MIXED = pandas.DataFrame(
    {
        "n": np.array([3, 0, -1, 7, 0], dtype="int64"),
        "f": [0.5, np.nan, 0.0, 2.0, np.nan],
        "s": ["a", "", None, "b", None],
        "b": [True, False, True, False, False],
        "i": [1.0, 0.0, None, 3.0, None],
    }
)
# Every row holds a missing or a false value somewhere, and one row nothing but them.
SPARSE = pandas.DataFrame(
    {
        "f": [np.nan, 1.5, np.nan, 0.0],
        "s": [None, "x", "", None],
        "b": [False, True, True, False],
        "t": pandas.to_datetime([None, "2020-01-02", "1970-01-01", None]),
    }
)
EMPTY = MIXED.iloc[:0]
FRAMES = {"mixed": MIXED, "sparse": SPARSE, "empty": EMPTY, "bools": MIXED[["b"]]}

PROGRAMS = {
    "isna": lambda df: df.isna(),
    "notna": lambda df: df.notna(),
    "isna of a column": lambda df: df["s"].isna() if "s" in df else df["b"].isna(),
    "invert a bool column": lambda df: ~df["b"],
    "any": lambda df: df.any(),
    "all": lambda df: df.all(),
    "any across rows": lambda df: df.any(axis=1),
    "all across rows": lambda df: df.all(axis=1),
    "any of a column": lambda df: df["b"].any(),
    "all of a column": lambda df: df["b"].all(),
    "any of the missing cells": lambda df: df.isna().any(),
    "all present, across rows": lambda df: df.notna().all(axis=1),
    "any of the inverted column": lambda df: (~df["b"]).any(),
    # The negation is an operand of the test, not negating it too.
    "missing test of the inverted column": lambda df: (~df["b"]).isna(),
    # No values to tell the dtype by: each reduction's own, as pandas gives it.
    "any of no columns": lambda df: df[[]].any(),
    "all of no columns": lambda df: df[[]].all(),
    "count of no columns": lambda df: df[[]].count(),
    "sum of no columns": lambda df: df[[]].sum(),
    # A row of no values reduces to NaN, a float, as a transposed frame's column of none does.
    "statistics across rows of no columns": lambda df: pandas.concat(
        [to_pandas(getattr(df[[]], name)(axis=1)) for name in ("max", "min", "mean", "median", "std", "skew", "nunique")],
        axis=1,
    ),
    "statistics of a transposed frame of no columns": lambda df: df[[]].T.max(),
}


@pytest.mark.parametrize("frame", FRAMES.values(), ids=FRAMES.keys())
@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_as_pandas(pd, engine, program, frame):  # noqa: F811
    run_program(engine, frame, program)


def test_inverting_integers_complements_them(pd, engine):  # noqa: F811
    run_program(engine, MIXED, lambda df: ~df[["n", "b"]])


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.any(skipna=False),
        lambda df: df.all(axis=1, skipna=False),
        lambda df: df.all(axis=1, bool_only=True),
    ],
)
def test_options_that_would_not_be_applied_are_refused(pd, engine, program):  # noqa: F811
    table = engine.load(MIXED)
    with pytest.raises(NotImplementedError, match=r"has not been implemented yet \[MARLIX-100119\]$"):
        program(engine.read(table))


# pandas' string dtype takes no truth down a column, nor across the rows where every column is
# of it or there are no rows; beside other dtypes with rows it combines the values as objects.
STRINGS = MIXED[["n", "s"]].assign(s=MIXED["s"].astype("string"), t=pandas.Series(list("xyzwv"), dtype="string"))
STRING_TRUTHS = {
    "down the columns": lambda df: df.any(),
    "of a series": lambda df: df["s"].all(),
    "across the rows of strings alone": lambda df: df[["s", "t"]].any(axis=1),
    "across no rows": lambda df: df.iloc[:0].all(axis=1),
    "across the rows beside numbers": lambda df: df.any(axis=1),
}


@pytest.mark.parametrize("program", STRING_TRUTHS.values(), ids=STRING_TRUTHS.keys())
def test_truth_of_the_string_dtype(pd, engine, program):  # noqa: F811
    marlix.configure(default_connection=engine.con)
    try:
        expected = program(STRINGS.copy())
    except TypeError as error:
        with pytest.raises(TypeError, match=re.escape(str(error)) + r" \[MARLIX-"):
            to_pandas(program(pd.DataFrame(STRINGS)))
    else:
        assert_same_result(expected, program(pd.DataFrame(STRINGS)))


INDEXED = {
    "isna under a row index": lambda df: df.set_index("s").isna(),
    "any across rows under a row index": lambda df: df.set_index(["s", "n"]).any(axis=1),
    "all under a row index": lambda df: df.set_index("n").all(),
    "notna of a column under a row index": lambda df: df.set_index("n")["f"].notna(),
    # Column labels holding NaN keep their kind and their name.
    "isna of a pivot whose column labels hold NaN": lambda df: df.pivot(index="n", columns="i", values="f").isna(),
}


@pytest.mark.parametrize("program", INDEXED.values(), ids=INDEXED.keys())
def test_row_labels_held_in_the_database_are_kept(pd, engine, program):  # noqa: F811
    run_program(engine, MIXED, program)


# Sums of 64-bit integers as NumPy gives them: exact where a double would round (it holds 53
# bits), and wrapped around past 2**63.
WHOLE_NUMBERS = pandas.DataFrame(
    {"k": [1, 1, 2], "a": np.array([2**62, 2**62, 1], dtype="int64"), "b": np.array([2**62, 1, -5], dtype="int64")}
)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df["a"].sum(),
        lambda df: df["b"].sum(),
        lambda df: df[["a", "b"]].sum(),
        lambda df: df.groupby("k").sum(),
        # No value to sum, or fewer than min_count.
        lambda df: df[df["k"] > 5][["a", "b"]].sum(),
        lambda df: df[["a", "b"]].sum(min_count=4),
    ],
    ids=["past 2**63", "exact", "columns", "groups", "no rows", "min_count"],
)
def test_sums_of_whole_numbers_are_numpys(pd, engine, program):
    run_program(engine, WHOLE_NUMBERS, program)


def test_sums_of_whole_numbers_beside_other_reductions_are_numpys(pd, engine):
    # Several reductions taken in one statement (as a summary's are) sum as one sum alone does.
    from marlix.core.common import REDUCE_FUNCTION
    from marlix.core.query_tree.relational import ReductionCell

    frame = engine.read(engine.load(WHOLE_NUMBERS))[["a", "b"]]._query_compiler._dataframe
    rows = [[ReductionCell(function)] * 2 for function in (REDUCE_FUNCTION.SUM, REDUCE_FUNCTION.MAX)]
    dtypes = pandas.Series([np.dtype("int64")] * 2, index=["a", "b"], dtype=object)
    got = frame.reduce_stacked(rows, dtypes, ["sum", "max"]).to_pandas()
    pandas.testing.assert_frame_equal(got, WHOLE_NUMBERS[["a", "b"]].agg(["sum", "max"]))
