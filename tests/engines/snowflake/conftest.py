import pytest

from marlix.core import common
from marlix.engines.reader_support import engine_connection_registry
from marlix.engines.snowflake.io import SnowflakeIO
from tests.engines.snowflake.fake_connector import FakeSnowflake


class StatementsDialect:
    """The statements of the Snowflake dialect that the connection asks for, written here as
    plain text so that the connection's own steps (what it sends, in which order, what it
    does with the answers) are tested apart from the dialect's text, which its own tests
    check."""

    def format_name(self, name):
        return '"' + str(name).replace('"', '""') + '"'

    def format_names_list(self, names):
        return [self.format_name(name) for name in names]

    def format_table_name(self, name):
        return self.format_name(name)

    def is_query_like(self, text):
        return text.lstrip().upper().startswith(("SELECT", "WITH"))

    def generate_query_timeout_command(self, timeout):
        return f"ALTER SESSION SET STATEMENT_TIMEOUT_IN_SECONDS={timeout}"

    def generate_query_tag_command(self):
        return "ALTER SESSION SET QUERY_TAG='MARLIX QUERY'"

    def generate_abort_detached_queries_command(self):
        return "ALTER SESSION SET ABORT_DETACHED_QUERY=TRUE;"

    def generate_get_current_database_command(self):
        return "SELECT CURRENT_DATABASE()"

    def generate_open_transaction_count_probe(self):
        return "SELECT IFF(CURRENT_TRANSACTION() IS NULL, 0, 1)"

    def generate_get_current_schema_command(self):
        return "SELECT CURRENT_SCHEMA()"

    def generate_read_table_metadata_statement(self, name):
        return f"SELECT * FROM {self.format_table_name(name)} LIMIT 1"

    def generate_find_last_altered_time_command(self, database, schema, table):
        return f"SELECT LAST_ALTERED FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_CATALOG = '{database}' AND TABLE_NAME = '{table}'"

    def generate_create_temp_table_with_rowid_command(self, copy, source):
        return f"CREATE TEMP TABLE {self.format_name(copy)} AS SELECT * FROM {self.format_table_name(source)}"

    def generate_drop_table_command(self, table):
        return f"DROP TABLE IF EXISTS {self.format_table_name(table)}"

    def generate_put_command(self, file_path, table_name):
        return "put 'file://" + file_path.replace("\\", "/") + "' @%" + table_name

    def generate_get_command(self, stage_path, local_path):
        return "get @" + stage_path + " file://" + local_path + ";"

    def generate_remove_file_from_staging_command(self, stage_path):
        return "REMOVE @" + stage_path

    def generate_create_table_command(self, table, names, types, order, order_type, is_temp, is_global):
        columns = ", ".join(f"{self.format_name(name)} {dtype}" for name, dtype in zip(names, types))
        return f"CREATE TEMPORARY TABLE {self.format_table_name(table)} ( {columns} )"

    def generate_copy_into_table_command(self, table, names, types, sep, header, date_format, na_values, on_bad_lines):
        skip = header + 1 if isinstance(header, int) else 0
        tail = " ON_ERROR=CONTINUE" if on_bad_lines == "skip" else ""
        return f"COPY INTO {table} FROM @%{table} sep={sep!r} SKIP_HEADER={skip}{tail}"

    def generate_copy_into_table_parquet_command(self, table, names, files, hive_partitioning):
        return f"COPY INTO {table} FROM @%{table} FILE_FORMAT=(TYPE=PARQUET)"

    def generate_copy_into_stage_command(self, columns, query, file_name, sep, header, date_format, na_rep):
        return f"COPY INTO @~/{file_name} FROM (SELECT {', '.join(columns)} FROM ({query})) HEADER={header}"

    def generate_first_row_query(self, query, select_items):
        return f"WITH INNER_QUERY AS ({query}) SELECT {select_items} FROM INNER_QUERY LIMIT 1"

    def generate_most_list_items_query(self, list_expression, query):
        return f"SELECT MAX(COALESCE(ARRAY_SIZE({list_expression}), 1)) - 1 FROM ({query})"

    def get_database_type_for_pandas_type(self, dtype):
        return {"int64": "BIGINT", "float64": "REAL", "object": "TEXT", "bool": "BOOLEAN"}[str(dtype)]

    def generate_udf_function_body(self, apply_type, na_action, pickled_arguments):
        from marlix.core.common import APPLY_FUNCTION

        arguments = "__import__('pickle').loads(__import__('base64').b64decode('" + pickled_arguments + "'))"
        if apply_type == APPLY_FUNCTION.ELEMENT_WISE:
            action = repr(na_action) if na_action else "None"
            return (
                "def func(x):\n            args, kwargs = " + arguments
                + "\n            return x.map(lambda v: self._func(v, *args, **kwargs), na_action=" + action + ")\n                "
            )
        return "def func(x):\n            args, kwargs = " + arguments + "\n            return self._func(x, *args, **kwargs)\n                "

    def generate_apply_command(self, sql, function_name, names, types, output_names, alias_map):
        return f"SELECT * FROM ({sql}), TABLE({function_name}(...))"

    def generate_create_table_for_sp_command(self, table, names, types, row_labels, row_labels_type):
        return f"CREATE TEMPORARY TABLE {self.format_table_name(table)} (...)"

    def generate_stored_procedure_call(self, query, function_name, table, row_labels):
        return f"CALL {function_name}('...')"

    def generate_read_sp_temp_table(self, table, names, row_labels):
        return f"SELECT {', '.join(self.format_names_list(names))}, {row_labels} FROM {table}"


@pytest.fixture(autouse=True)
def fresh_reader_state(monkeypatch):
    """Every test starts without a kept engine connection and with the default configuration."""
    monkeypatch.setattr(SnowflakeIO, "marlix_snowflake_connection", None)
    monkeypatch.setattr(SnowflakeIO, "_engine_connections", engine_connection_registry())
    saved = common.get_execution_configuration()
    common.set_execution_configuration(common.ExecutionConfiguration(10000, True, 600, None, False))
    yield
    common.set_execution_configuration(saved)


@pytest.fixture
def fake_con():
    con = FakeSnowflake()
    yield con
    con.close()


@pytest.fixture
def statements_dialect():
    return StatementsDialect()


@pytest.fixture
def make_connection(fake_con, statements_dialect):
    """An engine connection over the fake client, its set-up statements cleared from the log."""
    from marlix.engines.snowflake.connection import MarlixSnowflakeConnection

    def make(con=fake_con, clear=True):
        connection = MarlixSnowflakeConnection(con, statements_dialect)
        if clear:
            con.statements.clear()
        return connection

    return make
