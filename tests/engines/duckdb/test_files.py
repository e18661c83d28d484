"""Loading CSV and Parquet files into DuckDB tables through the engine connection."""

import functools
import http.server
import logging
import os
import threading

import numpy as np
import pandas
import pytest

from marlix.engines.duckdb.connection import MarlixDuckDBConnection

ORDER = "_MARLIX_ROW_NUMBER_"


@pytest.fixture
def conn(duckdb_con):
    return MarlixDuckDBConnection(duckdb_con)


@pytest.fixture
def statements(conn, monkeypatch):
    sent = []
    execute = conn._execute

    def recording(query):
        sent.append(query)
        return execute(query)

    monkeypatch.setattr(conn, "_execute", recording)
    return sent


def load_csv(conn, path, columns, dtypes, sep=",", header=0, skipfooter=0, na_values=None, on_bad_lines="error",
             parse_dates=None, date_format=None):  # fmt: skip
    table = conn.materialize_csv_file_as_table(
        "MARLIX_TESTTABLE", columns, [np.dtype(d) for d in dtypes], str(path), sep, header, skipfooter,
        parse_dates, date_format, na_values, on_bad_lines, ORDER,
    )  # fmt: skip
    assert table == "MARLIX_TESTTABLE"
    names = ", ".join(f'"{c}"' for c in columns)
    return conn.run_query_and_return_results(f'SELECT {names} FROM "{table}" ORDER BY rowid')


def tables(conn):
    return [row[0] for row in conn.run_query_and_return_results("SELECT table_name FROM duckdb_tables()")]


@pytest.mark.parametrize(
    "text, options, expected",
    [
        ("a,b\n1,x\n2,y\n", {}, [(1.0, "x"), (2.0, "y")]),
        ("a,b\n1,x\n2,y\n", {"header": "infer"}, [(1.0, "x"), (2.0, "y")]),
        ("1,x\n2,y\n", {"header": None}, [(1.0, "x"), (2.0, "y")]),
        ("junk\njunk\na,b\n1,x\n", {"header": 2}, [(1.0, "x")]),
        ("a\tb\n1\tx\n", {"sep": "\\t"}, [(1.0, "x")]),
        ("a\tb\n1\tx\n", {"sep": "\t"}, [(1.0, "x")]),
        ("a|b\n1|x\n", {"sep": "\\|"}, [(1.0, "x")]),
        ("a ;  b\n1 ; x\n2;y\n", {"sep": "\\s*;\\s*"}, [(1.0, "x"), (2.0, "y")]),
        # pandas' own missing-value markers, and the caller's on top of them.
        ("a,b\nNA,NaN\n,null\n3,n/a\n", {}, [(None, None), (None, None), (3.0, None)]),
        ("a,b\n-1,x\n3,missing\n", {"na_values": ["-1", "missing"]}, [(None, "x"), (3.0, None)]),
        ("a,b\n1,x\n2,y,z\n3,w\n", {"on_bad_lines": "skip"}, [(1.0, "x"), (3.0, "w")]),
        # A value that does not fit the sampled type is not a malformed line: nothing is skipped.
        ("a,b\n1,x\n2,y,z\nlate,w\n", {"on_bad_lines": "skip"}, [("1", "x"), ("late", "w")]),
    ],
)
def test_csv_options_read_as_pandas_reads_them(conn, tmp_path, text, options, expected):
    path = tmp_path / "data.csv"
    path.write_text(text)
    assert load_csv(conn, path, ["a", "b"], ["float64", "object"], **options) == expected


def test_a_local_file_is_read_where_it_is(conn, tmp_path, monkeypatch):
    path = tmp_path / "it's here.csv"
    path.write_text("a\n1\n")
    copies = []
    monkeypatch.setattr(conn, "_copy_file_locally_if_needed", lambda p, d: copies.append(p) or p)
    assert load_csv(conn, path, ["a"], ["int64"]) == [(1,)]
    assert copies == [str(path)]


def test_a_malformed_line_stops_the_load_and_leaves_no_table(conn, tmp_path):
    path = tmp_path / "bad.csv"
    path.write_text("a,b\n1,x\n2,y,z\n")
    with pytest.raises(pandas.errors.ParserError):
        load_csv(conn, path, ["a", "b"], ["int64", "object"])
    assert tables(conn) == []


def test_the_pandas_fallback_loads_every_row_once(conn, tmp_path, caplog):
    # The sample said float; a later value does not fit, so DuckDB refuses and pandas reads.
    path = tmp_path / "late.csv"
    path.write_text("a,b\n1,x\n2,y\nlate,z\n4,w\n")
    caplog.set_level(logging.INFO, logger="client logger")
    caplog.set_level(logging.DEBUG, logger="marlix.engines.duckdb.connection")
    rows = load_csv(conn, path, ["a", "b"], ["float64", "object"], skipfooter=1)
    # The footer row is loaded: the plan's SELECT is what leaves it out.
    assert rows == [("1", "x"), ("2", "y"), ("late", "z"), ("4", "w")]
    messages = [r.getMessage() for r in caplog.records]
    assert f"Falling back to pandas to load CSV {path} into DuckDB..." in messages
    assert messages.count("Marlix DataFrame successfully configured in DuckDB") == 1
    columns = [row[0] for row in conn.run_query_and_return_results('DESCRIBE "MARLIX_TESTTABLE"')]
    assert columns == ["a", "b", ORDER, "_MARLIX_ROW_LABELS_"]


@pytest.fixture
def http_root(tmp_path):
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(tmp_path))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield tmp_path, f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


def test_a_remote_file_is_copied_for_the_load_and_the_copy_removed(conn, http_root, monkeypatch):
    root, url = http_root
    (root / "remote.csv").write_text("a,b\n1,x\n")
    made = []
    copy = conn._copy_file_locally_if_needed

    def recording(path, temp_dir):
        local = copy(path, temp_dir)
        made.append(local)
        return local

    monkeypatch.setattr(conn, "_copy_file_locally_if_needed", recording)
    assert load_csv(conn, url + "/remote.csv", ["a", "b"], ["int64", "object"]) == [(1, "x")]
    assert os.path.basename(made[0]).startswith("MARLIX_") and not os.path.exists(made[0])


def test_a_scheme_the_url_retrieval_does_not_serve_fails_and_leaves_no_table(conn):
    with pytest.raises(Exception, match="unknown url type"):
        load_csv(conn, "gs://bucket/data.csv", ["a"], ["int64"])
    assert tables(conn) == []


def test_an_s3_path_is_downloaded_through_fsspec(conn, tmp_path, monkeypatch):
    import fsspec
    import modin.core.io.file_dispatcher as dispatcher

    memory = fsspec.filesystem("memory")
    memory.pipe("/bucket/data.csv", b"a\n5\n")

    class MemoryOpenFile:
        def __init__(self, path):
            assert path.lower().startswith("s3://")
            self.fs, self.path = memory, "/bucket/data.csv"

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            return False

    monkeypatch.setattr(dispatcher, "OpenFile", MemoryOpenFile)
    assert load_csv(conn, "S3://bucket/data.csv", ["a"], ["int64"]) == [(5,)]


@pytest.fixture
def parquet_dir(duckdb_con, tmp_path):
    duckdb_con.execute(
        f"COPY (SELECT i AS a, 'k' || (i % 2) AS part, i * 1.5::DOUBLE AS c FROM range(4) AS r(i)) "
        f"TO '{tmp_path / 'data'}' (FORMAT PARQUET, PARTITION_BY (part))"
    )
    duckdb_con.execute(f"COPY (SELECT 1 AS a, 'x''y' AS b) TO '{tmp_path / 'single.parquet'}' (FORMAT PARQUET)")
    return tmp_path


def test_a_local_parquet_file_loads_with_no_extension_install(conn, parquet_dir, statements):
    import fsspec

    path = str(parquet_dir / "single.parquet")
    table = conn.materialize_parquet_files_as_table(
        "MARLIX_PARQUETAAA", ["b"], [np.dtype("O")], [path], {}, fsspec.filesystem("file"), False
    )
    assert table == "MARLIX_PARQUETAAA"
    assert conn.run_query_and_return_results('SELECT b FROM "MARLIX_PARQUETAAA"') == [("x'y",)]
    assert not any("INSTALL" in s.upper() or "LOAD HTTPFS" in s.upper() for s in statements)
    # A second read through the same filesystem on the same connection.
    conn.materialize_parquet_files_as_table(
        "MARLIX_PARQUETAAB", ["a"], [np.dtype("int64")], [path], {}, fsspec.filesystem("file"), False
    )
    assert conn.run_query_and_return_results('SELECT a FROM "MARLIX_PARQUETAAB"') == [(1,)]


def test_hive_partitions_give_the_partition_column(conn, parquet_dir):
    import fsspec

    files = sorted(str(p) for p in (parquet_dir / "data").rglob("*.parquet"))
    conn.materialize_parquet_files_as_table(
        "MARLIX_PARQUETBBB", ["a", "part"], [np.dtype("int64"), np.dtype("O")], files, None, fsspec.filesystem("file"), True
    )
    rows = conn.run_query_and_return_results('SELECT a, part FROM "MARLIX_PARQUETBBB" ORDER BY a')
    assert rows == [(0, "k0"), (1, "k1"), (2, "k0"), (3, "k1")]


def test_a_failed_parquet_load_leaves_no_table(conn, parquet_dir):
    import fsspec

    with pytest.raises(Exception):
        conn.materialize_parquet_files_as_table(
            "MARLIX_PARQUETCCC", ["no_such"], [np.dtype("int64")], [str(parquet_dir / "single.parquet")], None,
            fsspec.filesystem("file"), False,
        )  # fmt: skip
    assert tables(conn) == []
