"""The SQL of projected columns, fresh row numbers and the column statements, and the step
that writes a long input statement to a temporary table first; run on DuckDB and PostgreSQL."""

import logging

import pytest

from marlix.core import common
from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__ as ORDER
from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__ as LABELS
from marlix.core.query_tree import RowNumberNode, SelectFromWhereNode
from marlix.engines.postgres.postgres_dialect import postgres_dialect
from tests.core.sql_connection.selection_support import SqlConnection, TableNode, connection, held_table, made, make_table, run
from tests.sqltext import assert_same_sql, expression, selected_expressions


@pytest.fixture
def configuration():
    saved = common.get_execution_configuration()
    yield lambda masking: common.set_execution_configuration(common.Configuration(10000, masking, 600, None, False))
    common.set_execution_configuration(saved)


ROWS = [(0, 10, "3", "p"), (2, 12, "1", "q"), (5, 15, "2", "r")]


@pytest.fixture
def table(client, monkeypatch):
    conn = connection(client, monkeypatch)
    make_table(conn, "t", ROWS, ["x", "y"])
    return conn, TableNode(conn, "t", ["x", "y"])


@pytest.fixture
def text_conn(monkeypatch):
    """The base connection with the PostgreSQL dialect and no database: for statement texts."""
    monkeypatch.setattr(SqlConnection, "__abstractmethods__", frozenset())
    return SqlConnection(None, postgres_dialect())


def project(conn, node, names, expressions, order=ORDER, labels=(LABELS,), aggregate=False, reset=False):
    return conn.generate_project_columns_query(node, names, expressions, order, list(labels), aggregate, reset)


class Projection(TableNode):
    """A node whose SQL is a given projection, to run the statement and read its rows."""

    def __init__(self, conn, sql, names, labels=(LABELS,)):
        super().__init__(conn, None, names, row_labels=labels)
        self._sql = sql

    def generate_sql(self):
        return self._sql


@pytest.mark.parametrize(
    "names, expressions, order, labels, aggregate, reset, select_list",
    [
        (["a", "b"], ["e1", "e2"], "o", ["r"], False, False, 'e1 AS "a", e2 AS "b", "r", "o"'),
        (["a"], ["a"], "o", [], False, False, '"a" AS "a", "o"'),  # a column passed through
        (["o"], ["e"], "o", ["r"], True, True, 'e AS "o", MIN("r") AS "r"'),  # order column given
        (["r"], ["e"], "o", ["r"], False, False, 'e AS "r", "o"'),  # label column given once
        (["a"], ["e"], "o", ["r1", "r2"], True, False, 'e AS "a", MIN("r1") AS "r1", MIN("r2") AS "r2", MIN("o") AS "o"'),
        (["a"], ["e"], "o", ["r"], False, True, 'e AS "a", "r", ROW_NUMBER() OVER (ORDER BY "o") -1 AS "o"'),
        (["a"], ["e"], "o", ["r"], True, True, 'e AS "a", MIN("r") AS "r", MIN("o") AS "o"'),  # aggregation wins
        ([], [], "o", ["r"], False, False, '"r", "o"'),
    ],
)
def test_project_columns_select_list(text_conn, names, expressions, order, labels, aggregate, reset, select_list):
    conn = text_conn
    node = TableNode(conn, "t", ["x"])
    sql = project(conn, node, names, expressions, order, labels, aggregate, reset)
    assert_same_sql(sql, f"SELECT {select_list} FROM ({node.generate_sql()}) AS MARLIX_INPUT", conn)


def test_project_columns_runs(table):
    conn, node = table
    x, y = conn._dialect.format_name("x"), conn._dialect.format_name("y")
    plain = Projection(conn, project(conn, node, ["x", "z"], ["x", f"UPPER({y})"]), ["x", "z"])
    assert conn.rows(plain) == [(0, 10, "3", "P"), (2, 12, "1", "Q"), (5, 15, "2", "R")]
    renumbered = Projection(conn, project(conn, node, ["x"], ["x"], reset=True), ["x"])
    assert conn.rows(renumbered) == [(0, 10, "3"), (1, 12, "1"), (2, 15, "2")]
    aggregated = Projection(conn, project(conn, node, ["m"], [f"MAX({x})"], aggregate=True), ["m"])
    assert conn.rows(aggregated) == [(0, 10, "3")]


@pytest.mark.parametrize("keep_old_row_numbers", [False, True])
def test_row_numbers(table, keep_old_row_numbers):
    conn, node = table
    renumbered = RowNumberNode(conn, SelectFromWhereNode(conn, node, [ORDER], [5, 0], None, ORDER), keep_old_row_numbers)
    # Dense from 0 in the input's order; the old order numbers become the labels on request.
    expected_labels = [0, 5] if keep_old_row_numbers else [10, 15]
    assert conn.rows(renumbered) == [(0, expected_labels[0], "3", "p"), (1, expected_labels[1], "2", "r")]


def test_row_numbers_text(text_conn):
    conn = text_conn
    node = TableNode(conn, "t", ["a", "b"], row_labels=["L"])
    head = 'SELECT "a", "b", ROW_NUMBER() OVER (ORDER BY "_MARLIX_ROW_NUMBER_") - 1 AS "_MARLIX_ROW_NUMBER_"'
    tail = f" FROM ({node.generate_sql()}) AS MARLIX_INPUT"
    assert_same_sql(conn.generate_row_numbers_query(RowNumberNode(conn, node, False)), head + ', "L"' + tail, conn)
    assert_same_sql(
        conn.generate_row_numbers_query(RowNumberNode(conn, node, True)),
        head + ', "_MARLIX_ROW_NUMBER_" AS "_MARLIX_ROW_LABELS_"' + tail,
        conn,
    )
    # A data column named as the order column is kept as it is, and nothing is renumbered.
    plain = TableNode(conn, "t", ["a", ORDER], row_labels=[])
    assert_same_sql(
        conn.generate_row_numbers_query(RowNumberNode(conn, plain, False)),
        f'SELECT "a", "_MARLIX_ROW_NUMBER_" FROM ({plain.generate_sql()}) AS MARLIX_INPUT',
        conn,
    )


@pytest.mark.parametrize("method", ["project", "row_numbers", "select_from_in"])
def test_long_input_statements_go_through_a_table(table, configuration, monkeypatch, caplog, method):
    conn, node = table
    caplog.set_level(logging.DEBUG, logger="marlix.core.sql_connection")
    limit = len(node.generate_sql())
    build = {
        "project": lambda: project(conn, node, ["x"], ["x"]),
        "row_numbers": lambda: RowNumberNode(conn, node, False).generate_sql(),
        "select_from_in": lambda: SelectFromWhereNode(conn, node, [ORDER], [0], None, ORDER).generate_sql(),
    }[method]
    method_name = {"project": "generate_project_columns_query", "row_numbers": "generate_row_numbers_query"}.get(
        method, "generate_select_from_in"
    )

    configuration(True)
    monkeypatch.setattr(common, "__SQL_QUERY_LEN_LIMIT__", limit + 1)
    assert node.generate_sql() in build() and conn.statements_run == []  # one character short: inline

    monkeypatch.setattr(common, "__SQL_QUERY_LEN_LIMIT__", limit)
    sql = build()
    table_name = held_table(conn, sql, node.generate_sql())
    assert build() == sql and conn.statements_run == []  # generating again makes nothing either
    assert any(method_name in r.getMessage() for r in caplog.records)
    conn.run_query_and_return_results(f"SELECT * FROM ({sql}) AS q")
    assert made(conn, table_name) == 1

    configuration(False)
    assert node.generate_sql() in build()  # masking off: never


def test_renaming_select(text_conn):
    conn = text_conn
    assert_same_sql(conn.generate_select_with_renamed_columns("T", ["a", "b"], ["A", "B"], []),
                    'SELECT "a" AS "A", "b" AS "B" FROM "T"', conn)  # fmt: skip
    assert_same_sql(
        conn.generate_select_with_renamed_columns("T", ["a"], ["A"], [ORDER, LABELS]),
        'SELECT "a" AS "A", "_MARLIX_ROW_NUMBER_" AS "_MARLIX_ROW_NUMBER_", "_MARLIX_ROW_NUMBER_" AS "_MARLIX_ROW_LABELS_" '
        'FROM "T"',
        conn,
    )


def test_reorder_and_replace_complete_the_column_list(text_conn):
    conn = text_conn
    reorder = conn.generate_reorder_columns_statement("Q", ["b", "o", "a"], "o", ["r1", "a", "r2"])
    assert_same_sql(reorder, 'SELECT "b", "o", "a", "r1", "r2" FROM (Q) AS MARLIX_INPUT', conn)
    node = TableNode(conn, "t", ["a", "b"])
    replace = conn.generate_replace_values_statement(node, "a", {1: 2}, "o", ["r", "a"])
    assert replace.endswith(f'AS "a", "b", "o", "r" FROM ({node.generate_sql()}) AS MARLIX_INPUT')


def test_memory_usage_row(client, monkeypatch):
    conn = connection(client, monkeypatch)
    sql = conn.generate_memory_usage(["Index", "a", LABELS, "a"], [128, 40, 7, 9])
    assert selected_expressions(sql, conn)["Index"] == expression("128", conn)
    row = run(conn._connection, sql).fetchall()
    assert [tuple(r) for r in row] == [(128, 40, 7, 0)]  # each name once; the order column 0
    assert [tuple(r) for r in run(conn._connection, conn.generate_memory_usage(["b"])).fetchall()] == [(0, 0, 0)]
