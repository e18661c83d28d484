"""A frame against a scalar, through Modin, end to end: comparisons, arithmetic, logical
operators and boolean selection of rows give pandas' values and dtypes on each engine, or a
coded refusal; never another answer."""

import operator

import numpy as np
import pandas
import pytest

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
    "power": lambda df: df[["i", "f"]] ** 2,
    "reflected power of floats": lambda df: 2 ** df[["f"]],
    "division by numbers holding zero": lambda df: 1 / df[["f"]],
    "comparison of the whole frame": lambda df: df[["i", "f"]] <= 2,
    "texts joined": lambda df: df.s + "!",
    "texts repeated": lambda df: df.s * 2,
    "booleans and numbers": lambda df: df.b == 1,
    "logical operators": lambda df: (df.b & True, df.b | False, df.b ^ True),
    "missing values compared": lambda df: (df.f == np.nan, df.f != None, df.s == None),  # noqa: E711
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


@pytest.mark.parametrize("column", list(DATA.columns))
def test_every_operand_pair_gives_pandas_answer_or_a_coded_refusal(pd, engine, column):
    """Each column against each kind of scalar, on either side of each operator: where pandas
    computes, the engine gives the same values and dtype or refuses with a coded error; where
    pandas refuses, the engine refuses too."""
    frame = engine.read(engine.load(DATA))
    wrong = []
    for literal in LITERALS:
        for name, op in OPERATORS.items():
            for reflected in (False, True):
                apply = (lambda s, op=op, literal=literal: op(literal, s)) if reflected else (
                    lambda s, op=op, literal=literal: op(s, literal)
                )
                case = f"{literal!r} {name} {column}" if reflected else f"{column} {name} {literal!r}"
                kind, expected = _outcome(lambda: apply(DATA[column]))
                got_kind, got = _outcome(lambda: to_pandas(apply(frame[column])))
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
    assert not wrong, "\n".join(wrong)


def test_a_boolean_key_from_other_rows_is_refused(pd, engine):
    one, other = engine.read(engine.load(DATA)), engine.read(engine.load(DATA))
    with pytest.raises(NotImplementedError, match=r"computed from other data yet \[MARLIX-100044\]"):
        one[other.i > 0]
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100044\]"):
        one[one.iloc[[1, 0, 2, 3, 4]].i > 0]
