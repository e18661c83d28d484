"""The DuckDB readers and writers, from a client connection to pandas and back into tables."""

import logging
import os

import duckdb
import numpy as np
import pandas
import pandas.testing as tm
import pytest
from pandas.api.extensions import no_default

from marlix.core.io import DBMSIO
from marlix.engines.duckdb.connection import MarlixDuckDBConnection
from marlix.engines.duckdb.io import DuckDBIO
from marlix.engines.reader_support import engine_connection_registry


@pytest.fixture(autouse=True)
def fresh_reader_state(monkeypatch):
    monkeypatch.setattr(DuckDBIO, "duckdb_connection", None)
    monkeypatch.setattr(DuckDBIO, "_engine_connections", engine_connection_registry())


def as_pandas(tree):
    return DBMSIO.create_query_compiler_from_query_tree(tree).to_pandas()


def reset_lines(caplog):
    return [r for r in caplog.records if r.getMessage() == "Resetting DuckDB connection to new connection"]


def test_one_engine_connection_per_client_connection(duckdb_con, caplog):
    caplog.set_level(logging.INFO, logger="client logger")
    other = duckdb.connect()
    try:
        pdf = pandas.DataFrame({"a": [1]})
        first = DuckDBIO.from_pandas(pdf, duckdb_con)._conn
        assert isinstance(first, MarlixDuckDBConnection) and first.get_user_connection() is duckdb_con
        assert DuckDBIO.from_pandas(pdf, duckdb_con)._conn is first
        assert reset_lines(caplog) == []
        second = DuckDBIO.from_pandas(pdf, other)._conn
        assert second is not first and len(reset_lines(caplog)) == 1
        # Back to the first client: the same engine connection, so frames read before and
        # after still belong to one database.
        assert DuckDBIO.from_pandas(pdf, duckdb_con)._conn is first
        assert len(reset_lines(caplog)) == 2 and DuckDBIO.duckdb_connection is first
    finally:
        other.close()


def test_client_connections_no_longer_used_leave_no_engine_connection_behind():
    kept = duckdb.connect()
    kept_frame = DuckDBIO.from_pandas(pandas.DataFrame({"a": [1]}), kept)
    for i in range(200):
        con = duckdb.connect()
        frame = DuckDBIO.from_pandas(pandas.DataFrame({"a": [i]}), con)
        if i % 2:
            con.close()
        del frame, con
    # The last one read stays the reader's current one; the one whose frame lives stays too,
    # and reading through it again still gives the engine connection of that frame.
    assert len(DuckDBIO._engine_connections) == 2
    assert DuckDBIO.from_pandas(pandas.DataFrame({"a": [2]}), kept)._conn is kept_frame._conn
    kept.close()


def test_a_changed_table_reads_its_new_rows(duckdb_con):
    duckdb_con.execute("CREATE TABLE t AS SELECT 1 AS a")
    assert as_pandas(DuckDBIO.read_sql("t", duckdb_con))["a"].tolist() == [1]
    duckdb_con.execute("INSERT INTO t VALUES (2)")
    assert as_pandas(DuckDBIO.read_sql("t", duckdb_con))["a"].tolist() == [1, 2]


def test_a_table_with_deleted_rows_reads_with_dense_positions(duckdb_con):
    duckdb_con.execute("CREATE TABLE gaps AS SELECT range AS a FROM range(6)")
    duckdb_con.execute("DELETE FROM gaps WHERE a IN (0, 3)")
    result = as_pandas(DuckDBIO.read_sql("gaps", duckdb_con))
    tm.assert_frame_equal(result, pandas.DataFrame({"a": [1, 2, 4, 5]}), check_dtype=False)


def test_query_text_and_qualified_names_read_a_fresh_copy(duckdb_con):
    duckdb_con.execute("CREATE TABLE src AS SELECT 3 AS a")
    assert as_pandas(DuckDBIO.read_sql("SELECT a * 2 AS b FROM src", duckdb_con))["b"].tolist() == [6]
    assert as_pandas(DuckDBIO.read_sql("main.src", duckdb_con))["a"].tolist() == [3]


@pytest.mark.parametrize(
    "option",
    [{"index_col": "a"}, {"params": [1]}, {"columns": ["a"]}, {"parse_dates": ["a"]}, {"chunksize": 10},
     {"dtype": {"a": "float64"}}, {"dtype_backend": "pyarrow"}],
)  # fmt: skip
def test_read_sql_refuses_options_it_would_not_apply(duckdb_con, option):
    duckdb_con.execute("CREATE TABLE t AS SELECT 1 AS a")
    with pytest.raises(NotImplementedError, match=r"^read_sql\(\) with .* is not supported yet \[MARLIX-10011f\]$"):
        DuckDBIO.read_sql("t", duckdb_con, **option)
    DuckDBIO.read_sql("t", duckdb_con, coerce_float=False, index_col=None, dtype_backend=no_default)


def modin_like_csv_keywords(**given):
    """Every keyword Modin forwards: pandas' defaults, overridden by `given`."""
    import inspect

    keywords = {
        name: p.default
        for name, p in inspect.signature(pandas.read_csv).parameters.items()
        if p.default is not inspect.Parameter.empty
    }
    keywords.update(given)
    return keywords


@pytest.mark.parametrize(
    "text, given, expected",
    [
        ("a,b\n1,x\n2,NA\n", {}, pandas.DataFrame({"a": [1, 2], "b": ["x", None]})),
        ("1,x\n2,y\n", {"names": ["p", "q"]}, pandas.DataFrame({"p": [1, 2], "q": ["x", "y"]})),
        ("a;b\n1;x\n", {"delimiter": ";"}, pandas.DataFrame({"a": [1], "b": ["x"]})),
        ("a\tb\n1\tx\n", {"sep": "\t"}, pandas.DataFrame({"a": [1], "b": ["x"]})),
    ],
)
def test_read_csv_reads_as_pandas_does(duckdb_con, tmp_path, text, given, expected):
    path = tmp_path / "data.csv"
    path.write_text(text)
    result = as_pandas(DuckDBIO.read_csv(str(path), duckdb_con, **modin_like_csv_keywords(**given)))
    tm.assert_frame_equal(result, pandas.read_csv(path, **given), check_dtype=False)
    tm.assert_frame_equal(result, expected, check_dtype=False)


def test_read_csv_with_only_a_path_stops_at_a_malformed_line(duckdb_con, tmp_path):
    path = tmp_path / "bad.csv"
    path.write_text("a,b\n1,x\n2,y,z\n")
    with pytest.raises(pandas.errors.ParserError):
        DuckDBIO.read_csv(str(path), duckdb_con)
    skipped = as_pandas(DuckDBIO.read_csv(str(path), duckdb_con, on_bad_lines="skip"))
    assert skipped["a"].tolist() == [1]


@pytest.mark.parametrize("option", [{"index_col": 0}, {"nrows": 1}, {"usecols": ["a"]}, {"skiprows": 1}])
def test_read_csv_refuses_options_it_would_not_apply(duckdb_con, tmp_path, option):
    path = tmp_path / "data.csv"
    path.write_text("a,b\n1,x\n")
    with pytest.raises(NotImplementedError, match=r"^read_csv\(\) with .* \[MARLIX-10011f\]$"):
        DuckDBIO.read_csv(str(path), duckdb_con, **modin_like_csv_keywords(**option))


def test_read_parquet_of_a_local_file(duckdb_con, tmp_path):
    path = str(tmp_path / "data.parquet")
    duckdb_con.execute(f"COPY (SELECT 1 AS a, 'x' AS b UNION ALL SELECT 2, 'y') TO '{path}' (FORMAT PARQUET)")
    result = as_pandas(DuckDBIO.read_parquet(path, duckdb_con, columns=["b"], dtype_backend=no_default))
    tm.assert_frame_equal(result, pandas.DataFrame({"b": ["x", "y"]}))
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10011f\]"):
        DuckDBIO.read_parquet(path, duckdb_con, filters=[("a", "=", 1)])


def test_to_sql_on_the_same_connection_writes_inside_the_database(duckdb_con, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    qc = DBMSIO.create_query_compiler_from_query_tree(
        DuckDBIO.from_pandas(pandas.DataFrame({"a": [1, 2], "b": ["x", "y"]}), duckdb_con)
    )
    engine_connection = DuckDBIO.duckdb_connection
    DuckDBIO.to_sql(qc, name="written", con=duckdb_con, index=False)
    assert duckdb_con.execute("SELECT a, b FROM written").fetchall() == [(1, "x"), (2, "y")]
    assert os.listdir(tmp_path) == [] and DuckDBIO.duckdb_connection is engine_connection


def test_to_sql_into_another_database_keeps_labels_and_types_and_leaves_no_file(duckdb_con, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    source = pandas.DataFrame(
        {"when": pandas.to_datetime(["2020-01-01", "2020-01-02"]), "s": ["", "y"], "f": [1.5, np.nan]}
    )
    qc = DBMSIO.create_query_compiler_from_query_tree(DuckDBIO.from_pandas(source, duckdb_con))
    target = duckdb.connect()
    try:
        DuckDBIO.to_sql(qc, name="copied", con=target, index=True, if_exists="fail")
        rows = target.execute('SELECT "index", "when", s, f FROM copied ORDER BY "index"').fetchall()
        assert rows == [(0, pandas.Timestamp("2020-01-01"), "", 1.5), (1, pandas.Timestamp("2020-01-02"), "y", None)]
        assert DuckDBIO.duckdb_connection.get_user_connection() is target
    finally:
        target.close()
    assert os.listdir(tmp_path) == []
    with pytest.raises(KeyError):
        DuckDBIO.to_sql(qc, name="no_con")
