import pytest

from marlix.core import common
from marlix.engines.duckdb.connection import MarlixDuckDBConnection


@pytest.fixture(autouse=True)
def instantiable_connection(monkeypatch):
    """Lets the engine connection be made while SQL-assembly operations of the base
    connection, which these tests never reach, are still being written."""
    allow_unbuilt_operations(monkeypatch)


def allow_unbuilt_operations(monkeypatch):
    for name in MarlixDuckDBConnection.__abstractmethods__:
        monkeypatch.setattr(MarlixDuckDBConnection, name, _unbuilt(name), raising=False)
    if MarlixDuckDBConnection.__abstractmethods__:
        monkeypatch.setattr(MarlixDuckDBConnection, "__abstractmethods__", frozenset())


def _unbuilt(name):
    def operation(self, *args, **kwargs):
        raise NotImplementedError(f"{name} of the base connection is not built yet")

    return operation


@pytest.fixture(autouse=True)
def execution_configuration():
    """The configuration `marlix.configure()` sets, for tests that do not start the system."""
    saved = common.get_execution_configuration()
    if saved is None:
        common.set_execution_configuration(common.ExecutionConfiguration(10000, True, 600, None, False))
    yield
    common.set_execution_configuration(saved)
