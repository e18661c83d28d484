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

from tests.harness import DuckDBEngine, PostgresEngine, RedshiftEngine  # noqa: E402

POSTGRES_DSN = os.environ.get("MARLIX_TEST_POSTGRES")
ENGINES = ("duckdb", "postgres", "redshift")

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


def _tested_redshift_connection():
    import redshift_connector

    class TestedRedshiftConnection(redshift_connector.Connection):
        """Redshift's client connection, which the tests' own statements can also run on as on
        the other clients' connections: `con.execute(sql)` runs it on a cursor of its own and
        returns the cursor. The client's own calls (cursor, operation, values) pass through."""

        def execute(self, *args, **kwargs):
            if len(args) == 1 and not kwargs and isinstance(args[0], str):
                cursor = self.cursor()
                cursor.execute(args[0])
                return cursor
            return super().execute(*args, **kwargs)

    return TestedRedshiftConnection


_TestedRedshiftConnection = None


@pytest.fixture(scope="session")
def redshift_proxy():
    """The loopback proxy through which Redshift's client reaches the PostgreSQL server `make
    test` starts, refusing the forms Redshift lacks."""
    if not POSTGRES_DSN:
        pytest.skip("no PostgreSQL server given (MARLIX_TEST_POSTGRES is not set)")
    from tests.engines.redshift.proxy import RedshiftProxy

    global _TestedRedshiftConnection
    _TestedRedshiftConnection = _tested_redshift_connection()

    server = dict(field.split("=", 1) for field in POSTGRES_DSN.split())
    proxy = RedshiftProxy(server.get("host", "127.0.0.1"), int(server.get("port", 5432))).start()
    proxy.database, proxy.user = server.get("dbname", "postgres"), server.get("user", "postgres")
    yield proxy
    proxy.stop()


@pytest.fixture
def redshift_connect(redshift_proxy):
    """Opens a new connection of Redshift's client through the proxy."""
    import redshift_connector

    def connect():
        con = redshift_connector.connect(
            host="127.0.0.1",
            port=redshift_proxy.port,
            database=redshift_proxy.database,
            user=redshift_proxy.user,
            password="",
            ssl=False,
        )
        con.__class__ = _TestedRedshiftConnection
        return con

    return connect


@pytest.fixture
def redshift_con(redshift_connect):
    con = redshift_connect()
    con.autocommit = True
    schema = RedshiftEngine.fresh_schema(con)
    yield con
    cursor = con.cursor()
    cursor.execute(f'DROP SCHEMA "{schema}" CASCADE')
    cursor.close()
    con.close()


@pytest.fixture(params=ENGINES)
def engine(request):
    """Each engine that runs here, as a small object that loads data and reads it back."""
    con = request.getfixturevalue(f"{request.param}_con")
    made = {"duckdb": DuckDBEngine, "postgres": PostgresEngine, "redshift": RedshiftEngine}[request.param](con)
    if request.param == "redshift":
        made.connect_again = request.getfixturevalue("redshift_connect")
    return made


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
