"""A result costs one statement: after the reads of its tables, nothing counts, probes or copies
the plan before the statement that computes the answer."""

import pandas
import pytest

from marlix.core.error_codes import MarlixError

from tests.engines.test_row_order import sent_during, statements  # noqa: F401
from tests.harness import assert_same_result

ORDERS = pandas.DataFrame(
    {
        "o": [1, 2, 3, 4, 5, 6],
        "c": [10, 11, 10, 12, 11, 10],
        "price": [5.0, 7.5, 1.0, 3.0, 9.0, 2.0],
        "day": pandas.to_datetime(
            ["2020-01-01", "2021-03-02", "2020-05-05", None, "2021-07-07", "2020-02-02"]
        ),
        "when": pandas.to_datetime(["2020-01-01", "2021-03-02", "2020-05-05", "2022-01-01", "2021-07-07", "2020-02-02"]),
    }
)
CUSTOMERS = pandas.DataFrame({"c": [10, 11, 12, 13], "region": ["n", "s", "n", "e"]})


def _report(o, c):
    joined = o.merge(c, on="c")
    kept = joined[joined["price"] > 1.5]
    totals = kept.assign(total=kept["price"] * 2).groupby("region", as_index=False)["total"].sum()
    return totals.sort_values("total", ascending=False).head(2)


PROGRAMS = {
    "merge, filter, assign, groupby, sort, head": _report,
    # pandas' dtype of a field depends on whether the column holds NaT.
    "a field of timestamps holding NaT": lambda o, c: o["day"].dt.year,
    "a field of timestamps without NaT": lambda o, c: o.assign(y=o["when"].dt.year + 1)[["o", "y"]],
    # A join and a filter leave out rows, and make none missing, of a column of a table that
    # holds no NaT: the table's answer holds.
    "a field of timestamps without NaT after a merge and a filter": lambda o, c: _joined_year(o, c, "when"),
    # The rows of the frame without "region" are told by the input they come from.
    "a concat of frames one of which lacks a text column": lambda o, c: _library(o).concat([o[["c"]], c]).head(8),
    "such a concat sorted": lambda o, c: _library(o).concat([o[["c"]], c]).sort_values("c"),
    "such a concat with its labels made a column": lambda o, c: _library(o).concat([o[["c"]], c]).reset_index(),
    "such a concat with another column assigned": lambda o, c: _library(o).concat([o[["c"]], c]).assign(d=lambda f: f["c"] + 1),
    "a concat of such a concat": lambda o, c: _library(o).concat([c[["region"]], _library(o).concat([o[["c"]], c])]),
    "a merge of such a concat": lambda o, c: _library(o).concat([o[["c"]], c]).merge(c, on="c", suffixes=("", "_c")),
    # The positions that sort a column holding a missing value: its rows numbered, sorted and
    # paired back in the one statement.
    "argsort of a column holding a missing value": lambda o, c: o["day"].argsort(kind="stable"),
    # Rows chosen by membership in another table's selection run as one filter.
    "orders of customers of a region": lambda o, c: o[o["c"].isin(c[c["region"] == "n"]["c"])],
    "orders over a price of customers not of a region": lambda o, c: o[(o["price"] > 1.5) & ~o["c"].isin(c[c["region"] == "s"]["c"])],
    # Counts labelled by the values counted, sorted by the count: their labels are no
    # reduction's, so nothing counts the groups first.
    "value counts of a column": lambda o, c: c["region"].value_counts(),
    "value counts of pairs of columns": lambda o, c: o[["c", "o"]].assign(c=o["c"] % 2).value_counts(),
    # A reduction of no rows is one row of no order value: it is in order as fetched.
    "sums of a filter that keeps no row": lambda o, c: o[o["price"] > 100][["price", "when"]].max(),
    # The row labels' names are the plan's: nothing counts the stacked tables.
    "rows of a concat without their duplicates": lambda o, c: _library(o).concat([c, c[c["c"] > 10]]).drop_duplicates(),
    # A series' duplicates are dropped as its frame's: the rows kept of each value are numbered
    # in the one statement, where a mask of the duplicated ones counts and fetches them first.
    "values of a left merge's column without their duplicates": lambda o, c: o.merge(c, how="left", on="c")["region"].drop_duplicates(),
    # The total the shares divide by is a sum over the counts of the same statement.
    "shares of the values of a column": lambda o, c: c["region"].value_counts(normalize=True),
    "shares of pairs of values": lambda o, c: o[["c", "o"]].assign(c=o["c"] % 2).value_counts(normalize=True),
    # The row labels are asked for as the plan holds them, not as pandas' index, which would
    # count the rows to tell whether there are any.
    "rows of a filter without a missing value": lambda o, c: o[o["price"] > 1.5].dropna(),
    "rows of a filter sorted by a level of their labels": lambda o, c: o[o["price"] > 1.5].set_index(["c", "o"]).sort_index(level="o"),
    # Positions hold none of the plan's own label facts (asking them counts nothing), and
    # labels of several levels are never the label of a reduction's one row.
    "prices added to a filter's, aligned by label": lambda o, c: o["price"] + o[o["price"] > 1.5]["price"],
    "a frame stacked": lambda o, c: o[["o", "c"]].stack(),
    # The last rows are the first of the reversed order (a range of order values, where the
    # count is known and they are the positions); labels that are positions are numbered from
    # a count the same statement takes.
    "the last rows of a table": lambda o, c: o.tail(2),
    "a run from the end of a filter": lambda o, c: o[o["price"] > 1.5].iloc[-3:-1],
    "the last of a table's first rows": lambda o, c: o.head(4).tail(3),
    "the last rows of a sort without its labels": lambda o, c: o.sort_values("price", ignore_index=True).tail(2),
    "the last rows of a merge": lambda o, c: o.merge(c, on="c").tail(2),
}

# The first rows of merged rows whose labels are dropped, sorted (ties broken by the merge's
# order) or not: rows of one key together, the keys by their first left row, including a left
# row a filter drops, then the left rows' and the right rows' order.
MERGE_HEADS = {
    "a key's first left row dropped by a filter": lambda o, c: o.merge(c, on="c")[lambda m: m["o"] != 1]
    .assign(g=lambda m: m["c"] // 100).sort_values("g", ignore_index=True).head(3),
    "ties at the cut among the right rows of one left row": lambda o, c: c.merge(o, on="c")[lambda m: m["price"] > 1.5]
    .sort_values("region", ignore_index=True).head(2),
    "a run of positions of a sort on two keys, one descending": lambda o, c: c.merge(o, on="c")
    .sort_values(["region", "price"], ascending=[False, True], ignore_index=True).iloc[1:4],
    "labels dropped after a filter dropping a key's first left row": lambda o, c: o.merge(c, on="c")
    [lambda m: m["o"] != 1].reset_index(drop=True).head(3),
    "a run of positions among the right rows of one left row, labels dropped": lambda o, c: c.merge(o, on="c")
    [lambda m: m["price"] > 1.5].reset_index(drop=True).iloc[1:4],
}
PROGRAMS.update({f"merge head: {name}": program for name, program in MERGE_HEADS.items()})


def _joined_year(o, c, column):
    joined = o.merge(c, on="c")
    joined = joined[joined["region"] == "n"]
    return joined.assign(y=joined[column].dt.year)[["o", "y"]]


def _library(frame):
    import modin.pandas

    return pandas if isinstance(frame, pandas.DataFrame) else modin.pandas


def _recorded_tables(engine):
    """ORDERS and CUSTOMERS as tables of the engine, whose statements are recorded."""
    return engine.load(ORDERS), engine.load(CUSTOMERS)


def _two_runs(engine, statements, program, built_without_statements):  # noqa: F811
    """The statements each of two runs of `program` sent after reading ORDERS and CUSTOMERS
    afresh, each answer checked against pandas'. The second run reads the same table versions
    again: what the first found holds."""
    tables = _recorded_tables(engine)
    expected = program(ORDERS.copy(), CUSTOMERS.copy())
    runs = []
    for _ in range(2):
        o, c = engine.read(tables[0]), engine.read(tables[1])
        with sent_during(statements) as sent:
            result = program(o, c)
            if built_without_statements:
                assert sent == []  # building the plan runs nothing
            got = result._to_pandas()
        assert_same_result(expected, got)
        runs.append(list(sent))
        # The run's frames go before the next run: the DROP of the copy its read made is not
        # the next run's.
        del result
    return runs


@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
@pytest.mark.parametrize("name", PROGRAMS)
def test_a_result_after_its_reads_is_one_statement(pd, engine, statements, name):  # noqa: F811
    runs = _two_runs(engine, statements, PROGRAMS[name], built_without_statements=True)
    # The read of a table tells which of its timestamp columns hold NaT (a field's dtype).
    assert len(runs[0]) == 1, runs[0]
    # Over the same table versions, an engine whose reads share one copy of a table sends the
    # same text again, which its result cache answers.
    assert len(runs[1]) <= 1, runs[1]
    assert all(statement.lstrip().upper().startswith(("SELECT", "WITH")) for statement in runs[1])


# What a plan asks of the tables it reads while it is built (which timestamp columns hold NaT,
# whether a side of a merge has a row) the reads found, through a numbered copy of a table as
# well as in place.
BUILT_FROM_THE_READS = {
    "a field of timestamps holding NaT": (ORDERS, PROGRAMS["a field of timestamps holding NaT"]),
    "a field of timestamps without NaT": (ORDERS, PROGRAMS["a field of timestamps without NaT"]),
    "a merge, then a field": (ORDERS, PROGRAMS["a field of timestamps without NaT after a merge and a filter"]),
    "a merge of a table of rows": (ORDERS, lambda o, c: o.merge(c, on="c")),
    "a merge of a table of no rows": (ORDERS.iloc[:0], lambda o, c: o.merge(c, on="c")),
}


@pytest.mark.parametrize("name", BUILT_FROM_THE_READS)
def test_a_plan_is_built_from_what_its_reads_found(pd, engine, statements, name):  # noqa: F811
    orders, program = BUILT_FROM_THE_READS[name]
    tables = engine.load(orders), engine.load(CUSTOMERS)
    o, c = engine.read(tables[0]), engine.read(tables[1])
    with sent_during(statements) as sent:
        result = program(o, c)
        assert sent == []
    assert_same_result(program(orders.copy(), CUSTOMERS.copy()), result._to_pandas())


# Where the table holds NaT, the rows a filter or a join keeps may hold none: pandas' dtype of
# the field is told by those rows.
NAT_PROGRAMS = {
    "after a filter leaving the NaT out": lambda o, c: o[o["price"] > 2.5]["day"].dt.year,
    "after a filter keeping it": lambda o, c: o[o["price"] < 5.0]["day"].dt.year,
    "after a merge whose partners leave it out": lambda o, c: _joined_year(o, c, "day"),
    "of the left rows of a left merge": lambda o, c: o.merge(c[c["region"] == "s"], on="c", how="left")["day"].dt.year,
    "of the right rows of a left merge": lambda o, c: c.merge(o[o["price"] > 2.5], on="c", how="left")["day"].dt.year,
    "of datetimes parsed from text after a filter": lambda o, c: _library(o).to_datetime(o[o["price"] > 2.5]["when"].astype(str)).dt.year,
}


@pytest.mark.parametrize("name", NAT_PROGRAMS)
def test_a_field_of_kept_rows_of_a_table_holding_nat_as_pandas(pd, engine, name):
    tables = engine.load(ORDERS), engine.load(CUSTOMERS)
    program = NAT_PROGRAMS[name]
    expected = program(ORDERS.copy(), CUSTOMERS.copy())
    assert_same_result(expected, program(engine.read(tables[0]), engine.read(tables[1])))


# Rows of one key together, the keys by their first left row (the left rows repeat keys): on
# DuckDB a numbered inner merge takes each key's first left row from a grouping of the left
# rows, not from a window partitioning every joined row by its key (PostgreSQL keeps the
# window, whose rows it estimates well). A head or a run of the first positions joins only
# the rows of its leading keys, over which the window costs less than a second read of them.
NUMBERED_MERGES = {
    "head": lambda o, c: o.merge(c, on="c").head(4),
    "run of positions": lambda o, c: o.merge(c, on="c").iloc[1:5],
    "labels into a column": lambda o, c: o.merge(c, left_on="c", right_on="c").reset_index(),
    "sort then head": lambda o, c: o.merge(c, on="c").sort_values("region").head(3),
    "on two keys": lambda o, c: o.assign(d=o["c"] % 2).merge(c.assign(d=c["c"] % 2), on=["c", "d"]).iloc[1:4],
}


def _program_sent(engine, statements, program, customers=CUSTOMERS):  # noqa: F811
    """The statements `program` of the orders and customers read sends for its answer, which
    is pandas'."""
    tables = engine.load(ORDERS), engine.load(customers)
    o, c = engine.read(tables[0]), engine.read(tables[1])
    with sent_during(statements) as sent:
        got = program(o, c)._to_pandas()
    assert_same_result(program(ORDERS.copy(), customers.copy()), got)
    return sent


@pytest.mark.parametrize("engine", ["duckdb"], indirect=True)
@pytest.mark.parametrize("name", NUMBERED_MERGES)
def test_a_numbered_merge_groups_its_left_rows_without_a_window(pd, engine, statements, name):  # noqa: F811
    sent = _program_sent(engine, statements, NUMBERED_MERGES[name])
    windows = [statement for statement in sent if "PARTITION BY" in statement.upper()]
    assert all("_MARLIX_LEADING_KEY_" in statement for statement in windows), sent


# No window partitions every joined row for those first rows. On PostgreSQL a sort's are taken
# by its keys with their ties (DuckDB ranks them within the count), and on both rows without a
# sort are those of the leading keys: only the first left rows of those rows' keys are found,
# where the arrays of the merge's order keys would group every left row.
@pytest.mark.parametrize("engine", ["postgres", "duckdb"], indirect=True)
@pytest.mark.parametrize("name", MERGE_HEADS)
def test_the_first_rows_of_a_merge_partition_no_joined_row(pd, engine, statements, name):  # noqa: F811
    sent = _program_sent(engine, statements, MERGE_HEADS[name])
    assert len(sent) == 1 and "PARTITION BY" not in sent[0].upper(), list(sent)
    if not engine.dialect().key_arrays_cost_less_than_numbering() or "labels dropped" in name:
        assert "_MARLIX_KEY_FIRST_ROW_" in sent[0], sent[0]


# A row looked up by its label: whether the label is there (pandas' KeyError at once) and
# whether it repeats (a frame, where a unique label gives the row) are told by the fetch of
# its rows, which is the answer too, the row's labels and name with it.
LABEL_LOOKUPS = {
    "a row of a label that does not repeat": lambda o, c: o.set_index("o").loc[3],
    "the rows of a label that repeats": lambda o, c: o.set_index("c").loc[10],
    "a label that repeats, columns chosen": lambda o, c: o.set_index("c").loc[11, ["price", "o"]],
    "a value of a row": lambda o, c: o.set_index("o").loc[5, "price"],
    "a value of a series": lambda o, c: o.set_index("o")["price"].loc[2],
    "the values of a series of a label that repeats": lambda o, c: o.set_index("c")["o"].loc[10],
    "a row of a timestamp": lambda o, c: o.set_index("when").loc[pandas.Timestamp("2021-03-02")],
    "a row of a label of a filter": lambda o, c: o[o["price"] > 1.5].set_index("c").loc[12],
    # A list of labels: the rows in the list's order, a label asked twice twice.
    "the rows of a list of labels": lambda o, c: o.set_index("c").loc[[12, 10, 12]],
    "the values of a series of a list of labels, columns chosen": lambda o, c: o.set_index("o").loc[[5, 2], "price"],
}


@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
@pytest.mark.parametrize("name", LABEL_LOOKUPS)
def test_a_row_looked_up_by_its_label_is_one_statement(pd, engine, statements, name):  # noqa: F811
    program = LABEL_LOOKUPS[name]
    tables = _recorded_tables(engine)
    expected = program(ORDERS.copy(), CUSTOMERS.copy())
    for _ in range(2):
        o, c = engine.read(tables[0]), engine.read(tables[1])
        with sent_during(statements) as sent:
            assert_same_result(expected, program(o, c))
        assert len(sent) == 1, "\n".join(statement[:200] for statement in sent)


# Programs whose first run asks a probe of a plan (whether a side has rows, whether a side's
# rows all have partners): over the same table versions, a second run knows the answers.
PROBED_PROGRAMS = {
    "a left merge whose right rows may have no partner": lambda o, c: c.merge(o[o["price"] > 2.5], on="c", how="left"),
    "a merge on a shared key after filters": lambda o, c: o[o["price"] > 1.5].merge(c[c["region"] != "e"], on="c"),
    "merges on shared keys of merges": lambda o, c: o[o["price"] > 1.5].merge(c, on="c").merge(c[["c"]].assign(k=1), on="c"),
    # pandas sums a frame of no rows to float64: whether the filter kept a row tells the dtype.
    "integer sums of a filter": lambda o, c: o[o["price"] > 1.5][["price", "o"]].sum(),
    "integer sums of a filter that keeps no row": lambda o, c: o[o["price"] > 100][["price", "o"]].sum(),
}


@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
@pytest.mark.parametrize("name", PROBED_PROGRAMS)
def test_a_probe_is_asked_once_per_table_version(pd, engine, statements, name):  # noqa: F811
    runs = _two_runs(engine, statements, PROBED_PROGRAMS[name], built_without_statements=False)
    assert len(runs[1]) == 1, runs[1]


@pytest.mark.serial
@pytest.mark.parametrize("name", PROBED_PROGRAMS)
def test_a_kept_probe_answer_follows_a_write_elsewhere(pd, engine, name):
    # No price then passes the filters: which side has rows, and the sums' dtype, change.
    tables = _recorded_tables(engine)
    program = PROBED_PROGRAMS[name]
    for _ in range(2):
        o, c = engine.read(tables[0]), engine.read(tables[1])
        assert_same_result(program(ORDERS.copy(), CUSTOMERS.copy()), program(o, c)._to_pandas())
    engine.execute_elsewhere(f"UPDATE {engine.quote_table(tables[0])} SET {engine.quote('price')} = 0")
    changed = ORDERS.assign(price=0.0)
    assert_same_result(program(changed.copy(), CUSTOMERS.copy()), program(o, c)._to_pandas())
    o, c = engine.read(tables[0]), engine.read(tables[1])
    assert_same_result(program(changed.copy(), CUSTOMERS.copy()), program(o, c)._to_pandas())


def _updated(frame, other):
    frame.update(other)
    return frame


# An update by positions sends its answer alone; by labels held in a column, whether the
# other frame's labels repeat (pandas then raises) is one probe of them before it.
UPDATES = {
    "by positions": (lambda o, c: _updated(o[["price"]], o[["price"]].iloc[1:3] * 2), 1),
    "by labels held in a column": (
        lambda o, c: _updated(o.set_index("c")[["price"]], c.assign(price=c["c"] * 0.5).set_index("c")[["price"]]),
        2,
    ),
    "by the labels of counts": (lambda o, c: _updated(o[["c"]].value_counts(), o[["c"]].value_counts().head(2)), 2),
}


@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
@pytest.mark.parametrize("name", UPDATES)
def test_an_update_asks_at_most_whether_the_labels_repeat(pd, engine, statements, name):  # noqa: F811
    program, count = UPDATES[name]
    tables = _recorded_tables(engine)
    o, c = engine.read(tables[0]), engine.read(tables[1])
    with sent_during(statements) as sent:
        got = program(o, c)._to_pandas()
    assert_same_result(program(ORDERS.copy(), CUSTOMERS.copy()), got)
    assert len(sent) == count, "\n".join(statement[:200] for statement in sent)


# A text method's dtype tells whether the column holds a missing value: where the table
# declares the column NOT NULL, the read probe of the table tells it, and the result is its one
# statement from the first run.
DECLARED_NOT_NULL = {
    "a text method": lambda o, c: c["region"].str.startswith("n"),
    "a text method after a filter": lambda o, c: c[c["c"] > 10]["region"].str.contains("n|s"),
}


@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
@pytest.mark.parametrize("engine", ["postgres"], indirect=True)
@pytest.mark.parametrize("name", DECLARED_NOT_NULL)
def test_a_column_declared_not_null_is_not_probed(pd, engine, statements, name):  # noqa: F811
    tables = _recorded_tables(engine)
    engine.execute(f"ALTER TABLE {engine.quote_table(tables[1])} ALTER COLUMN {engine.quote('region')} SET NOT NULL")
    program = DECLARED_NOT_NULL[name]
    o, c = engine.read(tables[0]), engine.read(tables[1])
    with sent_during(statements) as sent:
        got = program(o, c)._to_pandas()
    assert_same_result(program(ORDERS.copy(), CUSTOMERS.copy()), got)
    assert len(sent) == 1, list(sent)


# DuckDB's read of a table tests its text columns for a missing value as it tests its
# timestamps (answered from the column's statistics): a text method's dtype asks nothing more
# of a column read, or of the rows a filter keeps of a column that holds none (where it holds
# one, whether the kept rows hold it is asked of them).
MISSING_TEXT = CUSTOMERS.assign(region=["n", None, "s", "e"])
TEXT_METHODS_AFTER_A_READ = {
    "of a column holding none": (CUSTOMERS, DECLARED_NOT_NULL["a text method"]),
    "of a column holding one": (MISSING_TEXT, DECLARED_NOT_NULL["a text method"]),
    "after a filter of a column holding none": (CUSTOMERS, DECLARED_NOT_NULL["a text method after a filter"]),
}


@pytest.mark.serial
@pytest.mark.parametrize("engine", ["duckdb"], indirect=True)
@pytest.mark.parametrize("name", TEXT_METHODS_AFTER_A_READ)
def test_a_text_method_after_a_read_is_one_statement(pd, engine, statements, name):  # noqa: F811
    customers, program = TEXT_METHODS_AFTER_A_READ[name]
    sent = _program_sent(engine, statements, program, customers)
    assert len(sent) == 1, list(sent)


# A DATE column's fields are float64 where it holds a missing value: DuckDB's read of the table
# tests its DATE columns as it tests its timestamps, so a field of one holding none asks nothing
# more (of one holding NaT, whether the kept rows hold it is asked of them).
@pytest.mark.serial
@pytest.mark.parametrize("engine", ["duckdb"], indirect=True)
@pytest.mark.parametrize("column", ["when", "day"])  # "day" holds NaT, "when" none
def test_a_field_of_a_date_column_after_a_filter_is_one_statement(pd, engine, statements, column):  # noqa: F811
    orders = _recorded_tables(engine)[0]
    table = engine.new_table_name()
    engine.execute(f"CREATE TABLE {table} AS SELECT price, CAST({engine.quote(column)} AS DATE) AS d FROM {orders}")
    expected_frame = pandas.DataFrame({"price": ORDERS["price"], "d": [None if pandas.isna(t) else t.date() for t in ORDERS[column]]})
    program = lambda o: _library(o).to_datetime(o[o["price"] > 1.5]["d"]).dt.year  # noqa: E731
    frame = engine.read(table)
    with sent_during(statements) as sent:
        got = program(frame)._to_pandas()
    assert_same_result(program(expected_frame), got)
    if column == "when":
        assert len(sent) == 1, list(sent)


# PostgreSQL's read of a table asks one probe of it (its version, whether it is read in place,
# its columns, those declared NOT NULL, which of its nullable integer and timestamp columns hold
# a NULL): a program over k tables sends k probes and then its one statement, on a first run and
# on a later one alike, whether the columns are declared NOT NULL or tested (ORDERS' "day" holds
# NaT).
@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
@pytest.mark.parametrize("engine", ["postgres"], indirect=True)
@pytest.mark.parametrize("declared", [True, False], ids=["declared NOT NULL", "nullable"])
def test_a_program_over_k_tables_sends_k_read_probes_and_its_statement(pd, engine, statements, declared):  # noqa: F811
    frames = (ORDERS.drop(columns="day"), CUSTOMERS) if declared else (ORDERS, CUSTOMERS)
    tables = [engine.load(frame) for frame in frames]
    for table, frame in zip(tables, frames if declared else ()):
        for column in frame.columns:
            engine.execute(f"ALTER TABLE {engine.quote_table(table)} ALTER COLUMN {engine.quote(column)} SET NOT NULL")
    for _ in range(2):
        with sent_during(statements) as sent:
            o, c = engine.read(tables[0]), engine.read(tables[1])
            got = _report(o, c)._to_pandas()
            years = o["day"].dt.year._to_pandas() if not declared else None
        assert_same_result(_report(*(frame.copy() for frame in frames)), got)
        if years is not None:
            assert_same_result(ORDERS["day"].dt.year, years)
        assert len(sent) == len(tables) + 1 + (not declared), "\n".join(s[:200] for s in sent)


def _scans_of(engine, table):
    """How many scans of `table` PostgreSQL has counted (this session's counts sent first)."""
    engine.execute("SELECT pg_stat_force_next_flush()")
    rows = engine.fetch(f"SELECT seq_scan FROM pg_stat_user_tables WHERE relid = to_regclass('{engine.quote_table(table)}')")
    return rows[0][0]


@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
@pytest.mark.parametrize("engine", ["postgres"], indirect=True)
def test_a_read_of_an_unchanged_table_asks_its_version_alone(pd, engine, statements):  # noqa: F811
    # A read of a table whose version is the one its last read found takes that read's answer
    # again after a probe of the version alone, which reads neither the table nor its
    # catalogue (the whole probe scans a row of the table); a write from another session moves
    # the version on, and the next read asks everything again: here, whether "o" holds a NULL.
    name = engine.load(ORDERS)
    assert_same_result(ORDERS, engine.read(name)._to_pandas())
    scans = _scans_of(engine, name)
    with sent_during(statements) as sent:
        df = engine.read(name)
    assert len(sent) == 1 and _scans_of(engine, name) == scans, list(sent)
    assert_same_result(ORDERS, df._to_pandas())
    engine.execute_elsewhere(f"UPDATE {engine.quote_table(name)} SET {engine.quote('o')} = NULL WHERE {engine.quote('o')} = 2")
    changed = ORDERS.assign(o=ORDERS["o"].where(ORDERS["o"] != 2))
    got = engine.read(name)._to_pandas()
    assert got["o"].dtype == "float64"
    assert_same_result(changed.sort_values(["c", "price"], ignore_index=True), got.sort_values(["c", "price"], ignore_index=True))


@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
@pytest.mark.parametrize("engine", ["postgres"], indirect=True)
def test_a_read_in_a_repeatable_read_transaction_sees_a_column_added_elsewhere(pd, engine):
    # The transaction keeps the snapshot it began with, so the table's version holds while
    # another session adds a column, which the transaction's statements see: the read asks
    # the whole probe again rather than take the answer of the version.
    name = engine.load(CUSTOMERS)
    assert_same_result(CUSTOMERS, engine.read(name)._to_pandas())
    with engine.con.transaction():
        engine.execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ")
        engine.fetch("SELECT 1")  # the transaction's snapshot, taken before the change
        engine.execute_elsewhere(f"ALTER TABLE {engine.quote_table(name)} ADD COLUMN {engine.quote('extra')} BIGINT DEFAULT 7")
        got = engine.read(name)._to_pandas()
    assert_same_result(CUSTOMERS.assign(extra=7), got)


# Whether a frame is empty is read from at most one of its rows, not from a count of them all.
EMPTINESS = {
    "of a filter keeping no row": lambda o, c: o.loc[o["price"] > 100].empty,
    "of a filter keeping rows": lambda o, c: o[o["price"] > 1.5].empty,
    "of a series of a merge": lambda o, c: o.merge(c, on="c")["region"].empty,
    "of no columns": lambda o, c: o[o["price"] > 1.5][[]].empty,
}


@pytest.mark.serial  # PostgreSQL's table version moves on whenever another session commits
@pytest.mark.parametrize("name", EMPTINESS)
def test_emptiness_counts_no_rows(pd, engine, statements, name):  # noqa: F811
    program = EMPTINESS[name]
    tables = _recorded_tables(engine)
    runs = []
    for _ in range(2):
        o, c = engine.read(tables[0]), engine.read(tables[1])
        with sent_during(statements) as sent:
            assert program(o, c) is program(ORDERS.copy(), CUSTOMERS.copy())
        runs.append(list(sent))
    first_row = engine.dialect().generate_limit_offset_clause(1, 0)
    for sent in runs:
        assert len(sent) <= 1 and all(first_row in statement for statement in sent), sent


# The extremes of pandas' nullable columns ask whether each holds a value (pandas gives
# pandas.NA of one holding none, which is refused): one found in each tells that there are
# rows, which the extremes of integers of no rows (NaN, as float64) would otherwise ask apart.
NULLABLE_EXTREMES = {
    "of a filter": lambda o, c: o[o["price"] > 1.5][["o", "price"]].astype({"o": "Int64"}).max(),
    "of a filter, floats nullable too": lambda o, c: o[o["price"] > 1.5][["o", "c", "price"]]
    .astype({"o": "Int64", "price": "Float64"}).min(),
}


@pytest.mark.parametrize("name", NULLABLE_EXTREMES)
def test_extremes_of_nullable_columns_ask_one_probe(pd, engine, statements, name):  # noqa: F811
    program = NULLABLE_EXTREMES[name]
    tables = _recorded_tables(engine)
    o, c = engine.read(tables[0]), engine.read(tables[1])
    with sent_during(statements) as sent:
        got = program(o, c)._to_pandas()
    assert_same_result(program(ORDERS.copy(), CUSTOMERS.copy()), got)
    assert len(sent) == 2, "\n".join(statement[:200] for statement in sent)


# The probe of those values asks of the rows the frame holds, not of the table's: where a run
# of positions or of labels chose them, it reads the numbered rows.
SPARSE = pandas.DataFrame({"o": [None, None, 3.0, 4.0], "p": [1.0, 2.0, 3.0, 4.0]})
CHOSEN_ROWS = {
    "a run holding values": (lambda df: df.iloc[2:], True),
    "a run holding none": (lambda df: df.iloc[:2], False),
    "labels holding none": (lambda df: df.loc[:1], False),
}


@pytest.mark.parametrize("name", CHOSEN_ROWS)
def test_extremes_of_nullable_columns_ask_of_the_chosen_rows(pd, engine, name):
    choose, holds_values = CHOSEN_ROWS[name]
    df = engine.read(engine.load(SPARSE))

    def program(frame):
        return choose(frame).astype({"o": "Int64"}).max()

    if holds_values:
        assert_same_result(program(SPARSE.copy()), program(df)._to_pandas())
    else:
        with pytest.raises(NotImplementedError, match=MarlixError.REDUCTION_OPTION_NOT_IMPLEMENTED.value):
            program(df)._to_pandas()
