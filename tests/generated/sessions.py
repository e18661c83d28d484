"""A database holding the awkward tables, with marlix started over it, for the generated programs.

Both databases run in a session zone with daylight saving time, so that a zoned timestamp
fetched in the session's zone rather than in UTC shows.
"""

import contextlib
import functools
import os
import random

from tests.generated import programs
from tests.generated.tables import TABLES, load, reference

SESSION_ZONE = "America/New_York"


class Session:
    def __init__(self, name, con, marker, nan_as_null=False):
        self.name, self.con = name, con
        for table in TABLES:
            if not table.in_memory:
                load(table.without_nan() if nan_as_null else table, con, marker)
        self._references = {}

    def reference(self, table):
        if table.name not in self._references:
            self._references[table.name] = reference(table, self.con)
        return self._references[table.name].copy()

    def source(self, table):
        """The table as a lazy Modin frame through marlix."""
        import modin.pandas as pd

        if table.in_memory:
            return pd.DataFrame(table.frame())
        return pd.read_sql(table.name, self.con)

    @contextlib.contextmanager
    def started(self):
        """marlix started, with this session's connection as the default one; the configuration
        and default connection in place before are put back after."""
        import marlix
        from marlix.core import common as shared
        from marlix.core.io import DBMSIO

        config, connection = shared.get_execution_configuration(), DBMSIO.__dict__.get("default_connection")
        marlix.init()
        marlix.configure(default_connection=self.con)
        try:
            yield self
        finally:
            shared.set_execution_configuration(config)
            DBMSIO.default_connection = connection

    def outcomes(self, program):
        """(pandas' outcome, marlix's outcome) of `program` on this database."""
        expected = programs.run(program, lambda: self.reference(program.table))
        got = programs.run(program, lambda: self.source(program.table))
        return expected, got

    def close(self):
        self.con.close()


def duckdb_session(zone=SESSION_ZONE, nan_as_null=False):
    import duckdb

    con = duckdb.connect()
    con.execute(f"SET TimeZone = '{zone}'")
    return Session("duckdb", con, "?", nan_as_null)


def postgres_session(dsn, zone=SESSION_ZONE, nan_as_null=False):
    import psycopg

    con = psycopg.connect(dsn, autocommit=True)
    schema = f"marlix_generated_{random.randrange(1 << 30)}"
    con.execute(f'CREATE SCHEMA "{schema}"')
    con.execute(f'SET search_path TO "{schema}"')
    con.execute(f"SET TIME ZONE '{zone}'")
    session = Session("postgres", con, "%s", nan_as_null)
    close = session.close

    def drop_and_close():
        con.execute(f'DROP SCHEMA "{schema}" CASCADE')
        close()

    session.close = drop_and_close
    return session


def open_session(name, **variant):
    """A session on database `name` (None for PostgreSQL when no server was given); `variant`
    may set another session zone or store NaN as NULL, to tell faults apart."""
    if name == "duckdb":
        return duckdb_session(**variant)
    dsn = os.environ.get("MARLIX_TEST_POSTGRES")
    if not dsn:
        return None
    return postgres_session(dsn, **variant)


@functools.lru_cache(maxsize=None)
def _generation_references():
    """The pandas frames programs are drawn against: the same for every database, so that a
    seed names one program."""
    session = duckdb_session()
    try:
        return {table.name: session.reference(table) for table in TABLES}
    finally:
        session.close()


def generation_reference(table):
    return _generation_references()[table.name].copy()


@functools.lru_cache(maxsize=None)
def program(seed):
    return programs.generate(seed, generation_reference)
