"""Which database engine serves a user's connection object, and that engine's readers.

Each engine is one row of `ENGINES` (the fields are those of `EngineRow`). Loading this
module probes each database client library once, below the table. A library that is not
installed simply serves no connections; one that is installed but older than the version
this system needs stops the load with a coded assertion error.
"""

import importlib.util
from enum import Enum
from typing import Any, Callable, NamedTuple, Optional

from packaging import version

from marlix.core.common import built_module
from marlix.core.error_codes import MarlixError, SettingTypeError, make_exception


class EngineEnum(Enum):
    UNSUPPORTED = "unsupported"
    SNOWFLAKE = "snowflake"
    BIGQUERY = "bigquery"
    DUCKDB = "duckdb"
    POSTGRESQL = "postgres"
    REDSHIFT = "redshift"
    POLARS = "polars"
    MSSQL = "mssql"


class EngineRow(NamedTuple):
    """One engine of the table below: what a new engine adds to be reachable."""

    # Its member of EngineEnum: the short name frames carry as their database type.
    engine: EngineEnum
    # Its display name in messages.
    name: str
    # Whether the engine's client library imported (its flag above, read at each call).
    installed: Callable[[], bool]
    # The client check: whether a user's connection object is one this engine reads through
    # (asked only where the client library imported).
    serves: Callable[[Any], bool]
    # Its readers: "module:Class", the module imported on first use; None for an engine
    # that is refused (`refusal` then says so).
    io: Optional[str]
    # The connection object a user makes, as the list of accepted connections names it.
    connection: str
    # How a user installs or upgrades the engine's client (the message of a client too old).
    install_hint: str
    # Whether its readers read Parquet files.
    reads_parquet: bool = True
    # The coded refusal of an engine listed but not served: (code, message).
    refusal: Optional[tuple] = None


# The engines, one row each, in the order a connection object is matched (the first row
# whose client check takes it serves it) and the list of accepted connections names them.
# An engine adds its row here, after the existing ones; a row whose client check must win
# over another's (a server behind another engine's client) goes before that one.
ENGINES = (
    EngineRow(
        EngineEnum.DUCKDB, "DuckDB",
        lambda: check_duckdb, lambda con: isinstance(con, duckdb.DuckDBPyConnection),
        "marlix.engines.duckdb.io:DuckDBIO",
        "a DuckDB connection (duckdb.connect(...))", "pip install marlix[duckdb]",
    ),
    EngineRow(
        EngineEnum.POSTGRESQL, "PostgreSQL",
        lambda: check_postgres, lambda con: isinstance(con, psycopg.Connection),
        "marlix.engines.postgres.io:PostgresIO",
        "a PostgreSQL connection of psycopg 3 (psycopg.connect(...))", "pip install marlix[postgres]",
    ),
    EngineRow(
        EngineEnum.SNOWFLAKE, "Snowflake",
        lambda: check_snowflake, lambda con: isinstance(con, snowflake.connector.connection.SnowflakeConnection),
        "marlix.engines.snowflake.io:SnowflakeIO",
        "a Snowflake connection (snowflake.connector.connect(...))", "pip install marlix[snowflake]",
    ),
    EngineRow(
        EngineEnum.BIGQUERY, "Google BigQuery",
        lambda: check_bigquery, lambda con: isinstance(con, dbapi.Connection),
        "marlix.engines.bigquery.io:BigQueryIO",
        "a BigQuery connection (google.cloud.bigquery.dbapi.connect(...))", "pip install marlix[bigquery]",
        reads_parquet=False,
    ),
    EngineRow(
        EngineEnum.REDSHIFT, "Amazon Redshift",
        lambda: check_redshift, lambda con: isinstance(con, redshift_connector.Connection),
        "marlix.engines.redshift.io:RedshiftIO",
        "a Redshift connection (redshift_connector.connect(...))", "pip install marlix[redshift]",
    ),
    EngineRow(
        EngineEnum.POLARS, "Polars",
        lambda: check_polars, lambda con: isinstance(con, str) and con == "polars",
        None, "", "pip install polars",
        # Nothing reads through Polars yet; say so rather than fail on a missing module.
        refusal=(MarlixError.POLARS_ENGINE_NOT_IMPLEMENTED, "Marlix does not support Polars as an engine yet"),
    ),
    EngineRow(
        EngineEnum.MSSQL, "Microsoft SQL Server",
        lambda: check_mssql, lambda con: isinstance(con, pymssql.Connection),
        "marlix.engines.mssql.io:MSSQLIO",
        "a SQL Server connection (pymssql.connect(...))", "pip install marlix[mssql]",
    ),
)  # fmt: skip


def engine_row(connection_type):
    """The row of an engine (an EngineEnum member); None for any other value."""
    return next((row for row in ENGINES if row.engine is connection_type), None)


def _require(installed, floor, code, requirement, engine):
    if version.parse(installed) < version.parse(floor):
        hint = engine_row(engine).install_hint
        raise make_exception(AssertionError, code, f"Marlix requires {requirement}, please `{hint}` to upgrade.")


# The clients are probed in this order; the first one that is too old ends the load.
try:
    import duckdb

    check_duckdb = True
    _require(
        duckdb.__version__,
        "0.8.0",
        MarlixError.MARLIX_DUCKDB_VERSION_ERROR,
        "duckdb>=0.8",
        EngineEnum.DUCKDB,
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
        "snowflake-connector-python[pandas]>3.0.2",
        EngineEnum.SNOWFLAKE,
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
        "google-cloud-bigquery>=3.8.0",
        EngineEnum.BIGQUERY,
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


def get_connection_type(con):
    """The engine that serves `con`; UNSUPPORTED for an object no engine knows."""
    return next((row.engine for row in ENGINES if row.installed() and row.serves(con)), EngineEnum.UNSUPPORTED)


def _reader_class(connection_type):
    # Imported on first use, so an engine's reader module loads only once it serves a call.
    row = engine_row(connection_type)
    if row is None:
        return None
    if row.io is None:
        code, message = row.refusal
        raise make_exception(NotImplementedError, code, message)
    module, reader = row.io.split(":")
    return row.name, getattr(built_module(module, f"The {row.name} engine"), reader)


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
    if engine_row(connection_type).reads_parquet:
        attributes["read_parquet_fn"] = reader.read_parquet
    attributes["from_pandas_fn"] = reader.from_pandas
    return attributes


def _built(module):
    try:
        return importlib.util.find_spec(module) is not None
    except ModuleNotFoundError:  # the engine's package itself is not built
        return False


def accepted_connections():
    """The sentence that tells a user which connection objects this installation reads
    through: those of the engines that are built, whose client library is installed."""
    taken = [row.connection for row in ENGINES if row.io is not None and row.installed() and _built(row.io.split(":")[0])]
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
