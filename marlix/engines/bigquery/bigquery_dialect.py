"""The SQL dialect of Google BigQuery (the C++ class of the extension)."""

from marlix._sql import bigquery_dialect

__all__ = ["bigquery_dialect"]
