"""The base connection's SQL for a derived column, get-dummies and a self cross join: the
statement around the dialect's text, the refusals, and the long-input step that writes an
input read twice, or too long, to a temporary table first."""

import logging

import numpy as np
import pytest

from marlix.core import common
from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__ as ORDER
from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__ as LABELS
from marlix.core.query_tree import (
    ChangeColumns,
    DerivedColumnNode,
    GetDummiesNode,
    QueryTreeNode,
    QueryTreeNodeDependency,
    WithClauseCrossJoin,
)
from marlix.engines.postgres.postgres_dialect import postgres_dialect
from tests.core.sql_connection.selection_support import SqlConnection, TableNode, connection, held_table, made, make_table
from tests.sqltext import assert_same_sql, expression, selected_expressions


@pytest.fixture
def text_conn(monkeypatch):
    monkeypatch.setattr(SqlConnection, "__abstractmethods__", frozenset())
    return SqlConnection(None, postgres_dialect())


@pytest.fixture
def configuration():
    saved = common.get_execution_configuration()
    yield lambda masking: common.set_execution_configuration(common.Configuration(10000, masking, 600, None, False))
    common.set_execution_configuration(saved)


class ColumnPlan(QueryTreeNode):
    """A column plan that offers the given expressions (and predicates) and nothing else."""

    def __init__(self, conn, expressions, predicates=()):
        super().__init__(conn)
        self._expressions, self._predicates = list(expressions), list(predicates)

    def generate_sql(self):
        raise AssertionError("a derived column never runs its column plan")

    def get_expressions(self):
        return self._expressions

    def get_predicates(self):
        return self._predicates

    def get_column_names(self):
        return ["c"]

    def get_column_types(self):
        return [np.dtype("float64")]

    def data_hash(self):
        return 0

    def depends_on(self):
        return QueryTreeNodeDependency()


def test_derived_column_statement(text_conn):
    conn = text_conn
    table = TableNode(conn, "t", ["a", "b c"], row_labels=["L"])
    node = DerivedColumnNode(conn, table, ColumnPlan(conn, ['"a" + 1']), 'n"ew')
    assert_same_sql(
        conn.generate_derived_columns_sql(node),
        f'SELECT "{ORDER}", "L", "a", "b c", "a" + 1 AS "n""ew" FROM ({table.generate_sql()}) AS MARLIX_INPUT',
        conn,
    )


@pytest.mark.parametrize(
    "given",
    [
        # Expressions come without aliases and are used whole: text that looks like an alias
        # inside a cast, a literal or a quoted name stays where it is.
        "CAST(\"a\" AS DOUBLE PRECISION)",
        "CASE WHEN \"a\" = 'x AS y' THEN 1 ELSE 0 END",
        "\"col AS x\" * 2",
    ],
)
def test_derived_column_takes_the_expression_whole(text_conn, given):
    conn = text_conn
    node = DerivedColumnNode(conn, TableNode(conn, "t", ["a"]), ColumnPlan(conn, [given]), "n")
    columns = selected_expressions(conn.generate_derived_columns_sql(node), conn)
    assert list(columns) == [ORDER, LABELS, "a", "n"] and columns["n"] == expression(given, conn)


def test_derived_column_from_a_predicate_and_refusals(text_conn):
    conn = text_conn
    table = TableNode(conn, "t", [])
    node = DerivedColumnNode(conn, table, ColumnPlan(conn, [], ['"a" > 1  ']), "n")
    # No data columns in the input: the select list goes straight from the labels to the column.
    columns = selected_expressions(conn.generate_derived_columns_sql(node), conn)
    assert list(columns) == [ORDER, LABELS, "n"] and columns["n"] == expression('"a" > 1', conn)
    for expressions in ([], ['"a"', '"b"']):
        node = DerivedColumnNode(conn, table, ColumnPlan(conn, expressions), "n")
        with pytest.raises(NotImplementedError, match=r"\[MARLIX-100113\]$"):
            conn.generate_derived_columns_sql(node)


class DummiesRecorder(postgres_dialect):
    calls = []

    def generate_get_dummies_command(self, *args):
        self.calls.append(args)
        return "S"


def test_get_dummies_hands_the_inputs_names_to_the_dialect(monkeypatch):
    monkeypatch.setattr(SqlConnection, "__abstractmethods__", frozenset())
    conn = SqlConnection(None, DummiesRecorder())
    table = TableNode(conn, "t", ["a", "k"], row_labels=["L"])
    node = GetDummiesNode(conn, table, "k", ["x", None], "p", "_")
    assert node.generate_sql() == "S"
    assert DummiesRecorder.calls == [
        (["a"], "k", ["x", None], ORDER, ["L"], ["a", "k"], ["L"], ORDER, table.generate_sql(), "p", "_", None),
    ]


@pytest.fixture
def table(client, monkeypatch):
    conn = connection(client, monkeypatch)
    make_table(conn, "t", [(0, 10, "3"), (2, 12, "1"), (5, 15, "2")], ["x"])
    return conn, TableNode(conn, "t", ["x"], types=[np.dtype("O")])


def _build(conn, node, method):
    x = conn._dialect.format_name("x")
    if method == "derived":
        plan = ChangeColumns(conn, node, ["c"], [x], [np.dtype("O")])
        return DerivedColumnNode(conn, node, plan, "c")
    if method == "dummies":
        return GetDummiesNode(conn, node, "x", ["1", "3"], "x", "_")
    # The expanding rank of each text (method "min"), in the dialect's own form of the join's
    # aggregates.
    kwargs = {"purpose": "expanding", "view_names": ["T1", "T2"], "window": 1, "win_func": "RANK", "method": "min"}
    rank = conn.generate_with_cross_join_col_expr("x", kwargs=dict(kwargs))
    return WithClauseCrossJoin(conn, node, ["x"], [rank], [np.dtype("float64")], kwargs=kwargs)


METHODS = {
    "derived": "generate_derived_columns_sql",
    "dummies": "generate_get_dummies_query",
    "cross_join": "generate_with_cross_join_full_command",
}


@pytest.mark.parametrize("method", list(METHODS))
def test_long_input_statements_go_through_a_table(table, configuration, monkeypatch, caplog, method):
    conn, node = table
    caplog.set_level(logging.DEBUG, logger="marlix.core.sql_connection")
    limit = len(node.generate_sql())
    expected_rows = {
        "derived": [(0, 10, "3", "3"), (2, 12, "1", "1"), (5, 15, "2", "2")],
        "dummies": [(0, 10, False, True), (2, 12, True, False), (5, 15, False, False)],
        "cross_join": [(0, 10, 1.0), (2, 12, 1.0), (5, 15, 2.0)],  # "3", then "1" first, then "2" second
    }[method]

    configuration(True)
    monkeypatch.setattr(common, "__SQL_QUERY_LEN_LIMIT__", limit + 1)
    inline = _build(conn, node, method)
    assert node.generate_sql() in inline.generate_sql() and conn.statements_run == []
    assert conn.rows(inline) == expected_rows

    monkeypatch.setattr(common, "__SQL_QUERY_LEN_LIMIT__", limit)
    masked = _build(conn, node, method)
    sql = masked.generate_sql()
    table_name = held_table(conn, sql, node.generate_sql())
    assert _build(conn, node, method).generate_sql() == sql and conn.statements_run == []
    assert any(METHODS[method] in r.getMessage() for r in caplog.records)
    assert conn.rows(masked) == expected_rows
    # One table per node, though the self cross join reads its input twice.
    assert made(conn, table_name) == 1

    configuration(False)
    assert node.generate_sql() in _build(conn, node, method).generate_sql()
