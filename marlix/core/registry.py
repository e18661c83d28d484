"""Which database engine serves a user's connection object, and that engine's readers.

Loading this module probes each database client library once. A library that is not
installed simply serves no connections; one that is installed but older than the version
this system needs stops the load with a coded assertion error.
"""

import importlib.util
from enum import Enum

from packaging import version

from marlix.core.common import built_module
from marlix.core.error_codes import MarlixError, SettingTypeError, make_exception


def _require(installed, floor, code, message):
    if version.parse(installed) < version.parse(floor):
        raise make_exception(AssertionError, code, message)


# The clients are probed in this order; the first one that is too old ends the load.
try:
    import duckdb

    check_duckdb = True
    _require(
        duckdb.__version__,
        "0.8.0",
        MarlixError.MARLIX_DUCKDB_VERSION_ERROR,
        "Marlix requires duckdb>=0.8, please `pip install marlix[duckdb]` to upgrade.",
    )
except ImportError:
    check_duckdb = False

try:
    import snowflake.connector

    check_snowflake = True
    _require(
        snowflake.connector.__version__,
        "3.0.2",
        MarlixError.MARLIX_SNOWFLAKE_VERSION_ERROR,
        "Marlix requires snowflake-connector-python[pandas]>3.0.2, please `pip install marlix[snowflake]` to upgrade.",
    )
except ImportError:
    check_snowflake = False

try:
    from google.cloud import bigquery
    from google.cloud.bigquery import dbapi

    check_bigquery = True
    _require(
        bigquery.__version__,
        "3.8.0",
        MarlixError.MARLIX_BIGQUERY_VERSION_ERROR,
        "Marlix requires google-cloud-bigquery>=3.8.0, please `pip install marlix[bigquery]` to upgrade.",
    )
except ImportError:
    check_bigquery = False

try:
    import psycopg

    check_postgres = True
except ImportError:
    check_postgres = False

try:
    import redshift_connector

    check_redshift = True
except ImportError:
    check_redshift = False

try:
    import polars  # noqa: F401  (only whether it imports)

    check_polars = True
except ImportError:
    check_polars = False

try:
    import pymssql

    check_mssql = True
except ImportError:
    check_mssql = False


class EngineEnum(Enum):
    UNSUPPORTED = "unsupported"
    SNOWFLAKE = "snowflake"
    BIGQUERY = "bigquery"
    DUCKDB = "duckdb"
    POSTGRESQL = "postgres"
    REDSHIFT = "redshift"
    POLARS = "polars"
    MSSQL = "mssql"


def get_connection_type(con):
    """The engine that serves `con`; UNSUPPORTED for an object no engine knows."""
    if check_snowflake and isinstance(con, snowflake.connector.connection.SnowflakeConnection):
        return EngineEnum.SNOWFLAKE
    if check_bigquery and isinstance(con, dbapi.Connection):
        return EngineEnum.BIGQUERY
    if check_duckdb and isinstance(con, duckdb.DuckDBPyConnection):
        return EngineEnum.DUCKDB
    if check_postgres and isinstance(con, psycopg.Connection):
        return EngineEnum.POSTGRESQL
    if check_redshift and isinstance(con, redshift_connector.Connection):
        return EngineEnum.REDSHIFT
    if check_polars and isinstance(con, str) and con == "polars":
        return EngineEnum.POLARS
    if check_mssql and isinstance(con, pymssql.Connection):
        return EngineEnum.MSSQL
    return EngineEnum.UNSUPPORTED


def _reader_class(connection_type):
    # Imported on first use, so an engine's reader module loads only once it serves a call.
    if connection_type is EngineEnum.SNOWFLAKE:
        return "Snowflake", built_module("marlix.engines.snowflake.io", "The Snowflake engine").SnowflakeIO
    if connection_type is EngineEnum.BIGQUERY:
        return "Google BigQuery", built_module("marlix.engines.bigquery.io", "The Google BigQuery engine").BigQueryIO
    if connection_type is EngineEnum.DUCKDB:
        from marlix.engines.duckdb.io import DuckDBIO

        return "DuckDB", DuckDBIO
    if connection_type is EngineEnum.POSTGRESQL:
        from marlix.engines.postgres.io import PostgresIO

        return "PostgreSQL", PostgresIO
    if connection_type is EngineEnum.POLARS:
        # Nothing reads through Polars yet; say so rather than fail on a missing module.
        raise make_exception(
            NotImplementedError,
            MarlixError.POLARS_ENGINE_NOT_IMPLEMENTED,
            "Marlix does not support Polars as an engine yet",
        )
    if connection_type is EngineEnum.REDSHIFT:
        return "Amazon Redshift", built_module("marlix.engines.redshift.io", "The Amazon Redshift engine").RedshiftIO
    if connection_type is EngineEnum.MSSQL:
        return "Microsoft SQL Server", built_module("marlix.engines.mssql.io", "The Microsoft SQL Server engine").MSSQLIO
    return None


def get_connection_attributes(connection_type):
    """Display name, short name and the four reader entry points of an engine."""
    attributes = {
        "name": "Unknown",
        "dbtype": None,
        "read_sql_fn": None,
        "read_csv_fn": None,
        "read_parquet_fn": None,
        "from_pandas_fn": None,
    }
    found = _reader_class(connection_type)
    if found is None:
        return attributes
    name, reader = found
    attributes["name"] = name
    attributes["dbtype"] = connection_type.value
    attributes["read_sql_fn"] = reader.read_sql
    attributes["read_csv_fn"] = reader.read_csv
    if connection_type is not EngineEnum.BIGQUERY:
        attributes["read_parquet_fn"] = reader.read_parquet
    attributes["from_pandas_fn"] = reader.from_pandas
    return attributes


# The client connection each engine reads through, as a user makes it; with the module of
# the engine's readers and whether its client library imports.
_CLIENT_CONNECTIONS = (
    ("a DuckDB connection (duckdb.connect(...))", "marlix.engines.duckdb.io", lambda: check_duckdb),
    ("a PostgreSQL connection of psycopg 3 (psycopg.connect(...))", "marlix.engines.postgres.io", lambda: check_postgres),
    ("a Snowflake connection (snowflake.connector.connect(...))", "marlix.engines.snowflake.io", lambda: check_snowflake),
    ("a BigQuery connection (google.cloud.bigquery.dbapi.connect(...))", "marlix.engines.bigquery.io", lambda: check_bigquery),
    ("a Redshift connection (redshift_connector.connect(...))", "marlix.engines.redshift.io", lambda: check_redshift),
    ("a SQL Server connection (pymssql.connect(...))", "marlix.engines.mssql.io", lambda: check_mssql),
)  # fmt: skip


def _built(module):
    try:
        return importlib.util.find_spec(module) is not None
    except ModuleNotFoundError:  # the engine's package itself is not built
        return False


def accepted_connections():
    """The sentence that tells a user which connection objects this installation reads
    through: those of the engines that are built, whose client library is installed."""
    taken = [
        described
        for described, module, installed in _CLIENT_CONNECTIONS
        if installed() and _built(module)
    ]
    if not taken:
        return "No database client that marlix reads through is installed."
    listed = taken[0] if len(taken) == 1 else ", ".join(taken[:-1]) + " or " + taken[-1]
    return f"marlix reads through the connection object of a database client: {listed}."


def validate_connection(connection):
    """Refuses a connection object that no engine serves."""
    if get_connection_attributes(get_connection_type(connection))["name"] == "Unknown":
        engines = ", ".join(member.value for member in EngineEnum if member is not EngineEnum.UNSUPPORTED)
        raise make_exception(
            SettingTypeError,
            MarlixError.UNSUPPORTED_CONNECTION_OBJECT,
            f"Unsupported connection object {connection}. Marlix supports the following connections: {engines}."
            f" {accepted_connections()}",
        )
