"""Helpers for the SQL tables: a concrete stand-in for the default dialect, and a way to run
its statements on a real table."""

import numpy as np
import pandas
import pytest

from marlix import _sql

ORDER = "_MARLIX_ROW_NUMBER_"
LABELS = "_MARLIX_ROW_LABELS_"


@pytest.fixture
def dialect():
    """The default dialect with PostgreSQL's quoting and literals."""
    return _sql._SQLDialectProbe()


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
    con = engine.con
    con.execute(f"CREATE TABLE {quote(table)} ({columns})")
    names = ", ".join(quote(c) for c in frame.columns)
    rows = [tuple(_plain(v) for v in row) for row in frame.itertuples(index=False, name=None)]
    if rows:
        marks = ", ".join(["%s" if engine.name == "postgres" else "?"] * len(frame.columns))
        if engine.name == "postgres":
            with con.cursor() as cur:
                cur.executemany(f"INSERT INTO {quote(table)} ({names}) VALUES ({marks})", rows)
        else:
            con.executemany(f"INSERT INTO {quote(table)} ({names}) VALUES ({marks})", rows)
    return table


def query(engine, sql):
    """The rows of `sql` as a pandas frame (missing values as None)."""
    cur = engine.con.execute(sql)
    names = [d[0] for d in cur.description]
    return pandas.DataFrame(cur.fetchall(), columns=names, dtype=object)


def with_order(frame):
    """`frame` with the order and default row-label columns every plan carries."""
    frame = frame.copy()
    frame[ORDER] = np.arange(len(frame), dtype="int64")
    frame[LABELS] = np.arange(len(frame), dtype="int64")
    return frame
