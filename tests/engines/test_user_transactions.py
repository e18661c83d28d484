"""The user's open transaction on the connection they handed over: what a failing statement of
marlix leaves of it, and how a frame written into a table lands there whole or not at all."""

import gc

import duckdb
import numpy as np
import pandas
import pandas.testing as tm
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
    engine.user_execute("BEGIN")
    engine.user_execute(f"INSERT INTO \"{table}\" VALUES ('7', 7)")
    yield table
    engine.user_execute("ROLLBACK")


@pytest.mark.parametrize(
    "program, raised",
    [
        # Fails while it runs: a text that holds no number.
        pytest.param(lambda pd, con, t: pd.read_sql(t, con)["s"].astype("int64").sum(), ValueError, marks=_ABORTS),
        # Fails before it runs: a column the table does not have, query text that does not parse.
        (lambda pd, con, t: pd.read_sql(f'SELECT "missing" FROM "{t}"', con).sum(), Exception),
        pytest.param(
            lambda pd, con, t: pd.read_sql(f'SELECT "n" + FROM "{t}"', con).sum(), Exception, marks=pytest.mark.unreadable_sql
        ),
    ],
)
def test_the_users_transaction_goes_on_after_a_failing_statement(pd, engine, pending, program, raised):
    with pytest.raises(raised):
        program(pd, engine.con, pending)
    # The pending row is there, the transaction goes on, and commits with it.
    assert _count(engine, pending) == 4
    engine.user_execute("COMMIT")
    engine.user_execute("BEGIN")
    assert _count(engine, pending) == 4


def test_what_marlix_asks_and_writes_inside_the_users_transaction_is_part_of_it(pd, engine, pending):
    # A view has no row ids, and a new table is looked for before it is made: the probes that
    # find out fail on purpose, and must leave the transaction going.
    engine.user_execute(f'CREATE VIEW "v" AS SELECT * FROM "{pending}"')
    assert pd.read_sql("v", engine.con)["n"].sum() == 10
    pd.read_sql(pending, engine.con).to_sql("written", engine.con, index=False)
    assert _count(engine, "written") == 4
    engine.user_execute("ROLLBACK")
    engine.user_execute("BEGIN")
    assert "written" not in _tables(engine) and _count(engine, pending) == 3


def test_a_copy_whose_frames_go_inside_the_users_transaction_is_dropped_after_it(pd, engine):
    # A DROP at the frame's end would be part of the user's transaction (Snowflake's would
    # commit it): it waits for a statement of marlix's after the transaction ends.
    from tests.engines.test_row_order import TEMPORARY_TABLES

    table = engine.load(DATA)
    n, quoted = engine.quote("n"), engine.quote_table(table)
    df = pd.read_sql(f"SELECT {n} FROM {quoted} WHERE {n} > 0", engine.con)
    kept = pd.read_sql(table, engine.con)
    assert df["n"].sum() == 3
    copies = engine.fetch(TEMPORARY_TABLES[engine.name])[0][0]
    engine.user_execute("BEGIN")
    engine.user_execute(f"INSERT INTO {quoted} VALUES ('7', 7)")
    del df
    gc.collect()
    assert copies > 0 and engine.fetch(TEMPORARY_TABLES[engine.name])[0][0] == copies
    engine.user_execute("ROLLBACK")
    assert kept["n"].sum() == 3
    assert engine.fetch(TEMPORARY_TABLES[engine.name])[0][0] == copies - 1


def test_duckdb_reads_a_file_inside_the_users_transaction(pd, duckdb_con, tmp_path):
    import marlix
    from tests.harness import DuckDBEngine

    engine = DuckDBEngine(duckdb_con)
    table = engine.load(DATA)
    marlix.configure(default_connection=duckdb_con)
    # A text past the lines the types are taken from: DuckDB's own reader fails on it.
    path = tmp_path / "late.csv"
    path.write_text("a,b\n" + "".join(f"{i},{i * 2}\n" for i in range(1500)) + "x,1\n")
    duckdb_con.execute("BEGIN")
    duckdb_con.execute(f"INSERT INTO \"{table}\" VALUES ('7', 7)")
    tm.assert_frame_equal(pd.read_csv(path)._to_pandas(), pandas.read_csv(path))
    assert _count(engine, table) == 4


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


# --- writing a frame into a table of the user's ---------------------------------------------


def _tables(engine):
    """The user's tables and views, and the system's own, by name."""
    return sorted(
        row[0]
        for row in engine.fetch("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()")
    )


def _stored(engine, table):
    return sorted(engine.fetch(f'SELECT * FROM "{table}"'), key=str)


def _replace_refused(engine, table, refuse, in_transaction):
    """`to_sql(if_exists="replace")` over `table` where `refuse` (SQL) makes the database refuse
    a step after the new rows are written: the user's table and the rest stay as they were."""
    target = engine.load(pandas.DataFrame({"n": [10, 20]}))
    engine.user_execute(refuse.format(table=table, target=target))
    if in_transaction:
        engine.user_execute("BEGIN")
        engine.user_execute(f'INSERT INTO "{target}" VALUES (30)')
    before, tables = _stored(engine, target), _tables(engine)
    import modin.pandas as pd

    with pytest.raises(Exception):
        pd.read_sql(table, engine.con).to_sql(target, engine.con, if_exists="replace", index=False)
    assert _stored(engine, target) == before and _tables(engine) == tables
    if in_transaction:
        engine.user_execute("COMMIT")
        assert _stored(engine, target) == before


_EVENT_TRIGGER = """
CREATE FUNCTION refuse_renames() RETURNS event_trigger LANGUAGE plpgsql AS $$
BEGIN
    IF current_schema() = '{schema}' THEN
        RAISE EXCEPTION 'renames refused';
    END IF;
END $$;
CREATE EVENT TRIGGER "refuse_renames_{schema}" ON ddl_command_start WHEN TAG IN ('ALTER TABLE')
    EXECUTE FUNCTION refuse_renames()
"""


@pytest.mark.parametrize("in_transaction", [False, True])
@pytest.mark.parametrize("refusal", ["a rename refused by an event trigger", "a drop refused for a view over the table"])
def test_postgres_replace_that_the_database_refuses_changes_nothing(pd, postgres_con, refusal, in_transaction):
    from tests.harness import PostgresEngine

    engine = PostgresEngine(postgres_con)
    schema = postgres_con.execute("SELECT current_schema()").fetchone()[0]
    refuse = _EVENT_TRIGGER.replace("{schema}", schema) if "trigger" in refusal else 'CREATE VIEW "v" AS SELECT * FROM "{target}"'
    try:
        _replace_refused(engine, engine.load(DATA), refuse, in_transaction)
    finally:
        postgres_con.execute(f'DROP EVENT TRIGGER IF EXISTS "refuse_renames_{schema}"')


@pytest.mark.parametrize("in_transaction", [False, pytest.param(True, marks=_ABORTS)])
def test_duckdb_replace_that_the_database_refuses_changes_nothing(pd, duckdb_con, in_transaction):
    from tests.harness import DuckDBEngine

    engine = DuckDBEngine(duckdb_con)
    # A table that another table's rows refer to cannot be dropped.
    refuse = 'ALTER TABLE "{target}" ADD PRIMARY KEY ("n"); CREATE TABLE "child" ("n" BIGINT REFERENCES "{target}" ("n"))'
    _replace_refused(engine, engine.load(DATA), refuse, in_transaction)


def _other_session(engine):
    """Another connection to the same database, which sees only what is committed (none on
    BigQuery, whose jobs outside the session the harness runs)."""
    if engine.name == "bigquery":
        return None
    if isinstance(engine.con, duckdb.DuckDBPyConnection):
        return engine.con.cursor()
    if engine.name == "mssql":
        # The fake client's tables are DuckDB's: a cursor of its own is another session.
        return engine.con._db.cursor()
    import psycopg

    from tests.conftest import POSTGRES_DSN

    other = psycopg.connect(POSTGRES_DSN, autocommit=True)
    other.execute(f"SET search_path TO \"{engine.fetch('SELECT current_schema()')[0][0]}\"")
    return other


@pytest.mark.parametrize("if_exists", ["fail", "replace"])
def test_a_write_is_never_seen_half_done(pd, engine, monkeypatch, if_exists):
    table = engine.load(DATA)
    target = engine.load(pandas.DataFrame({"n": [10]})) if if_exists == "replace" else "written"
    conn = pd.read_sql(table, engine.con)._query_compiler._dataframe._query_tree._conn
    other = _other_session(engine)
    run, seen = conn.run_query_no_results, []

    def cut_off_after_the_rows(statement):
        run(statement)
        if statement.startswith("INSERT"):
            # Another session sees no new table yet, nor the old one changed; then the write
            # is interrupted.
            seen.append(_tables_named(engine, other, target))
            raise KeyboardInterrupt

    monkeypatch.setattr(conn, "run_query_no_results", cut_off_after_the_rows)
    tables = _tables(engine)
    with pytest.raises(KeyboardInterrupt):
        pd.read_sql(table, engine.con).to_sql(target, engine.con, if_exists=if_exists, index=False)
    assert seen == [[] if if_exists == "fail" else [target.rpartition(".")[2]]]
    assert _tables(engine) == tables
    if other is not None:
        other.close()


def _tables_named(engine, other, target):
    """The names of the tables named `target` that `other` (a job outside the session on
    BigQuery) sees."""
    if other is None:
        dataset, _, name = target.rpartition(".")
        statement = f"SELECT table_name FROM `{dataset or engine.dataset}`.INFORMATION_SCHEMA.TABLES WHERE table_name = '{name}'"
        return [row[0] for row in engine.fetch(statement)]
    statement = f"SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = '{target}'"
    return [row[0] for row in other.execute(statement).fetchall()]


@pytest.mark.parametrize("in_transaction", [False, pytest.param(True, marks=_ABORTS)])
@pytest.mark.parametrize("if_exists", ["fail", "replace"])
def test_a_row_that_cannot_be_converted_writes_nothing(pd, engine, if_exists, in_transaction):
    table = engine.load(DATA)
    target = engine.load(pandas.DataFrame({"n": [10]})) if if_exists == "replace" else "written"
    if in_transaction:
        engine.user_execute("BEGIN")
    tables = _tables(engine)
    df = pd.read_sql(table, engine.con)
    with pytest.raises(ValueError, match=r"MARLIX-"):
        df.assign(n=df["s"].astype("int64")).to_sql(target, engine.con, if_exists=if_exists, index=False)
    assert _tables(engine) == tables
    if in_transaction:
        engine.user_execute("COMMIT")
