"""Query compilers over frames uploaded to DuckDB, for the tests of the lazy frame and the query
compiler on a real database."""

import numpy as np
import pandas
import pytest

from marlix.core import common
from marlix.core.io import DBMSIO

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
    monkeypatch.setattr(DuckDBIO, "_engine_connections", {})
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
