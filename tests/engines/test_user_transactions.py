"""The user's open transaction on the connection they handed over: what a failing statement of
marlix leaves of it, and how a frame written into a table lands there whole or not at all."""

import duckdb
import numpy as np
import pandas
import pytest

from tests.harness import run_program

DATA = pandas.DataFrame({"s": ["1", "x", None], "n": np.arange(3, dtype="int64")})

_ABORTS = pytest.mark.notyet(
    "duckdb",
    raises=duckdb.TransactionException,
    reason="DuckDB has no savepoints: a statement that fails while it runs aborts the open transaction",
)


def _count(engine, table):
    return engine.fetch(f'SELECT COUNT(*) FROM "{table}"')[0][0]


@pytest.fixture
def pending(engine):
    """A committed table of the user's, and the user's transaction open on the connection with
    one row inserted into it and not committed."""
    table = engine.load(DATA)
    engine.con.execute("BEGIN")
    engine.con.execute(f"INSERT INTO \"{table}\" VALUES ('7', 7)")
    yield table
    engine.con.execute("ROLLBACK")


@pytest.mark.parametrize(
    "program, raised",
    [
        # Fails while it runs: a text that holds no number.
        pytest.param(lambda pd, con, t: pd.read_sql(t, con)["s"].astype("int64").sum(), ValueError, marks=_ABORTS),
        # Fails before it runs: a column the table does not have.
        (lambda pd, con, t: pd.read_sql(f'SELECT "missing" FROM "{t}"', con).sum(), Exception),
    ],
)
def test_the_users_transaction_goes_on_after_a_failing_statement(pd, engine, pending, program, raised):
    with pytest.raises(raised):
        program(pd, engine.con, pending)
    # The pending row is there, the transaction goes on, and commits with it.
    assert _count(engine, pending) == 4
    engine.con.execute("COMMIT")
    engine.con.execute("BEGIN")
    assert _count(engine, pending) == 4


@pytest.mark.notyet("postgres", raises=NotImplementedError, reason="PostgreSQL holds no NUL character in a text")
def test_a_text_holding_nul(pd, engine, pending):
    # Refused before it reaches a statement, where the database cannot hold it: the client
    # would cut the statement at the NUL.
    try:
        run_program(engine, DATA, lambda df: df["s"].fillna("a\x00b"))
        run_program(engine, DATA, lambda df: df[df["s"] != "1\x00"])
    finally:
        assert _count(engine, pending) == 4


def test_postgres_refuses_a_nul_under_a_code(pd, postgres_con):
    import marlix
    from tests.harness import PostgresEngine

    marlix.configure(default_connection=postgres_con)
    table = PostgresEngine(postgres_con).load(DATA)
    programs = (lambda: pd.read_sql(table, postgres_con)["s"].fillna("a\x00b"), lambda: pd.DataFrame({"a": ["c\x00"]}))
    for program in programs:
        with pytest.raises(NotImplementedError, match=r"NUL character .* \[MARLIX-10011d\]$"):
            program()._to_pandas()
