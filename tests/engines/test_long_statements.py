"""Long statements held in temporary tables, end to end through Modin: generating a plan's SQL
runs nothing on the database, and the tables the SQL reads are made when it runs, afresh each
time it runs."""

import numpy as np
import pandas
import pytest

from marlix.core import common
from tests.engines.test_row_order import TEMPORARY_TABLES
from tests.harness import assert_same_result

DATA = pandas.DataFrame({"a": np.arange(6, dtype="int64"), "s": ["x", None, "it's", "y", "z", "w"]})


def _program(df):
    return (df[df.a > 0][["a"]] * 2).iloc[[3, 0, 1]]


@pytest.fixture
def long_statements(pd, monkeypatch):
    """Every input statement and every list of more than one value counts as long."""
    monkeypatch.setattr(common, "__SQL_QUERY_LEN_LIMIT__", 1)
    monkeypatch.setattr(common, "__ROWID_VALUE_SIZE_TO_MATERIALIZE__", 1)
    return pd


def _temporary_tables(engine):
    return engine.fetch(TEMPORARY_TABLES[engine.name])[0][0]


def _root(frame):
    return frame._query_compiler._dataframe._query_tree.get_root()


def test_generating_sql_twice_creates_nothing_and_running_makes_the_tables(long_statements, engine, monkeypatch):
    table = engine.load(DATA)
    source = engine.read(table)
    # Building a plan may ask the database for counts; generating its SQL asks nothing.
    frame, same_plan = _program(source), _program(source)
    conn = _root(frame)._conn
    statements = []
    run = type(conn).run_query_and_return_results
    monkeypatch.setattr(type(conn), "run_query_and_return_results", lambda self, q: statements.append(q) or run(self, q))
    before = _temporary_tables(engine)

    sql = _root(frame).generate_sql()
    assert _root(same_plan).generate_sql() == sql
    assert statements == [] and _temporary_tables(engine) == before
    assert any(name in sql for name in conn._held_tables), "the long inputs are read from temporary tables"

    assert_same_result(_program(DATA.copy()), frame)
    assert _temporary_tables(engine) > before

    # Run again: the held tables are made afresh, and the answer is the same.
    assert_same_result(_program(DATA.copy()), frame)
