"""The SQL of a column-rename node, run on DuckDB and PostgreSQL: every row kept with its order
number, columns under their new names whatever characters the names hold, and a long input
written to a temporary table first."""

import logging

import pytest

from marlix.core import common
from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__ as LABELS
from marlix.core.query_tree import RenameColumnsNode
from tests.core.sql_connection.selection_support import TableNode, connection, held_table, made, make_table

NAMES = ['a"b', "s.t", "x y", "größe"]
# Stored out of order: the order column, not the storage, gives the rows their order.
ROWS = [
    (2, 12, "p2", "q2", "r2", "s2"),
    (0, 10, "p0", "q0", "r0", "s0"),
    (3, 13, "p3", None, "r3", "s3"),
    (1, 11, "p1", "q1", "r1", "s1"),
]


@pytest.fixture
def table(client, monkeypatch):
    conn = connection(client, monkeypatch)
    make_table(conn, "t.1 'x'", ROWS, NAMES)
    return conn, TableNode(conn, "t.1 'x'", NAMES)


def test_renamed_columns_keep_every_row_and_its_order_number(table):
    conn, source = table
    renames = {'a"b': "it's", "s.t": "名前", LABELS: "row label", "nowhere": "z"}
    left = RenameColumnsNode(conn, source, renames, "LEFT_ORDER")
    assert left.get_column_names() == ["it's", "名前", "x y", "größe"]
    assert left.get_row_labels_column_names() == ["row label"] and left.get_order_column_name() == "LEFT_ORDER"
    expected = sorted(ROWS)
    assert conn.rows(left) == expected

    # The new names are names the database accepts as input to the next statement, and an
    # order column may keep its name.
    again = RenameColumnsNode(conn, left, {"it's": 'a"b', "größe": "s.t.u", "row label": "lab.el"}, "LEFT_ORDER")
    assert again.get_column_names() == ['a"b', "名前", "x y", "s.t.u"]
    assert again.get_row_labels_column_names() == ["lab.el"]
    assert conn.rows(again) == expected
    assert conn.statements_run == []


def test_order_column_alone(table):
    conn, source = table
    empty = TableNode(conn, "t.1 'x'", [], row_labels=[])
    node = RenameColumnsNode(conn, empty, {}, "RIGHT_ORDER")
    assert conn.rows(node) == [(0,), (1,), (2,), (3,)]


def test_long_input_statement_goes_through_a_table(table, configuration, monkeypatch, caplog):
    conn, source = table
    caplog.set_level(logging.DEBUG, logger="marlix.core.sql_connection")
    input_sql = source.generate_sql()

    def renamed():
        return RenameColumnsNode(conn, source, {"x y": "z"}, "LEFT_ORDER")

    configuration(mask_with_temp_table=True)
    monkeypatch.setattr(common, "__SQL_QUERY_LEN_LIMIT__", len(input_sql) + 1)
    assert input_sql in renamed().generate_sql() and conn.statements_run == []  # one character short: inline

    monkeypatch.setattr(common, "__SQL_QUERY_LEN_LIMIT__", len(input_sql))
    node = renamed()
    sql = node.generate_sql()
    table_name = held_table(conn, sql, input_sql)
    assert renamed().generate_sql() == sql and conn.statements_run == []  # generating makes nothing
    assert any("generate_rename_columns" in r.getMessage() for r in caplog.records)
    assert conn.rows(node) == sorted(ROWS)
    assert made(conn, table_name) == 1

    configuration(mask_with_temp_table=False)
    assert input_sql in renamed().generate_sql()  # masking off: never
