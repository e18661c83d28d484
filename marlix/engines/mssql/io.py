"""The SQL Server readers and writer that the generic reader reaches through the registry.

They are the PostgreSQL readers over a SQL Server engine connection: the server cannot read
the user's files, so CSV files are parsed here by pandas and uploaded as frames; Parquet files
are refused.
"""

from marlix.core.error_codes import MarlixError
from marlix.engines.mssql.connection import MSSQLConnection
from marlix.engines.postgres.io import PostgresIO


class MSSQLIO(PostgresIO):
    """Readers and writer of the SQL Server engine; never instantiated."""

    engine_name = "MSSQL"
    connection_class = MSSQLConnection
    connection_attribute = "dbms_connection"
    parquet_refusal = MarlixError.GENERAL_PROTOTYPE_NOT_IMPLEMENTED
