"""The BigQuery readers and writer that the generic reader reaches through the registry.

They are the engine readers over a BigQuery connection: BigQuery cannot read the user's files,
so CSV files are parsed here by pandas and uploaded as frames; Parquet files are not read (the
registry refuses them before a reader is reached).
"""

from marlix.engines.bigquery.connection import MarlixBigQueryConnection
from marlix.engines.reader_support import EngineIO


class BigQueryIO(EngineIO):
    """Readers and writer of the BigQuery engine; never instantiated. Frames read through one
    client connection share one engine connection, and so its BigQuery session."""

    engine_name = "BigQuery"
    connection_class = MarlixBigQueryConnection
    connection_attribute = "bigquery_connection"
