"""Query compilers over frames uploaded to DuckDB, for the tests of the lazy frame and the query
compiler on a real database."""

import numpy as np
import pandas
import pytest

from marlix.core import common
from marlix.core.io import DBMSIO
from marlix.engines.reader_support import engine_connection_registry

DATA = pandas.DataFrame(
    {
        "a": [3, 1, 2],
        "b": ["x", "y", "z"],
        "c": [0.5, 1.5, np.nan],
        "d": pandas.to_datetime(["2020-01-01", "2020-01-03", "2020-01-02"]),
    }
)


@pytest.fixture
def qc_of(duckdb_con, monkeypatch):
    """A query compiler over a frame uploaded to DuckDB; `qc_of.sent` holds the statements run
    since the frame was made. A frame is counted before the recording starts unless
    `counted=False`."""
    from marlix.engines.duckdb.io import DuckDBIO

    if common.get_execution_configuration() is None:
        monkeypatch.setattr(
            common, "_execution_configuration", common.ExecutionConfiguration(10000, True, 600, None, False)
        )
    monkeypatch.setattr(DuckDBIO, "duckdb_connection", None)
    monkeypatch.setattr(DuckDBIO, "_engine_connections", engine_connection_registry())
    sent = []

    def make(pdf=DATA, counted=True):
        qc = DBMSIO.create_query_compiler_from_query_tree(DuckDBIO.from_pandas(pdf, duckdb_con))
        conn = qc._dataframe._query_tree._conn
        execute = conn._execute
        if not getattr(execute, "_recording", False):  # frames may share one engine connection

            def recording(query):
                sent.append(query)
                return execute(query)

            recording._recording = True
            monkeypatch.setattr(conn, "_execute", recording)
        if counted:
            qc.index  # the row count of the fresh frame
        sent.clear()
        return qc

    make.sent = sent
    return make


@pytest.fixture
def row_limit():
    """Sets the process-wide row-transfer limit for one test (10000 until a test sets another)."""
    saved = common.get_execution_configuration()

    def set_limit(limit):
        common.set_execution_configuration(common.ExecutionConfiguration(limit, False, 600, None, False))
        return limit

    set_limit(10000)
    yield set_limit
    common.set_execution_configuration(saved)


@pytest.fixture
def tree_of(duckdb_con, row_limit, monkeypatch):
    """A query tree on DuckDB over `data` (a dict or frame of data columns) under the database
    names `db_names` (default: the keys), numbered 0..n-1 by the order column, with the extra
    row-label columns `row_labels` (database name -> values) when given. `tree_of.counts` and
    `tree_of.fetches` count the row counts and the fetches of rows the connection makes."""
    from marlix.core.query_tree import ChangeColumns, QueryTree
    from marlix.core.query_tree.leaves import LeafNode
    from marlix.engines.duckdb.connection import MarlixDuckDBConnection

    from tests.harness import DuckDBEngine

    conn = MarlixDuckDBConnection(duckdb_con)
    calls = {"get_num_rows": 0, "fetch_columns": 0}
    for name in calls:
        original = getattr(conn, name)

        def counted(*args, _name=name, _original=original, **kwargs):
            calls[_name] += 1
            return _original(*args, **kwargs)

        monkeypatch.setattr(conn, name, counted)

    def make(data, db_names=None, row_labels=None):
        frame = pandas.DataFrame(data)
        names = list(db_names) if db_names is not None else list(frame.columns)
        frame.columns = names
        for name, values in (row_labels or {}).items():
            frame[name] = values
        leaf = LeafNode(DuckDBEngine(duckdb_con).load(frame), conn, retain_table_column_names=True)
        if not row_labels:
            return QueryTree(conn, leaf)
        types = leaf.get_column_types()[: len(names)]
        expressions = [conn.format_name(name) for name in names]
        return QueryTree(conn, ChangeColumns(conn, leaf, names, expressions, types, new_row_labels_column_names=list(row_labels)))

    return _Trees(make, conn, calls)


class _Trees:
    def __init__(self, make, conn, calls):
        self._make, self.conn, self._calls = make, conn, calls

    def __call__(self, *args, **kwargs):
        return self._make(*args, **kwargs)

    @property
    def counts(self):
        return self._calls["get_num_rows"]

    @property
    def fetches(self):
        return self._calls["fetch_columns"]
