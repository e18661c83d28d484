"""`configure` and `init`: settings checked before anything changes, Modin handed over."""

import re

import pytest

import marlix
from marlix.core import common as shared
from marlix.core.io import DBMSIO


@pytest.fixture(autouse=True)
def keep_settings():
    """Each test starts from, and leaves behind, the settings it found."""
    config, connection = shared.get_execution_configuration(), DBMSIO.__dict__["default_connection"]
    yield
    shared.set_execution_configuration(config)
    DBMSIO.default_connection = connection


def test_defaults_and_whole_record_replacement(duckdb_con):
    marlix.configure()
    assert DBMSIO.default_connection is None
    assert tuple(shared.get_execution_configuration()) == (10000, True, 600, None, False)
    assert type(shared.get_execution_configuration()).__name__ == "Configuration"

    marlix.configure(default_connection=duckdb_con, query_timeout=60)
    marlix.configure(default_connection=duckdb_con, row_transfer_limit=500, bigquery_dataset=5, query_timeout=None)
    assert tuple(shared.get_execution_configuration()) == (500, True, None, 5, False)
    assert DBMSIO.default_connection is duckdb_con
    marlix.configure(row_transfer_limit=True, bigquery_approximate_quantiles="yes")
    assert tuple(shared.get_execution_configuration()) == (True, True, 600, None, "yes")


@pytest.mark.parametrize(
    "kwargs, kind, message",
    [
        ({"row_transfer_limit": 0}, ValueError, "row_transfer_limit must be positive, but got 0"),
        ({"row_transfer_limit": 2.5}, TypeError, "row_transfer_limit must be an integer, but got 2.5 of type <class 'float'>"),
        ({"row_transfer_limit": None}, TypeError, "row_transfer_limit must be an integer, but got None of type <class 'NoneType'>"),
        ({"query_timeout": "30"}, TypeError, "query_timeout must be an integer, but got 30 of type <class 'str'>"),
        ({"query_timeout": 0}, ValueError, "query_timeout must be positive, but got 0"),
        # The row limit is checked first.
        ({"row_transfer_limit": -1, "query_timeout": -1}, ValueError, "row_transfer_limit must be positive, but got -1"),
        ({"default_connection": 42}, TypeError, "Unsupported connection object 42. Marlix supports the following connections: "),
    ],
)  # fmt: skip
def test_refused_values_change_nothing(duckdb_con, kwargs, kind, message):
    marlix.configure(default_connection=duckdb_con, query_timeout=60)
    before = shared.get_execution_configuration()
    # A runtime error, as it always was, and the kind of error a wrong argument raises in Python.
    with pytest.raises(RuntimeError) as error:
        marlix.configure(**kwargs)
    assert isinstance(error.value, kind) and re.search(r" \[MARLIX-[0-9a-f]{6}\]$", str(error.value))
    assert str(error.value).startswith(message)
    assert shared.get_execution_configuration() is before and DBMSIO.default_connection is duckdb_con


def test_positional_arguments_are_refused(duckdb_con):
    with pytest.raises(TypeError):
        marlix.configure(duckdb_con)


def test_init_hands_modin_over_and_keeps_an_earlier_configuration(duckdb_con, monkeypatch):
    import modin.pandas as pd
    from modin.config import Engine, StorageFormat
    from modin.core.execution.dispatching.factories import factories
    from modin.core.execution.dispatching.factories.dispatcher import FactoryDispatcher

    marlix.configure(default_connection=duckdb_con, row_transfer_limit=7)
    monkeypatch.delenv("MARLIX_INSTRUMENTATION", raising=False)
    marlix.init()
    marlix.init()
    assert (StorageFormat.get(), Engine.get()) == ("Database", "Marlix")
    assert factories.DatabaseOnMarlixFactory.get_info().engine == "Marlix"
    assert FactoryDispatcher.get_factory().io_cls is DBMSIO
    assert pd.read_csv is marlix.old_read_csv and pd.DataFrame.__init__ is marlix.old_dataframe
    assert shared.get_execution_configuration().row_transfer_limit == 7 and DBMSIO.default_connection is duckdb_con
