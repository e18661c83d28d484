"""Helpers for the SQL tables: the case tables' check, a concrete stand-in for the default
dialect, and a way to run its statements on a real table."""

import numpy as np
import pandas
import pytest

from marlix import _sql_testing
from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect
from marlix.engines.postgres.postgres_dialect import postgres_dialect
from tests.sqltext import assert_same_sql

PG = postgres_dialect()
DK = duckdb_dialect()

# The dialects the SQL tables check, by name, and the parent of each dialect: a case gives
# its expected result keyed by dialect name, and a dialect it gives none for expects its
# parent's. A new dialect adds its row here and keys to the cases only where it differs.
TABLE_DIALECTS = {"postgres": PG, "duckdb": DK}
PARENTS = {
    "postgres": "base",
    "duckdb": "postgres",
    "redshift": "postgres",
    "snowflake": "postgres",
    "bigquery": "base",
    "mssql": "base",
}
NOTHING = object()  # what a case expects of a dialect neither it nor its parents are given for

# Operations whose result is not SQL: compared as they are.
NOT_SQL = {"generate_string_values_from_values", "pandas_datetime_format_to_db_datetime_format"}
# Pieces of SQL that are not statements or expressions, and the statement each is read inside.
FRAGMENTS = {
    "generate_autoincrement_type": "CREATE TABLE t (c {})",
    "generate_order_by_item": "SELECT 1 FROM t ORDER BY {}",
    "generate_limit_offset_clause": "SELECT 1 FROM t {}",
}


class Raises:
    """An expected refusal: the exception's kind, its code (None: a refusal that carries no
    code) and the start of its message."""

    def __init__(self, kind, code=None, message=None):
        self.kind, self.code, self.message = kind, code, message


def check(dialect, operation, args, kwargs, expected):
    """Calls the dialect's operation and compares: SQL by meaning, other results as they are,
    refusals by kind, code and message."""
    call = getattr(dialect, operation)
    if isinstance(expected, Raises):
        with pytest.raises(expected.kind) as info:
            call(*args, **kwargs)
        if expected.code:
            assert f"[MARLIX-{expected.code}]" in str(info.value)
        else:
            assert "MARLIX-" not in str(info.value)
        if expected.message:
            assert str(info.value).startswith(expected.message)
    elif operation in NOT_SQL or not isinstance(expected, (str, list, tuple)):
        assert call(*args, **kwargs) == expected
    else:
        assert_same_sql(call(*args, **kwargs), expected, dialect, FRAGMENTS.get(operation, "{}"))


def expected_for(expected, name):
    """What a case expects of the dialect `name`, from its {dialect name: result}: the
    dialect's own entry, else its parent's, and so on up; NOTHING when the case names none."""
    unknown = set(expected) - set(PARENTS) - set(PARENTS.values())
    assert not unknown, f"no dialect is named {sorted(unknown)}"
    while name is not None:
        if name in expected:
            return expected[name]
        name = PARENTS.get(name)
    return NOTHING


def check_dialects(operation, args, kwargs, expected):
    """One row of a table keyed by dialect name: each dialect checked gives what the row gives
    it or its nearest parent."""
    checked = [name for name in TABLE_DIALECTS if expected_for(expected, name) is not NOTHING]
    assert checked, f"the case expects nothing of {', '.join(TABLE_DIALECTS)}"
    for name in checked:
        check(TABLE_DIALECTS[name], operation, args, kwargs, expected_for(expected, name))


def run_table(cases):
    """Parametrizes a test by the rows (operation, args, kwargs, {dialect name: expected}) of a
    table."""

    def decorator(test):
        ids = [f"{c[0]}-{i}" for i, c in enumerate(cases)]
        return pytest.mark.parametrize("operation, args, kwargs, expected", cases, ids=ids)(test)

    return decorator


ORDER = "_MARLIX_ROW_NUMBER_"
LABELS = "_MARLIX_ROW_LABELS_"


@pytest.fixture
def dialect():
    """The default dialect with PostgreSQL's quoting and literals."""
    return _sql_testing.SQLDialectProbe()


def quote(name):
    return '"' + name.replace('"', '""') + '"'


_TYPES = {"i": "BIGINT", "u": "BIGINT", "f": "DOUBLE PRECISION", "b": "BOOLEAN", "O": "TEXT"}


def _sql_type(dtype):
    if dtype.kind == "M":
        return "TIMESTAMP"
    return _TYPES.get(dtype.kind, "TEXT")


def _plain(value):
    if value is None or value is pandas.NaT or value is pandas.NA or (isinstance(value, float) and np.isnan(value)):
        return None
    if isinstance(value, pandas.Timestamp):
        return value.to_pydatetime()
    return value.item() if isinstance(value, np.generic) else value


def create_table(engine, frame, table=None):
    """Writes `frame` into a new table whose names are quoted exactly; returns the table name."""
    table = table or engine.new_table_name()
    columns = ", ".join(f"{quote(c)} {_sql_type(t)}" for c, t in frame.dtypes.items())
    # Written in the PostgreSQL family's SQL: through the client, or straight into the database
    # an engine's harness keeps its tables in where its client reads another SQL.
    getattr(engine, "write_own_table", engine.run)(f"CREATE TABLE {quote(table)} ({columns})")
    rows = [tuple(_plain(v) for v in row) for row in frame.itertuples(index=False, name=None)]
    if rows:
        engine.insert_rows(table, list(frame.columns), rows)
    return table


def query(engine, sql):
    """The rows of `sql` as a pandas frame (missing values as None)."""
    cur = engine.run(sql)
    names = [d[0] for d in cur.description]
    # A row as a tuple: BigQuery's client hands over rows of its own class.
    return pandas.DataFrame([tuple(row) for row in cur.fetchall()], columns=names, dtype=object)


def with_order(frame):
    """`frame` with the order and default row-label columns every plan carries."""
    frame = frame.copy()
    frame[ORDER] = np.arange(len(frame), dtype="int64")
    frame[LABELS] = np.arange(len(frame), dtype="int64")
    return frame


def finite(column):
    """A column's value in a frame's correlation or covariance: an infinity is left out."""
    return (f"CASE WHEN {column} IN (CAST('Infinity' AS DOUBLE PRECISION), CAST('-Infinity' AS DOUBLE PRECISION)) "
            f"THEN NULL ELSE {column} END")  # fmt: skip


def median(c):
    """The middle value, or the mean of the two middle ones (the database's interpolation meets inf - inf)."""
    middle = "CAST(PERCENTILE_DISC(0.5) WITHIN GROUP (ORDER BY {}{}) AS DOUBLE PRECISION)"
    return (f"CASE WHEN MOD(COUNT({c}), 2) = 1 THEN {middle.format(c, '')} "
            f"ELSE ({middle.format(c, '')} + {middle.format(c, ' DESC')}) / 2 END")
