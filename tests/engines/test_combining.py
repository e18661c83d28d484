"""Combining two frames through Modin, end to end: merge and join, equal to pandas (values,
dtypes, labels and row order) on each engine."""

import re

import numpy as np
import pandas
import pytest

import marlix
from marlix.core.error_codes import MarlixError
from tests.engines.test_row_order import sent_during, statements  # noqa: F401
from tests.harness import DuckDBEngine, assert_same_result, run_program, to_pandas

LEFT = pandas.DataFrame(
    {
        "k": [2, 1, 2, None, 3, 2],
        "a": [10, 11, 12, 13, 14, 15],
        "s": ["x", None, "it's", "y", "x", "z"],
        "the key": ["p", "q", "p", None, "r", "q"],
    }
)
RIGHT = pandas.DataFrame(
    {
        "k": [1.0, 2.0, 2.0, np.nan, 4.0],
        "b": [0.5, np.nan, 2.5, 3.5, 4.5],
        "s": ["u", "v", None, "w", "x"],
        "the key": ["q", "p", "p", None, "s"],
    }
)
EMPTY = RIGHT.iloc[:0]
ONE = RIGHT.iloc[[1]]


def run_two(engine, left, right, program, **compare_kwargs):
    """Runs `program(left, right)` in pandas and, through marlix, on two tables of `engine`."""
    expected = program(left.copy(), right.copy())
    got = program(engine.read(engine.load(left)), engine.read(engine.load(right)))
    assert_same_result(expected, got, **compare_kwargs)
    return got


MERGES = {
    f"{how} on {on!r}": (lambda how, on: lambda l, r: l.merge(r, how=how, on=on))(how, on)
    for how in ("inner", "left", "right", "outer")
    for on in ("k", ["k", "the key"], "the key")
}
MERGES.update(
    {
        "left_on and right_on with other names": lambda l, r: l[["k", "a"]].merge(
            r.rename(columns={"k": "rk"}), left_on="k", right_on="rk", how="left"
        ),
        "keys of several columns paired crosswise": lambda l, r: l.merge(
            r, left_on=["s", "the key"], right_on=["the key", "s"], how="outer"
        ),
        "columns both frames have, as keys": lambda l, r: l[["k", "a"]].merge(r[["k", "b"]]),
        "suffixes": lambda l, r: l.merge(r, on="k", suffixes=("_left", "_right")),
        "an empty left suffix": lambda l, r: l.merge(r, on="k", suffixes=("", "_r"), how="left"),
        "an empty right suffix": lambda l, r: l.merge(r, on="the key", suffixes=("_l", ""), how="outer"),
        "cross": lambda l, r: l[["a"]].merge(r[["b"]], how="cross"),
        "indicator": lambda l, r: l.merge(r, on="k", how="outer", indicator=True),
        # The side of each row stays a category through a further merge.
        "indicator, merged again": lambda l, r: l.merge(r, on="k", how="outer", indicator=True).merge(r[["k"]], on="k"),
        "pd.merge": lambda l, r: (pandas if isinstance(l, pandas.DataFrame) else __import__("modin.pandas").pandas).merge(
            l, r, on="k", how="left"
        ),
        "of filtered frames, then head": lambda l, r: l[l["a"] > 10].merge(r[r["b"] > 1], on="k").head(2),
        "then a reduction": lambda l, r: l.merge(r, on="k", how="left")[["a", "b"]].sum(),
        "a series": lambda l, r: l.merge(r["b"], left_on="a", right_on="b", how="left"),
        # A merge on a column the first merge brought in: a column computed from that key
        # reads the one column the second merge makes of its two sides' keys.
        "a column of keys of a second merge": lambda l, r: _assigned_over(
            l[["k", "a"]].merge(r[["k", "b"]], on="k").merge(r, on=["k", "b"])
        ),
        # pandas suffixes the first level of a label that both frames have.
        "column labels of two levels": lambda l, r: _two_levels(l).merge(_two_levels(r), on=[("k", "x")]),
    }
)


def _assigned_over(merged):
    return merged.assign(y=merged.a * merged.b)


def _two_levels(frame):
    frame.columns = pandas.MultiIndex.from_tuples([(label, "x") for label in frame.columns])
    return frame


@pytest.mark.parametrize("program", MERGES.values(), ids=MERGES.keys())
def test_merge_as_pandas(pd, engine, program):
    run_two(engine, LEFT, RIGHT, program)


@pytest.mark.parametrize("right", [EMPTY, ONE], ids=["no rows", "one row"])
@pytest.mark.parametrize("how", ["inner", "left", "right", "outer"])
def test_merge_with_few_rows(pd, engine, how, right):
    run_two(engine, LEFT, right, lambda l, r: l.merge(r, on="k", how=how))


# The first rows of a merge are read from the first input rows they come from: the keys of
# the first groups of an inner join (LEFT's key 2 has six rows, then 1, then the missing key),
# the first left rows of a left or cross join, the first right rows of a right join.
FIRST_ROWS = {
    f"{how}, {name}": (lambda how, take: lambda l, r: take(l.merge(r, how=how, **({} if how == "cross" else {"on": "k"}))))(
        how, take
    )
    for how in ("inner", "left", "right", "outer", "cross")
    for name, take in (
        ("head(1)", lambda m: m.head(1)),
        ("head(7)", lambda m: m.head(7)),
        ("iloc[2:5]", lambda m: m.iloc[2:5]),
    )
}
FIRST_ROWS.update(
    {
        "columns of an inner merge, then head": lambda l, r: l.merge(r, on=["k", "the key"])[["b", "a"]].head(2),
        "a left merge on a key with missing values, then head": lambda l, r: l.merge(r, on="the key", how="left").head(4),
        # An outer join's right rows without a partner come after every left group: reached
        # where the left has fewer rows than asked for, or none at all.
        "outer, a short left, then head": lambda l, r: l.iloc[[3, 1]].merge(r, on="k", how="outer").head(5),
        "outer, a short left, then a slice": lambda l, r: l.iloc[[1]].merge(r, on="the key", how="outer").iloc[1:4],
        "outer, no right rows, then head": lambda l, r: l.merge(r.iloc[:0], on="k", how="outer").head(4),
        "outer on two keys, then head": lambda l, r: l.merge(r, on=["k", "the key"], how="outer").head(8),
        # A value from the row after the last one asked for needs that row too.
        "differences with the next row, then head": lambda l, r: l.merge(r, on="k", how="right")[["a"]].diff(-1).head(2),
        "differences with the row before, then head": lambda l, r: l.merge(r, on="k", how="right")[["a"]].diff().head(2),
    }
)


@pytest.mark.parametrize("program", FIRST_ROWS.values(), ids=FIRST_ROWS.keys())
def test_first_rows_of_a_merge(pd, engine, program):
    run_two(engine, LEFT, RIGHT, program)


def _numbers(frame, threshold):
    """The column "a" of the rows above `threshold`, as "c", and whether it is above 12."""
    kept = frame[frame["a"] > threshold][["a"]].rename(columns={"a": "c"})
    return kept.assign(big=kept["c"] > 12)


# Integer and boolean columns that rows without a partner leave missing show pandas' dtypes
# before the fetch, whichever rows a later step keeps; where every row has a partner they keep
# their own.
MISSING_PARTNERS = {
    "left, every row partnered": lambda l, r: l.merge(_numbers(l, 0), left_on="a", right_on="c", how="left"),
    "left, some rows alone": lambda l, r: l.merge(_numbers(l, 11), left_on="a", right_on="c", how="left"),
    "right, some rows alone": lambda l, r: _numbers(l, 11).merge(l[["a", "k"]], left_on="c", right_on="a", how="right"),
    "outer, both sides": lambda l, r: _numbers(l, 12).merge(_numbers(l, 0).iloc[:4], on="c", how="outer"),
    "outer, no row alone": lambda l, r: _numbers(l, 0).merge(_numbers(l, 0), on="c", how="outer"),
    "inner": lambda l, r: l.merge(_numbers(l, 11), left_on="a", right_on="c"),
    "outer, then the first rows": lambda l, r: _numbers(l, 12).merge(_numbers(l, 0), on="c", how="outer").head(2),
    "concat along the columns": lambda l, r: _modin_or_pandas(l).concat([l[["a"]], _numbers(l, 12)], axis=1),
}


@pytest.mark.parametrize("program", MISSING_PARTNERS.values(), ids=MISSING_PARTNERS.keys())
def test_dtypes_of_missing_partners_before_the_fetch(pd, engine, program):
    expected = program(LEFT.copy(), RIGHT.copy())
    got = program(engine.read(engine.load(LEFT)), None)
    assert got.dtypes.to_dict() == expected.dtypes.to_dict()
    assert_same_result(expected, got)


# Where the left frame has no rows, pandas shows the right frame's column of a key both frames
# label alike: in the right's place and of the right's dtype (whole numbers on one side).
WHOLE_KEYS = LEFT.assign(k=[2, 1, 2, 0, 3, 2])


@pytest.mark.parametrize("how", ["inner", "left", "right", "outer"])
@pytest.mark.parametrize("left, right", [(WHOLE_KEYS, RIGHT), (RIGHT, WHOLE_KEYS)], ids=["whole left keys", "whole right keys"])
def test_merge_of_a_left_without_rows(pd, engine, how, left, right):
    def program(l, r):
        return l[l["k"] > 5].merge(r, on=["k", "the key"], how=how)

    expected = program(left.copy(), right.copy())
    got = program(engine.read(engine.load(left)), engine.read(engine.load(right)))
    assert got.dtypes.to_dict() == expected.dtypes.to_dict()
    assert_same_result(expected, got)


def _sql_of(frame):
    return frame._query_compiler._dataframe._query_tree.get_root().generate_sql()


def test_merge_is_one_join_and_head_a_top_n(pd, duckdb_con):
    engine = DuckDBEngine(duckdb_con)
    left, right = engine.read(engine.load(LEFT)), engine.read(engine.load(RIGHT))
    # One join of the two inputs, and one of the left rows with their keys' first rows (a
    # grouping of the left rows in place of a window over every joined row).
    sql = _sql_of(left.merge(right, on="k")).upper()
    assert sql.count(" JOIN ") == 2 and "PARTITION BY" not in sql
    for how in ("inner", "left", "right", "outer"):
        assert "LIMIT 3" in _sql_of(left.merge(right, on="k", how=how).head(3)).upper()


# Whole-number keys hold no missing value: DuckDB compares them by plain equality, by which it
# filters the other side's scan with the keys it hashed; keys that may be missing (floats) match
# each other where both are, as in pandas.
@pytest.mark.parametrize(
    "keys, missing_keys_meet", [("a", False), ("k", True), (["a", "k"], True)], ids=["integers", "floats", "both"]
)
def test_duckdb_compares_whole_number_keys_by_equality(pd, duckdb_con, keys, missing_keys_meet):
    engine = DuckDBEngine(duckdb_con)
    other = LEFT.assign(k=LEFT.k.iloc[::-1].values)
    left, right = engine.read(engine.load(LEFT)), engine.read(engine.load(other))
    merged = left.merge(right, on=keys)
    assert ("IS NOT DISTINCT FROM" in _sql_of(merged).upper()) == missing_keys_meet
    assert_same_result(LEFT.merge(other, on=keys), merged)


@pytest.mark.parametrize("column", ["b", "a"], ids=["floats", "integers"])
def test_a_sum_of_a_merged_column_is_one_statement(pd, engine, statements, column):  # noqa: F811
    # Nothing counts the merged rows first: a series' sum of integers does not depend on
    # whether there are any.
    left, right = engine.read(engine.load(LEFT)), engine.read(engine.load(RIGHT))
    merged = left[["k", "a"]].merge(right[["k", "b"]], on="k")
    with sent_during(statements) as sent:
        assert merged[column].sum() == LEFT[["k", "a"]].merge(RIGHT[["k", "b"]], on="k")[column].sum()
    assert len(sent) == 1 and " JOIN " in sent[0].upper()


REDUCTIONS_OF_A_MERGE = {
    "inner, sum": lambda l, r: l.merge(r, on="k")["b"].sum(),
    "left on two keys, mean": lambda l, r: l.merge(r, on=["k", "the key"], how="left")["b"].mean(),
    "outer, count and nunique": lambda l, r: l.merge(r, on="the key", how="outer")[["a", "s_y"]].nunique(),
    "right, a column computed, median": lambda l, r: (l.merge(r, on="k", how="right")["a"] * 2).median(),
    "frame mean": lambda l, r: l[["k", "a"]].merge(r[["k", "b"]], on="k").mean(),
    "describe of numbers": lambda l, r: l[["k", "a"]].merge(r[["k", "b"]], on="k", how="outer").describe(),
    "any": lambda l, r: (l.merge(r, on="k")["b"] > 2).any(),
}
# Reductions that follow the merged rows' order: the rows are numbered for them.
ORDERED_REDUCTIONS_OF_A_MERGE = {
    "idxmax": lambda l, r: l.merge(r, on="k", how="outer")["b"].idxmax(),
    "first of each group": lambda l, r: l.merge(r, on="k", how="outer").groupby("the key_y")["a"].first(),
}


def _statements_making_read_copies(*frames):
    """The statements that make the numbered copies the reads of `frames` read through, where
    the engine has no row ids to read a table in place: the copy numbers the table's rows,
    whatever is asked of them."""
    made = set()
    for frame in frames:
        leaf = frame._query_compiler._dataframe._query_tree.get_root()
        copy = leaf._materialized_table_name
        source = leaf._conn.table_followed_by(copy)
        if source is not None:
            made.add(leaf._conn._dialect.generate_create_temp_table_with_rowid_command(copy, source))
    return made


@pytest.mark.parametrize("program", REDUCTIONS_OF_A_MERGE.values(), ids=REDUCTIONS_OF_A_MERGE.keys())
def test_reductions_of_a_merge_number_no_rows(pd, engine, statements, program):  # noqa: F811
    # A reduction that does not follow the rows' order reads the merged rows unnumbered: the
    # windows of pandas' merge order would cost a sort of every merged row.
    with sent_during(statements) as sent:
        left, right = engine.read(engine.load(LEFT)), engine.read(engine.load(RIGHT))
        assert_same_result(program(LEFT.copy(), RIGHT.copy()), program(left, right))
    copies = _statements_making_read_copies(left, right)
    assert sent and not any("ROW_NUMBER()" in statement.upper() for statement in sent if statement not in copies), list(sent)


@pytest.mark.parametrize(
    "program", ORDERED_REDUCTIONS_OF_A_MERGE.values(), ids=ORDERED_REDUCTIONS_OF_A_MERGE.keys()
)
def test_reductions_of_a_merge_in_its_order(pd, engine, program):
    run_two(engine, LEFT, RIGHT, program)


# A key column of one frame against the other's row labels: RIGHT's k as labels repeats 2.0
# and holds a missing label, the text labels of "the key" hold a missing one too.
ON_ROW_LABELS = {
    f"{how}, {name}": (lambda how, program: lambda l, r: program(l, r, how))(how, program)
    for how in ("inner", "left", "right", "outer")
    for name, program in (
        (
            "left_on and right_index",
            lambda l, r, how: l.merge(r.set_index("k")[["b", "s"]], left_on="k", right_index=True, how=how),
        ),
        (
            "left_index and right_on",
            lambda l, r, how: l.set_index("the key")[["a"]].merge(r, left_index=True, right_on="the key", how=how),
        ),
        (
            "positions and a float key",
            lambda l, r, how: l[["a"]].merge(r[["k", "b"]], left_index=True, right_on="k", how=how),
        ),
    )
}
ON_ROW_LABELS.update(
    {
        "named labels, suffixes, indicator": lambda l, r: l.set_index("k").merge(
            r, left_index=True, right_on="k", how="outer", suffixes=("_l", "_r"), indicator=True
        ),
        "then head": lambda l, r: l.merge(r.set_index("k")[["b"]], left_on="k", right_index=True, how="right").head(3),
        "labels set from a column after a filter": lambda l, r: l[l["a"] > 11].set_index("k")[["a"]].merge(
            r.rename(columns={"k": "rk"}), left_index=True, right_on="rk", how="left"
        ),
        # A key that names both frames' row labels: merged on the labels, which label the rows.
        **{
            f"{how}, a key naming both frames' labels": (
                lambda how: lambda l, r: l.set_index("the key")[["a", "s"]].merge(
                    r.set_index("the key")[["b", "s"]], left_on="the key", right_on="the key", how=how
                )
            )(how)
            for how in ("inner", "left", "right", "outer")
        },
        "on a key naming both frames' labels": lambda l, r: l.set_index("k")[["a"]].merge(r.set_index("k")[["b"]], on="k"),
        "the key column's frame without rows": lambda l, r: l[l["a"] > 99].merge(
            r.set_index("k")[["b"]], left_on="k", right_index=True, how="outer"
        ),
        # A merge that gives no rows labels them 0 to n-1, whatever the labels' kind.
        "no rows: text labels without partners": lambda l, r: l.set_index("the key")[["a"]].merge(
            r[r["b"] > 99], left_index=True, right_on="the key"
        ),
        "no rows: outer of two frames without rows, then a filter": lambda l, r: l[l["a"] > 99]
        .set_index("the key")[["a"]]
        .merge(r[r["b"] > 99], left_index=True, right_on="the key", how="outer")[lambda m: m["a"] > 0],
        "no rows: text labels without partners, stacked": lambda l, r: l.set_index("the key")[["a"]]
        .merge(r[r["b"] > 99], left_index=True, right_on="the key")[["a"]].stack(),
    }
)


@pytest.mark.parametrize("program", ON_ROW_LABELS.values(), ids=ON_ROW_LABELS.keys())
def test_merge_of_a_key_column_with_row_labels(pd, engine, program):
    run_two(engine, LEFT, RIGHT, program)


# A float key column against integer row labels: pandas shows the key as the labels' integers
# where every row is one of the labels' frame without a partner, and an inner join takes the
# labels' name where the key column's frame has no rows.
@pytest.mark.parametrize(
    "merge",
    [
        lambda l, r, how: l.set_index("n").merge(r, left_index=True, right_on="k", how=how),
        lambda l, r, how: r.merge(l.set_index("n"), left_on="k", right_index=True, how=how),
    ],
    ids=["labels left", "labels right"],
)
@pytest.mark.parametrize("how", ["left", "right", "outer", "inner"])
@pytest.mark.parametrize(
    "keys", [[3.0, 4.0], [], [1.0, 3.0]], ids=["no partners", "no key rows", "some partners"]
)
def test_merge_of_float_keys_with_integer_labels(pd, engine, merge, how, keys):
    left = pandas.DataFrame({"n": [1, 2], "x": [5, 6]})
    right = pandas.DataFrame({"k": pandas.Series(keys, dtype="float64"), "y": range(len(keys))})
    run_two(engine, left, right, lambda l, r: merge(l, r, how))


# Integer keys hold no missing value: PostgreSQL compares them by plain equality, which the
# planner estimates from the columns' statistics (on a large table it took the NULL-safe form of
# such keys for a few matches and chose a nested loop over both inputs).
def test_postgres_matches_integer_keys_by_a_hash_or_a_merge(pd, postgres_con):
    from tests.harness import PostgresEngine

    engine = PostgresEngine(postgres_con)
    left, right = engine.read(engine.load(LEFT)), engine.read(engine.load(LEFT))
    program = lambda l, r: l.merge(r, on="a", how="left")  # noqa: E731
    sql = _sql_of(program(left, right))
    plan = "\n".join(row[0] for row in postgres_con.execute("EXPLAIN " + sql).fetchall())
    assert "Nested Loop" not in plan, plan
    assert_same_result(program(LEFT.copy(), LEFT.copy()), program(left, right))


# Keys that may be missing, and then match each other, are compared by plain equality, which
# PostgreSQL hashes and estimates from the columns' statistics, beside a branch of the rows whose
# keys are both missing: one NULL-safe condition it can only guess at (a merge of a 1M-row table
# with itself was taken for 2e9 rows, and joined by a nested loop or over sorts on disk). A
# float column that may hold NaN is read through an expression, of which it keeps no
# statistics: its merges hash, and their size is a guess.
_KEYED = pandas.DataFrame(
    {
        "f": [float(i) if i % 100 else np.nan for i in range(3000)],
        "s": [f"v{i}" if i % 100 else None for i in range(3000)],
        "t": [pandas.Timestamp("2020-01-01") + pandas.Timedelta(seconds=i) if i % 100 else pandas.NaT for i in range(3000)],
        "v": range(3000),
    }
)
# Every key matches itself; the 30 missing keys of each side match each other.
_KEYED_ROWS = 2970 + 30 * 30
# (program, whether the planner's estimate of the merged rows is checked)
KEYS_THAT_MAY_BE_MISSING = {
    f"{how} on {key}": ((lambda how, key: lambda l, r: l.merge(r, on=key, how=how))(how, key), key != "f")
    for how in ("inner", "left", "right", "outer")
    for key in ("f", "s", "t")
}
KEYS_THAT_MAY_BE_MISSING.update(
    {
        "a float and an integer key": (
            lambda l, r: l.merge(r.rename(columns={"v": "w"}), left_on="f", right_on="w"),
            False,
        ),
        "two keys": (lambda l, r: l.merge(r, on=["s", "t"], how="outer"), True),
        "first rows": (lambda l, r: l.merge(r, on="s").head(3), False),
    }
)


@pytest.mark.parametrize(
    "program, estimated", KEYS_THAT_MAY_BE_MISSING.values(), ids=KEYS_THAT_MAY_BE_MISSING.keys()
)
def test_postgres_hashes_or_merges_on_keys_that_may_be_missing(pd, postgres_con, program, estimated):
    from tests.harness import PostgresEngine

    engine = PostgresEngine(postgres_con)
    name = engine.load(_KEYED)
    postgres_con.execute(f'ANALYZE "{name}"')
    frame = engine.read(name)
    result = program(frame, frame)
    plan = [row[0] for row in postgres_con.execute("EXPLAIN " + _sql_of(result)).fetchall()]
    conditions = [line.split("Cond: ", 1)[1] for line in plan if "Hash Cond: " in line or "Merge Cond: " in line]
    assert any(not condition.lstrip("(").startswith("ARRAY[") for condition in conditions), plan
    if estimated:
        assert int(re.search(r"rows=(\d+)", plan[0]).group(1)) <= 3 * _KEYED_ROWS, plan[0]
    assert_same_result(program(_KEYED.copy(), _KEYED.copy()), result)


@pytest.mark.parametrize(
    "program",
    [
        lambda l, r: l.merge(r, on="k", sort=True),
        lambda l, r: l.merge(r, on="k", validate="one_to_one"),
        lambda l, r: l.set_index(["k", "a"]).merge(r, left_index=True, right_on=["k", "b"]),
        lambda l, r: l.merge(r.set_index("b"), left_on="k", right_index=True),
        lambda l, r: l[["a"]].merge(r.set_index("b"), left_on="a", right_index=True, how="outer"),
    ],
    ids=["sort", "validate", "labels of two levels", "a key label both frames have", "integer key, float labels"],
)
def test_merge_options_not_carried_out_are_refused(pd, duckdb_con, program):
    engine = DuckDBEngine(duckdb_con)
    left, right = engine.read(engine.load(LEFT)), engine.read(engine.load(RIGHT))
    with pytest.raises(NotImplementedError, match=MarlixError.MERGE_OPTION_NOT_IMPLEMENTED.value):
        program(left, right)


def test_merges_pandas_refuses_are_refused_alike(pd, duckdb_con):
    engine = DuckDBEngine(duckdb_con)
    left, right = engine.read(engine.load(LEFT)), engine.read(engine.load(RIGHT))
    with pytest.raises(pandas.errors.MergeError, match="duplicate columns"):
        left.rename(columns={"a": "s_x"}).merge(right, on="k")
    with pytest.raises(ValueError, match="no suffix"):
        left.merge(right, on="k", suffixes=(None, None))
    # A key naming both a column and a level of row labels.
    with pytest.raises(ValueError, match=r"'k' is both an index level and a column label.*\[MARLIX-4000a0\]$"):
        left.set_index(left["k"].rename("k")).merge(right, on="k", how="outer")
    # merge_asof too, for its by-keys as for its on-key, on either side.
    asof = engine.read(engine.load(LEFT_ASOF.dropna()))
    for left, right, options in (
        (asof.set_index(asof["g"].rename("g")), asof, dict(on="t", by="g")),
        (asof, asof.set_index(asof["g"].rename("g")), dict(on="t", by="g")),
        (asof.set_index(asof["t"].rename("t")), asof, dict(on="t")),
    ):
        with pytest.raises(ValueError, match=r"is both an index level and a column label.*\[MARLIX-4000a0\]$"):
            pd.merge_asof(left, right, **options)
    # pandas' merge_asof refuses a key of its nullable floats (whose kind its join cannot tell).
    nullable = engine.read(engine.load(LEFT_ASOF.assign(v=LEFT_ASOF["v"].astype("Float64"))))
    with pytest.raises(TypeError, match=r"\[MARLIX-4000a0\]$"):
        pd.merge_asof(nullable.dropna(), nullable.dropna(), on="t", by="v")
    # And a by-column of its nullable whole numbers holding a missing value (as NumPy numbers).
    marlix.configure(default_connection=duckdb_con)  # a frame from memory keeps the dtype
    counted = pd.DataFrame({"t": [1, 2, 3], "n": pandas.array([1, None, 2], dtype="Int64")})
    with pytest.raises(ValueError, match=r"^cannot convert to 'int64'-dtype NumPy array.*\[MARLIX-4000a0\]$"):
        pd.merge_asof(counted, counted.head(1), on="t", by="n")


def test_frames_of_two_connections_are_refused(pd, duckdb_con):
    import duckdb

    other = duckdb.connect()
    try:
        left = DuckDBEngine(duckdb_con)
        right = DuckDBEngine(other)
        with pytest.raises(NotImplementedError, match=MarlixError.CROSS_DATABASE_QUERIES_NOT_SUPPORTED.value):
            left.read(left.load(LEFT)).merge(right.read(right.load(RIGHT)), on="k")
    finally:
        other.close()


def _modin_or_pandas(frame):
    import modin.pandas

    return pandas if isinstance(frame, pandas.DataFrame) else modin.pandas


def _descending(frame):
    """The frame labelled by its unique column "a", in descending order."""
    return frame.sort_values("a", ascending=False).set_index("a")


CONCATS = {
    "rows of frames with the same columns": lambda l, r: _modin_or_pandas(l).concat([l[["k", "s"]], r[["k", "s"]]]),
    "columns missing from some frames": lambda l, r: _modin_or_pandas(l).concat([l, r]),
    "inner": lambda l, r: _modin_or_pandas(l).concat([l, r], join="inner"),
    "inner, no column in common": lambda l, r: _modin_or_pandas(l).concat([l[["a"]], r[["b"]]], join="inner"),
    "inner, no column in common, ignore_index": lambda l, r: _modin_or_pandas(l).concat(
        [l[["a"]], r[["b"]]], join="inner", ignore_index=True
    ),
    "ignore_index": lambda l, r: _modin_or_pandas(l).concat([r, l[l["a"] > 11]], ignore_index=True),
    # The NaN label of a column selected alone stays among objects, one label with the other's.
    "a column labelled NaN beside a text label, and alone": lambda l, r: l[["a", "s"]].set_axis([np.nan, "x"], axis=1).pipe(
        lambda t: _modin_or_pandas(l).concat([t, t[[np.nan]]], ignore_index=True)
    ),
    "filtered frames keep their labels": lambda l, r: _modin_or_pandas(l).concat([l[l["a"] > 11], r.iloc[1:3]]),
    "three frames, then head": lambda l, r: _modin_or_pandas(l).concat([l, r, l]).head(8),
    # A window over earlier rows reads the rows before a later run of positions.
    "then a diff, rows from the third": lambda l, r: _modin_or_pandas(l).concat([l[["a", "k"]], r[["k"]]]).diff().tail(-2),
    "then a running sum, a run of later rows": lambda l, r: _modin_or_pandas(l).concat([l[["k"]], r[["k"]]]).cumsum().iloc[1:4],
    "series": lambda l, r: _modin_or_pandas(l).concat([l["k"], r["k"], r["k"]]),
    "columns in another order": lambda l, r: _modin_or_pandas(l).concat([l[["s", "k"]], r[["k", "s"]]]),
    "then a reduction": lambda l, r: _modin_or_pandas(l).concat([l[["k"]], r[["k"]]])["k"].sum(),
    "an empty frame": lambda l, r: _modin_or_pandas(l).concat([l[["k", "s"]], r[["k", "s"]].iloc[:0]]),
    "one row each, sorted columns": lambda l, r: _modin_or_pandas(l).concat([l.iloc[[2]], r.iloc[[0]]], sort=True),
    "integers missing from a frame": lambda l, r: _modin_or_pandas(l).concat([l[["a", "k"]], r[["k"]]]),
    "a column renamed to another frame's label": lambda l, r: _modin_or_pandas(l).concat(
        [l[["a"]], r[["b"]].rename(columns={"b": "a"})]
    ),
    "labels from a column, repeated and missing": lambda l, r: _modin_or_pandas(l).concat(
        [l.set_index("the key"), r.set_index("the key")]
    ),
    "named labels and positions": lambda l, r: _modin_or_pandas(l).concat([l.set_index("a"), r]),
    "labels reset after a filter": lambda l, r: _modin_or_pandas(l).concat([l[l["a"] > 11].reset_index(drop=True), r]),
    "series of other names": lambda l, r: _modin_or_pandas(l).concat([l["a"], r["b"], l["k"]]),
    "reductions across the rows": lambda l, r: _modin_or_pandas(l).concat(
        [l[["a", "k"]].max(axis=1), r[["b", "k"]].sum(axis=1).tail(2)]
    ),
    # The name of the column labels stays where the frames' agree.
    "frames of named column labels": lambda l, r: _modin_or_pandas(l).concat(
        [l[["a", "k"]].rename_axis(columns="c"), r[["k"]].rename_axis(columns="c")]
    ),
    # Keys are an outer level of the row labels.
    "keys": lambda l, r: _modin_or_pandas(l).concat([l, r], keys=["x", "y"]),
    "keys of numbers, names, inner": lambda l, r: _modin_or_pandas(l).concat(
        [l[["a", "k"]], r[["b", "k"]]], keys=[2, 1], names=["part", "row"], join="inner"
    ),
    "a mapping of frames": lambda l, r: _modin_or_pandas(l).concat({"left": l[["k"]], "right": r[["k"]]}),
    "keys of series": lambda l, r: _modin_or_pandas(l).concat([l["a"], r["b"]], keys=["x", "y"]),
    "fewer keys than frames, the same key twice": lambda l, r: _modin_or_pandas(l).concat(
        [l[["k"]], r[["k"]], l[["k"]]], keys=["x", "x"]
    ),
    "keys over labels from a column, then head": lambda l, r: _modin_or_pandas(l).concat(
        [l.set_index("the key")[["a"]], r[r["b"] > 1].set_index("the key")[["b"]]], keys=["x", "y"]
    ).head(8),
    "keys with ignore_index": lambda l, r: _modin_or_pandas(l).concat([l, r], keys=["x", "y"], ignore_index=True),
    # Tuple keys: a level per item.
    "keys of tuples, names": lambda l, r: _modin_or_pandas(l).concat(
        [l[["k", "a"]], r[r["b"] > 1][["k", "b"]]], keys=[("x", 1), ("y", 2)], names=["p", "q", "row"]
    ),
    "keys of tuples of series, then head": lambda l, r: _modin_or_pandas(l).concat(
        [l["k"], r["k"], l["k"]], keys=[("x", 1.5), ("y", 2.5), ("x", 0.5)]
    ).head(8),
    "keys along the columns": lambda l, r: _modin_or_pandas(l).concat([l[["a"]], r[["b"]]], axis=1, keys=["x", "y"]),
    # The levels of keys hold every key, rows or none.
    "keys of tuples, no rows left": lambda l, r: _modin_or_pandas(l).concat(
        [l[l["a"] > 1e9][["k"]], r[r["b"] > 1e9][["k"]]], keys=[("y", 2), ("x", 1)]
    ),
    # A merge of no rows is labelled by positions, and so is its level: one of whole numbers.
    "keys of a merge of no rows": lambda l, r: (
        lambda merged: _modin_or_pandas(l).concat([merged, merged.head(2)], keys=[("x", 1), ("y", 2)])
    )(l.set_index("the key")[["a"]].merge(r[r["b"] > 99], left_index=True, right_on="the key")),
}


CONCATS.update(
    {
        "along the columns": lambda l, r: _modin_or_pandas(l).concat([l[["a", "s"]], r[["b", "s"]]], axis=1),
        "along the columns, inner, after filters": lambda l, r: _modin_or_pandas(l).concat(
            [l[l["a"] > 11][["a"]], r[r["b"] > 1][["b"]]], axis=1, join="inner"
        ),
        "along the columns, three frames of one table": lambda l, r: _modin_or_pandas(l).concat(
            [l[["a"]], l[["s"]], l[["k"]]], axis=1
        ),
        "along the columns by labels from a column": lambda l, r: _modin_or_pandas(l).concat(
            [l.iloc[[0, 1, 4]].set_index("k")[["a"]], r.iloc[:2].set_index("k")[["b"]]], axis=1, join="inner"
        ),
        "along the columns, ignore_index": lambda l, r: _modin_or_pandas(l).concat(
            [l[["a"]], r[["b"]]], axis=1, ignore_index=True
        ),
        # Frames of the same labels in the same order go side by side row by row, repeated
        # labels among them.
        "along the columns, repeated labels of one frame": lambda l, r: (lambda d: _modin_or_pandas(l).concat(
            [d["a"], d["s"], d[["k"]]], axis=1
        ))(l.set_index("the key")),
        "along the columns, repeated labels, a computed column": lambda l, r: (lambda d: _modin_or_pandas(l).concat(
            [d["a"] * 2, d["s"]], axis=1, join="inner"
        ))(l.set_index("k")),
        # The same selection or sort made anew for each column keeps the same rows in the same order.
        "along the columns, repeated labels, each column of its own selection": lambda l, r: (
            lambda d: _modin_or_pandas(l).concat([d[d["a"] != 13]["a"], d[d["a"] != 13]["s"]], axis=1)
        )(l.set_index("the key")),
        "along the columns, repeated labels, each column of its own sort": lambda l, r: (
            lambda d: _modin_or_pandas(l).concat([d.sort_values("a")["a"], d.sort_values("a")[["s"]]], axis=1)
        )(l.set_index("the key")),
        "join": lambda l, r: l[["a", "s"]].join(r[["b", "s"]], rsuffix="_r"),
        "join inner": lambda l, r: l[l["a"] > 12][["a"]].join(r[["b"]], how="inner"),
        "join right": lambda l, r: l[l["a"] > 12][["a"]].join(r[["b"]], how="right"),
        "join, integers of rows without a partner": lambda l, r: l[["s"]].join(l[l["a"] > 12][["a"]]),
        "join on labels from a column": lambda l, r: l.iloc[[0, 1, 4]].set_index("k")[["a"]].join(
            r.iloc[:2].set_index("k")[["b"]]
        ),
        # Labels that repeat on either side: the rows sorted by label, missing labels last.
        **{
            f"join {how} of repeated and missing labels": (
                lambda how: lambda l, r: l.set_index("the key")[["a"]].join(r.set_index("the key")[["b"]], how=how)
            )(how)
            for how in ("left", "right", "inner")
        },
        "join left, repeated labels on the left only": lambda l, r: l.set_index("the key")[["a"]].join(
            r.iloc[[4, 0]].set_index("the key")[["b"]]
        ),
        # A join of one frame that gives no rows labels them 0 to n-1, as pandas' merge does.
        "join inner of text labels, no rows": lambda l, r: l.set_index("the key")[["a"]].join(
            r[r["b"] > 99].set_index("the key")[["b"]], how="inner"
        ),
        "join inner of text labels, rows a filter leaves none of": lambda l, r: l.set_index("s")[["a"]].join(
            r.set_index("s")[["b"]], how="inner"
        )[lambda j: j["a"] > 99],
        # An outer join of row labels sorts the rows by label, missing labels last, unless a
        # frame has no rows or both hold the same labels in the same order, none twice.
        "join outer": lambda l, r: l[["a", "s"]].join(r[["b", "s"]], how="outer", rsuffix="_r"),
        "join outer after filters": lambda l, r: l[l["a"] > 12][["a"]].join(r[r["b"] > 1][["b"]], how="outer"),
        "join outer on labels from a column, repeated and missing": lambda l, r: l.set_index("the key")[["a"]].join(
            r.set_index("the key")[["b"]], how="outer"
        ),
        "join outer on the same unique labels, in the same order": lambda l, r: _descending(l)[["k"]].join(
            _descending(l)[["s"]], how="outer"
        ),
        "join outer on the same unique labels, in another order": lambda l, r: _descending(l)[["k"]].join(
            l.set_index("a")[["s"]], how="outer"
        ),
        "join outer, no right rows": lambda l, r: l.set_index("the key")[["a"]].join(
            r.set_index("the key")[["b"]].iloc[:0], how="outer"
        ),
        "join outer, no left rows": lambda l, r: l.set_index("k")[["a"]].iloc[:0].join(r.set_index("k")[["b"]], how="outer"),
        "join outer of integer and float labels, then head": lambda l, r: l.set_index("a")[["s"]].join(
            r.set_index("k")[["b"]].rename_axis("a"), how="outer"
        ).head(4),
        # A list of frames: side by side as concat puts them where every frame's labels are
        # unique, else joined in turn, each join sorting.
        "join outer of a list of frames, unique labels": lambda l, r: l.iloc[[4, 0, 1]].set_index("k")[["a"]].join(
            [r.iloc[[2, 0, 4]].set_index("b")[["s"]], r.set_index("b")[["k"]].iloc[:1]], how="outer"
        ),
        "join outer of a list of frames by position": lambda l, r: l[["a"]].join([r[["b"]], r[["s"]].iloc[:2]], how="outer"),
        "join outer of a list of frames, repeated labels": lambda l, r: l.set_index("the key")[["a"]].join(
            [r.set_index("the key")[["b"]], r[r["b"] > 1].set_index("the key")[["k"]]], how="outer"
        ),
        "merge outer on both frames' labels": lambda l, r: l.merge(r, how="outer", left_index=True, right_index=True),
        "merge on both frames' labels": lambda l, r: l[l["a"] > 11].merge(r, left_index=True, right_index=True),
        "merge on labels, right, suffixes": lambda l, r: l.iloc[[0, 1, 4]].set_index("k").merge(
            r.iloc[:2].set_index("k"), how="right", left_index=True, right_index=True, suffixes=("", "_r")
        ),
    }
)


@pytest.mark.parametrize("program", CONCATS.values(), ids=CONCATS.keys())
def test_concat_as_pandas(pd, engine, program):
    run_two(engine, LEFT, RIGHT, program)


# Concats of frames whose texts show their missing values as NaN (a concat's rows of frames
# lacking them, texts joined), shown so again beside the same frame's rows: pandas keeps each
# value as it is.
CONCATS_OF_TEXTS_SHOWN_AS_NAN = {
    "of a concat and its first rows, by keys": lambda l, r: (
        lambda t: _modin_or_pandas(l).concat([t, t.head(2)], keys=["x", "y"])
    )(_modin_or_pandas(l).concat([l[["a"]], r[["s"]].dropna()])),
    "of joined texts and their last rows": lambda l, r: (lambda t: _modin_or_pandas(l).concat([t, t.tail(2)]))("<" + l["s"]),
}


@pytest.mark.parametrize("program", CONCATS_OF_TEXTS_SHOWN_AS_NAN.values(), ids=CONCATS_OF_TEXTS_SHOWN_AS_NAN.keys())
def test_concat_keeps_texts_shown_missing_as_nan(pd, engine, program):
    got = to_pandas(run_two(engine, LEFT, RIGHT, program))
    expected = program(LEFT.copy(), RIGHT.copy())
    got, expected = (got["s"], expected["s"]) if hasattr(expected, "columns") else (got, expected)
    assert repr(got.tolist()) == repr(expected.tolist())


def test_concat_of_frames_missing_times(pd, engine):
    # The missing values a frame lacking the column gives are of the column's database type.
    times = pandas.DataFrame(
        {
            "k": [1, 2],
            "t": pandas.to_datetime(["2024-03-10 02:30", None]),
            "z": pandas.to_datetime(["2024-11-03 01:30", "1970-01-01 00:00"]).tz_localize("UTC"),
            "d": pandas.to_timedelta(["1 day", None]),
        }
    )
    run_two(engine, times, times, lambda l, r: _modin_or_pandas(l).concat([l, r[["k"]], r[["z", "k"]]]))


@pytest.mark.parametrize(
    "program",
    [
        lambda l, r, pd: pd.concat([l[["a"]], r[["s"]].rename(columns={"s": "a"})]),
        lambda l, r, pd: pd.concat([l.set_index("s"), r]),
        lambda l, r, pd: pd.concat([l, r[[]]]),
        lambda l, r, pd: pd.concat([l[["a"]], r[["b"]]], axis=1, sort=True),
        lambda l, r, pd: pd.concat([l.set_index("s")[["a"]], r[["b"]]], axis=1),
        lambda l, r, pd: pd.concat([l[["a"]]] * 33, axis=1),
        lambda l, r, pd: pd.concat([l.set_index("the key")[["a"]], r.set_index("the key")[["b"]]], axis=1),
        lambda l, r, pd: pd.concat([l, r], keys=["x", 1]),
        lambda l, r, pd: pd.concat([l, r], keys=[("x", 1), ("y", 2, 3)]),
        lambda l, r, pd: pd.concat([l, r], keys=["x", "y"], levels=[["x", "y"]]),
    ],
    ids=[
        "values of other kinds",
        "labels of other kinds",
        "a frame without columns",
        "sorted labels",
        "labels of two kinds",
        "too many frames side by side",
        "repeated labels of other rows side by side",
        "keys of two kinds",
        "keys of tuples of other lengths",
        "levels",
    ],
)
def test_concat_refusals(pd, duckdb_con, program):
    engine = DuckDBEngine(duckdb_con)
    left, right = engine.read(engine.load(LEFT)), engine.read(engine.load(RIGHT))
    with pytest.raises(NotImplementedError, match=MarlixError.CONCAT_OPTION_NOT_IMPLEMENTED.value):
        program(left, right, pd)


def test_concat_of_lists_held_in_another_form_is_refused(pd, duckdb_con):
    # Lists of values of several kinds are held as JSON, lists of texts as arrays: one column
    # of the database holds one form.
    marlix.configure(default_connection=duckdb_con)
    mixed, texts = pd.DataFrame({"l": [[1, "a"], [2]]}), pd.DataFrame({"s": ["a b", "c"]})
    with pytest.raises(NotImplementedError, match=MarlixError.CONCAT_OPTION_NOT_IMPLEMENTED.value):
        pd.concat([mixed["l"], texts["s"].str.split()])._to_pandas()


# pandas names the labels of an outer join of labels of other names ("n", "m") by the way it
# joins them: the left's name, the right's, or none.
@pytest.mark.parametrize(
    "left_labels, right_labels",
    [
        ([1, 2], [1, 2]),  # the same unique labels, increasing: the left's
        ([2, 1], [2, 1]),  # the same, not increasing: none
        ([], [2, 1]),  # no left rows: the right's
        ([2, 1], []),  # no right rows: the left's
        ([3, 1, 2], [2, 5]),  # unique on both sides: none
        ([1, 2, 2, 3], [0, 3, 3]),  # repeated on both sides: the left's
        ([1, 1, 2], [2, 3]),  # repeated on one side, both increasing: none
        ([2, 2, 1], [3, 4]),  # repeated on one side, not both increasing: the left's
    ],
)
def test_join_outer_of_labels_of_other_names(pd, engine, left_labels, right_labels):
    left = pandas.DataFrame({"n": pandas.Series(left_labels, dtype="float64"), "x": range(len(left_labels))})
    right = pandas.DataFrame({"m": pandas.Series(right_labels, dtype="float64"), "y": range(len(right_labels))})
    run_two(engine, left, right, lambda l, r: l.set_index("n").join(r.set_index("m"), how="outer"))


def _updated(l, r, **options):
    l.update(r, **options)
    return l


UPDATES = {
    "columns both frames have": lambda l, r: _updated(l, r),
    "filtered frames, by their labels": lambda l, r: _updated(l[l["a"] > 11], r.iloc[1:4]),
    "other without some rows and columns": lambda l, r: _updated(l[["k", "a"]], r[["k"]].iloc[2:]),
    "no column in common": lambda l, r: _updated(l[["a"]], r[["b"]]),
    "by unique labels held in a column": lambda l, r: _updated(
        l.set_index("the key")[["s"]].iloc[:3], r.iloc[[0, 1, 4]].set_index("the key")[["s"]]
    ),
    # No text label equals a number: nothing is taken.
    "text labels by positions": lambda l, r: _updated(l.set_index("s")[["k"]], r[["k"]]),
    "positions by text labels": lambda l, r: _updated(l[["k"]], r.set_index("s")[["k"]]),
    "a series by one of another name": lambda l, r: _updated(l["s"], r["the key"]),
    "a series by some rows of another": lambda l, r: _updated(l["s"], r["s"].iloc[1:3]),
    # The counts of a frame's column keep their labels a MultiIndex of one level.
    "counts of a frame's column": lambda l, r: _updated(l[["k"]].value_counts(), r[["k"]].value_counts().head(2)),
}


@pytest.mark.parametrize("program", UPDATES.values(), ids=UPDATES.keys())
def test_update_as_pandas(pd, engine, program):
    run_two(engine, LEFT, RIGHT, program)


REPEATED_LABELS = pandas.DataFrame({"k": [3, 1, 3, 2, 1], "x": [None, 1.5, -2.0, 0.0, -np.inf], "n": [1, 2, 3, 4, 5]})


def _updated_by_first_rows(frame, columns):
    """The columns of `frame` labelled by "k", updated by their first two rows relabelled 0
    and 1: the rows labelled 1 take the second row's values."""
    frame = frame.set_index("k")[columns]
    return _updated(frame, frame.head(2).reset_index(drop=True))


# Values computed from an updated frame's columns read the update's result over the same
# rows: pairing them with the rows by label is refused under repeated labels.
@pytest.mark.parametrize(
    "program",
    [
        lambda f: _updated_by_first_rows(f, ["x"]).pipe(lambda t: t.groupby(t["x"].isna())[["x"]].sum()),
        lambda f: _updated_by_first_rows(f, ["x", "n"]).pipe(lambda t: t.groupby(t["n"] > 2)["x"].sum()),
        lambda f: _updated_by_first_rows(f, ["x", "n"]).pipe(lambda t: t.assign(y=t["x"].isna(), z=t["n"] * 2)),
        # The update's join, read both for the values and for their mean, is named once.
        lambda f: f.set_index("k")[["x"]].pipe(lambda t: _updated(t, t.tail(3) * 2)).pipe(lambda t: t - t.mean()),
    ],
    ids=["a group key of a missing test", "a group key of a comparison", "new columns", "less its mean"],
)
def test_values_computed_over_an_update_under_repeated_labels(pd, engine, program):
    run_program(engine, REPEATED_LABELS, program)


@pytest.mark.parametrize(
    "program, error, code",
    [
        (lambda l, r: l.update(r, join="outer"), NotImplementedError, MarlixError.UPDATE_JOIN_PARAMETER_UNSUPPORTED),
        (lambda l, r: l.update(r, overwrite=False), NotImplementedError, MarlixError.UPDATE_OVERWRITE_FALSEY_PARAMETER_UNSUPPORTED),
        (lambda l, r: l.update(r, filter_func=bool), NotImplementedError, MarlixError.UPDATE_FILTER_FUNC_PARAMETER_UNSUPPORTED),
        (lambda l, r: l.update(r, errors="raise"), NotImplementedError, MarlixError.UPDATE_OPTION_NOT_IMPLEMENTED),
        (lambda l, r: l.update(r, errors="coerce"), ValueError, MarlixError.DF_UPDATE_INVALID_ERRORS_PARAMETER),
        (lambda l, r: l.update(r.set_index("the key")), NotImplementedError, MarlixError.UPDATE_OPTION_NOT_IMPLEMENTED),
        (lambda l, r: l[["a"]].update(r[["b"]].rename(columns={"b": "a"})), NotImplementedError,
         MarlixError.UPDATE_OPTION_NOT_IMPLEMENTED),
    ],
    ids=["join", "overwrite", "filter_func", "errors raise", "errors invalid", "repeated labels held in a column", "dtypes"],
)
def test_update_refusals(pd, duckdb_con, program, error, code):
    engine = DuckDBEngine(duckdb_con)
    left, right = engine.read(engine.load(LEFT)), engine.read(engine.load(RIGHT))
    with pytest.raises(error, match=code.value):
        program(left, right)


# pandas takes `other` anew by the frame's labels, and raises where `other`'s repeat (two
# missing labels repeat); a missing label alone is taken as pandas takes it.
@pytest.mark.parametrize(
    "labels, repeat",
    [([1.0, 2.0, 1.0], True), ([np.nan, 2.0, np.nan], True), ([np.nan, 2.0, 1.0], False)],
    ids=["a number repeats", "missing labels repeat", "one missing label"],
)
def test_update_from_labels_that_repeat_is_refused(pd, engine, labels, repeat):
    left = pandas.DataFrame({"k": [1.0, np.nan, 2.0, 1.0], "x": [0.5, 1.5, 2.5, 3.5]})
    right = pandas.DataFrame({"k": labels, "x": [10.0, np.nan, 30.0]})
    program = lambda l, r: _updated(l.set_index("k"), r.set_index("k"))  # noqa: E731
    if not repeat:
        run_two(engine, left, right, program)
        return
    with pytest.raises(ValueError):
        program(left, right)
    with pytest.raises(NotImplementedError, match=MarlixError.UPDATE_OPTION_NOT_IMPLEMENTED.value):
        program(engine.read(engine.load(left)), engine.read(engine.load(right)))


HOURS = pandas.Timestamp("2021-01-01")
LEFT_ASOF = pandas.DataFrame(
    {
        "t": [1, 3, 5, 7, 9, 11],
        "g": ["a", "b", "a", None, "b", "a"],
        "v": [1.0, 2.0, None, 4.0, 5.0, 6.0],
    }
)
RIGHT_ASOF = pandas.DataFrame(
    {
        "t": [2, 3, 3, 6, 8, 10],
        "g": ["a", "b", "b", None, "a", "a"],
        "w": [10, 20, 30, 40, 50, 60],
    }
)


def _as_times(frame):
    return frame.assign(t=HOURS + pandas.to_timedelta(frame["t"], unit="h"))


def _asof(l, r, **options):
    return _modin_or_pandas(l).merge_asof(l, r, **options)


MERGE_ASOFS = {
    f"{direction}, exact matches {exact}": (lambda d, e: lambda l, r: _asof(
        l, r, on="t", direction=d, allow_exact_matches=e
    ))(direction, exact)
    for direction in ("backward", "forward", "nearest")
    for exact in (True, False)
}
MERGE_ASOFS.update(
    {
        "by": lambda l, r: _asof(l, r, on="t", by="g"),
        "by, nearest": lambda l, r: _asof(l, r, on="t", by="g", direction="nearest"),
        # Text made by joining texts is missing as NaN, which finds no None.
        "by a missing NaN and a missing None": lambda l, r: _asof(
            l.assign(h=l["g"] + ""), r, on="t", left_by="h", right_by="g"
        ),
        "by missing NaNs alike": lambda l, r: _asof(
            l.assign(h=l["g"] + ""), r.assign(h=r["g"] + ""), on="t", by="h"
        ),
        "tolerance": lambda l, r: _asof(l, r, on="t", tolerance=1, direction="forward"),
        # The integers a row without a partner leaves missing stay floats for what follows.
        "tolerance, then rounded": lambda l, r: _asof(l, r, on="t", tolerance=1, direction="forward").round(1),
        # An infinity's distance to itself is NaN, yet it is the nearest.
        "nearest, between infinities": lambda l, r: _asof(
            l.assign(t=l["t"].astype(float).replace({1.0: -np.inf, 11.0: np.inf})),
            r.assign(t=r["t"].astype(float).replace({2.0: -np.inf, 10.0: np.inf})), on="t", direction="nearest",
        ),
        "tolerance, nearest": lambda l, r: _asof(l, r, on="t", tolerance=1, direction="nearest"),
        "keys of other names": lambda l, r: _asof(l, r.rename(columns={"t": "rt"}), left_on="t", right_on="rt"),
        "a column both have, suffixed": lambda l, r: _asof(l, r, on="t", suffixes=("_l", "_r")),
        "then a reduction": lambda l, r: _asof(l, r, on="t")["w"].sum(),
        # Without left rows, pandas shows the keys both frames have as the right's columns,
        # in the right's places.
        "a left without rows": lambda l, r: _asof(l[l.t > 99], r, on="t"),
        "a left without rows, by": lambda l, r: _asof(l[l.t > 99], r, on="t", by="g"),
        "a left without rows, keys named alike": lambda l, r: _asof(
            l[l.t > 99], r[["w", "t"]], left_on="t", right_on="t"
        ),
        "a right without rows": lambda l, r: _asof(l, r[r.t > 99], on="t"),
    }
)


# (program, column): the right's truth values and texts that a left row without a partner
# leaves missing are NaN, beside the texts' own None.
WITHOUT_A_PARTNER = {
    "truth values": (lambda l, r: _asof(l, r.assign(b=r["w"] > 30), on="t", direction="forward"), "b"),
    "texts": (lambda l, r: _asof(l, r, on="t", direction="forward", suffixes=("", "_r")), "g_r"),
    "texts, on the left's labels": (
        lambda l, r: _asof(l.set_index("t"), r.rename(columns={"t": "rt"}), left_index=True, right_on="rt")["g_y"],
        None,
    ),
}


@pytest.mark.parametrize("program, column", WITHOUT_A_PARTNER.values(), ids=WITHOUT_A_PARTNER.keys())
def test_merge_asof_shows_what_rows_without_a_partner_leave_missing_as_nan(pd, engine, program, column):
    got = to_pandas(run_two(engine, LEFT_ASOF, RIGHT_ASOF, program))
    expected = program(LEFT_ASOF.copy(), RIGHT_ASOF.copy())
    if column is not None:
        got, expected = got[column], expected[column]
    assert repr(got.tolist()) == repr(expected.tolist())


@pytest.mark.parametrize("program", MERGE_ASOFS.values(), ids=MERGE_ASOFS.keys())
def test_merge_asof_as_pandas(pd, engine, program):
    got = run_two(engine, LEFT_ASOF, RIGHT_ASOF, program)
    if hasattr(got, "dtypes") and not hasattr(got, "dtype"):
        # An integer column that rows without a partner leave missing is float64 before the
        # fetch too.
        assert got.dtypes.to_dict() == program(LEFT_ASOF.copy(), RIGHT_ASOF.copy()).dtypes.to_dict()


@pytest.mark.parametrize(
    "direction, tolerance",
    [("backward", pandas.Timedelta("2h")), ("nearest", pandas.Timedelta("2h")), ("nearest", None)],
    ids=["backward within a tolerance", "nearest within a tolerance", "nearest"],
)
def test_merge_asof_of_times(pd, engine, direction, tolerance):
    # Keys of times a tolerance does not tell the kind of are measured as times all the same.
    run_two(
        engine,
        _as_times(LEFT_ASOF),
        _as_times(RIGHT_ASOF),
        lambda l, r: _asof(l, r, on="t", by="g", tolerance=tolerance, direction=direction),
    )


# The left rows keep their labels: the positions of a filtered frame, or its key column.
ASOFS_ON_ROW_LABELS = {
    "a key column and the right's labels": lambda l, r: _asof(l[l["v"] > 1], r.set_index("t"), left_on="t", right_index=True),
    "both frames' labels, by, forward": lambda l, r: _asof(
        l.set_index("t"), r.set_index("t"), left_index=True, right_index=True, by="g", direction="forward"
    ),
    "both frames' labels, nearest within a tolerance": lambda l, r: _asof(
        l.set_index("t"), r.set_index("t")[["w"]], left_index=True, right_index=True, direction="nearest", tolerance=1
    ),
    # The right key column shows the right's keys where every left row finds a partner, and
    # the left's keys on every row otherwise.
    "the left's labels and a right key column, every left row partnered": lambda l, r: _asof(
        l.set_index("t"), r.assign(rt=r["t"] - 2)[["w", "rt"]], left_index=True, right_on="rt"
    ),
    "the left's labels and a right key column, a left row alone": lambda l, r: _asof(
        l.set_index("t"), r.rename(columns={"t": "rt"}), left_index=True, right_on="rt"
    ),
    "the left's labels and a right key column, nearest within a tolerance, then head": lambda l, r: _asof(
        l.set_index("t"), r.rename(columns={"t": "rt"}), left_index=True, right_on="rt", direction="nearest", tolerance=1
    ).head(3),
    "the left's labels and a right key column, by, forward": lambda l, r: _asof(
        l.set_index("t"), r.rename(columns={"t": "rt"}), left_index=True, right_on="rt", by="g", direction="forward"
    ),
    "the left's labels and a right key column, by, every left row partnered": lambda l, r: _asof(
        l.set_index("t"), r.assign(rt=r["t"] - 2)[["g", "w", "rt"]], left_index=True, right_on="rt", by="g"
    ),
    # No left rows: labelled 0 to n-1, whatever the left's labels.
    "the left's float labels without rows and a right key column": lambda l, r: _asof(
        l.assign(t=l["t"] * 0.5)[lambda f: f["v"] > 99].set_index("t"),
        r.assign(rt=r["t"] * 0.5)[["w", "rt"]],
        left_index=True,
        right_on="rt",
    ),
    # Rows the merge gives, none of which a filter keeps: their labels keep their kind.
    "the left's float labels, rows a filter leaves none of": lambda l, r: _asof(
        l.assign(t=l["t"] * 0.5).set_index("t"), r.assign(rt=r["t"] * 0.5)[["w", "rt"]], left_index=True, right_on="rt"
    )[lambda f: f["v"] > 99],
}


@pytest.mark.parametrize("program", ASOFS_ON_ROW_LABELS.values(), ids=ASOFS_ON_ROW_LABELS.keys())
def test_merge_asof_on_row_labels(pd, engine, program):
    got = run_two(engine, LEFT_ASOF, RIGHT_ASOF, program)
    # The dtypes are pandas' before the fetch too.
    assert got.dtypes.to_dict() == program(LEFT_ASOF.copy(), RIGHT_ASOF.copy()).dtypes.to_dict()


@pytest.mark.parametrize(
    "program",
    [
        lambda l, r, pd: pd.merge_asof(l.set_index("v"), r, left_index=True, right_on="t"),
        lambda l, r, pd: pd.merge_asof(l.set_index("v")[["g"]], r, left_index=True, right_on="t"),
        lambda l, r, pd: pd.merge_asof(l, r.set_index("g"), left_on="t", right_index=True),
    ],
    ids=[
        "left labels and a right key column whose label the left has",
        "left labels and a right key column of another dtype",
        "a key label both frames have",
    ],
)
def test_merge_asof_on_row_labels_refusals(pd, duckdb_con, program):
    engine = DuckDBEngine(duckdb_con)
    left, right = engine.read(engine.load(LEFT_ASOF)), engine.read(engine.load(RIGHT_ASOF))
    with pytest.raises(NotImplementedError, match=MarlixError.MERGE_OPTION_NOT_IMPLEMENTED.value):
        program(left, right, pd)


def test_each_step_writes_its_input_once(pd, engine):
    # An outer merge on keys that may be missing, an assignment and a setting of two columns
    # computed over its rows, then assignments of the same columns: each step's statement holds
    # its input's once, so the statement grows by about as much at every step, and a merge over
    # merges reads each input once.
    left = pandas.DataFrame({"k": [1.0, 2.0, np.nan, 4.0, 2.0], "v": [0.5, 1.5, 2.5, 3.5, 4.5]})
    right = pandas.DataFrame({"k": [2.0, np.nan, 5.0, 1.0], "w": [10, 20, 30, 40]})

    def program(l, r, steps):
        merged = l.merge(r, on="k", how="outer")
        merged = merged.assign(z=merged["v"] * 2)
        merged[["a", "b"]] = merged[["v", "w"]] + 1
        for step in range(steps):
            merged = merged.assign(z=merged["z"] + merged["a"], a=merged["b"] - step)
        return merged

    l, r = engine.read(engine.load(left)), engine.read(engine.load(right))
    merged = l.merge(r, on="k", how="outer")
    assert _sql_of(program(l, r, 0)).count(_sql_of(merged)) == 1
    sizes = [len(_sql_of(program(l, r, steps))) for steps in range(6)]
    growth = [after - before for before, after in zip(sizes, sizes[1:])]
    assert max(growth) <= 1.2 * min(growth), sizes
    assert_same_result(program(left, right, 5), program(l, r, 5))
    twice = program(l, r, 1).merge(r, on="k", how="outer")
    assert _sql_of(twice).count(_sql_of(merged)) == 1
    assert_same_result(program(left, right, 1).merge(right, on="k", how="outer"), twice)


# A chain of inner merges ordered by their keys: on PostgreSQL each key's first left row comes
# from a window over the joined rows, not from a grouping of the left rows joined back, which
# reads the left rows twice and so names them in a WITH the planner keeps no statistics of (at
# each merge above it took the rows for one and rescanned them in nested loops: TPC-H question 9
# at scale 0.1 ran past 60 s, 1.3 s so). A group's float sum reads the rows' order (pandas' rule
# for an infinity in a compensated sum), so the merges are ordered.
def test_postgres_reads_each_input_of_chained_merges_in_place(pd, postgres_con):
    from tests.harness import PostgresEngine

    engine = PostgresEngine(postgres_con)
    frames = {
        "part": pandas.DataFrame({"p": range(400), "name": [f"n{i % 7}" for i in range(400)]}),
        "item": pandas.DataFrame({"p": [i % 400 for i in range(3000)], "s": [i % 50 for i in range(3000)], "q": range(3000)}),
        "supplier": pandas.DataFrame({"s": range(50), "nation": [i % 5 for i in range(50)]}),
        "nation": pandas.DataFrame({"nation": range(5), "label": list("abcde")}),
    }
    names = {key: engine.load(frame) for key, frame in frames.items()}
    for name in names.values():
        postgres_con.execute(f'ANALYZE "{name}"')

    def program(t):
        joined = t["part"][t["part"]["name"] != "n3"].merge(t["item"], on="p").merge(t["supplier"], on="s")
        joined = joined.merge(t["nation"], on="nation")
        return joined.assign(v=joined["q"] * 0.5).groupby(["label", "name"], as_index=False)["v"].sum().sort_values(["label", "name"])

    result = program({key: engine.read(name) for key, name in names.items()})
    plan = "\n".join(row[0] for row in postgres_con.execute("EXPLAIN " + _sql_of(result)).fetchall())
    assert "CTE Scan" not in plan, plan
    assert_same_result(program(frames), result)
