"""Arithmetic and comparison between two frames or series of this engine, through Modin, end to
end: columns paired by label, rows by row label as pandas aligns them (by position only where
both sides hold the same labels in the same order), a series along the rows or the columns,
fill values and reflected operators; equal to pandas (values, dtypes, labels, row order) on
each engine, or a coded refusal."""

import numpy as np
import pandas
import pytest

from marlix.core.error_codes import MarlixError
from tests.engines.test_row_order import sent_during, statements  # noqa: F401
from tests.harness import assert_same_result, refused_on

# "k" becomes the row labels of the programs that align on labels.
LEFT = pandas.DataFrame(
    {
        "k": [3, 1, 2, 5, 4],
        "i": np.array([4, -7, 0, 2, 9], dtype="int64"),
        "f": [0.5, np.nan, -1.5, 2.0, 0.0],
        'say "q"': [1.0, 2.0, np.nan, -4.0, 5.0],
        "s": ["x", "it's", None, "a\\b", ""],
    }
)
RIGHT = pandas.DataFrame(
    {
        "k": [2, 3, 8, 1],
        "f": [-2.0, 3.0, 1.0, np.nan],
        "i": np.array([3, -2, 5, 0], dtype="int64"),
        "g": [1.0, np.nan, 7.0, 0.5],
    }
)
NUMBERS = ["i", "f", 'say "q"']
FLOATS = ["f", 'say "q"']


def run_two(engine, left, right, program):
    expected = program(left.copy(), right.copy())
    got = program(engine.read(engine.load(left)), engine.read(engine.load(right)))
    assert_same_result(expected, got)
    return got


# Both operands read from one table.
ONE_TABLE = {
    "two columns": lambda df: df.i + df.f,
    "a column less another, reflected": lambda df: df.f.rsub(df.i),
    # Series made by reductions pair label by label, as their rows of values do.
    "a sum plus a mean": lambda df: df[NUMBERS].sum() + df[NUMBERS].mean(),
    "a deviation less a variance, reflected": lambda df: df[NUMBERS].var().rsub(df[NUMBERS].std()),
    "reductions of other columns": lambda df: df[["i", "f"]].max() * df[["f", 'say "q"']].count(),
    "reductions compared": lambda df: df[NUMBERS].max() > df[NUMBERS].median(),
    # A comparison method aligns them, where the operators take the same labels only.
    "reductions compared by a method with a slice": lambda df: (
        df[NUMBERS].max().eq(df[NUMBERS].max().iloc[1:]),
        df[["i", "f"]].max().ge(df[["f", "i"]].min()),
    ),
    "a frame with itself": lambda df: df[NUMBERS] * df[NUMBERS],
    "columns in another order": lambda df: df[["f", "i"]] - df[NUMBERS],
    "other columns: missing where pandas gives NaN": lambda df: df[["i", "f"]] + df[["f", 'say "q"']],
    "selected rows with the whole frame": lambda df: df[df.i > 0][NUMBERS] + df[NUMBERS],
    # Positional labels on both sides: rows pair by their order in the table.
    "the whole frame with its selected rows": lambda df: df[NUMBERS] + df[df.i > 0][NUMBERS],
    "rows selected two ways": lambda df: df[df.i > 0][NUMBERS] - df[df.f > -1][NUMBERS],
    "an aligned result aligned again": lambda df: (df[NUMBERS] + df[df.i > 0][NUMBERS]) * df[df.f > -1][NUMBERS],
    "first and last rows of an alignment": lambda df: (
        (df[df.i > 0][FLOATS] + df[df.f > -1][FLOATS]).head(2),
        (df[FLOATS] + df[df.i > 0][FLOATS]).iloc[-2:],
    ),
    "a run of rows with selected rows": lambda df: df[NUMBERS].iloc[1:4] + df[df.i > 0][NUMBERS],
    # Whole numbers missing where a side lacks a row are float64 in what follows, too.
    "whole numbers of an alignment, then to a negative power": lambda df: (df[["i"]] - df[["i"]].iloc[1:])[["i"]] ** -1,
    "named labels on one side only": lambda df: df[NUMBERS].rename_axis("n") + df[df.i > 0][NUMBERS],
    "rows in another order": lambda df: df[NUMBERS].sort_values("f") + df[NUMBERS],
    "the same sort on both sides keeps its order": lambda df: df[NUMBERS].sort_values("f") / df[NUMBERS].sort_values("f"),
    "rows reversed by position": lambda df: df[NUMBERS] - df[NUMBERS].iloc[::-1],
    # Every row finds its partner: a fill value leaves whole numbers whole.
    "rows reversed, with a fill value": lambda df: df[["i"]].mul(df[["i"]].iloc[::-1], fill_value=1),
    "a frame less its means": lambda df: df[NUMBERS] - df[NUMBERS].mean(),
    "a frame over one of its rows": lambda df: df[NUMBERS].div(df[NUMBERS].iloc[1], axis=1),
    "a frame less a column along the rows": lambda df: df[NUMBERS].sub(df.f, axis=0),
    "a frame over selected rows of a column": lambda df: df[NUMBERS].div(df.i[df.i > 0], axis=0),
    "texts joined": lambda df: df.s + df.s,
    "division by zero": lambda df: (df.f / df.i, df.i / df.i, df.f / df.f),
    "floor division and modulo of negatives": lambda df: (df.f // df['say "q"'], df.f % df['say "q"'], df.i % df.f),
    "comparisons": lambda df: (df.i == df.f, df.i != df.f, df.f < df.i, df.f >= df['say "q"']),
    "comparison of misaligned frames": lambda df: (df[NUMBERS].eq(df[df.i > 0][NUMBERS]), df[NUMBERS].ne(df[df.i > 0][NUMBERS])),
    "logical operators": lambda df: ((df.i > 0) & (df.f > 0), (df.i > 0) | (df.f > 0), (df.i > 0) ^ (df.f > 0)),
    # Bits of whole numbers the database sums in a type of its own (PostgreSQL's NUMERIC).
    "bits of running sums": lambda df: (lambda c: (c | c, c & 6, c ^ c))(df.groupby("s", dropna=False)[["i"]].cumsum().i),
    # pandas reads a row the other side lacks as False, and gives False where the left side
    # lacks the row.
    "logical operators where a side lacks rows": lambda df: tuple(
        op(left, right)
        for left, right in (
            (df.i > 0, df[df.f > -1].f > 0),
            (df[df.f > -1].f > 0, df.i > 0),
            (df[["i", "f"]] > 0, df[df.i > 0][["i", "f"]] < 1),
        )
        for op in (lambda x, y: x & y, lambda x, y: x | y, lambda x, y: x ^ y)
    ),
    # pandas aligns before it fills: integers a side lacks rows of are float64.
    "integers with a fill value where a side lacks rows": lambda df: df[["i"]].add(df[df.i > 0][["i"]], fill_value=0),
    # A frame's value counts of one column are labelled by a MultiIndex of one level, which
    # pandas keeps when it aligns two such.
    "value counts aligned": lambda df: df[["i"]].value_counts(sort=False).iloc[::-1] - df[["i"]].value_counts(),
    "zero rows": lambda df: df[df.i > 100][NUMBERS] + df[NUMBERS],
    "one row": lambda df: df[df.i == 9][NUMBERS] * df[df.i == 9][NUMBERS],
}


@pytest.mark.parametrize("program", ONE_TABLE.values(), ids=ONE_TABLE.keys())
def test_operations_within_one_table(pd, engine, program):
    expected = program(LEFT.copy())
    got = program(engine.read(engine.load(LEFT)))
    for one_expected, one_got in zip(*(x if isinstance(x, tuple) else (x,) for x in (expected, got))):
        assert_same_result(one_expected, one_got)


def test_an_operation_of_expressions_over_one_selection_reads_it_once(pd, engine, statements):  # noqa: F811
    """A column times an expression of another, both of the same selection of rows, is one
    selection over them: the table is read once, not paired with itself."""

    def program(df):
        kept = df[df["i"] > -5]
        return kept["f"] * (1 - kept['say "q"']) + kept["i"]

    table = engine.load(LEFT)
    df = engine.read(table)
    with sent_during(statements) as sent:
        got = program(df)._to_pandas()
    assert_same_result(program(LEFT.copy()), got)
    assert len(sent) == 1 and sent[0].count(engine.quote_table(table)) == 1, sent


OPERATORS = ["add", "sub", "mul", "truediv", "floordiv", "mod", "pow", "radd", "rsub", "rmul", "rtruediv", "rfloordiv", "rmod", "rpow"]


@pytest.mark.parametrize("name", OPERATORS)
def test_every_operator_with_a_fill_value_between_two_tables(pd, engine, name):
    """Rows aligned on labels that only one table has, and a column only one table has."""
    run_two(
        engine,
        LEFT,
        RIGHT,
        lambda l, r: getattr(l.set_index("k")[["f", 'say "q"']], name)(r.set_index("k")[["f", "g"]], fill_value=2.0),
    )


@pytest.mark.parametrize("name", OPERATORS + ["subtract", "multiply", "div", "rdiv"])
def test_every_operator_of_series_with_a_fill_value(pd, engine, name):
    """A value missing on either side of two series is filled, over the same rows and aligned."""
    run_two(engine, LEFT, RIGHT, lambda l, r: getattr(l["f"], name)(l['say "q"'], fill_value=2.0))
    run_two(engine, LEFT, RIGHT, lambda l, r: getattr(l.set_index("k").f, name)(r.set_index("k").f, fill_value=2.0))


REPEATED = LEFT.assign(k=[1, 1, 2, 2, 3])
TEXT_LABELS = RIGHT.assign(s=["x", None, "a\\b", "it's"])

# (left data, right data, program): each side is read from a table of its own.
TWO_TABLES = {
    "labels in another order and fewer rows": (
        LEFT, RIGHT, lambda l, r: l.set_index("k")[["i", "f"]] + r.set_index("k")[["i", "f"]]
    ),
    "comparisons aligned on labels": (
        LEFT,
        RIGHT,
        lambda l, r: (
            l.set_index("k")[["f"]].eq(r.set_index("k")[["f"]]),
            l.set_index("k")[["f"]].lt(r.set_index("k")[["f"]]),
            l.set_index("k")[["f"]].ne(r.set_index("k")[["f"]]),
        ),
    ),
    "logical operators aligned on labels": (
        LEFT,
        RIGHT,
        lambda l, r: ((l.set_index("k").i > 0) | (r.set_index("k").f > 0), (l.set_index("k").f > 0) ^ (r.set_index("k").i > 0)),
    ),
    "series with a fill value": (LEFT, RIGHT, lambda l, r: l.set_index("k").f.add(r.set_index("k").g, fill_value=0)),
    # pandas aligns series of integers whose labels differ as objects: the truth of each result,
    # a right value without a partner read as 0, a left one without a partner False.
    "logical operators of integers aligned on labels": (
        LEFT, RIGHT, lambda l, r: (l.set_index("k").i | r.set_index("k").i, r.set_index("k").i ^ l.set_index("k").i,
                                   l.set_index("k").i & r.set_index("k").i),
    ),  # fmt: skip
    "logical operators of integers under repeated labels": (
        REPEATED, RIGHT, lambda l, r: (l.set_index("k").i ^ r.set_index("k").i, l.set_index("k").i ^ l.set_index("k").i),
    ),
    "logical operators of integers in another order": (LEFT, RIGHT, lambda l, r: l.i ^ l.i.iloc[::-1]),
    "positional labels": (LEFT, RIGHT, lambda l, r: l[["i", "f"]] * r[["f", "i"]]),
    "a frame less another's column along the rows": (
        LEFT, RIGHT, lambda l, r: l.set_index("k")[["i", "f"]].sub(r.set_index("k").g, axis=0)
    ),
    "text labels, one missing": (LEFT, TEXT_LABELS, lambda l, r: l.set_index("s")[["f"]] + r.set_index("s")[["f"]]),
    "repeated labels": (REPEATED, RIGHT, lambda l, r: l.set_index("k")[["f"]] + r.set_index("k")[["f"]]),
    "equal repeated labels pair by position": (
        REPEATED, REPEATED, lambda l, r: l.set_index("k")[["f"]] * r.set_index("k")[["f"]].sort_index(kind="stable")
    ),
    "equal unsorted labels keep their order": (LEFT, LEFT, lambda l, r: l.set_index("k")[["i"]] - r.set_index("k")[["i"]]),
    "no rows on one side": (LEFT, RIGHT, lambda l, r: l.set_index("k")[["f"]] + r.set_index("k")[["f"]].iloc[:0]),
    "no rows on the other side": (LEFT, RIGHT, lambda l, r: l.set_index("k")[["f"]].iloc[:0] + r.set_index("k")[["f"]]),
    # align gives both sides over the labels arithmetic pairs; whole numbers lacking a row become floats.
    "series aligned": (LEFT, RIGHT, lambda l, r: l.set_index("k").i.align(r.set_index("k").f)),
    "series aligned under repeated labels": (REPEATED, RIGHT, lambda l, r: r.set_index("k").i.align(l.set_index("k").f)),
    # A series' fill value takes its own missing values too; a frame's only the cells it adds.
    "series aligned with a fill value": (LEFT, RIGHT, lambda l, r: l.set_index("k").f.align(r.set_index("k").g, fill_value=0)),
    "frames aligned on both axes": (LEFT, RIGHT, lambda l, r: l.set_index("k")[["i", "f"]].align(r.set_index("k")[["g", "f"]])),
    "frames of the same labels aligned with a fill value": (
        LEFT, LEFT, lambda l, r: l[["i", "f"]].align(r[["f", "s"]], fill_value=-1)
    ),
    "an inner join of the same rows": (LEFT, RIGHT, lambda l, r: l.f.align(l.i, join="inner")),
}


@pytest.mark.parametrize("left, right, program", TWO_TABLES.values(), ids=TWO_TABLES.keys())
def test_operations_between_two_tables(pd, engine, left, right, program):
    expected = program(left.copy(), right.copy())
    got = program(engine.read(engine.load(left)), engine.read(engine.load(right)))
    for one_expected, one_got in zip(*(x if isinstance(x, tuple) else (x,) for x in (expected, got))):
        assert_same_result(one_expected, one_got)


def test_rows_deleted_from_a_table_are_not_paired(pd, engine):
    table = engine.load(LEFT)
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {engine.quote('i')} = 0")
    expected = LEFT[LEFT.i != 0].reset_index(drop=True)
    df = engine.read(table)
    assert_same_result(expected[NUMBERS] + expected[NUMBERS].iloc[::-1], df[NUMBERS] + df[NUMBERS].iloc[::-1])
    assert_same_result(expected.i - expected.f, df.i - df.f)


REFUSED = {
    "integer floor division between columns": (lambda df: df.i // df.i, NotImplementedError, MarlixError.BINARY_OP_NOT_IMPLEMENTED),
    "repeated column labels that differ": (
        lambda df: df[["i", "f"]].rename(columns={"f": "i"}) + df[["f"]],
        ValueError,
        MarlixError.BINARY_OP_DUPLICATE_LABELS,
    ),
    # pandas compares only series of the same labels, in the same order.
    "reductions of other labels compared": (
        lambda df: (df[["i", "f"]].max() == df[["f", "i"]].min(), df[NUMBERS].max() < df[NUMBERS].max().iloc[1:]),
        ValueError,
        MarlixError.BINARY_OP_INVALID_TYPES,
    ),
    "a fill value between a frame and a series": (
        lambda df: df[NUMBERS].add(df.f, axis=0, fill_value=1),
        NotImplementedError,
        MarlixError.BINARY_OP_NOT_IMPLEMENTED,
    ),
    "a comparison of series with a fill value": (
        lambda df: df.f.lt(df.i, fill_value=1),
        NotImplementedError,
        MarlixError.BINARY_OP_NOT_IMPLEMENTED,
    ),
    "row labels of two levels": (
        lambda df: df.set_index(["s", "i"])[["f"]] + df.set_index(["s", "i"])[["f"]].iloc[::-1],
        NotImplementedError,
        MarlixError.BINARY_OP_NOT_IMPLEMENTED,
    ),
    "a MultiIndex of one level with other labels": (
        lambda df: df[["i"]].value_counts() + df.set_index("i").f,
        NotImplementedError,
        MarlixError.BINARY_OP_NOT_IMPLEMENTED,
    ),
    "text labels with number labels": (
        lambda df: df.set_index("s")[["f"]] + df[["f"]],
        NotImplementedError,
        MarlixError.BINARY_OP_NOT_IMPLEMENTED,
    ),
    # pandas keeps one side's labels, or those both hold, each in an order of its own.
    "align by a left join of other labels": (
        lambda df: df.set_index("k").f.align(df.f, join="left"), NotImplementedError, MarlixError.BINARY_OP_NOT_IMPLEMENTED
    ),
    "align of a frame with a series": (
        lambda df: df[["f"]].align(df.f, axis=0), NotImplementedError, MarlixError.BINARY_OP_NOT_IMPLEMENTED
    ),
    "align of text lacking some rows": (
        lambda df: df.set_index("k")[["s"]].align(df[["s"]]), NotImplementedError, MarlixError.BINARY_OP_NOT_IMPLEMENTED
    ),
    "align of frames filling rows added": (
        lambda df: df.set_index("k")[["f"]].align(df[["f"]], fill_value=0),
        NotImplementedError,
        MarlixError.BINARY_OP_NOT_IMPLEMENTED,
    ),
    "align filling forward": (lambda df: df.f.align(df.i, method="ffill"), NotImplementedError, MarlixError.BINARY_OP_NOT_IMPLEMENTED),
    # A row of several kinds holds objects: pandas adds the text to each value, and a
    # missing float gives a missing value where a present one raises.
    "text added to a row of several kinds": (
        lambda df: "a" + df[["s", "f"]].iloc[0],
        NotImplementedError,
        MarlixError.BINARY_OP_NOT_IMPLEMENTED,
    ),
}


@pytest.mark.parametrize("program, kind, code", REFUSED.values(), ids=REFUSED.keys())
def test_refusals_are_coded(pd, engine, program, kind, code):
    df = engine.read(engine.load(LEFT))
    with pytest.raises(kind, match=rf"\[MARLIX-{code.value}\]"):
        program(df)


def _same_floor_division(engine, frame):
    df = engine.read(engine.load(frame))
    pandas.testing.assert_series_equal((df.a // df.b)._to_pandas(), frame.a // frame.b, check_exact=True)
    pandas.testing.assert_series_equal((df.a // 0.1)._to_pandas(), frame.a // 0.1, check_exact=True)


def test_float_floor_division_is_the_floor_of_the_exact_quotient(pd, engine):
    """NumPy's floor division of floats is the floor of the exact quotient, where the rounded
    quotient may be a whole number the exact one is below: 2 // 0.1 is 19 (0.1 as a double is a
    little more than a tenth), 1 // 0.1 is 9. Signs, zeros and a quotient past 2**53 too."""
    rng = np.random.default_rng(5)
    frame = pandas.DataFrame(
        {
            "a": [2.0, 1.0, -1.0, 1.0, 0.3, -0.3, 0.0, -0.0, 0.5, -0.5, 3e38, 6.0],
            "b": [0.1, 0.1, 0.1, -0.1, 0.1, -0.1, -2.0, 2.0, 2.0, 2.0, 0.3, 3.0],
        }
    )
    random = pandas.DataFrame({"a": rng.integers(-50, 50, 300) / 10.0, "b": rng.integers(1, 9, 300) / 10.0})
    _same_floor_division(engine, pandas.concat([frame, random], ignore_index=True))


def test_float_floor_division_of_infinities_and_nan(pd, engine):
    _same_floor_division(engine, pandas.DataFrame({"a": [7.0, np.inf, -np.inf, np.nan, 1.0], "b": [np.inf, 2.0, 0.1, 1.0, -np.inf]}))


def test_float_remainder_is_numpys_to_the_last_bit(pd, engine):
    """NumPy's remainder is C's exact fmod, moved by the divisor: a remainder worked out from
    the rounded quotient differs in its last bits. Where the quotient passes 2**53, PostgreSQL
    (which has no fmod) refuses."""
    rng = np.random.default_rng(3)
    frame = pandas.DataFrame(
        {"a": rng.uniform(-1e3, 1e3, 300) * 10.0 ** rng.integers(-5, 6, 300), "b": rng.uniform(-10, 10, 300)}
    )
    frame = frame[(frame.a / frame.b).abs() < 2**53].reset_index(drop=True)
    df = engine.read(engine.load(frame))
    pandas.testing.assert_series_equal((df.a % df.b)._to_pandas(), frame.a % frame.b, check_exact=True)

    large = pandas.DataFrame({"a": [3e38, 1.0], "b": [0.3, 0.3]})
    df = engine.read(engine.load(large))
    refusals = {
        "postgres": (NotImplementedError, r"quotient passes 2\*\*53 .*\[MARLIX-10011d\]$"),
        # Redshift has no fmod either: the family's remainder, and its refusal.
        "redshift": (NotImplementedError, r"quotient passes 2\*\*53 .*\[MARLIX-10011d\]$"),
        # Snowflake's reference gives its MOD of FLOATs no fmod exactness: the family's form.
        "snowflake": (NotImplementedError, r"quotient passes 2\*\*53 .*\[MARLIX-10011d\]$"),
        # SQL Server's % takes no floats: the remainder is worked out exactly below 2**53 only.
        "mssql": (NotImplementedError, r"quotient pass 2\*\*53 .*\[MARLIX-10011d\]$"),
        # GoogleSQL's MOD takes no FLOAT64: the exact remainder below 2**53, refused past it.
        "bigquery": (NotImplementedError, r"^A float remainder whose quotient passes 2\*\*53 is not supported \[MARLIX-10011d\]$"),
    }
    with refused_on(engine, refusals):
        pandas.testing.assert_series_equal((df.a % df.b)._to_pandas(), large.a % large.b, check_exact=True)
