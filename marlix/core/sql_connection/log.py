"""The logger of the base connection, shared by all of its topic modules."""

import logging

logger = logging.getLogger("marlix.core.sql_connection")
