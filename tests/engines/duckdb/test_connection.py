"""The DuckDB engine connection on a real in-process DuckDB database."""

import decimal
import logging

import numpy as np
import pandas
import pandas.testing as tm
import pytest

from marlix.core import common
from marlix.core.error_codes import MarlixError
from marlix.engines.duckdb.connection import MarlixDuckDBConnection, _FetchedFew
from marlix.core.query_tree import OrderKey


class Node:
    """A plan node reduced to what the connection reads of one: its SQL and its columns."""

    def __init__(
        self, sql, columns, dtypes, row_labels=("_MARLIX_ROW_LABELS_",), order="_MARLIX_ROW_NUMBER_", rows_at_most=None
    ):
        self.sql = sql
        self.columns = list(columns)
        self.types = list(dtypes)
        self.row_labels = list(row_labels)
        self.order = order
        self.most = rows_at_most

    def generate_sql(self):
        return self.sql

    def get_column_names(self):
        return list(self.columns)

    def get_column_types(self):
        return list(self.types)

    def get_row_labels_column_names(self):
        return list(self.row_labels)

    def get_order_column_name(self):
        return self.order

    def get_order_keys(self):
        return [OrderKey(self.order)]

    def generate_fetch_sql(self):
        return self.sql, None

    def rows_at_most(self):
        return self.most


def numbered(select, source=None):
    """SQL of a node: `select` plus the order and row-label columns numbered 0..n-1."""
    source = f" FROM {source}" if source else ""
    return (
        f"SELECT {select}, ROW_NUMBER() OVER () - 1 AS _MARLIX_ROW_NUMBER_,"
        f" ROW_NUMBER() OVER () - 1 AS _MARLIX_ROW_LABELS_{source}"
    )


@pytest.fixture
def conn(duckdb_con):
    return MarlixDuckDBConnection(duckdb_con)


@pytest.fixture
def statements(conn, monkeypatch):
    """Every statement the connection sends, in order."""
    sent = []
    execute = conn._execute

    def recording(query):
        sent.append(query)
        return execute(query)

    monkeypatch.setattr(conn, "_execute", recording)
    return sent


@pytest.fixture
def row_limit():
    saved = common.get_execution_configuration()

    def set_limit(limit):
        base = saved or common.ExecutionConfiguration(10000, False, None, None, False)
        common.set_execution_configuration(base._replace(row_transfer_limit=limit))

    yield set_limit
    common.set_execution_configuration(saved)


def test_connections_share_the_default_dialect(duckdb_con):
    first, second = MarlixDuckDBConnection(duckdb_con), MarlixDuckDBConnection(duckdb_con)
    assert first._dialect is second._dialect
    assert first.get_user_connection() is duckdb_con
    assert first.initialize(duckdb_con, first._dialect) is None
    assert first.get_last_table_update_time("anything") is None


@pytest.mark.parametrize("value, echoed", [("true", True), ("TRUE", True), ("True", True), ("1", False),
                                           ("yes", False), (" true", False), (None, False)])  # fmt: skip
def test_sql_echo(conn, monkeypatch, caplog, value, echoed):
    if value is None:
        monkeypatch.delenv("MARLIX_SHOW_SQL", raising=False)
    else:
        monkeypatch.setenv("MARLIX_SHOW_SQL", value)
    caplog.set_level(logging.INFO, logger="marlix.engines.duckdb.connection")
    with pytest.raises(Exception):
        conn.run_query_and_return_results("SELECT * FROM no_such_table")
    expected = (
        "*********** run duckdb query ************\n"
        "SELECT * FROM no_such_table\n"
        "*********** DONE run duckdb query ************"
    )
    assert [r.getMessage() for r in caplog.records] == ([expected] if echoed else [])


def test_rows_as_tuples_and_execute(conn):
    assert conn.run_query_and_return_results("SELECT 1 AS a, 'x' AS b UNION ALL SELECT 2, NULL ORDER BY a") == [
        (1, "x"),
        (2, None),
    ]
    assert conn.run_query_and_return_results("CREATE TABLE t (a INTEGER)") == []
    assert conn.execute(Node("INSERT INTO t VALUES (1)", [], [])) is None
    assert conn.run_query_and_return_results("SELECT a FROM t") == [(1,)]


# A result of few rows known is run on the connection and fetched through NumPy; one of rows
# not known to be few is fetched as a relation through Arrow: both give the same columns.
@pytest.mark.parametrize("rows_at_most", [None, 3])
def test_result_conversion_of_every_kind_of_column(conn, statements, rows_at_most):
    def interval(left, right, closed):
        return (
            "{_marlix_python_object_type: 'pandas.Interval', "
            f"'data': {{'left': {left}, 'right': {right}, 'closed': '{closed}'}}}}"
        )

    decimal_interval = interval("0.5::DECIMAL(3,1)", "1.5::DECIMAL(3,1)", "left")
    integer_interval = interval("1", "3", "right")
    sql = numbered(
        f"""
        CASE WHEN i = 0 THEN {decimal_interval} WHEN i = 1 THEN NULL END AS iv,
        CASE WHEN i < 2 THEN {integer_interval} END AS iv_int,
        CASE WHEN i = 0 THEN {{'a': 1, 'b': 'x'}} END AS user_struct,
        CASE WHEN i = 0 THEN [1, 2] WHEN i = 1 THEN [] END AS lst,
        TIMESTAMPTZ '2020-01-02 03:04:05+00' AS tz,
        CASE WHEN i = 0 THEN 2 ELSE 500 END AS td,
        CASE WHEN i = 0 THEN 'x' END AS s,
        CASE WHEN i = 0 THEN 1 END::BIGINT AS int_with_null,
        i::INTEGER AS narrow_int,
        i::REAL AS narrow_float,
        CASE WHEN i = 0 THEN TRUE END AS bool_with_null,
        TIMESTAMP '2020-01-02 03:04:05.123456' AS ts,
        CASE WHEN i = 1 THEN TIMESTAMP '1677-09-22 00:00:00' END AS ts_with_null,
        1.25::DECIMAL(10, 2) AS dec,
        CASE WHEN i = 0 THEN 'ab'::BLOB END AS bytes
        """,
        "range(3) AS r(i)",
    )
    dtypes = {
        "iv": "object", "iv_int": "object", "user_struct": "object", "lst": "object",
        "tz": "datetime64[ns, America/New_York]", "td": "timedelta64[ns]", "s": "object",
        "int_with_null": "int64", "narrow_int": "int64", "narrow_float": "float64",
        "bool_with_null": "bool", "ts": "datetime64[ns]", "ts_with_null": "datetime64[ns]", "dec": "float64",
        "bytes": "object",
    }  # fmt: skip
    node = Node(sql, dtypes, [pandas.api.types.pandas_dtype(d) for d in dtypes.values()], rows_at_most=rows_at_most)
    df = conn.to_pandas(node)

    assert [isinstance(query, _FetchedFew) for query in statements] == [rows_at_most is not None]
    assert list(df.columns) == ["_MARLIX_ROW_LABELS_"] + list(dtypes)
    assert df["iv"].tolist()[:2] == [pandas.Interval(0.5, 1.5, closed="left"), None]
    assert isinstance(df["iv"][0].left, float)
    assert df["iv_int"][0] == pandas.Interval(1, 3, closed="right") and isinstance(df["iv_int"][0].left, int)
    assert df["iv_int"][2] is None
    # A struct of the user's own is a value, not an encoded host object.
    assert df["user_struct"].tolist() == [{"a": 1, "b": "x"}, None, None]
    assert df["lst"].tolist() == [[1, 2], [], None]
    expected_tz = pandas.Timestamp("2020-01-02 03:04:05", tz="UTC").tz_convert("America/New_York")
    assert str(df["tz"].dtype) == "datetime64[ns, America/New_York]" and df["tz"][0] == expected_tz
    assert df["td"].tolist() == [pandas.Timedelta(microseconds=2)] + [pandas.Timedelta(microseconds=500)] * 2
    assert df["s"].tolist() == ["x", None, None]
    # What pandas holds for these: missing values make integers float64 and booleans object.
    assert df["int_with_null"].dtype == np.float64 and np.isnan(df["int_with_null"][1])
    assert df["narrow_int"].dtype == np.int64 and df["narrow_float"].dtype == np.float64
    assert df["bool_with_null"].dtype == object and df["bool_with_null"].tolist() == [True, None, None]
    assert df["ts"].dtype == "datetime64[ns]" and df["ts"][0] == pandas.Timestamp("2020-01-02 03:04:05.123456")
    assert df["dec"].tolist() == [1.25] * 3
    assert df["ts_with_null"].dtype == "datetime64[ns]"
    assert df["ts_with_null"].isna().tolist() == [True, False, True]
    assert df["ts_with_null"][1] == pandas.Timestamp("1677-09-22")
    # Missing values held as objects are None, as pandas' own reader shows them.
    assert df["bytes"].tolist() == [b"ab", None, None]


@pytest.mark.parametrize("stamp", ["1677-09-21 00:00:00", "2262-04-12 00:00:00"])
def test_a_timestamp_beyond_pandas_range_fails_the_fetch_as_pandas_cast_does(conn, stamp):
    node = Node(numbered(f"TIMESTAMP '{stamp}' AS ts"), ["ts"], [np.dtype("datetime64[ns]")])
    with pytest.raises(pandas.errors.OutOfBoundsDatetime):
        conn.to_pandas(node)


def test_a_struct_with_an_unknown_tag_fails_the_fetch(conn):
    node = Node(numbered("{_marlix_python_object_type: 'numpy.thing', 'data': 1} AS x"), ["x"], [object])
    with pytest.raises(RuntimeError, match=r"^Cannot deserialize JSON object of type numpy.thing \[MARLIX-20006b\]$"):
        conn.to_pandas(node)


# The numeric types the client hands over as plain arrays.
_CLIENT_NUMBERS = [
    "BOOLEAN", "TINYINT", "SMALLINT", "INTEGER", "BIGINT", "UTINYINT", "UBIGINT", "HUGEINT", "REAL", "DOUBLE",
    "DECIMAL(10, 2)",
]  # fmt: skip


@pytest.mark.parametrize("rows", ["range(3)", "range(0)"])
@pytest.mark.parametrize("zoned", [False, True])
def test_uncached_frame_of_a_result_without_structs_is_the_client_export(conn, duckdb_con, rows, zoned):
    # Every column in two forms, with a NULL in the second row and without; a repeated name; and
    # a zoned timestamp, which the client frames itself.
    columns = [f"CASE WHEN i <> 1 THEN (i + 1)::{t} END AS c{n}, i::{t} AS d{n}" for n, t in enumerate(_CLIENT_NUMBERS)]
    columns += [
        "CASE WHEN i <> 1 THEN 'x' END AS s, 'x' AS t",
        "CASE WHEN i <> 1 THEN TIMESTAMP '2020-01-01' END AS ts, CASE WHEN i <> 1 THEN DATE '2020-01-01' END AS d",
        "i::DOUBLE AS a, i::DOUBLE AS a",
    ]
    if zoned:
        columns.append("TIMESTAMPTZ '2020-01-02 03:04:05+00' AS tz")
    query = f"SELECT {', '.join(columns)} FROM {rows} AS r(i)"
    expected = duckdb_con.execute(query).df()
    # But a DATE, which the client's frame holds as datetimes, is dates, as pandas.read_sql gives it.
    expected["d"] = pandas.Series([None if gone else v.date() for v, gone in zip(expected["d"], expected["d"].isna())], dtype=object)
    tm.assert_frame_equal(conn._run_query_and_return_dataframe_uncached(query), expected)


def test_fetch_statement_limit_order_and_quoting(conn, statements, row_limit):
    row_limit(3)
    node = Node(
        'SELECT i AS "a""b", 10 - i AS "_MARLIX_ROW_NUMBER_", i AS "_MARLIX_ROW_LABELS_" FROM range(5) AS r(i)',
        ['a"b'],
        [np.dtype("int64")],
    )
    df = conn.to_pandas(node)
    # Rows in order of the order column, at most limit + 1 of them. They are fetched unsorted
    # first; a cut result whose rows did not come in order is fetched again, sorted.
    assert df['a"b'].tolist() == [4, 3, 2, 1]
    unsorted, sorted_ = statements[-2:]
    assert "ORDER BY" not in unsorted and '"_MARLIX_ROW_NUMBER_"' in unsorted
    assert sorted_.rstrip().endswith("LIMIT 4")
    assert '"a""b"' in sorted_ and 'ORDER BY "_MARLIX_ROW_NUMBER_"' in sorted_
    # A whole result is put in order where it stands.
    count = len(statements)
    whole = conn.to_pandas(node, enforce_row_limit=False)
    assert whole['a"b'].tolist() == [4, 3, 2, 1, 0] and list(whole.index) == list(range(5))
    assert len(statements) == count + 1 and "LIMIT" not in statements[-1] and "ORDER BY" not in statements[-1]
    # Rows that come in order are fetched once, unsorted, and their order column is not shown.
    in_order = Node(numbered("i AS a", "range(3) AS r(i)"), ["a"], [np.dtype("int64")])
    count = len(statements)
    fetched = conn.to_pandas(in_order)
    assert fetched["a"].tolist() == [0, 1, 2] and "_MARLIX_ROW_NUMBER_" not in fetched.columns
    assert len(statements) == count + 1 and "ORDER BY" not in statements[-1]


def test_results_over_own_tables_are_cached_as_private_copies(conn, statements):
    conn.materialize_pandas_dataframe_as_table("Marlix_own", pandas.DataFrame({"a": [1]}), "")
    node = Node(numbered("a", '"Marlix_own"'), ["a"], [np.dtype("int64")])
    first = conn.to_pandas(node)
    first.loc[0, "a"] = 99
    count = len(statements)
    assert conn.to_pandas(node)["a"].tolist() == [1]
    assert len(statements) == count


def test_a_changed_table_read_in_place_returns_its_new_rows(conn):
    conn.run_query_and_return_results("CREATE TABLE users AS SELECT 1 AS a")
    assert conn.materialize_table("users", conn.create_temp_table_name()) == "users"
    select = conn.generate_select_with_renamed_columns(
        "users", ["a"], ["A_0"], ["_MARLIX_ROW_NUMBER_", "_MARLIX_ROW_LABELS_"]
    )
    node = Node(select, ["A_0"], [np.dtype("int64")])
    assert conn.to_pandas(node)["A_0"].tolist() == [1]
    conn.run_query_and_return_results("INSERT INTO users VALUES (2)")
    assert conn.to_pandas(node)["A_0"].tolist() == [1, 2]


def test_table_exists(conn):
    conn.run_query_and_return_results("CREATE TABLE present AS SELECT 1 AS a")
    assert conn.table_exists("present")
    assert not conn.table_exists("absent")
    assert conn.table_exists("SELECT 1 AS a")
    assert conn.table_exists("main.present")


def test_materialize_table_reads_tables_in_place_and_copies_queries(conn, statements):
    conn.run_query_and_return_results("CREATE TABLE orders AS SELECT 1 AS a")
    count = len(statements)
    assert conn.materialize_table("orders", "Marlix_aaaaaaaaaa") == "orders"
    assert conn.materialize_table("main.orders", "Marlix_bbbbbbbbbb") == "main.orders"
    assert not any("CREATE" in statement for statement in statements[count:])
    assert conn.materialized_tables["orders"] == "orders" and conn.table_materialization_time["orders"] is None
    # A query has no row ids: its rows are copied once per read, in the order they come.
    assert conn.materialize_table("SELECT a FROM orders", "Marlix_dddddddddd") == "Marlix_dddddddddd"
    assert conn.materialize_table("SELECT a FROM orders", "Marlix_eeeeeeeeee") == "Marlix_eeeeeeeeee"
    assert conn.run_query_and_return_results('SELECT a, rowid FROM "Marlix_dddddddddd"') == [(1, 0)]
    assert conn.table_row_order("Marlix_dddddddddd") == (0, 1)


# Tables whose column types a connection meets more than once: the second read types them
# from what it learnt on the first, and must answer as a connection meeting them first does.
SAME_TYPES = {
    "values": "SELECT 1::INTEGER AS i, 1.5::REAL AS f, TRUE AS b, 'a' AS s, TIMESTAMPTZ '2020-01-01 00:00:00+00' AS z,"
    " DATE '2020-01-02' AS d, INTERVAL 1 DAY AS t, 1.25::DECIMAL(10, 2) AS m, 'a'::ENUM('a', 'b') AS e",
    "missing values": "SELECT NULL::INTEGER AS i, NULL::REAL AS f, NULL::BOOLEAN AS b, NULL::VARCHAR AS s,"
    " NULL::TIMESTAMPTZ AS z, NULL::DATE AS d, NULL::INTERVAL AS t, NULL::DECIMAL(10, 2) AS m, 'x'::ENUM('x', 'y') AS e",
    "names differing in case": "SELECT 1::INTEGER AS i, 2::INTEGER AS I, 3 AS j",
}


def test_column_types_met_before_read_as_on_first_sight(conn, duckdb_con):
    for number, select in enumerate(SAME_TYPES.values()):
        conn.run_query_and_return_results(f"CREATE TABLE typed_{number} AS {select}")
    for _ in range(2):
        for number in range(len(SAME_TYPES)):
            names, types = conn.get_temp_table_metadata(f"typed_{number}")
            assert (names, types) == MarlixDuckDBConnection(duckdb_con).get_temp_table_metadata(f"typed_{number}")
    assert types == [np.dtype("int32")] * 3 and names == ["i", "I_1", "j"]


def test_a_table_with_deleted_rows_is_ordered_by_its_row_ids_which_are_not_positions(conn):
    conn.run_query_and_return_results("CREATE TABLE gaps AS SELECT range AS a FROM range(6)")
    assert conn.table_row_order("gaps") == (0, 6)
    conn.run_query_and_return_results("DELETE FROM gaps WHERE a IN (0, 3)")
    select = conn.generate_select_with_renamed_columns(
        "gaps", ["a"], ['A"0'], ["_MARLIX_ROW_NUMBER_", "_MARLIX_ROW_LABELS_"]
    )
    assert sorted(conn.run_query_and_return_results(select)) == [(1, 1, 1), (2, 2, 2), (4, 4, 4), (5, 5, 5)]
    assert "OVER" not in select and "ORDER" not in select
    assert conn.table_row_order("gaps") == (None, 4)
    conn.run_query_and_return_results("DELETE FROM gaps WHERE a = 5")
    assert conn.table_row_order("gaps") == (None, 3)


def test_a_read_in_place_asks_its_facts_in_one_statement_and_finds_each(conn, statements):
    # Integers and booleans with and without a NULL, floats with and without a NaN, a row deleted.
    conn.run_query_and_return_results(
        "CREATE TABLE facts AS SELECT range AS i, NULLIF(range, 2) AS j, range > 1 AS b, NULLIF(range > 1, range = 3) AS c,"
        " range / 2 AS f, CASE WHEN range = 4 THEN 'NaN'::DOUBLE ELSE range END AS g FROM range(6)"
    )
    assert conn.materialize_table("facts", "Marlix_aaaaaaaaaa") == "facts"
    names, types = conn.get_temp_table_metadata("facts")
    assert conn.columns_holding_missing_values("facts", names, types) == ({"j", "c"}, {"g"})
    assert conn.table_row_order("facts") == (0, 6)
    conn.run_query_and_return_results("DELETE FROM facts WHERE i = 4")
    # Its column types met before, the read of the changed table is the probe alone.
    count = len(statements)
    conn.materialize_table("facts", "Marlix_bbbbbbbbbb")
    assert len(statements) == count + 1
    names, types = conn.get_temp_table_metadata("facts")
    assert conn.columns_holding_missing_values("facts", names, types) == ({"j", "c"}, set())
    assert conn.table_row_order("facts") == (None, 5)


def test_a_statement_of_another_during_an_own_one_is_not_taken_for_it(conn, duckdb_con, statements):
    conn.run_query_and_return_results("CREATE TABLE kept AS SELECT 1 AS i")
    conn.materialize_table("kept", "Marlix_aaaaaaaaaa")
    conn.materialize_table("kept", "Marlix_aaaaaaaaaa")  # asks once whether it is written from outside

    def facts():
        conn.materialize_table("kept", "Marlix_aaaaaaaaaa")
        names, types = conn.get_temp_table_metadata("kept")
        return conn.columns_holding_missing_values("kept", names, types)[0], conn.table_row_order("kept")

    def own_statement(also=None):
        with conn._writing_own_tables("Marlix_own"):
            conn._own_statement(lambda: duckdb_con.execute('CREATE OR REPLACE TEMP TABLE "Marlix_own" AS SELECT 1'))
            if also is not None:
                conn._own_statement(also)

    own_statement()
    count = len(statements)
    assert facts() == (set(), (0, 1)) and len(statements) == count
    # A user's statement on another connection while an own statement runs.
    own_statement(lambda: (duckdb_con.execute("DROP TABLE \"Marlix_own\""), duckdb_con.cursor().execute("INSERT INTO kept VALUES (NULL)")))
    assert facts() == ({"i"}, (0, 2)) and len(statements) == count + 1


def test_uploading_frames(conn, duckdb_con):
    frame = pandas.DataFrame({"a": [3, 4], "_MARLIX_ROW_NUMBER_": [7, 7], "b": ["x", None]})
    assert conn.materialize_pandas_dataframe_as_table("Marlix_up", frame, "ignored") == "Marlix_up"
    assert conn.run_query_and_return_results('SELECT * FROM "Marlix_up"') == [(3, 0, "x", 0), (4, 1, None, 1)]
    assert list(frame["_MARLIX_ROW_NUMBER_"]) == [7, 7]
    assert duckdb_con.execute("SELECT count(*) FROM pandas_df_copy").fetchall() == [(2,)]

    conn.materialize_pandas_dataframe_as_table("Marlix_empty", pandas.DataFrame({"a": pandas.Series([], dtype="int64")}), "")
    described = duckdb_con.execute('SELECT * FROM "Marlix_empty"')
    assert [d[0] for d in described.description] == ["a", "_MARLIX_ROW_NUMBER_", "_MARLIX_ROW_LABELS_"]
    assert described.fetchall() == []


def write_rows(conn, name, if_exists, index=False, index_label=None, columns=("a", "b"), types=("int64", "object"),
               query="SELECT 1 AS a, 'x' AS b, 0 AS _MARLIX_ROW_LABELS_"):  # fmt: skip
    return conn.materialize_rows_to_table(
        name,
        list(columns) + ["_MARLIX_ROW_LABELS_"],
        [np.dtype(t) for t in types] + [np.dtype("int64")],
        if_exists,
        index,
        index_label,
        ["_MARLIX_ROW_LABELS_"],
        [np.dtype("int64")],
        query,
    )


def columns_of(conn, name):
    return [row[0] for row in conn.run_query_and_return_results(f"DESCRIBE \"{name}\"")]


def test_table_writes_by_mode(conn):
    assert write_rows(conn, "target", "fail") is None
    assert conn.run_query_and_return_results("SELECT * FROM target") == [(1, "x")]
    with pytest.raises(ValueError, match=r"^target already exists. \[MARLIX-30000c\]$"):
        write_rows(conn, "target", "fail")
    write_rows(conn, "target", "append")
    assert conn.run_query_and_return_results("SELECT count(*) FROM target") == [(2,)]
    write_rows(conn, "target", "replace")
    assert conn.run_query_and_return_results("SELECT * FROM target") == [(1, "x")]
    assert conn.run_query_and_return_results("SELECT count(*) FROM duckdb_tables()") == [(1,)]

    write_rows(conn, "with_index", "fail", index=True)
    assert columns_of(conn, "with_index") == ["a", "b", "_MARLIX_ROW_LABELS_"]
    write_rows(conn, "labelled", "fail", index=True, index_label="idx")
    assert conn.run_query_and_return_results("SELECT idx, a FROM labelled") == [(0, 1)]


def test_a_failed_replace_keeps_the_old_table(conn):
    write_rows(conn, "kept", "fail")
    with pytest.raises(ValueError, match=r"^Dataframe has duplicate column names. Cannot write to database \[MARLIX-400047\]$"):
        write_rows(conn, "kept", "replace", columns=("a", "a"))
    with pytest.raises(RuntimeError, match=r"\[MARLIX-30000e\]"):
        write_rows(conn, "kept", "replace", types=("int64", "complex128"))
    with pytest.raises(Exception, match="Conversion Error"):
        write_rows(conn, "kept", "replace", query="SELECT 1 AS a, 'x' AS b, 'not a number' AS _MARLIX_ROW_LABELS_",
                   index=True)  # fmt: skip
    assert conn.run_query_and_return_results("SELECT * FROM kept") == [(1, "x")]
    assert conn.run_query_and_return_results("SELECT count(*) FROM duckdb_tables()") == [(1,)]


def test_writing_a_table_that_was_read_warns(conn):
    write_rows(conn, "read_before", "fail")
    conn.materialize_table("read_before", "Marlix_x")
    with pytest.warns(UserWarning, match="^Database table read_before was updated. Dataframes created from this"):
        write_rows(conn, "read_before", "append")


def test_project_columns_and_string_splits(conn):
    node = Node(numbered("1 AS a, 2 AS b, 3 AS c"), ["a", "b", "c"], [np.dtype("int64")] * 3)
    assert conn.get_project_columns(node, "TRUE, FALSE, a = 1") == ["a", "c"]
    empty = Node(numbered("1 AS a, 2 AS b", "range(0)"), ["a", "b"], [np.dtype("int64")] * 2)
    assert conn.get_project_columns(empty, "a = 1, b = 1") == ["a", "b"]


class Tree:
    def __init__(self, root):
        self.root = root

    def get_root(self):
        return self.root


@pytest.mark.parametrize("n, expected", [(-1, 2), (0, 2), (1, 1), (5, 2)])
def test_largest_number_of_split_points(conn, n, expected):
    tree = Tree(Node("SELECT 'a,b,c' AS \"my col\" UNION ALL SELECT 'a' UNION ALL SELECT NULL", ["my col"], [object]))
    assert conn.get_max_str_splits(tree, "my col", ",", n) == expected


def test_split_points_of_a_column_without_values(conn):
    tree = Tree(Node("SELECT NULL::VARCHAR AS s", ["s"], [object]))
    assert conn.get_max_str_splits(tree, "s", ",", -1) == 0
    assert conn.get_max_str_splits(tree, "s", ",", 3) == 0


def test_tagged_intervals_decode_with_float_bounds():
    from marlix.core.sql_connection.conversion import decode_tagged_object

    cell = {"_marlix_python_object_type": "pandas.Interval", "data": {"left": decimal.Decimal("0.5"), "right": 3, "closed": "right"}}
    interval = decode_tagged_object(cell, MarlixError.DUCKDB_CANNOT_DESERIALIZE_JSON_OBJECT)
    assert interval == pandas.Interval(0.5, 3, closed="right") and isinstance(interval.left, float)
    assert decode_tagged_object({"k": 1}, MarlixError.DUCKDB_CANNOT_DESERIALIZE_JSON_OBJECT) == {"k": 1}
    with pytest.raises(RuntimeError, match="MARLIX-20006b"):
        decode_tagged_object({"_marlix_python_object_type": "x", "data": {}}, MarlixError.DUCKDB_CANNOT_DESERIALIZE_JSON_OBJECT)
