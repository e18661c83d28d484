"""Inserting, assigning and dropping: columns added or replaced, rows left out by label,
through Modin on each engine, compared with pandas."""

import numpy as np
import pandas
import pytest

from tests.engines.test_reshaping import _pd_module
from tests.engines.test_row_order import sent_during, statements  # noqa: F401
from tests.harness import assert_same_result, run_program

# Missing values in numbers and text, a label that needs quoting, repeated text labels.
DATA = pandas.DataFrame(
    {
        "a": [1.0, 2.0, np.nan, 4.0, 5.0],
        "it's": ["x", "y", None, "x", "o'k"],
        "c": [10, 20, 30, 40, 50],
        "t": pandas.to_datetime(["2021-01-01", "2021-01-02", None, "2021-01-04", "2021-01-05"]),
    }
)


def _inserted(loc, column, make_value):
    def program(df):
        df.insert(loc, column, make_value(df))
        return df

    return program


def _assigned(column, make_value):
    def program(df):
        df[column] = make_value(df)
        return df

    return program


def _assigned_twice(df):
    df["a"] = df["c"] * 2
    df["n"] = df["a"] * 3
    return df


PROGRAMS = {
    "insert first": _inserted(0, "n", lambda df: df["c"] * 2),
    "insert in the middle": _inserted(2, "n", lambda df: df["a"] + 1),
    "insert last": _inserted(4, "n", lambda df: df["it's"]),
    "insert a scalar in the middle": _inserted(1, "n", lambda df: 7),
    "new column": _assigned("n", lambda df: df["a"] * 2),
    "new column of a scalar": _assigned("n", lambda df: 5),
    "new column of text": _assigned("n", lambda df: "it's"),
    "integer label": _assigned(3, lambda df: df["c"] - 1),
    "overwrite a column": _assigned("a", lambda df: df["c"] + 0.5),
    "overwrite with a scalar": _assigned("it's", lambda df: 1),
    "overwrite, then read the new column": _assigned_twice,
    # Operations between two columns of the frame, and with a column from other rows.
    "new column of two columns": _assigned("n", lambda df: df["c"] + df["a"]),
    "overwrite with two columns": _assigned("c", lambda df: df["c"] * df["c"]),
    "new column of a comparison of two columns, inserted": _inserted(1, "n", lambda df: df["a"] > df["c"] / 10),
    "new column of a column and a filtered column": _assigned("n", lambda df: df["c"] - df[df["c"] > 15]["a"]),
    "two columns after a sort": lambda df: _assigned("n", lambda d: d["a"] / d["c"])(df.sort_values("a")),
    # Values held in memory go with the rows by position; a pandas series by row label.
    "insert a list first": _inserted(0, "n", lambda df: [5, 4, 3, 2, 1]),
    "insert an array in the middle": _inserted(2, "n", lambda df: np.array([0.5, np.nan, 1, 2, 3])),
    "new column of a list of texts": _assigned("n", lambda df: ["p", None, "q'", "r", "s"]),
    "new column of a list with a missing value": _assigned("n", lambda df: [1, None, 3, 4, 5]),
    "new column of datetimes": _assigned("n", lambda df: DATA["t"].to_numpy()[::-1]),
    "overwrite with a list": _assigned("a", lambda df: [1, 2, 3, 4, 5]),
    "overwrite with an array of booleans": _assigned("it's", lambda df: np.array([True, False, True, True, False])),
    "new column of a pandas series": _assigned("n", lambda df: pandas.Series([7, 8, 9], index=[4, 0, 9])),
    "overwrite with a pandas series": _assigned("c", lambda df: pandas.Series([7, 8, 9], index=[4, 0, 9])),
    "a list after a filter": lambda df: _assigned("n", lambda d: [1, 2, 3, 4])(df[df["c"] > 15]),
    "a list after a sort": lambda df: _assigned("n", lambda d: [1, 2, 3, 4, 5])(df.sort_values("a")),
    "a list under text labels": lambda df: _assigned("n", lambda d: [1, 2, 3, 4, 5])(df.set_index("it's")),
    # A list of labels the frame has is set column by column: a frame's columns by position.
    "several columns from a frame of others": _assigned(["a", "c"], lambda df: df[["c", "a"]] * 2),
    "several columns given a scalar": _assigned(["it's", "c"], lambda df: 7),
    "a column the frame has and a new one": _assigned(["c", "n"], lambda df: df[["a", "it's"]]),
    "several columns from a pandas frame": _assigned(["a", "c"], lambda df: pandas.DataFrame({"p": [1, 2], "q": [3, 4]}, index=[4, 0])),
    "several columns given a two-dimensional array": _assigned(["c", "a"], lambda df: np.arange(10).reshape(5, 2)),
    "assign": lambda df: df.assign(n=df["c"] * 2, m=1, a=lambda d: d["n"] + 1),
    "assign after a filter": lambda df: df[df["c"] > 15].assign(n=lambda d: d["c"] * 2),
    "assign after a sort": lambda df: df.sort_values("a").assign(n=lambda d: d["a"] * 2),
    # A column computed from two others, and from columns a selection or a drop left out
    # (pandas aligns them on the row labels).
    "assign of two columns' sum": _assigned("n", lambda df: df["a"] + df["c"]),
    "assign from columns a selection dropped": lambda df: df[["c"]].assign(n=df["a"] - 2, m=df["a"] > df["c"]),
    "assign from a column dropped after a filter": lambda df: (
        lambda kept: kept.drop(columns=["a"]).assign(n=kept["a"] * 2)
    )(df[df["c"] > 15]),
    # A column of rows chosen by a list of booleans, then a comparison of the new column.
    "assign over rows chosen by booleans, then a mask": lambda df: (
        lambda kept: kept.assign(a=kept["c"])[~(kept["a"] >= kept["c"])]
    )(df.loc[[False, True, True, False, True]]),
    "drop rows": lambda df: df.drop([0, 3]),
    "drop rows and columns": lambda df: df.drop(index=[1], columns=["t"]),
    "drop rows, ignore absent labels": lambda df: df.drop([1, 9], errors="ignore"),
    "drop rows after a filter": lambda df: df[df["c"] > 15].drop([2, 4]),
    "drop text labels": lambda df: df.set_index("it's").drop(["x", "o'k"]),
    "drop the missing label": lambda df: df.set_index("a").drop([np.nan, 2.0]),
    "drop datetime labels": lambda df: df.set_index("t").drop([pandas.Timestamp("2021-01-02")]),
    "drop of a series": lambda df: df["c"].drop([0, 1]),
    # The counts of one column are labelled by a MultiIndex of one level: a label is a value or
    # a tuple of one.
    "drop labels of one level": lambda df: df[["c"]].value_counts().drop([(20,), 30]),
    "concat of labels of one level": lambda df: (lambda counts: _pd_module(df).concat([counts, counts.head(2)]))(
        df[["c"]].value_counts()
    ),
}


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_shaping_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


@pytest.mark.parametrize(
    "program",
    [_assigned("n", lambda df: df["c"] * 2), _inserted(0, "n", lambda df: 1), lambda df: df.drop([0], errors="ignore")],
)
@pytest.mark.parametrize("rows", [0, 1], ids=["no rows", "one row"])
def test_shaping_few_rows(pd, engine, program, rows):
    run_program(engine, DATA.head(rows), program)


# pandas gives a frame without rows the rows of a list or an array set as a column, the other
# columns missing there (integers become floats).
GROWN = {
    "a list": _assigned("n", lambda df: [1, 2]),
    "texts with a missing one": _assigned("n", lambda df: ["x", None, "y"]),
    "an array inserted first": _inserted(0, "n", lambda df: np.array([True, False])),
    "an empty list": _assigned("n", lambda df: []),
    "lists as values": _assigned("n", lambda df: [[1, 2], [3], []]),
    "under named labels": lambda df: _assigned("n", lambda d: [0.5, 1.5])(df.set_index("it's")),
}


@pytest.mark.parametrize("program", GROWN.values(), ids=GROWN.keys())
def test_a_list_set_on_a_frame_without_rows(pd, engine, program):
    run_program(engine, DATA.head(0), program)


def test_shaping_a_table_with_deleted_rows(pd, engine):
    table = engine.load(DATA)
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {engine.quote('c')} IN (10, 30)")
    expected = DATA[~DATA["c"].isin([10, 30])].reset_index(drop=True)
    for program in (
        lambda df: df.drop([1]),
        _assigned("n", lambda df: df["c"] * 2),
        _assigned("n", lambda df: [7, 8, 9]),
        lambda df: _assigned("n", lambda d: [7, 8])(df[df["c"] > 20]),
        # Two columns of the frame the list joined stay paired row for row: integers stay whole.
        lambda df: df.assign(n=[7, 8, 9]).assign(m=lambda d: d["c"] + d["n"]),
    ):
        assert_same_result(program(expected.copy()), program(engine.read(table)))


@pytest.mark.parametrize(
    "program, error",
    [
        (lambda df: df.drop([0, 9]), KeyError),
        (lambda df: df.set_index("it's").drop(["nope"]), KeyError),
        (lambda df: df.insert(1, "a", df["c"]), ValueError),
        (lambda df: df.insert(9, "n", df["c"]), IndexError),
        (lambda df: df.insert(0, "n", [1, 2]), ValueError),
        (lambda df: df.__setitem__("a", [1, 2, 3, 4, 5, 6]), ValueError),
        (lambda df: df.__setitem__("a", np.arange(6)), ValueError),
        (lambda df: df.__setitem__("n", np.arange(3)), ValueError),
        (lambda df: df.__setitem__(["a", "c"], df[["c"]]), ValueError),
        (lambda df: df.__setitem__(["a", "c"], np.zeros((5, 3))), ValueError),
    ],
    ids=[
        "absent position label",
        "absent text label",
        "duplicate name",
        "position out of range",
        "a short list",
        "a long list for a column",
        "a long array for a column",
        "a short array for a new column",
        "a frame of another width for several columns",
        "an array of another width for several columns",
    ],
)
def test_shaping_errors_as_pandas(pd, engine, program, error):
    with pytest.raises(error):
        program(DATA.copy())
    with pytest.raises(error):
        program(engine.read(engine.load(DATA)))


def _written(key, make_value):
    def program(df):
        df.loc[key] = make_value(df)
        return df

    return program


# `df.loc[:, label] = value` writes into the column, which keeps its dtype where it holds the
# value; `df[label] = value` replaces it.
WRITTEN = {
    "floats given an integer": _written((slice(None), "a"), lambda df: 1),
    "integers given a fraction": _written((slice(None), "c"), lambda df: 1.5),
    "integers given a whole float": _written((slice(None), "c"), lambda df: 2.0),
    "integers given a missing value": _written((slice(None), "c"), lambda df: np.nan),
    "integers given a boolean": _written((slice(None), "c"), lambda df: True),
    "texts given an integer": _written((slice(None), "it's"), lambda df: 1),
    "datetimes given a date as text": _written((slice(None), "t"), lambda df: "2021-03-01"),
    "floats given a column of integers": _written((slice(None), "a"), lambda df: df["c"] * 2),
    "integers given a column of floats": _written((slice(None), "c"), lambda df: df["a"] * 2),
    "a new column": _written((slice(None), "n"), lambda df: 3),
    "by position": lambda df: df.iloc.__setitem__((slice(None), 0), 3) or df,
    "several columns given a scalar": _written((slice(None), ["a", "c"]), lambda df: 2),
    "several columns by position given a fraction": lambda df: df.iloc.__setitem__((slice(None), [0, 2]), 0.5) or df,
}


@pytest.mark.parametrize("program", WRITTEN.values(), ids=WRITTEN.keys())
def test_whole_column_writes_keep_pandas_dtypes(pd, engine, program):
    run_program(engine, DATA, program)


# A frame of one row is written whole too, where the front end would write item by item.
ONE_ROW_WRITES = ["floats given an integer", "integers given a fraction", "a new column", "by position", "several columns given a scalar"]


@pytest.mark.parametrize("name", ONE_ROW_WRITES)
def test_whole_column_writes_of_one_row(pd, engine, name):
    run_program(engine, DATA.head(1), WRITTEN[name])


@pytest.mark.parametrize(
    "write",
    [
        lambda df: df.loc.__setitem__((df["c"] > 15, "a"), 9),
        lambda df: df.loc.__setitem__((df["c"] > 15, ["a", "c"]), 0),
        lambda df: df.loc.__setitem__(df["c"] > 15, 0),
        lambda df: df.loc.__setitem__((1, "a"), 7.5),
        lambda df: df.loc.__setitem__(([1, 2], "n"), 7),
        lambda df: df.iloc.__setitem__((1, 0), 7),
        lambda df: df.at.__setitem__((1, "a"), 7),
        lambda df: df["a"].loc.__setitem__(df["c"] > 15, 1),
    ],
    ids=["mask, column", "mask, columns", "mask", "label", "labels, new column", "iloc", "at", "series"],
)
def test_values_written_into_chosen_rows_are_refused_before_any_statement(pd, engine, statements, write):  # noqa: F811
    df = engine.read(engine.load(DATA))
    with sent_during(statements) as sent:
        with pytest.raises(NotImplementedError, match="10014f"):
            write(df)
    assert sent == []
    assert_same_result(DATA, df._to_pandas())


def test_values_for_a_frame_without_rows_are_refused(pd, engine):
    # pandas gives the frame the values' rows.
    df = engine.read(engine.load(DATA.head(0)))
    with pytest.raises(NotImplementedError, match="10014e"):
        df["a"] = [1, 2]


ALIGNED = {
    "a filtered column": lambda df: df.assign(n=df[df["c"] > 15]["c"]),
    "a sorted column": lambda df: df.assign(n=df.sort_values("a")["a"] * 2),
    "a column with rows dropped, at a position": _inserted(1, "n", lambda df: df.drop([0, 3])["it's"]),
    "replacing a column by a filtered one": _assigned("c", lambda df: df[df["a"] > 1]["a"]),
    "text labels": lambda df: df.set_index("it's").drop(["x"]).assign(n=lambda d: d.sort_values("c")["c"]),
}


# The value reads the columns it was computed from, not the frame's recomputed ones of the
# same names.
RECOMPUTED = {
    "after arithmetic": lambda df: (df[["a", "c"]] * 2).assign(n=df["c"] + df["a"]),
    "after a running sum": lambda df: df[["a", "c"]].cumsum().assign(n=df["c"] * 2),
    "after a fill": lambda df: df[["a", "c"]].fillna(0).assign(n=df["a"] - 1),
    "by group keys": lambda df: (df[["a", "c"]] * 2).groupby(df["c"] * 2).sum(),
    # A value computed from the recomputed columns reads them once (10 to 20 is not 30).
    "from the recomputed column": lambda df: (lambda r: r.assign(n=r["c"].clip(0, 45)))(df[["c"]].replace({10: 20, 20: 30})),
    "from a recomputed column, chosen": (
        lambda df: (lambda r: r.assign(n=r[["a", "c"]]["c"].abs()))(df[["a", "c"]].replace({10: -20, -20: 30}))
    ),
}


# A column of the computed frame itself, taken as it is: over its own rows, under its own
# name or another's, with repeated row labels too.
OWN_COLUMNS = {
    "the same column": lambda df: (lambda r: r.assign(c=r["c"]))(df[["a", "c"]] * 2),
    "into another column": lambda df: (lambda r: r.assign(a=r["c"]))(-df[["a", "c"]]),
    "after a where, then a filter": lambda df: (lambda r: r.assign(c=r["c"])[r["a"] + r["c"] > 20])(
        df[["a", "c"]].where(df[["a", "c"]] <= 2, -df[["a", "c"]])
    ),
    "under repeated labels": lambda df: (lambda r: r.assign(n=r["c"]))(df.set_index("it's")[["a", "c"]] + 1),
    # Two of its columns in an operation, under repeated labels, which a join on the labels
    # could not pair.
    "two of its columns after a where, under repeated labels": lambda df: (lambda r: r.assign(n=r["a"] + r["c"]))(
        df.set_index("it's")[["a", "c"]].where(lambda d: d > 2, -1.5)
    ),
    "two of its columns after arithmetic, under repeated labels": lambda df: (lambda r: r.assign(n=r["c"] / r["a"]))(
        df.set_index("it's")[["a", "c"]] * 2
    ),
    # The same rows sorted alike, built twice: pandas pairs equal labels in place.
    "of the same rows filtered and sorted alike": lambda df: (
        lambda r: r.dropna(subset=["a"]).sort_values("c").assign(n=r.dropna(subset=["a"]).sort_values("c")["a"] * 2)
    )(df.set_index("it's")),
}


@pytest.mark.parametrize("program", OWN_COLUMNS.values(), ids=OWN_COLUMNS.keys())
def test_a_column_of_the_computed_frame_itself(pd, engine, program):
    run_program(engine, DATA, program)


@pytest.mark.parametrize("program", RECOMPUTED.values(), ids=RECOMPUTED.keys())
def test_a_column_computed_before_the_frame_was(pd, engine, program):
    run_program(engine, DATA, program)


@pytest.mark.parametrize("program", ALIGNED.values(), ids=ALIGNED.keys())
def test_a_column_over_other_rows_is_aligned_on_labels(pd, engine, program):
    # The values follow their row labels, as pandas aligns them.
    run_program(engine, DATA, program)


def test_a_column_with_repeated_labels_is_refused_as_pandas(pd, engine):
    df = engine.read(engine.load(DATA)).set_index("it's")
    with pytest.raises(ValueError, match="cannot reindex on an axis with duplicate labels"):
        df.assign(n=df.sort_values("c")["c"])
    # Sorted by other keys, the rows pair by label.
    with pytest.raises(ValueError, match="cannot reindex on an axis with duplicate labels"):
        df.sort_values("c").assign(n=df.sort_values("a")["c"])


def test_assignment_and_drop_send_one_statement(pd, engine, statements):  # noqa: F811
    df = engine.read(engine.load(DATA))
    with sent_during(statements) as sent:
        df["n"] = df["c"] * 2
        df["a"] = 0
        df[["c", "a"]] = df[["a", "c"]] + 1
        result = df.set_index("it's").drop(["x"], errors="ignore")
        result._to_pandas()
    # One look-up of the labels to drop, and the result.
    assert len(sent) <= 3, sent
    assert sum("NOT IN" in statement for statement in sent) == 1


def test_lazy_frame_row_filter_and_projection(pd, engine):
    from marlix.core.query_tree.predicates import RowWiseFilterPredicates as P

    source = pandas.DataFrame({"k": range(10), "s": list("abcdefghij")})
    df = engine.read(engine.load(source))
    compiler = df._query_compiler
    frame = compiler._dataframe
    # A condition over a column label; positional labels stay the rows' own labels.
    kept = compiler.__constructor__(frame.filter_rows(P.RowValueNotEquals("k", [0, 1, 3, 4, 6, 8, 9])))
    assert_same_result(source.loc[[2, 5, 7]], kept.to_pandas())
    name = frame._query_tree._conn.format_name
    k, s = (name(frame.get_db_column_name(label)) for label in ("k", "s"))
    types = [np.dtype("int64"), np.dtype("O")]
    projected = frame.project(1, f"{k} * 2 AS {name('k2')}, UPPER({s}) AS {name('s2')}", ["k2", "s2"], types)
    expected = pandas.DataFrame({"k": source["k"] * 2, "s": source["s"].str.upper()})
    assert_same_result(expected, compiler.__constructor__(projected).to_pandas())
    with pytest.raises(AssertionError, match="Projection can only happen when axis=1"):
        frame.project(0, f"{k} AS x", ["x"], types[:1])


def test_a_boolean_key_selection_is_other_rows(pd, engine):
    df = engine.read(engine.load(DATA))

    def rows_hash(frame):
        return frame._query_compiler._dataframe.get_query_tree().data_hash()

    assert rows_hash(df[df["c"] > 15]) != rows_hash(df)
    assert rows_hash(df[df["c"] > 15]) != rows_hash(df[df["c"] > 25])
    assert rows_hash(df[df["c"] > 15]) == rows_hash(df[df["c"] > 15])


REINDEXED = {
    "rows, some absent": lambda df: df.reindex([3, 0, 7]),
    "rows, none absent": lambda df: df.reindex([4, 1]),
    "rows, some absent, then some present ones": lambda df: df.reindex([4, 3, 7]).loc[[4, 3], ["c", "a"]],
    "rows, repeated": lambda df: df.reindex([2, 2, 9]),
    "rows, none": lambda df: df.reindex([]),
    "rows after a filter": lambda df: df[df["c"] > 15].reindex([0, 1, 2]),
    "text labels": lambda df: df.set_index("it's").drop(["x"]).reindex(["o'k", "zz", "y"]),
    "datetime labels": lambda df: df.set_index("t").reindex(
        [pandas.Timestamp("2021-01-04"), pandas.Timestamp("2021-02-01")]
    ),
    "columns": lambda df: df.reindex(columns=["c", "zz", "it's"]),
    "integer column label": lambda df: df.reindex(columns=[0, "a"]),
    "rows and columns": lambda df: df.reindex(index=[1, 8], columns=["t", "c"]),
    "series": lambda df: df["c"].reindex([4, 5]),
    "labels of another frame": lambda df: df.set_index("it's").drop(["x"]).reindex(df.set_index("it's").index),
    "positions of another frame": lambda df: df.drop([1, 3]).reindex(df.index),
    "booleans": lambda df: (df[["c"]] > 15).reindex([1, 9]),
}


@pytest.mark.parametrize("program", REINDEXED.values(), ids=REINDEXED.keys())
def test_reindex_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


@pytest.mark.parametrize("name", ["rows, some absent", "booleans", "rows, none absent"])
def test_reindex_dtypes_are_known_before_the_fetch(pd, engine, name):
    # Rows of absent labels make integers float64 and booleans object.
    got = REINDEXED[name](engine.read(engine.load(DATA)))
    assert list(got.dtypes) == list(REINDEXED[name](DATA).dtypes) == list(got._to_pandas().dtypes)


@pytest.mark.parametrize(
    "call, error, code",
    [
        (lambda df: df.reindex([0], method="ffill", level=0), NotImplementedError, "1000a4"),
        (lambda df: df.reindex([0], fill_value=0), NotImplementedError, "1000a6"),
        (lambda df: df.reindex([0], limit=1), NotImplementedError, "1000a7"),
        (lambda df: df.reindex(["x"]), NotImplementedError, "100147"),
        # No text equals a number: pandas' labels would be of two kinds.
        (lambda df: df.set_index("it's").drop(["x"]).reindex(["y", 1, 2.5]), NotImplementedError, "100147"),
        (lambda df: df.set_index("it's").drop(["x"])["c"].reindex([True]), NotImplementedError, "100147"),
        (lambda df: df.set_index("it's").reindex(["x"]), ValueError, "40007e"),
    ],
    ids=["method", "fill_value", "limit", "labels of another kind", "numbers among text labels",
         "a truth value among text labels", "repeated labels"],
)
def test_reindex_refusals(pd, engine, call, error, code):
    df = engine.read(engine.load(DATA))
    with pytest.raises(error, match=code):
        call(df)
