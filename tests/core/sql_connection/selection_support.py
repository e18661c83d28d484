"""Support for the tests of the base connection's projection and selection SQL: the base
connection with the engine's own dialect over a real database client, and an input node over
a table whose order numbers the test chooses (with gaps, as after a selection)."""

import re

import numpy as np

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__ as ORDER
from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__ as LABELS
from marlix.core.query_tree import QueryTreeNode, QueryTreeNodeDependency
from marlix.core.sql_connection import SQLConnection
from marlix.engines.bigquery.bigquery_dialect import bigquery_dialect
from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect
from marlix.engines.mssql.mssql_dialect import mssql_dialect
from marlix.engines.postgres.postgres_dialect import postgres_dialect
from marlix.engines.redshift.redshift_dialect import redshift_dialect
from marlix.engines.snowflake.snowflake_dialect import snowflake_dialect


class SqlConnection(SQLConnection):
    """The base connection over a database client; records every statement it runs."""

    def initialize(self, connection, dialect):
        self.statements_run = []

    def run_query_and_return_results(self, sql):
        self.prepare_statement(sql)
        self.statements_run.append(sql)
        run(self._connection, sql)

    def rows(self, node):
        """The node's rows, ordered by its order column, as (order, labels..., data...) tuples."""
        names = [node.get_order_column_name()] + node.get_row_labels_column_names() + node.get_column_names()
        select_list = ", ".join(self.format_names_list(names))
        sql = f"SELECT {select_list} FROM ({node.generate_sql()}) AS q ORDER BY 1"
        self.prepare_statement(sql)
        return [tuple(_plain(v) for v in row) for row in run(self._connection, sql).fetchall()]


class MSSQLSqlConnection(SqlConnection):
    """The base connection over pymssql: its tables are the session's "#" tables, named as the
    SQL Server engine names them."""

    held_table_prefix = "#marlix_"

    def copy_table_name(self):
        from marlix.engines.mssql.connection import MSSQLConnection

        return MSSQLConnection.copy_table_name(self)

    def create_temp_table_name(self):
        name = self.copy_table_name()
        self._result_cache.note_own_table(name)
        return name


def held_table(conn, sql, long_text):
    """The temporary table that `sql` reads in place of `long_text`. Generating `sql` ran
    nothing: the table is made only when a statement that reads it runs."""
    assert long_text not in sql and conn.statements_run == []
    [name] = [name for name in conn._held_tables if name in sql]
    assert f"FROM {conn.format_name(name)}" in sql
    return name


def makes_table(statement, table=r"\S+"):
    """Whether `statement` makes the table `table` (as the dialect writes its name): a CREATE,
    or T-SQL's SELECT ... INTO."""
    return bool(re.match(rf"\s*(CREATE\b.*{table}|SELECT\b.* INTO {table} )", statement, re.S))


def made(conn, name):
    """How many statements that made the table `name` have run."""
    table = re.escape(conn.format_name(name))
    return sum(1 for statement in conn.statements_run if makes_table(statement, table))


def connection(client, monkeypatch):
    """The base connection over `client` (a DuckDB, psycopg, Redshift, BigQuery, Snowflake or pymssql
    connection), with the dialect of the client's database."""
    # Only the operations under test are called; the others are other parts' and absent here.
    for klass in (SqlConnection, MSSQLSqlConnection):
        monkeypatch.setattr(klass, "__abstractmethods__", frozenset())
    modules = [cls.__module__.lstrip("_") for cls in type(client).__mro__]
    if any(module.startswith("duckdb") for module in modules):
        return SqlConnection(client, duckdb_dialect())
    if any(module.startswith("redshift_connector") for module in modules):
        return SqlConnection(client, redshift_dialect())
    if any(module.startswith("google.cloud.bigquery") for module in modules):
        return SqlConnection(client, bigquery_dialect())
    if any(module.startswith(("snowflake", "fakesnow")) for module in modules):
        return SqlConnection(client, snowflake_dialect())
    if _is_pymssql(client):
        return MSSQLSqlConnection(client, mssql_dialect())
    return SqlConnection(client, postgres_dialect())


def _is_pymssql(client):
    # pymssql's connection, or the tests' stand-in for it.
    return "pymssql" in type(client).__module__


def run(client, sql):
    """Runs `sql` on `client` and gives its cursor: through a cursor where the client has no
    execute of its own (pymssql's connection; BigQuery's DB-API connection, its plain table
    names in the test's dataset)."""
    if hasattr(client, "execute"):
        return client.execute(sql)
    if _is_pymssql(client):
        cursor = client.cursor()
        cursor.execute(sql)
        return cursor
    from google.cloud import bigquery

    cursor = client.cursor()
    dataset = f"{client._client.project}.{client.marlix_test_dataset}"
    cursor.execute(sql, job_config=bigquery.QueryJobConfig(default_dataset=dataset))
    return cursor


def _plain(value):
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return value


class TableNode(QueryTreeNode):
    """An input node over a table with the data columns `names`, the order column and the
    default row-label column."""

    def __init__(self, conn, table, names, types=None, row_labels=(LABELS,)):
        super().__init__(conn)
        self._table = table
        self._names = list(names)
        self._types = list(types) if types is not None else [np.dtype("int64")] * len(self._names)
        self._row_labels = list(row_labels)

    def generate_sql(self):
        columns = [ORDER] + self._row_labels + self._names
        return f"SELECT {', '.join(self._conn.format_names_list(columns))} FROM {self._conn.format_name(self._table)}"

    def get_column_names(self):
        return self._names

    def get_column_types(self):
        return self._types

    def get_row_labels_column_names(self):
        return self._row_labels

    def data_hash(self):
        return hash(self._table)

    def depends_on(self):
        return QueryTreeNodeDependency()


def make_table(conn, table, rows, names):
    """A table of (order, label, data...) rows; `names` are the data column names."""
    # Whole numbers and texts, under the type names of the connection's dialect; the table's
    # name is one name, dots and all, as the node reads it.
    types = [np.dtype("int64")] * 2 + [np.dtype("O")] * len(names)
    # A table of the name left by an earlier test goes first (BigQuery's test dataset is kept
    # between tests).
    run(conn._connection, f"DROP TABLE IF EXISTS {conn.format_name(table)}")
    create = conn._dialect.generate_create_table_command("T", [ORDER, LABELS, *names], types, None, None, False, False)
    run(conn._connection, create.replace(conn._dialect.format_table_name("T"), conn.format_name(table), 1))
    for row in rows:
        values = ", ".join(conn.format_value_by_type(v) for v in row)
        run(conn._connection, f"INSERT INTO {conn.format_name(table)} VALUES ({values})")
    return table
