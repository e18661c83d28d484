"""The SQL dialect of the in-process DuckDB engine (the C++ class of the extension)."""

import logging

from marlix._sql import duckdb_dialect
from marlix.engines.postgres.postgres_dialect import _regex_params

logger = logging.getLogger(__name__)

__all__ = ["duckdb_dialect", "_regex_params"]
