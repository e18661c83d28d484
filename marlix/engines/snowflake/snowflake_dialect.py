"""The SQL dialect of Snowflake (the C++ class of the extension)."""

from marlix._sql import snowflake_dialect

__all__ = ["snowflake_dialect"]
