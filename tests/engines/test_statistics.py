"""Statistics through Modin, end to end: sums, products, means, medians, deviations, moments,
counts, distinct counts, extremes, quantiles, correlations and covariances, down the columns
and across the rows, each equal to pandas' answer on the same data, dtypes and labels
included, on each engine."""

import re

import numpy as np
import pandas
import pytest

from tests.harness import assert_same_result, run_program, to_pandas

NAN = np.nan
# pandas warns when a statistic has too few values; it still answers.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

NUMBERS = pandas.DataFrame(
    {
        "i": np.array([3, -1, 7, 0, 2, 5, 2], dtype="int64"),
        "f": [1.5, NAN, -2.25, 4.0, NAN, 0.5, 1.5],
        "b": [True, False, True, True, False, True, False],
        "x y": [0.25, 8.0, -1.0, 2.0, 3.5, NAN, 0.25],
        "it's": [NAN] * 7,
    }
)
TEXT_AND_TIMES = pandas.DataFrame(
    {
        "w": ["b", "B", "a", "é", "C", "a", "b"],
        "t": pandas.to_datetime(
            ["2021-03-01 00:00:00", None, "1999-12-31 23:59:59", "2021-03-01 00:00:01", None, "2000-02-29 12:00:00", "1970-01-01 00:00:00"]
        ),
        "u": pandas.to_datetime(
            ["2021-03-01 00:00:00", "2001-01-01 00:00:00", None, "2021-03-01 00:00:00", None, "2000-02-29 12:00:00", "1970-01-02 00:00:00"]
        ),
        # The databases keep the instant of a zoned datetime, read back in UTC.
        "z": pandas.to_datetime(
            ["2021-03-01 00:00:00", None, "1921-06-30 23:00:00", "2021-03-01 00:00:01", None, "2000-02-29 12:00:00", None]
        ).tz_localize("UTC"),
    }
)
FRAMES = {"numbers": NUMBERS, "no rows": NUMBERS.iloc[:0], "one row": NUMBERS.iloc[[2]].reset_index(drop=True)}
# pandas cannot interpolate between truth values: quantiles leave the booleans out.
QUANTILE_COLUMNS = ["i", "f", "x y", "it's"]

PROGRAMS = {
    "sum": lambda df: df.sum(),
    "sum, min_count": lambda df: df.sum(min_count=1),
    "sum, min_count above the rows": lambda df: df[["i", "f"]].sum(min_count=3),
    "sum across rows": lambda df: df.sum(axis=1),
    "sum across rows, min_count": lambda df: df.sum(axis=1, min_count=2),
    "prod": lambda df: df.prod(),
    "prod, min_count": lambda df: df.prod(min_count=2),
    "prod across rows": lambda df: df.prod(axis=1),
    "mean": lambda df: df.mean(),
    "mean across rows": lambda df: df.mean(axis=1),
    "median": lambda df: df.median(),
    "median across rows": lambda df: df.median(axis=1),
    "std": lambda df: df.std(),
    "std, ddof 0": lambda df: df.std(ddof=0),
    "var, ddof 2": lambda df: df.var(ddof=2),
    "var across rows": lambda df: df.var(axis=1),
    "sem": lambda df: df.sem(),
    "sem across rows, ddof 0": lambda df: df.sem(axis=1, ddof=0),
    "skew": lambda df: df.skew(),
    "kurt": lambda df: df.kurt(),
    "kurtosis across rows": lambda df: df.kurtosis(axis=1),
    "count": lambda df: df.count(),
    "count across rows": lambda df: df.count(axis=1),
    "nunique": lambda df: df.nunique(),
    "nunique with missing values": lambda df: df.nunique(dropna=False),
    "nunique across rows": lambda df: df.nunique(axis=1, dropna=False),
    "min": lambda df: df.min(),
    "max": lambda df: df.max(),
    "max across rows": lambda df: df.drop(columns="b").max(axis=1),
    "min across rows of numbers": lambda df: df[["i", "f"]].min(axis=1),
    "quantile": lambda df: df[QUANTILE_COLUMNS].quantile(0.3),
    "quantiles": lambda df: df[QUANTILE_COLUMNS].quantile([0.75, 0.1, 0.5]),
    "quantile across rows": lambda df: df[QUANTILE_COLUMNS].quantile(0.3, axis=1),
    # pandas names the series by the fraction as a float: 1.0, not 1.
    "name of a quantile at a whole fraction": lambda df: repr(df[QUANTILE_COLUMNS].quantile(1).name),
    "quantiles across rows": lambda df: df[QUANTILE_COLUMNS].quantile([0.75, 0.1, 0.5], axis=1),
    "quantiles across rows, then summed": lambda df: df[["i", "f"]].quantile([0.2, 0.9], axis=1).sum(),
    "quantile of the column means": lambda df: df[QUANTILE_COLUMNS].mean().quantile(0.5),
    "quantile picked of the column extremes": lambda df: df[QUANTILE_COLUMNS].min().quantile(0.5, interpolation="nearest"),
    "corr": lambda df: df.corr(),
    "corr, min_periods": lambda df: df.corr(min_periods=4),
    "cov": lambda df: df.cov(),
    "cov, min_periods": lambda df: df.cov(min_periods=5),
    "sum of booleans": lambda df: df[["b"]].sum(),
    "mean of booleans across rows": lambda df: df[["b"]].mean(axis=1),
    # Booleans beside numbers make the rows objects: their statistics are floats among objects.
    "std across rows of booleans and floats, then counted": lambda df: df[["f", "b"]].std(axis=1).value_counts(),
    "means across rows of booleans and floats, compared": lambda df: df[["x y", "b"]].mean(axis=1) > 0.5,
    "std across rows of booleans and floats, none missing, filled with text": (
        lambda df: df[["f", "b"]].std(axis=1).dropna().fillna("")
    ),
    # Over no rows nothing is inferred: objects stay.
    "std across rows of booleans and floats, rows filtered out, filled with text": (
        lambda df: df[df["i"] > 100][["f", "b"]].std(axis=1).fillna("")
    ),
    "max of booleans": lambda df: df[["b"]].max(),
    # A row's extreme over booleans and numbers is the value pandas meets first among equals:
    # True before 1, 1 before True, 1.0 before True; a row of no value is NaN.
    "min across rows of booleans and numbers": lambda df: df.assign(j=df["i"].clip(0, 1))[["b", "j", "f"]].min(axis=1),
    "max across rows of numbers and booleans": lambda df: df.assign(j=df["i"].clip(0, 1))[["j", "b", "x y"]].max(axis=1),
    "min across rows of booleans and no value": lambda df: df[["b", "it's"]].min(axis=1),
    "a column's sum": lambda df: df["i"].sum(),
    "a column's std": lambda df: round(df["x y"].std(), 12),
    "a column's median": lambda df: df["f"].median(),
}


# Products meeting zeros of either sign and infinities, which IEEE multiplies to NaN or a
# zero of the product's sign.
PRODUCTS = pandas.DataFrame(
    {
        "k": [1, 1, 2, 2, 2],
        "infinity and zero": [0.5, NAN, np.inf, -0.0, 2.0],
        "odd signs": [-1.0, 2.0, -0.0, 3.0, -1.0],
        "even signs": [-1.0, 2.0, 0.0, 3.0, 1.0],
    }
)


# NumPy's median is a mean of the middle values, which never gives -0.0.
ZEROS = pandas.DataFrame({"x": [-0.0, -0.0, 1.0], "y": [-0.0, 0.0, -0.0], "z": [-0.0, -0.0, -0.0]})


@pytest.mark.parametrize(
    "frame, program",
    [
        (PRODUCTS, lambda df: df.prod()),
        (PRODUCTS, lambda df: df.groupby("k").prod()),
        (ZEROS, lambda df: df.median()),
        (ZEROS, lambda df: df.median(axis=1)),
        # pandas sums from 0.0, but takes a window of equal values as the last one times their count.
        (ZEROS, lambda df: df.sum()),
        (ZEROS.assign(k=[1, 1, 2]), lambda df: df.groupby("k").sum()),
        (ZEROS, lambda df: df.rolling(1).sum()),
        (ZEROS, lambda df: df.rolling(2, min_periods=1).sum()),
        (ZEROS, lambda df: df.expanding().sum()),
        (pandas.DataFrame({"x": [0.1] * 10}), lambda df: df.rolling(10).sum() - 1.0),
    ],
    ids=["products", "products of groups", "medians", "medians across rows", "sums", "sums of groups",
         "one-row windows", "two-row windows", "expanding sums", "a window of equal values"],
)
def test_zeros_take_pandas_sign(pd, engine, frame, program):
    expected = program(frame).to_numpy(dtype=float)
    got = to_pandas(run_program(engine, frame, program)).to_numpy(dtype=float)
    values = ~np.isnan(expected)
    assert (np.signbit(expected[values]) == np.signbit(got[values])).all()


# Infinities of both signs make sums and moments NaN, which pandas compares as a missing value
# (the databases put NaN above every number).
INFINITIES = pandas.DataFrame({"x": [NAN, 1.5, -2.0, 0.0, -np.inf], "y": [1.0, np.inf, 2.0, -np.inf, 4.0]})


def test_skew_and_kurtosis_of_a_series_that_does_not_vary_are_the_integer_0(pd, engine):
    # pandas answers 0 where the values do not vary (0.1 less its mean is not quite 0), and
    # 0.0 where only the moment vanishes (1, 2, 3, 2 has no skew).
    frame = pandas.DataFrame({"c": [2, 2, 2, 2], "f": [0.1] * 4, "s": [1, 2, 3, 2]})

    def program(df):
        moments = [getattr(df[label], name)() for label in frame.columns for name in ("skew", "kurt")]
        return [(isinstance(value, (int, np.integer)), value) for value in moments]

    run_program(engine, frame, program)


@pytest.mark.parametrize("statistic", ["sum", "mean", "var", "skew", "prod"])
@pytest.mark.parametrize("axis", [0, 1])
def test_nan_of_infinities_compares_as_missing(pd, engine, statistic, axis):
    run_program(engine, INFINITIES, lambda df: getattr(df, statistic)(axis=axis) >= np.inf)


@pytest.mark.parametrize(
    "program",
    [lambda df: df.describe().isna(), lambda df: df.groupby("k").var().isna()],
    ids=["summary", "groups"],
)
def test_nan_of_infinities_is_missing_in_summaries_and_groups(pd, engine, program):
    run_program(engine, INFINITIES.assign(k=[True, False, True, True, False]), program)


# A label repeated among the columns names each of them, numbers and text alike.
REPEATED_LABELS = {
    "sums of the numbers": lambda df: df.sum(numeric_only=True),
    "means of the numbers": lambda df: df.mean(numeric_only=True),
    "summary": lambda df: df.describe(),
    "numbers selected": lambda df: df.select_dtypes("number"),
    "others selected": lambda df: df.select_dtypes(exclude="number"),
}


@pytest.mark.parametrize("program", REPEATED_LABELS.values(), ids=REPEATED_LABELS.keys())
def test_numbers_under_a_repeated_label(pd, engine, program):
    frame = NUMBERS[["i", "b", "f"]].assign(w=TEXT_AND_TIMES["w"])
    run_program(engine, frame, lambda df: program(df.set_axis(pandas.Index(["a", "a", "f", "a"], name="c"), axis=1)))


CASES = [
    pytest.param(program, frame, id=f"{name}-{frame_name}")
    for name, program in PROGRAMS.items()
    for frame_name, frame in FRAMES.items()
]


@pytest.mark.parametrize("program, frame", CASES)
def test_as_pandas(pd, engine, program, frame):
    run_program(engine, frame, program)


SERIES_TOTALS = {"sum": lambda s: s.sum(), "prod": lambda s: s.prod(), "sum, min_count": lambda s: s.sum(min_count=1)}


@pytest.mark.parametrize("total", SERIES_TOTALS.values(), ids=SERIES_TOTALS.keys())
@pytest.mark.parametrize("frame", FRAMES.values(), ids=FRAMES.keys())
@pytest.mark.parametrize("column", ["i", "b"])
def test_a_series_total_is_of_pandas_type(pd, engine, total, frame, column):
    # A series' total of no rows is a 0 (or 1) of its own dtype, where a frame's is float64;
    # the values alone compare equal.
    got = run_program(engine, frame, lambda df: total(df[column]))
    assert np.asarray(got).dtype == np.asarray(total(frame[column])).dtype


INTERPOLATIONS = ["linear", "lower", "higher", "nearest", "midpoint"]


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
def test_quantiles_interpolate_as_pandas(pd, engine, interpolation):
    # Seven values: the positions of these quantiles fall on, between and half-way
    # between the sorted values.
    frame = NUMBERS[["i", "x y"]]
    run_program(engine, frame, lambda df: df.quantile([0, 1 / 6, 0.25, 0.5, 7 / 12, 0.9, 1], interpolation=interpolation))
    run_program(engine, frame, lambda df: df.quantile(0.25, interpolation=interpolation))

    # Across the rows: a row of whole numbers keeps them when no value is interpolated.
    frame = NUMBERS[["i", "x y", "f"]].assign(j=[4, 4, 0, 9, 1, -3, 2])
    for columns in (["i", "j"], ["i", "x y", "f"]):
        run_program(engine, frame, lambda df: df[columns].quantile([0.4, 0.5, 0.1], axis=1, interpolation=interpolation))
        run_program(engine, frame, lambda df: df[columns].quantile(0.5, axis=1, interpolation=interpolation))


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
def test_group_quantiles_interpolate_as_pandas(pd, engine, interpolation):
    # Groups of one, two and three values, and a column of none.
    frame = NUMBERS[["x y", "f", "it's"]].assign(g=[1, 2, 1, 2, 1, 2, 3])
    for q in (0, 0.4, 0.5, 0.75, 1):
        run_program(engine, frame, lambda df: df.groupby("g").quantile(q, interpolation=interpolation))
    # Missing keys: a group of their own, or left out.
    keyed = frame.assign(g=[1.0, 2.0, NAN, 2.0, 1.0, NAN, 3.0])
    for dropna in (True, False):
        run_program(engine, keyed, lambda df: df.groupby("g", dropna=dropna).quantile(0.4, interpolation=interpolation))


BIG = 2**62
# Groups of two whole numbers a double cannot tell apart, of large ones of both signs, of five
# small ones (positions half-way between two of them) and of one; a day without rows.
WHOLE_NUMBERS = pandas.DataFrame(
    {
        "g": [1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 4],
        "i": np.array([BIG, BIG + 2, -BIG - 1, 5, BIG + 1, 4, 0, 3, 1, 2, -7], dtype="int64"),
        "t": pandas.to_datetime(["2021-01-01"] * 5 + ["2021-01-03"] * 6),
    }
)


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
def test_group_quantiles_of_whole_numbers_as_pandas(pd, engine, interpolation):
    # pandas takes a group's whole numbers as doubles: the midpoint of two large ones never
    # overflows, and a picked one comes back as int64 (the least int64 where a bucket is
    # empty), the nullable dtype kept; a half-way "nearest" goes up only above the median.
    frame = WHOLE_NUMBERS
    for q in (0, 0.375, 0.5, 0.625, 1):
        run_program(engine, frame, lambda df: df.groupby("g")["i"].quantile(q, interpolation=interpolation))
    run_program(engine, frame, lambda df: df[["g", "i"]].groupby("g").quantile(0.625, interpolation=interpolation))
    run_program(engine, frame, lambda df: df.astype({"i": "Int64"}).groupby("g")["i"].quantile(0.5, interpolation=interpolation))
    run_program(engine, frame, lambda df: df[df["g"] > 9].groupby("g")["i"].quantile(0.5, interpolation=interpolation))
    run_program(engine, frame, lambda df: df.set_index("t")["i"].resample("D").quantile(0.5, interpolation=interpolation))
    # Down the column NumPy picks the value itself.
    run_program(engine, frame, lambda df: df["i"].quantile(0.625, interpolation=interpolation))
    run_program(engine, frame, lambda df: df[["i"]].quantile([0, 0.5, 1], interpolation=interpolation))


@pytest.mark.parametrize("interpolation", ["linear", "midpoint"])
def test_quantiles_next_to_infinities_as_pandas(pd, engine, interpolation):
    # NumPy's interpolation from or towards an infinite neighbour gives NaN (inf - inf, inf * 0)
    # or keeps the infinity, depending on the side of half-way the position falls; pandas'
    # own for groups takes the value where the position falls on one.
    inf = np.inf
    frame = pandas.DataFrame(
        {
            "below": [-inf, -2.0, 0.0, 1.5, np.nan],
            "above": [-2.0, 0.0, 1.5, inf, 3.0],
            "both": [-inf, inf, 1.0, 2.0, -inf],
            "only": [-inf, -inf, inf, inf, -inf],
            "g": [1, 2, 2, 2, 1],
        }
    )
    quantiles = [0, 0.1, 0.2, 0.3, 0.5, 0.6, 0.8, 0.9, 1]
    run_program(engine, frame, lambda df: df.drop(columns="g").quantile(quantiles, interpolation=interpolation))
    run_program(engine, frame, lambda df: df["below"].quantile(quantiles, interpolation=interpolation))
    run_program(engine, frame, lambda df: df[["below", "only"]].quantile(0, axis=1, interpolation=interpolation))
    # Across rows of two to four values, with an infinite neighbour on either side.
    across = ["below", "above", "both"]
    run_program(engine, frame, lambda df: df[across].quantile([0.1, 0.5, 0.6, 0.9], axis=1, interpolation=interpolation))
    run_program(engine, frame, lambda df: df[across + ["g"]].quantile(0.5, axis=1, interpolation=interpolation))
    for q in (0, 0.25, 0.5, 0.75, 1):
        run_program(engine, frame, lambda df: df.groupby("g").quantile(q, interpolation=interpolation))


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.median(),
        lambda df: df["one"].median(),
        lambda df: df.groupby("g").median(),
        lambda df: df[["one", "both"]].rolling(2).median(),
    ],
    ids=["frame", "series", "groups", "rolling"],
)
def test_median_beside_infinities_is_the_mean_of_the_middle_values(pd, engine, program):
    # (a + b) / 2, as NumPy and pandas take it: -inf beside a number, NaN only between -inf and inf.
    inf = np.inf
    frame = pandas.DataFrame(
        {
            "one": [-inf, 1.5, -inf, 3.0, 2.0, -inf],
            "both": [-inf, inf, 0.5, -inf, inf, 3.0],
            "big": [1.5e308, -1.7e308, -1.0, 1.6e308, 2.0, 1.7e308],
            "g": [1, 1, 2, 2, 3, 3],
        }
    )
    run_program(engine, frame, program)


@pytest.mark.notyet("postgres", raises=NotImplementedError, reason="PostgreSQL refuses a sum of doubles that overflows")
def test_median_whose_middle_values_overflow_is_infinite(pd, engine):
    frame = pandas.DataFrame({"x": [1.5e308, 1.7e308, -1.0, 1.6e308], "g": [1, 1, 2, 2]})
    run_program(engine, frame, lambda df: df.groupby("g").median())


def test_quantile_falling_on_a_negative_zero(pd, engine):
    # NumPy adds the weighted difference to the value the position falls on: -0.0 + 0.0 is 0.0.
    # pandas' own for groups takes the value itself. pandas' testing takes -0.0 for 0.0.
    frame = pandas.DataFrame({"x": [-2.5, -0.0, 0.1, 3.0, 4.0], "g": [1, 1, 1, 1, 1]})
    lazy = engine.read(engine.load(frame))
    for program in (
        lambda df: df[["x"]].quantile(0.25),
        lambda df: df.describe().loc["25%"],
        lambda df: df.groupby("g").quantile(0.25)["x"],
    ):
        expected, got = program(frame), to_pandas(program(lazy))
        assert_same_result(expected, got)
        assert list(np.signbit(got.to_numpy(dtype=float))) == list(np.signbit(expected.to_numpy(dtype=float)))


def test_extreme_of_no_texts_is_nan(pd, engine):
    # pandas' testing takes None for NaN in an object column; a user's own check does not.
    frame = engine.read(engine.load(pandas.DataFrame({"s": ["a", "b"], "n": [1, 2]})))
    for got in (frame[frame["n"] > 5][["s"]].max()._to_pandas()["s"], frame[frame["n"] > 5]["s"].min()):
        assert isinstance(got, float) and np.isnan(got)


def test_correlations_leave_infinities_out_as_pandas(pd, engine):
    # pandas pairs only finite values in a correlation, and in a covariance of a frame that
    # holds a missing value; NumPy's covariance of a frame without one takes the infinities.
    inf = np.inf
    frame = pandas.DataFrame({"a": [1.0, inf, 2.0, -inf, 4.0, 3.0], "b": [2.0, 1.0, -inf, 5.0, 0.5, 1.0], "g": [1, 1, 1, 2, 2, 2]})
    for program in (
        lambda df: df.corr(),
        lambda df: df.cov(min_periods=3),
        lambda df: df.assign(c=[1.0, np.nan, 2.0, 0.0, 5.0, 1.0]).cov(min_periods=3),
        lambda df: df.groupby("g")[["a", "b"]].corr(),
    ):
        run_program(engine, frame, program)


def test_a_column_correlates_with_itself_exactly(pd, engine):
    # pandas divides a column's sum of squared deviations by the square root of its square,
    # exactly 1; a database's own formula may give 1.0000000000000002.
    frame = engine.read(engine.load(pandas.DataFrame({"a": [0.1, 0.2, 0.7], "b": [3.0, -1.0, 2.5], "g": 1})))
    for program in (lambda df: df[["a", "b"]].corr(), lambda df: df.groupby("g").corr()):
        assert np.diag(to_pandas(program(frame)).to_numpy()).tolist() == [1.0, 1.0]


# Values far from zero beside their spread: sums of their products lose every digit unless the
# values are centred on their means first.
FAR_FROM_ZERO = pandas.DataFrame(
    {
        "a": 1e9 + np.array([0.5, -1.25, 2.0, NAN, 0.75, -0.5]),
        "b": -3e8 + np.array([1.0, 0.25, NAN, -2.0, 1.5, 0.0]),
        "g": [1, 1, 1, 2, 2, 2],
    }
)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df[["a", "b"]].corr(),
        lambda df: df[["a", "b"]].cov(),
        lambda df: df.groupby("g").cov(),
        lambda df: df[["a", "b"]].skew(),
        lambda df: df[["a", "b"]].kurt(),
        lambda df: df.groupby("g")[["a", "b"]].skew(),
    ],
    ids=["corr", "cov", "cov by groups", "skew", "kurtosis", "skew by groups"],
)
def test_correlations_of_values_far_from_zero_keep_their_digits(pd, engine, program):
    run_program(engine, FAR_FROM_ZERO, program)


TEXT_PROGRAMS = {
    "min of text and times": lambda df: df.min(),
    "max of text and times": lambda df: df.max(),
    "max of times across rows": lambda df: df[["t"]].assign().max(axis=1),
    "count": lambda df: df.count(),
    "nunique": lambda df: df.nunique(),
    "nunique of datetimes across rows": lambda df: df[["t", "u"]].nunique(axis=1, dropna=False),
    "quantile of datetimes": lambda df: df[["t", "u"]].quantile(0.3),
    "quantiles of datetimes": lambda df: df[["t", "u"]].quantile([0.5, 0.1, 1], interpolation="midpoint"),
    "quantiles of datetimes and numbers": lambda df: df[["t"]].assign(n=2.5).quantile([0.25, 0.7], numeric_only=False),
    "quantiles of zoned datetimes": lambda df: df[["z"]].quantile([0.3, 0.5], interpolation="nearest"),
    "a zoned datetime column's quantile": lambda df: df["z"].quantile(0.5),
    # Across rows of datetimes of one dtype, as down a column of them, missing ones passed over.
    "quantile of datetimes across rows": lambda df: df[["t", "u"]].quantile(0.3, axis=1),
    "quantiles of datetimes across rows": lambda df: df[["t", "u"]].quantile([0.5, 0, 1], axis=1),
    "quantile of datetimes across rows, picked": lambda df: df[["u", "t"]].quantile(0.6, axis=1, interpolation="higher"),
    "quantile of zoned datetimes across rows": lambda df: df[["z"]].assign(y=df["z"]).quantile(0.5, axis=1),
    "quantile of datetimes across no rows": lambda df: df[["t", "u"]].head(0).quantile(0.5, axis=1),
    "a datetime column's mean": lambda df: df["t"].mean(),
    "a datetime column's median": lambda df: df["u"].median(),
    "a zoned datetime column's median": lambda df: df["z"].median(),
}


@pytest.mark.parametrize("program", TEXT_PROGRAMS.values(), ids=TEXT_PROGRAMS.keys())
def test_text_and_times_as_pandas(pd, engine, program):
    run_program(engine, TEXT_AND_TIMES, program)


# pandas orders texts with the float standing for a missing value, and raises.
TEXT_WITH_MISSING = pandas.DataFrame({"w": ["b", None, "a"], "i": [1, 2, 3]})
EXTREMES_OF_MISSING_TEXT = {
    "max of a frame": lambda df: df.max(),
    "min of a series": lambda df: df["w"].min(),
    "after a selection that keeps the missing value": lambda df: df[df["i"] > 1][["w"]].max(),
}


@pytest.mark.parametrize("program", EXTREMES_OF_MISSING_TEXT.values(), ids=EXTREMES_OF_MISSING_TEXT.keys())
def test_extremes_of_text_holding_a_missing_value_raise_as_pandas(pd, engine, program):
    with pytest.raises(TypeError, match="not supported between instances of"):
        program(TEXT_WITH_MISSING)
    with pytest.raises(TypeError, match=r"not supported between instances of .*\[MARLIX-400080\]$"):
        program(engine.read(engine.load(TEXT_WITH_MISSING)))


def test_extremes_of_text_whose_missing_value_is_left_out(pd, engine):
    run_program(engine, TEXT_WITH_MISSING, lambda df: df[df["i"] != 2].min())
    run_program(engine, TEXT_WITH_MISSING, lambda df: df[df["i"] != 2]["w"].max())


# With nothing but missing values there is nothing to compare: a frame's extreme of the column
# is None, a series' NaN.
EXTREMES_OF_NO_TEXT = {
    "max of a frame": lambda df: df[df["i"] == 2].max(),
    "min of one column": lambda df: df[df["i"] == 2][["w"]].min(),
    "max of a series": lambda df: df[df["i"] == 2]["w"].max(),
    "min beside a column holding a text": lambda df: df[df["i"] == 2].assign(v="x").min(),
}


@pytest.mark.parametrize("program", EXTREMES_OF_NO_TEXT.values(), ids=EXTREMES_OF_NO_TEXT.keys())
def test_extremes_of_text_all_missing(pd, engine, program):
    got = to_pandas(run_program(engine, TEXT_WITH_MISSING, program))
    # pandas' testing helpers take None and NaN for one another.
    expected = program(TEXT_WITH_MISSING)
    as_list = (lambda result: list(result)) if isinstance(expected, pandas.Series) else (lambda result: [result])
    assert [value is None for value in as_list(got)] == [value is None for value in as_list(expected)]


ROW_LABELS = {
    "sum across rows under labels": lambda df: df.set_index("i")[["f", "x y"]].sum(axis=1),
    "mean across rows under text labels": lambda df: df.set_index("w")[["i", "f", "b"]].mean(axis=1),
    "count under repeated labels": lambda df: df.set_index("w").count(axis=1),
}


@pytest.mark.parametrize("program", ROW_LABELS.values(), ids=ROW_LABELS.keys())
def test_rows_keep_their_labels(pd, engine, program):
    frame = pandas.concat([NUMBERS[["i", "f", "x y", "b"]], TEXT_AND_TIMES[["w"]]], axis=1)
    run_program(engine, frame, program)


def test_rows_deleted_from_the_table_are_not_counted(pd, engine):
    table = engine.load(NUMBERS[["i", "f"]])
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {engine.quote('i')} IN (7, 0)")
    expected = NUMBERS[["i", "f"]].drop(index=[2, 3])
    for program in (lambda df: df.sum(), lambda df: df.median(), lambda df: df.quantile([0.5, 0.9])):
        got = program(engine.read(table))._to_pandas()
        pandas.testing.assert_frame_equal(got.to_frame() if got.ndim == 1 else got, (
            program(expected).to_frame() if program(expected).ndim == 1 else program(expected)
        ))


REFUSED = [
    (lambda df: df[["i"]].sum(skipna=False), NotImplementedError, "10011e"),
    (lambda df: df[["i"]].mean(axis=None), NotImplementedError, "10011e"),
    (lambda df: df[["i"]].corr(method="spearman"), NotImplementedError, "10005a"),
    (lambda df: df[["i"]].cov(ddof=0), NotImplementedError, "10005c"),
    (lambda df: df[["i"]].quantile(0.5, interpolation="cubic"), ValueError, "40004b"),
    (lambda df: (df[["i"]] > 0).quantile(0.5), NotImplementedError, "10011e"),
    (lambda df: df[["w"]].sum(), NotImplementedError, "10011e"),
    (lambda df: df[["w"]].sum(axis=1), ValueError, "400017"),
    (lambda df: df[["i", "w"]].nunique(axis=1), NotImplementedError, "10011e"),
    (lambda df: df[["w", "t"]].nunique(axis=1), NotImplementedError, "10011e"),
    (lambda df: df[["w"]].astype("category").all(), TypeError, "400090"),
    # A statistic of pairs of columns of a transposed frame: its columns are the frame's rows.
    (lambda df: df[["i", "f"]].T[[1]].cov(), NotImplementedError, "10002a"),
]


@pytest.mark.parametrize("program, kind, code", REFUSED)
def test_options_not_carried_out_are_refused(pd, engine, program, kind, code):
    table = engine.load(pandas.concat([NUMBERS[["i", "f"]], TEXT_AND_TIMES], axis=1))
    with pytest.raises(kind, match=rf"\[MARLIX-{code}\]$"):
        program(engine.read(table))


@pytest.mark.parametrize(
    "program",
    [lambda df: df.T[0].min(), lambda df: df.T[1].max(), lambda df: df.T[0].max(), lambda df: df.T.min(), lambda df: df.T[0].nunique()],
    ids=["min", "max beside a missing truth value", "max", "min of each row", "nunique"],
)
def test_a_transposed_row_of_booleans_held_as_objects_beside_numbers(pd, engine, program):
    # pandas compares such a row's values as Python objects (True equals 1).
    run_program(engine, pandas.DataFrame({"i": [3, 1], "f": [0.5, 1.0], "b": [True, None]}), program)


def test_distinct_values_of_a_row_of_truths_held_as_objects_counting_missing_ones_are_refused(pd, engine):
    # pandas counts None and NaN as two values, which the database holds as NULL both.
    frame = pandas.DataFrame({"i": [3, 1], "f": [0.5, np.nan], "b": [True, None]})
    frame.T[1].nunique(dropna=False)
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100150\]$"):
        engine.read(engine.load(frame)).T[1].nunique(dropna=False)


# pandas takes NumPy's keywords beside its own, at their defaults only, and refuses any other.
ARGUMENTS_PANDAS_REFUSES = {
    "all by a level": lambda df: df.all(level=0),
    "any of a series by a level": lambda df: df["i"].any(level=0),
    "sum with a keyword of no meaning": lambda df: df.sum(foo=1),
    "prod of a series with keepdims": lambda df: df["f"].prod(keepdims=True),
    "max by a level": lambda df: df.max(level=0),
    "min with out given": lambda df: df.min(out=np.zeros(2)),
    "cumsum with a dtype": lambda df: df.cumsum(dtype="float32"),
    "cummax of a series with a keyword of no meaning": lambda df: df["i"].cummax(foo=1),
    "round with a keyword of no meaning": lambda df: df.round(1, foo=1),
    "transpose of a series with a keyword of no meaning": lambda df: df["i"].transpose(foo=1),
}


@pytest.mark.parametrize("program", ARGUMENTS_PANDAS_REFUSES.values(), ids=ARGUMENTS_PANDAS_REFUSES.keys())
def test_arguments_pandas_refuses_are_refused(pd, engine, program):
    with pytest.raises((TypeError, ValueError)) as expected:
        program(NUMBERS[["i", "f"]])
    with pytest.raises(type(expected.value), match=rf"^{re.escape(str(expected.value))} \[MARLIX-40004b\]$"):
        program(engine.read(engine.load(NUMBERS[["i", "f"]])))


def test_numpy_keywords_at_their_defaults_are_taken(pd, engine):
    run_program(engine, NUMBERS[["i", "f"]], lambda df: df.sum(out=None, dtype=None))
    run_program(engine, NUMBERS[["i", "f"]], lambda df: df["i"].all(keepdims=False))


# pandas combines the truth of a row's values as objects, categories among them, unless every
# column holds the same categories or no row is left: then it refuses them as down the columns.
TRUTH_OF_CATEGORIES = {
    "across rows of categories and numbers": (lambda df: df.astype({"w": "category"}).all(axis=1), None),
    "across rows of one kind of categories": (lambda df: df[["w"]].astype("category").any(axis=1), TypeError),
    "across no rows left": (lambda df: df[df["i"] > 100].astype({"w": "category"}).all(axis=1), TypeError),
}


@pytest.mark.parametrize("program, error", TRUTH_OF_CATEGORIES.values(), ids=TRUTH_OF_CATEGORIES.keys())
def test_truth_across_rows_of_categories(pd, engine, program, error):
    frame = pandas.concat([NUMBERS[["i", "b"]], TEXT_AND_TIMES[["w"]]], axis=1)
    if error is None:
        run_program(engine, frame, program)
        return
    with pytest.raises(error):
        program(frame)
    with pytest.raises(error, match=r"\[MARLIX-400090\]$"):
        program(engine.read(engine.load(frame)))


# How each engine's SQL takes the values a pair reads: the PostgreSQL family's compares them
# with infinities; SQL Server's floats hold none, and a pair's statistic, written from sums of
# products, reads the values centred on their mean by a window.
PAIRED_VALUE_TEST = {"bigquery": "IS_INF(", "mssql": ") OVER ()"}


@pytest.mark.parametrize("function", ["corr", "cov"])
def test_each_pair_of_columns_is_computed_once(pd, engine, function):
    # Three columns: three pairs and three columns with themselves, each mirrored across the
    # matrix from one aggregate, as pandas mirrors it. The frame holds missing values, so both
    # pair finite values only: each column's finite value is taken once, not once per pair.
    table = engine.load(NUMBERS[["i", "f", "x y"]])
    result = getattr(engine.read(table), function)(min_periods=3)
    sql = result._query_compiler._dataframe._query_tree.get_root().generate_sql()
    assert len(set(re.findall(r"_MARLIX_REDUCTION_\d+_\d+_", sql))) == 6
    assert sql.count(PAIRED_VALUE_TEST.get(engine.name, "'-Infinity'")) == 3
    expected = getattr(NUMBERS[["i", "f", "x y"]], function)(min_periods=3)
    pandas.testing.assert_frame_equal(result._to_pandas(), expected)


@pytest.mark.parametrize("numeric_only", [None, False])
@pytest.mark.parametrize("function", ["max", "min"])
def test_extremes_across_texts_and_numbers_raise_as_pandas(pd, engine, function, numeric_only):
    # pandas reads numeric_only=None as False: a text and a number in one row do not compare.
    frame = pandas.DataFrame({"i": [1, 2], "w": ["a", "b"]})
    with pytest.raises(TypeError):
        getattr(frame, function)(axis=1, numeric_only=numeric_only)
    with pytest.raises(TypeError, match=r"\[MARLIX-40007b\]$|Cannot compare Numeric and Non-Numeric Types"):
        getattr(engine.read(engine.load(frame)), function)(axis=1, numeric_only=numeric_only)._to_pandas()
