"""Running aggregates, shift, diff, pct_change, and rolling and expanding windows through
Modin on each engine, compared with pandas; the refusals of the options not carried out."""

import numpy as np
import pandas
import pandas.testing as tm
import pytest

import marlix

from tests.engines.test_row_order import sent_during, statements  # noqa: F401
from tests.harness import assert_same_result, run_program, to_pandas

# Missing values (a leading one too), zeros and negatives for products, repeated values, a
# column label that needs quoting.
DATA = pandas.DataFrame(
    {
        "a": [np.nan, 2.0, -3.0, np.nan, 0.5, 4.0, -1.0, 2.0, np.nan, 6.0],
        "it's": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
        "z": [1.5, -2.0, 0.0, 3.0, -1.5, np.nan, 2.0, 2.0, -4.0, 1.0],
    }
)
# Text and datetimes beside the numbers.
MIXED = DATA.assign(
    s=["x", "y", None, "z", "x", "y", "z", None, "x", "y"],
    t=pandas.to_datetime(["2021-01-03", None, "2021-01-01", "2021-01-05", None, "2021-01-02"] * 2)[:10],
)

RUNNING = {
    "cumsum": lambda df: df.cumsum(),
    "cumsum without skipping": lambda df: df.cumsum(skipna=False),
    "cumprod": lambda df: df.cumprod(),
    "cumprod without skipping": lambda df: df.cumprod(skipna=False),
    "cummin": lambda df: df.cummin(),
    "cummax without skipping": lambda df: df.cummax(skipna=False),
    "series cumsum": lambda df: df["it's"].cumsum(),
    "cumprod of whole numbers": lambda df: df[["it's"]].cumprod(),
    "cumsum of a filter": lambda df: df[df["z"] > -1.8].cumsum(),
    "cummax of a sort": lambda df: df.sort_values("z", kind="stable").cummax(),
    "filter of a cumsum": lambda df: df.cumsum()[lambda d: d["it's"] > 10],
    "head of a cumsum": lambda df: df.cumsum().head(4),
    # Rows past the first of a window over earlier rows read the rows before them too.
    "later rows of a shift of a sort": lambda df: df.sort_values("z").shift(1).iloc[2:6],
    "later rows of a cumsum of a sort": lambda df: df.sort_values("z").cumsum().tail(-3),
    # A window ordered by values reads every row: the head is taken after it, not of its input.
    "head of a rank of a filter": lambda df: df[df["z"] > -1.8].rank(method="max", ascending=False).head(3),
}

AWAY = {
    "shift": lambda df: df.shift(2),
    "shift back": lambda df: df.shift(-3),
    "shift with a fill value": lambda df: df.shift(1, fill_value=0),
    "shift of whole numbers with a fill value": lambda df: df[["it's"]].shift(-2, fill_value=-1),
    "shift beyond the rows": lambda df: df.shift(12),
    "series shift of a filter": lambda df: df[df["z"] > 0]["z"].shift(1),
    "diff": lambda df: df.diff(),
    "diff of two back": lambda df: df.diff(2),
    "diff ahead": lambda df: df.diff(-1),
    "pct_change": lambda df: df.pct_change(),
    "pct_change filling back with a limit": lambda df: df.pct_change(2, fill_method="bfill", limit=1),
    "pct_change without filling": lambda df: df.pct_change(fill_method=None),
    "pct_change of two ahead": lambda df: df.pct_change(-2, fill_method=None),
    "diff of a sort": lambda df: df.sort_values("z").diff(),
}

ROLLING = {
    f"rolling {name}": (lambda name: lambda df: getattr(df.rolling(3), name)())(name)
    for name in ("sum", "mean", "std", "var", "min", "max", "count", "sem", "median")
}
ROLLING.update(
    {
        "rolling min_periods": lambda df: df.rolling(3, min_periods=1).sum(),
        "rolling min_periods 0": lambda df: df.rolling(2, min_periods=0).sum(),
        "rolling centred": lambda df: df.rolling(3, center=True).mean(),
        "rolling centred even window": lambda df: df.rolling(4, center=True, min_periods=2).max(),
        "rolling window of one": lambda df: df.rolling(1).sum(),
        "rolling window longer than the rows": lambda df: df.rolling(12).mean(),
        "rolling std ddof 0": lambda df: df.rolling(4).std(ddof=0),
        "rolling count min_periods": lambda df: df.rolling(3, min_periods=1).count(),
        "rolling agg by name": lambda df: df.rolling(3).agg("mean"),
        "rolling agg by NumPy function": lambda df: df.rolling(3).agg(np.max),
        "rolling agg by mapping": lambda df: df.rolling(2).agg({"z": "sum", "a": np.std}),
        "rolling agg by list": lambda df: df.rolling(2).agg(["sum", "min"]),
        # The functions' names are a level below the columns' own, which keep their names.
        "rolling agg by list of columns of levels": lambda df: df.assign(p=df["z"] > 0)
        .pivot_table(index="it's", columns="p", values=["a"], aggfunc="max")
        .rolling(2)
        .agg(["sum", "max"]),
        "rolling agg mapping to a list": lambda df: df.rolling(2, min_periods=1).agg({"z": ["max", "mean"]}),
        "series rolling agg by list": lambda df: df["z"].rolling(2).agg(["sum", "mean"]),
        "series rolling mean": lambda df: df["z"].rolling(2).mean(),
        "rolling mean of a filter": lambda df: df[df["z"] != 0].rolling(2).mean(),
        "rolling median": lambda df: df.rolling(4).median(),
        "rolling median min_periods centred": lambda df: df.rolling(4, min_periods=1, center=True).median(),
        "rolling quantile centred": lambda df: df.rolling(3, center=True).quantile(0.75),
        "rolling skew min_periods": lambda df: df.rolling(5, min_periods=3).skew(),
        "rolling quantile": lambda df: df.rolling(3).quantile(0.25),
        "rolling skew": lambda df: df.rolling(4).skew(),
        "rolling rank": lambda df: df.rolling(3).rank(),
        "rolling rank min descending": lambda df: df.rolling(3).rank(method="min", ascending=False),
        # A centred window ranks its last value, not the row's own.
        "rolling rank centred": lambda df: df.rolling(3, center=True).rank(),
        "rolling rank centred even window": lambda df: df.rolling(4, center=True).rank(method="max", ascending=False),
        "rolling rank centred two rows": lambda df: df.rolling(2, center=True, min_periods=1).rank(method="min"),
        "gaussian std": lambda df: df.rolling(4, win_type="gaussian").std(std=2.0),
        "gaussian mean": lambda df: df.rolling(4, win_type="gaussian").mean(std=1.5),
        "gaussian sum": lambda df: df[["it's", "z"]].rolling(3, win_type="gaussian").sum(std=1.0),
        "gaussian variance of one row": lambda df: df.rolling(1, win_type="gaussian").var(std=0.5),
        # Computed over the window's rows joined to each row: a later step reads the results.
        "rolling rank clipped by itself": lambda df: (lambda r: r["z"].clip(r["z"] - 1, r["a"]))(
            df.rolling(2, center=True, min_periods=1).rank()
        ),
    }
)

EXPANDING = {
    f"expanding {name}": (lambda name: lambda df: getattr(df.expanding(), name)())(name)
    for name in ("sum", "mean", "std", "var", "min", "max", "count", "median")
}
EXPANDING.update(
    {
        "expanding min_periods": lambda df: df.expanding(3).mean(),
        "expanding count min_periods": lambda df: df.expanding(3).count(),
        "expanding var ddof 0": lambda df: df.expanding(2).var(ddof=0),
        "expanding agg by list": lambda df: df.expanding(2).aggregate(["max", "sum"]),
        "expanding median min_periods": lambda df: df.expanding(4).median(),
        "expanding kurt": lambda df: df.expanding(4).kurt(),
        "series expanding sum": lambda df: df["a"].expanding().sum(),
        # pandas takes the size of an expanding window's indexer, 0: no values sum to 0.0.
        "expanding sum min_periods None": lambda df: df.expanding(min_periods=None).sum(),
        "expanding min_periods None": lambda df: df.expanding(min_periods=None).aggregate(["mean", "count", "max"]),
    }
)

PROGRAMS = {**RUNNING, **AWAY, **ROLLING, **EXPANDING}

MIXED_PROGRAMS = {
    "shift of text and datetimes": lambda df: df.shift(1),
    "shift of text with a fill value": lambda df: df[["s"]].shift(-1, fill_value="it's"),
    # Truth values beside the NaN of the rows left empty, objects (shown, NaN not None).
    "shift of truth values": lambda df: repr(df.assign(b=df["z"] > 0)[["b", "it's"]].shift(2)),
    "shift of truth values, filled": lambda df: df.assign(b=df["z"] > 0)["b"].shift(-3).fillna(True),
    "cummin of datetimes": lambda df: df[["t"]].cummin(),
    "cummax of datetimes without skipping": lambda df: df[["t", "z"]].cummax(skipna=False),
    "rolling count of text and datetimes": lambda df: df.rolling(2).count(),
    "rolling agg count of text": lambda df: df.rolling(3, min_periods=1).agg({"s": "count", "a": "max"}),
}


# Texts that a language's collation orders otherwise than by code point ("B" < "Z" < "a" <
# "ä" < "é" to pandas), ties among them, and a column with missing texts.
TEXTS = pandas.DataFrame(
    {"w": ["b", "a", "B", "é", "Z", "a", "ä"], "m": ["b", None, "B", "é", "Z", "a", None], "n": [3, 1, 2, 2, 5, 0, 1]}
)
TEXT_PROGRAMS = {
    "rank": lambda df: df.rank(),
    "rank first, descending": lambda df: df.rank(method="first", ascending=False),
    "rank min as fractions": lambda df: df["m"].rank(method="min", pct=True),
    "rank dense of nullable text": lambda df: df["m"].astype("string").rank(method="dense"),
    "cummax": lambda df: df[["w", "n"]].cummax(),
    "cummin of a series": lambda df: df["w"].cummin(),
}


@pytest.mark.parametrize("program", TEXT_PROGRAMS.values(), ids=TEXT_PROGRAMS.keys())
def test_texts_ranked_and_running_extremes_by_code_point(pd, engine, program):
    run_program(engine, TEXTS, program)


@pytest.mark.parametrize("function", ["cummax", "cummin"])
def test_running_extremes_of_texts_with_missing_ones_raise_as_pandas(pd, engine, function):
    df = engine.read(engine.load(TEXTS))
    with pytest.raises(TypeError, match="not supported between instances of 'str' and 'float'.*40003d"):
        getattr(df["m"], function)()._to_pandas()


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_windows_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


@pytest.mark.parametrize("program", MIXED_PROGRAMS.values(), ids=MIXED_PROGRAMS.keys())
def test_windows_of_text_and_datetimes_as_pandas(pd, engine, program):
    run_program(engine, MIXED, program)


# A group's ffill shows a text's missing values as NaN, where does of truth values; shift
# fills the rows it leaves empty with None beside them, and a later shift moves both along.
SHIFTS_BESIDE_NAN = {
    "texts down": lambda df: df[["it's", "s"]].groupby("it's").ffill().shift(1)["s"],
    "texts up": lambda df: df[["it's", "s"]].groupby("it's").ffill().shift(-2)["s"],
    "texts shifted twice": lambda df: df[["it's", "s"]].groupby("it's").ffill().shift(1).shift(2)["s"],
    "truth values": lambda df: (df["it's"] > 4).where(df["z"] > 0).shift(2),
    "truth values of a frame shifted twice": lambda df: df[["it's"]].gt(4).where(df["z"] > 0).shift(1).shift(-1)["it's"],
}


@pytest.mark.parametrize("program", SHIFTS_BESIDE_NAN.values(), ids=SHIFTS_BESIDE_NAN.keys())
def test_shift_fills_objects_shown_missing_as_nan_with_none(pd, engine, program):
    expected = program(MIXED)
    got = to_pandas(run_program(engine, MIXED, program))
    kinds = [None if value is None else "nan" if value != value else value for value in got]
    assert kinds == [None if value is None else "nan" if value != value else value for value in expected]
    assert None in kinds and "nan" in kinds


def test_running_product_through_infinities_zeros_and_overflow(pd, engine):
    frame = pandas.DataFrame({"zero after infinity": [2.0, np.inf, 0.0, 3.0], "overflow": [1e300, 1e300, -2.0, 5.0]})
    run_program(engine, frame, lambda df: df.cumprod())


def test_running_product_of_floats_exact_or_refused(pd, engine):
    # NumPy rounds after each factor in the row order; the product is given where no step
    # rounds (whole numbers, powers of two beside one other factor), with a zero's sign, and
    # refused elsewhere.
    frame = pandas.DataFrame({"k": [1, 2, 1, 1, 2], "x": [3.0, np.nan, -7.0, 0.0, 5.0], "y": [0.1, 2.0, -0.5, 4.0, 0.25]})
    table = engine.load(frame)
    for program in (lambda df: df[["x", "y"]].cumprod(), lambda df: df.groupby("k").cumprod()):
        got, expected = to_pandas(program(engine.read(table))), program(frame)
        tm.assert_frame_equal(got, expected, check_exact=True)
        assert np.signbit(got.to_numpy()).tolist() == np.signbit(expected.to_numpy()).tolist()
    rounded = engine.read(engine.load(pandas.DataFrame({"x": [0.1, 0.2, 0.3]})))
    with pytest.raises(NotImplementedError, match=r"NumPy rounds.*\[MARLIX-10011d\]"):
        rounded.cumprod()._to_pandas()


def test_running_product_of_whole_numbers_exact_or_refused(pd, engine):
    # Exact up to 2**40, which the factors' logarithms still give back once rounded.
    near_the_bound = pandas.DataFrame({"n": [1048573, -1, 1048571, 1, 0, 7]})
    run_program(engine, near_the_bound, lambda df: df.cumprod())
    # Beyond it the logarithms lose digits: refused rather than answered approximately.
    large = engine.read(engine.load(pandas.DataFrame({"n": [999983, 999979, 999961, 7]})))
    with pytest.raises(NotImplementedError, match=r"2\*\*40.*\[MARLIX-10011d\]"):
        large.cumprod()._to_pandas()
    # The same within groups.
    grouped = pandas.DataFrame({"k": [1, 2, 1, 1, 2], "n": [1048573, 3, -1, 1048571, 5]})
    run_program(engine, grouped, lambda df: df.groupby("k").n.cumprod())
    large_groups = engine.read(engine.load(pandas.DataFrame({"k": [1, 1, 1], "n": [999983, 999979, 999961]})))
    with pytest.raises(NotImplementedError, match=r"2\*\*40.*\[MARLIX-10011d\]"):
        large_groups.groupby("k").n.cumprod()._to_pandas()


# pandas makes an infinity missing before it aggregates a window, so that it is not among
# the values a window needs, but counts it (a count, and a standard error's denominator).
INFINITIES = pandas.DataFrame(
    {
        "x": [np.nan, 1.5, -2.0, np.inf, 0.0, -np.inf, 2.0, 3.0],
        "y": [1.0, 2.0, -1.0, 0.5, 3.0, 2.0, 1.0, 0.0],
        "n": [3, 1, 4, 1, 5, 9, 2, 6],
    }
)
WINDOWS_OF_INFINITIES = {
    f"{kind} {name}": (lambda window, name: lambda df: getattr(window(df), name)())(window, name)
    for kind, window in (
        ("rolling", lambda df: df.rolling(3, min_periods=1)),
        ("full rolling", lambda df: df.rolling(2)),
        ("expanding", lambda df: df.expanding(2)),
    )
    for name in ("sum", "mean", "min", "max", "std", "var", "median", "skew", "kurt", "count", "sem", "rank", "cov")
}
WINDOWS_OF_INFINITIES["rolling agg by mapping"] = lambda df: df.rolling(2).agg({"x": "sum", "y": "count"})


@pytest.mark.parametrize("program", WINDOWS_OF_INFINITIES.values(), ids=WINDOWS_OF_INFINITIES.keys())
def test_windows_leave_infinities_out_as_pandas(pd, engine, program):
    run_program(engine, INFINITIES, program)


def test_two_aggregations_of_one_window_object(pd, engine):
    # Modin hands the same mapping of window options to every aggregation of one window.
    rolling, expanding = DATA.rolling(3, min_periods=2), DATA.expanding(2)
    df = engine.read(engine.load(DATA))
    got_rolling, got_expanding = df.rolling(3, min_periods=2), df.expanding(2)
    for name in ("sum", "max", "median"):
        assert_same_result(getattr(rolling, name)(), getattr(got_rolling, name)())
        assert_same_result(getattr(expanding, name)(), getattr(got_expanding, name)())


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.cumsum(),
        lambda df: df.shift(1),
        lambda df: df.diff(),
        lambda df: df.rolling(2).mean(),
        lambda df: df.expanding().median(),
    ],
)
@pytest.mark.parametrize("rows", [0, 1], ids=["no rows", "one row"])
def test_windows_of_few_rows(pd, engine, program, rows):
    run_program(engine, DATA.head(rows), program)


def test_windows_over_labelled_rows_and_deleted_rows(pd, engine):
    table = engine.load(DATA)
    column = engine.quote("it's")
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {column} IN (2, 5)")
    expected = DATA[~DATA["it's"].isin([2, 5])].set_index("it's")
    for program in (
        lambda df: df.cumsum(),
        lambda df: df.shift(1),
        lambda df: df.rolling(2).sum(),
        lambda df: df.expanding(2).std(),
        lambda df: df.pct_change(fill_method=None),
    ):
        assert_same_result(program(expected.copy()), program(engine.read(table).set_index("it's")))


def test_a_window_is_one_statement_without_counting_rows(pd, engine, statements):  # noqa: F811
    df = engine.read(engine.load(DATA))
    with sent_during(statements) as sent:
        df["z"].rolling(3).mean()._to_pandas()
        df.cumsum().head(3)._to_pandas()
    assert len(sent) == 2
    for statement in sent:
        assert "COUNT(*) AS" not in statement.upper()


@pytest.mark.parametrize(
    "program, error, code",
    [
        (lambda df: df[["a", "z"]].cumsum(axis=1), NotImplementedError, "100077"),
        # pandas' nullable text has no running extremes.
        (lambda df: df["s"].astype("string").cummax(), NotImplementedError, "100142"),
        (lambda df: df.shift(1, axis=1), NotImplementedError, "1000af"),
        (lambda df: df[["a", "z"]].diff(axis=1), NotImplementedError, "1000b8"),
        (lambda df: df[["a"]].pct_change(freq="D", fill_method=None), NotImplementedError, "1000b6"),
        # pandas' division fails on texts: refused with its code, not the front end's bare error.
        (lambda df: df[["a", "s"]].pct_change(fill_method=None), TypeError, "40003d"),
        (lambda df: df.rolling("2D").sum(), NotImplementedError, "100142"),
        (lambda df: df.rolling(2, min_periods=3).sum(), ValueError, "400078"),
        (lambda df: df.rolling(2, win_type="triang").sum(), NotImplementedError, "100089"),
        (lambda df: df.rolling(2, closed="left").sum(), NotImplementedError, "10008b"),
        (lambda df: df.rolling(2, center=True, win_type="gaussian").mean(std=1), NotImplementedError, "100088"),
        # Past the last full window pandas keeps the rank it took last.
        (lambda df: df[["a"]].rolling(3, center=True, min_periods=1).rank(), NotImplementedError, "100088"),
        (lambda df: df[["a"]].rolling(2).quantile(0.5, interpolation="nearest"), NotImplementedError, "100094"),
        (lambda df: df.rolling(2).agg("prod"), NotImplementedError, "10008e"),
        (lambda df: df.rolling(2).agg(lambda x: x), NotImplementedError, "10008f"),
        (lambda df: df.rolling(2).agg({"nope": "sum"}), KeyError, "40002a"),
        (lambda df: df.rolling(2).sum(), pandas.errors.DataError, "400028"),
        (lambda df: df.expanding().mean(), pandas.errors.DataError, "400023"),
        (lambda df: df.expanding(method="table").sum(), NotImplementedError, "10007f"),
        (lambda df: df.rolling(2).cov(pairwise=True), NotImplementedError, "100092"),
        (lambda df: df["z"].rolling(2).corr(), NotImplementedError, "100142"),
    ],
)
def test_window_refusals(pd, engine, statements, program, error, code):  # noqa: F811
    df = engine.read(engine.load(MIXED))
    with sent_during(statements) as sent:
        with pytest.raises(error, match=code):
            program(df)
    assert sent == []


PAIRWISE = {
    "rolling corr": lambda df: df.rolling(3).corr(),
    "rolling cov": lambda df: df.rolling(3, min_periods=2).cov(),
    "expanding corr": lambda df: df.expanding(2).corr(),
    "expanding cov of labelled rows": lambda df: df.set_index("it's").expanding().cov(),
    "rolling corr centred": lambda df: df[["a", "z"]].rolling(3, center=True).corr(),
    "expanding corr of a frame of one column": lambda df: df[["a"]].expanding(2).corr(),
    # The level of the second columns keeps every label where no row remains.
    "rolling cov, no row kept": lambda df: df.rolling(3).cov().pipe(lambda r: r[r["a"] > 1e9]),
}


@pytest.mark.parametrize("program", PAIRWISE.values(), ids=PAIRWISE.keys())
def test_pairwise_windows_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


def test_window_covariance_rounds_as_pandas(pd, engine):
    # pandas takes a window's covariance as the mean of the products less the product of the
    # means, which rounds otherwise than the databases' covariance does (0.9999999999999998
    # for 1.0); a window of one repeated value has that value as its mean.
    frame = pandas.DataFrame({"id": range(8), "n": range(1, 9), "x": [0.5, 0.5, 0.5, 2.25, np.nan, -1.0, 3.0, 3.0]})
    table = engine.load(frame)
    for program in (lambda df: df.expanding(3).cov(), lambda df: df.rolling(3, min_periods=1).cov()):
        tm.assert_frame_equal(to_pandas(program(engine.read(table))), program(frame), check_exact=True)


def test_pairs_of_nullable_columns_are_refused_as_pandas_where_a_value_is_missing(pd, engine):
    # pandas pairs the columns as NumPy floats, which hold no pandas.NA; without one it answers.
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps its dtypes
    frame = pandas.DataFrame({"k": [1, 2, 4], "n": pandas.array([1, None, 3], dtype="Int64")})
    complete = frame.assign(n=pandas.array([1, 2, 5], dtype="UInt8"), b=pandas.array([True, False, True], dtype="boolean"))
    for program in (lambda df: df.expanding(2).corr(), lambda df: df.rolling(2).cov()):
        with pytest.raises(TypeError, match="Int64"):
            program(frame)
        with pytest.raises(TypeError, match=r"-> Int64 \[MARLIX-40008d\]$"):
            program(pd.DataFrame(frame))
        assert_same_result(program(complete), program(pd.DataFrame(complete)))


def test_pairs_of_columns_under_several_levels_of_labels_are_refused_as_pandas(pd, engine):
    frame = pandas.DataFrame({"k": ["a", "a", "b", "b"], "l": [1, 2, 1, 2], "n": [1.0, 2.0, 3.0, 5.0], "x": [2.0, 1, 4, 3]})
    df = engine.read(engine.load(frame)).set_index(["k", "l"])
    expected = frame.set_index(["k", "l"])
    with pytest.raises(NotImplementedError, match="isna is not defined for MultiIndex"):
        expected.expanding(3).corr()
    with pytest.raises(NotImplementedError, match=r"isna is not defined for MultiIndex \[MARLIX-100142\]$"):
        df.expanding(3).corr()
