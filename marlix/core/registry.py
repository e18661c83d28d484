"""Which database engine serves a user's connection object, and that engine's readers.

Loading this module probes each database client library once. A library that is not
installed simply serves no connections; one that is installed but older than the version
this system needs stops the load with a coded assertion error.
"""

from enum import Enum

from packaging import version

from marlix.core.common import built_module
from marlix.core.error_codes import MarlixError, make_exception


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


def validate_connection(connection):
    """Refuses a connection object that no engine serves."""
    if get_connection_attributes(get_connection_type(connection))["name"] == "Unknown":
        engines = ", ".join(member.value for member in EngineEnum if member is not EngineEnum.UNSUPPORTED)
        raise make_exception(
            RuntimeError,
            MarlixError.UNSUPPORTED_CONNECTION_OBJECT,
            f"Unsupported connection object {connection}. Marlix supports the following connections: {engines}",
        )
