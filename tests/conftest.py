"""Fixtures shared by every test: the database engines, Modin with marlix started, and the
markers of an engine's known gaps."""

import os

# The tests never talk to the maker's services.
os.environ.setdefault("REMOTE_LOGGING", "False")
os.environ.setdefault("REMOTE_MODIN_LOGGING", "False")
os.environ.setdefault("MARLIX_VERSION_CHECK", "False")

import builtins  # noqa: E402
import importlib  # noqa: E402
from collections import namedtuple  # noqa: E402

import pytest  # noqa: E402

# The helpers' assertions explain their failures as the tests' own do.
pytest.register_assert_rewrite("tests.harness", "tests.sqltext")

from tests.harness import (  # noqa: E402
    BigQueryEngine,
    DuckDBEngine,
    MSSQLEngine,
    PostgresEngine,
    RedshiftEngine,
    SnowflakeEngine,
)

pytest_plugins = ["pytester"]

POSTGRES_DSN = os.environ.get("MARLIX_TEST_POSTGRES")
# The BigQuery emulators (comma-separated REST addresses): each test worker takes one.
BIGQUERY_ENDPOINTS = [address for address in os.environ.get("MARLIX_TEST_BIGQUERY", "").split(",") if address]

# The engines the tests run on, one row each: the fixture that gives a connection to it (it
# skips the test when no server is given) and the harness class that loads data and reads it
# back. A new engine adds a row here, its `<name>_con` fixture below and its class in harness.py.
EngineRow = namedtuple("EngineRow", "fixture harness")
ENGINE_TABLE = {
    "duckdb": EngineRow("duckdb_con", DuckDBEngine),
    "postgres": EngineRow("postgres_con", PostgresEngine),
    "redshift": EngineRow("redshift_con", RedshiftEngine),
    "mssql": EngineRow("mssql_con", MSSQLEngine),
    "snowflake": EngineRow("snowflake_con", SnowflakeEngine),
    "bigquery": EngineRow("bigquery_con", BigQueryEngine),
}
# The engines the `engine` fixture runs on: DuckDB and PostgreSQL unless MARLIX_TEST_ENGINES
# names others (comma-separated, or "all"). The stand-ins of the other engines run their own tests always; their whole
# end-to-end run is asked for by name while their gap lists are measured.
_ENGINES_ASKED = os.environ.get("MARLIX_TEST_ENGINES", "duckdb,postgres").split(",")
ENGINES = tuple(name for name in ENGINE_TABLE if name in _ENGINES_ASKED or _ENGINES_ASKED == ["all"])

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
    import psycopg

    from tests.engines.redshift.proxy import TRY_TIMESTAMP_FUNCTION, RedshiftProxy

    # The stand-in's own function for TRY_CAST, made once for the workers that share the server.
    with psycopg.connect(POSTGRES_DSN, autocommit=False) as con:
        con.execute("SELECT pg_advisory_xact_lock(47)")
        con.execute(TRY_TIMESTAMP_FUNCTION)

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
        con.connect_again = connect
        return con

    return connect


@pytest.fixture
def redshift_con(redshift_connect):
    con = redshift_connect()
    con.autocommit = True
    schema = RedshiftEngine.fresh_schema(con)
    yield con
    # A fresh connection drops the schema: a test may leave its own broken or closed.
    # Each connection is closed, or the server runs out of them over a whole run.
    try:
        con.close()
    except Exception:
        pass
    other = redshift_connect()
    try:
        other.autocommit = True
        cursor = other.cursor()
        cursor.execute(f'DROP SCHEMA "{schema}" CASCADE')
        cursor.close()
    finally:
        other.close()
@pytest.fixture
def mssql_con(monkeypatch):
    """A connection of the fake SQL Server client (there is no SQL Server here): it checks
    every statement as T-SQL, refusing one that is not, and answers it through DuckDB. The
    engine imports it as pymssql and the registry knows its connections."""
    import sys

    from marlix.core import registry
    from marlix.engines.mssql.io import MSSQLIO
    from marlix.engines.reader_support import engine_connection_registry
    from tests.engines.mssql import fake_pymssql

    monkeypatch.setitem(sys.modules, "pymssql", fake_pymssql)
    monkeypatch.setattr(registry, "pymssql", fake_pymssql, raising=False)
    monkeypatch.setattr(registry, "check_mssql", True)
    monkeypatch.setattr(MSSQLIO, "dbms_connection", None)
    monkeypatch.setattr(MSSQLIO, "_engine_connections", engine_connection_registry())
    con = fake_pymssql.connect(autocommit=True)
    yield con
    con.close()
@pytest.fixture
def snowflake_con(monkeypatch):
    """A Snowflake connection to the in-process stand-in: fakesnow's in-memory DuckDB behind
    the real connector's API, nothing listening and nothing downloaded."""
    from tests.snowflake_stand_in import snowflake_stand_in

    with snowflake_stand_in(monkeypatch) as con:
        yield con


@pytest.hookimpl(wrapper=True)
def pytest_runtest_call(item):
    """After a test's own steps, the statements it sent to a stand-in that records them are
    checked as that database's text."""
    result = yield
    engine = item.funcargs.get("engine")
    con = item.funcargs.get("snowflake_con", getattr(engine, "con", None))
    if hasattr(con, "marlix_statements") and item.get_closest_marker("unreadable_sql") is None:
        from tests.snowflake_stand_in import check_statements

        check_statements(con)
    return result




# The statement checker's verdict on each statement text met so far in this process: the suite
# sends the same statements from many tests, and sqlglot's reading of a deeply nested one costs
# more than running it.
_GOOGLESQL_VERDICTS = {}


def _googlesql_verdict(sql):
    """None for a statement the checker reads as GoogleSQL, else what it found."""
    if sql not in _GOOGLESQL_VERDICTS:
        from tests.engines.bigquery.sql_check import assert_writes_back

        try:
            assert_writes_back(sql)
            _GOOGLESQL_VERDICTS[sql] = None
        except Exception as error:
            _GOOGLESQL_VERDICTS[sql] = f"{type(error).__name__}: {error}"
    return _GOOGLESQL_VERDICTS[sql]


@pytest.hookimpl(wrapper=True)
def pytest_pyfunc_call(pyfuncitem):
    """A test over the BigQuery emulator passes only when every statement it sent is GoogleSQL
    as the statement checker reads it: the emulator runs some forms BigQuery refuses."""
    result = yield
    for sql in dict.fromkeys(getattr(pyfuncitem, "marlix_bigquery_sent", None) or ()):
        verdict = _googlesql_verdict(sql)
        if verdict is not None:
            raise AssertionError(f"a statement is not GoogleSQL ({verdict})")
    return result


@pytest.fixture
def bigquery_con(request):
    """A DB-API connection to the BigQuery emulator `make test` starts (scripts/with-bqemulator.sh),
    with a dataset of its own, dropped afterwards. Without an emulator the test is skipped, but
    only when none was given."""
    if not BIGQUERY_ENDPOINTS:
        pytest.skip("no BigQuery emulator given (MARLIX_TEST_BIGQUERY is not set)")
    worker = os.environ.get("PYTEST_XDIST_WORKER", "gw0")
    endpoint = BIGQUERY_ENDPOINTS[int(worker.lstrip("gw") or 0) % len(BIGQUERY_ENDPOINTS)]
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
        client_options=ClientOptions(api_endpoint=endpoint),
    )
    dataset = BigQueryEngine.fresh_dataset_name()
    client.create_dataset(dataset)
    # Every statement the test sends is also checked as GoogleSQL text (see pytest_pyfunc_call).
    sent = []
    query = client.query

    def recording_query(sql, *args, **kwargs):
        sent.append(sql)
        return query(sql, *args, **kwargs)

    client.query = recording_query
    request.node.marlix_bigquery_sent = sent
    con = dbapi.connect(client)
    con.marlix_test_dataset = dataset
    yield con
    client.delete_dataset(dataset, delete_contents=True, not_found_ok=True)
    client.close()


@pytest.fixture(params=ENGINES)
def engine(request):
    """Each engine that runs here, as a small object that loads data and reads it back."""
    row = ENGINE_TABLE[request.param]
    return row.harness(request.getfixturevalue(row.fixture))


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
#
# An engine's gaps may also be listed in tests/engines/gaps/<engine>.txt, one a line:
#
#     notyet tests/engines/test_strings.py::test_pad[postgres-left] psycopg.errors.SyntaxError no LPAD here
#     notimpl tests/engines/test_windows.py::test_rolling duckdb.BinderException rolling sums
#     broken tests/sql/test_x.py::test_y[postgres-* AssertionError a known fault
#
# that is: the kind (notimpl, notyet or broken), the test, the exception it fails with and the
# reason (the rest of the line). The test is a node id; one without its [parameters] stands for
# all of them, and one ending in '*' for every node id it begins (a parameter holding a space
# is named this way, with each blank written \x20 or %20). Either way a line applies only to the
# tests that run on that engine, as the same strict xfail the markers give. The exception is a
# builtin name, a name of psycopg.errors, psycopg, duckdb, sqlglot.errors or
# marlix.core.error_codes (looked up in that order), or a dotted path to it. Blank lines and
# lines starting with '#' are skipped. A line that names no test of a file the run collected in
# full (or a file that is gone) is an error, so a stale line is noticed.
GAPS = {
    "notimpl": "marlix does not build it yet",
    "notyet": "the database lacks it",
    "broken": "a known fault",
}
GAP_FOLDER = "tests/engines/gaps"
_EXCEPTION_MODULES = ("psycopg.errors", "psycopg", "duckdb", "sqlglot.errors", "marlix.core.error_codes")


def pytest_configure(config):
    for name, meaning in GAPS.items():
        config.addinivalue_line("markers", f"{name}(engines, raises, reason): {meaning}, on those engines (strict xfail)")
    config.addinivalue_line("markers", f"serial: {SERIAL}")
    config.addinivalue_line("markers", "xdist_group(name): pytest-xdist runs the tests of a group on one worker")
    config.addinivalue_line(
        "markers", "unreadable_sql: the test hands over query text unreadable on purpose: what it sends is not checked as the database's text"
    )


# `make test` runs the tests in parallel, and these after the others, one at a time.
SERIAL = (
    "what the test checks depends on the other sessions of the database server (a table's version is a "
    "snapshot of the transactions the whole server committed) or on time: it runs with no other test beside it"
)
# The files whose tests start fresh interpreters and give each a time limit: in parallel they
# share one worker, so that one start at a time competes with the other tests.
FRESH_INTERPRETERS = {
    "tests/test_import.py",
    "tests/test_instrumentation.py",
    "tests/test_readme.py",
    "tests/test_scripts.py",
    "tests/test_startup.py",
    "tests/test_telemetry.py",
}


def _engines_of(item):
    callspec = getattr(item, "callspec", None)
    if callspec is not None and "engine" in callspec.params:
        return {callspec.params["engine"]}
    return {name for name, row in ENGINE_TABLE.items() if row.fixture in item.fixturenames}


def _gap_xfail(kind, reason, raises):
    return pytest.mark.xfail(strict=True, raises=raises, reason=f"{kind}: {reason}")


def _short_report_of_expected_failures(item):
    """A test that fails as its gap expects is reported by its exception alone: its traceback is
    never shown, and pytest's rendering of one (reading and parsing every source file of the
    stack) costs more than many a test. Any other failure keeps the full traceback."""
    from _pytest.skipping import xfailed_key

    full = item._repr_failure_py

    def repr_failure_py(excinfo, style=None):
        xfailed = item.stash.get(xfailed_key, None)
        raises = getattr(xfailed, "raises", None)
        if isinstance(raises, (type, tuple)) and isinstance(excinfo.value, raises):
            return excinfo.exconly()
        return full(excinfo, style)

    item._repr_failure_py = repr_failure_py


def _exception_named(name, where):
    if "." in name:
        module, _, attribute = name.rpartition(".")
        try:
            found = getattr(importlib.import_module(module), attribute, None)
        except ImportError:
            found = None
    else:
        found = getattr(builtins, name, None)
        for module in _EXCEPTION_MODULES:
            if found is not None:
                break
            try:
                found = getattr(importlib.import_module(module), name, None)
            except ImportError:
                continue
    if not (isinstance(found, type) and issubclass(found, BaseException)):
        raise pytest.UsageError(f"{where}: {name!r} names no exception")
    return found


def _read_gap_files(folder):
    """The lines of every engine's gap file, as (engine, kind, test, exception, reason, where)."""
    lines, listed = [], {}
    for path in sorted(folder.glob("*.txt")) if folder.is_dir() else ():
        engine = path.stem
        for number, line in enumerate(path.read_text().splitlines(), 1):
            where = f"{path.name}:{number}"
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if engine not in ENGINE_TABLE:
                raise pytest.UsageError(f"{where}: {engine!r} is not an engine of the tests ({', '.join(ENGINES)})")
            fields = line.split(None, 3)
            if len(fields) != 4 or fields[0] not in GAPS:
                raise pytest.UsageError(f"{where}: expected '<notimpl|notyet|broken> <test> <exception> <reason>', got {line!r}")
            kind, test, exception, reason = fields
            test = test.replace("%20", " ")
            test = test.replace("\\x20", " ")  # a blank inside a node id is written \x20
            if (engine, test) in listed:
                raise pytest.UsageError(f"{where}: {test} is listed already, at {listed[engine, test]}")
            listed[engine, test] = where
            lines.append((engine, kind, test, _exception_named(exception, where), reason.strip(), where))
    return lines


def _gap_names(test, item):
    if test.endswith("*"):
        return item.nodeid.startswith(test[:-1])
    return item.nodeid == test or item.nodeid.split("[", 1)[0] == test


def _files_collected_whole(config, items):
    """The files of the run that no argument narrowed to some of their tests."""
    narrowed = set()
    for arg in config.args:
        if "::" in arg:
            path = config.invocation_params.dir / arg.split("::", 1)[0]
            narrowed.add(path.resolve())
    whole = set()
    for item in items:
        path = item.path.resolve()
        if path not in narrowed:
            whole.add(item.nodeid.split("::", 1)[0])
    return whole


class _EngineItems:
    """The items of one engine, found by node id, by node id without its [parameters], and by a
    prefix of node ids: a gap file of a thousand lines is applied without a scan per line."""

    def __init__(self):
        self.items = []
        self.by_name = {}

    def add(self, item):
        self.items.append(item)
        self.by_name.setdefault(item.nodeid, []).append(item)
        base = item.nodeid.split("[", 1)[0]
        if base != item.nodeid:
            self.by_name.setdefault(base, []).append(item)

    def named(self, test):
        if test.endswith("*"):
            return [item for item in self.items if _gap_names(test, item)]
        return self.by_name.get(test, [])


def _apply_gap_files(config, items):
    gap_lines = _read_gap_files(config.rootpath / GAP_FOLDER)
    if not gap_lines:
        return
    whole = None
    by_engine = {}
    for item in items:
        for engine in _engines_of(item):
            by_engine.setdefault(engine, _EngineItems()).add(item)
    for engine, kind, test, raises, reason, where in gap_lines:
        named = by_engine[engine].named(test) if engine in by_engine else []
        for item in named:
            item.add_marker(_gap_xfail(kind, reason, raises))
        if named or engine not in ENGINES:
            continue
        if whole is None:
            whole = _files_collected_whole(config, items)
        file = test.split("::", 1)[0]
        if "::" in test:
            checked = file in whole or not (config.rootpath / file).exists()
        else:
            checked = any(f.startswith(file.rstrip("*")) for f in whole)
        if checked:
            raise pytest.UsageError(f"{where}: {test} names no test collected on {engine}; take the line off")


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(config, items):
    # First, before -k, -m and --deselect drop items, so the gap files see every test collected.
    for item in items:
        if item.nodeid.split("::", 1)[0] in FRESH_INTERPRETERS:
            item.add_marker(pytest.mark.xdist_group("fresh interpreters"))
        engines = _engines_of(item)
        for name in GAPS:
            for marker in item.iter_markers(name):
                named = marker.args[0]
                named = {named} if isinstance(named, str) else set(named)
                unknown = named - set(ENGINE_TABLE)
                if unknown or len(marker.args) != 1 or set(marker.kwargs) != {"raises", "reason"}:
                    raise ValueError(f"{item.nodeid}: {name} takes the engines, raises= and reason= ({marker})")
                if engines & named:
                    item.add_marker(_gap_xfail(name, marker.kwargs["reason"], marker.kwargs["raises"]))
    _apply_gap_files(config, items)
    for item in items:
        if item.get_closest_marker("xfail") is not None:
            _short_report_of_expected_failures(item)


# `make test` runs pytest several times (in parallel, the serial tests, then each engine's step)
# and a log shows only its end: each run adds its outcome and its failures to the file
# MARLIX_TEST_RECAP names, which the target prints last. Only the controlling process writes.
_RECAP = os.environ.get("MARLIX_TEST_RECAP")
_failures = []


def _is_worker(config):
    return hasattr(config, "workerinput")


def pytest_runtest_logreport(report):
    _note_failure(report, report.when)


def pytest_collectreport(report):
    _note_failure(report, "collect")


def _note_failure(report, when):
    if _RECAP and report.failed:
        crash = getattr(report.longrepr, "reprcrash", None)
        message = crash.message if crash is not None else str(report.longrepr)
        message = (message.strip().splitlines() or [""])[0][:200]
        _failures.append(f"  {when} {report.nodeid} - {message}")


def pytest_sessionfinish(session, exitstatus):
    config = session.config
    if not _RECAP or _is_worker(config):
        return
    engines = os.environ.get("MARLIX_TEST_ENGINES") or "duckdb,postgres"
    marks = config.getoption("markexpr", "") or "all tests"
    with open(_RECAP, "a", encoding="utf-8") as recap:
        recap.write(f"engines {engines}, {marks}: exit {int(exitstatus)}, {len(_failures)} failed\n")
        recap.writelines(line + "\n" for line in _failures)
