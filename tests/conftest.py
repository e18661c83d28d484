"""Fixtures shared by every test: the database engines and the differential helper."""

import os

# The tests never talk to the maker's services.
os.environ.setdefault("REMOTE_LOGGING", "False")
os.environ.setdefault("REMOTE_MODIN_LOGGING", "False")
os.environ.setdefault("MARLIX_VERSION_CHECK", "False")

import pytest  # noqa: E402

from tests.harness import DuckDBEngine, PostgresEngine  # noqa: E402

POSTGRES_DSN = os.environ.get("MARLIX_TEST_POSTGRES")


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


@pytest.fixture(params=["duckdb", "postgres"])
def engine(request):
    """Each engine that runs here, as a small object that loads data and reads it back."""
    con = request.getfixturevalue(f"{request.param}_con")
    return {"duckdb": DuckDBEngine, "postgres": PostgresEngine}[request.param](con)
