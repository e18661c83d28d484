"""The Amazon Redshift readers that the generic reader reaches through the registry.

They are the PostgreSQL readers over a Redshift engine connection: CSV files are parsed here
by pandas and uploaded as frames, Parquet files are refused.
"""

from marlix.engines.postgres.io import PostgresIO


def _redshift_connection(client_connection):
    from marlix.engines.redshift.connection import MarlixRedshiftConnection

    return MarlixRedshiftConnection(client_connection)


class RedshiftIO(PostgresIO):
    """Readers of the Redshift engine; never instantiated."""

    engine_name = "Redshift"
    # The Redshift connection is imported when the first one is made: the client library is
    # needed only then.
    connection_class = staticmethod(_redshift_connection)
    connection_attribute = "marlix_redshift_connection"
