import pytest

from marlix.core import common


@pytest.fixture(autouse=True)
def execution_configuration():
    """The configuration `marlix.configure()` sets, for tests that do not start the system."""
    saved = common.get_execution_configuration()
    if saved is None:
        common.set_execution_configuration(common.ExecutionConfiguration(10000, True, 600, None, False))
    yield
    common.set_execution_configuration(saved)
