"""A frame against a scalar, through Modin, end to end: comparisons, arithmetic, logical
operators and boolean selection of rows give pandas' values and dtypes on each engine, or a
coded refusal; never another answer."""

import operator

import numpy as np
import pandas
import pytest

import marlix

from tests.harness import assert_same_result, to_pandas

DATA = pandas.DataFrame(
    {
        "i": np.array([3, -7, 2, 0, 2], dtype="int64"),
        "f": [0.5, np.nan, -1.5, 2.0, 0.0],
        "b": [True, False, True, False, True],
        "s": ["x", "y", None, "it's", "a\\b"],
        "d": pandas.to_datetime(["2020-01-01", "2020-01-03", None, "2020-01-02", "2020-01-05"]),
    }
)


PROGRAMS = {
    "rows where a comparison holds": lambda df: df[df.i > 1],
    "rows where a text equals": lambda df: df[df.s == "it's"],
    "rows where a text differs, missing included": lambda df: df[df.s != "x"],
    "rows of a boolean column": lambda df: df[df.b],
    "rows where a computed value compares": lambda df: df[(df.i * 2 + 1) >= 5],
    "rows of a selection": lambda df: df.iloc[[4, 0, 1, 2]][lambda x: x.i >= 2],
    "rows of a reset selection": lambda df: df.iloc[1:].reset_index(drop=True)[lambda x: x.f < 1],
    "rows of a frame indexed by a column": lambda df: df.set_index("s")[lambda x: x.i != 2],
    "rows of rows": lambda df: df[df.i > -10][lambda x: x.f > 0],
    "rows of a frame indexed by datetimes": lambda df: df.set_index("d")[lambda x: x.i > 0],
    "numbers plus a number": lambda df: df[["i", "f"]] + 1,
    "a number minus numbers": lambda df: 5 - df[["i", "f"]],
    "division": lambda df: df[["i", "f"]] / 4,
    "floor division": lambda df: df[["i", "f"]] // 2,
    "modulo of negatives": lambda df: df[["i", "f"]] % 3,
    "divmod": lambda df: df.f.divmod(2),
    "divmod of whole numbers by a negative": lambda df: divmod(df.i, -3),
    "reflected divmod of floats": lambda df: df.f.rdivmod(7),
    "divmod by a series holding zero, filled": lambda df: df.f.divmod(df.i, fill_value=4),
    "power": lambda df: df[["i", "f"]] ** 2,
    "reflected power of floats": lambda df: 2 ** df[["f"]],
    "division by numbers holding zero": lambda df: 1 / df[["f"]],
    "comparison of the whole frame": lambda df: df[["i", "f"]] <= 2,
    "texts joined": lambda df: df.s + "!",
    "texts repeated": lambda df: df.s * 2,
    "booleans and numbers": lambda df: df.b == 1,
    "logical operators": lambda df: (df.b & True, df.b | False, df.b ^ True),
    "missing values compared": lambda df: (df.f == np.nan, df.f != None, df.s == None),  # noqa: E711
    # A list equals no scalar: == is false and != true for every row, missing ones too.
    "lists against scalars": lambda df: (df.s.str.split("'") == "x", df.s.str.split("'") != "it", 5 != df.s.str.split("'")),
}


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_scalar_operations_as_pandas(pd, engine, program):
    expected = program(DATA.copy())
    got = program(engine.read(engine.load(DATA)))
    if isinstance(expected, tuple):
        for one_expected, one_got in zip(expected, got):
            assert_same_result(one_expected, one_got)
    else:
        assert_same_result(expected, got)


OPERATORS = {
    "==": operator.eq, "!=": operator.ne, "<": operator.lt, ">=": operator.ge, "+": operator.add,
    "-": operator.sub, "*": operator.mul, "/": operator.truediv, "//": operator.floordiv, "%": operator.mod,
    "**": operator.pow, "&": operator.and_, "|": operator.or_, "^": operator.xor,
}  # fmt: skip
LITERALS = [2, -3, 0, 2.5, True, "x", None, np.nan, pandas.Timestamp("2020-01-02"), pandas.Timedelta("1D")]


def _outcome(compute):
    try:
        return "value", compute()
    except Exception as error:  # noqa: BLE001 - the kind of failure is what is compared
        return "error", error


def _operand_mismatches(data, lazy, column, literals, operators):
    """Each literal on either side of each operator with one column: where pandas computes, the
    engine gives the same values and dtype or refuses with a coded error; where pandas refuses,
    the engine refuses too. Returns every case that breaks this."""
    wrong = []
    for literal in literals:
        for name, op in operators.items():
            for reflected in (False, True):
                apply = (lambda s, op=op, literal=literal: op(literal, s)) if reflected else (
                    lambda s, op=op, literal=literal: op(s, literal)
                )
                case = f"{literal!r} {name} {column}" if reflected else f"{column} {name} {literal!r}"
                kind, expected = _outcome(lambda: apply(data[column]))
                got_kind, got = _outcome(lambda: to_pandas(apply(lazy[column])))
                if kind == "error":
                    if got_kind != "error":
                        wrong.append(f"{case}: pandas refuses ({expected!r}), the engine computes")
                    continue
                if got_kind == "error":
                    if "[MARLIX-" not in str(got):
                        wrong.append(f"{case}: uncoded failure {got!r}")
                    continue
                try:
                    assert_same_result(expected, got)
                except AssertionError as mismatch:
                    wrong.append(f"{case}: {mismatch}")
    return wrong


@pytest.mark.parametrize("column", list(DATA.columns))
def test_every_operand_pair_gives_pandas_answer_or_a_coded_refusal(pd, engine, column):
    """Each column against each kind of scalar, on either side of each operator."""
    wrong = _operand_mismatches(DATA, engine.read(engine.load(DATA)), column, LITERALS, OPERATORS)
    assert not wrong, "\n".join(wrong)


ZONED = pandas.DataFrame(
    {"z": pandas.to_datetime(["2024-03-10 06:30", None, "2024-11-03 06:30"]).tz_localize("UTC"), "f": [1.0, 2.0, 3.0]}
)
ZONED_LITERALS = [
    pandas.Timestamp("2024-11-03 06:30", tz="UTC"),
    pandas.Timestamp("2024-11-03 02:30-04:00").tz_convert("America/New_York"),
    pandas.Timestamp("2024-03-10 06:30"),
    "2024-03-10 06:30",
    "2024-03-10 01:30-05:00",
    "not a time",
    1,
    pandas.NaT,
]
COMPARISONS = {name: OPERATORS[name] for name in ("==", "!=", "<", ">=")}


@pytest.mark.parametrize("column", ["z", "f"])
def test_comparisons_across_kinds_and_zones_are_pandas(pd, engine, column):
    """A zoned column against zoned and naive timestamps and texts compares instants where
    pandas does; between kinds == is false and != true, an ordering refused."""
    wrong = _operand_mismatches(ZONED, engine.read(engine.load(ZONED)), column, ZONED_LITERALS, COMPARISONS)
    assert not wrong, "\n".join(wrong)


def test_a_boolean_key_from_other_rows_is_refused(pd, engine):
    one, other = engine.read(engine.load(DATA)), engine.read(engine.load(DATA))
    with pytest.raises(NotImplementedError, match=r"computed from other data yet \[MARLIX-100044\]"):
        one[other.i > 0]
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100044\]"):
        one[one.iloc[[1, 0, 2, 3, 4]].i > 0]
    # A column taken from computed ones holds other values than the frame's column of its name.
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100044\]"):
        one[(one[["i", "f"]] * 2)[["i"]].i > 2]
    # So do a window's, over the frame's own rows.
    for key in (one.f.diff() > 0, one.i.cumsum() > 2):
        with pytest.raises(NotImplementedError, match=r"\[MARLIX-100044\]"):
            one[key]


# Floats at the edges of IEEE arithmetic; each database computes them its own way.
EXTREMES = pandas.DataFrame(
    {
        "x": [1.5, np.nan, np.inf, -np.inf, -0.0, 0.0, -2.5, 3.0],
        "n": np.array([3, -7, 0, 5, 1, -1, 2, 0], dtype="int64"),
    }
)
EDGE_LITERALS = [0.0, -0.0, np.inf, -np.inf, 3, -2.5, 0.5]
ARITHMETIC = {name: OPERATORS[name] for name in ("+", "-", "*", "/", "//", "%", "**")}


def _same_floats(expected, got):
    """Equal values, NaN where pandas has NaN, and the sign of every zero and infinity."""
    expected, got = np.asarray(expected, dtype=float), np.asarray(to_pandas(got), dtype=float)
    both_nan = np.isnan(expected) & np.isnan(got)
    return bool(np.all(both_nan | ((expected == got) & (np.signbit(expected) == np.signbit(got)))))


@pytest.mark.parametrize("column", ["x", "n"])
def test_arithmetic_at_the_edges_follows_numpy(pd, engine, column):
    """Infinities, signed zeros and NaN through every arithmetic operator, on either side: the
    values pandas gives, a missing value where it gives NaN, the sign of each zero."""
    frame = engine.read(engine.load(EXTREMES))
    wrong = []
    for literal in EDGE_LITERALS:
        for name, op in ARITHMETIC.items():
            for reflected in (False, True):
                case = f"{literal!r} {name} {column}" if reflected else f"{column} {name} {literal!r}"
                apply = (lambda s: op(literal, s)) if reflected else (lambda s: op(s, literal))
                kind, expected = _outcome(lambda: apply(EXTREMES[column]))
                got_kind, got = _outcome(lambda: to_pandas(apply(frame[column])))
                if got_kind == "error":
                    if kind != "error" and "[MARLIX-" not in str(got):
                        wrong.append(f"{case}: uncoded failure {got!r}")
                elif kind == "error":
                    wrong.append(f"{case}: pandas refuses ({expected!r}), the engine computes")
                elif not _same_floats(expected, got) or got.dtype != expected.dtype:
                    wrong.append(f"{case}: {list(got)} ({got.dtype}), pandas {list(expected)} ({expected.dtype})")
    assert not wrong, "\n".join(wrong)


def test_overflowing_and_vanishing_powers_are_infinities_and_zeros(pd, engine):
    frame = pandas.DataFrame({"x": [1e300, -1e300, 10.0, -10.0, 1e-300, 2.0, -1.0]})
    lazy = engine.read(engine.load(frame))
    for program in (lambda df: df.x ** 2.5, lambda df: df.x ** 3, lambda df: 1e300 ** df.x, lambda df: df.x ** -400):
        with np.errstate(all="ignore"):
            expected = program(frame)
        assert _same_floats(expected, program(lazy)), expected


def test_integer_powers_over_no_rows_take_pandas_dtype_and_refuse_over_rows(pd, engine):
    """NumPy refuses a negative integer power of a whole number (and the engine a boolean base)
    only for a value it computes: over rows known to be none pandas answers with the dtype alone."""
    marlix.configure(default_connection=engine.con)  # a frame from memory knows it has no rows
    frame = DATA[["i", "f", "b"]].assign(u=np.array([1, 2, 3, 4, 5], dtype="uint8"))
    for power in (-1, 2):
        expected = frame.iloc[:0] ** power
        got = pd.DataFrame(frame.iloc[:0]) ** power
        assert list(got.dtypes) == list(expected.dtypes)
        assert_same_result(expected.isin([0.5]), got.isin([0.5]))
    # A table read where it is, whose read found no row, is answered without counting it.
    table = engine.read(engine.load(frame.iloc[:0]))
    assert_same_result((frame.iloc[:0] ** -1).isin([0.5]), (table ** -1).isin([0.5]))
    # Columns aligned by their labels, neither holding a row, hold none either.
    aligned = lambda df: (df.i.iloc[1:] ^ df.i) ** -1  # noqa: E731
    assert_same_result(aligned(frame.iloc[:0]), aligned(table))
    with pytest.raises(ValueError, match="negative integer powers"):
        pd.DataFrame(frame)[["i"]] ** -1
    with pytest.raises(ValueError, match="negative integer powers"):
        engine.read(engine.load(frame))[["i"]] ** -1


ANSWERED = {
    "zoned equals a zoned timestamp": lambda df: df.z == pandas.Timestamp("2024-11-03 06:30", tz="UTC"),
    "zoned against a timestamp in another zone": lambda df: df.z > ZONED_LITERALS[1],
    "zoned against a text read in its zone": lambda df: df.z <= "2024-03-10 06:30",
    "zoned against a naive timestamp": lambda df: (df.z == pandas.Timestamp("2024-03-10 06:30"), df.z != 1),
    "numbers equal to a text": lambda df: (df.f == "a", df.f != "a", df[["f"]][df.f == "a"]),
}


@pytest.mark.parametrize("program", ANSWERED.values(), ids=ANSWERED.keys())
def test_comparisons_pandas_answers_are_answered(pd, engine, program):
    expected, got = program(ZONED), program(engine.read(engine.load(ZONED)))
    for one_expected, one_got in zip(*((expected, got) if isinstance(expected, tuple) else ((expected,), (got,)))):
        assert_same_result(one_expected, one_got)



class Addable:
    """A value of the user's own type, which pandas adds through its reflected operator."""

    def __radd__(self, value):
        return value + 1


def _numbers(df):
    return df[["i", "f"]]


PER_COLUMN = {
    "a list, one value for each column": lambda df: _numbers(df) + [1, 2],
    "a list whose values take one float dtype": lambda df: _numbers(df) * [2, 0.5],
    "a tuple, an array and an Index": lambda df: (
        _numbers(df) - (1, 2), _numbers(df) / np.array([2, 4]), _numbers(df) // pandas.Index([2, 3])
    ),
    "reflected": lambda df: ([10, 20] - _numbers(df), _numbers(df).rpow([2.0, 3])),
    "a dict by column label": lambda df: (_numbers(df).add({"f": 1, "i": 2}), _numbers(df).mul({"f": 2, "x": 3})),
    "a pandas Series labelled by the columns": lambda df: _numbers(df).sub(pandas.Series([1, 2], index=["i", "f"])),
    "comparisons": lambda df: (
        _numbers(df) == [2, 0.5], _numbers(df).lt({"i": 1, "f": 0}), _numbers(df) != pandas.Index([3, np.nan])
    ),
}


@pytest.mark.parametrize("program", PER_COLUMN.values(), ids=PER_COLUMN.keys())
def test_a_value_for_each_column(pd, engine, program):
    """A list-like along the columns: each column meets its own value, as pandas pairs them."""
    expected, got = program(DATA.copy()), program(engine.read(engine.load(DATA)))
    for one_expected, one_got in zip(*((expected, got) if isinstance(expected, tuple) else ((expected,), (got,)))):
        assert_same_result(one_expected, one_got)


REFUSED = {
    "a list along the rows": lambda df: df.i + [1, 2, 3, 4, 5],
    "a list along the rows of a frame": lambda df: _numbers(df).add([1, 2, 3, 4, 5], axis=0),
    "a dict by row label": lambda df: _numbers(df).add(dict(enumerate(range(5))), axis="index"),
    "a Series labelled otherwise": lambda df: _numbers(df) + pandas.Series([1, 2], index=["f", "x"]),
    "an object of the user's": lambda df: _numbers(df) + Addable(),
}


@pytest.mark.parametrize("program", REFUSED.values(), ids=REFUSED.keys())
def test_values_paired_with_rows_or_objects_are_refused(pd, engine, program):
    program(DATA.copy())  # pandas answers each
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10011a\]$"):
        program(engine.read(engine.load(DATA)))
