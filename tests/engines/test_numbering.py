"""Which rows the statements of group-bys, merges, windows and pivots number: a ROW_NUMBER()
without PARTITION BY over every row of a table or a join sorts them all, which none of these
results needs where it reads no dense positions. Numbering groups (a window in the select list
of a grouping) numbers one row per group."""

import numpy as np
import pandas
import pytest
import sqlglot
from sqlglot import exp

from tests.engines.test_row_order import sent_during, statements  # noqa: F401
from tests.engines.test_sorting import _copy_remakes
from tests.harness import assert_same_result

# The sqlglot dialect that reads each engine's statements.
READ_AS = {"duckdb": "duckdb", "postgres": "postgres", "redshift": "redshift", "snowflake": "snowflake",
           "bigquery": "bigquery", "mssql": "tsql"}  # fmt: skip

ORDERS = pandas.DataFrame(
    {"k": [3, 1, 3, 2, 1, 2], "g": ["u", "v", "u", "v", "u", "w"], "x": [1.5, 2.0, np.nan, 4.0, 0.5, 3.0],
     "n": [5, 1, 4, 2, 6, 3]}
)  # fmt: skip
PARTNERS = pandas.DataFrame({"k": [1, 2, 3, 3], "t": [10, 20, 30, 40]})

PROGRAMS = {
    "group sums": lambda o, p: o.groupby("g")["x"].sum(),
    "group means, keys unsorted": lambda o, p: o.groupby("g", sort=False).agg(x=("x", "mean"), n=("n", "max")),
    "group firsts": lambda o, p: o.groupby("k")[["g", "x"]].first(),
    "inner merge, grouped sum": lambda o, p: o.merge(p, on="k").groupby("g")["t"].sum(),
    "left merge, filtered, grouped count": lambda o, p: o.merge(p, on="k", how="left")[lambda m: m["n"] > 1].groupby("t")["x"].count(),
    "rolling sum": lambda o, p: o["x"].rolling(2).sum(),
    "cumulative sums within groups": lambda o, p: o.groupby("g")["x"].cumsum(),
    "cumulative sum, shifted": lambda o, p: o[["x", "n"]].cumsum().shift(1),
    "pivot table": lambda o, p: o.pivot_table(index="g", columns="k", values="n", aggfunc="sum"),
    "pivot table of a merge": lambda o, p: o.merge(p, on="k").pivot_table(index="g", columns="k", values="t", aggfunc="max"),
    # A pivot's groups come in the order of their keys, a missing key first.
    "pivot": lambda o, p: o.assign(g=o["g"].where(o["g"] != "w")).pivot(index="g", columns="n", values="x"),
    # A filter's rows keep their order for a group's first value, and the labels a pivot
    # takes are its keys: no position of the rows kept is read.
    "pivot of a filter": lambda o, p: o[o["n"] > 1].pivot(index="g", columns="n", values="x"),
    "pivot table of a filter": lambda o, p: o[o["x"] > 1].pivot_table(index="g", columns="k", values="n", aggfunc="sum"),
    "pivot table of firsts of a filter": lambda o, p: o[o["x"] > 1].pivot_table(index="g", columns="k", values="n", aggfunc="first"),
}


def rows_numbered_whole(statement, read, bounded_apart=False):
    """The windows of `statement` that number rows without PARTITION BY outside a grouping;
    with `bounded_apart`, those over rows a LIMIT below them bounds (a head's rows, joined from
    its leading keys only) left out."""
    found = []
    for tree in sqlglot.parse(statement, read=read):
        for window in tree.find_all(exp.Window) if tree is not None else ():
            if not isinstance(window.this, exp.RowNumber) or window.args.get("partition_by"):
                continue
            select = window.find_ancestor(exp.Select)
            if select is not None and (select.args.get("group") or select.args.get("distinct")):
                continue
            source = select.args.get("from_") if select is not None else None
            # SQL Server bounds rows by OFFSET ... FETCH, which sqlglot reads as a Fetch.
            if bounded_apart and source is not None and source.find(exp.Limit, exp.Fetch) is not None:
                continue
            found.append(window.sql(read))
    return found


@pytest.mark.parametrize("name", PROGRAMS)
def test_group_bys_merges_windows_and_pivots_number_no_whole_table(pd, engine, statements, name):  # noqa: F811
    program = PROGRAMS[name]
    frames = engine.read(engine.load(ORDERS)), engine.read(engine.load(PARTNERS))
    # A table without row ids is read through a copy that numbers its rows, made for the first
    # statement that reads it: the read's, whatever the plan.
    copies = set().union(*(_copy_remakes(frame) for frame in frames))
    with sent_during(statements) as sent:
        assert_same_result(program(ORDERS.copy(), PARTNERS.copy()), program(*frames))
    sent = [statement for statement in sent if statement not in copies]
    numbered = {statement: rows_numbered_whole(statement, READ_AS[engine.name]) for statement in sent}
    assert not any(numbered.values()), {statement[:300]: windows for statement, windows in numbered.items() if windows}


# Merges whose rows a later merge reads: the rows keep pandas' order by the order keys both
# sides carry, which the last statement's ORDER BY applies, not by a number for every row of
# each join.
ORDERS_PARTNERS_TAGS = {
    "merge of three": lambda o, p, t: o.merge(p, on="k").merge(t, on="g"),
    "merge with its groups merged back": lambda o, p, t: o.merge(p, on="k").pipe(
        lambda m: m.merge(m.groupby("g", as_index=False)["t"].sum(), on="g", suffixes=("", "_sum"))
    ),
    "merge of three, head": lambda o, p, t: o.merge(p, on="k").merge(t, on="g").head(3),
    "merge, filtered, merged": lambda o, p, t: o.merge(p, on="k")[lambda m: m["t"] > 10].merge(t, on="g", how="left"),
}
TAGS = pandas.DataFrame({"g": ["w", "u", "v", "u"], "tag": ["a", "b", "c", "d"]})


@pytest.mark.parametrize("name", ORDERS_PARTNERS_TAGS)
def test_merges_read_by_merges_number_no_whole_join(pd, engine, statements, name):  # noqa: F811
    program = ORDERS_PARTNERS_TAGS[name]
    frames = [engine.read(engine.load(frame)) for frame in (ORDERS, PARTNERS, TAGS)]
    copies = set().union(*(_copy_remakes(frame) for frame in frames))
    with sent_during(statements) as sent:
        assert_same_result(program(ORDERS.copy(), PARTNERS.copy(), TAGS.copy()), program(*frames))
    sent = [statement for statement in sent if statement not in copies]
    numbered = {statement: rows_numbered_whole(statement, READ_AS[engine.name], bounded_apart=True) for statement in sent}
    assert not any(numbered.values()), {statement[:300]: windows for statement, windows in numbered.items() if windows}


# Merges of merges of each kind, whose rows keep pandas' order by the order keys both sides
# carry: a right merge's right rows first, rows without a partner, a merge read as the right
# side, and more merges than the keys carried keep whole (those below are numbered).
MERGES_OF_MERGES = {
    "right merge, merged": lambda o, p, t: p.merge(o, on="k", how="right").merge(t, on="g"),
    "left merges without partners": lambda o, p, t: o.merge(p[p["t"] > 20], on="k", how="left").merge(t[t["tag"] != "b"], on="g", how="left"),
    "merge read as the right side": lambda o, p, t: t.merge(o.merge(p, on="k"), on="g"),
    "merge of four": lambda o, p, t: o.merge(p, on="k").merge(t, on="g").merge(p, on="k", suffixes=("", "_2")).merge(t, on="g", suffixes=("", "_2")),
    "cross merge, merged": lambda o, p, t: t.merge(p, how="cross").merge(o, on=["k", "g"]),
}


@pytest.mark.parametrize("name", MERGES_OF_MERGES)
def test_merges_of_merges_keep_pandas_row_order(pd, engine, name):
    program = MERGES_OF_MERGES[name]
    frames = [engine.read(engine.load(frame)) for frame in (ORDERS, PARTNERS, TAGS)]
    assert_same_result(program(ORDERS.copy(), PARTNERS.copy(), TAGS.copy()), program(*frames))


def whole_counts(statement, read):
    """The statements of `statement` that count every row of a plan: a COUNT(*) with no LIMIT
    below it (a probe for one row, or a count of a head's rows, reads a bounded number)."""
    found = []
    for tree in sqlglot.parse(statement, read=read):
        if not isinstance(tree, exp.Select) or tree.args.get("group") or len(tree.expressions) != 1:
            continue
        count = tree.expressions[0]
        if isinstance(count, exp.Count) and isinstance(count.this, exp.Star) and tree.find(exp.Limit) is None:
            found.append(tree.sql(read)[:300])
    return found


# A text column holding None of its own: `where` makes NaN beside it, which the column's
# markers of made NULLs tell apart, so the assigned column carries them.
TAGGED = pandas.DataFrame({"g": ["u", "w", "u", "w", None, "v"], "x": [1.5, 2.0, np.nan, 4.0, 0.5, 3.0], "n": [5, 1, 4, 2, 6, 3]})


RESULTS = {
    "head": lambda f: f.head(2),
    "tail": lambda f: f.tail(3),
    "sum": lambda f: f["x"].sum(),
    "pivot": lambda f: f.pivot(index="g", columns="n", values="x"),
    "whole": lambda f: f,
}


@pytest.mark.parametrize("name", RESULTS)
def test_a_column_assigned_from_a_where_of_the_frame_is_computed_beside_its_columns(pd, engine, statements, name):  # noqa: F811
    # The assigned column is one more expression over the frame's rows: against the same
    # result of the filter alone, no join pairs it with them by position, nothing counts the
    # plan and no more rows are numbered. Two more statements at most: where's own probe for
    # a None among the values it keeps, and where the engine tells a table's version by a
    # statement of its own, that statement, as the probe reads the table before the result.
    result = RESULTS[name]
    read = READ_AS[engine.name]

    def cost(program):
        frame = engine.read(engine.load(TAGGED))
        copies = _copy_remakes(frame)
        with sent_during(statements) as sent:
            assert_same_result(program(TAGGED.copy()), program(frame))
        sent = [statement for statement in sent if statement not in copies]
        trees = [tree for statement in sent for tree in sqlglot.parse(statement, read=read) if tree is not None]
        numbered = [window for statement in sent for window in rows_numbered_whole(statement, read)]
        counted = [found for statement in sent for found in whole_counts(statement, read)]
        return len(sent), sum(len(list(tree.find_all(exp.Join))) for tree in trees), len(numbered), counted

    statements_sent, joins, numbered, counted = cost(
        lambda o: result(o.assign(g=o["g"].where(o["g"] != "w"))[lambda f: f["n"] > 1])
    )
    alone = cost(lambda o: result(o[lambda f: f["n"] > 1]))
    assert not counted
    assert joins <= alone[1] and numbered <= alone[2], ((joins, numbered), alone)
    assert statements_sent <= alone[0] + 2, (statements_sent, alone)


@pytest.mark.parametrize("rows", [lambda f: f.tail(3), lambda f: f.head(3)], ids=["tail", "head"])
def test_rows_of_a_selection_taken_by_row_id_keep_the_nan_a_where_made(pd, engine, rows):
    # Taken by row id from the end or the start, the rows carry the markers that tell a NaN
    # where made from the column's own None (a tail once sent a statement naming a marker it
    # had left out).
    def program(o):
        return rows(o.where(o["g"] != "w")[lambda f: f["n"] > 1])

    assert_same_result(program(TAGGED.copy()), program(engine.read(engine.load(TAGGED))))


def groups_numbered(statement, read):
    """The windows of `statement` that number the groups of a grouping (in its select list)."""
    found = []
    for tree in sqlglot.parse(statement, read=read):
        for window in tree.find_all(exp.Window) if tree is not None else ():
            select = window.find_ancestor(exp.Select)
            if isinstance(window.this, exp.RowNumber) and select is not None and select.args.get("group"):
                found.append(window.sql(read))
    return found


# A reader that follows neither the groups' order nor their positions, and the groups it reads
# (those whose positions a result shows, or whose order decides it, are numbered).
GROUPS_READ_IN_ANY_ORDER = {
    "groups of the groups' counts": (lambda o: o.groupby("g", as_index=False).agg(c=("n", "count")).groupby("c").size(), 1),
    "sum of group sums": (lambda o: o.groupby("k")["n"].sum().sum(), 0),
    "largest of group maxima": (lambda o: o.groupby(["g", "k"], as_index=False)["n"].max()["n"].max(), 0),
    "count of merged groups": (
        lambda o: o.merge(o.groupby(["k", "g"], as_index=False)["n"].min(), on=["k", "g"])["x"].count(),
        0,
    ),
    # The last rows of the groups sorted by their sums: the sort breaks ties by the groups' order.
    "sorted groups' last rows": (lambda o: o.groupby("k", as_index=False)["n"].sum().sort_values("n").tail(2), 1),
}


# Groups sorted by a value, whose ties keep the groups' order (their keys' order): labelled by
# their keys, or with their labels dropped, the sort breaks its ties by the keys and numbers
# only the rows it keeps; labelled by their positions among the groups, they are numbered.
SORTED_GROUPS = {
    "top counts of two keys": (lambda o: o.groupby(["k", "g"])["n"].count().sort_values(ascending=False).head(3), 0),
    "top sums, keys as columns, labels dropped": (
        lambda o: o.groupby(["g", "k"], as_index=False).agg(s=("x", "sum")).sort_values("s", ascending=False, ignore_index=True).head(3),
        0,
    ),
    "last counts, labels reset": (
        lambda o: o.groupby(["g", "k"], as_index=False)["n"].count().sort_values("n").reset_index(drop=True).tail(2),
        0,
    ),
    "sorted sums fetched whole": (lambda o: o.groupby(["k", "g"]).agg(s=("n", "sum"), c=("x", "count")).sort_values("c"), 0),
    "top sums labelled by the groups' positions": (
        lambda o: o.groupby(["k", "g"], as_index=False)["n"].count().sort_values("n", ascending=False).head(3),
        1,
    ),
}


@pytest.mark.parametrize("name", {**GROUPS_READ_IN_ANY_ORDER, **SORTED_GROUPS})
def test_groups_read_in_any_order_are_not_numbered(pd, engine, statements, name):  # noqa: F811
    program, numbered_groupings = {**GROUPS_READ_IN_ANY_ORDER, **SORTED_GROUPS}[name]
    frame = engine.read(engine.load(ORDERS))
    copies = _copy_remakes(frame)
    with sent_during(statements) as sent:
        assert_same_result(program(ORDERS.copy()), program(frame))
    sent = [statement for statement in sent if statement not in copies]
    windows = [window for statement in sent for window in groups_numbered(statement, READ_AS[engine.name])]
    assert len(windows) <= numbered_groupings, windows


# Heads and tails of the rows filters and column selections keep of a table, sorted or not:
# tied rows keep the order of their positions in the table, which their row ids give as well,
# so no statement numbers every row kept (or every row of the table) to order them; only the
# rows taken are given their positions. (A whole result reads every row's position.)
SORTS_OF_SELECTIONS = {
    "filter, columns, sorted head": lambda o: o[o["n"] > 1][["k", "n"]].sort_values("k").head(3),
    "columns, filter, sorted head": lambda o: o[["k", "x", "n"]][lambda f: f["n"] > 1].sort_values("x").head(2),
    "filter, columns, sorted tail": lambda o: o[o["x"] > 1][["g", "x"]].sort_values("g").tail(2),
    "two filters, sorted head": lambda o: o[o["n"] > 1][lambda f: f["k"] < 3].sort_values(["k", "n"], ascending=False).head(2),
    "two filters, head": lambda o: o[o["n"] > 1][lambda f: f["k"] > 1].head(2),
    "filter, columns, filter, tail": lambda o: o[o["n"] > 1][["g", "n"]][lambda f: f["g"] != "v"].tail(2),
    "filter, assigned column, filter, sorted head": lambda o: o[o["n"] > 1]
    .assign(y=lambda f: f["n"] * 2)[lambda f: f["y"] < 12]
    .sort_values("g", ascending=False)
    .head(2),
}


@pytest.mark.parametrize("name", SORTS_OF_SELECTIONS)
def test_sorts_of_selections_number_no_whole_table(pd, engine, statements, name):  # noqa: F811
    program = SORTS_OF_SELECTIONS[name]
    frame = engine.read(engine.load(ORDERS))
    copies = _copy_remakes(frame)
    with sent_during(statements) as sent:
        assert_same_result(program(ORDERS.copy()), program(frame))
    sent = [statement for statement in sent if statement not in copies]
    numbered = {statement: rows_numbered_whole(statement, READ_AS[engine.name], bounded_apart=True) for statement in sent}
    assert not any(numbered.values()), {statement[:400]: windows for statement, windows in numbered.items() if windows}
