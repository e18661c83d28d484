import pytest

from marlix.core.sql_connection.unbuilt import UNBUILT_OPERATIONS
from marlix.engines.duckdb.connection import MarlixDuckDBConnection


def test_engine_connection_is_made_while_node_sql_is_unbuilt(duckdb_con):
    conn = MarlixDuckDBConnection(duckdb_con)
    unbuilt = [name for name in UNBUILT_OPERATIONS if getattr(type(conn), name).__module__.endswith(".unbuilt")]
    for name in unbuilt:
        with pytest.raises(NotImplementedError, match=r"is not implemented yet \[MARLIX-100112\]$"):
            getattr(conn, name)()
