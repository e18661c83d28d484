"""Fixtures shared by every test: the database engines, Modin with marlix started, and the
markers of an engine's known gaps."""

import os

# The tests never talk to the maker's services.
os.environ.setdefault("REMOTE_LOGGING", "False")
os.environ.setdefault("REMOTE_MODIN_LOGGING", "False")
os.environ.setdefault("MARLIX_VERSION_CHECK", "False")

import pytest  # noqa: E402

# The helpers' assertions explain their failures as the tests' own do.
pytest.register_assert_rewrite("tests.harness", "tests.sqltext")

from tests.harness import BigQueryEngine, DuckDBEngine, PostgresEngine  # noqa: E402

POSTGRES_DSN = os.environ.get("MARLIX_TEST_POSTGRES")
BIGQUERY_ENDPOINT = os.environ.get("MARLIX_TEST_BIGQUERY")
ENGINES = ("duckdb", "postgres", "bigquery")

# Names and texts that quoting and literals must carry unchanged: quotes of both kinds,
# backslashes, template braces, a line break, a space, the empty text, letters beyond ASCII
# and a missing value (last).
AWKWARD_NAMES = ['say "hi"', "it's", "back\\slash", "two words", "naïve"]
AWKWARD_TEXTS = ["O'Brien", "C:\\temp\\new", "line\nbreak", "braces {0} {{x}}", '"quoted"', "", None]


@pytest.fixture
def duckdb_con():
    import duckdb

    con = duckdb.connect()
    yield con
    con.close()


@pytest.fixture
def postgres_con():
    """A connection to the server `make test` starts. Without one the test is skipped,
    but only when no server was given; a server that was given and cannot be reached fails."""
    if not POSTGRES_DSN:
        pytest.skip("no PostgreSQL server given (MARLIX_TEST_POSTGRES is not set)")
    import psycopg

    con = psycopg.connect(POSTGRES_DSN, autocommit=True)
    schema = PostgresEngine.fresh_schema(con)
    yield con
    con.execute(f'DROP SCHEMA "{schema}" CASCADE')
    con.close()


@pytest.fixture
def bigquery_con():
    """A DB-API connection to the BigQuery emulator `make test` starts (scripts/with-bqemulator.sh),
    with a dataset of its own, dropped afterwards. Without an emulator the test is skipped, but
    only when none was given."""
    if not BIGQUERY_ENDPOINT:
        pytest.skip("no BigQuery emulator given (MARLIX_TEST_BIGQUERY is not set)")
    from google.api_core.client_options import ClientOptions
    from google.auth.credentials import AnonymousCredentials
    from google.cloud import bigquery
    from google.cloud.bigquery import client as bigquery_client
    from google.cloud.bigquery import dbapi

    # The emulator refuses the media part of an upload whose type is */*.
    bigquery_client._GENERIC_CONTENT_TYPE = "application/octet-stream"
    client = bigquery.Client(
        project="marlix-test",
        credentials=AnonymousCredentials(),
        client_options=ClientOptions(api_endpoint=BIGQUERY_ENDPOINT),
    )
    dataset = BigQueryEngine.fresh_dataset_name()
    client.create_dataset(dataset)
    con = dbapi.connect(client)
    con.marlix_test_dataset = dataset
    yield con
    client.delete_dataset(dataset, delete_contents=True, not_found_ok=True)
    client.close()


@pytest.fixture(params=ENGINES)
def engine(request):
    """Each engine that runs here, as a small object that loads data and reads it back."""
    con = request.getfixturevalue(f"{request.param}_con")
    if request.param == "bigquery":
        return BigQueryEngine(con, con.marlix_test_dataset)
    return {"duckdb": DuckDBEngine, "postgres": PostgresEngine}[request.param](con)


@pytest.fixture
def pd():
    """Modin's pandas with marlix started and configured as `marlix.configure()` leaves it: no
    default connection, so every frame goes through the connection it was read with. The
    process-wide configuration and default connection are put back afterwards."""
    import modin.pandas as pd

    import marlix
    from marlix.core import common
    from marlix.core.io import DBMSIO

    config, connection = common.get_execution_configuration(), DBMSIO.__dict__["default_connection"]
    marlix.init()
    marlix.configure()
    yield pd
    common.set_execution_configuration(config)
    DBMSIO.default_connection = connection


# --- known gaps of one engine ------------------------------------------------------------------
#
#     @pytest.mark.notyet("postgres", raises=psycopg.errors.SyntaxError, reason="PostgreSQL has no QUALIFY")
#
# expects the test to fail with that exception on the engines named, and only there: a strict
# xfail, so a case that starts passing is noticed and its marker taken off. A test runs on the
# engine its `engine` parameter names, or else on those whose connection fixture it uses.
GAPS = {
    "notimpl": "marlix does not build it yet",
    "notyet": "the database lacks it",
    "broken": "a known fault",
}


def pytest_configure(config):
    for name, meaning in GAPS.items():
        config.addinivalue_line("markers", f"{name}(engines, raises, reason): {meaning}, on those engines (strict xfail)")


def _engines_of(item):
    callspec = getattr(item, "callspec", None)
    if callspec is not None and "engine" in callspec.params:
        return {callspec.params["engine"]}
    return {name for name in ENGINES if f"{name}_con" in item.fixturenames}


def pytest_collection_modifyitems(items):
    for item in items:
        engines = _engines_of(item)
        for name in GAPS:
            for marker in item.iter_markers(name):
                named = marker.args[0]
                named = {named} if isinstance(named, str) else set(named)
                unknown = named - set(ENGINES)
                if unknown or len(marker.args) != 1 or set(marker.kwargs) != {"raises", "reason"}:
                    raise ValueError(f"{item.nodeid}: {name} takes the engines, raises= and reason= ({marker})")
                if engines & named:
                    reason = f"{name}: {marker.kwargs['reason']}"
                    item.add_marker(pytest.mark.xfail(strict=True, raises=marker.kwargs["raises"], reason=reason))
