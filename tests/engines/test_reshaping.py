"""Reshaping through Modin, end to end: pivot, pivot_table, melt, get_dummies, stack and
unstack, each equal to pandas' answer on the same data (values, dtypes, row and column
labels) on each engine."""

import gc

import numpy as np
import pandas
import pytest

import marlix
from tests.engines.test_row_order import TEMPORARY_TABLES, sent_during, statements  # noqa: F401 - a fixture
from tests.harness import assert_same_result, run_program

NAN = np.nan

# Keys with quotes and unicode become column labels and must stay exact; a key is missing
# once, a value is missing where a pair exists, and group 3 lacks the key "naïve".
FRAME = pandas.DataFrame(
    {
        "g": np.array([1, 1, 2, 2, 3, 1, 3, 2], dtype="int64"),
        "p": ["O'Brien", "naïve", "O'Brien", 'say "hi"', "O'Brien", "naïve", None, "naïve"],
        "it's": np.array([4, 2, 3, 1, 5, 6, 7, 8], dtype="int64"),
        "y": [1.5, NAN, 2.0, -1.0, 3.0, 0.5, 2.5, NAN],
        "b": [True, False, True, True, False, True, False, True],
        "w": ["q", "r", None, "q", "s", "r", "q", "t"],
    }
)
FRAMES = {"awkward": FRAME, "no rows": FRAME.iloc[:0], "one row": FRAME.iloc[[3]].reset_index(drop=True)}

# One row per pair of g and p, for pivot and unstack.
UNIQUE = FRAME.iloc[[0, 1, 2, 3, 4, 6, 7]].reset_index(drop=True)


def _floats(df):
    """The frame with z: y where p is not "naïve"."""
    return df.assign(z=df["y"].where(df["p"] != "naïve"))


def _pd_module(df):
    import modin.pandas as mpd

    return mpd if hasattr(df, "_query_compiler") else pandas


PIVOT_TABLES = {
    "mean": lambda df: df.pivot_table(index="g", columns="p", values="it's", aggfunc="mean"),
    "sum of several values": lambda df: df.pivot_table(index="g", columns="p", values=["y", "it's"], aggfunc="sum"),
    "count of every other column": lambda df: df.pivot_table(index="g", columns="p", aggfunc="count"),
    "a list of functions": lambda df: df.pivot_table(index="g", columns="p", values="y", aggfunc=["min", "max"]),
    # pandas joins one table per function, each without the groups it gives no value: the
    # mean leaves out group 1 (no y), the sum has it, after the mean's groups.
    "functions that give values to other groups": lambda df: df.assign(y=df["y"].where(df["g"] != 1)).pivot_table(
        index=["g", "b"], columns="p", values="y", aggfunc=["mean", "sum"]
    ),
    "a mapping of functions": lambda df: df.pivot_table(
        index="g", columns="p", values=["y", "it's"], aggfunc={"it's": "max", "y": "median"}
    ),
    "a NumPy function": lambda df: df.pivot_table(index="g", columns="p", values="y", aggfunc=np.sum),
    "fill_value": lambda df: df.pivot_table(index="g", columns="p", values=["it's", "y"], aggfunc="sum", fill_value=0),
    "fill_value, not whole": lambda df: df.pivot_table(index="g", columns="p", values="y", fill_value=0.5),
    # pandas fills before it drops empty columns: naïve's y, missing in every group kept, stays.
    "fill_value, a column of no values": lambda df: df[df["g"] > 1].pivot_table(
        index="g", columns="p", values=["y", "it's"], fill_value=0.5
    ),
    # Whole values past int64's ends, or infinite, keep their column floats after the fill.
    "fill_value, whole values beyond int64": lambda df: df.assign(y=df["y"] * 1e19, z=df["y"] / 0.0).pivot_table(
        index="g", columns="p", values=["y", "z"], aggfunc="max", fill_value=0
    ),
    # A float put among whole numbers makes the keys floats, not the database's decimals.
    "keys replaced by a float": lambda df: df.replace(4, 0.5).pivot_table(index="g", columns="it's", values="y"),
    # Means of whole numbers filled with one are whole numbers, as their text shows.
    "fill_value, whole means as text": lambda df: df.pivot_table(
        index="g", columns="p", values="it's", aggfunc="mean", fill_value=0
    ).astype(str),
    "dropna off": lambda df: df.pivot_table(index="g", columns="p", values="y", aggfunc="mean", dropna=False),
    # Every combination of the column keys' values in any row, a row missing its index key too.
    "dropna off, keys of rows without an index key": lambda df: df.pivot_table(
        index="p", columns=["b", "g"], values="it's", aggfunc="max", dropna=False, fill_value=0
    ),
    "dropna off, truth values of a key only a row without an index key has": lambda df: df.pivot_table(
        index="p", columns="it's", values="b", aggfunc="max", dropna=False
    ),
    "text keys as rows": lambda df: df.pivot_table(index="p", columns="g", values="it's", aggfunc="first"),
    "two row keys": lambda df: df.pivot_table(index=["g", "b"], columns="p", values="it's", aggfunc="sum"),
    "two column keys": lambda df: df.pivot_table(index="g", columns=["b", "p"], values="it's", aggfunc="sum"),
    "boolean values": lambda df: df.pivot_table(index="g", columns="p", values="b", aggfunc="max"),
    # Truth values beside missing pairs are objects to pandas, and stay truth values to compute with.
    "boolean values beside missing pairs, across the rows": lambda df: df.pivot_table(
        index="g", columns="p", values="b", aggfunc="min"
    ).any(axis=1),
    "every pair present": lambda df: df[df["p"] == "O'Brien"].pivot_table(index="g", columns="p", values="it's"),
    # Whole numbers held as objects stay numbers to a comparison, beside the missing pairs' NaN.
    "whole numbers held as objects": lambda df: df.astype({"it's": object}).pivot_table(
        index="g", columns="p", values="it's", aggfunc="first"
    ),
    "whole numbers held as objects, compared": lambda df: df.astype({"it's": object}).pivot_table(
        index="g", columns="p", values="it's", aggfunc="first"
    ).eq(4),
    # The values' labels keep the dtype of the frame's column labels: a number among texts is an object.
    # Floats the read bounds: the labels and the columns left empty are told by the rows per
    # key, the cells by the one grouping.
    "sum of floats": lambda df: df.pivot_table(index="g", columns="p", values="y", aggfunc="sum"),
    "means of floats, a key without a value of one": lambda df: _floats(df).pivot_table(
        index="g", columns="p", values=["y", "z"]
    ),
    "a key without a value of any": lambda df: _floats(df).pivot_table(index="g", columns="p", values="z", aggfunc="max"),
    "firsts and medians of floats": lambda df: _floats(df).pivot_table(
        index="g", columns="p", values="z", aggfunc=["first", "median"]
    ),
    "values labelled by a number": lambda df: df.rename(columns={"y": 1}).pivot_table(
        index="g", columns="p", values=[1], aggfunc=["sum", "count"]
    ),
}


@pytest.mark.parametrize("data", FRAMES.values(), ids=FRAMES.keys())
@pytest.mark.parametrize("program", PIVOT_TABLES.values(), ids=PIVOT_TABLES.keys())
def test_pivot_table(pd, engine, program, data):
    run_program(engine, data, program)


# How often a pivot table's statements read its table: once where the connection keeps the
# grouped rows (DuckDB), else once for the shape and once for the cells; Snowflake's only
# read is the one that makes the read's numbered copy, which the shape and the cells read;
# BigQuery's copy is made by the read itself, before the pivot table; SQL Server's numbered
# copy is made afresh before each statement that reads it, the shape's and the cells'.
PIVOT_TABLE_READS = {"duckdb": 1, "postgres": 2, "redshift": 2, "snowflake": 1, "bigquery": 0, "mssql": 2}


def test_pivot_table_reads_the_table_once(pd, engine, statements):  # noqa: F811 - the imported fixture
    # Its shape and its cells come from the same grouped rows, computed once where the
    # connection keeps them (DuckDB); the kept rows go with the frame.
    name = engine.load(FRAME)
    # The emulator's catalogue counts the temporary tables of every session it served, those of
    # earlier tests' sessions among them: the test's own are those it adds.
    before = engine.fetch(TEMPORARY_TABLES[engine.name])[0][0]
    df = engine.read(name)
    program = PIVOT_TABLES["sum of several values"]
    with sent_during(statements) as sent:
        result = program(df)
        assert_same_result(program(FRAME.copy()), result)
    assert sum(name in statement for statement in sent) == PIVOT_TABLE_READS[engine.name]
    # The frames go, the one read too: where a read copies its table, the copy is the read's.
    del result, df
    gc.collect()
    assert len(engine.read(name)) == len(FRAME)
    assert engine.fetch(TEMPORARY_TABLES[engine.name])[0][0] <= before


@pytest.mark.parametrize("engine_name", ["duckdb", "postgres"])
def test_pivot_table_of_floats_groups_its_rows_once(pd, request, statements, engine_name):  # noqa: F811
    # Cells of floats that the read bounds take their dtypes whatever the groups hold: a
    # statement lists the labels by the pivot keys alone, and the pairs of keys are grouped
    # once, in the statement of the cells.
    import sqlglot
    from sqlglot import exp

    from tests.harness import DuckDBEngine, PostgresEngine

    engine = {"duckdb": DuckDBEngine, "postgres": PostgresEngine}[engine_name](request.getfixturevalue(f"{engine_name}_con"))
    df = engine.read(engine.load(FRAME))
    program = PIVOT_TABLES["means of floats, a key without a value of one"]
    with sent_during(statements) as sent:
        assert_same_result(program(FRAME.copy()), program(df))
    assert len(sent) == 2, sent
    by_pairs = [
        statement
        for statement in sent
        if any(len(group.expressions) == 2 for group in sqlglot.parse_one(statement, read=engine_name).find_all(exp.Group))
    ]
    assert len(by_pairs) == 1, sent


def test_pivot_table_by_narrow_keys_updated_by_its_own_rows(pd, engine):
    # The grouped rows are kept for the shape and the cells; the keys' dtypes go with them.
    marlix.configure(default_connection=engine.con)
    frame = pandas.DataFrame(
        {"u": np.array([1, 2, 1], dtype="uint8"), "h": np.array([5, 5, 6], dtype="int16"), "a": np.array([1, 2, 3], dtype="int8")}
    )
    def program(df):
        pivoted = df.pivot_table(index="u", columns="h", values=["a"], aggfunc="sum")
        pivoted.update(pivoted.tail(1) * 2)
        return pivoted

    assert_same_result(program(frame.copy()), program(pd.DataFrame(frame)))


PIVOTS = {
    "one values column": lambda df: df.pivot(index="g", columns="p", values="y"),
    "several values columns": lambda df: df.pivot(index="g", columns="p", values=["it's", "w"]),
    "every other column": lambda df: df.pivot(index="p", columns="g"),
    "integers and booleans": lambda df: df.pivot(index="g", columns="p", values=["it's", "b"]),
    "keys with missing values": lambda df: df.pivot(index="p", columns="g", values="y"),
    # The level of keys is of the keys' dtype, though they are all missing.
    "keys of missing numbers only": lambda df: df.assign(k=NAN).pivot(index="it's", columns="k", values=["y"]),
    # A label holding NaN is found by another NaN, as pandas finds it.
    "sorted by a label holding NaN": lambda df: df.assign(k=NAN).pivot(index="it's", columns="k", values=["y"])
    .sort_values([("y", float("nan"))], na_position="first", kind="stable"),
}


@pytest.mark.parametrize("program", PIVOTS.values(), ids=PIVOTS.keys())
def test_pivot(pd, engine, program):
    run_program(engine, UNIQUE, program)


def test_pivot_cells_of_objects_keep_whole_numbers_beside_missing_cells(pd, engine):
    # Objects compare equal across kinds (3 == 3.0): the kinds of the cells are compared apart.
    program = PIVOTS["integers and booleans"]
    expected, got = program(UNIQUE), program(engine.read(engine.load(UNIQUE)))._to_pandas()
    assert_same_result(expected, got)
    assert got.applymap(type).equals(expected.applymap(type))


def test_pivot_cells_of_booleans_beside_floats_show_none_for_a_missing_boolean(pd, engine):
    # A pair whose boolean is missing shows None, a pair without a row NaN.
    frame = UNIQUE.assign(b=pandas.Series([True, None, False, True, None, False, True], dtype=object))
    got = run_program(engine, frame, lambda df: df.pivot(index="g", columns="p", values=["y", "b"]))._to_pandas()
    expected = frame.pivot(index="g", columns="p", values=["y", "b"])
    assert got.applymap(type).equals(expected.applymap(type))


def test_pivot_cells_of_booleans_missing_as_nan_show_nan_beside_missing_pairs(pd, engine):
    # The booleans of a join's rows without a partner are NaN, as are the pairs without a row.
    def program(df):
        joined = df[["it's", "b"]].head(3).merge(df, on="it's", how="right")
        return joined.pivot(index="g", columns="p", values=["b_x", "y"])

    got, expected = run_program(engine, UNIQUE, program)._to_pandas(), program(UNIQUE)
    assert got.applymap(type).equals(expected.applymap(type))


# Values given as a list are one array of objects to pandas; the database keeps each column's
# own type, and what follows takes each cell as the number or truth value it holds.
ONE_ARRAY_OF_OBJECTS = {
    "truth of floats beside texts, across the rows": lambda df: df.assign(y=df["y"] - 2.0)
    .pivot(index="g", columns="p", values=["y", "w"])
    .any(axis=1),
    "truth of whole numbers beside truth values": lambda df: df.assign(n=df["it's"] - 4)
    .pivot(index="g", columns="p", values=["n", "b"])
    .all(),
    "truth of truth values with missing ones beside floats": lambda df: df.assign(
        b=pandas.Series([False, None, False, True, None, False, None], dtype=object)
    )
    .pivot(index="g", columns="p", values=["y", "b"])
    .any(axis=1),
    "membership of numbers and a text": lambda df: df.pivot(index="g", columns="p", values=["y", "it's", "w"]).isin(
        [1.5, 4, "q", "it's"]
    ),
}


@pytest.mark.parametrize("program", ONE_ARRAY_OF_OBJECTS.values(), ids=ONE_ARRAY_OF_OBJECTS.keys())
def test_pivot_cells_of_one_array_of_objects_keep_their_kinds(pd, engine, program):
    run_program(engine, UNIQUE, program)


# Frames for pivot's refusal of a pair of keys met twice, and whether pandas refuses them.
REPEATED_PAIRS = {
    "pairs met twice": (FRAME, True),
    "every pair once": (UNIQUE, False),
    # Missing keys are grouped as one key: a pair of them met twice is refused too.
    "a pair of missing keys met twice": (pandas.concat([UNIQUE, UNIQUE.iloc[[5]]], ignore_index=True), True),
}


@pytest.mark.parametrize("data, refused", REPEATED_PAIRS.values(), ids=REPEATED_PAIRS.keys())
def test_pivot_with_repeated_pairs_is_refused_as_pandas_refuses_it(pd, engine, statements, data, refused):  # noqa: F811
    # The statement of the pivot's shape tells the most rows of a pair: nothing counts the input.
    program = PIVOTS["one values column"]
    df = engine.read(engine.load(data))
    with sent_during(statements) as sent:
        if refused:
            with pytest.raises(ValueError, match="Index contains duplicate entries, cannot reshape"):
                program(data)
            with pytest.raises(ValueError, match=r"^Index contains duplicate entries, cannot reshape \[MARLIX-400079\]$"):
                program(df)
        else:
            assert_same_result(program(data), program(df))
    assert not any(statement.lstrip().upper().startswith("SELECT COUNT(") for statement in sent), sent


def test_pivot_table_fraction_filled_into_nullable_integers_raises_as_pandas(pd, engine):
    # pandas' nullable integers hold no fraction: a fill of a missing pair raises, a whole one fills.
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps the dtype
    data = FRAME.assign(i=FRAME["it's"].astype("Int64"))

    def program(df, fill_value):
        return df.pivot_table(index="g", columns="b", values=["i"], aggfunc="sum", fill_value=fill_value)

    with pytest.raises(TypeError, match="Invalid value '1.5' for dtype Int64"):
        program(data, 1.5)
    with pytest.raises(TypeError, match=r"Invalid value '1.5' for dtype Int64 \[MARLIX-100046\]$"):
        program(pd.DataFrame(data), 1.5)
    assert_same_result(program(data, 2), program(pd.DataFrame(data), 2))


MELTS = {
    "identifiers and values": lambda df: df.melt(id_vars=["w"], value_vars=["it's", "y"]),
    "every other column": lambda df: df[["y", "it's", "g"]].melt(id_vars="g", var_name="what", value_name="v'al"),
    "no identifiers": lambda df: df[["w", "p"]].melt(),
    "row labels kept": lambda df: df.set_index("w").melt(id_vars=["b"], value_vars=["y", "g"], ignore_index=False),
    "positions kept": lambda df: df.melt(id_vars=["p"], value_vars=["y"], ignore_index=False),
    "a value column among the identifiers": lambda df: df.melt(id_vars=["g", "y"], value_vars=["y", "it's"]),
    "pd.melt": lambda df: _pd_module(df).melt(df, id_vars=["g"], value_vars=["b"]),
}


@pytest.mark.parametrize("data", FRAMES.values(), ids=FRAMES.keys())
@pytest.mark.parametrize("program", MELTS.values(), ids=MELTS.keys())
def test_melt(pd, engine, program, data):
    run_program(engine, data, program)


def _dummies(**kwargs):
    return lambda df: _pd_module(df).get_dummies(df, **kwargs)


DUMMIES = {
    "the text columns": _dummies(),
    "prefix and separator": _dummies(columns=["p"], prefix="k", prefix_sep="/"),
    "prefixes by column": _dummies(columns=["w", "g"], prefix={"g": "G", "w": "W"}, prefix_sep=["-", "+"]),
    "missing values": _dummies(columns=["w", "y"], dummy_na=True),
    # pandas labels whole numbers as floats beside the missing value's column.
    "missing values of whole numbers": _dummies(columns=["g"], dummy_na=True),
    "first level dropped": _dummies(columns=["p", "b"], drop_first=True),
    # The missing value's column counts as a level: without rows it is the first, and dropped.
    "first level dropped beside missing values": _dummies(columns=["w", "y"], dummy_na=True, drop_first=True),
    "as integers": _dummies(columns=["w"], dtype="int64"),
    "as floats": _dummies(columns=["g"], dtype=float),
}


@pytest.mark.parametrize("data", FRAMES.values(), ids=FRAMES.keys())
@pytest.mark.parametrize("program", DUMMIES.values(), ids=DUMMIES.keys())
def test_get_dummies(pd, engine, program, data):
    run_program(engine, data, program)


@pytest.mark.parametrize("ascending", [True, False])
def test_get_dummies_names_zero_as_its_first_row_holds_it(pd, engine, ascending):
    # pandas names the level of 0.0 and -0.0 after the first of them in the frame's order.
    frame = pandas.DataFrame({"x": [0.0, 1.5, -0.0, NAN], "k": [3, 2, 1, 0]})
    run_program(engine, frame, lambda df: _pd_module(df).get_dummies(df.sort_values("k", ascending=ascending), columns=["x"]))


def test_values_longer_than_a_database_name(pd, engine):
    # Two values alike in their first 70 characters become two columns of their own.
    frame = pandas.DataFrame({"a": ["x" * 70 + "1", "x" * 70 + "2", "short"], "b": [1, 2, 3], "c": [0.5, 1.5, 2.5]})
    run_program(engine, frame, _dummies())
    run_program(engine, frame, lambda df: df.pivot_table(index="b", columns="a", values="c", aggfunc="sum"))


def test_get_dummies_keeps_row_labels(pd, engine):
    run_program(engine, FRAME, lambda df: _pd_module(df).get_dummies(df.set_index("w"), columns=["p"]))


STACKS = {
    "stack": lambda df: df[["it's", "y"]].stack(),
    "stack keeping missing values": lambda df: df[["it's", "y"]].stack(dropna=False),
    "stack under row labels": lambda df: df.set_index("w")[["y", "g"]].stack(),
    "stack of text": lambda df: df.set_index(["g", "it's"])[["w", "p"]].stack(),
    "unstack of one level": lambda df: df[["y", "g"]].unstack(),
    # pandas' values of no rows are float64, whatever the columns hold.
    "unstack of one level, no rows": lambda df: df.head(0)[["it's", "g"]].unstack(),
    "unstack of one level, no rows a filter keeps": lambda df: df[df["y"] > 100].reset_index()[["it's", "g"]].unstack(),
    "unstack of the last level": lambda df: df.set_index(["g", "p"])[["y", "it's"]].unstack(),
    "unstack of the first level": lambda df: df.set_index(["g", "p"])[["w"]].unstack(0),
    "unstack of a level by name": lambda df: df.set_index(["g", "p"])[["y"]].unstack("g"),
    "unstack with fill_value": lambda df: df.set_index(["g", "p"])[["it's"]].unstack(fill_value=0),
    # Row labels named as a column, a group key computed from it say, stay apart from it.
    "stack of labels named as a column": lambda df: df.groupby(df["y"].isna())[["y", "it's"]].sum().stack(),
    "unstack of labels named as a column": lambda df: df.groupby(df["y"].isna())[["y", "it's"]].sum().unstack(),
    # A level pandas built in the columns' order, not sorted, lays the columns out in that order.
    "unstack of a group's correlations": lambda df: df.groupby("g")[["y", "it's"]].corr().unstack(),
    "levels of an unstack": lambda df: [list(level) for level in df.set_index(["g", "p"])[["y", "it's"]].unstack().columns.levels],
    "levels of an unstack of correlations": lambda df: [
        list(level) for level in df.groupby("g")[["y", "it's"]].corr().unstack().columns.levels
    ],
}


@pytest.mark.parametrize("program", STACKS.values(), ids=STACKS.keys())
def test_stack_and_unstack(pd, engine, program):
    run_program(engine, UNIQUE, program)


# The values' level of the column labels takes the name of the frame's column labels, but
# for pivot's values given as a list; set_index keeps that name.
NAMED_COLUMN_LABELS = {
    "pivot_table of a list of values": lambda df: df.pivot_table(index="g", columns="p", values=["y", "it's"], aggfunc="sum"),
    "pivot_table of every column, keeping empty ones": lambda df: df[["g", "p", "y"]].pivot_table(
        index="g", columns="p", aggfunc="median", dropna=False
    ),
    "pivot_table of several functions": lambda df: df.pivot_table(index="g", columns="p", values=["y"], aggfunc=["min"]),
    "pivot of a list of values": lambda df: df.pivot(index="g", columns="p", values=["y"]),
    "pivot of every other column": lambda df: df[["g", "p", "y"]].pivot(index="g", columns="p"),
    "unstack": lambda df: df.set_index(["g", "p"])[["y"]].unstack(),
}


@pytest.mark.parametrize("program", NAMED_COLUMN_LABELS.values(), ids=NAMED_COLUMN_LABELS.keys())
def test_names_of_the_column_levels(pd, engine, program):
    got = run_program(engine, UNIQUE, lambda df: program(df.rename_axis(columns="s")))
    assert list(got.columns.names) == list(program(UNIQUE.rename_axis(columns="s")).columns.names)


def test_reshaping_a_table_with_deleted_rows(pd, engine):
    table = engine.load(FRAME)
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {engine.quote('y')} IN (1.5, 2.5)")
    expected = FRAME[~FRAME["y"].isin([1.5, 2.5])].reset_index(drop=True)
    for program in (
        lambda df: df.pivot_table(index="g", columns="p", values="y", aggfunc="sum"),
        lambda df: df.melt(id_vars=["g"], value_vars=["y", "it's"]),
        lambda df: df[["y", "g"]].stack(),
        _dummies(columns=["p"]),
    ):
        assert_same_result(program(expected.copy()), program(engine.read(table)))


REFUSALS = {
    "margins": (lambda df: df.pivot_table(index="g", columns="p", values="y", margins=True), "100047"),
    "observed": (lambda df: df.pivot_table(index="g", columns="p", values="y", observed=True), "10004a"),
    "sort off": (lambda df: df.pivot_table(index="g", columns="p", values="y", sort=False), "10004b"),
    "no index": (lambda df: df.pivot_table(columns="p", values="y"), "100143"),
    "size": (lambda df: df.pivot_table(index="g", columns="p", values="y", aggfunc="size"), "100143"),
    "text fill": (lambda df: df.pivot_table(index="g", columns="p", values="y", fill_value="x"), "100143"),
    "dropna off, rows added": (
        lambda df: df.pivot_table(index=["g", "b"], columns="p", values="y", dropna=False), "100143"
    ),
    # pandas fills each function's table apart, not the groups only another table has.
    "fill of functions that give values to other groups": (
        lambda df: df.pivot_table(index="g", columns="p", values="y", aggfunc=["mean", "count"], fill_value=0),
        "100143",
    ),
    "fill of text columns": (
        lambda df: df.pivot_table(index="g", columns="p", values="w", aggfunc="max", fill_value=0),
        "100143",
    ),
    "a list of categorical values": (
        lambda df: df.astype({"w": "category"}).pivot(index="it's", columns="p", values=["w"]),
        "100143",
    ),
    "values labelled by a number and a text": (
        lambda df: df.rename(columns={"y": 1}).pivot_table(index="g", columns="p", values=[1, "it's"]), "100143"
    ),
    "col_level": (lambda df: df.melt(id_vars=["g"], col_level=1), "1000ae"),
    "text and numbers in one column": (lambda df: df.melt(id_vars=["g"], value_vars=["w", "y"]), "100143"),
    # Both are objects to pandas; the database holds one as text, the other as booleans.
    "text and booleans holding a missing value in one column": (
        lambda df: df.assign(b=df.b.where(df.g > 1)).melt(id_vars=["g"], value_vars=["w", "b"]), "100143"
    ),
    "stack of another level": (lambda df: df[["y"]].stack(level=1), "1000b5"),
    "get_dummies of categories": (
        lambda df: _pd_module(df).get_dummies(df.astype({"w": "category"}), columns=["w"]),
        "100143",
    ),
}


@pytest.mark.parametrize("program, code", REFUSALS.values(), ids=REFUSALS.keys())
def test_options_not_carried_out_are_refused_with_a_code(pd, engine, program, code):
    frame = engine.read(engine.load(FRAME))
    with pytest.raises(NotImplementedError, match=f"MARLIX-{code}"):
        program(frame)


def test_argument_errors_are_pandas_own(pd, engine):
    frame = engine.read(engine.load(FRAME))
    with pytest.raises(ValueError, match="Length of 'prefix' \\(1\\) did not match"):
        pd.get_dummies(frame, columns=["w", "p"], prefix=["x"])
    with pytest.raises(ValueError, match="No objects to concatenate"):
        frame.pivot_table(index="g", columns="p", values="y", aggfunc={})
    with pytest.raises(KeyError, match="do not exist"):
        frame.pivot_table(index="g", columns="p", values=["y"], aggfunc={"z": "sum"})
    with pytest.raises(KeyError, match="are not present"):
        frame.melt(id_vars=["nowhere"])
    # A melt's values would take the name of a column the frame holds.
    melted = frame.melt(id_vars=["g"], value_vars=["y"])
    with pytest.raises(ValueError, match=r"value_name \(value\) cannot match .*MARLIX-4000a2"):
        melted.melt(id_vars=["g"], value_vars=["variable"])
    with pytest.raises(ValueError, match=r"value_name \(g\) cannot match"):
        frame.melt(id_vars=["w"], value_vars=["y"], value_name="g")


SMALL = pandas.DataFrame(
    {"k": ["a", "b'", "c"], "it's": np.array([1, 2, 3], dtype="int64"), "y": [1.5, NAN, 2.5], "b": [True, False, True]}
)

TRANSPOSED = {
    "a row by its label": lambda df: df.set_index("k").loc["b'"],
    "a row by its label, numbers only": lambda df: df.set_index("k")[["it's", "y"]].loc["c"],
    "sums across mixed columns": lambda df: df[["it's", "y", "b"]].sum(axis=1),
    "means across mixed columns": lambda df: df[["it's", "y", "b"]].mean(axis=1),
    "T": lambda df: df.T,
    "T of numbers": lambda df: df.set_index("k")[["it's", "y"]].T,
    "T with its row labels dropped": lambda df: df[["it's", "y"]].T.reset_index(drop=True),
    "T plus a number": lambda df: df[["it's", "y"]].T + 1,
    "T summed": lambda df: df[["it's", "y"]].T.sum(),
    "T summed across": lambda df: df[["it's", "y"]].T.sum(axis=1),
    "dtypes of T": lambda df: df[["it's", "y"]].T.dtypes,
    "dtypes of T of no columns": lambda df: df.dropna(axis=1, how="all").drop(columns=list(df.columns)).T.dtypes,
    # Rows taken from a view keep the whole view's dtype, not the common type of those left.
    "rows of T by labels": lambda df: df.T.loc[["it's"], [0, 2]],
    "rows of T by a slice, dtypes": lambda df: df.T["y":"y"].dtypes,
    "rows of T of numbers": lambda df: df[["it's", "y"]].T.iloc[[0]],
    "no rows of T": lambda df: df.T.loc[[]],
    # A row of a view holds the view's values (objects, or floats beside whole numbers), not
    # its own column's dtype.
    "a row of T": lambda df: df.T.loc["it's"],
    "a row of T of numbers": lambda df: df[["it's", "y"]].T.xs("it's"),
    "a row of T after rows were taken": lambda df: df.T.tail(-1).iloc[0],
    # Transposed back, every column holds the view's values: objects, floats, or floats of no rows.
    "T of T": lambda df: df.T.T,
    "T of T of numbers": lambda df: df[["it's", "y"]].T.T,
    "T of T of no rows": lambda df: df[df["y"] > 9].T.T,
    # pandas' T gives objects for differing nullable dtypes; a row keeps their common type.
    "T of nullable numbers": lambda df: df[["it's", "y"]].astype({"it's": "Int64"}).T,
    "T of T of nullable numbers": lambda df: df[["it's", "y"]].astype({"it's": "Int64"}).T.T,
    "a row of nullable numbers": lambda df: df[["it's", "y"]].astype({"it's": "Int64"}).iloc[1],
    "a row of nullable numbers by its label": lambda df: df[["it's", "y"]].astype({"it's": "Int64"}).loc[2],
    "no rows of T compared": lambda df: df.T.iloc[:0] == 1,
    # Two views of several rows pair as the frames they show do, not as two one-row series.
    "T of numbers compared with itself": lambda df: df[["it's", "y"]].T == df[["it's", "y"]].T * 1,
    "all of a row of several kinds": lambda df: df.iloc[0].all(),
    "any of a row of several kinds": lambda df: df.iloc[1].any(),
    "quantile of a reduction": lambda df: df[["it's", "y"]].max().quantile(0.5, interpolation="nearest"),
    # A reduction with no values left reduces nothing, as pandas' empty series do.
    "reductions of an empty reduction": lambda df: tuple(
        getattr(df[["it's", "y"]].max().iloc[:0], name)() for name in ("all", "any", "sum", "count", "prod")
    ),
    "maximum of an empty reduction": lambda df: df[["it's", "y"]].max().iloc[:0].max(),
    "empty reduction equal to itself": lambda df: (lambda r: r.equals(r.copy()))(df[["it's", "y"]].min().loc["y":"it's"]),
}


@pytest.mark.parametrize("program", TRANSPOSED.values(), ids=TRANSPOSED.keys())
def test_transposed_frame(pd, engine, program):
    run_program(engine, SMALL, program)


TIMES = pandas.DataFrame(
    {
        "t": pandas.to_datetime(["2024-01-01 00:00", None, "2024-03-10 02:30"]),
        "z": pandas.to_datetime(["2024-01-01", "2024-02-01", None]).tz_localize("UTC"),
        "x": [1.5, NAN, 2.0],
    }
)

TRANSPOSED_TIMES = {
    # pandas' T reads a column of datetimes and missing values alone as datetimes (NaN there
    # is NaT), of the zone its values share; rows taken from it keep those dtypes.
    "T of shifted datetimes": lambda df: df.shift(1).T,
    "T of a row of missing datetimes": lambda df: df[["t", "x"]].T,
    "T of zoned datetimes beside missing numbers": lambda df: df[["z", "x"]].T,
    "dtypes of T": lambda df: df.shift(1).T.dtypes,
    "T of shifted datetimes, rows and columns taken": lambda df: df.shift(1).T.loc[["x"], [2, 0]],
    "T of shifted datetimes, columns taken by position": lambda df: df.shift(1).T.iloc[:, [0, 2]],
}


@pytest.mark.parametrize("program", TRANSPOSED_TIMES.values(), ids=TRANSPOSED_TIMES.keys())
def test_transposed_datetimes(pd, engine, program):
    run_program(engine, TIMES, program)


def test_columns_of_a_transposed_table_with_deleted_rows(pd, engine):
    # The rows' order values have gaps only the database knows: the labels are selected alone.
    table = engine.load(SMALL)
    column = engine.quote("it's")
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {column} = 2")
    expected = SMALL.iloc[[0, 2]].reset_index(drop=True)
    for program in (
        lambda df: df.T.columns[[False, True]],
        lambda df: df.T.columns[1:],
        lambda df: df.T.select_dtypes(include=["object"]),
    ):
        assert_same_result(program(expected), program(engine.read(table)))
