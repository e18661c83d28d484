"""The SQL of selections by value: rows whose filter column holds one of a list of values,
plain (input order, each row once) and in key order (the list's order, repeats kept), run on
DuckDB and PostgreSQL."""

import logging
import re

import pandas
import pytest

from marlix.core import common
from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__ as ORDER
from marlix.core.query_tree import SelectFromWhereNode, SelectInKeyOrderNode
from tests.core.sql_connection.selection_support import TableNode, connection, make_table, makes_table
from tests.sqltext import assert_same_sql


@pytest.fixture
def masking(monkeypatch):
    """Masking on, with a limit of 3 values before the values go through a table."""
    monkeypatch.setattr(common, "__ROWID_VALUE_SIZE_TO_MATERIALIZE__", 3)
    common_config = common.get_execution_configuration()
    common.set_execution_configuration(common.Configuration(10000, True, 600, None, False))
    yield
    common.set_execution_configuration(common_config)


# Order numbers with gaps (as after an earlier selection), labels 10.., text data.
ROWS = [(0, 10, "a", "p"), (2, 12, "b", "q"), (5, 15, "c", "r"), (7, 17, "d", "s")]


@pytest.fixture
def conn(client, monkeypatch):
    return connection(client, monkeypatch)


@pytest.fixture
def table(conn):
    make_table(conn, "t", ROWS, ["x", "y"])
    return conn, TableNode(conn, "t", ["x", "y"])


def select(conn, node, values, columns=None, filter_column=ORDER):
    return SelectFromWhereNode(conn, node, [filter_column], values, columns, ORDER)


@pytest.mark.parametrize(
    "values, columns, expected",
    [
        (None, None, ROWS),
        ([5, 0], None, [ROWS[0], ROWS[2]]),  # input order, whatever the list's order
        ([2, 2], None, [ROWS[1]]),  # a value listed twice selects its row once
        ([7], ["y"], [(7, 17, "s")]),
        ([], ["y", "x"], []),
        ([3], None, []),
        (pandas.RangeIndex(2, 6), ["x"], [(2, 12, "b"), (5, 15, "c")]),  # a run: a range condition
        (None, [], [(r[0], r[1]) for r in ROWS]),  # only the order and row-label columns
    ],
)
def test_select_from_in_rows_and_columns(table, values, columns, expected):
    conn, node = table
    assert conn.rows(select(conn, node, values, columns)) == expected


def test_select_from_in_by_label_values_of_every_kind(conn):
    make_table(conn, "t", [(0, 1, "o'k", "p"), (1, 2, None, "q"), (2, 3, "b\\c", "r")], ["x", "y"])
    node = TableNode(conn, "t", ["x", "y"])
    assert [r[0] for r in conn.rows(select(conn, node, ["o'k"], filter_column="x"))] == [0]
    assert [r[0] for r in conn.rows(select(conn, node, ["b\\c", "o'k"], filter_column="x"))] == [0, 2]
    # A missing value matches the missing cells (IN (NULL) would match nothing).
    assert [r[0] for r in conn.rows(select(conn, node, [None, "b\\c"], filter_column="x"))] == [1, 2]


def test_select_from_in_text(table):
    conn, node = table
    subselect = conn.generate_subselect_expression(node.generate_sql())
    source = f"FROM {subselect}"
    assert_same_sql(select(conn, node, None).generate_sql(), f"SELECT * {source}", conn)
    assert select(conn, node, [], ["x"]).generate_sql().endswith(f"{subselect} LIMIT 0")
    order, labels, x = (conn._dialect.format_name(name) for name in ("_MARLIX_ROW_NUMBER_", "_MARLIX_ROW_LABELS_", "x"))
    assert_same_sql(
        select(conn, node, [5], ["x", "x"]).generate_sql(),
        f"SELECT {order}, {labels}, {x}, {x} {source} WHERE {order} IN (5)",
        conn,
    )
    assert f"{x} IN ('a', 'b')" in select(conn, node, ["a", "b"], filter_column="x").generate_sql()
    run = select(conn, node, pandas.RangeIndex(3, 2_000_000)).generate_sql()
    assert f"{order} BETWEEN 3 AND 1999999" in run and conn.statements_run == []


def test_select_from_in_refuses_two_filter_columns_in_both_paths(table, masking):
    conn, node = table
    for values in ([1], [1, 2, 3, 4]):
        with pytest.raises(NotImplementedError, match=r"multiple columns yet \[MARLIX-1000c1\]"):
            SelectFromWhereNode(conn, node, ["x", "y"], values, None, ORDER).generate_sql()
    assert conn.statements_run == []


def test_long_value_lists_go_through_a_table_once(table, masking, caplog):
    conn, node = table
    inline = select(conn, node, [0, 2, 5])
    assert [r[0] for r in conn.rows(inline)] == [0, 2, 5] and conn.statements_run == []

    caplog.set_level(logging.DEBUG, logger="marlix.core.sql_connection")
    long = select(conn, node, [7, 0, 2, 5])
    assert [r[0] for r in conn.rows(long)] == [0, 2, 5, 7]
    assert len(conn.statements_run) == 1  # one batch: the statement that creates the table
    # The name of the table the statement makes, as the dialect quotes it: in double quotes,
    # in backticks (GoogleSQL) or in brackets (T-SQL's SELECT ... INTO).
    table_name = re.search(r'\b(?:TABLE|INTO)\s+["`[]([^"`\]]+)', conn.statements_run[0]).group(1)
    assert table_name in long.generate_sql().split("WHERE")[1]
    long.generate_sql()
    assert len(conn.statements_run) == 1  # the node keeps its SQL: the table is made once
    assert [r.getMessage() for r in caplog.records] == [f"{type(conn).__name__}: {table_name} being created"]

    common.set_execution_configuration(common.Configuration(10000, False, 600, None, False))
    assert [r[0] for r in conn.rows(select(conn, node, [7, 0, 2, 5]))] == [0, 2, 5, 7]
    assert len(conn.statements_run) == 1  # masking off: always inline


def test_a_value_list_of_several_batches_fills_its_table(table, masking):
    # Past the rows one statement takes (SQL Server's INSERT takes a thousand values): every
    # batch reaches the table, the last one too.
    conn, node = table
    assert [r[0] for r in conn.rows(select(conn, node, [*range(8, 2508), 7, 2]))] == [2, 7]


@pytest.mark.parametrize(
    "keys, labels, columns, expected",
    [
        # Order of the keys, repeats kept, numbered from 0; the input's labels travel along.
        ([5, 0, 5], None, None, [(0, 15, "c", "r"), (1, 10, "a", "p"), (2, 15, "c", "r")]),
        ([7, 2], None, ["y"], [(0, 17, "s"), (1, 12, "q")]),
        # New labels from the keys replace the input's row labels.
        ([2, 0], [1, 0], ["x"], [(0, 1, "b"), (1, 0, "a")]),
    ],
)
def test_select_in_key_order(table, keys, labels, columns, expected):
    conn, node = table
    selection = SelectInKeyOrderNode(conn, node, [ORDER], keys, columns, ORDER, labels)
    assert conn.rows(selection) == expected


def test_select_in_key_order_by_non_unique_labels(conn, masking):
    make_table(conn, "t", [(0, 1, "u", "p"), (1, 2, "v", "q"), (2, 3, "u", "r"), (3, 4, None, "s")], ["x", "y"])
    node = TableNode(conn, "t", ["x", "y"])
    # Each label's rows in input order, label after label; a missing label matches missing cells.
    by_labels = SelectInKeyOrderNode(conn, node, ["x"], ["v", "u", None], ["y"], ORDER)
    assert [r[-1] for r in conn.rows(by_labels)] == ["q", "p", "r", "s"]
    # Long key lists are written to a table first.
    long = SelectInKeyOrderNode(conn, node, ["x"], ["u", "v", "u", "v"], ["y"], ORDER)
    assert [r[-1] for r in conn.rows(long)] == ["p", "r", "q", "p", "r", "q"]
    assert len(conn.statements_run) == 1 and makes_table(conn.statements_run[0])
