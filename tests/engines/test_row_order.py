"""Rows have an order, not stored positions: programs over tables whose row ids have gaps
(deleted rows), over columns named like the engines' own row ids, and the statements that
runs of positions, filters and counts send."""

import collections.abc
import contextlib
import gc
import re

import numpy as np
import pandas
import pytest

from marlix.engines.bigquery.connection import MarlixBigQueryConnection
from marlix.engines.duckdb.connection import MarlixDuckDBConnection
from marlix.engines.mssql.connection import MSSQLConnection
from marlix.engines.postgres.connection import MarlixPostgreSQLConnection
from marlix.engines.redshift.connection import MarlixRedshiftConnection
from marlix.engines.snowflake.connection import MarlixSnowflakeConnection
from tests.harness import DuckDBEngine, assert_same_result

DATA = pandas.DataFrame(
    {
        "a": np.arange(10, 20, dtype="int64"),
        "x": [0.5, np.nan, 2.5, -3.5, 4.5, 5.5, -6.5, 7.5, 8.5, -9.5],
        "s": list("pqrstuvwxy"),
    }
)


def _pandas_of(df):
    """pandas or Modin, whichever `df` is of."""
    if isinstance(df, pandas.DataFrame):
        return pandas
    import modin.pandas

    return modin.pandas


def _stacked(df, **options):
    """`df` stacked on itself, by the concat of its own kind."""
    return _pandas_of(df).concat([df, df], **options)


# Programs that read positions (head, runs, lists, the end), labels kept by a filter, a sort
# and a concat, and labels moved into the columns.
PROGRAMS = {
    "head": lambda df: df.head(3),
    "run of positions": lambda df: df.iloc[2:5],
    "run to the end": lambda df: df.iloc[4:],
    "list of positions": lambda df: df.iloc[[5, 0, 2]],
    "tail": lambda df: df.tail(2),
    "filter then head": lambda df: df[df["x"] > 0].head(2),
    "filter then run of positions": lambda df: df[df["x"] > 0].iloc[1:3],
    "filter then list of positions": lambda df: df[df["x"] > 0].iloc[[2, 0]],
    "filter keeping fewer rows than the head": lambda df: df[df["x"] > 5].head(4),
    "filter keeping no row then head": lambda df: df[df["x"] > 100].head(3),
    "filter then tail": lambda df: df[df["x"] > 0].tail(2),
    "filter then run before the last": lambda df: df[df["x"] > 0].iloc[-4:-1],
    "filter keeping fewer rows than the tail": lambda df: df[df["x"] > 5].tail(4),
    "filter keeping no row then tail": lambda df: df[df["x"] > 100].tail(3),
    "filter without labels then tail": lambda df: df[df["x"] > 0].reset_index(drop=True).tail(3),
    "filter by a list of values then run": lambda df: df[df["s"].isin(["q", "s", "t", "w", "y"])].iloc[1:3],
    "filter by a computed column then head": lambda df: df.assign(y=df["x"] * 2)[lambda r: r["y"] < 0].head(2),
    "filter of a sort then head": lambda df: df.sort_values("x")[lambda r: r["x"] > 0].head(2),
    "head then filter": lambda df: df.head(6)[lambda r: r["x"] > 0],
    "run of a run": lambda df: df.iloc[1:7].iloc[2:4],
    "labels into a column": lambda df: df.iloc[2:].reset_index(),
    "filter then labels into a column": lambda df: df[df["x"] < 5].reset_index(),
    "length of a filter": lambda df: len(df[df["x"] > 0]),
    "column of a run": lambda df: df.iloc[3:6]["s"],
    "sort then head": lambda df: df.sort_values("x").head(3),
    "sort then run of positions": lambda df: df.sort_values("x", ascending=False).iloc[2:5],
    "concat then head": lambda df: _stacked(df).head(3),
    "concat then run across both": lambda df: _stacked(df).iloc[5:9],
    "concat then head past the first": lambda df: _stacked(df).head(12),
    "concat then run of the first": lambda df: _stacked(df).iloc[2:4],
    "concat without labels then run": lambda df: _stacked(df, ignore_index=True).iloc[1:4],
    "concat of a filter then head": lambda df: _pandas_of(df).concat([df[df["x"] > 0], df]).head(3),
    "length of a concat": lambda df: len(_stacked(df)),
    "frame with its selected rows": lambda df: df[["a", "x"]] + df[df["x"] > 0][["a", "x"]],
}


@pytest.fixture(params=["dense", "after deletes"])
def table(request, engine):
    """DATA as a table of `engine`; with deleted rows, its row ids have gaps."""
    name = engine.load(DATA)
    if request.param == "dense":
        return name, DATA
    engine.execute(f"DELETE FROM {engine.quote_table(name)} WHERE {engine.quote('a')} IN (10, 13, 14)")
    return name, DATA[~DATA["a"].isin([10, 13, 14])].reset_index(drop=True)


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_positions_and_labels_as_pandas(pd, engine, table, program):
    name, expected_source = table
    assert_same_result(program(expected_source.copy()), program(engine.read(name)))


# Runs of positions whose rows lie on the first page, far into a table or spread over it.
MANY_PAGES_PROGRAMS = {
    "head": lambda df: df.head(3),
    "rows of the last pages alone": lambda df: df[df["a"] >= 2990].head(4),
    "rows spread over the table": lambda df: df[df["a"] % 500 == 7].head(5),
    "run of rows spread over the table": lambda df: df[df["a"] % 500 == 7].iloc[2:4],
    "fewer rows than the head": lambda df: df[df["a"] % 1000 == 999].head(5),
    "run in the middle": lambda df: df.iloc[1500:1503],
    "run of a filter far in": lambda df: df[df["a"] % 2 == 0].iloc[1300:1303],
    "tail": lambda df: df.tail(4),
    "run before the last far from the end": lambda df: df[["x"]].iloc[-1503:-1500],
    "last rows spread over the table": lambda df: df[df["a"] % 500 == 7].tail(3),
    "last rows of a filter far from the end": lambda df: df[df["a"] % 2 == 0].iloc[-1303:-1300],
    "last rows of a filter whose labels are dropped": lambda df: df[df["a"] % 500 == 7].reset_index(drop=True).tail(2),
}


@pytest.mark.parametrize("engine", ["postgres"], indirect=True)
@pytest.mark.parametrize("statistics", [True, False], ids=["with statistics", "without statistics"])
@pytest.mark.parametrize("program", MANY_PAGES_PROGRAMS.values(), ids=MANY_PAGES_PROGRAMS.keys())
def test_runs_of_positions_over_many_pages(pd, engine, statistics, program):
    # PostgreSQL asks the first pages first, the next ones only for the rows those lacked, and
    # the statistics of the rows a page (when there are some) size the first range: the rows
    # taken are the first in the table's order wherever they lie.
    name = engine.new_table_name()
    engine.execute(f'CREATE TABLE "{name}" AS SELECT g::BIGINT AS a, g * 0.5::DOUBLE PRECISION AS x FROM generate_series(0, 2999) AS g')
    engine.execute(f'DELETE FROM "{name}" WHERE a % 7 = 3')
    if statistics:
        engine.execute(f'ANALYZE "{name}"')
    rows = np.arange(3000)
    rows = rows[rows % 7 != 3]
    expected = pandas.DataFrame({"a": rows, "x": rows * 0.5})
    assert_same_result(program(expected), program(engine.read(name)))


def test_columns_named_like_row_ids_are_data(pd, engine):
    # Rows stored in an order no column follows: the row order is the table's, whatever the
    # columns named rowid or index hold.
    frame = pandas.DataFrame({"rowid": [5, 3, 9, 1], "index": [40, 10, 30, 20], "v": ["f", "d", "b", "a"]})
    name = engine.load(frame)
    df = engine.read(name)
    for program in (lambda r: r, lambda r: r.head(2), lambda r: r.iloc[[3, 1]], lambda r: r[r["rowid"] > 2].iloc[1:]):
        assert_same_result(program(frame.copy()), program(df))


@pytest.fixture
def statements(monkeypatch):
    """The statements the engine connections send, in order."""
    sent = []
    # Each connection's one way a statement reaches its client (BigQuery runs each as a query job;
    # SQL Server's is handed the cursor it runs on).
    for cls, method in (
        (MarlixDuckDBConnection, "_execute"),
        (MarlixPostgreSQLConnection, "_execute"),
        (MarlixRedshiftConnection, "_execute"),
        (MarlixSnowflakeConnection, "run_query"),
        (MarlixBigQueryConnection, "_run_job"),
        (MSSQLConnection, "run_query"),
    ):
        original = getattr(cls, method)

        def recorded(self, query, *cursor, _original=original):
            sent.append(query)
            return _original(self, query, *cursor)

        monkeypatch.setattr(cls, method, recorded)
    return sent


class _SentSince(collections.abc.Sequence):
    """The statements recorded since a block began: read at each use while the block runs, so a
    check inside it sees what was sent up to that point; fixed when the block ends."""

    def __init__(self, statements):
        self._statements = statements
        self._start = len(statements)
        self._stop = None

    def _sent(self):
        return self._statements[self._start : self._stop]

    def __getitem__(self, index):
        return self._sent()[index]

    def __len__(self):
        return len(self._sent())

    def __eq__(self, other):
        return self._sent() == (list(other) if isinstance(other, (_SentSince, tuple)) else other)

    def __repr__(self):
        return repr(self._sent())


@contextlib.contextmanager
def sent_during(statements):
    """The statements sent inside the `with` block, as a view that any check inside it reads anew."""
    during = _SentSince(statements)
    try:
        yield during
    finally:
        during._stop = len(statements)


def postgres_rows_scanned(con, table):
    """The rows PostgreSQL's sequential scans of `table` have read so far (this session's
    counts sent to the statistics first)."""
    con.execute("SELECT pg_stat_force_next_flush()")
    rows = con.execute("SELECT seq_tup_read FROM pg_stat_user_tables WHERE relid = to_regclass(%s)", ['"' + table.replace('"', '""') + '"'])
    return rows.fetchone()[0]


def _filter_head_and_run(engine, statements):
    """A frame read from a table, the head of a filter of it, and the two statements that its
    result and a run of its positions sent."""
    df = engine.read(engine.load(DATA))
    with sent_during(statements) as sent:
        result = df[df["x"] > 0][["a", "s"]].head(2)
        assert sent == []  # building a plan runs nothing
        result._to_pandas()
        df.iloc[3:5]._to_pandas()
    assert len(sent) == 2
    return df, result, sent


# Whether the positions of a table's rows are their row ids (PostgreSQL's are page addresses;
# Redshift, Snowflake, BigQuery and SQL Server read a table through a copy numbered from 0).
POSITIONS_ARE_ROW_IDS = {"duckdb": True, "postgres": False, "redshift": True, "snowflake": True, "bigquery": True, "mssql": True}


def test_runs_of_positions_and_filters_number_and_count_nothing(pd, engine, statements):
    df, result, sent = _filter_head_and_run(engine, statements)
    filter_and_head, run = sent
    assert not any(statement.lstrip().upper().startswith("SELECT COUNT(") for statement in sent)
    assert "OVER" not in run
    # The labels a filter keeps are positions: where row ids are not positions (PostgreSQL's
    # page addresses) only the rows taken are given theirs, by counts of the rows before them;
    # where they are, nothing is numbered. The table's rows are never numbered for a head.
    assert "ROW_NUMBER()" not in filter_and_head.upper()
    assert filter_and_head.count("OVER") == (0 if POSITIONS_ARE_ROW_IDS[engine.name] else 3)


def test_duckdb_hands_rows_over_in_the_table_order(pd, duckdb_con, statements):
    engine = DuckDBEngine(duckdb_con)
    df, result, sent = _filter_head_and_run(engine, statements)
    filter_and_head, run = sent
    # Rows that keep the table's order come in it: the fetch sorts none of them (the head
    # is a top-N inside it).
    assert all("ORDER BY" not in statement.rsplit(")", 1)[-1] for statement in sent)
    # Where DuckDB hands rows over in the table's order (as it does unless told otherwise),
    # the head is a LIMIT alone, which stops at the first two rows that pass the filter; so
    # are the table's first rows, while a run further on is a range of row ids.
    assert filter_and_head.count("LIMIT 2") == 1 and "MAX(" not in filter_and_head
    with sent_during(statements) as first_rows:
        assert_same_result(DATA.head(3), df.head(3))
    assert first_rows[-1].count("LIMIT 3") == 1 and '" <' not in first_rows[-1]
    assert '" >= 3' in run and '" < 5' in run
    engine.execute("SET preserve_insertion_order = false")
    try:
        with sent_during(statements) as unordered:
            assert_same_result(DATA[DATA["x"] > 0][["a", "s"]].head(2), result)
        # Elsewhere, the same frame's head is a top-N that reads only the rows up to the
        # largest order value of any two rows that pass the filter.
        (unordered_head,) = unordered
        assert unordered_head.count("LIMIT 2") == 2 and '<= (SELECT MAX("_MARLIX_ROW_NUMBER_")' in unordered_head
    finally:
        engine.execute("RESET preserve_insertion_order")
    with sent_during(statements) as sorted_first:
        df.sort_values("x")[lambda r: r["x"] > 0].head(2)._to_pandas()
    # Rows not read from the table one by one are not read twice.
    assert "MAX(" not in sorted_first[-1]
    with sent_during(statements) as stacked:
        _stacked(df).iloc[2:4]._to_pandas()
    # Rows all from the first frame, at their own positions there: no union, sort or
    # window.
    assert not any(word in stacked[-1] for word in ("UNION", "OVER", "ORDER BY"))


@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
def test_a_count_is_asked_for_once_and_kept(pd, engine, statements):
    # Kept while the table is unchanged: DuckDB's statement count tells it with no statement,
    # PostgreSQL's probe of the table's version reads no row.
    df = engine.read(engine.load(DATA))
    filtered = df[df["x"] > 0]
    with sent_during(statements) as sent:
        assert len(filtered) == len(filtered) == filtered.shape[0] == 6
    # SQL Server's count is COUNT_BIG(*) (its COUNT(*) is a 32-bit integer).
    counts = [re.search(r"\bCOUNT(_BIG)?\(", statement.upper()) is not None for statement in sent]
    assert counts[0] and not any(counts[1:]), sent


# Common programs and the statements each sends once the frame is read: one fetch for a
# result, one count for a length, and nothing while the plan is built.
COMMON_PROGRAMS = {
    "head": (lambda df: df.head()._to_pandas(), 1),
    "filter, columns, head": (lambda df: df[df["x"] > 0][["a", "x"]].head(10)._to_pandas(), 1),
    "run of positions": (lambda df: df.iloc[2:6]._to_pandas(), 1),
    # DuckDB's read finds the count among what it keeps; PostgreSQL keeps none, and BigQuery
    # counts the rows of the copy its read made.
    "length": (lambda df: len(df), {"duckdb": 0, "postgres": 1, "snowflake": 1, "bigquery": 1, "redshift": 1, "mssql": 1}),
    # A float64 sum needs no count of the rows first.
    "filter and sum": (lambda df: df[df["x"] > 0]["x"].sum(), 1),
    "arithmetic and mean": (lambda df: (df["x"] * 2 + 1).mean(), 1),
    "whole frame": (lambda df: df._to_pandas(), 1),
    # Row labels set from a column count no rows, nor does grouping by a column.
    "set_index and head": (lambda df: df.set_index("a").head()._to_pandas(), 1),
    "groupby and sum": (lambda df: df.groupby("s")["x"].sum()._to_pandas(), 1),
    # Nothing asks whether the frame is empty: a mask of a frame without rows keeps none, a
    # value computed over the frame's rows has rows exactly when the frame has, and a
    # replacement reads what the labels already know.
    "loc by a mask": (lambda df: df.loc[df["x"] > 0]._to_pandas(), 1),
    "loc by a mask and columns": (lambda df: df.loc[df["x"] > 0, ["a", "s"]]._to_pandas(), 1),
    "assign": (lambda df: df.assign(y=df["x"] * 2, t=df["s"].str.upper())._to_pandas(), 1),
    "two new columns": (lambda df: _with_columns(df, ["y", "z"], df[["a", "x"]] + 1)._to_pandas(), 1),
    "replace": (lambda df: df.replace(0.5, 1.0)._to_pandas(), 1),
    "where": (lambda df: df[["x"]].where(df[["x"]] > 0)._to_pandas(), 1),
    # The NULLs a where makes among texts are marked in its statement, which the fetch shows
    # as NaN: whether the texts hold a None of their own is not asked first.
    "where over texts": (lambda df: df[["s", "x"]].where(df["x"] > 0)._to_pandas(), 1),
}


def _with_columns(df, labels, values):
    df[labels] = values
    return df


@pytest.mark.serial  # a probe of PostgreSQL's table versions runs again once another session commits
@pytest.mark.parametrize("program, expected", COMMON_PROGRAMS.values(), ids=COMMON_PROGRAMS.keys())
def test_statements_of_common_programs(pd, engine, statements, program, expected):
    name = engine.load(DATA)
    engine.read(name)
    with sent_during(statements) as read:
        df = engine.read(name)
    # Reading a table asks only for what the database keeps about it, never reads its rows:
    # one probe at most. DuckDB's tells the row count, row-id gaps, missing values and whether
    # the storage is this process's alone together, and finds the columns, of types met before,
    # by binding a statement, which runs nothing; read again before any statement could change
    # the table, it asks nothing. PostgreSQL's tells how the rows are ordered beside the table's
    # columns, and the missing values found by the first read of this version of the table are
    # kept. (The text it writes for the catalogue's columns to run is a literal: a column that
    # leads an index is read in the index's order, which sorts nothing.)
    assert len(read) <= 1, read
    unquoted = [re.sub(r"'(?:[^']|'')*'", "''", statement).upper() for statement in read]
    assert not any("OVER" in statement or "ORDER BY" in statement for statement in unquoted)
    with sent_during(statements) as sent:
        program(df)
    assert len(sent) == (expected[engine.name] if isinstance(expected, dict) else expected), sent


def _merge_filter_assign_group_sort_head(orders, items):
    merged = orders.merge(items, on="k")
    merged = merged[merged["x"] > 0]
    merged["y"] = merged["x"] * merged["w"]
    grouped = merged.groupby("s", as_index=False)["y"].sum()
    return grouped.sort_values("y", ascending=False).head(10)


def test_a_program_of_several_steps_is_one_statement(pd, engine, statements):
    # Whether the merge's left frame has a row (pandas places the key columns by it) is what
    # the read of its table tells; the assignment, the filter and the group-by ask nothing.
    orders = pandas.DataFrame({"k": [1, 2, 3, 4, 2, 5], "s": list("pqpqpr"), "x": [1.5, 2.5, -1.0, 4.0, 5.0, 0.5]})
    items = pandas.DataFrame({"k": [1, 2, 3, 5], "w": [10, 20, 30, 50]})
    # Both tables are written before either is read: on DuckDB a write anywhere ends what a read
    # found (its row count among it), which a statement would then ask again.
    names = engine.load(orders), engine.load(items)
    left, right = (engine.read(name) for name in names)
    with sent_during(statements) as sent:
        assert_same_result(_merge_filter_assign_group_sort_head(orders, items), _merge_filter_assign_group_sort_head(left, right))
    assert len(sent) == 1, sent



# Three tables whose keys repeat, miss a partner and hold a missing value, for the programs of
# merges read in any order: the rows of a join are numbered only where the answer follows them.
ORDERS = pandas.DataFrame(
    {"k": [3, 1, 2, 3, 5, 1, 4], "c": [7, 8, 7, 9, 8, 7, 9], "n": [2, 5, 1, 4, 3, 6, 2], "x": [1.5, -2.0, 2.5, 0.5, 3.0, np.nan, 4.0]}
)
LINES = pandas.DataFrame({"k": [1, 3, 3, 2, 6, 1], "q": [10, 20, 30, 40, 50, 60], "f": ["a", "b", "a", "b", "a", "c"]})
CUSTOMERS = pandas.DataFrame({"c": [9, 7, 8], "seg": ["u", "v", "u"]})

UNORDERED_JOIN_PROGRAMS = {
    # Counts, integer sums and extremes of groups sorted by their keys, over merges of each kind.
    "inner merges, filter, grouped count and integer sum": lambda o, l, c: (
        o.merge(l, on="k").merge(c, on="c")[lambda r: r["q"] > 10]
        .groupby(["seg", "f"], as_index=False).agg(rows=("q", "count"), total=("q", "sum"), most=("n", "max"))
    ),
    "left merge, grouped count": lambda o, l, c: o.merge(l, on="k", how="left").groupby("k")["q"].count(),
    "outer merge with indicator, grouped count": lambda o, l, c: (
        o.merge(l, on="k", how="outer", indicator=True)[lambda r: r["_merge"] != "both"].groupby("k")["n"].count()
    ),
    "right merge, distinct values and median": lambda o, l, c: (
        o.merge(l, left_on="k", right_on="k", how="right").groupby("f").agg(u=("c", "nunique"), m=("q", "median"))
    ),
    "merge of a merge, reduction": lambda o, l, c: o.merge(l, on="k").merge(c, on="c")[["q", "n"]].sum(),
    "merge, length": lambda o, l, c: len(o.merge(l, on="k").merge(c, on="c")),
    "merge, filter, sum of a product of its columns": lambda o, l, c: (
        (lambda r: (r["x"] * (1 - r["q"])).sum())(o.merge(l, on="k")[lambda r: r["q"] > 10])
    ),
    # Where the order or the labels are read, the rows are numbered as pandas orders them.
    "merges, then head": lambda o, l, c: o.merge(l, on="k").merge(c, on="c").head(4),
    "merge, group sum of floats": lambda o, l, c: o.merge(l, on="k").groupby("f")["x"].sum(),
    "merge, groups in their order": lambda o, l, c: o.merge(l, on="k").groupby("f", sort=False)["q"].sum(),
    "merge, first of each group": lambda o, l, c: o.merge(l, on="k").groupby("f")["n"].first(),
    "merge, grouped by its labels": lambda o, l, c: o.merge(l, on="k")[["q", "n"]].groupby(level=0).max(),
    "merge, labels into a column, grouped": lambda o, l, c: o.merge(l, on="k").reset_index().groupby("index")["q"].sum(),
    "merge, rows by label, count": lambda o, l, c: o.merge(l, on="k").loc[[0, 2, 4]]["q"].count(),
    # Two runs of first rows in one statement, each naming the rows its filter keeps by a name
    # of its own: SQL Server moves every named query to the top, each name once.
    "first rows of two filters of a merge, labels dropped, stacked": lambda o, l, c: _pandas_of(o).concat(
        [o.merge(l, on="k")[lambda m: m["x"] > 0].reset_index(drop=True).head(2),
         o.merge(l, on="k")[lambda m: m["x"] <= 0].reset_index(drop=True).head(2)]
    ),
    # Two pairings of rows by label in one statement, each naming its sides, their counts and
    # whether their labels are the same by names of its own.
    "two sums by label, one less the other": lambda o, l, c: (
        (o.set_index("k")["n"] + l.set_index("k")["q"]) - (o.set_index("k")["c"] * l.set_index("k")["q"])
    ),
    "two frames by label, one less the other": lambda o, l, c: (
        (o.set_index("k")[["n", "c"]] + l.set_index("k")[["q"]]) - (o.set_index("k")[["x"]] * l.set_index("k")[["q"]])
    ),
    "merge on the labels of a merge, grouped sum": lambda o, l, c: (
        o.merge(l, on="k").merge(c, left_index=True, right_index=True).groupby("seg")["q"].sum()
    ),
}


@pytest.mark.parametrize("program", UNORDERED_JOIN_PROGRAMS.values(), ids=UNORDERED_JOIN_PROGRAMS.keys())
def test_merges_read_in_any_order_answer_as_pandas(pd, engine, program):
    frames = [engine.read(engine.load(frame)) for frame in (ORDERS, LINES, CUSTOMERS)]
    assert_same_result(program(ORDERS.copy(), LINES.copy(), CUSTOMERS.copy()), program(*frames))


def test_merges_feeding_sorted_groups_number_no_row(pd, engine, statements):
    # The groups are sorted by their keys and their values do not follow the rows' order: the
    # only window numbers the groups, none the joined rows at any depth, nor the rows that the
    # probe of the second merge's left side (whether it has a row) or a length reads.
    frames = [engine.read(engine.load(frame)) for frame in (ORDERS, LINES, CUSTOMERS)]
    program = UNORDERED_JOIN_PROGRAMS["inner merges, filter, grouped count and integer sum"]
    with sent_during(statements) as sent:
        assert_same_result(program(ORDERS.copy(), LINES.copy(), CUSTOMERS.copy()), program(*frames))
        assert len(frames[0].merge(frames[1], on="k").merge(frames[2], on="c")) == 9
    windows = [statement.upper().count(" OVER (") for statement in sent]
    assert sum(windows) == 1 and "ROW_NUMBER() OVER (ORDER BY" in sent[windows.index(1)].upper(), sent


def test_an_operation_between_columns_of_merged_rows_reads_them_in_any_order(pd, engine, statements):
    # `r.x * (1 - r.q)` pairs two expressions over the one filtered merge: summed, no window
    # numbers the joined rows for it (a read's own copy of a table may number its rows).
    frames = [engine.read(engine.load(frame)) for frame in (ORDERS, LINES, CUSTOMERS)]
    program = UNORDERED_JOIN_PROGRAMS["merge, filter, sum of a product of its columns"]
    with sent_during(statements) as sent:
        assert_same_result(program(ORDERS.copy(), LINES.copy(), CUSTOMERS.copy()), program(*frames))
    joined = [statement for statement in sent if " JOIN " in statement.upper()]
    assert joined and not any(" OVER (" in statement.upper() for statement in joined), sent


@pytest.mark.parametrize("negated", [False, True], ids=["among", "not among"])
def test_whole_numbers_among_another_tables_are_a_semi_join(pd, engine, statements, negated):
    # A column of whole numbers holds no missing value: its test is one membership test (a bare
    # IN, or EXISTS, which a database plans as a semi-join or, negated, an anti-join), with no
    # search of the other side for a missing value beside it.
    frames = [engine.read(engine.load(frame)) for frame in (ORDERS, LINES)]

    def program(o, l):
        among = o["k"].isin(l[l["q"] > 10]["k"])
        return o[~among if negated else among].groupby("c")["n"].sum()

    with sent_during(statements) as sent:
        assert_same_result(program(ORDERS.copy(), LINES.copy()), program(*frames))
    tested = [statement for statement in sent if "MARLIX_VALUES" in statement]
    assert tested and not any(re.search(r"IS NULL\s+THEN\s+EXISTS", statement.upper()) for statement in tested), sent


def test_values_of_a_membership_test_are_read_unnumbered(pd, engine, statements):
    # Which values the other side holds does not depend on its rows' order: the sub-query of
    # the test numbers none of them (a window over the filtered table keeps PostgreSQL from
    # reading the test as a semi-join through the table's index).
    import sqlglot
    from sqlglot import exp

    frames = [engine.read(engine.load(frame)) for frame in (ORDERS, LINES)]

    def program(o, l):
        return o[o["k"].isin(l[l["q"] > 10]["k"])].groupby("c")["n"].sum()

    with sent_during(statements) as sent:
        assert_same_result(program(ORDERS.copy(), LINES.copy()), program(*frames))
    tested = [statement for statement in sent if "MARLIX_VALUES" in statement]
    assert tested, sent
    for statement in tested:
        tree = sqlglot.parse_one(statement, read=_SQLGLOT_DIALECTS[engine.name])
        values = [test.this for test in tree.find_all(exp.Exists)]
        values += [test.args["query"] for test in tree.find_all(exp.In) if test.args.get("query") is not None]
        assert values and not any(query.find(exp.Window) for query in values), statement


# Reductions of groups that follow no order: the groups' values, as a set.
REDUCED_GROUPS = {
    "largest of group sums": lambda o: o.groupby("k")["n"].sum().max(),
    "mean of group extremes, two keys": lambda o: o.groupby(["c", "k"], as_index=False).agg(m=("x", "min"))["m"].mean(),
    "groups whose sum is the largest": lambda o: (
        (g := o.groupby("c", as_index=False)["n"].sum())[g["n"] == g["n"].max()]
    ),
    "count of unsorted groups": lambda o: o.groupby("c", sort=False)["x"].max().count(),
}


@pytest.mark.parametrize("program", REDUCED_GROUPS.values(), ids=REDUCED_GROUPS.keys())
def test_a_reduction_of_groups_numbers_none_of_them(pd, engine, statements, program):
    # A reduction of the groups' values does not follow their order: no window numbers the
    # groups for it (a result that keeps the groups in order may number them once).
    frame = engine.read(engine.load(ORDERS))
    with sent_during(statements) as sent:
        assert_same_result(program(ORDERS.copy()), program(frame))
    reductions = [statement for statement in sent if "MIN(0)" in statement]
    assert reductions and not any(" OVER (" in statement.upper() for statement in reductions), sent


# The dialect sqlglot reads each engine's statements in.
_SQLGLOT_DIALECTS = {"duckdb": "duckdb", "postgres": "postgres", "redshift": "redshift", "mssql": "tsql",
                     "snowflake": "snowflake", "bigquery": "bigquery"}  # fmt: skip


def _computed_between_joins(statement, dialect):
    """The select items, other than bare columns, of every query that reads the rows of a join
    and is read by another join: a database reorders a chain of joins only through such
    projections of bare columns."""
    import sqlglot
    from sqlglot import exp

    def computed(select):
        return [item.sql() for item in select.expressions if not isinstance(item.unalias(), (exp.Column, exp.Star))]

    found = []
    for join in sqlglot.parse_one(statement, read=dialect).find_all(exp.Join):
        outer = join.parent
        for side in [outer.args.get("from_"), join]:
            between = []
            query = side.this
            while isinstance(query, exp.Subquery) and isinstance(query.this, exp.Select):
                select = query.this
                if select.args.get("joins"):
                    found += [item for upper in between for item in computed(upper)]
                    break
                between.append(select)
                query = select.args["from_"].this if select.args.get("from_") else None
    return found


@pytest.mark.parametrize(
    "program",
    [
        UNORDERED_JOIN_PROGRAMS["inner merges, filter, grouped count and integer sum"],
        UNORDERED_JOIN_PROGRAMS["merge of a merge, reduction"],
        lambda o, l, c: len(o.merge(l, on="k").merge(c, on="c")[lambda r: r["seg"] == "u"]),
    ],
    ids=["inner merges, filter, groups", "inner merges, reduction", "inner merges, filter, length"],
)
def test_chained_merges_pass_bare_columns_between_their_joins(pd, engine, statements, program):
    # Read in any order, between a join and the next the rows' order values and a key both frames name are bare
    # columns (the left side's, where every row has one): a constant or an expression there
    # keeps the database from choosing the order of the joins (DuckDB joins in the program's
    # order then, over every row of the largest table, where the filters would have cut it).
    frames = [engine.read(engine.load(frame)) for frame in (ORDERS, LINES, CUSTOMERS)]
    with sent_during(statements) as sent:
        assert_same_result(program(ORDERS.copy(), LINES.copy(), CUSTOMERS.copy()), program(*frames))
    joined = [statement for statement in sent if statement.upper().count(" JOIN ") >= 2]
    assert joined, sent
    assert _computed_between_joins(joined[-1], _SQLGLOT_DIALECTS[engine.name]) == [], joined[-1]


# Keys held by one side only and a missing key on each side.
KEYED_ORDERS = pandas.DataFrame({"k": ["c", "a", "b", None, "c", "e"], "n": [1, 2, 3, 4, 5, 6]})
KEYED_LINES = pandas.DataFrame(
    {"k": ["a", "c", "c", "d", None, "a", "c"], "s": [7, 8, 8, 9, 7, 8, 6], "q": [1, 2, 3, 4, 5, 6, 7]}
)

def _longest_statement_of_keyed(engine, statements, program):
    """The longest statement `program` sends over the keyed tables, and its parse, once its
    answer is pandas'."""
    import sqlglot

    frames = [engine.read(engine.load(frame)) for frame in (KEYED_ORDERS, KEYED_LINES)]
    with sent_during(statements) as sent:
        assert_same_result(program(KEYED_ORDERS.copy(), KEYED_LINES.copy()), program(*frames))
    statement = max(sent, key=len)
    return statement, sqlglot.parse_one(statement, read=_SQLGLOT_DIALECTS[engine.name])


GROUPS_MERGED_ON_THEIR_KEY = {
    "groups on the right": lambda o, l: o.merge(l.groupby("k", as_index=False).agg(m=("s", "nunique")), on="k"),
    "groups on the left, unsorted": lambda o, l: (
        l.groupby("k", as_index=False, sort=False).agg(m=("s", "nunique"), t=("q", "sum")).merge(o, on="k")
    ),
    "two group-bys merged in turn": lambda o, l: (
        o.merge(l.groupby("k", as_index=False).agg(m=("s", "nunique")), on="k")
        .merge(l[l["q"] > 2].groupby("k", as_index=False).agg(late=("s", "nunique")), on="k")
    ),
}


@pytest.mark.parametrize("program", GROUPS_MERGED_ON_THEIR_KEY.values(), ids=GROUPS_MERGED_ON_THEIR_KEY.keys())
def test_groups_merged_on_their_key_read_only_the_other_sides_keys(pd, engine, statements, program):
    # A group-by inner-merged on its key reads only the rows whose key the other side has
    # (key IN a sub-query of the other side's keys), under the GROUP BY of its distinct counts.
    from sqlglot import exp

    statement, tree = _longest_statement_of_keyed(engine, statements, program)
    selects = tree.find_all(exp.Select)
    groups = [
        s for s in selects if s.args.get("group") and any(isinstance(c.this, exp.Distinct) for c in s.find_all(exp.Count))
    ]
    filtered = [any(isinstance(test.args.get("query"), exp.Expression) for test in s.find_all(exp.In)) for s in groups]
    assert filtered and all(filtered), statement


GROUPS_MERGED_IN_TURN = {
    "onto a table": GROUPS_MERGED_ON_THEIR_KEY["two group-bys merged in turn"],
    "onto a merge, filtered after": lambda o, l: (
        o.merge(l[l["q"] > 1][["k", "q"]], on="k")
        .merge(l.groupby("k", as_index=False).agg(m=("s", "nunique")), on="k")
        .merge(l[l["q"] > 2].groupby("k", as_index=False).agg(late=("s", "nunique")), on="k")
        [lambda r: (r["m"] > 1) & (r["late"] == 1)]
    ),
}


@pytest.mark.parametrize("program", GROUPS_MERGED_IN_TURN.values(), ids=GROUPS_MERGED_IN_TURN.keys())
def test_groups_merged_in_turn_read_the_first_sides_keys(pd, engine, statements, program):
    # The keys of a merge with groups read only for the first side's keys are among that
    # side's: the next group-by's IN list reads the first side alone, not the groups merged
    # before (whose own IN list repeats the first side).
    from sqlglot import exp

    statement, tree = _longest_statement_of_keyed(engine, statements, program)
    lists = [
        test.args["query"]
        for test in tree.find_all(exp.In)
        if isinstance(test.args.get("query"), exp.Expression)
    ]
    assert lists, statement
    assert not [query for query in lists if query.find(exp.Group) or query.find(exp.In)], statement


def _merged_with_groups_of_its_rows(o, l, c, kept=lambda l: l["q"] > 10):
    # The rows of a merge of three tables, merged in turn with two group-bys that read only
    # the merge's keys: the merge is read in three places.
    merged = l[kept(l)].merge(o, on="k").merge(c, on="c")
    merged = merged.merge(l.groupby("k", as_index=False).agg(m=("f", "nunique")), on="k")
    merged = merged.merge(l[l["q"] > 20].groupby("k", as_index=False).agg(late=("f", "nunique")), on="k")
    return merged[merged["m"] > 1].sort_values(["n", "q"]).head(3)


def _concat(frame):
    import modin.pandas

    return (pandas if isinstance(frame, pandas.DataFrame) else modin.pandas).concat


SHARED_SUB_PLANS = {
    "a merge read by its groups' key lists": _merged_with_groups_of_its_rows,
    # A text's quotes, backslash and parentheses, within the rows named once, close nothing.
    "a merge of rows kept by a text of quotes and parentheses": lambda o, l, c: _merged_with_groups_of_its_rows(
        o, l, c, lambda l: (l["q"] > 10) & (l["f"] != "a')\\'\"")
    ),
    "a concat merged with its own groups": lambda o, l, c: (
        (u := _concat(o)([o.merge(c, on="c"), o.merge(c, on="c")[lambda r: r["n"] > 2]]))
        .merge(u.groupby("k", as_index=False).agg(most=("n", "max")), on="k")[lambda r: r["n"] == r["most"]]
    ),
}


@pytest.mark.parametrize("program", SHARED_SUB_PLANS.values(), ids=SHARED_SUB_PLANS.keys())
def test_a_sub_plan_read_in_several_places_is_written_once(pd, engine, statements, program):
    # A join or union that a statement reads in several places is computed once (named in a
    # WITH), not written out, and run, at each place.
    import sqlglot
    from sqlglot import exp

    frames = [engine.read(engine.load(frame)) for frame in (ORDERS, LINES, CUSTOMERS)]
    with sent_during(statements) as sent:
        assert_same_result(program(ORDERS.copy(), LINES.copy(), CUSTOMERS.copy()), program(*frames))
    statement = max(sent, key=len)
    tree = sqlglot.parse_one(statement, read=_SQLGLOT_DIALECTS[engine.name])
    combined = [query.this.sql() for query in tree.find_all(exp.Subquery, exp.CTE) if query.this.find(exp.Join, exp.Union)]
    assert combined and len(combined) == len(set(combined)), statement


def _tables_read(statement, dialect):
    """How many times `statement` reads each table (its named queries are no tables, nor the
    catalog a read asks its tables' change times of)."""
    import sqlglot
    from sqlglot import exp

    tree = sqlglot.parse_one(statement, read=dialect)
    named = {query.alias_or_name for query in tree.find_all(exp.CTE)}
    tables = [table for table in tree.find_all(exp.Table) if table.db.lower() != "information_schema"]
    return collections.Counter(table.name for table in tables if table.name not in named)


def _merge_of_three(o, l, c):
    return o.merge(l[l["q"] > 10], on="k").merge(c, on="c")


# A merge's rows read by the merge of its groups back onto them (in order) and by those groups
# (in any order): two forms of one sub-plan.
MERGES_WITH_THEIR_GROUPS = {
    "least of each key kept": lambda m: (
        m.merge(m.groupby("k", as_index=False).agg(least=("q", "min")), on="k")[lambda r: r["q"] == r["least"]]
    ),
    "sorted, first rows": lambda m: (
        m.merge(m.groupby("c", as_index=False).agg(most=("n", "max")), on="c")
        .sort_values(["x", "q"], ascending=[False, True]).head(4)
    ),
}


@pytest.mark.parametrize("program", MERGES_WITH_THEIR_GROUPS.values(), ids=MERGES_WITH_THEIR_GROUPS.keys())
def test_a_merge_with_its_groups_merged_back_reads_its_tables_as_the_merge_does(pd, engine, statements, program):
    # The merge's joined rows are computed once for both readers: no table is read more often
    # than a fetch of the merge alone reads it.
    frames = [engine.read(engine.load(frame)) for frame in (ORDERS, LINES, CUSTOMERS)]
    dialect = _SQLGLOT_DIALECTS[engine.name]
    with sent_during(statements) as sent:
        assert_same_result(_merge_of_three(ORDERS.copy(), LINES.copy(), CUSTOMERS.copy()), _merge_of_three(*frames))
    alone = _tables_read(max(sent, key=len), dialect)
    with sent_during(statements) as sent:
        expected = program(_merge_of_three(ORDERS.copy(), LINES.copy(), CUSTOMERS.copy()))
        assert_same_result(expected, program(_merge_of_three(*frames)))
    statement = max(sent, key=len)
    read = _tables_read(statement, dialect)
    assert all(read[table] <= alone[table] for table in read), (read, alone, statement)


GROUPS_MERGED_BACK = {
    "a frame's groups onto it": lambda o, l: (
        l.merge(l.groupby("k", as_index=False).agg(least=("q", "min")), on="k")[lambda r: r["q"] == r["least"]]
    ),
    "a filtered merge's groups onto it": lambda o, l: (
        (m := o.merge(l[l["q"] > 1], on="k"))
        .merge(m.groupby("k", as_index=False).agg(most=("q", "max")), on="k")[lambda r: r["q"] == r["most"]]
    ),
}


@pytest.mark.parametrize("program", GROUPS_MERGED_BACK.values(), ids=GROUPS_MERGED_BACK.keys())
def test_groups_merged_back_onto_their_rows_read_no_key_list(pd, engine, statements, program):
    # Groups of a plan's own rows hold only keys the plan has: no IN list of its keys, which
    # would compute the plan once more for nothing.
    from sqlglot import exp

    statement, tree = _longest_statement_of_keyed(engine, statements, program)
    assert tree.find(exp.Group) and not [test for test in tree.find_all(exp.In) if test.args.get("query")], statement


@pytest.mark.parametrize(
    "program",
    [
        lambda o, l: o.merge(l.groupby("k", as_index=False, dropna=False).agg(m=("s", "nunique")), on="k"),
        lambda o, l: o.merge(l.groupby("k", as_index=False).agg(m=("s", "nunique")), on="k", how="left"),
        lambda o, l: o.merge(l.groupby("k").head(2), on="k"),
    ],
    ids=["missing key kept as a group", "left merge", "rows kept by each group"],
)
def test_groups_merged_otherwise_keep_their_rows(pd, engine, program):
    # The groups of the missing key (dropna=False), a merge that keeps unmatched rows and
    # the rows each group keeps read every row.
    frames = [engine.read(engine.load(frame)) for frame in (KEYED_ORDERS, KEYED_LINES)]
    assert_same_result(program(KEYED_ORDERS.copy(), KEYED_LINES.copy()), program(*frames))


# A group sum of floats follows the rows' order only where an infinite value meets others:
# pandas' sum is NaN where a value comes after the first infinite one, infinite where none
# does. Each kind of merge orders these rows otherwise (an inner merge groups the rows of a
# key by its first left row, a right merge follows the right rows), so each sum below tells
# whether the merged rows were compared in pandas' order.
LEFT_OF_INFINITY = pandas.DataFrame({"k": [3, 1, 3, 2], "x": [1.0, 2.0, np.inf, np.nan], "g": [1, 1, 1, 2]})
RIGHT_OF_INFINITY = pandas.DataFrame({"k": [3, 1, 2], "t": [5, 6, 7]})
GROUPS_OF_INFINITY = pandas.DataFrame({"g": [2, 1], "seg": ["u", "v"]})

def rows_numbered(statement):
    """How many windows of `statement` number rows other than groups: a numbering ordered by
    an aggregate (a merge's key groups by their first left rows) numbers one row per group."""
    text = statement.upper()
    return text.count("ROW_NUMBER()") - text.count("ROW_NUMBER() OVER (ORDER BY MIN(")


KEY_ORDER_PROGRAMS = {
    "inner merge": lambda o, r, g: o.merge(r, on="k").groupby("g")["x"].sum(),
    "left merge": lambda o, r, g: o.merge(r, on="k", how="left").groupby("g")["x"].sum(),
    "right merge": lambda o, r, g: o.merge(r, on="k", how="right").groupby("g")["x"].sum(),
    "cross merge": lambda o, r, g: o.merge(r, how="cross").groupby("t")["x"].sum(),
    "merge of a merge, filter, assign, grouped mean": lambda o, r, g: (
        o.merge(r, on="k").merge(g, on="g")[lambda m: m["t"] > 4]
        .assign(y=lambda m: m["x"] * 2).groupby("seg", as_index=False).agg(y=("y", "sum"), z=("x", "mean"))
    ),
    "right merge of an inner merge": lambda o, r, g: g.merge(o.merge(r, on="k"), on="g", how="right").groupby("seg")["x"].sum(),
}


@pytest.mark.parametrize("program", KEY_ORDER_PROGRAMS.values(), ids=KEY_ORDER_PROGRAMS.keys())
def test_merges_compared_by_their_order_keys_answer_as_pandas(pd, engine, statements, program):
    # The merged rows are compared by their order keys and never numbered: the statements number
    # only groups (the group-by's, a merge's key groups), whatever the depth of the merges;
    # ROW_NUMBER over the joined rows would be the only other numbering.
    frames = [engine.read(engine.load(frame)) for frame in (LEFT_OF_INFINITY, RIGHT_OF_INFINITY, GROUPS_OF_INFINITY)]
    with sent_during(statements) as sent:
        expected = program(LEFT_OF_INFINITY.copy(), RIGHT_OF_INFINITY.copy(), GROUPS_OF_INFINITY.copy())
        assert_same_result(expected, program(*frames))
    numbered = [statement for statement in sent if rows_numbered(statement)]
    assert all(rows_numbered(statement) == 1 for statement in numbered), numbered


# Float sums whose values are all finite and small: the read of a table tests its float columns
# against a bound (DuckDB's from its blocks' statistics, PostgreSQL's in the pass of its read
# probe that looks for NULLs), and the operations over them carry it (sums, differences and products
# of columns and numbers, where with a number). No infinity meets pandas' compensation, so the
# merged rows are read in any order: no order value of a join is computed.
FINITE = pandas.DataFrame({"k": [2, 1, 2, 3], "x": [1.0, 2.0, 4.0, 0.5], "z": [0.0, 1.0, 2.0, 4.0], "g": [1, 1, 1, 2]})
FINITE_PARTNERS = pandas.DataFrame({"k": [1, 2, 3, 3], "t": [5, 6, 7, 8], "d": [0.25, 0.5, 0.0, 0.125]})
RATES = pandas.DataFrame({"g": [2, 1], "u": [2.5, 0.5]})
FINITE_SUM_PROGRAMS = {
    "product assigned, grouped sum": lambda o, r, u: (
        o.merge(r, on="k").assign(y=lambda m: m["x"] * (1 - m["d"])).groupby("g")["y"].sum()
    ),
    "difference of products, merge of a merge, grouped sum": lambda o, r, u: (
        o.merge(r, on="k").merge(u, on="g")
        .assign(y=lambda m: m["x"] * (1 - m["d"]) - m["z"] * m["t"] / 4 * m["u"])
        .groupby(["g", "t"], as_index=False)["y"].sum()
    ),
    "where with a number, grouped sums and a mean": lambda o, r, u: (
        o.merge(r, on="k").assign(w=lambda m: m["x"].where(m["t"] > 5, 0.0))
        .groupby("g").agg(w=("w", "sum"), x=("x", "mean"))
    ),
    # The group-by merged back on its key reads only the rows of the keys it meets.
    "group means merged back, filtered sum": lambda o, r, u: (
        (lambda m: m.merge(m.groupby("k", as_index=False).agg(a=("x", "mean")), on="k"))(o.merge(r, on="k"))
        [lambda j: j["x"] < 1.5 * j["a"]]["x"].sum()
    ),
}


def _reads_order_of_joins(statement):
    """Whether a statement computes with the order values of joined rows (numbering them,
    grouping their first rows, building their order keys) or tests a sum for an infinity."""
    calls = re.findall(r'\w+\s*\(\s*"(?:LEFT_ORDER|RIGHT_ORDER|_MARLIX_LEFT_KEY_GROUP_)"', statement)
    # The test's own form: the first infinity's order value against the last value's.
    compensation = "MIN(CASE WHEN ABS(" in statement and "Infinity" in statement
    return bool(calls) or "PARTITION BY" in statement.upper() or compensation


@pytest.mark.parametrize("engine", ["duckdb", "postgres"], indirect=True)
@pytest.mark.parametrize("program", FINITE_SUM_PROGRAMS.values(), ids=FINITE_SUM_PROGRAMS.keys())
def test_finite_float_sums_of_merges_read_no_order(pd, engine, statements, program):
    frames = [engine.read(engine.load(frame)) for frame in (FINITE, FINITE_PARTNERS, RATES)]
    with sent_during(statements) as sent:
        assert_same_result(program(FINITE.copy(), FINITE_PARTNERS.copy(), RATES.copy()), program(*frames))
    assert sent and not any(_reads_order_of_joins(statement) for statement in sent), list(sent)


# Where a sum may meet an infinity its rows keep pandas' order, which decides it: in the first
# group an infinite value comes before two others, so pandas' sum is NaN (a sum in another
# order would be infinite). A division by a column, a value taken that is infinite, a product
# past the largest float, a column beyond the read's bound.
BEYOND_THE_BOUND = FINITE.assign(x=[1e300, 2.0, 4.0, 0.5])
PAST_THE_LARGEST = pytest.mark.notyet(
    "postgres", raises=NotImplementedError, reason="PostgreSQL refuses a float result past the largest double"
)
INFINITE_SUM_PROGRAMS = {
    "division by a column": (FINITE, lambda m: m["x"] / m["z"]),
    "where taking an infinity": (FINITE, lambda m: m["x"].where(m["t"] != 6, np.inf)),
    "product past the largest float": pytest.param(FINITE, lambda m: m["x"] * 1e300 * 1e10, marks=PAST_THE_LARGEST),
    "column beyond the read's bound": pytest.param(BEYOND_THE_BOUND, lambda m: m["x"] * 1e10, marks=PAST_THE_LARGEST),
}
# A table's own infinities, which the read's test of its floats finds (a NaN beside is no value
# beyond the bound, and must not hide the infinity).
READ_INFINITIES = {
    "infinity": (FINITE.assign(x=[np.inf, 2.0, 4.0, 0.5]), lambda m: m["x"] * 2),
    "infinity beside NaN": (FINITE.assign(x=[np.inf, 2.0, np.nan, 0.5]), lambda m: m["x"] + 1),
}


@pytest.mark.parametrize("data, column", INFINITE_SUM_PROGRAMS.values(), ids=INFINITE_SUM_PROGRAMS.keys())
def test_float_sums_that_may_meet_an_infinity_keep_the_order(pd, engine, data, column):
    _sum_meeting_an_infinity_as_pandas(engine, data, column)


@pytest.mark.parametrize("engine", ["duckdb", "postgres"], indirect=True)
@pytest.mark.parametrize("data, column", READ_INFINITIES.values(), ids=READ_INFINITIES.keys())
def test_float_sums_of_infinities_read_keep_the_order(pd, engine, data, column):
    _sum_meeting_an_infinity_as_pandas(engine, data, column)


def _sum_meeting_an_infinity_as_pandas(engine, data, column):
    def program(o, r):
        return o.merge(r, on="k").assign(y=column).groupby("g")["y"].sum()

    frames = [engine.read(engine.load(frame)) for frame in (data, FINITE_PARTNERS)]
    expected = program(data.copy(), FINITE_PARTNERS.copy())
    assert np.isnan(expected[1])
    assert_same_result(expected, program(*frames))


# Arithmetic of floats is NaN where infinities meet (inf - inf, inf * 0), which pandas holds as
# missing: the result is written missing where it is NaN, unless its operands hold no infinity
# (their values bounded by the read), which spares a test of every row. "z" holds 0.0.
NAN_GUARDS = {
    "bounded columns": (FINITE, lambda m, r: m["x"] * (1 - m["z"]), False),
    "bounded columns of a merge": (FINITE, lambda m, r: m.merge(r, on="k").pipe(lambda j: j["x"] * j["d"]), False),
    "a column holding an infinity": (FINITE.assign(x=[np.inf, 2.0, 4.0, 0.5]), lambda m, r: m["x"] * m["z"], True),
    "a difference of columns holding infinities": (
        FINITE.assign(x=[np.inf, 2.0, 4.0, 0.5], z=np.inf), lambda m, r: m["x"] - m["z"], True
    ),
}


def _guards_a_product_or_difference(statement):
    return re.search(r"NULLIF\(\(*[^,]*[*-][^,]*, CAST\('NaN'", statement) is not None


@pytest.mark.parametrize("engine", ["duckdb", "postgres"], indirect=True)
@pytest.mark.parametrize("data, program, guarded", NAN_GUARDS.values(), ids=NAN_GUARDS.keys())
def test_arithmetic_of_bounded_floats_writes_no_nan_guard(pd, engine, statements, data, program, guarded):
    frames = [engine.read(engine.load(frame)) for frame in (data, FINITE_PARTNERS)]
    with sent_during(statements) as sent:
        assert_same_result(program(data.copy(), FINITE_PARTNERS.copy()), program(*frames))
    assert any(_guards_a_product_or_difference(statement) for statement in sent) is guarded, list(sent)


# Sorts of merged rows whose labels are dropped: the merged rows are ordered by the arrays of
# their order keys, which break the sort's ties as pandas' stable sort does (keys repeat, a
# right row meets two left rows, rows lack a partner), and only the rows a run of positions
# keeps are numbered.
SORTS_WITHOUT_LABELS = {
    "inner merge, filter, sort, head": lambda o, l, c: (
        o.merge(l, on="k")[lambda m: m["x"] > 0].sort_values("c", kind="stable", ignore_index=True).head(3)
    ),
    "left merge, sort descending, whole": lambda o, l, c: (
        o.merge(l, on="k", how="left").sort_values("f", ascending=False, kind="stable", ignore_index=True)
    ),
    "right merge, sort, labels dropped, head": lambda o, l, c: (
        o.merge(l, on="k", how="right").sort_values(["f", "c"], kind="stable").reset_index(drop=True).head(4)
    ),
    "cross merge, sort, run of positions": lambda o, l, c: (
        o[["k", "c"]].merge(c, how="cross").sort_values("seg", kind="stable", ignore_index=True).iloc[2:6]
    ),
    "merge of a merge, assign, sort, whole": lambda o, l, c: (
        o.merge(l, on="k").merge(c, on="c").assign(y=lambda m: m["q"] * 2)
        .sort_values(["seg", "n"], kind="stable", ignore_index=True)
    ),
}


# Merged rows whose labels are dropped with no sort between: a run of positions (or the last
# rows) takes its rows ordered by the arrays of the join's order keys, through the filters and
# columns above the join.
HEADS_WITHOUT_LABELS = {
    "inner merge, filter, labels dropped, head": lambda o, l, c: (
        o.merge(l, on="k")[lambda m: m["x"] > 0].reset_index(drop=True).head(3)
    ),
    "left merge, filter, labels dropped, columns, run of positions": lambda o, l, c: (
        o.merge(l, on="k", how="left")[lambda m: m["n"] > 1].reset_index(drop=True)[["q", "k"]].iloc[2:5]
    ),
    "inner merge, assigned and constant columns, filter, labels dropped, head": lambda o, l, c: (
        o.merge(l, on="k").assign(z=lambda m: m["q"] * (1 - m["x"]), one=1, t="u")[lambda m: m["z"] < 40]
        .reset_index(drop=True).head(3)
    ),
    "merge of a merge, filter, labels dropped, head past the end": lambda o, l, c: (
        o.merge(l, on="k").merge(c, on="c")[lambda m: m["seg"] == "u"].reset_index(drop=True).head(20)
    ),
    # The last rows are the first of the arrays' reversed order, labelled by their positions from
    # a count of the joined rows.
    "merge of a merge, filter, labels dropped, last rows past the end": lambda o, l, c: (
        o.merge(l, on="k").merge(c, on="c")[lambda m: m["seg"] == "u"].reset_index(drop=True).tail(20)
    ),
}
WITHOUT_LABELS = {**SORTS_WITHOUT_LABELS, **HEADS_WITHOUT_LABELS}


def merges_sent(engine, statements, program):
    """(the statements of `program` over ORDERS, LINES and CUSTOMERS, which answers as pandas
    does; whether the engine's dialect builds the arrays of order keys at less cost than it
    numbers rows)."""
    frames = [engine.read(engine.load(frame)) for frame in (ORDERS, LINES, CUSTOMERS)]
    with sent_during(statements) as sent:
        assert_same_result(program(ORDERS.copy(), LINES.copy(), CUSTOMERS.copy()), program(*frames))
    dialect = frames[0]._query_compiler._dataframe._query_tree._conn._dialect
    refused = "key_arrays_cost_less_than_numbering" in dialect.refused_operations
    return list(sent), not refused and bool(dialect.key_arrays_cost_less_than_numbering())


@pytest.mark.parametrize("program", WITHOUT_LABELS.values(), ids=WITHOUT_LABELS.keys())
def test_sorts_of_merges_without_labels_number_no_joined_row(pd, engine, statements, program):
    sent, by_key_arrays = merges_sent(engine, statements, program)
    # Where the dialect builds the arrays of order keys at less cost than it numbers rows, the one
    # window left numbers the rows of a run of positions after its LIMIT, and a whole fetch is
    # put in order by its ORDER BY alone.
    if by_key_arrays:
        assert sent and all(rows_numbered(statement) <= 1 for statement in sent), sent


# The last rows of a merge are read from the input rows they come from: only those rows are
# joined and numbered, in the statement that counts the joined rows for the labels.
LAST_ROWS_OF_MERGES = {
    "inner merge, last rows": lambda o, l, c: o.merge(l, on="k").tail(3),
    "left merge, columns, run from the end": lambda o, l, c: o.merge(l, on="k", how="left")[["q", "k"]].iloc[-4:-1],
}


@pytest.mark.parametrize("program", LAST_ROWS_OF_MERGES.values(), ids=LAST_ROWS_OF_MERGES.keys())
def test_last_rows_of_merges_join_only_their_input_rows(pd, engine, statements, program):
    sent, _ = merges_sent(engine, statements, program)
    if _reads_joins_last_rows_alone(engine.dialect()):
        assert any("_MARLIX_LEADING_KEY_" in statement or "MARLIX_FIRST_ROWS" in statement for statement in sent), sent


# Merged rows whose labels are fresh positions and are only shown: fetched whole, or read by a
# group-by whose float sums compare them, they are put in pandas' order by their order keys
# (the left side's, then the right side's) and the fetch makes the positions.
SHOWN_MERGES = {
    "inner merge, keys repeating, whole": lambda o, l, c: o.merge(l, on="k"),
    "right merge, columns, whole": lambda o, l, c: o.merge(l, on="k", how="right")[["q", "x"]],
    "merges, filter, assign, float group sum, sort, head": lambda o, l, c: (
        o.merge(l, on="k").merge(c, on="c")[lambda m: m["q"] > 10].assign(y=lambda m: m["x"] * m["n"])
        .groupby("seg", as_index=False)["y"].sum().sort_values("y").head(2)
    ),
}
# A window over the joined rows orders by the join's own order columns.
JOINED_ROWS_NUMBERED = re.compile(r"OVER \(ORDER BY [^)]*(LEFT_ORDER|RIGHT_ORDER|_MARLIX_LEFT_KEY_GROUP_)")


@pytest.mark.parametrize("program", SHOWN_MERGES.values(), ids=SHOWN_MERGES.keys())
def test_merges_shown_with_fresh_positions_number_no_joined_row(pd, engine, statements, program):
    sent, by_key_arrays = merges_sent(engine, statements, program)
    if by_key_arrays:
        assert sent and not any(JOINED_ROWS_NUMBERED.search(statement) for statement in sent), sent


# Merges whose last one is numbered (its positions are the labels a filter keeps, a sort shows):
# the joins below it are compared by their order keys, never numbered themselves.
NUMBERED_OVER_MERGES = {
    "merges, filter keeping labels": lambda o, l, c: o.merge(l, on="k").merge(c, on="c")[lambda m: m["q"] > 10],
    "right side a merge, sort keeping labels": lambda o, l, c: (
        c.merge(o.merge(l, on="k"), on="c").sort_values(["seg", "q"], kind="stable")
    ),
    "inner merge over a right merge, filter keeping labels": lambda o, l, c: (
        o.merge(l, on="k", how="right").merge(c, on="c")[lambda m: m["q"] < 50]
    ),
}


@pytest.mark.parametrize("program", NUMBERED_OVER_MERGES.values(), ids=NUMBERED_OVER_MERGES.keys())
def test_merges_below_a_numbered_merge_are_not_numbered(pd, engine, statements, program):
    sent, by_key_arrays = merges_sent(engine, statements, program)
    if by_key_arrays:
        # One window numbers the last merge's rows (for its label, once more as its order value).
        assert sent and all(len(JOINED_ROWS_NUMBERED.findall(statement)) <= 2 for statement in sent), sent


# Merges of the rows a filter keeps of a table: the join only compares their order values, so
# the table's rows are not numbered (a window over every row of the table, before the filter)
# for positions that nothing reads.
FILTERED_TABLES_MERGED = {
    "filtered left side, whole": lambda o, l, c: o[o["n"] > 2].merge(l, on="k"),
    "filtered left side, sort, head": lambda o, l, c: o[o["x"] > 0].merge(l, on="k").sort_values("q").head(3),
    "both sides filtered, merge of a merge, whole": lambda o, l, c: (
        o[o["n"] > 1].merge(l[l["q"] < 60], on="k").merge(c[c["seg"] == "u"], on="c")
    ),
}
TABLE_ROWS_NUMBERED = re.compile(r'OVER\s*\(\s*ORDER BY\s+"_MARLIX_ROW_NUMBER_"\s*\)')


@pytest.mark.parametrize("program", FILTERED_TABLES_MERGED.values(), ids=FILTERED_TABLES_MERGED.keys())
def test_merges_of_filtered_tables_number_none_of_the_tables_rows(pd, engine, statements, program):
    sent, _ = merges_sent(engine, statements, program)
    assert sent and not any(TABLE_ROWS_NUMBERED.search(statement) for statement in sent), sent


# Where the rows whose labels were dropped are read again by a merge, a filter or a sort of
# their labels, they keep the order and positions pandas gives them.
READ_AFTER_LABELS_DROPPED = {
    "merged again, head": lambda o, l, c: (
        o.merge(l, on="k")[lambda m: m["x"] > 0].reset_index(drop=True).merge(c, on="c").head(4)
    ),
    "filter of the new positions, head": lambda o, l, c: (
        o.merge(l, on="k").reset_index(drop=True)[lambda m: m["q"] > 10].head(3)
    ),
    "new positions into a column, tail": lambda o, l, c: (
        o.merge(l, on="k")[lambda m: m["x"] > 0].reset_index(drop=True).reset_index().tail(2)
    ),
    "outer merge, labels dropped, head": lambda o, l, c: (
        o.merge(l, on="k", how="outer").reset_index(drop=True).head(5)
    ),
}


@pytest.mark.parametrize("program", READ_AFTER_LABELS_DROPPED.values(), ids=READ_AFTER_LABELS_DROPPED.keys())
def test_merged_rows_read_after_their_labels_are_dropped_answer_as_pandas(pd, engine, program):
    frames = [engine.read(engine.load(frame)) for frame in (ORDERS, LINES, CUSTOMERS)]
    assert_same_result(program(ORDERS.copy(), LINES.copy(), CUSTOMERS.copy()), program(*frames))


# Keys that repeat apart from each other and hold missing values (which pandas matches with each
# other): an inner merge groups the rows of a key by its first left row.
SCATTERED_LEFT = pandas.DataFrame({"k": [2.0, np.nan, 1.0, 2.0, np.nan, 3.0], "j": ["a", "b", "a", None, "b", "a"], "v": range(6)})
SCATTERED_RIGHT = pandas.DataFrame({"k": [np.nan, 2.0, 1.0, 2.0, np.nan], "j": ["b", "a", "a", None, "b"], "w": [0, 0, 1, 1, 0]})


@pytest.mark.parametrize(
    "program",
    [
        lambda l, r: l.merge(r, on="k").sort_values("w", kind="stable", ignore_index=True).head(5),
        lambda l, r: l.merge(r, on=["k", "j"])[lambda m: m["v"] > 0].sort_values("w", kind="stable", ignore_index=True),
    ],
    ids=["one key, head", "two keys, filter, whole"],
)
def test_sorted_inner_merges_group_keys_by_their_first_left_row_without_a_window(pd, engine, statements, program):
    left, right = engine.read(engine.load(SCATTERED_LEFT)), engine.read(engine.load(SCATTERED_RIGHT))
    with sent_during(statements) as sent:
        assert_same_result(program(SCATTERED_LEFT.copy(), SCATTERED_RIGHT.copy()), program(left, right))
    # Where missing keys match by a hashed equality, each key's first left row comes from a
    # grouping of the left rows, not from a window over every joined row.
    dialect = left._query_compiler._dataframe._query_tree._conn._dialect
    if dialect.key_arrays_cost_less_than_numbering():
        assert sent and not any("PARTITION BY" in statement.upper() for statement in sent), sent


# The last rows of merges whose keys repeat apart and hold missing values: an inner merge's last
# groups are those of the keys whose first left row comes last, which later left rows of
# earlier keys (2.0 and NaN at the fourth and fifth rows) do not move.
MERGE_TAILS = {
    "inner, one key": lambda l, r: l.merge(r, on="k").tail(2),
    "inner, one key, past the start": lambda l, r: l.merge(r, on="k").tail(20),
    "inner, two keys, run from the end": lambda l, r: l.merge(r, on=["k", "j"]).iloc[-3:-1],
    "inner, filter and columns above": lambda l, r: l.merge(r, on="k")[lambda m: m["w"] > 0][["v", "j_x"]].tail(2),
    "left": lambda l, r: l.merge(r, on="k", how="left").tail(4),
    "right, run from the end": lambda l, r: l.merge(r, on="k", how="right").iloc[-4:-2],
    "cross": lambda l, r: l[["v"]].merge(r[["w"]], how="cross").tail(3),
    "outer": lambda l, r: l.merge(r, on="k", how="outer").tail(3),
}


@pytest.mark.parametrize("name", MERGE_TAILS)
def test_last_rows_of_merges_answer_as_pandas(pd, engine, statements, name):
    program = MERGE_TAILS[name]
    left, right = engine.read(engine.load(SCATTERED_LEFT)), engine.read(engine.load(SCATTERED_RIGHT))
    with sent_during(statements) as sent:
        assert_same_result(program(SCATTERED_LEFT.copy(), SCATTERED_RIGHT.copy()), program(left, right))
    # Where a join reads only the input rows its first or last rows come from, the last rows of
    # any but an outer join are taken by the statement that counts the joined rows for their
    # labels, not after a count of their own.
    dialect = left._query_compiler._dataframe._query_tree._conn._dialect
    if name != "outer" and _reads_joins_first_rows_alone(dialect):
        assert sent and not any(statement.lstrip().upper().startswith("SELECT COUNT(") for statement in sent), sent


# A left input longer than the window of its last rows in which an inner merge's last keys are
# sought: seven keys repeating from its start and, among its last rows, ten keys met there first.
LONG_LEFT = pandas.DataFrame({"k": [i % 7 for i in range(2990)] + list(range(100, 110)), "v": range(3000)})
LONG_RIGHT = pandas.DataFrame({"k": list(range(7)) * 2 + list(range(100, 110)), "w": range(24)})

LONG_MERGE_TAILS = {
    # The keys met last are enough: the repeating keys in the window come before them.
    "the keys met last suffice": lambda l, r: l.merge(r, on="k").tail(5),
    # Fewer keys than rows wanted are met in the window: the rows before them are the repeating
    # keys', the last of them first met at the left's seventh row.
    "the keys met last are too few": lambda l, r: l.merge(r, on="k").tail(15),
    # The keys met last have no partner.
    "the keys met last have no partner": lambda l, r: l.merge(r[r["k"] < 100], on="k").tail(3),
}


@pytest.mark.parametrize("name", LONG_MERGE_TAILS)
def test_last_rows_of_inner_merges_of_a_long_input_answer_as_pandas(pd, engine, name):
    program = LONG_MERGE_TAILS[name]
    left, right = engine.read(engine.load(LONG_LEFT)), engine.read(engine.load(LONG_RIGHT))
    assert_same_result(program(LONG_LEFT.copy(), LONG_RIGHT.copy()), program(left, right))


def _reads_joins_last_rows_alone(dialect):
    """Whether the dialect's joins cut to their first or last rows read only the input rows
    those come from."""
    return "joins_read_only_first_rows" not in dialect.refused_operations and bool(dialect.joins_read_only_first_rows())


def _reads_joins_first_rows_alone(dialect):
    """Whether the dialect's joins cut to their first or last rows read only the input rows
    those come from, and it numbers joined rows rather than ordering them by arrays of keys."""
    if not _reads_joins_last_rows_alone(dialect):
        return False
    refused = dialect.refused_operations
    return "key_arrays_cost_less_than_numbering" in refused or not dialect.key_arrays_cost_less_than_numbering()


def test_a_frame_and_its_selected_rows_pair_by_row_id(pd, engine, statements):
    # Where positional labels are the row ids, aligning the rows of a frame with rows selected
    # from it is a join on the row id: no window numbers them, and the sum needs no count. Whether
    # a side lacks some row (pandas then shows its integers as float64) is one probe, which the
    # plan's dtypes tell before the fetch. PostgreSQL's positions are not its row ids, but a
    # whole table and rows selected from it pair by row id all the same.
    df = engine.read(engine.load(DATA))
    programs = (
        (lambda r: (r[["a", "x"]] + r[r["x"] > 0][["a", "x"]]).sum(), True),
        (lambda r: r[r["x"] > 0][["a", "x"]] - r[r["x"] < 5][["a", "x"]], False),
        (lambda r: (r[["a"]] + r[r["x"] > -100][["a"]]).sum(), True),
    )
    for program, whole_left in programs:
        with sent_during(statements) as sent:
            expected, result = program(DATA.copy()), program(df)
            if isinstance(expected, pandas.DataFrame):
                assert list(result.dtypes) == list(expected.dtypes)
            assert_same_result(expected, result)
        if POSITIONS_ARE_ROW_IDS[engine.name] or whole_left:
            assert len(sent) == 2 and not any("OVER" in statement for statement in sent), sent


def test_postgres_pairs_rows_by_label_by_a_hash(pd, postgres_con, statements):
    # PostgreSQL labels the rows of a table read in place by their positions, so selected rows
    # and the whole table (in this order) pair by label; the pairing and the probe of rows
    # without a partner compare labels by a hash or a merge, never every row with every other.
    from tests.harness import PostgresEngine

    engine = PostgresEngine(postgres_con)
    df = engine.read(engine.load(DATA))
    program = lambda r: (r[r["x"] > 0][["a", "x"]] + r[["a", "x"]]).sum()  # noqa: E731
    with sent_during(statements) as sent:
        assert_same_result(program(DATA.copy()), program(df))
    joins = [statement for statement in sent if "WITHOUT_PARTNER" in statement or "MARLIX_BY_LABEL" in statement]
    assert len(joins) == 2, sent
    for statement in joins:
        plan = "\n".join(row[0] for row in postgres_con.execute("EXPLAIN " + statement).fetchall())
        assert "Nested Loop Anti Join" not in plan and "Nested Loop Left Join" not in plan, plan


def test_postgres_heads_number_only_the_rows_they_take(pd, postgres_con, statements):
    # A table read in place is ordered by page addresses and labelled by positions: a head of a
    # filter, a sort or a concat takes its rows by address and numbers only those, so no window
    # of the statement reads more rows than the head takes; a length counts the table.
    from tests.harness import PostgresEngine

    engine = PostgresEngine(postgres_con)
    rows = pandas.DataFrame({"a": np.arange(3000), "x": np.sin(np.arange(3000))})
    name = engine.load(rows)
    postgres_con.execute(f'DELETE FROM "{name}" WHERE "a" % 7 = 3')
    expected_source = rows[rows["a"] % 7 != 3].reset_index(drop=True)
    df = engine.read(name)
    programs = (
        lambda r: r[r["x"] > 0.5].head(4),
        lambda r: r[r["x"] > 0.5].iloc[900:904],
        lambda r: r.sort_values("x").head(4),
        lambda r: _stacked(r).iloc[2:6],
    )
    for program in programs:
        with sent_during(statements) as sent:
            assert_same_result(program(expected_source.copy()), program(df))
        assert len(sent) == 1, sent
        plan = [row[0] for row in postgres_con.execute("EXPLAIN ANALYZE " + sent[0].rstrip().rstrip(";")).fetchall()]
        windows = [line for line in plan if "WindowAgg" in line]
        assert windows and all(int(line.split("rows=")[2].split()[0]) <= 20 for line in windows), plan
    with sent_during(statements) as sent:
        assert len(_stacked(df)) == 2 * len(expected_source)
    assert all("OVER" not in statement for statement in sent), sent


@pytest.mark.parametrize(
    "program",
    [lambda o, p: o.merge(p, on="k")[lambda m: m["x"] > 0.5].reset_index(drop=True).head(5),
     lambda o, p: o.merge(p, on="k")[lambda m: m["t"] % 3 != 0].reset_index(drop=True).iloc[4:9]],
    ids=["head, filter on a left column", "run of positions, filter on a right column"],
)  # fmt: skip
def test_postgres_first_rows_of_a_filtered_merge_store_no_join(pd, postgres_con, statements, program):
    # The rows a filter keeps of a join, read twice (for the last left row of the first ones,
    # and to be put in order), were the join stored whole with the filter above it: each
    # reader computes them, the filter below the join, and only the rows taken are numbered.
    from tests.harness import PostgresEngine

    engine = PostgresEngine(postgres_con)
    n = np.arange(2000)
    orders = pandas.DataFrame({"k": n * 7 % 300, "x": np.cos(n)})
    partners = pandas.DataFrame({"k": np.arange(300), "t": np.arange(300) * 5})
    o, p = engine.read(engine.load(orders)), engine.read(engine.load(partners))
    with sent_during(statements) as sent:
        assert_same_result(program(orders.copy(), partners.copy()), program(o, p))
    assert len(sent) == 1, sent
    plan = [row[0] for row in postgres_con.execute("EXPLAIN ANALYZE " + sent[0].rstrip().rstrip(";")).fetchall()]
    assert not any("CTE Scan" in line for line in plan), plan
    windows = [line for line in plan if "WindowAgg" in line]
    assert windows and all(int(line.split("rows=")[2].split()[0]) <= 10 for line in windows), plan


# Sorts of a table read in place cut to a few rows: ties among the keys and missing values
# (NaN beside NULL), from either end, and a run past the first rows.
SORTED_RUNS = {
    "head": lambda r: r.sort_values("k", kind="stable").head(4),
    "head, descending over two keys": lambda r: r.sort_values(["k", "x"], ascending=False, kind="stable").head(5),
    "tail": lambda r: r.sort_values("x", kind="stable").tail(4),
    "run": lambda r: r.sort_values("x", na_position="first", kind="stable").iloc[3:7],
}


@pytest.mark.parametrize("program", SORTED_RUNS.values(), ids=SORTED_RUNS.keys())
def test_postgres_sorted_runs_sort_only_keys_and_addresses(pd, postgres_con, statements, program):
    # A sort carrying whole rows had the scan build each row anew for its top-N (a row's
    # address is no column of it): the top-N takes the keys and the addresses alone, and the
    # rows it keeps are read by their addresses, so no scan of the table reads a column
    # beyond the keys.
    from tests.harness import PostgresEngine

    engine = PostgresEngine(postgres_con)
    n = np.arange(3000)
    rows = pandas.DataFrame({"a": n, "k": n % 5, "x": np.where((n % 11 == 4) | (n % 13 == 6), np.nan, n * 37 % 101 / 4), "wide": [f"w{i}" for i in n]})
    name = engine.load(rows.head(0))
    # NaN stored as such (an upload stores it as NULL), in the rows' order.
    postgres_con.execute(
        f'INSERT INTO "{name}" SELECT i, i % 5, CASE WHEN i % 11 = 4 THEN NULL WHEN i % 13 = 6 THEN \'NaN\' '
        f"ELSE i * 37 % 101 / 4.0 END, 'w' || i FROM generate_series(0, 2999) AS i"
    )
    postgres_con.execute(f'DELETE FROM "{name}" WHERE "a" % 7 = 3')
    postgres_con.execute(f'ANALYZE "{name}"')
    expected_source = rows[rows["a"] % 7 != 3].reset_index(drop=True)
    df = engine.read(name)
    with sent_during(statements) as sent:
        assert_same_result(program(expected_source.copy()), program(df))
    assert len(sent) == 1, sent
    plan = [row[0] for row in postgres_con.execute("EXPLAIN VERBOSE " + sent[0].rstrip().rstrip(";")).fetchall()]
    scans = [i for i, line in enumerate(plan) if "Seq Scan on" in line]
    assert scans, plan
    assert all(".wide" not in plan[i + 1] and ".a" not in plan[i + 1] for i in scans), plan
    assert any("Tid Scan on" in line for line in plan), plan


TEMPORARY_TABLES = {
    "duckdb": "SELECT COUNT(*) FROM duckdb_tables() WHERE temporary",
    "postgres": "SELECT COUNT(*) FROM pg_class WHERE relnamespace = pg_my_temp_schema() AND relkind = 'r'",
    # The stand-in's catalogue: the tables of the session's own temporary schema.
    "redshift": "SELECT COUNT(*) FROM pg_tables WHERE schemaname = (SELECT nspname FROM pg_namespace WHERE oid = pg_my_temp_schema())",
    # The stand-in's catalogue: its DuckDB's temporary tables, which its INFORMATION_SCHEMA
    # leaves out (Snowflake's lists them with TABLE_TYPE 'TEMPORARY TABLE').
    "snowflake": "SELECT COUNT(*) FROM duckdb_tables() WHERE temporary",
    # The emulator's catalogue: its DuckDB's temporary tables, where it keeps every session's
    # (BigQuery lists a session's in _SESSION.INFORMATION_SCHEMA.TABLES, inside the session).
    "bigquery": "SELECT COUNT(*) FROM duckdb_tables() WHERE temporary",
    # The fake client's catalogue: its DuckDB's temporary tables, which hold the session's "#"
    # tables (SQL Server lists them in tempdb.sys.tables).
    "mssql": "SELECT COUNT(*) FROM duckdb_tables() WHERE temporary",
}


def test_no_temporary_table_outlives_its_frames(pd, engine):
    name = engine.load(DATA)
    # A table read in place and a query's rows, which are copied: the copy goes with the
    # frames that read it.
    table = engine.read(name)
    a, x = engine.quote("a"), engine.quote("x")
    query = engine.read(f"SELECT {a}, {x} FROM {engine.quote_table(name)} WHERE {x} > 0")
    result = query[query["x"] > 1]
    assert len(result._to_pandas()) == 5 and len(table.head(2)._to_pandas()) == 2
    assert engine.fetch(TEMPORARY_TABLES[engine.name])[0][0] > 0
    del table, query, result
    gc.collect()
    # The next statement drops them first.
    assert len(engine.read(name)) == len(DATA)
    assert engine.fetch(TEMPORARY_TABLES[engine.name])[0][0] == 0


def test_a_frame_whose_labels_were_asked_goes_with_its_last_reference(pd, engine):
    # The labels a frame hands out hold it weakly: the frame, and the table its read copied,
    # go as its last reference does, with no collector to run; labels kept past their frame
    # still answer over its plan.
    name = engine.load(DATA)
    a, x = engine.quote("a"), engine.quote("x")
    gc.collect()
    gc.disable()
    try:
        df = engine.read(f"SELECT {a}, {x} FROM {engine.quote_table(name)}")
        labels = df[df["x"] > 1].index
        assert len(df.index) == len(DATA) and df.index.is_monotonic_increasing
        del df
        assert labels.is_monotonic_increasing and list(labels) == list(DATA.index[DATA["x"] > 1])
        del labels
        assert engine.fetch(TEMPORARY_TABLES[engine.name])[0][0] == 0
    finally:
        gc.enable()


def test_postgres_first_rows_read_about_as_many_rows_as_they_take(pd, postgres_con, statements):
    # The first range of pages a run of positions reads holds about the rows it takes, at the
    # rows a page the table's statistics tell: the rows before its end, not a tenth of the table.
    from tests.harness import PostgresEngine

    engine = PostgresEngine(postgres_con)
    rows = pandas.DataFrame({"a": np.arange(20000), "b": np.arange(20000) % 7})
    name = engine.load(rows)
    postgres_con.execute(f'ANALYZE "{name}"')
    df = engine.read(name)
    with sent_during(statements) as sent:
        assert_same_result(rows.iloc[1000:3000], df.iloc[1000:3000])
    plan = [row[0] for row in postgres_con.execute("EXPLAIN ANALYZE " + sent[-1].rstrip().rstrip(";")).fetchall()]
    scans = [line for line in plan if "Scan on" in line and "never executed" not in line and "CTE Scan" not in line]
    assert scans and all(int(line.split("rows=")[2].split()[0]) <= 4000 for line in scans), plan


@pytest.mark.parametrize("missing", [None, 2500], ids=["nothing missing", "a NULL late in one column"])
def test_postgres_read_scans_a_table_without_missing_values_once(pd, postgres_con, statements, missing):
    # Whether whole numbers and truth values hold a NULL, which sets their dtypes, is read
    # by one scan of the table for every column, as is whether its floats stay within the
    # read's bound, whatever it finds.
    from tests.harness import PostgresEngine

    engine = PostgresEngine(postgres_con)
    rows = pandas.DataFrame({"a": np.arange(3000), "b": np.arange(3000) % 7, "c": np.arange(3000) % 2 == 0, "x": 0.5})
    name = engine.load(rows)
    if missing is not None:
        postgres_con.execute(f'UPDATE "{name}" SET "b" = NULL WHERE "a" = {missing}')
    # The test runs inside the read probe, as a statement of its own the probe has the server
    # run: the rows the server's scans of the table read tell the scans.
    before = postgres_rows_scanned(postgres_con, name)
    with sent_during(statements) as sent:
        df = engine.read(name)
    read = postgres_rows_scanned(postgres_con, name) - before
    expected = rows.astype({"b": "float64"}) if missing is not None else rows
    assert list(df.dtypes) == list(expected.dtypes)
    assert len(sent) == 1, sent
    # (The probe's test for a first row and its read of the columns read a row each.)
    assert len(rows) <= read <= len(rows) + 2, read


def test_postgres_read_aggregates_only_the_rows_holding_what_it_tests(pd, postgres_con):
    # The read's one pass over the table aggregates only the rows holding a value some test
    # looks for (a NULL, a float beyond the bound): a step of each column's aggregate for every
    # row cost more than the scan. The pass runs inside the probe, where the server's own
    # account of the plans it runs shows it.
    from tests.harness import PostgresEngine

    engine = PostgresEngine(postgres_con)
    rows = pandas.DataFrame({"a": np.arange(3000), "b": np.arange(3000) % 7, "x": 0.5})
    name = engine.load(rows)
    postgres_con.execute(f'UPDATE "{name}" SET "b" = NULL WHERE "a" IN (5, 2500)')
    postgres_con.execute(f'UPDATE "{name}" SET "x" = 1e30 WHERE "a" = 7')
    plans = []
    postgres_con.add_notice_handler(lambda notice: plans.append(notice.message_primary))
    postgres_con.execute("LOAD 'auto_explain'")
    settings = {"log_nested_statements": "on", "log_analyze": "on", "log_level": "notice", "log_min_duration": "0"}
    for setting, value in settings.items():
        postgres_con.execute(f"SET auto_explain.{setting} = {value}")
    try:
        df = engine.read(name)
    finally:
        postgres_con.execute("SET auto_explain.log_min_duration = -1")
    assert list(df.dtypes) == [np.dtype("int64"), np.dtype("float64"), np.dtype("float64")]
    # The test's own statement, which the probe has the server run.
    tests = [plan for plan in plans if "Query Text: SELECT n FROM" in plan]
    scans = [line for plan in tests for line in plan.splitlines() if re.search(rf"Seq Scan on (\S+\.)?\"?{name}\b", line)]
    assert len(scans) == 1 and " rows=3 " in scans[0], plans
