"""The SQL dialect of the PostgreSQL family.

`postgres_dialect` is the C++ class of the extension; the DuckDB, Redshift and Snowflake
dialects derive from it. `_regex_params` turns Python `re` flags into the match-parameter
letters of the family's regular-expression functions.
"""

import logging

from marlix._sql import _regex_params, postgres_dialect

logger = logging.getLogger(__name__)

__all__ = ["postgres_dialect", "_regex_params"]
