"""The SQL Server readers and writer that the generic reader reaches through the registry.

They are the PostgreSQL readers over a SQL Server engine connection: the server cannot read
the user's files, so CSV files are parsed here by pandas and uploaded as frames; Parquet files
are refused.
"""

from pandas._typing import StorageOptions
from pandas.api.extensions import no_default

from marlix.core.error_codes import MarlixError, make_exception
from marlix.engines.mssql.connection import MSSQLConnection
from marlix.engines.postgres.io import PostgresIO


class MSSQLIO(PostgresIO):
    """Readers and writer of the SQL Server engine; never instantiated."""

    engine_name = "MSSQL"
    connection_class = MSSQLConnection
    connection_attribute = "dbms_connection"

    @classmethod
    def read_parquet(
        cls,
        path,
        con,
        engine: str = "auto",
        columns: list[str] | None = None,
        storage_options: StorageOptions = None,
        use_nullable_dtypes: bool = no_default,
        dtype_backend=no_default,
        **kwargs,
    ):
        raise make_exception(
            NotImplementedError,
            MarlixError.GENERAL_PROTOTYPE_NOT_IMPLEMENTED,
            "Marlix Internal Error: MSSQL read_parquet not implemented",
        )
