"""User functions through Modin, end to end: `apply` by rows and by columns, `applymap`, a
series' `map` and `apply`, and the dataframe interchange export, equal to pandas on each
engine. A function given rows or cells runs once over every row, when the plan is built, and
a function that fails leaves nothing behind in the database."""

import gc
import pickle
import warnings
from collections import defaultdict
from functools import partial

import numpy as np
import pandas
import pytest

import marlix
from tests.engines.test_row_order import TEMPORARY_TABLES, sent_during, statements  # noqa: F401 (a fixture)
from tests.harness import assert_same_result, refused_on, run_program, to_pandas

DATA = pandas.DataFrame(
    {
        "a": np.array([13, 10, 12, 10, 15, 11], dtype="int64"),
        "b it's": ["v", None, "x", "v", "O'Brien", "w"],
        "c": [0.5, np.nan, 2.5, -3.5, 4.5, np.nan],
    }
)

B = "b it's"


def _row_sum(row):
    return row["a"] + (0.0 if pandas.isna(row["c"]) else row["c"])


def _pair(row):
    return pandas.Series({"twice": row["a"] * 2, "text": str(row[B]) + "?"})


PROGRAMS = {
    # by rows: one value per row, or a row of several values
    "row to a value": lambda df: df.apply(_row_sum, axis=1),
    "row to a row": lambda df: df.apply(_pair, axis=1),
    "row with args and kwargs": lambda df: df.apply(lambda r, k, m=1: r["a"] * k + m, axis=1, args=(3,), m=5),
    "row sees its label": lambda df: df.set_index(B).apply(lambda r: f"{r.name}:{r['a']}", axis=1),
    "row over repeated labels": lambda df: df.set_index("a")[["c"]].apply(lambda r: r["c"] * 2, axis=1),
    "row sees its position": lambda df: df.apply(lambda r: f"{r.name}:{r['a']}", axis=1),
    # NumPy's functions, which have no module of their own
    "columns to a ufunc": lambda df: df[["a", "c"]].apply(np.abs),
    "rows to a ufunc": lambda df: df[["a", "c"]].apply(np.sqrt, axis=1),
    "columns to a NumPy reduction": lambda df: df[["a", "c"]].apply(np.sum),
    "row sees the labels a filter kept": lambda df: df[df["a"] > 10].apply(lambda r: r.name * 100 + r["a"], axis=1),
    "row then head": lambda df: df.apply(_row_sum, axis="columns").head(3),
    "row after a sort": lambda df: df.sort_values("c").apply(lambda r: r["a"], axis=1),
    "cells of a frame without columns or rows": lambda df: df[df["a"] > 99][[]].applymap(str),
    "cells of a frame without columns": lambda df: df[[]].applymap(str),
    "cells of a frame without columns under two levels": lambda df: df[df["a"] > 99]
    .pivot(index="a", columns="c", values=[B])
    .applymap(str),
    # The result's rows keep the order values its plan goes by: one row of a run at the end.
    "row of the last row, relabelled": lambda df: df.set_index("a").iloc[-1:].rename(index=lambda k: k + 1).apply(
        lambda r: r.count(), axis=1
    ),
    "row after a filter": lambda df: df[df["a"] > 10].apply(_pair, axis=1),
    "row of the last rows": lambda df: df.set_index("a").iloc[-2:].apply(lambda r: r.count(), axis=1),
    "row to a row of unnamed values": lambda df: df.apply(lambda r: pandas.Series([r["a"], r[B]]), axis=1),
    "row to several rows of one label": lambda df: df.apply(lambda r: pandas.Series([r["a"]] * 2, index=["x", "x"]), axis=1),
    # by columns: a reduction labelled by the columns, or columns of the same rows
    "column reduction": lambda df: df[["a", "c"]].apply(lambda col: col.max()),
    "column count of every dtype": lambda df: df.apply(lambda col: col.count()),
    "column to a column": lambda df: df[["a", "c"]].apply(lambda col: col * 2),
    "column keeps the row labels": lambda df: df.set_index(B)[["a"]].apply(lambda col: col - col.min()),
    "column with args and kwargs": lambda df: df[["a", "c"]].apply(lambda col, k, m=0: col.sum() * k + m, args=(2,), m=1),
    "column after a filter": lambda df: df[df["a"] > 10][["a", "c"]].apply(lambda col: col.cumsum()),
    "column after positions": lambda df: df.iloc[[4, 0, 2]][["c"]].apply(lambda col: col.fillna(0) + 1),
    "column result then a sum": lambda df: df[["a", "c"]].apply(lambda col: col * 2).sum(),
    # The database computes a matrix product of integers as floats; the function sees integers.
    "column of a matrix product": lambda df: df[["a"]].T.dot(df[["a"]]).apply(lambda col: col.cumsum()),
    # A join's rows without a partner: NaN beside the text's own None, no column of the join's own.
    "column of a join's side without partners": lambda df: df[[B]].iloc[[1, 2]].join(df[["a"]].iloc[[0, 1, 4]], how="right")
    .apply(lambda col: " ".join(map(repr, col))),
    "column of a join of no rows": lambda df: df[[B, "a"]].join(df.iloc[:0][["c"]], how="right").apply(lambda col: col.count()),
    "row of float32": lambda df: df[["c"]].astype("float32").apply(lambda r: r.sum(), axis=1),
    # cell by cell
    "applymap": lambda df: df.applymap(lambda v: "<" + str(v) + ">"),
    "applymap of numbers": lambda df: df[["a", "c"]].applymap(lambda v: v + 1),
    "applymap ignoring missing values": lambda df: df[["c", B]].applymap(lambda v: str(v) * 2, na_action="ignore"),
    "applymap with kwargs": lambda df: df[["a"]].applymap(lambda v, k: v * k, k=-1),
    # series
    "map by a dict": lambda df: df["a"].map({10: "ten", 12: "twelve"}),
    "map by a series": lambda df: df["a"].map(pandas.Series(["x", "y"], index=[13, 15])),
    "map by a function": lambda df: df[B].map(lambda v: v.upper() if v else v),
    "map of a reduction across the rows": lambda df: df[["a", "c"]].sum(axis=1).map(lambda v: v > 20),
    "map of a group-by result": lambda df: df.groupby(B)["c"].mean().map(lambda v: v * 2),
    "row of a group-by result": lambda df: df.groupby(B)[["a", "c"]].mean().apply(lambda r: r.notna().sum(), axis=1),
    "map ignoring missing values": lambda df: df["c"].map(lambda v: v * 10, na_action="ignore"),
    # pandas maps categories: distinct results stay categories; repeated ones give their values.
    "map of categories": lambda df: df[B].astype("category").map(lambda v: v.upper()),
    "map of categories to repeated values": lambda df: df[B].astype("category").map(len),
    "rows of a condition over the result": lambda df: (m := df[["a", "c"]].applymap(lambda v: -v))[m["a"] < -11],
    "series apply": lambda df: df["c"].apply(lambda v: v**2),
    "series apply with args": lambda df: df["a"].apply(lambda v, k: v - k, args=(10,)),
    "series apply over labels": lambda df: df.set_index(B)["a"].apply(lambda v: v % 4),
    "series apply of a ufunc": lambda df: df["c"].apply(np.sqrt),
    # Time spans computed by the database reach the function as pandas holds them, NaT too.
    "series map of time spans": lambda df: (
        pandas.Timestamp("2024-03-10 01:30") - (df["a"] * 10**17).astype("datetime64[ns]").where(df["c"].notna())
    ).map(str),
    # the interchange protocol
    "interchange export": lambda df: pandas.api.interchange.from_dataframe(df[["a", "c"]].__dataframe__()),
}


@pytest.fixture(autouse=True)
def _quiet():
    # Every user function call warns that the function runs elsewhere; the values are the point here.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_user_functions_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


@pytest.mark.notyet("postgres", raises=NotImplementedError, reason="a PostgreSQL column of the result holds no lists")
@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.apply(lambda r: [r["a"], r["c"]], axis=1),
        # Lists of one kind of item, of several lengths, an empty one among them.
        lambda df: df.apply(lambda r: [r["a"]] * (r["a"] % 3), axis=1),
    ],
    ids=["numbers of two kinds", "whole numbers"],
)
def test_a_result_of_lists(pd, engine, program):
    got = to_pandas(run_program(engine, DATA, program))
    # The comparison finds 13 equal to 13.0 and None to NaN; pandas keeps each item's own kind.
    kinds = lambda lists: [[type(item) for item in value] for value in lists]  # noqa: E731
    assert kinds(got) == kinds(program(DATA.copy()))
    # A function given those lists meets each item in its kind too.
    run_program(engine, DATA, lambda df: program(df).map(lambda value: "".join(type(item).__name__[0] for item in value)))


def test_text_methods_of_a_result_of_lists_of_texts(pd, engine):
    # Lists of texts read by the text methods pandas applies to lists, an empty one among them;
    # a database that holds no lists refuses the result.
    no_lists = (NotImplementedError, r"result of lists on a database that holds no lists .*\[MARLIX-10014a\]$")
    with refused_on(engine, {"postgres": no_lists}):
        run_program(engine, DATA, lambda df: df.apply(lambda r: [str(r["a"])] * (r["a"] % 3), axis=1).str.join("+"))


SMALL_PROGRAMS = {
    "row to a value": PROGRAMS["row to a value"],
    "column reduction": PROGRAMS["column reduction"],
    "column to a column": PROGRAMS["column to a column"],
    "applymap": PROGRAMS["applymap"],
    "map by a function": PROGRAMS["map by a function"],
    # Mapped, no numbers give objects; applied, they keep their dtype.
    "map of numbers by a function": lambda df: df["a"].map(lambda v: v + 1),
    "series apply": lambda df: df["a"].apply(lambda v: v + 1),
    "interchange export": PROGRAMS["interchange export"],
}


@pytest.mark.parametrize("rows", [1, 0], ids=["one row", "no rows"])
@pytest.mark.parametrize("program", SMALL_PROGRAMS.values(), ids=SMALL_PROGRAMS.keys())
def test_one_row_and_no_rows(pd, engine, program, rows):
    run_program(engine, DATA.head(rows), program)


# A series mapped by a dict or a Series is typed by the mapping, as pandas types it, not by
# the values the rows happen to meet: no key met still gives the mapping's dtype, as do no rows.
MAPPINGS = {
    "no key met, texts": lambda df: df["a"].map({99: "x"}),
    "no key met, by a series": lambda df: df["a"].map(pandas.Series(["x"], index=[99])),
    "every key met, booleans": lambda df: df["a"].map({10: True, 11: False, 12: True, 13: False, 15: True}),
    "some keys met, booleans": lambda df: df["a"].map({10: True}),
    "texts to numbers": lambda df: df[B].map({"v": 1, "x": 2}),
    "a key for missing values": lambda df: df["c"].map({np.nan: "none", 0.5: "half"}),
    "missing values ignored": lambda df: df["c"].map({np.nan: "none", 0.5: "half"}, na_action="ignore"),
    "a dict with a default": lambda df: df["a"].map(defaultdict(lambda: "other", {10: "ten"})),
}


@pytest.mark.parametrize(
    "program, rows",
    [
        pytest.param(program, rows, id=f"{name}, {rows} rows")
        for name, program in MAPPINGS.items()
        for rows in (6, 1, 0)
    ],
)
def test_a_series_mapped_by_a_mapping_as_pandas(pd, engine, program, rows):
    run_program(engine, DATA.head(rows), program)


def test_rows_deleted_from_the_table_are_not_given_to_the_function(pd, engine):
    table = engine.load(DATA)
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {engine.quote('a')} = 12")
    expected = DATA[DATA["a"] != 12].reset_index(drop=True)
    df = engine.read(table)
    assert_same_result(expected.apply(_pair, axis=1), df.apply(_pair, axis=1))
    assert_same_result(expected.apply(lambda r: r.name, axis=1), df.apply(lambda r: r.name, axis=1))
    assert_same_result(expected[["c"]].apply(lambda col: col.cumsum()), df[["c"]].apply(lambda col: col.cumsum()))


class Seen:
    """The values a function was called with (the functions run as pickled copies, which
    record into this class, pickled by reference)."""

    values = []


def _fails_past_the_sample(value):
    if value > 3:
        raise ArithmeticError(f"no value above 3: {value}")
    return value


FAILING = {
    "row": lambda s, df: df.apply(lambda r: _fails_past_the_sample(r["a"]), axis=1),
    "cell": lambda s, df: df.applymap(_fails_past_the_sample),
    "series": lambda s, df: s.map(_fails_past_the_sample),
    "column": lambda s, df: df.apply(lambda col: col.map(_fails_past_the_sample)),
}


@pytest.mark.parametrize("program", FAILING.values(), ids=FAILING.keys())
def test_a_failing_function_raises_its_own_error_and_leaves_nothing_behind(pd, engine, program):
    # The function meets every row, whatever the row-transfer limit: it fails on a row past
    # the limit.
    marlix.configure(row_transfer_limit=1)
    df = engine.read(engine.load(pandas.DataFrame({"a": np.arange(6, dtype="int64")})))
    before = engine.fetch(TEMPORARY_TABLES[engine.name])[0][0]
    with pytest.raises(ArithmeticError, match="no value above 3: 4"):
        print(program(df["a"], df))
    # The frame's own copy, which an engine without row ids makes for the function's statement
    # that reads the rows in order, goes with the frame.
    del df
    gc.collect()
    assert len(engine.read(engine.load(DATA.head(1)))) == 1  # the next statement drops what was released
    assert engine.fetch(TEMPORARY_TABLES[engine.name])[0][0] <= before


def _counted(value):
    Seen.values.append(value)
    return value


ONCE_PER_ROW = {
    "row": lambda df: df.apply(lambda r: _counted(r["a"]), axis=1),
    "cell": lambda df: df[["a"]].applymap(_counted),
    "series apply": lambda df: df["a"].apply(_counted),
    "series apply with args": lambda df: df["a"].apply(lambda v, k: _counted(v) + k, args=(1,)),
    "series map": lambda df: df["a"].map(_counted),
}


@pytest.mark.parametrize("program", ONCE_PER_ROW.values(), ids=ONCE_PER_ROW.keys())
def test_the_function_runs_once_for_each_row(pd, engine, program):
    # As in pandas: once per row (or value), whatever the row-transfer limit, and reading the
    # result, whole or its first rows, runs it no more.
    marlix.configure(row_transfer_limit=2)
    first_rows = program(DATA).head(2)
    df = engine.read(engine.load(DATA))
    Seen.values = []
    result = program(df)
    assert Seen.values == DATA["a"].tolist()
    assert_same_result(first_rows, result.head(2))
    result._to_pandas()
    assert Seen.values == DATA["a"].tolist()


def _column_counted(column, k=0):
    Seen.values.append((column.name, column.tolist()))
    return column.max() + k


ONCE_PER_COLUMN = {
    "a reduction": lambda df: df[["a", "c"]].apply(_column_counted),
    "with arguments": lambda df: df[["a", "c"]].apply(_column_counted, k=1),
    "columns of the same rows": lambda df: df[["a", "c"]].apply(lambda col: col * 0 + _column_counted(col)),
}


@pytest.mark.parametrize("program", ONCE_PER_COLUMN.values(), ids=ONCE_PER_COLUMN.keys())
def test_a_column_wise_function_runs_once_for_each_column(pd, engine, program):
    # As in pandas: once per column, whole, whatever the row-transfer limit; reading the
    # result runs it no more.
    Seen.values = []
    expected = program(DATA)
    seen_by_pandas = Seen.values
    marlix.configure(row_transfer_limit=2)
    df = engine.read(engine.load(DATA))
    Seen.values = []
    result = program(df)
    assert len(Seen.values) == 2
    for (name, values), (expected_name, expected_values) in zip(Seen.values, seen_by_pandas):
        assert name == expected_name
        np.testing.assert_array_equal(values, expected_values)
    marlix.configure(row_transfer_limit=10_000)
    assert_same_result(expected, result)
    assert len(Seen.values) == 2


@pytest.mark.parametrize(
    "call",
    [
        lambda df: partial(df.apply, _row_sum, axis=1, result_type="expand"),
        lambda df: partial(df.apply, _row_sum, axis=1, raw=True),
        lambda df: partial(df.apply, [np.sum, np.max]),
        lambda df: partial(df.apply, {"a": np.sum}),
        lambda df: partial(df.rename(columns={"a": 0}).apply, lambda r: r[0], axis=1),
        lambda df: partial(df.rename(columns={"a": ""}).apply, lambda col: col.count()),
        lambda df: partial(df.set_axis(["a", "a", "c"], axis=1).applymap, str),
        lambda df: partial(df.set_index(["a", B])[["c"]].apply, lambda col: col * 2),
        lambda df: partial(df["a"].apply, str, convert_dtype=False),
        # A condition over the function's values, under the input's own labels, is not one over the input.
        lambda df: partial(df.__getitem__, df[["a"]].applymap(lambda v: -v)["a"] > -12),
    ],
    ids=["result_type", "raw", "a list of functions", "a dict of functions", "labels not texts", "an empty label", "repeated labels", "two levels by columns",
         "series apply without convert_dtype", "a condition over other data"],
)  # fmt: skip
def test_options_not_carried_out_are_refused_before_anything_runs(pd, engine, statements, call):  # noqa: F811
    refused = call(engine.read(engine.load(DATA)))
    with sent_during(statements) as sent:
        with pytest.raises(NotImplementedError, match=r"\[MARLIX-(1000b2|1000b3|10014a|100044)\]"):
            refused()
    assert sent == [], sent


def test_result_type_is_refused_before_raw(pd, engine):
    with pytest.raises(NotImplementedError, match=r"result_type != None is not supported yet \[MARLIX-1000b2\]"):
        engine.read(engine.load(DATA)).apply(_row_sum, axis=1, raw=True, result_type="reduce")


@pytest.mark.parametrize(
    "program, kinds",
    [
        (lambda df: df.apply(lambda col: col.sum() if col.name == "a" else "x").sum(), "integer, text"),
        (lambda df: df["c"].map(lambda v: "none" if pandas.isna(v) else v)._to_pandas(), "float, text"),
        # Whole numbers beside fractions: each keeps its own type in pandas' objects.
        (lambda df: df[["a"]].apply(lambda col: pandas.Series([1, 0.5], dtype=object))._to_pandas(), "float, integer"),
    ],
    ids=["by columns", "by cells", "whole numbers and fractions"],
)
def test_a_result_column_of_values_of_several_kinds_is_refused(pd, engine, program, kinds):
    # A database column holds values of one type: the numbers would come back as texts.
    with pytest.raises(NotImplementedError, match=rf"several kinds \({kinds}\) .*\[MARLIX-10014a\]"):
        program(engine.read(engine.load(DATA)))


def test_a_series_apply_whose_function_returns_a_series_is_refused(pd, engine):
    # pandas makes a frame of the Series; the values would come back as lists.
    with pytest.raises(NotImplementedError, match=r"returns a Series for a value .*\[MARLIX-10014a\]"):
        engine.read(engine.load(DATA))["a"].apply(lambda v: pandas.Series([v, -v]))


def test_the_interchange_export_refuses_a_frame_above_the_row_limit(pd, engine):
    marlix.configure(row_transfer_limit=5)
    df = engine.read(engine.load(DATA))
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10014b\]"):
        df.__dataframe__()
    assert df.head(5).__dataframe__().num_rows() == 5
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10006a\]"):
        pd.utils.from_dataframe(DATA.__dataframe__())


def test_a_function_run_in_this_process_gives_no_warning_about_a_database_runtime(pd, engine):
    # The function runs here, with this interpreter and its packages: a warning about another
    # Python version or about packages the database lacks would be false.
    df = engine.read(engine.load(DATA))
    for call in (lambda: df.apply(_row_sum, axis=1), lambda: df.applymap(str), lambda: df["a"].map(str)):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call()
        assert [str(w.message) for w in caught] == []


def test_a_column_wise_result_keeps_pandas_nullable_dtypes(pd, engine):
    """The result is uploaded in the database's types; its frame, and a group-by by one of its
    columns, keep the nullable dtypes the function gave."""
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps its dtypes
    frame = pandas.DataFrame(
        {"n": pandas.array([3, None, -7, 3], dtype="Int64"), "k": [1, 2, 3, 4],
         "b": pandas.array([True, None, False, True], dtype="boolean")}
    )

    def program(df):
        computed = df.apply(lambda column: column.fillna(0).cumsum() if column.name != "b" else column)
        return computed, computed.groupby("n", dropna=False)["k"].sum()

    for expected, got in zip(program(frame), program(pd.DataFrame(frame))):
        assert_same_result(expected, got)


@pytest.mark.parametrize(
    "program",
    [
        # A cell function over pandas' nullable numbers and texts meets pandas.NA and gives it
        # back among objects, where pandas shows it as such.
        lambda df: df[["n", "f", "s"]].applymap(lambda v: v * 2),
        # ...and booleans made missing by mask meet NaN, as pandas holds them.
        lambda df: df[["b", "k"]].astype({"b": bool}).mask(df.k > 2).applymap(lambda v: len(str(v))),
    ],
)
def test_cell_functions_meet_and_give_missing_values_as_pandas_holds_them(pd, engine, program):
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps its dtypes
    frame = pandas.DataFrame(
        {"n": pandas.array([3, None, -7, 3], dtype="Int64"), "k": [1, 2, 3, 4],
         "f": pandas.array([1.5, 2.0, None, 0.0], dtype="Float64"),
         "s": pandas.array(["a", None, "b", "c"], dtype="string"),
         "b": pandas.array([True, False, False, True], dtype="boolean")}
    )
    expected, got = program(frame), to_pandas(program(pd.DataFrame(frame)))
    assert_same_result(expected, got)
    assert repr(got) == repr(expected)  # pandas.NA, NaN and None alike to the comparison


def _row_and_length(row, other):
    return row["a"] + len(other)


def _column_plus_other(column, other):
    return column + other["a"]


def test_a_frame_pickles_as_its_values(pd, engine):
    # As pandas pickles one, by its values, unpickled as a frame of the default connection;
    # a frame handed to a function as an argument travels so.
    marlix.configure(default_connection=engine.con)
    df = engine.read(engine.load(DATA))
    for value in (df, df[df["a"] > 11][["a", "c"]], df[B]):
        assert_same_result(to_pandas(value), pickle.loads(pickle.dumps(value)))
    assert_same_result(DATA.apply(_row_and_length, axis=1, other=DATA), df.apply(_row_and_length, axis=1, other=df))


def test_a_frame_handed_to_a_function_is_a_pandas_one(pd, engine):
    # The function computes with pandas' columns: a Modin argument beside them failed in their
    # arithmetic ("The truth value of a Series is ambiguous").
    df = engine.read(engine.load(DATA))
    for program in (
        lambda d: d[["a", "c"]].apply(_column_plus_other, other=d),
        lambda d: d[["a", "c"]].apply(_column_plus_other, args=(d,)),
        lambda d: d.apply(lambda row, other: row["a"] + other["a"].sum(), axis=1, other=d),
    ):
        assert_same_result(program(DATA), program(df))
