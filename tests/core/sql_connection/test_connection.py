"""Making a base connection."""

import pytest

from marlix.core.dataframequerytreehelper import DFCaseFold
from marlix.core.sql_connection import SQLConnection
from tests.core.sql_connection.support import DuckDBDialect, DuckDBEngine, Unbuilt


def test_a_missing_dialect_is_refused_before_anything_runs():
    class Engine(DuckDBEngine):
        def initialize(self, connection, dialect):
            raise AssertionError("initialize must not be reached")

    with pytest.raises(RuntimeError) as raised:
        SQLConnection.__init__(Engine.__new__(Engine), object(), None)
    assert str(raised.value) == "Dialect not set for connection [MARLIX-500015]"


def test_construction(configuration):
    configuration(query_timeout=30)
    client = object()
    first, second = DuckDBEngine(client), DuckDBEngine(None)
    configuration(query_timeout=45)
    assert first._query_timeout == 30 and DuckDBEngine(None)._query_timeout == 45
    assert first.get_user_connection() is client and second.get_user_connection() is None
    maps = [first.materialized_tables, first.materialized_udfs, first.table_materialization_time]
    maps += [second.materialized_tables, second.materialized_udfs, second.table_materialization_time]
    assert all(m == {} for m in maps) and len({id(m) for m in maps}) == 6
    assert first.case_insensitive_identifiers() is False
    assert first.case_fold_identifiers() is DFCaseFold.NO_FOLD
    assert first.generate_sanitized_values(["a", 1]) is None


def test_an_engine_must_supply_its_own_initialize():
    class Engine(Unbuilt, SQLConnection):
        pass

    with pytest.raises(RuntimeError, match=r"^connection initializer must be overridden \[MARLIX-200074\]$"):
        Engine(None, DuckDBDialect())


def test_the_base_connection_is_abstract():
    with pytest.raises(TypeError, match="abstract"):
        SQLConnection(None, DuckDBDialect())


def test_a_class_of_two_connection_bases_takes_the_later_bases_own_methods():
    # The lock is taken by each method where it is defined: an earlier base that only
    # inherits a method must not hide a later base's own one.
    class First(SQLConnection):
        pass

    class Second(SQLConnection):
        def get_temp_table_metadata(self, table_name):
            return "the second base's"

    class Both(First, Second):
        pass

    assert Both.get_temp_table_metadata(None, "t") == "the second base's"
    assert First.get_temp_table_metadata is SQLConnection.get_temp_table_metadata
    assert SQLConnection.get_temp_table_metadata.holds_the_lock
