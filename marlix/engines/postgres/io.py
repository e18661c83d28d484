"""The PostgreSQL readers and writer that the generic reader reaches through the registry.

The server cannot read the user's files, so CSV files are parsed here by pandas and uploaded
as frames (the engine readers' own `read_csv`); Parquet files are refused.
"""

from marlix.core.error_codes import MarlixError
from marlix.engines.postgres.connection import MarlixPostgreSQLConnection
from marlix.engines.reader_support import EngineIO


class PostgresIO(EngineIO):
    """Readers and writer of the PostgreSQL engine; never instantiated."""

    engine_name = "PostgreSQL"
    connection_class = MarlixPostgreSQLConnection
    connection_attribute = "postgres_connection"
    parquet_refusal = MarlixError.MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED
