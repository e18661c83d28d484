"""Group-by through Modin, end to end: keys, aggregations, aggregation by name, list or
mapping, the per-row functions and the rows each group keeps, each equal to pandas' answer
on the same data (values, dtypes, row and column labels) on each engine."""

import contextlib
import re

import numpy as np
import pandas
import pytest

import marlix

from tests.engines.test_row_order import sent_during, statements  # noqa: F401 - a fixture
from tests.harness import assert_same_result, run_program, to_pandas

NAN = np.nan

FRAME = pandas.DataFrame(
    {
        "k": ["b", "a", None, "b", "a", "c", "b", "a"],
        "it's": np.array([1, 2, 2, 1, 1, 2, 1, 1], dtype="int64"),
        "x": np.array([4, 2, 3, 1, 5, 6, 7, 0], dtype="int64"),
        "y y": [1.5, NAN, 2.0, NAN, 3.0, -1.0, 0.5, 2.5],
        "b": [True, False, True, True, False, True, False, True],
        "w": ["p", "q", None, "r", "p", None, "t", "q"],
    }
)
NUMBERS = ["x", "y y", "b"]
FRAMES = {"awkward": FRAME, "no rows": FRAME.iloc[:0], "one row": FRAME.iloc[[3]].reset_index(drop=True)}

AGGREGATIONS = {
    "sum": lambda df: df.groupby("k")[NUMBERS].sum(),
    "mean": lambda df: df.groupby("k")[NUMBERS].mean(),
    "median": lambda df: df.groupby("k")[["x", "y y"]].median(),
    "prod": lambda df: df.groupby("k")[["x", "y y"]].prod(),
    "std": lambda df: df.groupby("k")[["x", "y y"]].std(),
    "var, ddof 0": lambda df: df.groupby("k")[["x", "y y"]].var(ddof=0),
    "count": lambda df: df.groupby("k").count(),
    "size": lambda df: df.groupby("k").size(),
    "size, keys as columns": lambda df: df.groupby("k", as_index=False).size(),
    "min and max": lambda df: df.groupby("it's")[NUMBERS].agg(["min", "max"]),
    "min and max of text": lambda df: df[df["w"] >= "a"].groupby("it's").w.agg(["min", "max"]),
    # A group of no text has NaN for its extreme.
    "max of text, a group of none": lambda df: df.groupby("k")[["w"]].max(),
    "first": lambda df: df.groupby("it's").first(),
    "last": lambda df: df.groupby("it's").last(),
    "nunique": lambda df: df.groupby("it's").nunique(),
    "nunique with missing values": lambda df: df.groupby("it's").nunique(dropna=False),
    "skew": lambda df: df.groupby("it's")[["x", "y y", "b"]].skew(),
    "two keys": lambda df: df.groupby(["it's", "k"])[["x", "y y"]].sum(),
    "two keys, missing keys kept": lambda df: df.groupby(["k", "it's"], dropna=False)[["x"]].max(),
    "two keys, missing numbers and texts kept, unsorted": lambda df: df.groupby(["y y", "w"], dropna=False, sort=False).x.sum(),
    "keys as columns": lambda df: df.groupby("k", as_index=False)[["x", "y y"]].mean(),
    "groups in order of their first row": lambda df: df.groupby("k", sort=False)[["x"]].sum(),
    "missing key kept": lambda df: df.groupby("k", dropna=False)[["x", "y y"]].sum(),
    "missing key kept, unsorted": lambda df: df.groupby("k", dropna=False, sort=False).x.min(),
    "one column": lambda df: df.groupby("k").x.mean(),
    "one column, keys as columns": lambda df: df.groupby("k", as_index=False)["x"].sum(),
    "by a series of the frame": lambda df: df.groupby(df["it's"])[["x"]].sum(),
    "by values computed from a column": lambda df: df.groupby(df["x"] > 2)[["y y"]].sum(),
    "by values computed from a renamed column": lambda df: df.groupby(df["x"].rename("z") > 2)[["y y"]].sum(),
    "by computed values, every column": lambda df: df.groupby(df["x"] % 2).sum(numeric_only=True),
    "by a column and computed values": lambda df: df.groupby([df["k"], df["y y"].isna()])[["x"]].max(),
    "by computed values, keys as columns": lambda df: df.groupby([df["k"], df["x"] > 2], as_index=False)[["y y"]].sum(),
    "size by computed values, keys as columns": lambda df: df.groupby([df["k"], df["x"] % 2], as_index=False).size(),
    "agg by computed values, keys as columns": lambda df: df.groupby(df["x"] > 2, as_index=False).agg({"y y": "max"}),
    "by values computed from columns the frame renamed": lambda df: df.rename(columns={"x": "z"}).groupby(df["x"] > 2)[
        ["y y"]
    ].sum(),
    "by an unnamed computed series": lambda df: df.groupby(df["x"] + df["it's"])[["y y"]].max(),
    "by texts of other rows, paired by label": lambda df: df.groupby(df[df["x"] > 2]["k"]).x.sum(),
    "by numbers of a sorted series, missing key kept, unsorted": lambda df: df.groupby(
        df["y y"].sort_values(), dropna=False, sort=False
    )[["x"]].max(),
    "agg by computed texts": lambda df: df.groupby(df["k"].str.upper(), dropna=False).agg({"x": ["min", "max"]}),
    "by a level": lambda df: df.set_index("k").groupby(level=0)[["x", "y y"]].sum(),
    "by levels by name": lambda df: df.set_index(["k", "it's"]).groupby(level=["it's", "k"]).x.max(),
    # The columns' labels keep their name (the pivot's key) grouped by a level, with or
    # without columns left.
    "by a level's name, the columns' labels named": lambda df: df.pivot_table(
        index="k", columns="b", values="x", aggfunc="max").groupby(["k"]).count(),
    "by a level's name, no columns left": lambda df: df.pivot_table(
        index="k", columns="b", values="x", aggfunc="max")[[]].groupby("k").sum(),
    "idxmin": lambda df: df.groupby("k")[["x", "it's"]].idxmin(),
    "idxmax, keys as columns": lambda df: df.groupby("it's", as_index=False)[["x"]].idxmax(),
    "idxmin under labels of their own": lambda df: df.set_index("w").groupby("it's").x.idxmin(),
    # A group of missing values only is labelled NaN: whole-number labels are float64 in
    # every column, whichever groups a later step keeps.
    "idxmax of a group of missing values, then head": lambda df: df.groupby("w")[["x", "y y"]].idxmax().head(2),
    "agg by name": lambda df: df.groupby("k")[["x", "y y"]].agg("sum"),
    "agg by list": lambda df: df.groupby("k")[["x", "y y"]].agg(["sum", "mean", "count"]),
    "agg by mapping": lambda df: df.groupby("k").agg({"y y": "max", "x": "sum"}),
    "agg by mapping of lists": lambda df: df.groupby("k").agg({"x": ["min", "max"], "w": "first"}),
    "agg by mapping, keys as columns": lambda df: df.groupby("k", as_index=False).agg({"x": "sum"}),
    "agg by mapping of lists, keys as columns": lambda df: df.groupby(["k", "it's"], as_index=False).agg(
        {"x": ["min", "max"], "y y": "sum"}
    ),
    "agg by mapping to named functions": lambda df: df.groupby("k").agg(
        {"x": [("least", "min"), "sum"], "y y": [("top", np.max)]}
    ),
    "agg by mapping to named functions, keys as columns": lambda df: df.groupby("k", as_index=False).agg(
        {"x": [("least", "min"), ("total", "sum")]}
    ),
    "named aggregation, keys as columns": lambda df: df.groupby(["k", "b"], as_index=False).agg(
        top=("x", "max"), least=("x", "min")
    ),
    "agg of one column by list": lambda df: df.groupby("it's").x.agg(["sum", "max"]),
    "agg of a NumPy function pandas runs by its own name": lambda df: df.groupby("k")[["x", "y y"]].agg(np.nanmean),
    "agg of one column by NumPy functions, labelled by their names": lambda df: df.groupby("k").x.agg([np.nanmean, np.max]),
    "then head": lambda df: df.groupby("k")[["x"]].sum().head(2),
    "max of truth values, then compared": lambda df: df.groupby("it's")[["b"]].max().any(axis=1),
    "unique, missing key kept": lambda df: df.groupby("k", dropna=False)["y y"].unique(),
    "unique of texts and numbers, unsorted": lambda df: df.groupby("it's", sort=False).w.unique(),
    "unique of whole numbers": lambda df: df.groupby("k").x.unique(),
    "unique by two keys, unsorted": lambda df: df.groupby(["b", "it's"], sort=False, dropna=False).w.unique(),
    "corr": lambda df: df.groupby("k")[["x", "y y"]].corr(),
    "cov, missing key kept, unsorted": lambda df: df.groupby("k", dropna=False, sort=False)[["x", "y y", "b"]].cov(),
    "corr by two keys, at least two pairs": lambda df: df.groupby(["b", "it's"])[["x", "y y"]].corr(min_periods=2),
    "corr, keys as columns": lambda df: df.groupby("k", as_index=False)[["x", "y y"]].corr(),
    # The level of the paired columns keeps every label where no row remains.
    "corr, then no row kept": lambda df: df.groupby("it's")[["x", "y y"]].corr().pipe(lambda r: r[r["x"] > 1e9]),
    "cov by two keys as columns, unsorted": lambda df: df.groupby(["b", "k"], as_index=False, sort=False)[
        ["x", "y y"]
    ].cov(),
    # A key selected is its own values too.
    "the key selected": lambda df: df.groupby("it's")["it's"].agg(["sum", "count"]),
    "the key selected, running sum": lambda df: df.groupby("it's")["it's"].cumsum(),
    "the text key selected, unique": lambda df: df.groupby("k")["k"].unique(),
    "a series by itself": lambda df: df["y y"].groupby(df["y y"]).count(),
    "keys among the columns selected": lambda df: df.groupby("it's")[["it's", "x"]].sum(),
    "keys among the columns selected, keys as columns": lambda df: df.groupby("it's", as_index=False)[["x", "it's"]].max(),
    "keys among the columns selected, agg by list": lambda df: df.groupby(["k", "it's"])[["it's", "y y"]].agg(["min", "max"]),
    "a key selected beside a computed key": lambda df: df.groupby(["k", df["x"] > 2])[["k", "y y"]].max(),
    "one of two keys selected, unstacked": lambda df: df.groupby(["it's", "x"])["x"].sum().unstack(),
    "ohlc": lambda df: df.groupby("k").x.ohlc(),
    "ohlc, missing key kept, unsorted": lambda df: df.groupby("k", dropna=False, sort=False)["y y"].ohlc(),
}
CASES = [
    pytest.param(program, frame, id=f"{name}-{frame_name}")
    for name, program in AGGREGATIONS.items()
    for frame_name, frame in FRAMES.items()
    # pandas' arg-max of no rows with the keys as columns retypes them by a path of its own.
    if not (name == "idxmax, keys as columns" and frame_name == "no rows")
]


@pytest.mark.parametrize("program, frame", CASES)
def test_aggregations_as_pandas(pd, engine, program, frame):
    run_program(engine, frame, program)


# pandas gives a correlation or covariance matrix without groups the frame's own columns and
# dtypes, labelled by the keys alone; the steps after it build on that.
WITHOUT_GROUPS = {
    "cov, then arithmetic": lambda df: df.groupby("k", dropna=False)[["x", "y y"]].cov() * 2,
    "corr by two keys, then a selection": lambda df: df.groupby(["k", "b"])[["it's", "x"]].corr()[["x"]],
    "cov, keys as columns, then head": lambda df: df.groupby("k", as_index=False)[["x", "b"]].cov().head(1),
}


@pytest.mark.parametrize("program", WITHOUT_GROUPS.values(), ids=WITHOUT_GROUPS.keys())
@pytest.mark.parametrize("frame", [FRAME.iloc[:0], FRAME[FRAME["k"].isna()]], ids=["no rows", "missing keys only"])
def test_matrices_without_groups_as_pandas(pd, engine, program, frame):
    run_program(engine, frame, program)


@pytest.mark.parametrize(
    "rows",
    [lambda df: df.iloc[:0], lambda df: df[df["x"] > 1e9], lambda df: df[df["k"].isna()]],
    ids=["none", "none-after-a-filter", "missing-keys-only"],
)
def test_distinct_values_of_no_groups_keep_the_column_dtype_through_later_steps(pd, engine, rows):
    """pandas' distinct values of no groups are a column of the values' dtype, not of arrays,
    whether the frame is known to have no rows or not; the lazy dtypes say so too."""
    marlix.configure(default_connection=engine.con)  # a frame from memory knows it has no rows
    for program in (lambda df: df.groupby("k").x.unique().reset_index(), lambda df: df.groupby("k")["y y"].unique().head(1)):
        expected, got = program(rows(FRAME)), program(rows(pd.DataFrame(FRAME)))
        assert list(got.dtypes if got.ndim == 2 else [got.dtype]) == list(
            expected.dtypes if expected.ndim == 2 else [expected.dtype]
        )
        assert_same_result(expected, got)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.groupby("k")[["x", "it's"]].skew() * 2,
        lambda df: df.groupby(["k", "it's"], dropna=False)[["x", "y y"]].skew().iloc[:, ::-1],
        lambda df: df.groupby("k", as_index=False)[["x"]].skew(),
        lambda df: df.groupby("it's")[["y y", "x"]].idxmin() != 0,
        lambda df: df.groupby("k")[["y y"]].idxmax().reset_index(),
    ],
    ids=["skew, then arithmetic", "skew, missing key kept", "skew, keys as columns", "idxmin, then compared", "idxmax"],
)
@pytest.mark.parametrize("rows", [lambda df: df[df["x"] > 1e9], lambda df: df[df["k"].isna()]], ids=["filtered out", "missing keys only"])
def test_functions_of_no_groups_show_pandas_dtypes_through_later_steps(pd, engine, rows, program):
    """pandas keeps the columns' own dtypes for a skew or an arg-min of no groups (whole
    numbers, not floats; floats, not the labels' whole numbers): the lazy dtypes say so, where
    only a probe tells that no group is made, and the steps after build on them."""
    frame = engine.read(engine.load(FRAME))
    expected, got = program(rows(FRAME)), program(rows(frame))
    assert list(got.dtypes) == list(expected.dtypes)
    assert_same_result(expected, got)


@pytest.mark.parametrize("counted", [False, True], ids=["rows not counted", "rows counted"])
def test_idxmax_of_rows_whose_keys_are_all_missing_has_no_group(pd, engine, counted):
    """Rows known to be there make no group when every key is missing: pandas' arg-max of no
    groups keeps the floats' dtype, not the labels'."""
    rows = FRAME[FRAME["k"].isna()]
    frame = engine.read(engine.load(rows))
    if counted:
        assert len(frame) == len(rows)
    assert_same_result(rows.groupby("k")[["y y"]].idxmax(), frame.groupby("k")[["y y"]].idxmax())


@pytest.mark.parametrize("statistic", ["var", "std", "sem"])
def test_spread_with_no_degree_of_freedom_of_a_lone_infinity_is_nan(pd, engine, statistic):
    """A group of one infinite value deviates from itself by NaN, whichever sign it has; a
    group of one finite value by 0."""
    frame = pandas.DataFrame({"k": [1, 2, 3, 3, 4], "x": [np.inf, -np.inf, np.inf, 1.0, 2.5]})
    run_program(engine, frame, lambda df: getattr(df.groupby("k")[["x"]], statistic)(ddof=0))


ROW_FUNCTIONS = {
    "cumcount": lambda df: df.groupby("k").cumcount(),
    "cumcount from the end": lambda df: df.groupby("it's").cumcount(ascending=False),
    "cumcount, missing key kept": lambda df: df.groupby("k", dropna=False).cumcount(),
    "ngroup": lambda df: df.groupby("it's").ngroup(),
    "ngroup, missing key kept": lambda df: df.groupby("k", dropna=False).ngroup(),
    "ngroup in order of first rows": lambda df: df.groupby("k", sort=False, dropna=False).ngroup(),
    "cumsum": lambda df: df.groupby("it's")[["x", "y y"]].cumsum(),
    "cummin": lambda df: df.groupby("k").x.cummin(),
    "cummax, missing key kept": lambda df: df.groupby("k", dropna=False)[["y y"]].cummax(),
    "cummax and cummin of booleans": lambda df: df.groupby("it's")[["b"]].cummax().join(df.groupby("k").b.cummin(), rsuffix="m"),
    "head": lambda df: df.groupby("k").head(2),
    "head, all but the last": lambda df: df.groupby("it's").head(-1),
    "tail": lambda df: df.groupby("k", dropna=False).tail(1),
    "tail of one column": lambda df: df.groupby("k").x.tail(-2),
    "head under labels of their own": lambda df: df.set_index("w").groupby("it's").head(1),
    "cumprod, missing key kept": lambda df: df.groupby("k", dropna=False)[["x", "y y"]].cumprod(),
    "diff": lambda df: df.groupby("k")[["x", "y y"]].diff(),
    "diff from the rows after, missing key kept": lambda df: df.groupby("k", dropna=False).x.diff(-2),
    "diff after a sort": lambda df: df.sort_values("y y").groupby("it's")[["x"]].diff(),
    "pct_change": lambda df: df.groupby("k")[["x", "y y"]].pct_change(),
    "pct_change without a fill": lambda df: df.groupby("it's")[["x", "y y"]].pct_change(fill_method=None),
    "pct_change from the rows after, fill limit": lambda df: df.groupby("k")["y y"].pct_change(periods=-1, limit=1),
    "nth": lambda df: df.groupby("k").nth(1),
    "nth from the end, missing key kept": lambda df: df.groupby("k", dropna=False).nth(-1),
    "nth of several positions, keys as columns": lambda df: df.groupby("k", as_index=False).nth([1, -1]),
    "nth of a slice from the end": lambda df: df.groupby("it's").nth(slice(-3, -1)),
    "nth of a slice, missing key kept": lambda df: df.groupby("k", dropna=False).nth(slice(1, None)),
    "nth after a sort": lambda df: df.sort_values("x").groupby("it's").x.nth(0),
    "nth under labels of their own": lambda df: df.set_index("w").groupby("k").nth([0, 5]),
    "nth of a slice with a step, missing key kept": lambda df: df.groupby("k", dropna=False).nth(slice(0, None, 2)),
    "nth of a slice from the end with a step": lambda df: df.groupby("it's").nth(slice(-4, -1, 2)),
    "nth of a slice with a step, no start": lambda df: df.groupby("k").x.nth(slice(None, 3, 2)),
    "get_group": lambda df: df.groupby("k").get_group("b"),
    "get_group of two keys": lambda df: df.groupby(["k", "it's"]).get_group(("b", 1)),
    "get_group of one column": lambda df: df.groupby("b").x.get_group(True),
    "head of columns selected beside the key": lambda df: df.groupby("k")[["x", "w"]].head(1),
    "tail of a column selected beside a series key": lambda df: df.groupby(df["k"])[["y y"]].tail(1),
    "nth of columns selected beside two keys": lambda df: df.groupby(["k", "it's"])[["x"]].nth(0),
    "get_group of columns selected beside the key": lambda df: df.groupby("k")[["x"]].get_group("b"),
    "head of a selection holding the key": lambda df: df[["k", "x"]].groupby("k").head(1),
    "head of the key alone": lambda df: df[["k"]].groupby("k").head(1),
    "cumsum of columns selected with the key": lambda df: df.groupby("it's")[["x", "it's"]].cumsum(),
    "head of columns selected with the key": lambda df: df.groupby("k")[["k", "x"]].head(1),
    "tail of the key alone, missing key kept, keys as columns": lambda df: df[["k"]].groupby(
        "k", as_index=False, dropna=False
    ).tail(2),
    "cumsum by computed values": lambda df: df.groupby(df["x"] > 2).x.cumsum(),
    "head by computed values": lambda df: df.groupby(df["it's"] * 2).head(2),
    "cumsum by computed values, labels of whole numbers": lambda df: df[["x", "it's"]]
    .set_axis([0, 1], axis=1)
    .pipe(lambda d: d.groupby(d[1] > 1)[[0, 1]].cumsum()),
    "ffill": lambda df: df.groupby("k").ffill(),
    "bfill with a limit, two keys": lambda df: df.groupby(["k", "b"]).bfill(limit=1),
    "ffill of one column, missing key kept": lambda df: df.groupby("k", dropna=False)["y y"].ffill(),
    "ffill after a sort": lambda df: df.sort_values("x").groupby("k").ffill(),
    "fillna by value, missing key kept": lambda df: df.groupby("k", dropna=False)[["y y", "w"]].fillna(0),
    "fillna by mapping with a limit": lambda df: df.groupby("it's").fillna({"y y": 9, "w": "z"}, limit=1),
    "ffill by a level with missing labels": lambda df: df.set_index("k").groupby(level=0).ffill(),
    "pct_change by a level by name": lambda df: df.set_index(["k", "it's"]).groupby(level="it's")[["x", "y y"]].pct_change(),
    "cumsum and head by a level": lambda df: df.set_index(["it's", "w"]).groupby(level=[0]).x.cumsum().head(3),
    # Row labels of the frame's own, named, stay named as pandas keeps them.
    "cumsum under named labels": lambda df: df.set_index("w").groupby("k")[["x"]].cumsum(),
    "diff of one column under named labels": lambda df: df.set_index("x").groupby("it's")["y y"].diff(),
}
ROW_CASES = [
    pytest.param(program, frame, id=f"{name}-{frame_name}")
    for name, program in ROW_FUNCTIONS.items()
    for frame_name, frame in FRAMES.items()
    if frame_name != "no rows"
]


@pytest.mark.parametrize("program, frame", ROW_CASES)
def test_row_functions_as_pandas(pd, engine, program, frame):
    run_program(engine, frame, program)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.groupby("k").ffill(),
        lambda df: df.groupby("k")[["x", "b"]].bfill(limit=1),
        lambda df: df.groupby("k")[["x", "it's"]].cumsum(),
        lambda df: df.groupby("k").cumcount(),
        lambda df: df.groupby(df["y y"] > 1).x.cummax(),
        lambda df: df[df["k"].notna()].groupby("k")[["x", "b"]].bfill(),
        lambda df: df.groupby("k", dropna=False)[["x"]].cumsum(),
    ],
    ids=["ffill", "bfill", "cumsum", "cumcount", "by computed keys", "no key missing", "missing keys kept"],
)
def test_lazy_dtypes_where_a_row_misses_its_key(pd, engine, program):
    """A row whose key is missing gets missing values: whole numbers show as float64 and
    booleans as objects before the fetch as after it, as pandas gives them; where no key is
    missing they stay as they are."""
    got = program(engine.read(engine.load(FRAME)))
    expected = program(FRAME)
    lazy = got.dtypes
    assert_same_result(expected, got)
    if isinstance(expected, pandas.Series):
        assert lazy == expected.dtype
    else:
        assert list(lazy) == list(expected.dtypes)


def test_the_group_of_a_missing_text_key_is_labelled_nan(pd, engine):
    # pandas' testing takes None and NaN in an object index for the same; a user's list does not.
    program = lambda df: df.groupby("k", dropna=False)[["x"]].sum().index.tolist()  # noqa: E731
    got = program(engine.read(engine.load(FRAME)))
    expected = program(FRAME)
    assert got[-1] is not None and pandas.isna(got[-1]) and got[:-1] == expected[:-1]


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.groupby("k", as_index=False, dropna=False)[["x", "y y"]].sum(),
        lambda df: df.groupby("k", as_index=False, sort=False, dropna=False)[["x"]].var(),
        lambda df: df.groupby(["w", "k"], as_index=False, dropna=False)["x"].max(),
    ],
    ids=["sum", "var, unsorted", "two keys"],
)
def test_the_group_of_a_missing_text_key_as_a_column_is_nan(pd, engine, program):
    # As a column as well as a label (pandas' testing takes None for NaN there).
    got = run_program(engine, FRAME, program)
    assert repr(got._to_pandas()) == repr(program(FRAME))


def test_fillna_by_value_leaves_rows_of_a_missing_key_missing(pd, engine):
    """A row whose key is missing is in no group: pandas gives it missing values (its own
    answer for a value fill puts the other rows' values out of place, so the expectation is
    written out)."""
    got = engine.read(engine.load(FRAME)).groupby("k")[["y y", "x"]].fillna(0)
    expected = FRAME[["y y", "x"]].fillna(0).where(FRAME["k"].notna())
    pandas.testing.assert_frame_equal(got._to_pandas(), expected)


def test_get_group_of_texts_that_need_quoting(pd, engine):
    frame = pandas.DataFrame({"k": ["it's", "a\\b", "it's", None], "v": [1, 2, 3, 4]})
    for key in ("it's", "a\\b"):
        run_program(engine, frame, lambda df: df.groupby("k").get_group(key))


@pytest.mark.parametrize("frame", FRAMES.values(), ids=FRAMES.keys())
def test_distinct_values_of_a_series_as_pandas(pd, engine, frame):
    """A missing value once among them, in the order of their first row, the column's dtype."""
    df = engine.read(engine.load(frame))
    for column in ("y y", "w", "x", "b"):
        got, expected = df[column].unique(), frame[column].unique()
        assert got.dtype == expected.dtype, column
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize(
    "later",
    [lambda s: s.mode(dropna=False), lambda s: s + 1, lambda s: s.sort_values()],
    ids=["mode", "plus one", "sorted"],
)
def test_distinct_values_of_no_groups_are_values_to_later_steps(pd, engine, later):
    # pandas gives a column of the values' dtype, no arrays, which later steps compute on.
    frame = pandas.DataFrame({"k": [1.0, 2.0, np.nan], "x": np.array([4, 5, 6], dtype="int64")})
    run_program(engine, frame, lambda df: later(df[df["k"] > 5].groupby("k", dropna=False)["x"].unique()))


@pytest.mark.parametrize(
    "later",
    [
        lambda s: s.to_frame(), lambda s: s.head(2), lambda s: s.sort_index(ascending=False), lambda s: s.reset_index(),
        lambda s: s.apply(lambda v: f"{type(v).__name__} {v}"), lambda s: s.shift(1), lambda s: _concatenated(s),
        lambda s: s.fillna("a"),
    ],
    ids=["as a frame", "first rows", "sorted by key", "keys as a column", "a user function of each", "shifted",
         "concatenated", "filled, nothing missing"],
)
def test_distinct_values_within_groups_stay_arrays_through_later_steps(pd, engine, later):
    # pandas holds each group's distinct values in an array of the column's dtype, NaN as NaN.
    frame = pandas.DataFrame({"k": [1.0, 1.0, 2.0, np.nan], "x": [np.nan, 1.5, 0.0, 2.0], "s": ["a", "b", None, "a"]})
    df = engine.read(engine.load(frame))
    for column in ("x", "s"):
        expected = later(frame.groupby("k", dropna=False)[column].unique())
        got = later(df.groupby("k", dropna=False)[column].unique())._to_pandas()
        assert_same_result(expected, got)
        cells = [(a, b) for a, b in zip(pandas.DataFrame(got).iloc[:, -1], pandas.DataFrame(expected).iloc[:, -1])]
        assert all(type(a) is type(b) and getattr(a, "dtype", None) == getattr(b, "dtype", None) and repr(a) == repr(b)
                   for a, b in cells), cells  # fmt: skip


def test_truth_of_distinct_values_within_groups_is_refused(pd, engine):
    # NumPy's truth of an array is its one item's and raises for more: not built.
    df = engine.read(engine.load(pandas.DataFrame({"k": [1.0, 2.0, np.nan], "x": [0, 3, 0]})))
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10011e\]$"):
        df.groupby("k", dropna=False).x.unique().to_frame().all(axis=1)._to_pandas()


def _concatenated(s):
    import modin.pandas

    return (pandas if isinstance(s, pandas.Series) else modin.pandas).concat([s, s.iloc[:1], s.iloc[:0]])


def test_unique_datetimes_within_groups(pd, engine):
    """Each group's distinct datetimes, a missing one among them, in pandas' own arrays."""
    times = pandas.DataFrame(
        {
            "k": ["a", "b", "a", "a", None],
            "t": pandas.to_datetime(["2020-01-01", "2020-01-02", None, "2020-01-01", "2020-01-03"]),
        }
    )
    times["z"] = times["t"].dt.tz_localize("UTC")
    run_program(engine, times, lambda df: df.groupby("k", dropna=False).t.unique())
    run_program(engine, times, lambda df: df.groupby("k", sort=False).z.unique())
    # Zoned elsewhere than UTC (a frame from memory keeps the zone): the instants in that zone.
    marlix.configure(default_connection=engine.con)
    zoned = times.assign(z=times["z"].dt.tz_convert("America/New_York") - pandas.Timedelta(hours=3))
    for program in (lambda df: df.groupby("k").z.unique(), lambda df: _concatenated(df.groupby("k").z.unique())):
        expected, got = program(zoned), program(pd.DataFrame(zoned))._to_pandas()
        assert [repr(cell) for cell in got] == [repr(cell) for cell in expected]


FRAME_EXTREMES = {
    "idxmin": lambda df: df[["x", "y y", "it's"]].idxmin(),
    "idxmax": lambda df: df[["x", "y y"]].idxmax(),
    "idxmax under text labels": lambda df: df.set_index("w")[["x", "y y"]].idxmax(),
    "idxmin of a selection of rows": lambda df: df[df["x"] > 2][["y y"]].idxmin(),
    "idxmax of one column": lambda df: df["x"].idxmax(),
    "idxmax of a column of missing values, then head": lambda df: df[df["x"] == 1][["x", "y y"]].idxmax().head(1),
    # pandas lists the labels one by one: nullable labels give NumPy's dtypes, and a column
    # of missing values makes narrower floats float64 and booleans objects.
    "idxmin under nullable labels": lambda df: df.astype({"x": "Float64"}).set_index("x")[["y y"]].idxmin(),
    "idxmax under boolean labels, a column of missing values": lambda df: df[df["y y"].isna()]
    .set_index("b")[["y y", "x"]]
    .idxmax(),
    "idxmin by groups under narrower floats": lambda df: df.astype({"it's": "float32"})
    .set_index("it's")
    .groupby("w")[["y y"]]
    .idxmin(),
}


@pytest.mark.parametrize("program", FRAME_EXTREMES.values(), ids=FRAME_EXTREMES.keys())
def test_labels_of_column_extremes_as_pandas(pd, engine, program):
    run_program(engine, FRAME, program)


@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
def test_probe_for_a_group_without_values_runs_once_per_table_version(pd, engine, statements):  # noqa: F811
    """Whether a group's values are all missing (then pandas' labels are float64) is asked
    once while the table is unchanged, and again once it changed."""
    frame = pandas.DataFrame({"k": [1, 2, 1, 2], "x": [1.5, NAN, 2.5, NAN]})
    name = engine.load(frame)

    def labels():
        return engine.read(name).groupby("k").x.idxmax()._to_pandas()

    def probes(sent):
        return [statement for statement in sent if "HAVING COUNT(" in statement]

    for _ in range(2):
        pandas.testing.assert_series_equal(labels(), frame.groupby("k").x.idxmax())
    with sent_during(statements) as again:
        pandas.testing.assert_series_equal(labels(), frame.groupby("k").x.idxmax())
    assert probes(again) == []
    engine.execute(f"INSERT INTO {name} VALUES (2, 4.0)")
    grown = pandas.concat([frame, pandas.DataFrame({"k": [2], "x": [4.0]})], ignore_index=True)
    with sent_during(statements) as changed:
        pandas.testing.assert_series_equal(labels(), grown.groupby("k").x.idxmax())
    assert len(probes(changed)) == 1


@pytest.mark.parametrize(
    "no_rows", [lambda df: df.head(0), lambda df: df[df["x"] > 1e9]], ids=["known to be none", "filtered out"]
)
def test_labels_of_extremes_of_no_rows_are_refused_as_pandas(pd, engine, no_rows):
    df = no_rows(engine.read(engine.load(FRAME)))
    with pytest.raises(ValueError, match=r"argmax of an empty sequence \[MARLIX-40008c\]"):
        df[["x", "y y"]].idxmax()
    with pytest.raises(ValueError, match=r"argmin of an empty sequence \[MARLIX-40008c\]"):
        df["x"].idxmin()


# Booleans with missing values, an object column: without the missing ones the keys sort as
# booleans and the labels are booleans.
BOOLEAN_KEYS = pandas.DataFrame({"k": [True, None, False, True, None], "j": [1, 1, 2, 2, 1], "v": [1.5, 2, 3, 4, 5]})
BOOLEAN_KEY_PROGRAMS = {
    "sum": lambda df: df.groupby("k").sum(),
    "in order of first rows": lambda df: df.groupby("k", sort=False).v.max(),
    "with another key": lambda df: df.groupby(["j", "k"]).v.sum(),
    "size": lambda df: df.groupby("k").size(),
    "keys as columns": lambda df: df.groupby("k", as_index=False).sum(),
    "rows without a missing key": lambda df: df[df["j"] == 2].groupby("k").sum(),
    # No key left: pandas labels no group by objects.
    "no row selected": lambda df: df[df["j"] > 2].groupby("k").last(),
    "no row selected, with another key": lambda df: df[df["j"] > 2].groupby(["k", "j"]).v.sum(),
    "head": lambda df: df.groupby("k", dropna=False).head(1),
}


@pytest.mark.parametrize("program", BOOLEAN_KEY_PROGRAMS.values(), ids=BOOLEAN_KEY_PROGRAMS.keys())
@pytest.mark.parametrize("frame", [BOOLEAN_KEYS, BOOLEAN_KEYS.iloc[:0]], ids=["rows", "no rows"])
def test_keys_of_booleans_with_missing_values(pd, engine, program, frame):
    run_program(engine, frame.astype({"k": object}), program)


@pytest.mark.parametrize("sort", [True, False])
def test_missing_boolean_keys_kept_are_refused(pd, engine, sort):
    """pandas cannot sort these keys once a missing one is met and keeps an order of its own
    making; the labels' dtype then depends on the rows."""
    df = engine.read(engine.load(BOOLEAN_KEYS))
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100140\]$"):
        df.groupby("k", dropna=False, sort=sort).sum()


def test_rows_deleted_from_the_table_are_not_grouped(pd, engine):
    table = engine.load(FRAME)
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {engine.quote('x')} IN (4, 5)")
    expected = FRAME.drop(index=[0, 4]).reset_index(drop=True)
    for program in (
        lambda df: df.groupby("k")[["x", "y y"]].sum(),
        lambda df: df.groupby("k").first(),
        lambda df: df.groupby("k").head(1),
    ):
        pandas.testing.assert_frame_equal(program(engine.read(table))._to_pandas(), program(expected))


@contextlib.contextmanager
def queries_run(df, methods=("run_query_and_return_dataframe",)):
    """The queries whose rows the frame's connection fetches inside the block (through
    `methods`: the fetches of frames, by default)."""
    conn = df._query_compiler._dataframe._query_tree._conn
    run = []

    def recording(original):
        def record(query, *args, **kwargs):
            run.append(query)
            return original(query, *args, **kwargs)

        return record

    for method in methods:
        setattr(conn, method, recording(getattr(conn, method)))
    try:
        yield run
    finally:
        for method in methods:
            delattr(conn, method)


def test_one_grouping_query_with_a_limit_for_head(pd, engine):
    """A group-by aggregation is one statement with one GROUP BY, and a head of it is a
    LIMIT of that statement: no count, no second query."""
    table = engine.load(FRAME)
    df = engine.read(table)
    with queries_run(df) as run:
        got = df.groupby("k").agg({"x": ["sum", "max"], "y y": "mean"}).head(2)._to_pandas()
    pandas.testing.assert_frame_equal(got, FRAME.groupby("k").agg({"x": ["sum", "max"], "y y": "mean"}).head(2))
    assert len(run) == 1, run
    assert run[0].upper().count("GROUP BY") == 1
    assert engine.dialect().generate_limit_offset_clause(2, 0).upper() in run[0].upper()


@pytest.mark.parametrize("keep", [lambda g: g[g["x"] > 2], lambda g: g.iloc[1:]], ids=["filtered", "positions"])
def test_groups_labelled_by_position_are_numbered_once(pd, engine, keep):
    """Sorted groups labelled 0, 1, ... (as_index=False), some of them kept: where the dialect
    numbers sorted groups from one, their labels are those numbers less one, with no second
    window over every group."""
    df = engine.read(engine.load(FRAME))
    with queries_run(df) as run:
        got = keep(df.groupby("k", as_index=False)[["x", "y y"]].sum())._to_pandas()
    assert_same_result(keep(FRAME.groupby("k", as_index=False)[["x", "y y"]].sum()), got)
    dialect = engine.dialect()
    if "numbers_sorted_groups_from_one" not in dialect.refused_operations and dialect.numbers_sorted_groups_from_one():
        assert len(run) == 1 and run[0].upper().count(" OVER (") <= 1, run


# Groups sorted by one whole-number key, some of them kept, then merged: the merge compares
# the groups' order values only (the rows of one key of the other side come in the groups'
# order), so the groups' keys order them and no window numbers every group before the filter.
MERGED_ITEMS = pandas.DataFrame({"g": [40, 10, 30, 20, 10, 50, 30], "k": [3, 1, 3, 1, 1, 2, 3], "v": [5, 1, 2, 7, 3, 9, 4]})
MERGED_OTHER = pandas.DataFrame({"k": [3, 1, 2, 3, 1], "a": [0.5, 1.5, 2.5, 0.5, 1.5]})


def _kept_groups(items):
    groups = items.groupby("g", as_index=False).agg(k=("k", "max"), v=("v", "sum"))
    return groups[groups["v"] > 4]


GROUPS_MERGED = {
    # Two groups match the first row of the left: they come in the order of their keys.
    "on the right, whole": lambda items, other: other.merge(_kept_groups(items), on="k"),
    "on the left, sorted with ties, head": lambda items, other: (
        _kept_groups(items).merge(other, on="k").sort_values("a").head(4)
    ),
    "on the right of a left merge, columns": lambda items, other: (
        other.merge(_kept_groups(items), on="k", how="left")[["a", "g"]]
    ),
}


def _windows_over_group_keys(statement):
    keys = re.findall(r'GROUP BY\s+("[^"]+")', statement)
    return [key for key in keys if re.search(r"OVER \(ORDER BY " + re.escape(key) + r"[ )]", statement)]


@pytest.mark.parametrize("program", GROUPS_MERGED.values(), ids=GROUPS_MERGED.keys())
def test_groups_kept_then_merged_are_not_numbered(pd, engine, program):
    items, other = (engine.read(engine.load(frame)) for frame in (MERGED_ITEMS, MERGED_OTHER))
    with queries_run(items) as run:
        got = program(items, other)._to_pandas()
    assert_same_result(program(MERGED_ITEMS, MERGED_OTHER), got)
    dialect = engine.dialect()
    if "numbers_sorted_groups_from_one" not in dialect.refused_operations and dialect.numbers_sorted_groups_from_one():
        assert run and not any(_windows_over_group_keys(statement) for statement in run), run


def test_grouped_series_by_text_keys_is_one_statement(pd, engine):
    """No count of the groups before the fetch (a label of a group is never a reduction's
    row), and the groups are numbered by their keys alone, no first row sought per group."""
    df = engine.read(engine.load(FRAME))
    with queries_run(df, ("run_query_and_return_dataframe", "run_query_and_return_results")) as run:
        got = df.groupby("k").x.mean()._to_pandas()
    assert_same_result(FRAME.groupby("k").x.mean(), got)
    # A fetch may hand its statement on to the other method: the same text twice.
    assert len(set(run)) == 1, run
    assert "COUNT(" not in run[0].upper() and "MIN(" not in run[0].upper(), run[0]


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.groupby("k").ffill(limit=1),
        lambda df: df.groupby("k")[["x", "y y"]].pct_change(),
        lambda df: df.groupby("k", dropna=False).nth([0, -1]),
        lambda df: df.groupby("k")[["x", "y y"]].corr(),
        lambda df: df.groupby(df["x"] > 2)["y y"].unique(),
    ],
    ids=["ffill", "pct_change", "nth", "corr", "unique by a computed key"],
)
def test_functions_within_groups_are_one_statement(pd, engine, program):
    """Each is one statement over the table: windows partitioned by the keys, or a grouping."""
    df = engine.read(engine.load(FRAME))
    with queries_run(df) as run:
        got = program(df)._to_pandas()
    expected = program(FRAME)
    (pandas.testing.assert_frame_equal if isinstance(expected, pandas.DataFrame) else pandas.testing.assert_series_equal)(
        got, expected
    )
    assert len(run) == 1, run


@pytest.mark.parametrize("sort", [True, False], ids=["sorted", "unsorted"])
def test_distinct_values_of_one_column_take_no_window_over_the_rows(pd, engine, sort):
    """One column's distinct values per group come from its distinct (keys, value) pairs,
    grouped below the list, with no window partitioned over the table's rows (which a
    distributed warehouse runs badly). Texts that differ in case or by a trailing blank stay
    apart, as pandas lists them."""
    frame = FRAME.assign(w=["p", "P", None, "p ", "p", None, "t", "P"])
    df = engine.read(engine.load(frame))
    with queries_run(df) as run:
        got = df.groupby("k", sort=sort, dropna=False).w.unique()._to_pandas()
    assert_same_result(frame.groupby("k", sort=sort, dropna=False).w.unique(), got)
    assert len(run) == 1 and "PARTITION BY" not in run[0].upper(), run


REFUSED = [
    (lambda df: df.groupby("k").w.sum(), NotImplementedError, "100140"),
    (lambda df: df.groupby("k").w.std(), NotImplementedError, "100140"),
    (lambda df: df.groupby("k")[["x"]].sum(min_count=2), NotImplementedError, "100140"),
    (lambda df: df.groupby("k")[["x"]].agg(lambda v: v.sum()), NotImplementedError, "1000ec"),
    (lambda df: df.groupby("k")[["x"]].agg(["sum", "head"]), NotImplementedError, "100070"),
    (lambda df: df.groupby("k").ngroup(ascending=False), NotImplementedError, "100140"),
    (lambda df: df.groupby(df["x"].sort_values() > 2)[["y y"]].sum(), NotImplementedError, "10006b"),
    (lambda df: df.groupby(df[df["x"] > 2]["it's"])[["y y"]].sum(), NotImplementedError, "10006b"),
    (lambda df: df.groupby(level=0).ffill(), NotImplementedError, "100140"),
    (lambda df: df.groupby("k").b.cumprod(), NotImplementedError, "100140"),
    (lambda df: df.groupby("k")[["x"]].pct_change(freq="D"), NotImplementedError, "100140"),
    (lambda df: df.groupby("k").w.idxmin(), TypeError, "400026"),
    # pandas orders a group's texts against the NaN of a missing one, and raises.
    (lambda df: df.groupby("it's").w.min(), NotImplementedError, "10011d"),
    (lambda df: df.groupby("it's").agg({"w": "max", "x": "sum"}), NotImplementedError, "10011d"),
    (lambda df: df.groupby("k")[["x"]].idxmax(skipna=False), NotImplementedError, "100074"),
    (lambda df: df[["x"]].idxmax(skipna=False), NotImplementedError, "100140"),
    # pandas reports a label of a MultiIndex of one level as a tuple.
    (lambda df: df[["k"]].value_counts().idxmin(), NotImplementedError, "200041"),
    (lambda df: df.groupby("k").fillna(0, inplace=True), NotImplementedError, "1000b9"),
    (lambda df: df.groupby("k").fillna(pandas.Series([1])), ValueError, "50000a"),
    (lambda df: df.groupby("k").fillna(method="ffill", downcast="infer"), NotImplementedError, "100140"),
    (lambda df: df.groupby("k").fillna(), ValueError, "400015"),
    (lambda df: df.groupby("k").nth(slice(-2, None, 0)), NotImplementedError, "100140"),
    (lambda df: df.groupby("k").nth(slice(0, None, -1)), ValueError, "100140"),
    (lambda df: df.groupby("k").get_group("zz"), KeyError, "100140"),
    (lambda df: df.groupby("k").ohlc(), NotImplementedError, "100072"),
    (lambda df: df.groupby("k").w.ohlc(), pandas.errors.DataError, "100140"),
    (lambda df: df.groupby("k")[["x", "y y"]].corr(method="spearman"), NotImplementedError, "10006d"),
    (lambda df: df.groupby("k")[["x", "y y"]].cov(ddof=0), NotImplementedError, "10006e"),
    (lambda df: df.groupby("k")[["x", "w"]].cov(), NotImplementedError, "100140"),
    (lambda df: df.groupby("k").agg({"x": [("a", "sum"), ("b", np.sum)]}), NotImplementedError, "100140"),
    (lambda df: df.groupby("k").agg({"x": [("a", "sum"), np.max]}), NotImplementedError, "100140"),
    # Each row gets its group's result, which an aggregation of the groups is not.
    (lambda df: df.groupby("k").x.transform("mean"), NotImplementedError, "100140"),
    (lambda df: df.groupby("k")[["x"]].transform("sum"), NotImplementedError, "100140"),
    # pandas' own error: a key naming a row-label level and a column alike.
    (lambda df: df.groupby(df["x"].isna())[["x", "k"]].count().groupby("x").k.sum(), ValueError, "40008a"),
]


@pytest.mark.parametrize("program, kind, code", REFUSED)
def test_options_not_carried_out_are_refused(pd, engine, program, kind, code):
    table = engine.load(FRAME)
    with pytest.raises(kind, match=rf"\[MARLIX-{code}\]'?$"):
        program(engine.read(table))._to_pandas()


TIMES = pandas.DataFrame(
    {
        "k": [1, 2, 1, 1],
        "t": pandas.to_datetime(["2024-01-01 00:00", None, "2024-01-03 06:00", "2023-12-31 00:00"]),
        "x": [1.0, 2.0, 3.0, -1.5],
    }
)


@pytest.mark.parametrize(
    "program, refused",
    [
        # pandas gives durations; not built, as a frame's differences of datetimes are not.
        (lambda df: df.groupby("k").t.diff(), True),
        (lambda df: df.groupby("k").diff(-1), True),
        # A datetime key is no difference taken.
        (lambda df: df.groupby("t").diff(), False),
        (lambda df: df.groupby("t", dropna=False).x.diff(), False),
    ],
)
def test_differences_of_datetimes_within_groups_are_refused(pd, engine, program, refused):
    if refused:
        with pytest.raises(NotImplementedError, match=r"of dtype datetime64\[ns\] is not supported yet \[MARLIX-100142\]$"):
            program(engine.read(engine.load(TIMES)))
    else:
        run_program(engine, TIMES, program)


CATEGORIES = pandas.DataFrame(
    {
        "k": pandas.Categorical(["b", "a", None, "b"], categories=["a", "b", "c"]),
        "j": [1, 2, 2, 1],
        "x": [1.5, 2.0, 3.0, -1.0],
    }
)


@pytest.mark.parametrize(
    "program, refused",
    [
        (lambda df: df.groupby("k", observed=True).x.sum(), False),
        (lambda df: df.groupby("k", observed=True, as_index=False).agg({"x": "max"}), False),
        # pandas shows the category "c", which has no rows: not built.
        (lambda df: df.groupby("k").x.sum(), True),
        (lambda df: df.groupby("k").size(), True),
        (lambda df: df.groupby("k").agg({"x": "max"}), True),
        (lambda df: df.groupby(["k", "j"], as_index=False).x.count(), True),
    ],
)
def test_categorical_keys(pd, engine, program, refused):
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps the categories
    if refused:
        with pytest.raises(NotImplementedError, match=r"observed=False.*\[MARLIX-100140\]$"):
            program(pd.DataFrame(CATEGORIES))._to_pandas()
    else:
        assert_same_result(program(CATEGORIES), program(pd.DataFrame(CATEGORIES)))


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.groupby("k", observed=True).x.sum(),
        lambda df: df.groupby(["j", "k"], observed=True, dropna=False).x.max(),
        lambda df: df.groupby("k", observed=True).ngroup(),
    ],
    ids=["sum", "two keys, missing key kept", "ngroup"],
)
def test_categorical_keys_sort_in_category_order(pd, engine, program):
    marlix.configure(default_connection=engine.con)
    frame = CATEGORIES.assign(k=CATEGORIES["k"].cat.reorder_categories(["b", "a", "c"]))
    assert_same_result(program(frame), program(pd.DataFrame(frame)))


NULLABLE = pandas.DataFrame(
    {
        "k": np.array([1, 1, 2, 2, 3, 3], dtype="int64"),
        "n": pandas.array([3, None, None, None, 5, 2], dtype="Int64"),
        "x": pandas.array([1.5, None, -2.5, 0.0, 4.0, -0.5], dtype="Float64"),
        "b": pandas.array([True, None, None, None, False, True], dtype="boolean"),
    }
)
NULLABLE_PROGRAMS = {
    "sum": lambda df: df.groupby("k").sum(),
    "mean and std": lambda df: df.groupby("k")[["n", "b"]].agg(["mean", "std"]),
    "any and all, a group all missing": lambda df: df.groupby("k").agg({"n": ["any", "all"], "b": "all"}),
    "any": lambda df: df.groupby("k").any(),
    "median, keys as columns": lambda df: df.groupby("k", as_index=False)[["n", "x"]].median(),
    "skew": lambda df: df.groupby("k")[["n", "x"]].skew(),
    # Skews held as objects are numbers: equal to no text.
    "skews compared with texts": lambda df: (df.groupby("k")[["n", "x"]].skew() == "").join(
        df.groupby("k")[["n"]].skew() != "a", rsuffix="_ne"),
    "cumsum": lambda df: df.groupby("k")[["n", "x", "b"]].cumsum(),
    # A row whose key is missing turns whole numbers and booleans to Float64.
    "cumsum by a key that is missing": lambda df: df.groupby("b")[["n"]].cumsum(),
    "cumsum of booleans by a key that is missing": lambda df: df.groupby("n")[["b"]].cumsum(),
    "diff and pct_change": lambda df: df.groupby("k")[["n"]].diff().join(df.groupby("k")[["n"]].pct_change(), rsuffix="p"),
    "max of booleans": lambda df: df.groupby("k").b.max(),
    "unique": lambda df: df.groupby("k").x.unique(),
    "unique of booleans": lambda df: df.groupby("k").b.unique(),
    "unique of text": lambda df: df.assign(s=df["n"].astype("string")).groupby("k").s.unique(),
    "cummax and cummin of booleans": lambda df: df.groupby("k")[["b"]].cummax().join(df.groupby("k").b.cummin(), rsuffix="m"),
}


@pytest.mark.parametrize("program", NULLABLE_PROGRAMS.values(), ids=NULLABLE_PROGRAMS.keys())
def test_nullable_columns_keep_nullable_dtypes(pd, engine, program):
    """pandas answers a nullable column's group-by with nullable dtypes; the lazy dtypes say
    so before the fetch."""
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps its dtypes
    expected, got = program(NULLABLE), program(pd.DataFrame(NULLABLE))
    lazy = got.dtypes if isinstance(got, pd.DataFrame) else pandas.Series([got.dtype])
    assert list(lazy) == list(expected.dtypes if isinstance(expected, pandas.DataFrame) else [expected.dtype])
    assert_same_result(expected, got)


def test_skews_held_as_objects_ordered_against_a_text_are_refused(pd, engine):
    """pandas orders each skew against the text: it raises at a number, and is False at a
    missing one, so the rows would decide."""
    marlix.configure(default_connection=engine.con)
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10011a\]$"):
        pd.DataFrame(NULLABLE).groupby("k")[["n", "x"]].skew() <= ""


@pytest.mark.parametrize("rows", [slice(None), slice(0)], ids=["rows", "no rows"])
def test_differences_in_pandas_dtypes(pd, engine, rows):
    # 8- and 16-bit whole numbers give float32; other whole numbers stay whole numbers where
    # no row is there to shift (no rows, or periods=0, where a row without a key is its own
    # difference too), and the steps after build on that.
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps its dtypes
    frame = pandas.DataFrame(
        {
            "k": ["a", "b", None, "a"],
            "i": np.array([1, 2, 3, 4], dtype="int16"),
            "n": [1, 2, 3, 4],
            "u": np.array([1, 2, 3, 4], dtype="uint8"),
        }
    )
    for program in (
        lambda df: df.groupby("k")[["i", "n"]].diff(),
        lambda df: df.groupby("k")[["i", "n"]].diff().n * 2,
        lambda df: df.groupby("k").diff(periods=0),
    ):
        assert_same_result(program(frame.iloc[rows]), program(pd.DataFrame(frame.iloc[rows])))


def test_running_values_beside_a_missing_key_are_refused_where_pandas_gives_nan(pd, engine):
    # pandas leaves NaN, apart from pandas.NA, in a nullable column where a row whose key is
    # missing holds a value ("n" missing beside 0.0 here); a missing value stays missing.
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps its dtypes
    frame = pd.DataFrame(NULLABLE)
    for program in (lambda df: df.groupby("n")[["x"]].cummin(), lambda df: df.groupby("b")[["x"]].cumsum()):
        with pytest.raises(NotImplementedError, match=r"NaN apart from its missing values.*\[MARLIX-100140\]$"):
            program(frame)
    assert_same_result(NULLABLE[NULLABLE["x"].isna() | NULLABLE["n"].notna()].groupby("n")[["x"]].cummin(),
                       frame[frame["x"].isna() | frame["n"].notna()].groupby("n")[["x"]].cummin())


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.groupby("k").sum(),
        lambda df: df.groupby("k")[["x"]].median(),
        lambda df: df.groupby("k", as_index=False).max(),
        lambda df: df.groupby("k").agg(["sum", "min"]),
        lambda df: df.groupby("k").cumsum(),
        lambda df: df.groupby("k").head(1),
    ],
    ids=["sum", "selected", "keys as columns", "list of functions", "cumsum", "head"],
)
def test_name_of_the_column_labels_is_kept(pd, engine, program):
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps the name
    frame = pandas.DataFrame({"k": [1, 1, 2], "x": [1, 2, 3], "y": [4.0, 5.0, 6.0]})
    frame.columns.name = "s"
    assert_same_result(program(frame), program(pd.DataFrame(frame)))


INFINITIES = pandas.DataFrame(
    {
        "k": [1, 1, 1, 2, 2, 3, 3, 4, 4, 1],
        "x": [1.0, np.inf, 2.0, np.inf, NAN, 3.0, -np.inf, -np.inf, np.inf, NAN],
    }
)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.groupby("k").x.sum(),
        lambda df: df.groupby("k")[["x"]].mean(),
        lambda df: df.groupby("k").agg({"x": ["sum", "mean", "max"]}),
        lambda df: df.groupby("k").x.cumsum(),
        lambda df: df.groupby("k").agg(least=("x", "min"), most=("x", "max"), first=("x", "first"), last=("x", "last")),
        lambda df: df.groupby("x", dropna=False).k.sum(),
    ],
    ids=["sum", "mean", "agg", "cumsum", "extremes and ends", "infinite keys"],
)
def test_sums_of_infinite_values_as_pandas(pd, engine, program):
    """pandas adds a group's floats with a running compensation, which an infinite value makes
    NaN: a sum with a value after an infinite one is NaN, and so is a running sum after one."""
    run_program(engine, INFINITIES, program)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.groupby("k", dropna=False)[["x"]].sum(),
        lambda df: df.groupby("k", dropna=False, sort=False).x.skew(),
    ],
    ids=["sum", "skew, unsorted"],
)
def test_group_of_a_missing_text_key_is_labelled_nan(pd, engine, program):
    expected, got = program(FRAME), program(engine.read(engine.load(FRAME)))
    assert_same_result(expected, got)
    assert [label if isinstance(label, str) else repr(label) for label in got.index.to_list()] == [
        label if isinstance(label, str) else repr(label) for label in expected.index.to_list()
    ]


def test_groups_of_the_row_labels_and_group_indices(pd, engine):
    frame = pandas.DataFrame({"x": [1, 2, 3, 4], "y": [0.5, 1.5, 2.5, 3.5]}, index=["g1", "g2", "g1", "g1"])
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps its labels
    df = pd.DataFrame(frame)
    assert_same_result(frame.groupby(frame.index).sum(), df.groupby(df.index).sum())
    assert_same_result(frame.x.groupby(frame.index).max(), df.x.groupby(df.index).max())
    assert {key: list(rows) for key, rows in df.groupby(df.index).indices.items()} == {
        key: list(rows) for key, rows in frame.groupby(frame.index).indices.items()
    }
    assert {key: list(rows) for key, rows in df.groupby("x").groups.items()} == {
        key: list(rows) for key, rows in frame.groupby("x").groups.items()
    }
    # Group indices computed from a sample cut at the row-transfer limit would be wrong.
    marlix.configure(row_transfer_limit=3)
    with pytest.raises(NotImplementedError, match=r"above the row transfer limit of 3 \[MARLIX-"):
        df.groupby("x").indices


NARROW = pandas.DataFrame(
    {
        "k": [1, 1, 2, 2],
        "i": np.array([100, 100, -3, 1], dtype="int8"),
        "j": np.array([1, 2, 3, 4], dtype="int16"),
        "u": pandas.array([200, None, 100, 1], dtype="UInt8"),
        "v": pandas.array([1, None, 2, 3], dtype="UInt8"),
    }
)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.groupby("k").sum(),
        lambda df: df.groupby("k").cumsum(),
        lambda df: df.groupby("k")[["j", "v"]].prod(),
        lambda df: df.groupby("k").agg({"i": ["sum", "max"], "v": "sum"}),
    ],
    ids=["sum", "cumsum", "prod", "agg"],
)
def test_sums_of_narrow_whole_numbers_keep_their_dtype_where_they_fit(pd, engine, program):
    """pandas answers in the column's own dtype when every result fits it, in 64 bits
    otherwise; the lazy dtypes say the same."""
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps its dtypes
    expected, got = program(NARROW), program(pd.DataFrame(NARROW))
    assert list(got.dtypes) == list(expected.dtypes)
    assert_same_result(expected, got)


# Booleans with missing values, held as objects: PostgreSQL has no extreme of truth values,
# which are compared as numbers and read back as truth values.
TRUTHS_WITH_MISSING = pandas.DataFrame({"k": ["x", "y", "x", "z", "y"], "c": [True, None, False, None, False]})
EXTREMES_OF_TRUTHS = {
    "max": lambda df: df.groupby("k")["c"].max(),
    "min of a frame": lambda df: df.groupby("k")[["c"]].min(),
    "max, missing keys kept": lambda df: df.assign(k=df["k"].where(df["k"] != "z")).groupby("k", dropna=False)["c"].max(),
}


@pytest.mark.parametrize("program", EXTREMES_OF_TRUTHS.values(), ids=EXTREMES_OF_TRUTHS.keys())
def test_extremes_of_truth_values_with_missing_ones(pd, engine, program):
    run_program(engine, TRUTHS_WITH_MISSING, program)


def test_running_sums_within_groups_start_at_zero(pd, engine):
    # pandas adds each float to a sum that starts at 0, so a group of -0.0 runs at 0.0 (the
    # sign is compared by repr: pandas' testing takes -0.0 for 0.0).
    frame = pandas.DataFrame({"k": [1, 1, 2, 2], "x": [-0.0, -0.0, 1.0, -1.0], "i": [0, -1, 2, 3]})
    got = run_program(engine, frame, lambda df: df.groupby("k")[["x", "i"]].cumsum())
    assert [repr(value) for value in got._to_pandas()["x"]] == ["0.0", "0.0", "1.0", "0.0"]


# pandas lists idxmin's and idxmax's labels, NaN for a column or group without a value, and
# infers the dtype of that list; rows whose keys are all missing make no group at all.
NO_VALUE_LABELS = pandas.DataFrame(
    {"s": ["a", "b", "c"], "x": [NAN, NAN, NAN], "y": [1.0, NAN, 3.0], "g": [NAN, NAN, NAN]}
)
IDX_WITHOUT_VALUES = {
    "only columns without a value, text labels": lambda df: df.set_index("s")[["x"]].idxmax(),
    "a column without a value beside another, text labels": lambda df: df.set_index("s")[["x", "y"]].idxmin(),
    "a column without a value, whole-number labels": lambda df: df[["x", "y"]].idxmax(),
    "groups of keys all missing": lambda df: df.assign(g=df["y"] * NAN).groupby("g")[["y"]].idxmax(),
}


@pytest.mark.parametrize("program", IDX_WITHOUT_VALUES.values(), ids=IDX_WITHOUT_VALUES.keys())
def test_idxmin_and_idxmax_without_values_as_pandas(pd, engine, program):
    run_program(engine, NO_VALUE_LABELS, program)


def test_idxmax_refuses_a_missing_label_of_a_nullable_dtype(pd, engine):
    """pandas.NA among the labels found makes objects of the others, so that which rows hold
    the extremes tells the dtype: refused where such a label is there, answered where none is."""
    marlix.configure(default_connection=engine.con)
    for labels in (pandas.array([True, None, False], dtype="boolean"), pandas.array([1, None, 3], dtype="Int64")):
        frame = pandas.DataFrame({"v": [1.0, 2.0, NAN], "w": [3.0, 2.0, 1.0]}, index=labels)
        kept = frame[frame.index.notna()]
        assert_same_result(kept.idxmax(), pd.DataFrame(kept).idxmax())
        for program in (lambda df: df.idxmax(), lambda df: df.v.idxmin()):
            with pytest.raises(NotImplementedError, match=r"\[MARLIX-100200\]$"):
                to_pandas(program(pd.DataFrame(frame)))
