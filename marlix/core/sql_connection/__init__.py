"""The base connection: execution, caching, temporary tables, uploads and SQL assembly."""

from marlix.core.sql_connection.connection import SQLConnection
from marlix.core.sql_connection.log import logger

__all__ = ["SQLConnection", "logger"]
