"""The read path from end to end: Modin's constructors and readers give lazy frames whose
labels, dtypes, shape and pandas form equal what pandas gives for the same data."""

import datetime
import re
import sqlite3

import numpy as np
import pandas
import pandas.testing as tm
import pytest

import marlix
from tests.harness import DuckDBEngine


@pytest.fixture
def pd(pd, duckdb_con):
    """Frames read without a connection of their own go to DuckDB."""
    marlix.configure(default_connection=duckdb_con)
    return pd


def source_frame(zone="Etc/UTC"):
    return pandas.DataFrame(
        {
            "id": pandas.Series([1, 2**62, -3], dtype="int64"),
            "fare": [2.5, np.nan, 0.1 + 0.2],
            "zone": ["a", None, "O'Brien \\ é"],
            "pickup": pandas.DatetimeIndex(
                [pandas.Timestamp("2024-01-01 08:00"), pandas.NaT, pandas.Timestamp("2024-03-31 23:59:59.123456")]
            ).tz_localize(zone),
        }
    )


def assert_same_frame(got, expected):
    assert len(got) == len(expected) and got.shape == expected.shape
    tm.assert_index_equal(got.columns, expected.columns)
    tm.assert_series_equal(got.dtypes, expected.dtypes)
    tm.assert_frame_equal(got._to_pandas(), expected)


@pytest.mark.parametrize(
    "columns",
    [
        ["id", "fare", "zone", "pickup"],
        # Labels of any hashable kind, a database name among them under another label.
        [0, ("t", 1), "fare", 2.5],
        ["pickup", "zone", "fare", "id"],
    ],
)
def test_frames_built_from_memory(pd, columns):
    expected = source_frame()
    expected.columns = columns
    assert_same_frame(pd.DataFrame(expected), expected)
    assert_same_frame(pd.DataFrame({c: expected[c] for c in columns}), expected)


def test_time_zone_of_a_frame_built_from_memory(pd):
    expected = source_frame("Europe/Paris")
    assert_same_frame(pd.DataFrame(expected), expected)


def test_read_sql_of_a_table_and_of_a_query(pd, duckdb_con):
    stored = source_frame("Europe/Paris")
    table = DuckDBEngine(duckdb_con).load(stored)
    # The database keeps the instants; they come back in UTC, as pandas.read_sql gives them.
    expected = stored.assign(pickup=stored["pickup"].dt.tz_convert("UTC"))
    assert_same_frame(pd.read_sql(table, duckdb_con), expected)
    query = f'SELECT "zone", "id" - 1 AS "less" FROM "{table}" ORDER BY "id"'
    assert_same_frame(pd.read_sql(query, duckdb_con), duckdb_con.execute(query).df())
    duckdb_con.execute(f'CREATE VIEW "the view" AS {query}')
    assert_same_frame(pd.read_sql("the view", duckdb_con), duckdb_con.execute(query).df())


def test_read_csv_and_parquet(pd, tmp_path):
    frame = source_frame().drop(columns="pickup")
    csv, parquet = tmp_path / "trips.csv", tmp_path / "trips.parquet"
    frame.to_csv(csv, index=False)
    frame.to_parquet(parquet, index=False)
    assert_same_frame(pd.read_csv(str(csv)), pandas.read_csv(csv))
    assert_same_frame(pd.read_csv(csv), pandas.read_csv(csv))
    assert_same_frame(pd.read_parquet(str(parquet)), pandas.read_parquet(parquet))


PARQUET_WRITES = {
    # pandas reads a partition column as categories of the folders' values, numbers too.
    "a partitioned folder": lambda frame, path: frame.fillna({"zone": "b"}).to_parquet(path, partition_cols=["zone", "id"]),
    # ...and the row labels it stored as the row labels again.
    "named row labels": lambda frame, path: frame.set_index("zone").to_parquet(path),
    "unnamed row labels": lambda frame, path: frame.set_index("zone").rename_axis(None).to_parquet(path),
    "two levels, one named": lambda frame, path: frame.set_index(["id", "zone"]).rename_axis([None, "z"]).to_parquet(path),
}


@pytest.mark.parametrize("write", PARQUET_WRITES.values(), ids=PARQUET_WRITES.keys())
def test_read_parquet_as_pandas(pd, tmp_path, write):
    path = tmp_path / "trips"
    write(source_frame().drop(columns="pickup"), path)
    assert_same_frame(pd.read_parquet(str(path)), pandas.read_parquet(path))


# A read of no columns reads no values: a file of none, or one asked for none.
PARQUET_READS_OF_NO_COLUMNS = {
    "a file of no columns": (lambda: pandas.DataFrame(index=range(3)), {}),
    "a file of its row labels alone": (lambda: pandas.DataFrame(index=[5, 6]), {}),
    "no columns asked": (lambda: source_frame().drop(columns="pickup"), dict(columns=[])),
}


@pytest.mark.parametrize("frame, options", PARQUET_READS_OF_NO_COLUMNS.values(), ids=PARQUET_READS_OF_NO_COLUMNS.keys())
def test_read_parquet_of_no_columns(pd, tmp_path, frame, options):
    path = tmp_path / "data.parquet"
    frame().to_parquet(path)
    assert_same_frame(pd.read_parquet(str(path), **options), pandas.read_parquet(path, **options))


def test_read_parquet_of_nested_columns_is_refused(pd, tmp_path):
    # pandas holds an array (or a dictionary) in each cell, which the table's text would not be.
    path = tmp_path / "lists.parquet"
    pandas.DataFrame({"l": [[1, 2], [3], None], "v": [1, 2, 3]}).to_parquet(path)
    with pytest.raises(NotImplementedError, match=r"column 'l' of type list<element: int64> .*\[MARLIX-10015f\]$"):
        pd.read_parquet(str(path))


def test_read_csv_keeps_date_like_text_as_text(pd, tmp_path):
    csv = tmp_path / "days.csv"
    pandas.DataFrame({"day": [datetime.date(2024, 1, d) for d in (1, 2, 3)]}).to_csv(csv, index=False)
    assert_same_frame(pd.read_csv(csv), pandas.read_csv(csv))


@pytest.mark.parametrize(
    "text",
    [
        "a\n1\n\n2\n\n",  # blank lines of a file of one column, which pandas skips
        'a\n"x"\n\n""\ny\n',  # and an empty text beside them, which it reads as missing
        "a,b\n1,2\n\n3,4\n",
        "a,b\n1,x\x00y\n2,z\n",  # a NUL character, where pandas' reader ends the field
    ],
    ids=["blank lines", "blank lines and an empty text", "blank line of two columns", "NUL"],
)
def test_read_csv_reads_the_lines_pandas_reads(pd, tmp_path, text):
    csv = tmp_path / "lines.csv"
    csv.write_text(text)
    assert_same_frame(pd.read_csv(csv), pandas.read_csv(csv))


def test_reader_errors(pd, tmp_path):
    with open(tmp_path / "x.csv", "w") as handle:
        handle.write("a\n1\n")
        with pytest.raises(NotImplementedError, match=r"\[MARLIX-100036\]"):
            pd.read_csv(handle)
    # Each names what it was given and the connections marlix takes instead.
    taken = re.escape(
        "marlix reads through the connection object of a database client: a DuckDB connection (duckdb.connect(...)),"
        " a PostgreSQL connection of psycopg 3 (psycopg.connect(...)), a Snowflake connection"
        " (snowflake.connector.connect(...)), a BigQuery connection (google.cloud.bigquery.dbapi.connect(...)), a"
        " Redshift connection (redshift_connector.connect(...)) or a SQL Server connection (pymssql.connect(...))."
        " [MARLIX-100037]"
    )
    for con, kind, shown in [
        (type("Cursorish", (), {"cursor": None})(), NotImplementedError, "type Cursorish. "),
        (sqlite3.connect(":memory:"), NotImplementedError, "type Connection. "),
        ("postgresql://user@127.0.0.1/db", TypeError, "type str. A URL or path is not a connection: "),
    ]:
        with pytest.raises(kind, match="^read_sql\\(\\) does not support reading from connection of " + re.escape(shown) + taken):
            pd.read_sql("SELECT 1", con)
    marlix.configure()
    with pytest.raises(ConnectionError, match=r"\[MARLIX-500000\]"):
        pd.read_csv(tmp_path / "x.csv")
    with pytest.raises(ConnectionError, match=r"\[MARLIX-500002\]"):
        pd.DataFrame({"a": [1]})


def test_unbuilt_operations_refuse_with_the_pandas_function_name(pd):
    frame = pd.DataFrame(source_frame())
    with pytest.raises(NotImplementedError, match=r"The pandas function [\w.]+ has not been implemented yet \[MARLIX-"):
        frame.interpolate()


@pytest.mark.parametrize(
    "program, name",
    [
        (lambda frame: frame.to_html(), "DataFrame.to_html"),
        (lambda frame: frame.to_records(), "DataFrame.to_records"),
        (lambda frame: frame.groupby("zone").describe(), None),
    ],
)
def test_modin_frontend_never_computes_locally(pd, program, name):
    frame = pd.DataFrame(source_frame())
    with pytest.raises(NotImplementedError, match=r"has not been implemented yet \[MARLIX-10003b\]$") as info:
        program(frame)
    assert name is None or f"The pandas function {name} " in str(info.value)


def test_plain_modin_frames_keep_modins_fallbacks(pd):
    import modin.pandas as mpd
    from modin.config import Engine, StorageFormat

    StorageFormat._put_nocallback("Pandas")
    Engine.put("Python")
    try:
        assert "<table" in mpd.DataFrame({"a": [1]}).to_html()
    finally:
        StorageFormat._put_nocallback("Database")
        Engine.put("Marlix")


CSV_FILES = {"commas": "a,b,c\n1,2,3\n4,,6\n", "spaces": "a b c\n1 2 3\n4 #N/A 6\n", "dated": "a,t\n1,2024-01-02\n2,\n",
             "years": "id,date\n1,2023\n2,1999\n",
             "day and hour": "d,h,v\n2024-01-02,10:00,1\n2024-01-03,11:30,2\n"}
CSV_READS = {
    # More names than fields: the others are columns of missing values.
    "more names than fields": ("commas", dict(names=["x", "y", "z", "w"])),
    # pandas' own missing-value markers hold a space ("#N/A N/A").
    "separated by spaces": ("spaces", dict(sep=" ")),
    # A separator found by looking at the file.
    "separator found": ("commas", dict(sep=None)),
    "separator found, spaces": ("spaces", dict(sep=None)),
    "texts with dates parsed": ("dated", dict(dtype=str, parse_dates=["t"])),
    # Dates DuckDB's reader does not parse, named by label or by position.
    "years parsed as dates": ("years", dict(parse_dates=["date"])),
    "years parsed as dates, by position": ("years", dict(parse_dates=[1], dtype={"id": "int64"})),
    "years parsed as dates beside texts": ("years", dict(parse_dates=["date"], dtype=str)),
    # One date column made of two fields, named by pandas or by the caller.
    "dates of two fields": ("day and hour", dict(parse_dates=[["d", "h"]])),
    "dates of two fields, named": ("day and hour", dict(parse_dates={"when": ["d", "h"]})),
}


@pytest.mark.parametrize("file, options", CSV_READS.values(), ids=CSV_READS.keys())
def test_read_csv_as_pandas_on_every_engine(pd, engine, tmp_path, file, options):
    marlix.configure(default_connection=engine.con)
    path = tmp_path / "data.csv"
    path.write_text(CSV_FILES[file])
    assert_same_frame(pd.read_csv(path, **options), pandas.read_csv(path, **options))


def test_read_csv_with_fewer_names_than_fields_is_refused(pd, engine, tmp_path):
    # pandas takes the leading fields as the row labels.
    marlix.configure(default_connection=engine.con)
    path = tmp_path / "data.csv"
    path.write_text(CSV_FILES["commas"])
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-10011f\]$"):
        pd.read_csv(path, names=["x", "y"])
