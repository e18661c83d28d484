"""What the base-connection tests run on: small engine connections over DuckDB and PostgreSQL,
a dialect that writes PostgreSQL-family SQL both databases run, and stand-in query-tree nodes."""

import datetime
import math

import numpy as np
import pandas

from marlix.core.common import __MARLIX_ORDER_COLUMN_NAME__, __MARLIX_ROW_LABELS_COLUMN_NAME__
from marlix.core.sql_connection import SQLConnection

ORDER = __MARLIX_ORDER_COLUMN_NAME__
LABELS = __MARLIX_ROW_LABELS_COLUMN_NAME__


class FamilyDialect:
    """The PostgreSQL-family statements the base connection asks for, as both DuckDB and
    PostgreSQL run them. The order column of an uploaded table is a plain BIGINT that the
    upload fills, the layout of the engines that upload by INSERT."""

    _types = {"i": "BIGINT", "u": "BIGINT", "f": "DOUBLE PRECISION", "b": "BOOLEAN", "O": "TEXT"}

    def format_name(self, name):
        return '"' + str(name).replace('"', '""') + '"'

    def format_names_list(self, names):
        return [self.format_name(name) for name in names]

    def is_query_like(self, text):
        return text.lstrip(" \n(").upper().startswith(("SELECT", "WITH"))

    def format_table_name(self, table_or_query):
        if self.is_query_like(table_or_query):
            return f"({table_or_query})"
        return ".".join(self.format_name(part) for part in table_or_query.split("."))

    def _text(self, text):
        return "'" + text.replace("'", "''") + "'"

    def format_value_by_type(self, value):
        if value is None or value is pandas.NaT or (isinstance(value, float) and math.isnan(value)):
            return "NULL"
        if isinstance(value, (bool, np.bool_)):
            return "TRUE" if value else "FALSE"
        if isinstance(value, (int, np.integer)):
            return str(int(value))
        if isinstance(value, (float, np.floating)):
            if math.isinf(value):
                return f"'{'-' if value < 0 else ''}Infinity'::DOUBLE PRECISION"
            return repr(float(value))
        if isinstance(value, str):
            return self._text(value)
        if isinstance(value, pandas.Timestamp):
            kind = "TIMESTAMP" if value.tz is None else "TIMESTAMPTZ"
            return f"{kind} {self._text(value.isoformat(sep=' '))}"
        if isinstance(value, datetime.date):
            return f"DATE {self._text(value.isoformat())}"
        raise TypeError(f"cannot write {value!r}")

    format_value = format_value_by_type

    def _type(self, dtype):
        dtype = pandas.api.types.pandas_dtype(dtype)
        if dtype.kind == "M":
            return "TIMESTAMPTZ" if getattr(dtype, "tz", None) is not None else "TIMESTAMP"
        if dtype.kind not in self._types:
            raise RuntimeError(f"no type for {dtype}")
        return self._types[dtype.kind]

    def generate_create_table_command(
        self, table_name, column_names, column_types, order_column_name, order_column_type, is_temp, is_global_temp
    ):
        columns = [f"{self.format_name(n)} {self._type(t)}" for n, t in zip(column_names, column_types)]
        if order_column_name:
            columns.append(f"{self.format_name(order_column_name)} {self._type(order_column_type)}")
        temporary = "TEMPORARY " if is_temp and not is_global_temp else ""
        return f"CREATE {temporary}TABLE {self.format_table_name(table_name)} ({', '.join(columns)})"

    def generate_insert_rows_command(self, table_name, column_names, row_labels_column_names, index, index_label, input_query):
        data = [self.format_name(n) for n in column_names if n not in row_labels_column_names]
        targets, selected = list(data), list(data)
        if index:
            if isinstance(index_label, str) and index_label and len(row_labels_column_names) == 1:
                targets.append(self.format_name(index_label))
                selected.append(f"{self.format_name(row_labels_column_names[0])} AS {self.format_name(index_label)}")
            else:
                targets += self.format_names_list(row_labels_column_names)
                selected += self.format_names_list(row_labels_column_names)
        return (
            f"INSERT INTO {self.format_table_name(table_name)} ({', '.join(targets)}) "
            f"SELECT {', '.join(selected)} FROM ({input_query}) AS MARLIX_INPUT"
        )

    def generate_create_temp_table_with_rowid_command(self, temp_table_name, sql_query):
        source = self.format_table_name(sql_query)
        if self.is_query_like(sql_query):
            source += " AS MARLIX_SOURCE"
        return (
            f"CREATE TEMPORARY TABLE {self.format_name(temp_table_name)} AS "
            f"SELECT *, ROW_NUMBER() OVER () - 1 AS {self.format_name(ORDER)} FROM {source}"
        )

    def generate_read_table_command(self, table_name, column_list=None, skipfooter=0):
        if column_list is None:
            return f"SELECT * FROM {self.format_table_name(table_name)}"
        columns = list(column_list)
        selected = self.format_names_list(columns)
        if ORDER not in columns:
            selected.append(self.format_name(ORDER))
        if LABELS not in columns:
            selected.append(f"{self.format_name(ORDER)} AS {self.format_name(LABELS)}")
        return f"SELECT {', '.join(selected)} FROM {self.format_table_name(table_name)}"

    def generate_read_sp_temp_table(self, table_name, column_names, row_labels_column_name):
        names = [*column_names, row_labels_column_name]
        if ORDER not in names:
            names.append(ORDER)
        return f"SELECT {', '.join(self.format_names_list(names))} FROM {self.format_table_name(table_name)}"

    def generate_read_table_metadata_statement(self, table_or_query):
        source = self.format_table_name(table_or_query)
        if self.is_query_like(table_or_query):
            source += " AS MARLIX_SOURCE"
        return f"SELECT * FROM {source} LIMIT 0"

    def generate_select_count_star_statement(self, table_or_query):
        return f"SELECT COUNT(*) FROM {self.generate_subselect_expression(table_or_query)}"

    def generate_get_unique_values(self, input_node_sql, column_name):
        return f"SELECT DISTINCT {self.format_name(column_name)} FROM {self.generate_subselect_expression(input_node_sql)}"

    def generate_drop_table_command(self, table_name):
        return f"DROP TABLE {self.format_table_name(table_name)}"

    def generate_subselect_expression(self, input_sql):
        return f"({input_sql}) AS MARLIX_INPUT"

    def generate_find_last_altered_time_command(self, database_name, schema_name, table_name):
        return (
            "SELECT last_altered FROM changes WHERE db = "
            f"{self._text(database_name)} AND sch = {self._text(schema_name)} AND tab = {self._text(table_name)}"
        )


class Unbuilt:
    """Answers the operations these tests never reach, so the engine classes can be made."""

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        engine_classes = [base for base in cls.__mro__ if issubclass(base, SQLConnection) and base is not SQLConnection]
        for name in SQLConnection.__abstractmethods__:
            if not any(name in vars(base) for base in engine_classes):
                setattr(cls, name, _unbuilt(name))


def _unbuilt(name):
    def operation(self, *args, **kwargs):
        raise NotImplementedError(f"{name} is not needed by these tests")

    return operation


class _Engine(SQLConnection):
    def __init__(self, connection, dialect=None):
        self.statements = []  # every statement run, in order
        self.fetches = []  # every query fetched as a frame past the cache
        super().__init__(connection, FamilyDialect() if dialect is None else dialect)

    def initialize(self, connection, dialect):
        pass

    def to_pandas(self, tree_node, enforce_row_limit=True):
        columns = tree_node.get_column_names() + tree_node.get_row_labels_column_names()
        sql = (
            f"SELECT {', '.join(self.format_names_list(columns))} "
            f"FROM {self.generate_subselect_expression(tree_node.generate_sql())} ORDER BY {self.format_name(ORDER)}"
        )
        if enforce_row_limit:
            sql += " " + self.generate_limit_clause()
        return self.run_query_and_return_dataframe(sql, use_cache=True)

    def materialize_pandas_dataframe_as_table(self, table_name, pandas_dataframe, order_column_name):
        return self.default_materialize_pandas_dataframe_as_table(table_name, pandas_dataframe, order_column_name)


class DuckDBEngine(Unbuilt, _Engine):
    name = "duckdb"

    def run_query_and_return_results(self, query):
        self.statements.append(query)
        return self._connection.execute(query).fetchall()

    def _run_query_and_return_dataframe_uncached(self, query):
        self.fetches.append(query)
        return self._connection.execute(query).df()

    def table_exists(self, table_name):
        import duckdb

        try:
            self.run_query_and_return_results(self._dialect.generate_read_table_metadata_statement(table_name))
        except duckdb.CatalogException:
            return False
        return True

    def get_last_table_update_time(self, table_name):
        return None

    def user_write(self, sql):
        """A change made by the user on their own client, past marlix."""
        self._connection.execute(sql)


_PG_TYPES = {16: "bool", 20: "int64", 21: "int64", 23: "int64", 700: "float64", 701: "float64", 1114: "datetime64[ns]"}


class PostgresEngine(Unbuilt, _Engine):
    name = "postgres"

    def run_query_and_return_results(self, query):
        self.statements.append(query)
        with self._connection.cursor() as cursor:
            cursor.execute(query)
            if cursor.description is None:
                return pandas.DataFrame()
            return _frame(cursor.fetchall(), cursor.description)

    def _run_query_and_return_dataframe_uncached(self, query):
        self.fetches.append(query)
        return super()._run_query_and_return_dataframe_uncached(query)

    def table_exists(self, table_name):
        import psycopg

        try:
            self.run_query_and_return_results(self._dialect.generate_read_table_metadata_statement(table_name))
        except psycopg.errors.UndefinedTable:
            return False
        return True

    def get_last_table_update_time(self, table_name):
        return 0

    def user_write(self, sql):
        self._connection.execute(sql)


def _frame(rows, description):
    names = [column.name for column in description]
    frame = pandas.DataFrame.from_records(rows, columns=names) if rows else pandas.DataFrame(columns=names)
    for i, column in enumerate(description):
        dtype = _PG_TYPES.get(column.type_code)
        if column.type_code == 1184:
            frame[names[i]] = pandas.to_datetime(frame[names[i]], utc=True)
        elif dtype is not None and not frame[names[i]].isna().any():
            frame[names[i]] = frame[names[i]].astype(dtype)
    return frame


class Node:
    """A query-tree node reduced to what the connection reads of it."""

    def __init__(self, sql, columns, labels=(LABELS,), order=ORDER):
        self.sql, self.columns, self.labels, self.order = sql, list(columns), list(labels), order

    def generate_sql(self):
        return self.sql

    def get_column_names(self):
        return list(self.columns)

    def get_row_labels_column_names(self):
        return list(self.labels)

    def get_order_column_name(self):
        return self.order

    def get_root(self):
        return self


def table_node(conn, table, columns):
    """The node over a table the connection copied, read through the copy."""
    copy = conn.materialize_table(table, conn.create_temp_table_name())
    return Node(conn.generate_select(copy, columns), columns)
