import pytest

from marlix.core import common


@pytest.fixture(autouse=True)
def default_configuration(mssql_con):
    """Every test runs with the fake client in place (see `mssql_con`) and the default
    configuration."""
    saved = common.get_execution_configuration()
    common.set_execution_configuration(common.ExecutionConfiguration(10000, True, 600, None, False))
    yield
    common.set_execution_configuration(saved)
