"""Support for the tests of the base connection's projection and selection SQL: a connection
made of those SQL mixins over a real database client, and an input node over a table whose
order numbers the test chooses (with gaps, as after a selection)."""

import random
import string

import numpy as np
import pandas

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__ as ORDER
from marlix.core.common import __MARLIX_ROW_LABELS_COLUMN_NAME__ as LABELS
from marlix.core.query_tree import QueryTreeNode, QueryTreeNodeDependency
from marlix.core.sql_connection.projection import ProjectionSQLMixin
from marlix.core.sql_connection.selection import SelectionSQLMixin


def quote(name):
    return '"' + str(name).replace('"', '""') + '"'


class _Dialect:
    """The PostgreSQL family's forms of the few dialect operations these statements use."""

    def generate_subselect_expression(self, sql):
        return "(" + sql + ") AS MARLIX_INPUT"

    def generate_temp_table_for_subquery(self, temp_table_name, query):
        return [f"CREATE TEMP TABLE {quote(temp_table_name)} AS ({query})", f"SELECT * FROM {quote(temp_table_name)}"]

    def generate_create_temp_table_for_wherein(self, temp_table_name, rowids, batch=2):
        batches = [rowids[i : i + batch] for i in range(0, len(rowids), batch)]
        values = [", ".join(f"({literal(v)})" for v in part) for part in batches]
        column = quote("_MARLIX_TEMP_ROW_ID_")
        statements = [f"CREATE TEMP TABLE {quote(temp_table_name)} AS SELECT * FROM (VALUES {values[0]}) AS t({column})"]
        statements += [f"INSERT INTO {quote(temp_table_name)} VALUES {part}" for part in values[1:]]
        return statements + [f"SELECT {column} FROM {quote(temp_table_name)}"]

    def generate_reorder_columns_statement(self, input_node_sql, column_list):
        return "SELECT " + ", ".join(quote(c) for c in column_list) + " from (" + input_node_sql + ")"

    def generate_replace_values_statement(self, input_node_sql, column_list, name, mapping):
        return ("REPLACE", input_node_sql, column_list, name, mapping)


def literal(value):
    if value is None or (isinstance(value, float) and np.isnan(value)):
        return "NULL"
    if isinstance(value, (bool, np.bool_)):
        return "TRUE" if value else "FALSE"
    if isinstance(value, str):
        return "'" + value.replace("'", "''") + "'"
    if isinstance(value, pandas.Timestamp):
        return f"TIMESTAMP '{value.isoformat(sep=' ')}'"
    return repr(value.item() if isinstance(value, np.generic) else value)


class SqlConnection(ProjectionSQLMixin, SelectionSQLMixin):
    """The selection SQL over a database client; records every statement it runs."""

    def __init__(self, client=None):
        self._client = client
        self._dialect = _Dialect()
        self.statements_run = []

    def format_name(self, name):
        return quote(name)

    def format_names_list(self, names):
        return [quote(name) for name in names]

    def format_value_by_type(self, value):
        return literal(value)

    def generate_subselect_expression(self, sql):
        return self._dialect.generate_subselect_expression(sql)

    def generate_equal_null_predicate(self, lhs, rhs):
        return f"{lhs} IS NOT DISTINCT FROM {rhs}"

    def get_order_and_labels_column_strings(self, node):
        return ", ".join([quote(node.get_order_column_name())] + [quote(n) for n in node.get_row_labels_column_names()])

    def create_temp_table_name(self):
        return "Marlix_" + "".join(random.choices(string.ascii_lowercase, k=10))

    def run_query_and_return_results(self, sql):
        self.statements_run.append(sql)
        if self._client is not None:
            self._client.execute(sql)

    def rows(self, node):
        """The node's rows, ordered by its order column, as (order, labels..., data...) tuples."""
        names = [node.get_order_column_name()] + node.get_row_labels_column_names() + node.get_column_names()
        sql = f"SELECT {', '.join(quote(n) for n in names)} FROM ({node.generate_sql()}) AS q ORDER BY 1"
        return [tuple(_plain(v) for v in row) for row in self._client.execute(sql).fetchall()]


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
        return f"SELECT {', '.join(quote(c) for c in columns)} FROM {quote(self._table)}"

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


def make_table(client, table, rows, names):
    """A table of (order, label, data...) rows; `names` are the data column names."""
    columns = [quote(ORDER) + " BIGINT", quote(LABELS) + " BIGINT"] + [quote(n) + " TEXT" for n in names]
    client.execute(f"CREATE TABLE {quote(table)} ({', '.join(columns)})")
    for row in rows:
        client.execute(f"INSERT INTO {quote(table)} VALUES ({', '.join(literal(v) for v in row)})")
    return table
