"""The differential helper: one pandas program, run by pandas and by marlix, compared.

    result = run_program(engine, frame, lambda df: df[df["a"] > 1].head())

loads `frame` into the engine's database with the engine's own client, reads it back as a
lazy Modin frame through marlix, runs the program on both, and compares the results with
pandas' testing helpers.
"""

import contextlib
import importlib
import itertools
import math
import uuid

import numpy as np
import pandas
import pandas.testing as tm

from tests import sqlcheck

_table_numbers = itertools.count()


class Engine:
    name = ""
    # The marlix classes that serve the engine, by their dotted paths.
    connection_class = ""
    dialect_class = ""
    # The client's mark for a value of a statement's parameters.
    parameter_mark = "?"

    def __init__(self, con):
        self.con = con

    def marlix_connection(self):
        """The engine's marlix connection over this client connection."""
        return _imported(self.connection_class)(self.con)

    def dialect(self):
        return _imported(self.dialect_class)()

    def quote(self, name):
        """A column name as the engine's SQL writes it."""
        return self.dialect().format_name(name)

    def quote_table(self, table):
        """A table name (a dotted one part by part) as the engine's SQL writes it."""
        return self.dialect().format_table_name(table)

    def insert_rows(self, table, columns, rows):
        """Inserts `rows` (tuples of plain Python values) into the named columns of `table`."""
        marks = ", ".join([self.parameter_mark] * len(columns))
        names = ", ".join(_quoted(c) for c in columns)
        self._executemany(f"INSERT INTO {_quoted(table)} ({names}) VALUES ({marks})", rows)

    def _executemany(self, sql, rows):
        self.con.executemany(sql, rows)

    def new_table_name(self):
        return f"marlix_test_{next(_table_numbers)}"

    def temp_table_name(self, name):
        """`name` as the engine's SQL names a temporary table."""
        return name

    def load(self, frame: pandas.DataFrame, table=None) -> str:
        """Write `frame` (its columns, not its row labels) into a new table; return its name."""
        raise NotImplementedError

    def fetch(self, sql):
        raise NotImplementedError

    def execute(self, sql):
        """Runs a statement of the test's own (a change of its tables, a setting of the session)
        in the database the test loaded its tables into."""
        self.con.execute(sql)

    def own_statement(self, sql):
        """A statement of the test's own, written in the PostgreSQL family's SQL with its names
        double-quoted, in the engine's SQL."""
        return sql

    def run(self, sql):
        """Runs a statement through the engine's client, as marlix sends its own; the cursor it
        gives holds the statement's `description` and rows."""
        return self.con.execute(sql)

    def user_execute(self, sql):
        """Runs a statement on the user's own connection, as the user's program would, through
        whatever the client offers; BEGIN, COMMIT and ROLLBACK open and end the user's
        transaction."""
        self.con.execute(sql)

    def execute_elsewhere(self, sql):
        """Runs `sql` in another session of the same database, as another user's program would."""
        raise NotImplementedError

    def read(self, table):
        """The table as a lazy Modin frame through marlix."""
        import modin.pandas as mpd

        return mpd.read_sql(table, self.con)


class DuckDBEngine(Engine):
    name = "duckdb"
    connection_class = "marlix.engines.duckdb.connection.MarlixDuckDBConnection"
    dialect_class = "marlix.engines.duckdb.duckdb_dialect.duckdb_dialect"

    def load(self, frame, table=None):
        table = table or self.new_table_name()
        self.con.register("marlix_test_source", frame)
        self.con.execute(f'CREATE TABLE "{table}" AS SELECT * FROM marlix_test_source')
        self.con.unregister("marlix_test_source")
        return table

    def fetch(self, sql):
        return self.con.execute(sql).fetchall()

    def execute_elsewhere(self, sql):
        # A cursor is a connection of its own to the same database.
        with self.con.cursor() as other:
            other.execute(sql)


class PostgresEngine(Engine):
    name = "postgres"
    connection_class = "marlix.engines.postgres.connection.MarlixPostgreSQLConnection"
    dialect_class = "marlix.engines.postgres.postgres_dialect.postgres_dialect"
    parameter_mark = "%s"

    def _executemany(self, sql, rows):
        with self.con.cursor() as cur:
            cur.executemany(sql, rows)

    @staticmethod
    def fresh_schema(con):
        """Puts the connection in a schema of its own, so tests never see each other's tables."""
        schema = f"marlix_test_{next(_table_numbers)}_{np.random.randint(1 << 30)}"
        con.execute(f'CREATE SCHEMA "{schema}"')
        con.execute(f'SET search_path TO "{schema}"')
        return schema

    _types = {"i": "BIGINT", "u": "BIGINT", "f": "DOUBLE PRECISION", "b": "BOOLEAN", "O": "TEXT"}

    def _column_type(self, column):
        dtype = column.dtype
        if dtype == object and pandas.api.types.infer_dtype(column, skipna=True) == "boolean":
            # Booleans with missing values, as DuckDB stores them.
            return "BOOLEAN"
        if dtype.kind == "M":
            return "TIMESTAMPTZ" if getattr(dtype, "tz", None) is not None else "TIMESTAMP"
        if dtype.kind == "m":
            return "INTERVAL"
        return self._types.get(dtype.kind, "TEXT")

    def load(self, frame, table=None):
        table = table or self.new_table_name()
        columns = ", ".join(f"{_quoted(c)} {self._column_type(frame.iloc[:, i])}" for i, c in enumerate(frame.columns))
        self.con.execute(f'CREATE TABLE "{table}" ({columns})')
        names = ", ".join(_quoted(c) for c in frame.columns)
        marks = ", ".join(["%s"] * len(frame.columns))
        rows = [
            tuple(None if _is_missing(v) else (v.item() if isinstance(v, np.generic) else v) for v in row)
            for row in frame.itertuples(index=False, name=None)
        ]
        with self.con.cursor() as cur:
            cur.executemany(f'INSERT INTO "{table}" ({names}) VALUES ({marks})', rows)
        return table

    def fetch(self, sql):
        return self.con.execute(sql).fetchall()

    def execute_elsewhere(self, sql):
        import psycopg

        (search_path,) = self.con.execute("SHOW search_path").fetchone()
        with psycopg.connect(self.con.info.dsn, autocommit=True) as other:
            other.execute(f"SET search_path TO {search_path}")
            other.execute(sql)


class MSSQLEngine(Engine):
    """The fake SQL Server client's database: the tables it answers from are DuckDB's."""

    name = "mssql"
    connection_class = "marlix.engines.mssql.connection.MSSQLConnection"
    dialect_class = "marlix.engines.mssql.mssql_dialect.mssql_dialect"

    def _executemany(self, sql, rows):
        self.con._db.executemany(sql, rows)

    def load(self, frame, table=None):
        table = table or self.new_table_name()
        self.con._db.register("marlix_test_source", frame)
        self.con._db.execute(f'CREATE TABLE "{table}" AS SELECT * FROM marlix_test_source')
        self.con._db.unregister("marlix_test_source")
        return table

    def fetch(self, sql):
        # A statement in T-SQL (one the dialect wrote) is answered as the client answers every
        # statement the engine sends, from its transpile; the test's own text in the PostgreSQL
        # family's SQL runs on DuckDB's tables as it is.
        if not sqlcheck.problems(sql, "tsql"):
            return [tuple(row) for row in self.run(sql).fetchall()]
        return self.con._db.execute(sql).fetchall()

    # The test's own statements run on DuckDB's tables: its names are quoted as DuckDB quotes them.
    def temp_table_name(self, name):
        # SQL Server's temporary tables are the "#" tables of the session.
        return "#" + name

    def quote(self, name):
        return _quoted(name)

    def quote_table(self, table):
        return _quoted(table)

    def execute(self, sql):
        # The tables are DuckDB's, as the loads write them.
        self.con._db.execute(sql)

    # A test's own table, written in the PostgreSQL family's SQL, goes straight to DuckDB.
    write_own_table = execute

    def run(self, sql):
        # The client's connection has no execute of its own: a cursor's, checked as T-SQL.
        cursor = self.con.cursor()
        cursor.execute(sql)
        return cursor

    def user_execute(self, sql):
        # Through a cursor, the client's connection having no execute of its own; T-SQL's BEGIN
        # opens a block, not a transaction.
        words = {"BEGIN": "BEGIN TRANSACTION", "COMMIT": "COMMIT TRANSACTION", "ROLLBACK": "ROLLBACK TRANSACTION"}
        self.run(words.get(sql, sql))

    def execute_elsewhere(self, sql):
        with self.con._db.cursor() as other:
            other.execute(sql)
class SnowflakeEngine(Engine):
    name = "snowflake"
    connection_class = "marlix.engines.snowflake.connection.MarlixSnowflakeConnection"
    dialect_class = "marlix.engines.snowflake.snowflake_dialect.snowflake_dialect"
    parameter_mark = "%s"

    def _executemany(self, sql, rows):
        # The connector writes a float parameter bare, and an infinity written bare is a name:
        # it goes as its text ('inf', '-inf'), which Snowflake reads into a FLOAT column.
        rows = [tuple(str(v) if isinstance(v, float) and not math.isfinite(v) else v for v in row) for row in rows]
        # The test's own rows, not a statement of the engine's for the statement check to read.
        getattr(self.con, "unrecorded_cursor", self.con.cursor)().executemany(sql, rows)

    def load(self, frame, table=None):
        from snowflake.connector.pandas_tools import write_pandas

        table = table or self.new_table_name()
        write_pandas(self.con, frame, table, auto_create_table=True, use_logical_type=True)
        return table

    def fetch(self, sql):
        return self.con.cursor().execute(sql).fetchall()

    def execute_elsewhere(self, sql):
        import snowflake.connector

        with snowflake.connector.connect(database=self.con.database, schema=self.con.schema) as other:
            other.cursor().execute(sql)

class BigQueryEngine(Engine):
    """The BigQuery emulator, through the real client: each test has a dataset of its own."""

    name = "bigquery"
    connection_class = "marlix.engines.bigquery.connection.MarlixBigQueryConnection"
    dialect_class = "marlix.engines.bigquery.bigquery_dialect.bigquery_dialect"
    parameter_mark = "%s"

    @staticmethod
    def fresh_dataset_name():
        return f"marlix_test_{next(_table_numbers)}_{np.random.randint(1 << 30)}"

    def __init__(self, con):
        super().__init__(con)
        self.dataset = con.marlix_test_dataset
        self.client = con._client

    def new_table_name(self):
        # In the test's dataset: a plain name names no table of a job without a default dataset,
        # as the test's own reads through the client run.
        return f"{self.dataset}.{super().new_table_name()}"

    def load(self, frame, table=None):
        # The test's own upload: the client's notice that its frame calls are deprecated is no
        # notice marlix gives the user.
        from marlix.engines.bigquery.connection import _without_client_notices

        with _without_client_notices():
            return self._load(frame, table)

    def _load(self, frame, table):
        from google.cloud import bigquery

        table = table if table and "." in table else f"{self.dataset}.{table}" if table else self.new_table_name()
        config = bigquery.LoadJobConfig(write_disposition=bigquery.WriteDisposition.WRITE_TRUNCATE)
        # A label BigQuery holds as no column name (a dot, a double quote) names its column as
        # the dialect names it for BigQuery, which marlix reads back as the label.
        names = [_held(c) for c in frame.columns]
        frame = frame.set_axis(names, axis=1)
        self.client.load_table_from_dataframe(frame.reset_index(drop=True), table, job_config=config).result()
        return table

    def fetch(self, sql):
        return [tuple(row.values()) for row in self.client.query(sql).result()]

    def _in_dataset(self):
        # A job whose plain table names are the test's dataset's.
        from google.cloud import bigquery

        return bigquery.QueryJobConfig(default_dataset=f"{self.client.project}.{self.dataset}")

    def execute(self, sql):
        # The DB-API connection has no execute of its own.
        self.client.query(sql, job_config=self._in_dataset()).result()

    def run(self, sql):
        # Through a cursor of the DB-API connection, which holds the statement's rows. With a
        # job id of its own the cursor runs a job and waits for its result, as marlix runs
        # its statements: without one it asks for the rows at once, and the emulator answers
        # a statement that fails with no rows and no error.
        cursor = self.con.cursor()
        cursor.execute(sql, job_id=f"marlix_test_{uuid.uuid4().hex}", job_config=self._in_dataset())
        return cursor

    def own_statement(self, sql):
        # GoogleSQL quotes names with backticks and spells the family's types otherwise
        # (STRING for TEXT, FLOAT64 for DOUBLE PRECISION, SET DATA TYPE for TYPE).
        import sqlglot

        return sqlglot.transpile(sql, read="postgres", write="bigquery", unsupported_level=sqlglot.ErrorLevel.RAISE)[0]

    def write_own_table(self, sql):
        # A test's own table, written in the PostgreSQL family's SQL, made by its GoogleSQL.
        self.execute(self.own_statement(sql))

    def execute_elsewhere(self, sql):
        # A job outside the engine's session, as another user's program would run it.
        self.client.query(sql).result()

    def insert_rows(self, table, columns, rows):
        target = table if "." in table else f"{self.dataset}.{table}"
        # Each mark carries its column's type: the client infers none from a missing value.
        types = {field.name: field.field_type for field in self.client.get_table(target).schema}
        # The columns as the table names them: by the dialect's names for labels BigQuery holds
        # as no column name, where the test's load named them so.
        columns = [c if str(c) in types else _held(c) for c in columns]
        names = ", ".join(_backticked(c) for c in columns)
        marks = ", ".join(f"%(:{types[str(c)]})s" for c in columns)
        self.con.cursor().executemany(f"INSERT INTO {target} ({names}) VALUES ({marks})", rows)


def _held(label):
    from marlix.engines.bigquery.bigquery_dialect import bigquery_dialect

    return bigquery_dialect.column_name_for(str(label))


def _backticked(name):
    return "`" + str(name).replace("\\", "\\\\").replace("`", "\\`") + "`"


def _imported(path):
    module, _, name = path.rpartition(".")
    return getattr(importlib.import_module(module), name)


@contextlib.contextmanager
def refused_on(engine, refusals):
    """Expects what runs inside to be refused on the engines `refusals` names -- {engine name:
    (exception kind, pattern its message matches)} -- and to run as it stands elsewhere.

        with refused_on(engine, {"postgres": (NotImplementedError, r"\\[MARLIX-100150\\]$")}):
            run_program(engine, DATA, program)
    """
    import pytest

    if engine.name not in refusals:
        yield
        return
    kind, pattern = refusals[engine.name]
    with pytest.raises(kind, match=pattern):
        yield
class RedshiftEngine(PostgresEngine):
    """Redshift's client through the loopback proxy in front of the local PostgreSQL server."""

    name = "redshift"
    connection_class = "marlix.engines.redshift.connection.MarlixRedshiftConnection"
    dialect_class = "marlix.engines.redshift.redshift_dialect.redshift_dialect"
    # Redshift's TEXT is VARCHAR(256): text columns take its widest VARCHAR.
    _types = {**PostgresEngine._types, "O": "VARCHAR(65535)"}

    @staticmethod
    def fresh_schema(con):
        schema = f"marlix_test_{next(_table_numbers)}_{np.random.randint(1 << 30)}"
        cursor = con.cursor()
        cursor.execute(f'CREATE SCHEMA "{schema}"')
        cursor.execute(f'SET search_path TO "{schema}"')
        cursor.close()
        return schema

    def _run(self, sql, rows=None):
        cursor = self.con.cursor()
        try:
            if rows is None:
                cursor.execute(sql)
            else:
                cursor.executemany(sql, rows)
            return cursor.fetchall() if cursor.description else None
        finally:
            cursor.close()

    def _executemany(self, sql, rows):
        self._run(sql, rows)

    def run(self, sql):
        # The client's connection has no execute of its own: a cursor's.
        cursor = self.con.cursor()
        cursor.execute(sql)
        return cursor

    def load(self, frame, table=None):
        table = table or self.new_table_name()
        columns = ", ".join(f"{_quoted(c)} {self._column_type(frame.iloc[:, i])}" for i, c in enumerate(frame.columns))
        self._run(f'CREATE TABLE "{table}" ({columns})')
        names = ", ".join(_quoted(c) for c in frame.columns)
        marks = ", ".join(["%s"] * len(frame.columns))
        rows = [
            tuple(None if _is_missing(v) else (v.item() if isinstance(v, np.generic) else v) for v in row)
            for row in frame.itertuples(index=False, name=None)
        ]
        if rows:
            self._run(f'INSERT INTO "{table}" ({names}) VALUES ({marks})', rows)
        return table

    def fetch(self, sql):
        return [tuple(row) for row in self._run(sql)]

    def execute_elsewhere(self, sql):
        (search_path,) = self._run("SHOW search_path")[0]
        other = self.con.connect_again()
        # The client opens a transaction of its own otherwise, which the close rolls back.
        other.autocommit = True
        try:
            cursor = other.cursor()
            cursor.execute(f"SET search_path TO {search_path}")
            cursor.execute(sql)
            cursor.close()
        finally:
            other.close()


def _quoted(name):
    return '"' + str(name).replace('"', '""') + '"'


def _is_missing(value):
    try:
        return value is None or value is pandas.NaT or value is pandas.NA or (isinstance(value, float) and math.isnan(value))
    except TypeError:
        return False


def to_pandas(obj):
    """A Modin result as a pandas one; anything else unchanged."""
    if hasattr(obj, "_to_pandas"):
        return obj._to_pandas()
    return obj


def assert_same_result(expected, got, **kwargs):
    got = to_pandas(got)
    if isinstance(expected, pandas.DataFrame):
        tm.assert_frame_equal(got, expected, **kwargs)
    elif isinstance(expected, pandas.Series):
        tm.assert_series_equal(got, expected, **kwargs)
    elif isinstance(expected, pandas.Index):
        tm.assert_index_equal(got, expected, **kwargs)
    elif isinstance(expected, float) and math.isnan(expected):
        assert isinstance(got, float) and math.isnan(got), got
    else:
        assert got == expected, (got, expected)


def run_program(engine, frame, program, **compare_kwargs):
    """Runs `program` on `frame` in pandas and, through marlix, on `engine`; compares."""
    expected = program(frame.copy())
    table = engine.load(frame)
    got = program(engine.read(table))
    assert_same_result(expected, got, **compare_kwargs)
    return got


def check_ascii_encoding(engine):
    """str.encode("ascii") as pandas gives it on `engine`: what ASCII lacks is replaced or left
    out as `errors` says, and refused with its code where pandas raises UnicodeEncodeError."""
    import pytest

    texts = pandas.DataFrame({"s": ["plain", "café ☕", None, ""]})
    for errors in ("replace", "ignore"):
        run_program(engine, texts, lambda d: d["s"].str.encode("ascii", errors=errors))
    run_program(engine, texts.iloc[[0, 2, 3]].reset_index(drop=True), lambda d: d["s"].str.encode("ascii"))
    with pytest.raises(NotImplementedError, match=r"'ascii' codec can't encode .*\[MARLIX-10011d\]"):
        engine.read(engine.load(texts))["s"].str.encode("ascii")._to_pandas()
