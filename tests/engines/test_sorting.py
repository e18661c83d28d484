"""Sorting rows by values and by row labels, and the largest and smallest rows, through Modin
on each engine, compared with pandas; the statements a sort sends."""

import re

import numpy as np
import pandas
import pytest

import marlix
from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__
from tests.engines.postgres.test_modin import TEXT_ORDER_PROGRAMS
from tests.engines.test_row_order import sent_during, statements  # noqa: F401
from tests.harness import assert_same_result, run_program

# Ties in every key, missing values in numbers and text, a column label that needs quoting.
DATA = pandas.DataFrame(
    {
        "k": [3, 1, np.nan, 2, 1, 3, np.nan, 2],
        "it's": ["b", "a", "c", None, "a", "b", "a", "d"],
        "v": [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5],
        "t": pandas.to_datetime(
            ["2021-01-03", "2021-01-01", None, "2021-01-02", "2021-01-01", "2021-01-05", "2021-01-04", "2021-01-02"]
        ),
    }
)

PROGRAMS = {
    "one key": lambda df: df.sort_values("k", kind="stable"),
    "one key descending": lambda df: df.sort_values("k", ascending=False, kind="stable"),
    "missing first": lambda df: df.sort_values("k", na_position="first", kind="stable"),
    "descending, missing first": lambda df: df.sort_values("k", ascending=False, na_position="first", kind="stable"),
    "text key": lambda df: df.sort_values("it's", kind="stable"),
    "datetime key": lambda df: df.sort_values("t", ascending=False),
    "keys with their own directions": lambda df: df.sort_values(["it's", "k"], ascending=[False, True]),
    "keys with missing first": lambda df: df.sort_values(["k", "it's"], ascending=[True, False], na_position="first"),
    "ignore_index": lambda df: df.sort_values("v", ascending=False, ignore_index=True),
    "head of a sort": lambda df: df.sort_values("k", ascending=False, kind="stable").head(3),
    "run of a sort": lambda df: df.sort_values(["k", "v"]).iloc[2:5],
    "tail of a sort": lambda df: df.sort_values(["k", "v"]).tail(2),
    # Labels that are positions, and no rows at all, take the rows counted.
    "tail of a sort without its labels": lambda df: df.sort_values("k", kind="stable", ignore_index=True).tail(3),
    "tail of none of a sort": lambda df: df.sort_values("k").tail(0),
    "tail of a sort's series": lambda df: df["k"].sort_values(ascending=False, kind="stable").tail(3),
    "sort of a sort keeps the first order in ties": lambda df: df.sort_values("v", ascending=False)
    .sort_values("it's", kind="stable"),
    "filter, sort, head": lambda df: df[df["v"] > 1].sort_values("k", kind="stable").head(4),
    # The rows a filter keeps of a sort are the sort of the rows it keeps: a run of them is the
    # top-N of those, in the sort's order with the labels the sort gave.
    "sort, filters, run": lambda df: df.sort_values("k", ascending=False, na_position="first", kind="stable")[
        lambda r: r["v"] > 1][lambda r: r["it's"] != "b"].iloc[1:4],
    "sort, filter, columns, head": lambda df: df.sort_values(["it's", "k"], ascending=[False, True])[
        lambda r: r["k"] > 1][["v", "k"]].head(3),
    "nlargest keep last, filter, head": lambda df: df.nlargest(4, "k", keep="last")[lambda r: r["v"] > 1].head(2),
    "column of a sort": lambda df: df.sort_values("v", ascending=False)["k"],
    "series": lambda df: df["k"].sort_values(kind="stable"),
    # Positions among the values present, ties in row order; -1 at a missing value. A frame
    # with rows taken keeps their labels, and positions count from the first row taken.
    "argsort": lambda df: df["k"].argsort(kind="stable"),
    "argsort of texts, stable": lambda df: df["it's"].argsort(kind="stable"),
    "argsort of datetimes of labelled rows": lambda df: df.set_index("v")["t"].argsort(kind="stable"),
    "argsort of rows taken": lambda df: df[df["v"] > 2]["k"].argsort(kind="mergesort"),
    "argsort of numbers without a missing one": lambda df: (df["v"] % 2).argsort(kind="stable"),
    "argsort of no rows": lambda df: df[df["v"] > 99]["k"].argsort(kind="stable"),
    "sort_index after a sort": lambda df: df.sort_values("k", kind="stable").sort_index(),
    "sort_index descending": lambda df: df.sort_values("v", ascending=False).sort_index(ascending=False),
    "sort_index of positions": lambda df: df.sort_index(ascending=False),
    "sort_index of text labels": lambda df: df.set_index("it's").sort_index(kind="stable"),
    "sort_index of repeated labels, descending": lambda df: df.set_index("k").sort_index(ascending=False, kind="stable"),
    "sort_index of datetime labels": lambda df: df.set_index("t").sort_index(na_position="first"),
    "sort_index by one level": lambda df: df.set_index(["it's", "k"]).sort_index(level=1),
    "sort_index by levels in another order": lambda df: df.set_index(["it's", "k"]).sort_index(level=[1, 0]),
    "sort by a level name": lambda df: df.set_index("it's").sort_values(["it's", "v"], ascending=False),
    "nlargest": lambda df: df.nlargest(3, "k"),
    "nlargest with missing values reached": lambda df: df.nlargest(7, "k"),
    "nsmallest of two keys": lambda df: df.nsmallest(3, ["k", "v"]),
    "nlargest keep last": lambda df: df.nlargest(3, "k", keep="last"),
    "nsmallest keep last": lambda df: df.nsmallest(3, "k", keep="last"),
    "nlargest keep last of every row": lambda df: df.nlargest(8, "v", keep="last"),
    "series nlargest of every row, missing values alike": lambda df: df["v"].where(df["v"] > 3).nlargest(8),
    # The last of tied values first, but the rows missing the key in their order.
    "nlargest keep last, missing values reached": lambda df: df.nlargest(7, "k", keep="last"),
    "series nsmallest keep last, missing values reached": lambda df: df["k"].nsmallest(7, keep="last"),
    "nlargest of datetimes": lambda df: df.nlargest(2, "t"),
    # A label holding NaN names its column by any NaN.
    "nsmallest by labels holding NaN": lambda df: df.pivot(index="v", columns="k", values=["t"]).nsmallest(
        2, [("t", float("nan")), ("t", 1.0)], keep="last"
    ),
    "nlargest keep all": lambda df: df.nlargest(3, "k", keep="all"),
    "nsmallest keep all": lambda df: df.nsmallest(1, "k", keep="all"),
    "nsmallest keep all of datetimes": lambda df: df.nsmallest(2, "t", keep="all"),
    "nlargest keep all, missing values reached": lambda df: df.nlargest(7, "k", keep="all"),
    "series nlargest keep all": lambda df: df["k"].nlargest(1, keep="all"),
    "series nlargest keep all of a filtered series": lambda df: df["v"][~(df["v"] <= 1.0)].nlargest(2, keep="all"),
    # Ties on the first key are broken by the next; rows tied on every key are all kept.
    "nlargest keep all of two keys": lambda df: df.nlargest(3, ["k", "t"], keep="all"),
    "nsmallest keep all of two keys, tied on both": lambda df: df.nsmallest(1, ["k", "t"], keep="all"),
    "nsmallest keep all, the n-th row's second key missing": lambda df: df.nsmallest(6, ["t", "k"], keep="all"),
    "nlargest keep all of two keys, missing first keys reached": lambda df: df.nlargest(7, ["k", "v"], keep="all"),
    "nlargest keep all of three keys": lambda df: df.nlargest(5, ["t", "k", "v"], keep="all"),
    "nlargest zero": lambda df: df.nlargest(0, "v"),
    # pandas keeps no row of a count below zero.
    "nlargest of a negative count": lambda df: df.nlargest(-1, "v"),
    "series nsmallest of a negative count, keep last": lambda df: df["v"].nsmallest(-3, keep="last"),
    "series nlargest of a negative count, keep all": lambda df: df["k"].nlargest(-1, keep="all"),
    # Every row by several keys, none alike in all: sorted by all keys, missing values last.
    "nlargest of every row by two keys": lambda df: df.nlargest(8, ["k", "v"]),
    "nsmallest of every row by two keys, missing first keys": lambda df: df.nsmallest(9, ["k", "v"], keep="last"),
    "series nsmallest": lambda df: df["v"].nsmallest(2),
    # The n-th row lacks the first key: pandas keeps every row that lacks it too, past n rows.
    "nsmallest of two keys, missing first keys reached": lambda df: df.nsmallest(7, ["k", "v"]),
    "nlargest keep last of two keys, missing first keys reached": lambda df: df.nlargest(7, ["k", "t"], keep="last"),
    # keep="last" takes the last of rows tied on every key only among those tied with the
    # n-th row on the first key, and only where pandas looks at the last key at all.
    "nsmallest keep last of two keys, ties before the n-th row's in their order": lambda df: df.nsmallest(
        3, ["k", "t"], keep="last"),
    "nsmallest keep last of two keys, the n-th row last of its first key's ties": lambda df: df.nsmallest(
        6, ["t", "k"], keep="last"),
    # Among those, rows lacking the last key come in their order, as pandas puts them after its
    # values.
    "nlargest keep last of two keys, missing last keys reached": lambda df: df.assign(c=1.0).nlargest(
        7, ["c", "k"], keep="last"),
    # pandas.NA ties with nothing: the rows tied so far all go.
    "nlargest of two nullable keys, missing first keys reached": lambda df: df.astype({"k": "Float64"})
    .nlargest(7, ["k", "v"]),
    # The n-th row is the last of its ties on the first key: pandas looks no further.
    "nsmallest keep all of three keys, the n-th row last of its first key's ties": lambda df: df.astype(
        {"k": "Float64"}).nsmallest(6, ["t", "k", "v"], keep="all"),
    "nsmallest of three keys, the n-th row last of its first key's ties": lambda df: df.nsmallest(6, ["t", "k", "v"]),
    # A series named like its row labels sorts by its values (a frame's key would be ambiguous).
    "series named like its labels": lambda df: df.set_index("k")["v"].rename("k").sort_values(),
    # Values counted as often keep the order they first appear in, as pandas counts them.
    "value_counts ties": lambda df: df["it's"].value_counts(),
    "value_counts ascending, missing counted": lambda df: df["k"].value_counts(ascending=True, dropna=False),
    "value_counts unsorted shares": lambda df: df["k"].value_counts(sort=False, normalize=True),
    # The shares are of the counts' total, the missing values' count among them where counted.
    "value_counts shares, missing counted": lambda df: df["k"].value_counts(normalize=True, dropna=False),
    "value_counts shares of a filtered series": lambda df: df["it's"][df["v"] > 1.0].value_counts(normalize=True, ascending=True),
    "value_counts shares of no rows": lambda df: df["k"][df["v"] > 100].value_counts(normalize=True),
    "value_counts shares of pairs of columns": lambda df: df[["k", "it's"]].value_counts(normalize=True),
    "value_counts of a filtered series": lambda df: df["k"][df["v"] > 0].value_counts(),
    "value_counts of a condition over its own rows": lambda df: (lambda s: s[~s].value_counts())(df["v"] > 1.0),
    # The values are counted once computed, not computed again over the computed column.
    "value_counts of computed values": lambda df: (df["k"] * 2).value_counts(),
    "value_counts of a slice of texts": lambda df: df["it's"].str[1:2].value_counts(),
    # Values computed under repeated row labels, counted by themselves, not paired by label.
    "value_counts of computed values, labels repeated": lambda df: (df.set_index("k")["v"] > 2).value_counts(),
    "value_counts of values across a row, labels repeated": lambda df: df.set_index("k")[["v"]]
    .nunique(axis=1)
    .value_counts(),
    "value_counts of unnamed values, no rows": lambda df: df[df["v"] > 100][["v", "k"]].std(axis=1).value_counts(),
}


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_sorting_as_pandas(pd, engine, program):
    run_program(engine, DATA, program)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.sort_values("v", ascending=False),
        lambda df: df.sort_index(ascending=False).head(2),
        lambda df: df.nlargest(2, "v"),
        lambda df: df.sort_values("k").tail(2),
    ],
)
@pytest.mark.parametrize("rows", [0, 1], ids=["no rows", "one row"])
def test_sorting_few_rows(pd, engine, program, rows):
    run_program(engine, DATA.head(rows), program)


# Categories listed out of their text's order; the database may hold them as text.
CATEGORIES = pandas.DataFrame(
    {
        "c": pandas.Categorical(["b", "a", "c", None, "b"], categories=["c", "b", "a"]),
        "o": pandas.Categorical(["b", "a", "c", "a", "b"], categories=["c", "b", "a"], ordered=True),
        "n": [1, 2, 3, 4, 5],
    }
)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.sort_values("c", kind="stable"),
        lambda df: df.sort_values(["o", "n"], ascending=[False, True], na_position="first"),
        lambda df: df.c.sort_values(na_position="first", kind="stable"),
        lambda df: df.set_index("c").sort_index(ascending=False, kind="stable").head(3),
    ],
    ids=["values", "two keys", "a series", "row labels"],
)
def test_categories_sort_in_their_order(pd, engine, program):
    marlix.configure(default_connection=engine.con)  # a frame from memory keeps the categories
    assert_same_result(program(CATEGORIES), program(pd.DataFrame(CATEGORIES)))


@pytest.mark.parametrize("program", [lambda df: df.c.max(), lambda df: df[["n", "c"]].min()], ids=["a series", "a frame"])
def test_extremes_of_categories_not_ordered_fail_as_in_pandas(pd, engine, program):
    marlix.configure(default_connection=engine.con)
    with pytest.raises(TypeError, match="^Categorical is not ordered for operation m"):
        program(CATEGORIES)
    with pytest.raises(TypeError, match=r"^Categorical is not ordered for operation m(.|\n)*\[MARLIX-40008b\]$"):
        program(pd.DataFrame(CATEGORIES))


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.o.max(),
        lambda df: df[["o", "n"]].min(),
        lambda df: df.groupby(df.n % 2)["o"].max(),
        lambda df: df.groupby(df.n % 2).agg({"o": ["min", "max"]}),
        lambda df: df.n.astype(str).astype(pandas.CategoricalDtype(list("54321"), ordered=True)).min(),
    ],
    ids=["a series", "a frame", "groups", "groups, several functions", "texts cast to categories"],
)
def test_extremes_of_ordered_categories_follow_their_order(pd, engine, program):
    marlix.configure(default_connection=engine.con)
    assert_same_result(program(CATEGORIES), program(pd.DataFrame(CATEGORIES)))


# pandas counts the missing values of its masked arrays (nullable numbers and booleans) after
# the values, which keep the order they are met in; those of its nullable texts where met.
NULLABLE = pandas.DataFrame(
    {
        "b": pandas.array([None, True, False, True, False, None], dtype="boolean"),
        "i": pandas.array([None, 2, 1, 2, 1, None], dtype="Int64"),
        "s": pandas.array([None, "x", "y", "x", "y", None], dtype="string"),
    }
)


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.b.value_counts(sort=False, dropna=False),
        lambda df: df.i.value_counts(dropna=False),
        lambda df: df.s.value_counts(dropna=False),
        # pandas' shares of its nullable counts are its nullable floats.
        lambda df: df.i.value_counts(normalize=True, dropna=False),
    ],
    ids=["booleans unsorted", "integers, tied counts", "texts, tied counts", "integers, as shares"],
)
def test_value_counts_of_nullable_dtypes_count_missing_values_where_pandas_does(pd, engine, program):
    marlix.configure(default_connection=engine.con)
    assert_same_result(program(NULLABLE), program(pd.DataFrame(NULLABLE)))


@pytest.mark.parametrize(
    "program",
    [
        lambda df: df.o.value_counts(sort=False),
        lambda df: df.c.value_counts(dropna=False),
        lambda df: df[["o"]].value_counts(sort=False),
        lambda df: df.value_counts(subset=["o", "n"]),
        lambda df: df.o.value_counts(sort=False, normalize=True),
        lambda df: df[["c"]].value_counts(normalize=True),
    ],
    ids=["in the categories' order", "missing values", "a frame", "a pair of columns", "in the categories' order, as shares",
         "a frame's shares"],  # fmt: skip
)
def test_value_counts_of_categories(pd, engine, program):
    marlix.configure(default_connection=engine.con)
    assert_same_result(program(CATEGORIES), program(pd.DataFrame(CATEGORIES)))


@pytest.mark.parametrize(
    "program, message",
    [
        (lambda df: df.n.astype(str).astype(pandas.CategoricalDtype(list("654321"))).value_counts(), "^value_counts"),
        (
            lambda df: df.n.astype(str).astype(pandas.CategoricalDtype(list("654321"))).to_frame().value_counts(),
            "^value_counts",
        ),
        (lambda df: df.c.quantile(0.5), ""),
    ],
    ids=["a category without rows", "one of a frame", "quantile"],
)
def test_what_pandas_answers_of_categories_and_is_not_built_is_refused(pd, engine, program, message):
    marlix.configure(default_connection=engine.con)
    program(CATEGORIES)
    with pytest.raises(NotImplementedError, match=message + r"(.|\n)*\[MARLIX-\w+\]$"):
        program(pd.DataFrame(CATEGORIES))


def test_extremes_across_a_row_of_categories_of_texts_and_numbers_fail_as_in_pandas(pd, engine):
    marlix.configure(default_connection=engine.con)
    frame = CATEGORIES.assign(k=CATEGORIES.n.astype(pandas.CategoricalDtype([5, 4, 3, 2, 1], ordered=True)))
    with pytest.raises(TypeError):
        frame[["o", "k"]].max(axis=1)
    with pytest.raises(TypeError, match=r"\[MARLIX-40007b\]$"):
        pd.DataFrame(frame)[["o", "k"]].max(axis=1)


def test_sorting_a_table_with_deleted_rows(pd, engine):
    table = engine.load(DATA)
    engine.execute(f"DELETE FROM {engine.quote_table(table)} WHERE {engine.quote('v')} IN (0.5, 4.5)")
    expected = DATA[~DATA["v"].isin([0.5, 4.5])].reset_index(drop=True)
    for program in (
        lambda df: df.sort_values("k", ascending=False, kind="stable"),
        lambda df: df.sort_values("k").head(2),
        lambda df: df.nlargest(3, "v").sort_index(),
    ):
        assert_same_result(program(expected.copy()), program(engine.read(table)))


def _row_limit(engine, limit, offset=0):
    """A pattern of the engine's own clause for a run of rows (LIMIT; T-SQL's OFFSET ... FETCH),
    followed by no further digit."""
    return re.escape(engine.dialect().generate_limit_offset_clause(limit, offset)) + r"(?!\d)"


def _copy_remakes(df):
    """The statements that make the copy a frame reads its table through afresh: an engine that
    tells no version of a table's rows makes it before each statement that reads it. They are
    the read's, whatever the plan."""
    leaf = df._query_compiler._dataframe._query_tree.get_root()
    copy, table = leaf._materialized_table_name, leaf._table_name
    if copy == table:
        return set()
    dialect = leaf._conn._dialect
    return {dialect.generate_drop_table_command(copy), dialect.generate_create_temp_table_with_rowid_command(copy, table)}


# The first n rows of a sort (and of the rows a filter keeps of one), with ties in its key and
# missing keys last, first; and whether the plan may ask, as it is built, whether n rows are
# every row (pandas' nsmallest orders tied values otherwise then). The last n rows (`from_end`)
# before the last `skip` (`iloc[-n - skip:-skip]`) are rows of the reversed order: of a sort,
# each key's direction and missing values' place flipped, and the tie-break, the input's
# order, reversed too, so that tied rows come out in pandas' stable order; of a frame that is
# no sort (a filter, its series, a selection of repeated labels), its own order reversed. More
# than the frame holds are all of them. Labels that are positions (`numbered`) are numbered in
# the same statement, from a count of the rows it takes where the plan knows none.
FIRST_ROWS_OF_A_SORT = (
    (lambda df: df.sort_values("k", kind="stable").head(5), 5, False),
    (lambda df: df.sort_values("k", ascending=False, na_position="first", kind="stable").head(3), 3, False),
    (lambda df: df.nsmallest(2, "v"), 2, True),
    (lambda df: df.sort_values("k", kind="stable")[lambda r: r["v"] > 1].head(2), 2, False),
)
# The first rows of a sort of a filter: of a table read in place, the top-N breaks its ties
# by the rows' row ids, and only the rows taken are given their positions in it.
FIRST_ROWS_OF_A_FILTER = ((lambda df: df[df["v"] > 1].sort_values("k", ascending=False, kind="stable").head(3), 3, False),)
# The last rows of a filter: of a table read in place, only the rows taken are given their
# positions in it, however the statement is laid out.
LAST_ROWS_OF_A_FILTER = (
    (lambda df: df[df["v"] > 1].tail(2), 2),
    (lambda df: df[df["v"] > 1]["it's"].tail(3), 3),
    (lambda df: df[df["v"] > 1].iloc[-20:-5], 15, 5),
)
LAST_ROWS = (
    *LAST_ROWS_OF_A_FILTER,
    (lambda df: df.sort_values("k", kind="stable").tail(4), 4),
    (lambda df: df.sort_values("k", ascending=False, na_position="first", kind="stable").tail(3), 3),
    (lambda df: df.sort_values(["it's", "k"], ascending=[False, True], na_position="first").tail(5), 5),
    (lambda df: df.sort_values("k", kind="stable")[lambda r: r["v"] > 1][["v", "k"]].iloc[-3:], 3),
    (lambda df: df.set_index("it's").sort_values("k", ascending=False, kind="stable").tail(3), 3),
    (lambda df: df.sort_values("t").tail(20), 20),
    (lambda df: df.sort_values("k", kind="stable").iloc[-5:-2], 3, 2),
    (lambda df: df.set_index("k")[lambda r: r["v"] > 1].tail(4), 4),
    (lambda df: df.sort_values("k", kind="stable", ignore_index=True).tail(3), 3, 0, True),
    (lambda df: df[df["v"] > 1].sort_values("k", kind="stable", ignore_index=True).iloc[-4:-1], 3, 1, True),
    (lambda df: df[df["v"] > 1].reset_index(drop=True).tail(10), 10, 0, True),
)
# No last rows are no rows, and ask nothing: not even the rows are counted.
NO_LAST_ROWS = (lambda df: df.sort_values("k").tail(0), lambda df: df[df["v"] > 1].tail(0))

_FLIPPED = {"ASC": "DESC", "DESC": "ASC", "NULLS FIRST": "NULLS LAST", "NULLS LAST": "NULLS FIRST",
            "THEN 1 ELSE 0": "THEN 0 ELSE 1", "THEN 0 ELSE 1": "THEN 1 ELSE 0"}  # fmt: skip


def _reversed_order(keys):
    """The ORDER BY list `keys` with every item's direction and missing values' place flipped,
    as each engine writes them (T-SQL places missing values by a CASE before the key)."""
    return re.sub("|".join(rf"\b{re.escape(item)}\b" for item in _FLIPPED), lambda m: _FLIPPED[m.group(0)], keys)


def test_first_rows_of_a_sort_are_one_top_n_statement(pd, engine, statements):  # noqa: F811
    df = engine.read(engine.load(DATA))
    copies = _copy_remakes(df)
    order = engine.dialect().format_name(__MARLIX_ORDER_COLUMN_NAME__)
    cases = [(*case, False, 0, False) for case in FIRST_ROWS_OF_A_SORT + FIRST_ROWS_OF_A_FILTER]
    cases += [(program, n, False, True, *(*rest, 0, False)[:2]) for program, n, *rest in LAST_ROWS]
    for program, n, probed, from_end, skip, numbered in cases:
        with sent_during(statements) as sent:
            result = program(df)
            assert probed or sent == []
            got = result._to_pandas()
        assert_same_result(program(DATA.copy()), got)
        sent = [statement for statement in sent if statement not in copies]
        top = [statement for statement in sent if re.search(_row_limit(engine, n, skip), statement)]
        probes = [statement for statement in sent if statement not in top]
        assert len(top) == 1 and len(probes) <= 1, sent
        # Unless the rows are counted already, that question is one probe reading no further than
        # the row after the n: the first n + 1 rows, the one past n, or where positions are order
        # values, a range of them.
        past = (_row_limit(engine, n + 1), _row_limit(engine, 1, n), re.escape(f"{order} >= {n} AND {order} < {n + 1}"))
        assert all(any(re.search(pattern, probe) for pattern in past) for probe in probes), probes
        (statement,) = top
        # Only the rows taken are numbered: each window is over the top-N's own keys, the last
        # rows' over the keys whose reverse order took them. A filter's windows are read however
        # they are laid out, so that one numbering every row it keeps is seen. (PostgreSQL
        # still numbers the rows a filter keeps of a table read in place under a sort whose
        # last rows are taken, whose ties their positions break.)
        if any(program is case[0] for case in LAST_ROWS_OF_A_FILTER + FIRST_ROWS_OF_A_FILTER):
            statement = re.sub(r"\s+", " ", statement).replace("( ", "(").replace(" )", ")")
        windows = re.findall(r"ROW_NUMBER\(\) OVER \(ORDER BY (.+?)\) ?(?:[-+] ?\d+)? AS ", statement)
        assert windows, statement
        for keys in windows:
            taken_by = _reversed_order(keys) if from_end else keys
            assert re.search(re.escape(f"ORDER BY {taken_by} ") + _row_limit(engine, n, skip), statement), statement
        assert not _counts_rows(statement, numbered and engine.dialect().format_name("_MARLIX_ROW_COUNT_")), statement
    for program in NO_LAST_ROWS:
        with sent_during(statements) as sent:
            got = program(df)._to_pandas()
        assert_same_result(program(DATA.copy()), got)
        assert not any(_counts_rows(statement) for statement in sent), list(sent)


def _counts_rows(statement, count_column=None):
    # PostgreSQL gives the rows taken their positions in the table by counts over ranges of
    # row ids beside them (and their running sum), the last rows counted back from the one
    # count of the table; rows labelled by their positions may take one count of the rows, as
    # the column `count_column`; nothing else counts.
    counted = statement.upper().replace('COUNT(*) AS "_MARLIX_GAP_"', "").replace("COUNT(*) OVER", "")
    counts = len(re.findall(r"\bCOUNT(_BIG)?\(", counted))
    from_end = '"_MARLIX_NEXT_ROW_ID_"' in counted
    return counts > (1 if from_end or (count_column and count_column.upper() in counted) else 0)


def test_a_sort_fetched_whole_orders_its_rows_once(pd, engine, statements):  # noqa: F811
    """The fetch's one ORDER BY puts the rows in the sort's order, with the input's order for
    ties: no window numbers the rows by the keys first (a second sort of every row), and no
    sub-query sorts. Each sort has one descending key, so its key is found in the text."""
    table = engine.load(DATA)
    programs = (
        lambda df: df.sort_values(["k", "it's"], ascending=[False, True], na_position="first"),
        lambda df: df[df["v"] > 1].sort_values("k", ascending=False),
        lambda df: df.set_index("it's").sort_values("k", ascending=False),
    )
    for program in programs:
        with sent_during(statements) as sent:
            result = program(engine.read(table))._to_pandas()
        assert_same_result(program(DATA.copy()), result)
        # The fetch is the last statement but for drops of tables that frames gone with the
        # collector left (a copy read through numbers, on some engines).
        fetch = [s for s in sent if not s.lstrip().upper().startswith("DROP TABLE")][-1].upper()
        assert fetch.count("ORDER BY") == fetch.count(" OVER") + 1
        # A key's direction is a word of its own, whatever follows it (NULLS LAST, a comma).
        assert len(re.findall(r"\bDESC\b", fetch)) == 1 and re.search(r"\bDESC\b", fetch.rsplit("ORDER BY", 1)[1])


def _chain(frame, steps):
    """Filters, projections and sorts, in turn."""
    for step in range(steps):
        kind = step % 3
        if kind == 0:
            frame = frame[frame["v"] > step * 0.01]
        elif kind == 1:
            frame = frame[["k", "it's", "v"]] if step % 2 else frame[["v", "k", "it's"]]
        else:
            frame = frame.sort_values(["k", "v"][step % 2], ascending=bool(step % 4), kind="stable")
    return frame


def test_a_chain_of_filters_projections_and_sorts_is_one_statement_growing_linearly(pd, engine):
    df = engine.read(engine.load(DATA))
    length = {steps: len(_chain(df, steps)._query_compiler._dataframe._query_tree.get_root().generate_sql()) for steps in (10, 20)}
    assert length[20] < 2.3 * length[10]
    assert_same_result(_chain(DATA, 20), _chain(df, 20))


@pytest.mark.parametrize(
    "program, error, code",
    [
        (lambda df: df.sort_values(["k", "v"], ascending=[True]), ValueError, "400042"),
        (lambda df: df.sort_values("k", na_position="middle"), ValueError, "400076"),
        (lambda df: df.sort_values("zz"), KeyError, "40000b"),
        (lambda df: df.nlargest(2, "it's"), TypeError, "400077"),
        (lambda df: df.nsmallest(2.0, "v"), TypeError, "40001b"),
        # pandas looks for the ties of a (-1)-th row among the first key's rows.
        (lambda df: df.nlargest(-1, ["k", "v"]), IndexError, "40001a"),
        # The same where the n-th row lacks a key that two more follow.
        (lambda df: df.nlargest(7, ["k", "v", "t"]), IndexError, "40001a"),
        (lambda df: df.nsmallest(7, ["k", "t", "v"], keep="all"), IndexError, "40001c"),
        # A key that names both a column and a row-label level.
        (lambda df: df.set_index(df["v"].rename("k"))[["k", "v"]].sort_values("k"), ValueError, "400086"),
        (lambda df: df.set_index(df["v"].rename("v"))[["k", "v"]].nlargest(1, ["k", "v"]), ValueError, "400086"),
        # A key that names several columns.
        (lambda df: df[["k", "v"]].rename(columns={"v": "k"}).sort_values("k"), ValueError, "40008e"),
    ],
)
def test_sorting_errors(pd, engine, program, error, code):
    if error is not None:
        with pytest.raises(error):
            program(DATA)
    with pytest.raises(error or IndexError, match=rf"\[MARLIX-{code}\]"):
        program(engine.read(engine.load(DATA)))


@pytest.mark.parametrize(
    "program, code",
    [
        (lambda df: df.sort_values("k", key=lambda column: -column), "100138"),
        (lambda df: df.sort_index(axis=1), "100138"),
        # Every row: pandas sorts by the first key with NumPy's unstable quicksort, which
        # leaves rows alike in every key (here "k" and "t") in an order of its own.
        (lambda df: df.nlargest(8, ["k", "t"]), "10015c"),
        (lambda df: df.nlargest(8, "k", keep="last"), "10015c"),
        (lambda df: df["t"].nsmallest(20, keep="all"), "10015c"),
        # A series across a row.
        (lambda df: df.set_index(["it's", "k"])[["v"]].iloc[-1].nlargest(1), "10002a"),
        (lambda df: df.nsmallest(9, ["t", "k"], keep="last"), "10015c"),
    ],
)
def test_sorting_options_not_built_are_refused(pd, engine, program, code):
    with pytest.raises(NotImplementedError, match=rf"\[MARLIX-{code}\]"):
        program(engine.read(engine.load(DATA)))


@pytest.mark.parametrize("collated", ["column", "session default"])
@pytest.mark.parametrize("program", TEXT_ORDER_PROGRAMS.values(), ids=TEXT_ORDER_PROGRAMS.keys())
def test_duckdb_text_is_ordered_by_code_point_whatever_its_collation(pd, duckdb_con, collated, program):
    # NOCASE orders "a" < "B" and groups "Z" with "z"; pandas orders and tells them apart by code point.
    collation = " COLLATE NOCASE" if collated == "column" else ""
    duckdb_con.execute(f"CREATE TABLE ct (s VARCHAR{collation}, n BIGINT, d VARCHAR{collation})")
    duckdb_con.execute("INSERT INTO ct VALUES ('b', 1, 'b'), ('B', 2, 'a'), ('a', 3, 'Z'), ('Z', 4, 'B'), ('é', 5, 'é'), ('z', 6, 'z')")
    expected = program(duckdb_con.execute("SELECT * FROM ct").df())
    if collated == "session default":
        duckdb_con.execute("SET default_collation = 'nocase'")
    assert_same_result(expected, program(pd.read_sql("ct", duckdb_con)))
