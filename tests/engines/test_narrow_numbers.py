"""NumPy's narrow numbers in arithmetic: whole numbers of fewer than 64 bits wrap around in their
own width and keep NumPy's promoted dtype, 32-bit floats round in single precision, and a 64-bit
result past the database's range is refused with a code; dtypes declared before the fetch as
after it."""

import numpy as np
import pandas
import pandas.testing as tm
import pytest

import marlix
from tests.engines.test_reshaping import _pd_module
from tests.harness import refused_on, to_pandas


@pytest.fixture
def pd(pd, engine):
    marlix.configure(default_connection=engine.con)
    return pd


@pytest.fixture
def data():
    return pandas.DataFrame(
        {
            "i8": np.array([100, -128, 127, 0, -1], dtype="int8"),
            "u8": np.array([200, 255, 0, 3, 128], dtype="uint8"),
            "i16": np.array([30000, -32768, 7, 1, -5], dtype="int16"),
            "u16": np.array([65535, 1, 0, 2, 300], dtype="uint16"),
            "i32": np.array([2**31 - 1, -(2**31), 3, 0, 70000], dtype="int32"),
            "u32": np.array([4000000000, 5, 0, 3, 65536], dtype="uint32"),
            # Values that single precision rounds apart from double precision; no sum, product or
            # quotient of two of them passes float32's range, which PostgreSQL refuses.
            "f4": np.array([0.1, 0.2, -2.5, np.nan, 16777217.0], dtype="float32"),
            "i64": np.array([1, 2, 3, 4, 5], dtype="int64"),
            "f8": [0.5, -1.0, 2.0, np.nan, 3.0],
        }
    )


def _same(result, expected):
    if isinstance(expected, tuple):
        for one_result, one_expected in zip(result, expected, strict=True):
            _same(one_result, one_expected)
    elif isinstance(expected, pandas.DataFrame):
        tm.assert_series_equal(result.dtypes, expected.dtypes)
        tm.assert_frame_equal(to_pandas(result), expected)
    else:
        assert result.dtype == expected.dtype
        tm.assert_series_equal(to_pandas(result), expected)


def _grouped(df):
    # Three values of f4 in one group (a skew), one and a missing one in the other.
    return df.assign(k=df.i64 % 2).groupby("k")


def _each_dtype(op):
    return lambda df: df.assign(**{name: op(df[name], df[name]) for name in ("i8", "u8", "i16", "u16", "i32", "u32")})


OPERATIONS = {
    # Each dtype with itself, past both of its ends.
    "sums wrap around": _each_dtype(lambda a, b: a + b),
    "differences wrap around": _each_dtype(lambda a, b: a - b - b),
    "products wrap around": _each_dtype(lambda a, b: a * b),
    # NumPy promotes a pair of dtypes to the least that holds both.
    "dtypes promoted": lambda df: df.assign(
        a=df.i8 + df.u8, b=df.u8 - df.i16, c=df.i8 * df.u16, d=df.u16 + df.i32, e=df.u8 * df.u32, f=df.i8 + df.i64,
        g=df.i32 - df.u32, h=df.i16 * df.u16,
    ),
    # A literal keeps the column's dtype where it fits; else NumPy takes the least that holds it.
    "with literals": lambda df: df.assign(
        a=df.i8 + 1, b=df.i8 * 300, c=df.u8 - 5, d=df.u8 * 2, e=3 - df.u8, f=df.u16 * np.int64(7), g=df.i8 * True,
    ),
    "floor division and remainders": lambda df: df.assign(
        a=df.i8 // 3, b=df.i8 // -1, c=df.i16 % 7, d=df.u8 % -3, e=df.u32 // 2
    ),
    "powers": lambda df: df.assign(a=df.i8**2, b=df.u8**3, c=df.i16**3, d=df.u16**0),
    "quotients are float64": lambda df: df.assign(a=df.i8 / df.u8, b=df.i16 / 4),
    # NumPy's dtype, as for a sum; bits of numbers in range stay in range.
    "bits": lambda df: df.assign(
        a=df.i8 & df.i16, b=df.u8 | df.u16, c=df.i32 ^ df.i8, d=df.u8 ^ 3, e=-1 & df.i16, f=df.i64 ^ -2, g=~df.u32,
        h=(df.i8 | df.u8) ^ df.i16,
    ),
    "uint64 quotients and remainders": lambda df: df.assign(a=df.u32.astype("uint64") // 2, b=df.u32.astype("uint64") % -3),
    # Whole, past the 2**53 a double holds: NumPy floors toward minus infinity.
    "64-bit floor division": lambda df: df.assign(
        a=(df.i64 - 3) * (2**60 + 1) // 3, b=(df.i64 - 3) * (2**60 + 1) // -7, c=df.u32.astype("uint64") * 2**31 // 3
    ),
    # pandas sums unsigned numbers in int64 but multiplies them in uint64.
    "sums and products of unsigned numbers": lambda df: (
        df[["u8", "u16", "u32", "i16"]].sum(), df[["u8", "u32"]].prod(), df[["u8", "u32"]].sum(axis=1), df[["u16"]].prod(axis=1)
    ),
    # NumPy adds and multiplies a row's narrow whole numbers in 64 bits: nothing wraps around.
    "sums and products across rows of narrow whole numbers": lambda df: (
        df[["u8", "u16"]].sum(axis=1), df[["i8", "i16", "u8"]].prod(axis=1), df[["i16", "i8"]].sum(axis=1, min_count=2)
    ),
    "negated": lambda df: -df[["i8", "i16", "i32", "u8", "u16", "u32"]],
    # pandas' differences of int8, int16 and float32 are float32, past the narrow ends; those
    # of int32 and narrow unsigned numbers wrap around in their width, as float64.
    "differences": lambda df: df[["i8", "i16", "f4", "i64"]].diff().assign(n=df.i8.diff(-2) < -200),
    "differences wrapped around": lambda df: df[["i32", "u8", "u16", "u32"]].diff().join(df[["i32", "u8"]].diff(-2), rsuffix="_up"),
    "chained": lambda df: (df.i8 * 3 + df.i16) // 2 - df.u8,
    # A mask over the columns of a projection (a fill makes one) reads them by their names.
    "rows where a wrapped difference is large, after a fill": lambda df: df.fillna("x")[lambda d: d.i16 - d.i8 > 2],
    # pandas reindexes a side that lacks some row first: its whole numbers are float64, and the
    # sum no longer wraps around (-128 + -128 is -256.0).
    "beside a row one side lacks": lambda df: df[["i8", "u8"]] + df[["i8", "u8"]].iloc[1:],
    # Codes of categories are int8.
    "codes of categories": lambda df: df.i8.astype("category").cat.codes + 1,
    # float32 with float32, a narrow whole number or a literal stays float32, a literal rounded
    # to a float32 first; with a wider operand it is float64, computed in double precision.
    "float32 arithmetic": lambda df: df.assign(
        a=df.f4 + 0.2, b=df.f4 * df.f4, c=df.f4 - df.i8, d=df.f4 / df.u16, e=(df.f4 + 0.1) * 3 - df.f4,
        f=1 / df.f4, g=df.f4 - 16777217, h=df.f4 * df.i32, i=df.f4 + df.f8,
    ),
    "float32 powers": lambda df: df.assign(a=df.f4**2, b=df.f4**0.5, c=df.f4**-1, d=df.f4**0, e=df.f4**1),
    "float32 floor division and remainders": lambda df: df.assign(a=df.f4 // 0.3, b=df.f4 % 0.3, c=df.f4 % -1),
    # pandas sets x // 0 (inf, or NaN for 0 // 0) in float64: float32 is float64 where a value
    # meets a zero divisor, and stays float32 where only NaN or no row does.
    "float32 floor division by zero": lambda df: (
        df[["f4", "i8"]] // -0.0, 2 // (df.f4 * 0), 2 // df.f4.iloc[2:4], df.f4.iloc[3:4] // 0, df.f4.iloc[:0] // 0.0
    ),
    # NumPy compares a float32 with a number in single precision.
    "float32 compared with literals": lambda df: df.assign(
        a=df.f4 == 0.1, b=df.f4 != 0.2, c=df.f4 < 0.1, d=df.f4 >= 16777217, e=0.1 == df.f4
    ),
    "rows of a float32 equal to a literal": lambda df: df[df.f4 == 0.1],
    # Keys and categories found among float32 values are those values, not the shortest
    # texts a database prints for them.
    "float32 as categories": lambda df: df.assign(c=df.f4.astype("category")),
    "float32 dummies": lambda df: _pd_module(df).get_dummies(df[["f4", "i8"]], columns=["f4"], dummy_na=True),
    "float32 keys of a pivot": lambda df: df.assign(k=df.i64 % 2).pivot_table(index="k", columns="f4", values="i8"),
    "float32 keys of a pivot, every combination": lambda df: df.assign(k=df.i64 % 2).pivot_table(
        index="k", columns="f4", values="i8", aggfunc="max", dropna=False
    ),
    # pandas keeps float32 for differences and changes, rounded as its single precision rounds.
    "float32 differences and changes": lambda df: df.assign(
        a=df.f4.diff(), b=df.f4.diff(-2), c=df.f4.pct_change(), d=df.f4.pct_change(-1, fill_method=None)
    ),
    # A fill that float32 does not hold makes float64 of the column, the fill as it is given.
    "float32 filled with a double": lambda df: df.assign(a=df.f4.fillna(0.1), b=df.f4.fillna(np.float32(0.1))),
    "float32 frame filled with doubles": lambda df: df[["f4", "f8", "i8"]].fillna({"f4": 0.3, "f8": 0.1}),
    # In groups: extremes and medians stay float32, deviations are float64; a frame's skew is
    # float32 where every column is, else float64 of values rounded to float32.
    "float32 extremes and deviations by groups": lambda df: _grouped(df)[["f4"]].agg(["min", "max", "median", "std"]),
    "float32 skew by groups": lambda df: _grouped(df)[["f4"]].skew(),
    "float32 skew beside float64 by groups": lambda df: _grouped(df)[["f4", "f8"]].skew(),
    # Rounded as NumPy rounds: extremes, deviations, and a sum of two values, once.
    "float32 reductions that round once": lambda df: df.assign(
        a=df.f4.max(), b=df[["f4", "f8"]].min().min(), c=df.f4.std(), d=df[["f4", "i8"]].sum(axis=1)
    ),
    # pandas interpolates float32 quantiles in doubles, of a frame as of groups; a value
    # picked stays float32 down a frame's column.
    "float32 quantiles": lambda df: df[["f4", "i8"]].quantile([0.3, 0.5]).join(
        df[["f4"]].quantile([0.3], interpolation="lower"), rsuffix="_lower"
    ),
    "float32 quantiles by groups": lambda df: _grouped(df)[["f4", "i8"]].quantile(0.3),
    # Across the rows, in doubles: float32 where a value is picked or one is missing, float64
    # otherwise, and float64 beside whole numbers float32 does not hold.
    "float32 quantiles across the rows": lambda df: (
        df[["f4", "i8"]].quantile(0.3, axis=1),
        df[["f4", "i16"]].dropna().quantile([0.3, 0.5], axis=1),
        df[["f4"]].dropna().quantile(0.3, axis=1, interpolation="nearest"),
        df[["u32", "f4", "i8"]].quantile([0.1, 0.9], axis=1),
    ),
    # Across the rows, float32 beside narrower numbers: float32 statistics, reckoned in doubles.
    "float32 statistics across the rows": lambda df: df.assign(
        a=df[["f4", "i8"]].median(axis=1), b=df[["f4", "i16"]].var(axis=1), c=df[["f4", "u8"]].mean(axis=1),
        d=df[["f4", "i8", "u8"]].skew(axis=1),
    ),
    # NumPy promotes narrow whole numbers taking float32 values to float32.
    "narrow whole numbers taking float32": lambda df: df.assign(
        a=df.i8.mask(df.i8 > 0, df.f4), b=df.u8.clip(None, df.f4), c=df.i16.where(df.i16 > 5, df.f4)
    ),
    # Narrow whole numbers taking floats past their range: int64 where every value taken is a
    # whole number, floats where one is missing.
    "narrow whole numbers taking whole floats past their range": lambda df: df.assign(
        a=df.i8.mask(df.i8 > 0, df.f8 * 100), b=df.u8.where(df.u8 > 100, df.f8 * 1000), c=df.i16.where(df.i16 > 5, df.i64 * 1e5)
    ),
    # Narrow whole numbers taking floats keep their dtype only where every value of the other
    # side (taken or not) is a whole number they hold, or no row takes one; else they are int64
    # where every value taken is a whole number.
    "narrow whole numbers taking whole floats beside others": lambda df: df.assign(
        a=df.i8.where(df.i64 % 2 == 1, df.i64 * 0.5), b=df.u8.mask(df.i64 > 3, df.u32 * 1.0), c=df.i16.where(df.i64 > 0, df.f8)
    ),
    # Unsigned whole numbers taking signed ones keep their dtype where every value of the other
    # side fits it (taken or not), else take the common one: no value wraps around.
    "unsigned taking negative values": lambda df: df.u32.mask(df.u32 > 3, df.i16),
    "unsigned clipped by a bound holding a negative value": lambda df: df.assign(a=df.u32.clip(df.i16), b=df.u8.clip(df.i16, -1)),
    "unsigned taking values that fit": lambda df: df.assign(
        a=df.u32.where(df.u32 > 3, df.i64), b=df.u8.clip(df.i64, df.i64 + 2), c=df.u16.mask(df.u16 > 1, df.u8 - 200)
    ),
    # Others widen by the two dtypes alone, whatever the values: signed ones to the common
    # dtype, unsigned ones to int64 (pandas reads the common unsigned dtype back as int64).
    "whole numbers taking those of a wider type": lambda df: df.assign(
        a=df.i16.where(df.i16 > 5, df.i64), b=df.u8.mask(df.u8 > 100, df.u16), c=df.i8.where(df.i8 > 0, df.u8),
        d=df.u16.where(df.u16 > 1, df.u32),
    ),
    # A filler past a column's range widens it as NumPy does (-1 into uint8 is int16, 300 into
    # int8 is int16, 70000 into uint16 is uint32); one it holds keeps the dtype.
    "shifted with fillers past the columns' ranges": lambda df: df[["u8", "i8", "u16", "f4"]].shift(-2, fill_value=-1).join(
        df[["i8", "u8"]].shift(1, fill_value=300), rsuffix="_300"
    ).join(df[["u16", "i16"]].shift(2, fill_value=70000), rsuffix="_70000").join(df[["u8"]].shift(1, fill_value=3), rsuffix="_3"),
    # A value past a column's range (-1 among unsigned ones, 300 among int8) matches nothing there.
    "values to replace past the columns' ranges": lambda df: df[["u8", "i8", "u16"]].replace([-1, 300, 0], [7, 8, 9]),
}


@pytest.mark.parametrize("program", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_operations(pd, data, program):
    _same(program(pd.DataFrame(data)), program(data))


@pytest.mark.parametrize(
    "program",
    [lambda df: df.melt(id_vars=["i64"], value_vars=["i32", "u8", "f4"]), lambda df: df[["i32", "f4"]].stack()],
    ids=["melted", "stacked"],
)
def test_whole_numbers_beside_float32_become_exact_float64(pd, data, program):
    # 2**31 - 1 as a float32 is 2**31; 0.1 as a float32 is 0.10000000149011612 in float64.
    expected = program(data)
    result = to_pandas(program(pd.DataFrame(data)))
    if isinstance(expected, pandas.Series):
        tm.assert_series_equal(result, expected, check_exact=True)
    else:
        tm.assert_frame_equal(result, expected, check_exact=True)


# Whether a single-precision result past float32's range is infinite, as NumPy's is (PostgreSQL
# refuses it).
# Snowflake's FLOAT and BigQuery's FLOAT64 are doubles: a float32 column is held and summed in 64 bits.
# SQL Server refuses a float past its range (an arithmetic overflow), as PostgreSQL does.
FLOAT32_PAST_ITS_RANGE_IS_INFINITE = {
    "duckdb": True, "postgres": False, "redshift": False, "snowflake": False, "bigquery": False, "mssql": False
}  # fmt: skip


def test_float32_edge_values(pd, engine):
    # 0.1f + 0.2f, infinities, NaN from inf - inf, a zero's sign and the least float32; on
    # DuckDB also sums and products past float32's range, which are infinite.
    values = [0.1, 0.2, np.inf, -np.inf, np.nan, -0.0, 1e-45, 3e38]
    data = pandas.DataFrame({"f": np.array(values, dtype="float32"), "g": np.array(values[::-1], dtype="float32")})

    def program(df):
        columns = dict(a=df.f + df.g, b=df.f - df.g, d=df.f.abs() ** 0.5)
        if FLOAT32_PAST_ITS_RANGE_IS_INFINITE[engine.name]:
            columns.update(c=df.f / df.g, e=df.f * df.g, f=df.f * 2, g=df.f**2)
        return df.assign(**columns)

    _same(program(pd.DataFrame(data)), program(data))


UINT64 = {
    # NumPy has no whole number that holds uint64 and a signed one: each is made a double first.
    "uint64 beside signed numbers is float64": lambda df: df.assign(
        a=df.u + df.i, b=df.i8 - df.u, c=df.u * -1, d=df.u + 1.5, e=df.u / df.i
    ),
    "uint64 with unsigned numbers stays uint64": lambda df: df.assign(a=df.u - 1, b=df.u * df.u8, e=df.u + df.u8),
    "bits of uint64": lambda df: df.assign(c=df.u & df.u8, d=df.u | 3, e=df.u ^ df.u8),
    # The bits past 2**63, and the complement within 64 bits.
    "complement and high bits of uint64": lambda df: df.assign(
        a=~df.u, b=df.u ^ (2**63 + 2**32 + 1), c=df.u & (df.u - 1)
    ),
    # A quotient of uint64 past 2**63 stays uint64, and its bits too.
    "quotients of uint64": lambda df: df.assign(a=df.u // 3, b=df.u | (df.u // 3), c=df.u // 1, d=df.u % 10**10),
}


@pytest.mark.parametrize("program", UINT64.values(), ids=UINT64.keys())
@pytest.mark.parametrize(
    "values",
    [
        pytest.param([1, 5, 2**40, 7], id="small"),
        pytest.param([1, 2**63 + 5, 2**64 - 2, 7], id="past int64"),
    ],
)
def test_uint64(pd, engine, program, values):
    data = pandas.DataFrame(
        {"u": np.array(values, dtype="uint64"), "i": [-1, 2, 3, -4], "i8": np.array([1, -1, 0, 5], dtype="int8"),
         "u8": np.array([1, 0, 1, 2], dtype="uint8")}
    )  # fmt: skip
    _same(program(pd.DataFrame(data)), program(data))


def test_float32_changes_round_the_quotient_first(pd):
    # (1 + 2**-23) / (1 + 2**-22) rounds to 1 - 2**-23 in single precision: less 1 it is
    # exactly -2**-23, which the double-precision quotient less 1, rounded once, is not.
    data = pandas.DataFrame({"f": np.array([1 + 2**-22, 1 + 2**-23, 3, 0, -0.0, np.inf, 7], dtype="float32")})
    program = lambda df: df.assign(a=df.f.pct_change(), b=df.f.diff())  # noqa: E731
    tm.assert_frame_equal(to_pandas(program(pd.DataFrame(data))), program(data), check_exact=True)


def test_float32_rounded_in_single_precision(pd, engine):
    # Scaled in double precision, 25.15 would round to 25.1 and 75.305 to 75.31; on DuckDB a
    # value scaled past float32's range is infinite (PostgreSQL refuses it, as it refuses f * 10).
    values = [25.15, 75.305, 39.55, -2.5, np.nan, np.inf, -0.0] + ([3e38] if FLOAT32_PAST_ITS_RANGE_IS_INFINITE[engine.name] else [])
    data = pandas.DataFrame({"f": np.array(values, dtype="float32")})

    def program(df):
        return df.assign(a=df.f.round(1), b=df.f.round(2), c=df.f.round(-1), d=df.f.round(1) < 25.2)

    _same(program(pd.DataFrame(data)), program(data))
    tm.assert_frame_equal(to_pandas(program(pd.DataFrame(data))), program(data), check_exact=True)


ERRORS = {
    # NumPy's pow in single precision is no correctly rounded operation the database has.
    "float32 to another power": (lambda df: df.f4**3, NotImplementedError, "100159"),
    "float32 to a power of a column": (lambda df: df.f4 ** df.f4, NotImplementedError, "100159"),
    "float16 arithmetic": (lambda df: df.i8.astype("float16") + 1, NotImplementedError, "100159"),
    # NumPy accumulates float32 in single precision, in an order of its own.
    "float32 sum": (lambda df: df.f4.sum(), NotImplementedError, "100159"),
    "float32 sums of a frame": (lambda df: df[["f4", "i64"]].sum(), NotImplementedError, "100159"),
    "float32 sums across three columns": (lambda df: df[["f4", "i8", "u8"]].sum(axis=1), NotImplementedError, "100159"),
    "float32 mean": (lambda df: df[["f4"]].mean(), NotImplementedError, "100159"),
    # A row's deviation is the root of its variance rounded to float32, infinite past its range.
    "float32 deviations across the rows": (lambda df: df[["f4", "i8"]].std(axis=1), NotImplementedError, "100159"),
    "float32 means across three columns": (lambda df: df[["f4", "i8", "u8"]].mean(axis=1), NotImplementedError, "100159"),
    "float32 product": (lambda df: df.f4.prod(), NotImplementedError, "100159"),
    "float32 running sum": (lambda df: df.f4.cumsum(), NotImplementedError, "100159"),
    # pandas reckons a group's float32 sums, means, variances and products in single precision.
    "float32 sums by groups": (lambda df: _grouped(df).f4.sum(), NotImplementedError, "100159"),
    "float32 means by groups": (lambda df: _grouped(df)[["f4", "f8"]].mean(), NotImplementedError, "100159"),
    "float32 variances by groups": (lambda df: _grouped(df).agg({"f4": "var"}), NotImplementedError, "100159"),
    "float32 products by groups": (lambda df: _grouped(df).f4.prod(), NotImplementedError, "100159"),
    "float32 running sums by groups": (lambda df: _grouped(df).f4.cumsum(), NotImplementedError, "100159"),
    # A series' skew in each group is float32, or float64 where a group has too few values.
    "float32 series' skew by groups": (lambda df: _grouped(df).f4.skew(), NotImplementedError, "100159"),
    # Bits of uint64 and int64 are Python's whole numbers; the database's powers of uint64
    # pass through its doubles.
    "bits of uint64 and int64": (lambda df: df.u32.astype("uint64") ^ df.i64, NotImplementedError, "10011a"),
    "uint64 power": (lambda df: df.u32.astype("uint64") ** 2, NotImplementedError, "10011a"),
    # pandas wraps 64-bit whole numbers around; the database refuses.
    "int64 sum past 2**63": (lambda df: (df.i64 + 2**62) * 2, NotImplementedError, "10015a"),
    "int64 product past 2**63": (lambda df: df.i64 * (2**62), NotImplementedError, "10015a"),
    "int64 difference past -2**63": (lambda df: -(2**62) - df.i64 * 2**62, NotImplementedError, "10015a"),
}


@pytest.mark.parametrize("program, kind, code", ERRORS.values(), ids=ERRORS.keys())
def test_errors(pd, data, program, kind, code):
    frame = pd.DataFrame(data)
    with pytest.raises(kind, match=rf"\[MARLIX-{code}\]$"):
        to_pandas(program(frame))


@pytest.mark.parametrize(
    "program",
    [lambda f: f * 2, lambda f: f.pct_change(), lambda f: f.diff(), lambda f: f.to_frame().diff(-1)],
    ids=["product", "change", "difference", "difference of a frame"],
)
def test_float32_result_past_its_range(pd, engine, program):
    # PostgreSQL refuses a single-precision result past float32's range, where NumPy gives an
    # infinity of its sign (computed in doubles and rounded, as in a change or a difference).
    data = pandas.DataFrame({"f": np.array([1e-3, 3e38, -3e38, 1.0], dtype="float32")})
    frame = pd.DataFrame(data)
    with refused_on(engine, {"postgres": (NotImplementedError, r"\[MARLIX-10015a\]$")}):
        _same(program(frame.f), program(data.f))


NARROW_COLUMNS = {
    # Types of the database's own: DuckDB's are read as their NumPy dtypes, PostgreSQL's as
    # int64 and float64, as pandas' read_sql gives them.
    "duckdb": "s SMALLINT, i INTEGER, t TINYINT, u UTINYINT, r REAL",
    "postgres": "s SMALLINT, i INTEGER, r REAL",
    "redshift": "s SMALLINT, i INTEGER, r REAL",
    # Snowflake's are synonyms of NUMBER(38,0) and of its double FLOAT; a bare name is folded
    # to upper case, so the names are quoted.
    "snowflake": '"s" SMALLINT, "i" INTEGER, "r" REAL',
    # BigQuery's are synonyms of INT64; its one float is the double FLOAT64.
    "bigquery": "s SMALLINT, i INTEGER, r FLOAT64",
    # SQL Server's TINYINT holds 0 to 255; its REAL is single precision.
    "mssql": "s SMALLINT, i INTEGER, t TINYINT, r REAL",
}
NARROW_COLUMNS_READ_AS_READ_SQL = {
    "duckdb": False, "postgres": True, "redshift": True, "snowflake": True, "bigquery": True, "mssql": False
}  # fmt: skip


@pytest.mark.parametrize("with_nulls", [False, True])
def test_columns_of_narrow_database_types(pd, engine, with_nulls):
    table = engine.new_table_name()
    engine.execute(f"CREATE TABLE {engine.quote_table(table)} ({NARROW_COLUMNS[engine.name]})")
    values = {"s": 32767, "i": -(2**31), "t": 127, "u": 255, "r": 0.1}
    # pandas computes in the 64-bit numbers its read gives, from the value the server prints
    # (0.1, not the single-precision 0.10000000149...).
    names = [name.split()[0].strip('"') for name in NARROW_COLUMNS[engine.name].split(", ")]
    engine.execute(f'INSERT INTO {engine.quote_table(table)} VALUES ({", ".join(str(values[name]) for name in names)})')
    if with_nulls:
        # Integers holding a NULL are read as floats, and a single-precision number still as printed.
        engine.execute(f'INSERT INTO {engine.quote_table(table)} VALUES ({", ".join("NULL" for _ in names)})')
    frame = engine.read(table)
    expected = to_pandas(frame)
    if NARROW_COLUMNS_READ_AS_READ_SQL[engine.name]:
        tm.assert_frame_equal(expected, pandas.read_sql(f"SELECT * FROM {engine.quote_table(table)}", engine.con), check_exact=True)

    def program(df):
        sums = {name + "2": df[name] + df[name] for name in names if name != "r"}
        return df.assign(**sums, p=df.r + 0.2, q=df.r == 0.1, m=df.r * df.r)

    _same(program(frame), program(expected))
    tm.assert_frame_equal(to_pandas(program(frame)), program(expected), check_exact=True)


def test_absolute_value_of_the_least_narrow_integer(pd, engine, data):
    """NumPy's abs() of int8 -128 wraps around to -128, also where the plan compares it."""

    def program(df):
        return df.assign(a=df.i8.abs(), b=df.i8.abs() < 0)[["a", "b", "u8"]]

    # DuckDB's ABS overflows in its own TINYINT.
    with refused_on(engine, {"duckdb": (NotImplementedError, r"\[MARLIX-10015a\]$")}):
        _same(program(pd.DataFrame(data)), program(data))


def test_narrow_integers_rounded_to_tens_wrap_around(pd, engine, data):
    """NumPy rounds a narrow whole number to tens in its own width (int8 127 to 130 wraps to
    -126, uint8 255 to 4), also where the plan compares the result."""

    def program(df):
        rounded = df[["i8", "u8", "i16", "u32"]].round(-1)
        return rounded.assign(low=rounded.i8.clip(-1, None), neg=rounded.i8 < 0)

    _same(program(pd.DataFrame(data)), program(data))
