import pytest

from marlix.core import common
from marlix.engines.postgres.io import PostgresIO
from marlix.engines.reader_support import engine_connection_registry
from tests.conftest import POSTGRES_DSN


@pytest.fixture(autouse=True)
def fresh_reader_state(monkeypatch):
    """Every test starts without a held engine connection and with the default configuration."""
    monkeypatch.setattr(PostgresIO, "postgres_connection", None)
    monkeypatch.setattr(PostgresIO, "_engine_connections", engine_connection_registry())
    saved = common.get_execution_configuration()
    common.set_execution_configuration(common.ExecutionConfiguration(10000, True, 600, None, False))
    yield
    common.set_execution_configuration(saved)


@pytest.fixture
def second_con(postgres_con):
    """Another connection to the same database, in the same schema as `postgres_con`."""
    import psycopg

    con = psycopg.connect(POSTGRES_DSN, autocommit=True)
    schema = postgres_con.execute("SELECT current_schema()").fetchone()[0]
    con.execute(f'SET search_path TO "{schema}"')
    yield con
    con.close()


@pytest.fixture
def user_con(postgres_con):
    """A connection as most programs open one: not in autocommit mode, so the first statement
    starts a transaction that only the user ends. Same schema as `postgres_con`."""
    import psycopg

    con = psycopg.connect(POSTGRES_DSN)
    schema = postgres_con.execute("SELECT current_schema()").fetchone()[0]
    con.execute(f'SET search_path TO "{schema}"')
    con.commit()
    yield con
    con.close()
