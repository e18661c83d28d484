"""Selecting rows and columns through Modin, end to end: `head`, `tail`, `iloc`, `loc`, column
subsets and `print(df)` give what pandas gives on the same data, on each engine."""


import numpy as np
import pandas
import pytest

from tests.engines.test_row_order import sent_during, statements  # noqa: F401 (a fixture)
from tests.harness import assert_same_result, run_program

DATA = pandas.DataFrame(
    {
        "a": np.arange(10, 17, dtype="int64"),
        "b": ["v", None, "x", "y's", "z", "v", "w"],
        "c": [0.5, np.nan, 2.5, 3.5, -4.5, 5.5, 6.5],
    }
)


PROGRAMS = {
    "head": lambda df: df.head(3),
    "head beyond the end": lambda df: df.head(20),
    "head negative": lambda df: df.head(-2),
    "head zero": lambda df: df.head(0),
    "tail": lambda df: df.tail(3),
    "tail negative": lambda df: df.tail(-5),
    "iloc slice with a step": lambda df: df.iloc[1:6:2],
    "iloc reversed": lambda df: df.iloc[::-1],
    "iloc reversed with a step": lambda df: df.iloc[-2:0:-3],
    "iloc negative positions": lambda df: df.iloc[[-1, 0, -3]],
    "iloc repeats out of order": lambda df: df.iloc[[3, 0, 3, 1]],
    "iloc rows and columns": lambda df: df.iloc[[4, 1], [2, 0]],
    "iloc columns": lambda df: df.iloc[:, [2, 0]],
    "iloc column slice": lambda df: df.iloc[:, 1:],
    "loc labels": lambda df: df.loc[[5, 1, 5]],
    "loc label slice": lambda df: df.loc[2:5],
    "loc label slice with a step": lambda df: df.loc[1::2],
    "loc rows and columns": lambda df: df.loc[[6, 0], ["c", "a"]],
    "loc column slice": lambda df: df.loc[3:, "b":"c"],
    # The columns of a transpose are the rows' labels, found among the labels shown.
    "loc of a transpose by column labels": lambda df: df[["c"]].T.loc[["c"], [0, 2]],
    "column": lambda df: df["b"],
    "columns": lambda df: df[["b", "a"]],
    "selection of a selection": lambda df: df.iloc[[5, 1, 3, 2]].iloc[1:].loc[[2, 3]],
    "labels of a reordered frame": lambda df: df.iloc[[4, 2, 0, 2]].loc[[2, 4]],
    "positions of a reordered frame": lambda df: df.iloc[[4, 2, 0, 2]].iloc[[3, 0]],
    "head of a reordered frame": lambda df: df.iloc[::-1].head(2),
    # The last rows of a selection keep their labels where those travel with them.
    "last rows of a selection, joined": lambda df: df.iloc[[1, 4, 5]].join(df.iloc[[1, 4, 5]].tail(2)[["a"]], rsuffix="_x"),
    "a selection updated by its last rows": lambda df: (lambda t: (t.update(t.tail(5) * 2), t)[1])(
        df.iloc[[1, 4, 5]][["a", "c"]].copy()
    ),
    "repr": lambda df: repr(df),
    "repr of a selection": lambda df: repr(df.iloc[[6, 2, 2], [1, 2]]),
    "repr of a column": lambda df: repr(df["c"]),
    # A row of several kinds holds objects, each of its own kind: 12 beside 2.5 is no float.
    "repr of a row of several kinds, its first values": lambda df: repr(df[["a", "c", "b"]].iloc[2].head(2)),
    # pandas prints a name: a tuple's items bare, a tab escaped.
    "repr of columns named by a tuple and by a tab": lambda df: [
        repr(df["c"].rename(name)) for name in (("a", 2), "x\ty")
    ] + [repr(df[df["a"] > 99]["c"].rename(("a", 2)))],
    # Boolean keys combined: one condition over the frame's own rows.
    "rows where both conditions hold": lambda df: df[(df["a"] > 11) & (df["c"] < 5)],
    "rows where either condition holds, missing values in both": lambda df: df[(df["b"] == "v") | (df["c"] > 5)],
    "conditions nested, one of them a missing-value test": lambda df: df[
        df["c"].isna() | ((df["a"] % 2 == 0) ^ (df["b"] != "z"))
    ],
    "combined conditions on selected rows": lambda df: df[df["a"] > 10][lambda d: (d["c"] > 0) & (d["b"] != "v")],
    "between, bounds included, missing values out": lambda df: df[df["c"].between(0.5, 3.5)],
    "between of text, neither bound": lambda df: df["b"].between("v", "y's", inclusive="neither"),
    "between, left bound only, as a mask": lambda df: df["a"].between(11, 13, inclusive="left"),
    # loc of a frame without rows, as of one with rows: no label is found, no row is kept.
    "loc of labels of no rows": lambda df: df[df["a"] > 99].loc[0:3],
    "loc of columns of no rows": lambda df: df[df["a"] > 99].loc[:, ["c", "a"]],
    "loc of a column of no rows": lambda df: df.head(0).loc[:, "c"],
    "loc of a series of no rows": lambda df: df.head(0)["a"].loc[1:],
    # Any slice of positions of no rows keeps none, a step's among them.
    "positions of no rows by steps": lambda df: df[df["a"] > 99].iloc[::-1].iloc[-1::2, 1:],
    "positions of a series of no rows by a step": lambda df: df.head(0)["c"].iloc[0:-2:2],
}


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_selection_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


ROW_INDEX_PROGRAMS = {
    "labels": lambda df: df.set_index("b").loc[["y's", "v"]],
    "labels that repeat, asked twice": lambda df: df.set_index("b").loc[["w", "v", "w"], ["c"]],
    "labels of a series": lambda df: df.set_index("a")["c"].loc[[15, 11]],
    "label": lambda df: df.set_index("b").loc["w"],
    "label that repeats": lambda df: df.set_index("b").loc["v"],
    "positions": lambda df: df.set_index("c").iloc[[5, -1, 0]],
    # A label slice over labels held in the database asks whether they are sorted (which tests
    # for missing labels) and places its ends by counting the labels before them.
    "sorted label slice": lambda df: df.set_index("a").loc[12:14],
    "reversed label slice": lambda df: df.iloc[[4, 3, 1]].loc[3:1],
    "label slice open at one end": lambda df: df.set_index("a").loc[:13],
    "label slice between labels": lambda df: df.set_index("a").loc[11.5:20],
    "text label slice with []": lambda df: df.iloc[[0, 2, 3, 4]].set_index("b")["x":"z"],
    "whole numbers with [] are positions": lambda df: df.set_index("a")[1:3],
    "label slice of a series": lambda df: df.set_index("a")["c"].loc[13:15],
    # A row's name is its label; the names of the label's levels are no names of its own.
    "a row of labels of two levels, as a frame": lambda df: df.set_index(["b", "a"]).iloc[2].to_frame(),
    "a row of a named label, as a frame": lambda df: df.set_index("a").iloc[1].to_frame(),
}


@pytest.mark.parametrize("program", ROW_INDEX_PROGRAMS.values(), ids=ROW_INDEX_PROGRAMS.keys())
def test_selection_with_a_row_index_held_in_the_database(pd, engine, program):
    run_program(engine, DATA, program)


def test_rows_of_a_label_past_the_row_limit_are_a_frame_of_them_all(pd, engine):
    # The lookup's fetch, cut by the limit, tells only that the label repeats: the rows are
    # not taken from it.
    import marlix

    marlix.configure(row_transfer_limit=1)
    program = lambda df: (df.set_index("b").loc["v"].shape, df.set_index("b").loc["v"]["a"].sum())  # noqa: E731
    assert program(engine.read(engine.load(DATA))) == program(DATA)
    # Of a list of labels, the cut fetch lacks the last labels' rows, which are there all the same.
    df = engine.read(engine.load(DATA))
    program = lambda df: (df.set_index("b").loc[["v", "x", "w"]].shape, df.set_index("b").loc[["v", "x", "w"]]["a"].sum())  # noqa: E731
    assert program(df) == program(DATA)
    with pytest.raises(KeyError, match=r"\['q'\] not in index \[MARLIX-400044\]"):
        df.set_index("b").loc[["v", "q", "w"]]


def test_missing_labels_of_a_list_are_named_as_pandas_names_them(pd, engine):
    df = engine.read(engine.load(DATA)).set_index("a")
    for labels in ([11, 99, 98, 99], [97, 98]):
        with pytest.raises(KeyError) as expected:
            DATA.set_index("a").loc[labels]
        with pytest.raises(KeyError, match=r"\[MARLIX-400044\]") as got:
            df.loc[labels]
        assert str(got.value.args[0]).startswith(str(expected.value.args[0])), (got.value, expected.value)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.loc[[2, 4]],
        lambda df: df.iloc[[2, 0]],
        lambda df: df.tail(2),
        lambda df: repr(df),
        lambda df: df[(df["a"] > 11) | (df["c"] < 1)],
    ],
)
def test_selection_on_a_table_with_deleted_rows(pd, engine, program):
    table = engine.load(DATA)
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {engine.quote('a')} IN (10, 13)")
    expected = DATA[~DATA["a"].isin([10, 13])].reset_index(drop=True)
    assert_same_result(program(expected), program(engine.read(table)))


@pytest.mark.parametrize(
    "program, error, code",
    [
        (lambda df: df.iloc[[1, 7]], IndexError, "400043"),
        (lambda df: df.iloc[7], IndexError, "400043"),
        (lambda df: df.loc[[1, 99]], KeyError, "400044"),
        (lambda df: df.iloc[[3, 1]].loc[[0]], KeyError, "400044"),
        # One label of labels held in the database; a missing row is named before a missing column.
        (lambda df: df.set_index("a").loc[99], KeyError, "400044"),
        (lambda df: df.set_index("a").loc[99, "zz"], KeyError, "400044"),
        (lambda df: df.set_index("a").loc[11, "zz"], KeyError, "40000b"),
        (lambda df: df.set_index("a")["c"].loc[99], KeyError, "400044"),
        # Text among numbers, which the database would cast or refuse to compare, is not found.
        (lambda df: df.set_index("a").loc["11"], KeyError, "400044"),
        (lambda df: df.set_index("a").loc[[11, "12"]], KeyError, "400044"),
        (lambda df: df[["a", "zz"]], KeyError, "40000b"),
        (lambda df: df.set_index(df["a"] > 12).loc[False:True], TypeError, "40000b"),
        (lambda df: df["a"].between(1, 2, inclusive="all"), ValueError, "400091"),
    ],
)
def test_selection_errors(pd, engine, program, error, code):
    with pytest.raises(error):
        program(DATA)
    with pytest.raises(error, match=rf"\[MARLIX-{code}\]"):
        program(engine.read(engine.load(DATA)))


@pytest.mark.parametrize("keys", [[np.nan, np.nan], [3.0, np.nan], [None]], ids=["NaN twice", "NaN beside a label", "None"])
def test_looking_up_a_missing_row_label_is_refused(pd, engine, keys):
    # pandas finds a missing label as the index holds it (NaN or None), and not among repeated
    # labels: here it raises a KeyError for each; the database holds every one as NULL.
    frame = pandas.DataFrame({"y": [1.0, np.nan, 3.0, np.nan], "k": [1, 2, 3, 4]})
    df = engine.read(engine.load(frame)).set_index("y")
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10015d\]$"):
        df.loc[keys]


# The numbers 0 to 999999 as a table of one column, i, in the engine's own SQL.
MILLION_NUMBERS = {
    "duckdb": "range(1000000) AS s(i)",
    "postgres": "generate_series(0, 999999) AS s(i)",
    # SEQ8 may leave gaps (Snowflake's reference): the numbers are its rows' positions.
    "snowflake": "(SELECT ROW_NUMBER() OVER (ORDER BY SEQ8()) - 1 FROM TABLE(GENERATOR(ROWCOUNT => 1000000))) AS s(i)",
    # Redshift has no generate_series over tables: six digits of selects joined, in order.
    "redshift": "(SELECT " + " + ".join(f"d{k}.n * {10**k}" for k in range(6)) + " FROM "
    + " CROSS JOIN ".join(f"({' UNION ALL '.join(f'SELECT {n} AS n' for n in range(10))}) AS d{k}" for k in range(6))
    + " ORDER BY 1) AS s(i)",
    # The SQL Server stand-in's tables are its DuckDB's, which the test writes straight.
    "mssql": "range(1000000) AS s(i)",
    # GoogleSQL names the values of an UNNEST by its alias, and takes no list of column names.
    "bigquery": "UNNEST(GENERATE_ARRAY(0, 999999)) AS i",
}


def test_print_of_a_large_table_fetches_the_rows_it_shows(pd, engine, monkeypatch, capsys):
    rows = 1_000_000
    table = engine.new_table_name()
    a, b = engine.quote("a"), engine.quote("b")
    engine.execute(f"CREATE TABLE {engine.quote_table(table)} AS SELECT i AS {a}, i * 2 AS {b} FROM {MILLION_NUMBERS[engine.name]}")
    df = engine.read(table)

    fetched = []
    connection = type(df._query_compiler._dataframe._query_tree._conn)
    # A frame's fetch; DuckDB's takes a table's rows as their columns by name. Where one is
    # made of the other (the columns of the frame fetched), the fetch is recorded once.
    fetching = []
    for name in ("_run_query_and_return_dataframe_uncached", "_fetch_columns"):
        fetch = getattr(connection, name, None)
        if fetch is None:
            continue

        def recording_fetch(self, query, _fetch=fetch):
            fetching.append(query)
            try:
                result = _fetch(self, query)
            finally:
                fetching.pop()
            if not fetching:
                rows = len(next(iter(result.values()), ())) if isinstance(result, dict) else len(result)
                fetched.append((query, rows))
            return result

        monkeypatch.setattr(connection, name, recording_fetch)
    print(df)
    expected = pandas.DataFrame({"a": np.arange(rows), "b": np.arange(rows) * 2})
    assert capsys.readouterr().out == repr(expected) + "\n"
    shown = pandas.get_option("display.max_rows") + 1
    data_fetches = [(query, count) for query, count in fetched if count > 1]
    assert [count for _, count in data_fetches] == [shown]
    # A row limit: LIMIT, or T-SQL's OFFSET ... FETCH.
    assert any(limit in data_fetches[0][0].upper() for limit in ("LIMIT", "FETCH NEXT"))
    assert sum(count for _, count in fetched) <= shown + 1  # and the row count


# Masks computed between columns of the frame's own rows: pandas reads a comparison with a
# missing value as False (True for `!=`), and keeps the rows' order and labels.
PAIRS = pandas.DataFrame(
    {
        "x": [1.0, 5.0, np.nan, 3.0, 2.0, 7.0, np.nan],
        "y": [2.0, 1.0, 3.0, np.nan, 2.0, 9.0, np.nan],
        "i": np.array([1, 5, 3, 2, 8, 0, 4], dtype="int64"),
        "j": np.array([2, 5, 1, 2, 3, 4, 4], dtype="int64"),
        "s": ["a", "b", None, "c", "d", "e", None],
        "d": ["a", "c", None, "c", None, "f", "g"],
    }
)

MASK_PROGRAMS = {
    "less than": lambda df: df[df.x < df.y],
    "texts equal, missing on either side": lambda df: df[df.s == df.d],
    "not equal holds where a value is missing": lambda df: df[(df.x != df.y) & (df.s != df.d)],
    "inverted": lambda df: df[~(df.x >= df.y)],
    "whole numbers with floats": lambda df: df[df.i >= df.x],
    "loc with columns": lambda df: df.loc[df.i > df.j, ["s", "x"]],
    "missing-value test or a comparison": lambda df: df[df.x.isna() | (df.x < df.y)],
    "eval": lambda df: df[df.eval("i < j")],
    "arithmetic of two columns compared with a number": lambda df: df[df.x + df.y > 3],
    "reflected arithmetic compared with a column": lambda df: df[df.x.rsub(df.y) * 2 > df.i],
    "a column": lambda df: df.s[df.i == df.j],
    "after a filter": lambda df: df[df.i > 1][lambda d: d.x < d.y],
    "after a head": lambda df: df.head(5)[lambda d: d.x + d.y > 3],
    "after a column assignment": lambda df: df.assign(z=df.x * 2)[lambda d: d.z > d.y],
    "after a column replaced": lambda df: df.assign(x=df.y)[lambda d: d.x >= d.y],
    "after set_index": lambda df: df.set_index("s")[lambda d: d.i < d.j],
    "after a sort": lambda df: df.sort_values("i", kind="stable")[lambda d: d.i != d.j],
    "masks in a row": lambda df: df[df.x < df.y][lambda d: d.i != d.j],
}


@pytest.mark.parametrize("program", MASK_PROGRAMS.values(), ids=MASK_PROGRAMS.keys())
def test_mask_between_columns_as_pandas(pd, engine, program):
    run_program(engine, PAIRS, program)


def one_statement(engine, statements, frame, program):  # noqa: F811
    """The one statement that answers `program` over `frame` read through marlix, as pandas
    answers it; building the plan sends none."""
    df = engine.read(engine.load(frame))
    with sent_during(statements) as sent:
        result = program(df)
        assert sent == []
        got = result._to_pandas()
    assert_same_result(program(frame), got)
    assert len(sent) == 1, sent
    return sent[0]


def test_mask_between_columns_is_one_statement(pd, engine, statements):  # noqa: F811
    sent = one_statement(engine, statements, PAIRS, lambda df: df[(df.x + df.y > 3) | (df.s != df.d)])
    assert "COUNT(" not in sent.upper()


# Comparisons joined by AND and OR keep a row only where they are true, and under NOT a missing
# comparison is false; literals that hold parentheses, quotes and the words AND and OR are text.
CONDITIONS_UNDER_AND_AND_OR = {
    "two comparisons": lambda df: df[(df.x > 0) & (df.y < 5)],
    "either comparison": lambda df: df[(df.x > 2) | (df.s == "b")],
    "an OR of ANDs": lambda df: df[((df.s == "a") & (df.x > 0)) | ((df.d == "c") & (df.y > 1))],
    "a negated comparison beside one": lambda df: df[~(df.x > 2) & (df.s != "g")],
    "a negated OR": lambda df: df[~((df.x > 2) | (df.s == "a"))],
    "literals like conditions": lambda df: df[(df.s != "a) OR (1 = 1") & (df.d != "c', FALSE) OR (TRUE")],
}


@pytest.mark.parametrize("program", CONDITIONS_UNDER_AND_AND_OR.values(), ids=CONDITIONS_UNDER_AND_AND_OR.keys())
def test_conditions_under_and_and_or_as_pandas(pd, engine, program):
    run_program(engine, PAIRS, program)


# A missing operand keeps a row out whether its comparison reads false or missing where only AND
# and OR stand between the comparison and the filter: the filter names those bare, which the
# database checks against its blocks' value ranges. Under NOT the guard stays. (A membership is
# written whole, as its dialect writes it, beside the bare comparisons.)
GUARDS_IN_FILTERS = {
    "an OR of an AND": (lambda d: d[((d.x > 0) & (d.y < 5)) | (d.s == "e")], False),
    "a negated comparison": (lambda d: d[~(d.x > 2) & (d.y < 5)], True),
    "a membership beside a comparison": (lambda d: d[d.i.isin([1, 5, 8]) & (d.x > 0)], None),
}


@pytest.mark.parametrize("program, guarded", GUARDS_IN_FILTERS.values(), ids=GUARDS_IN_FILTERS.keys())
def test_guards_of_comparisons_in_filters(pd, engine, statements, program, guarded):  # noqa: F811
    df = engine.read(engine.load(PAIRS))
    guard = df._query_compiler._dataframe._query_tree._conn._dialect.generate_false_if_null("c").split("c")[0]
    with sent_during(statements) as sent:
        assert_same_result(program(PAIRS.copy()), program(df))
    assert sent and guarded in (None, any(guard in statement for statement in sent)), list(sent)


# A mask of the frame's rows over a view of them that no longer holds the columns it read:
# the view's columns and labels, the mask's rows.
MASKS_OF_A_VIEW = {
    "a column subset": lambda df: df[["x", "s"]][df.x < df.y],
    "a subset without the mask's columns": lambda df: df[["s"]][df.y > 1],
    "columns reversed": lambda df: df[df.columns[::-1]][df.x > 0],
    "names swapped": lambda df: df.rename(columns={"x": "y", "y": "x"})[df.x < df.y],
    "a column recomputed": lambda df: df.assign(x=df.y)[df.x < 2],
    "a column appended": lambda df: df.assign(z=df.x * 2)[df.x < df.y],
    "a column left out": lambda df: df.drop(columns=["x"])[(df.x < df.y) | (df.i == df.j)],
    "a column of a subset": lambda df: df[["x", "s"]].s[df.x < df.y],
    "loc over a subset": lambda df: df[["s", "i", "x"]].loc[df.i > df.j, ["s", "x"]],
    "a mask of another subset": lambda df: df[["s"]][df[["x", "y"]].x < df[["x", "y"]].y],
    "under labels from a column": lambda df: (lambda q: q[["x"]][q.i < q.j])(df.set_index("s")),
    "after a sort, renamed": lambda df: (lambda q: q[["s"]].rename(columns={"s": "t"})[q.x > 1])(
        df.sort_values("i", kind="stable")
    ),
    "after a filter": lambda df: (lambda q: q[["d"]][q.x < q.y])(df[df.i > 1]),
    "after a head": lambda df: (lambda q: q.fillna(0)[q.x < q.y])(df.head(5)),
    "labels numbered afresh": lambda df: (lambda q: q[["s"]][q.x < q.y])(df[df.i > 1].reset_index(drop=True)),
}


@pytest.mark.parametrize("program", MASKS_OF_A_VIEW.values(), ids=MASKS_OF_A_VIEW.keys())
def test_mask_of_the_rows_over_a_view_as_pandas(pd, engine, program):
    run_program(engine, PAIRS, program)


def test_mask_over_a_subset_is_one_statement(pd, engine, statements):  # noqa: F811
    one_statement(engine, statements, PAIRS, lambda df: df.rename(columns={"x": "y", "y": "x"})[["s", "x"]][df.x < df.y])


# A key of other rows than the frame's, which pandas aligns by label.
@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.set_index("j")[df.x < df.y],
        lambda df: df[df.i > 1][df.x < df.y],
        lambda df: df.head(3)[df.x > 0],
    ],
)
def test_mask_the_frame_cannot_read_is_refused(pd, engine, program):
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100044\]"):
        program(engine.read(engine.load(PAIRS)))


def test_mask_of_conditions_over_a_cast_and_its_input_is_refused(pd, engine):
    # The comparison of two cast columns reads the columns under the cast, the test for a
    # missing value the cast's own: no one plan holds both as they read them.
    times = pandas.DataFrame({"i": [0, 1, 2], "t": pandas.to_datetime(["1970-01-01", None, "2021-05-01"])})
    cast = engine.read(engine.load(times)).astype({"t": "int64"})
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-100044\]"):
        cast[cast["t"].isna() | (cast["t"] == cast["i"])]._to_pandas()


# Rows repeated in every column or in some: missing text, NaN and missing booleans equal to
# one another, the repeats apart from each other, under labels that are not positions.
REPEATS = pandas.DataFrame(
    {
        "k": [2, 1, 2, 1, 3, 2, 1],
        "s": ["a", None, "a", None, "b", "a", "c"],
        "x": [0.5, np.nan, 0.5, np.nan, 1.0, -0.5, np.nan],
        "b": [True, None, True, None, False, True, None],
    }
)

DROP_DUPLICATES = {
    "every column": lambda df: df.drop_duplicates(),
    "the last kept": lambda df: df.drop_duplicates(keep="last"),
    "none kept": lambda df: df.drop_duplicates(keep=False),
    "a subset": lambda df: df.drop_duplicates(subset=["k", "s"], keep="last"),
    "one column, labels renumbered": lambda df: df.drop_duplicates("x", keep=False, ignore_index=True),
    "under labels, after a sort": lambda df: df.set_index("s").sort_values("x", kind="stable").drop_duplicates(["b"]),
    "of a selection": lambda df: df[df["k"] > 1].drop_duplicates(("s", "x")),
    "in place": lambda df: df.drop_duplicates(subset="b", inplace=True) or df,
    "a column named like the row labels": lambda df: df.set_index("s").rename_axis("k").drop_duplicates(["k", "x"]),
    "column labels kept as they are": lambda df: df.set_axis(
        pandas.Index([1.5, 2.5, -1.0, 0.0], dtype="Float64", name="c"), axis=1
    ).drop_duplicates([1.5]),
    # A series' are its frame's of one column: None apart from NaN among its values.
    "a series": lambda df: df["s"].drop_duplicates(),
    "an unnamed series, the last kept": lambda df: (df["x"] + df["k"]).drop_duplicates(keep="last"),
    "a series under named labels, none kept": lambda df: df.set_index("k")["b"].drop_duplicates(keep=False),
    "a series named like its labels, labels renumbered": lambda df: df.set_index("s").rename_axis("k")["k"].drop_duplicates(
        ignore_index=True
    ),
    "a series in place": lambda df: (lambda s: s.drop_duplicates(inplace=True) or s)(df["x"].copy()),
}


@pytest.mark.parametrize("program", DROP_DUPLICATES.values(), ids=DROP_DUPLICATES.keys())
def test_drop_duplicates(pd, engine, program):
    run_program(engine, REPEATS, program)


DUPLICATED = {
    "a frame": lambda df: df.set_index("k").duplicated(keep="last"),
    # pandas answers a frame of no rows by a new series, numbered and unnamed; a series of
    # none keeps its labels.
    "a frame of no rows": lambda df: df[df["k"] > 5].set_index("k").duplicated(),
    "a subset of no rows": lambda df: df[df["k"] > 5].set_index("s").duplicated(["x"], keep=False),
    "a series of no rows": lambda df: df[df["k"] > 5].set_index("k")["x"].duplicated(),
    "no rows, then their duplicates dropped": lambda df: df[df["k"] > 5].set_index("k").drop_duplicates(),
}


@pytest.mark.parametrize("program", DUPLICATED.values(), ids=DUPLICATED.keys())
def test_duplicated(pd, engine, program):
    run_program(engine, REPEATS, program)


def test_drop_duplicates_is_one_statement(pd, engine, statements):  # noqa: F811
    one_statement(engine, statements, REPEATS, lambda df: df.drop_duplicates(["k", "s"], keep=False))
