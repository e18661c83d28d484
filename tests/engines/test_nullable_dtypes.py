"""pandas' nullable dtypes (Int*, UInt*, Float*, boolean, string) in operations: the values
and the dtypes pandas gives, declared before the fetch as after it."""

import numpy as np
import pandas
import pandas.testing as tm
import pytest

import marlix
from tests.harness import to_pandas


@pytest.fixture
def pd(pd, engine):
    marlix.configure(default_connection=engine.con)
    return pd


@pytest.fixture
def data():
    return pandas.DataFrame(
        {
            "i": pandas.array([1, None, -3, 4], dtype="Int64"),
            "u": pandas.array([None, 2, 3, 0], dtype="UInt8"),
            "f": pandas.array([1.5, None, 2.0, -0.5], dtype="Float64"),
            "b": pandas.array([True, None, False, True], dtype="boolean"),
            "s": pandas.array(["x", None, "it's", "x"], dtype="string"),
            "n": [1, 2, 3, 0],
        }
    )


def _same(result, expected):
    if isinstance(expected, tuple):
        for one_result, one_expected in zip(result, expected, strict=True):
            _same(one_result, one_expected)
    elif isinstance(expected, pandas.DataFrame):
        tm.assert_series_equal(result.dtypes, expected.dtypes)
        tm.assert_frame_equal(to_pandas(result), expected)
    elif isinstance(expected, pandas.Series):
        assert result.dtype == expected.dtype
        tm.assert_series_equal(to_pandas(result), expected)
    else:
        assert type(result) is type(expected) and result == expected, (result, expected)


OPERATIONS = {
    # pandas' dtype follows a literal's value: a UInt8 times 300 needs UInt16.
    "integers and a literal": lambda df: df.assign(a=df.i + 1, b=df.u * 300, c=df.i // 2, d=df.i**2),
    "integers and floats": lambda df: df.assign(a=df.i * 1.5, b=df.i / df.n, c=df.i * df.f),
    # pandas computes narrow integers in their own width, wrapping around past its ends.
    "narrow integers wrap around": lambda df: df.assign(
        a=df.u * 200, b=df.u - 5, c=df.u + df.u, d=df.u**6, e=df.i.astype("Int8") * 100, f=df.i.astype("Int16") ** 3,
        g=(df.u.astype("UInt32") + 4294967000) * (df.u.astype("UInt32") + 4294967000), h=df.u * 200 > 100,
    ),
    "with a NumPy column, either side": lambda df: df.assign(a=df.i + df.n, b=df.n - df.i, c=df.b + df.n),
    "comparisons keep the missing value": lambda df: df.assign(
        a=df.i > 0, b=df.i >= df.n, c=df.f != df.n, d=df.s == "x", e=df.s < df.s
    ),
    # pandas answers these whatever the present value is; the missing one stays missing.
    "one answer for every value": lambda df: df.assign(a=df.i == None, b=df.i != np.nan, c=df.s != 1, d=df.i == "x"),  # noqa: E711
    "logical": lambda df: df.assign(a=df.b & (df.i > 0), b=df.b | False, c=df.b ^ df.b, d=~df.b),
    # A row the other operand lacks is missing, not false as for NumPy's booleans.
    "logical over rows paired in part": lambda df: (df[["b"]].iloc[1:] | df[["b"]]) ^ df[["b"]].iloc[::-1],
    # pandas aligns two series whose labels differ as objects: NumPy's truth of each result,
    # False where a side is missing or pandas.NA.
    "logical of series in another order": lambda df: (
        df.b ^ df.b.iloc[::-1], df.b.iloc[1:] & df.b, df.b | df.b.iloc[[3, 1]], df.i & df.i.iloc[::-1], df.i | df.u.iloc[2:]
    ),
    "signs": lambda df: df.assign(a=-df.i, b=-df.f, c=df.f.abs(), d=~df.i),
    # Unsigned whole numbers wrap around under a minus sign, in their own dtype.
    "signs of unsigned numbers": lambda df: -df[["i", "u", "n"]].assign(w=df.n.astype("uint16")),
    "texts joined": lambda df: df.assign(a=df.s + "x", b=df.s + df.s),
    "a whole frame": lambda df: df[["i", "f", "n"]] * 2 > 1,
    # pandas reads values given one per column as an array, whose NaN is a missing value.
    "values for each column": lambda df: df[["i", "f", "n"]] + [1, np.nan, 2],
    "compared with values for each column": lambda df: df[["i", "f", "n"]] != [-0.0, np.nan, 1],
    # A missing condition replaces the value, by mask as by where.
    "replaced where a condition is missing": lambda df: df.assign(a=df.f.mask(df.f != 1, 0), b=df.i.where(df.i > 0, 7)),
    # pandas wraps a value past a narrow dtype's range into it: -1 among UInt8 is 255, and
    # later operations read the wrapped value.
    "replaced by a value past the dtype's range": lambda df: df[["u", "i"]].where(df.i > 0, -1),
    "a wrapped replacement read again": lambda df: (
        df.u.mask(df.n > 0, -1).isin([-1]), df.u.mask(df.n > 0, 257) == 1, df.i.astype("Int8").where(df.n > 9, 200) + 0,
        df[["u", "i"]].mask(df.n > 1) // 2,
    ),
    "labels of a narrow dtype and others": lambda df: df.set_index("u").reindex([2, -1]),
    # pandas' forms of replace differ: nullable columns taking None stay nullable by scalars,
    # and become objects by lists.
    "replaced by None, scalars": lambda df: df.replace(0, None),
    "replaced by None, lists": lambda df: df[["i", "u", "f", "n"]].iloc[[2, 3]].replace([0, -3], [None, None]),
    # pandas takes each pair where a column held its value before any was replaced, the later
    # of two equal values (1 is True); the earlier one taking None still made the booleans
    # objects, which hold their own pandas.NA, or are NumPy's where they hold no missing value.
    "replaced by equal values, the later pair": lambda df: df[["b"]].replace([1, True], [None, True]),
    "replaced by equal values, nothing missing": lambda df: df[["b"]].iloc[[0, 2]].replace([1, True], [None, True]),
    # Nullable columns become objects by None only where a value taking it is held.
    "to NumPy's whole numbers, none missing": lambda df: df[df.i.notna() & df.u.notna()][["i", "u"]].astype(int),
    "where a value the dtype cannot hold is taken by no row": lambda df: df[["u"]].where(df.n >= 0, -1.5),
    "replaced by None where other values are held": lambda df: df[["b", "i", "f"]].iloc[[1, 2]].replace(
        [True, 4, -3, 1.5, 2.0], [None, None, 0, None, 7]
    ),
    # pandas compares its nullable numbers with ==, where False is 0; NumPy's take numbers only.
    "a boolean replaced among numbers": lambda df: df[["i", "u", "f", "n"]].replace([False, True], [7, 8]),
    # A pair without a value is pandas.NA: nullable dtypes stay.
    "pivoted with holes": lambda df: df.assign(g=df.n % 2).pivot_table(
        index="g", columns="n", values=["i", "b", "f"], aggfunc="sum"
    ),
    # Medians of nullable whole numbers stay Float64, whole or filled with a whole number.
    "pivoted medians of nullable numbers": lambda df: df.iloc[2:].assign(g=df.n % 2).pivot_table(
        index="g", columns="n", values=["u", "b", "i"], aggfunc="median"
    ),
    "pivoted medians filled with a whole number": lambda df: df.assign(g=df.n % 2).pivot_table(
        index="g", columns="n", values=["i", "f"], aggfunc="median", fill_value=2
    ),
    "pivoted, first values": lambda df: df.assign(g=df.n % 2).pivot_table(
        index="g", columns="n", values=["i", "b"], aggfunc="first"
    ),
    "unstacked with holes": lambda df: df.assign(g=df.n % 2).set_index(["g", "n"])[["i", "b"]].unstack(),
    # Column labels made from keys are of the keys' dtype, a missing key pandas.NA.
    "pivoted by nullable keys": lambda df: df.pivot(index="n", columns="b", values="f"),
    "pivoted by nullable keys, under the values' labels": lambda df: df.pivot_table(
        index="n", columns="u", values=["f"], aggfunc="sum"
    ),
    # Values given as a list are read as one NumPy array: objects.
    # A missing pair is NaN among the objects, a missing value of a row pandas.NA.
    "pivoted, a list of nullable values": lambda df: df.fillna({"i": 0}).pivot(index="n", columns="s", values=["i"]),
    "rows where a comparison holds": lambda df: df[df.i > 0],
    "rows where it does not": lambda df: df[~(df.i > 0)],
    # A series' isin gives nullable booleans, a frame's NumPy's; a missing value is no member.
    "membership": lambda df: df.assign(
        a=df.i.isin([1, 4]), b=df.f.isin(df.f), c=df.s.isin(["x"]), d=df.f.isin([np.nan, 1.5])
    ),
    # pandas.NA among the values finds the missing values of each nullable dtype; None and NaN do not.
    "membership of the missing value": lambda df: df.assign(
        a=df.i.isin([pandas.NA, 4]), b=df.f.isin([pandas.NA]), c=df.b.isin([pandas.NA, None]),
        d=df.s.isin([pandas.NA, "x"]), e=df.u.isin([None, np.nan]),
    ),
    "membership of a frame": lambda df: df[["i", "b", "s"]].isin([1, "x"]),
    # Texts stay of the text dtype, numbers are Int64 and tests boolean; lists stay objects.
    # pandas checks a fill value only where a value is missing.
    "a fill of another kind with nothing missing": lambda df: df.b.iloc[[0, 2]].fillna(""),
    "to bool with nothing missing": lambda df: df[["i", "s"]].iloc[[0, 2]].astype(bool),
    # A user function sees pandas.NA where a value is missing, as pandas gives it.
    "user functions": lambda df: df.assign(
        a=df.b.apply(repr), c=df.i.map(lambda v: v is pandas.NA), d=df.apply(lambda row: repr(row["s"]), axis=1)
    ),
    "a user function of each cell": lambda df: df[["i", "b", "s"]].applymap(repr),
    "differences": lambda df: df.assign(a=df.i.diff(), b=df.f.diff(-1), c=df.i.pct_change(), d=df.f.pct_change()),
    # pandas writes the missing value as "<NA>", not "None" or "nan".
    "written as text": lambda df: df[["i", "f", "b", "s"]].astype(str),
    "text methods": lambda df: df.assign(
        a=df.s.str.upper(), b=df.s.str.strip("x"), c=df.s.str.len(), d=df.s.str.find("t"), e=df.s.str.contains("x"),
        g=df.s.str.startswith("i", na=False), h=df.s.str.split("'"),
    ),
    # No value is among values of another kind; nullable columns still answer in their own
    # booleans, a missing value found by a missing text as NaN.
    "among values of another kind": lambda df: (df.b.isin(df.n.astype(str)), df.i.isin(df.s), df.u.isin(df.s + "x")),
    # pandas checks a fill value only where an operand holds a missing value.
    "a fill value the dtype cannot hold, no value missing": lambda df: df[["u"]].iloc[1:].add(df[["u"]].iloc[1:], fill_value=0.5),
    # pandas.NA among the modes does not compare: they stay in the order their values first come.
    "modes, a missing one among them": lambda df: (
        df.b.iloc[1:3].mode(dropna=False), df.i.mode(dropna=False), df.s.iloc[1:].mode(dropna=False),
        df.i.iloc[[3, 0, 2]].mode(dropna=False),
    ),
    # Renamed labels are objects: their whole numbers beside the missing one stay whole.
    "labels renamed": lambda df: df.set_index("i")[["n"]].rename(index={1: 100}),
}


@pytest.mark.parametrize("program", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_operations(pd, data, program):
    _same(program(pd.DataFrame(data)), program(data))


ERRORS = {
    "text ordered against a number": (lambda df: df.s < 1, TypeError, "40003d"),
    "integers to a negative power": (lambda df: df.i**-1, ValueError, "40003d"),
    # pandas keeps a NaN computed from present values apart from its missing values.
    "arithmetic with NaN": (lambda df: df.f + np.nan, NotImplementedError, "10011a"),
    "negative of 64-bit unsigned numbers": (lambda df: -df.u.astype("UInt64"), NotImplementedError, "100154"),
    # Computed in doubles, the power would lose the low bits that pandas keeps.
    "narrow integers to a power past 2**53": (lambda df: df.u**8, NotImplementedError, "100158"),
    "booleans rounded": (lambda df: df.b.round(), TypeError, "40003d"),
    # The rows alone tell which missing cells are pandas.NA (a row's value) and which NaN (no row).
    "pivoted, missing values beside missing pairs": (
        lambda df: df.pivot(index="n", columns="s", values=["i"]), NotImplementedError, "100143"
    ),
    "filled with a value of another kind": (lambda df: df.b.fillna(""), TypeError, "40007c"),
    "matrix product": (lambda df: df[["i", "n"]] @ df[["i", "n"]].T, NotImplementedError, "10011a"),
    # pandas checks a value taken by where only where a row takes it.
    "a fill value the dtype cannot hold": (lambda df: df[["u"]].radd(df[["u"]].abs(), fill_value=0.5), TypeError, "40007c"),
    "a fill value the dtype cannot hold, beside a scalar": (lambda df: df.b.add(1, fill_value=0.5), TypeError, "40007c"),
    "where taking a value the dtype cannot hold": (lambda df: df[["u"]].where(df.n > 0, -1.5), TypeError, "40007c"),
    # pandas takes the truth of each value, and has none for a missing one.
    "texts to bool": (lambda df: df.s.astype(bool), TypeError, "400011"),
    "numbers to bool": (lambda df: df[["n", "f"]].astype(bool), ValueError, "400060"),
    "numbers holding a missing value to NumPy's whole numbers": (lambda df: df[["i"]].astype("int32"), ValueError, "400060"),
    # pandas casts the labels looked up to the labels' narrow unsigned dtype.
    "a label past the labels' dtype": (lambda df: df.set_index("u").reindex([2, 1200]), TypeError, "400089"),
}


@pytest.mark.parametrize("program, kind, code", ERRORS.values(), ids=ERRORS.keys())
def test_errors(pd, data, program, kind, code):
    frame = pd.DataFrame(data)
    with pytest.raises(kind, match=rf"\[MARLIX-{code}\]$"):
        program(frame)


REDUCTIONS = {
    # pandas reduces each nullable column to a NumPy scalar; a frame's to their common dtype.
    "sums": lambda df: df[["i", "f", "n"]].sum(),
    "sums of whole numbers": lambda df: df[["i", "b", "n"]].sum(),
    "extremes": lambda df: df[["i", "u"]].max(),
    "means": lambda df: df[["i", "f", "b"]].mean(),
    # Over enough values to be numbers: three for a skew, two for a standard error.
    "skews": lambda df: df[["i", "f", "n"]].skew(),
    "standard errors": lambda df: df[["i", "u", "n"]].sem(),
    "a column's sum": lambda df: df.i.sum(),
    "a column's extreme": lambda df: df.f.min(),
    "a column's truth": lambda df: df.b.any(),
    "counts across the rows": lambda df: df.count(axis=1),
    # A frame's quantile is a row of its quantiles: in nullable floats beside a nullable column.
    "quantiles": lambda df: df[["i", "f", "n"]].quantile(0.5),
    "quantiles picked": lambda df: df[["i", "n"]].quantile(0.25, interpolation="lower"),
    "quantiles of nullable integers": lambda df: df[["i", "u", "n"]].quantile([0.5, 0.75]),
    # Whole quantiles of nullable integers holding a missing value stay integers.
    "whole quantiles of nullable integers": lambda df: df[["i", "u", "n"]].quantile([0.5, 0.25], interpolation="midpoint"),
    # Nullable numbers are summarised in nullable floats, booleans and texts as objects.
    "summary": lambda df: df.describe(include="all"),
}


@pytest.mark.parametrize("program", REDUCTIONS.values(), ids=REDUCTIONS.keys())
def test_reductions(pd, data, program):
    _same(program(pd.DataFrame(data)), program(data))


REFUSED = {
    # pandas reduces a row of nullable values to objects, pandas.NA or numbers as they come.
    "a sum across the rows": lambda df: df[["i", "n"]].sum(axis=1),
    # Over too few values a statistic is pandas.NA, and a frame's row of them objects.
    "a kurtosis of three values": lambda df: df[["i", "n"]].kurt(),
    "a column's kurtosis of three values": lambda df: df.f.kurt(),
    "a deviation of no values": lambda df: df[df.n > 5][["f"]].std(),
    "a standard error of one value": lambda df: df[df.n < 2][["u", "n"]].sem(),
    "the greatest of no values": lambda df: df[df.n > 5][["i", "f"]].max(),
    "a column's least of no values": lambda df: df[df.n > 5].i.min(),
    "a quantile across the rows": lambda df: df[["f"]].quantile(0.5, axis=1),
    # Columns of several dtypes are stacked as objects, each value of its own kind.
    "stacked beside NumPy's": lambda df: df[["f", "n"]].stack(),
    "unstacked with another nullable dtype": lambda df: df[["u", "f"]].unstack(),
    # pandas compares paired cells with ==, which keeps a missing value missing.
    "membership in another frame": lambda df: df[["i"]].isin(df[["i"]]),
    # pandas subtracts UInt8 in UInt8, wrapping around where the database overflows.
    "differences of narrow integers": lambda df: df.u.diff(),
    # pandas keeps a NaN computed from present values (0 / 0) apart from its missing values,
    # where it arises by an operator and where a window gives it.
    "NaN from an operator": lambda df: df.i * 0 / df.n,
    "NaN from a window": lambda df: (df.i * 0).pct_change(),
    # pandas keeps a nullable column's own missing values as pandas.NA beside the None it took.
    "replaced by None beside missing values": lambda df: df[["u"]].replace([0], [None]),
    # pandas takes a nullable series as NumPy objects to replace values of NumPy's dtypes.
    "masked by a nullable series": lambda df: df[["n"]].mask(df.f > 1.8, df.f, axis=0),
}


@pytest.mark.parametrize("program", REFUSED.values(), ids=REFUSED.keys())
def test_refused(pd, data, program):
    frame = pd.DataFrame(data)
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-\w+\]$"):
        to_pandas(program(frame))


def test_dummies(pd, data):
    # Labelled by whole numbers (though a database may hand them over as floats), and the
    # missing value by "<NA>"; a series' labels are of its dtype.
    columns = ["i", "u", "f", "b", "s"]
    frame = pd.DataFrame(data)
    _same(pd.get_dummies(frame, columns=columns, dummy_na=True), pandas.get_dummies(data, columns=columns, dummy_na=True))
    _same(pd.get_dummies(frame, columns=["u"]), pandas.get_dummies(data, columns=["u"]))
    _same(pd.get_dummies(frame.u, dummy_na=True), pandas.get_dummies(data.u, dummy_na=True))


def test_unique_values_in_the_series_dtype(pd, data):
    # pandas gives the array of the series' own dtype: nullable, categorical or NumPy.
    data = data.assign(c=pandas.Categorical(["b", "a", None, "b"], categories=["b", "a", "z"]))
    frame = pd.DataFrame(data)
    for column in ["i", "b", "s", "n", "c"]:
        got, expected = frame[column].unique(), data[column].unique()
        assert type(got) is type(expected), column
        tm.assert_series_equal(pandas.Series(got), pandas.Series(expected))


# Infinities whose differences and ratios are NaN, which pandas keeps apart from pandas.NA.
INFINITIES = pandas.DataFrame(
    {"x": pandas.array([np.inf, -np.inf, 0.0, 1.0, None, 2.0], dtype="Float64"), "n": [1, 1, 2, 2, 3, 3]}
)
NAN_INSIDE = {
    # The database finds NaN above every number, pandas not: the NaN decides the count.
    "compared, then counted": lambda df: (df.x.pct_change() > 0).sum(),
    "sorted by, then left out": lambda df: df.assign(p=df.x.pct_change()).sort_values("p").n,
    "row labels": lambda df: df.assign(p=df.x.pct_change()).set_index("p").n,
    "a user function's result": lambda df: df[["x"]].apply(lambda column: column - column),
    # The count of rows runs the filter before any fetch.
    "filtered, then counted": lambda df: len((lambda ratios: ratios[ratios.x > 0])(df / 0)),
    # +inf and -inf meet in group 1; an infinity before another value makes pandas' sum NaN.
    "a group's sum": lambda df: df.groupby("n").x.sum(),
    "a group's mean": lambda df: df.groupby("n")[["x"]].mean(),
}


@pytest.mark.parametrize("program", NAN_INSIDE.values(), ids=NAN_INSIDE.keys())
def test_a_nan_among_nullable_floats_inside_a_plan_is_refused(pd, program):
    program(INFINITIES)
    with pytest.raises(NotImplementedError, match=r"NaN.*\[MARLIX-(10011d|10014c)\]$"):
        to_pandas(program(pd.DataFrame(INFINITIES)))


@pytest.mark.parametrize(
    "program",
    [
        lambda df: (df.x.pct_change() > 0).sum(),
        lambda df: df.sort_values("x").n,
        lambda df: df.set_index("x").n,
        lambda df: df.groupby("n").x.sum(),
    ],
    ids=["compared", "sorted", "row labels", "a group's sum"],
)
def test_nullable_floats_without_nan_are_answered(pd, program):
    frame = INFINITIES.assign(x=INFINITIES.x.clip(-5, 5))
    _same(program(pd.DataFrame(frame)), program(frame))
