import sys

import pytest

from marlix.core import common, registry
from marlix.engines.mssql.io import MSSQLIO
from marlix.engines.reader_support import engine_connection_registry
from tests.engines.mssql import fake_pymssql


@pytest.fixture(autouse=True)
def fake_client(monkeypatch):
    """The fake client stands where pymssql would: the engine imports it, the registry knows
    its connections. Every test starts without a held engine connection."""
    monkeypatch.setitem(sys.modules, "pymssql", fake_pymssql)
    monkeypatch.setattr(registry, "pymssql", fake_pymssql, raising=False)
    monkeypatch.setattr(registry, "check_mssql", True)
    monkeypatch.setattr(MSSQLIO, "dbms_connection", None)
    monkeypatch.setattr(MSSQLIO, "_engine_connections", engine_connection_registry())
    saved = common.get_execution_configuration()
    common.set_execution_configuration(
        common.ExecutionConfiguration(10000, True, 600, None, False)
    )
    yield fake_pymssql
    common.set_execution_configuration(saved)


@pytest.fixture
def mssql_con():
    con = fake_pymssql.connect()
    yield con
    con.close()
