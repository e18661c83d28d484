"""The Amazon Redshift readers that the generic reader reaches through the registry.

They are the PostgreSQL readers over a Redshift engine connection: CSV files are parsed here
by pandas and uploaded as frames, Parquet files are refused.
"""

from marlix.engines.postgres.io import PostgresIO
from marlix.engines.reader_support import engine_connection_for, engine_connection_registry


def _redshift_connection(client_connection):
    from marlix.engines.redshift.connection import MarlixRedshiftConnection

    return MarlixRedshiftConnection(client_connection)


class RedshiftIO(PostgresIO):
    """Readers of the Redshift engine; never instantiated."""

    # The engine connection that serves the client connection used last, apart from the
    # PostgreSQL readers' own.
    marlix_redshift_connection = None
    _engine_connections = engine_connection_registry()

    @classmethod
    def _maybe_set_connection(cls, redshift_connection):
        return engine_connection_for(
            cls, "marlix_redshift_connection", redshift_connection, _redshift_connection, "Redshift"
        )
