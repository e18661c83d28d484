"""The PostgreSQL readers and writer, from a psycopg connection to pandas and back into tables."""

import logging

import pandas
import pandas.testing as tm
import pytest
from pandas.api.extensions import no_default

from marlix.core.io import DBMSIO
from marlix.engines.postgres.connection import MarlixPostgreSQLConnection
from marlix.engines.postgres.io import PostgresIO


def as_pandas(tree):
    return DBMSIO.create_query_compiler_from_query_tree(tree).to_pandas()


def reset_lines(caplog):
    return [r for r in caplog.records if r.getMessage() == "Resetting PostgreSQL connection to new connection"]


def test_one_engine_connection_per_client_connection(postgres_con, second_con, caplog):
    caplog.set_level(logging.INFO, logger="client logger")
    pdf = pandas.DataFrame({"a": [1]})
    first_plan = PostgresIO.from_pandas(pdf, postgres_con)
    first = first_plan._conn
    assert isinstance(first, MarlixPostgreSQLConnection) and first.get_user_connection() is postgres_con
    assert PostgresIO.from_pandas(pdf, postgres_con)._conn is first
    assert reset_lines(caplog) == []
    second = PostgresIO.from_pandas(pdf, second_con)._conn
    assert second is not first and PostgresIO.postgres_connection is second and len(reset_lines(caplog)) == 1
    # A plan made before the change still runs on its own connection (its upload is a
    # temporary table of that session only).
    assert as_pandas(first_plan)["a"].tolist() == [1]
    # Back to the first client: the same engine connection, so frames read before and after
    # still belong to one database and can be combined.
    assert PostgresIO.from_pandas(pdf, postgres_con)._conn is first
    assert len(reset_lines(caplog)) == 2 and PostgresIO.postgres_connection is first


def test_a_table_is_read_in_place_and_a_query_copied(postgres_con):
    postgres_con.execute("CREATE TABLE t AS SELECT 1::BIGINT AS a")
    assert as_pandas(PostgresIO.read_sql("t", postgres_con))["a"].tolist() == [1]
    postgres_con.execute("INSERT INTO t VALUES (2)")
    # The table is read where it is, as it is when a result is computed: nothing was copied.
    assert as_pandas(PostgresIO.read_sql("t", postgres_con))["a"].tolist() == [1, 2]
    temporary = "SELECT COUNT(*) FROM pg_class WHERE relnamespace = pg_my_temp_schema() AND relkind = 'r'"
    assert postgres_con.execute(temporary).fetchone()[0] == 0
    # A query's rows are copied once, at the read: a later change to its source is not seen.
    query = PostgresIO.read_sql("SELECT a FROM t ORDER BY a DESC", postgres_con)
    postgres_con.execute("INSERT INTO t VALUES (3)")
    assert as_pandas(query)["a"].tolist() == [2, 1]


def test_a_table_with_deleted_rows_reads_with_dense_positions(postgres_con):
    postgres_con.execute("CREATE TABLE gaps AS SELECT g::BIGINT AS a FROM generate_series(0, 5) AS g")
    postgres_con.execute("DELETE FROM gaps WHERE a IN (0, 3)")
    result = as_pandas(PostgresIO.read_sql("gaps", postgres_con))
    tm.assert_frame_equal(result, pandas.DataFrame({"a": [1, 2, 4, 5]}))


def _prepared_statements(con):
    return con.execute("SELECT COUNT(*) FROM pg_prepared_statements").fetchone()[0]


@pytest.mark.serial  # the read's probe runs again once another session commits
@pytest.mark.parametrize("threshold", [5, None])
def test_a_query_run_again_is_prepared_unless_the_connection_prepares_nothing(pd, postgres_con, threshold):
    postgres_con.execute("CREATE TABLE t AS SELECT g::BIGINT AS a FROM generate_series(1, 20) AS g")
    postgres_con.prepare_threshold = threshold
    for _ in range(3):
        head = pd.read_sql("t", postgres_con).head(3)._to_pandas()
        tm.assert_frame_equal(head, pandas.DataFrame({"a": [1, 2, 3]}))
    # The probe of the read and the head, each run three times, are prepared the second time
    # (well before the client's own rule, the sixth), unless the user's connection prepares nothing.
    assert _prepared_statements(postgres_con) == (0 if threshold is None else 2)


@pytest.mark.parametrize("con", ["postgres_con", "user_con"])
def test_a_table_given_other_columns_by_another_session_reads_again(request, con, second_con):
    # The statements of the earlier reads were prepared; the server refuses to run them once
    # the table gives other columns, and the read runs them unprepared.
    con = request.getfixturevalue(con)
    second_con.execute("CREATE TABLE t AS SELECT 1::BIGINT AS a")
    for _ in range(3):
        tm.assert_frame_equal(as_pandas(PostgresIO.read_sql("t", con)), pandas.DataFrame({"a": [1]}))
    second_con.execute("DROP TABLE t")
    second_con.execute("CREATE TABLE t AS SELECT 2::BIGINT AS a, 'x'::TEXT AS b")
    for _ in range(2):
        tm.assert_frame_equal(as_pandas(PostgresIO.read_sql("t", con)), pandas.DataFrame({"a": [2], "b": ["x"]}))


def test_query_text_and_qualified_names(postgres_con):
    postgres_con.execute('CREATE TABLE "it\'s ""src""" AS SELECT 3::BIGINT AS a')
    schema = postgres_con.execute("SELECT current_schema()").fetchone()[0]
    query = 'SELECT a * 2 AS b, \'50%\' AS pct FROM "it\'s ""src"""'
    assert as_pandas(PostgresIO.read_sql(query, postgres_con)).values.tolist() == [[6, "50%"]]
    assert as_pandas(PostgresIO.read_sql(f'{schema}.it\'s "src"', postgres_con))["a"].tolist() == [3]


@pytest.mark.parametrize(
    "option",
    [{"index_col": "a"}, {"params": [1]}, {"columns": ["a"]}, {"parse_dates": ["a"]}, {"chunksize": 10},
     {"dtype": {"a": "float64"}}, {"dtype_backend": "pyarrow"}, {"coerce_float": False}],
)  # fmt: skip
def test_read_sql_refuses_options_it_would_not_apply(postgres_con, option):
    postgres_con.execute("CREATE TABLE t AS SELECT 1 AS a")
    with pytest.raises(NotImplementedError, match=r"^read_sql\(\) with .* is not supported yet \[MARLIX-10011f\]$"):
        PostgresIO.read_sql("t", postgres_con, **option)
    PostgresIO.read_sql("t", postgres_con, coerce_float=True, index_col=None, dtype_backend=no_default)


def test_read_csv_applies_pandas_options(postgres_con, tmp_path):
    path = tmp_path / "data.csv"
    path.write_bytes("x;y;z\n1;caf\xe9;2,5\n3;;4,0\n".encode("latin-1"))
    options = {"sep": ";", "encoding": "latin-1", "decimal": ",", "usecols": ["x", "z", "y"]}
    got = as_pandas(PostgresIO.read_csv(str(path), postgres_con, **options))
    tm.assert_frame_equal(got, pandas.read_csv(path, **options))


def test_read_csv_stops_at_a_malformed_line_unless_asked_to_skip(postgres_con, tmp_path):
    path = tmp_path / "bad.csv"
    path.write_text("a,b\n1,2\n3,4,5\n6,7\n")
    with pytest.raises(pandas.errors.ParserError):
        PostgresIO.read_csv(str(path), postgres_con)
    got = as_pandas(PostgresIO.read_csv(str(path), postgres_con, on_bad_lines="skip"))
    tm.assert_frame_equal(got, pandas.DataFrame({"a": [1, 6], "b": [2, 7]}))


@pytest.mark.parametrize("option", [{"index_col": 0}, {"chunksize": 1}, {"iterator": True}, {"dtype_backend": "pyarrow"}])
def test_read_csv_refuses_results_a_frame_cannot_hold(postgres_con, tmp_path, option):
    path = tmp_path / "data.csv"
    path.write_text("a,b\n1,2\n")
    with pytest.raises(NotImplementedError, match=r"^read_csv\(\) with .* is not supported yet \[MARLIX-10011f\]$"):
        PostgresIO.read_csv(str(path), postgres_con, **option)
    assert PostgresIO.postgres_connection is None


def test_read_parquet_is_refused(postgres_con, tmp_path):
    with pytest.raises(
        NotImplementedError, match=r"^read_parquet\(\) is not supported on PostgreSQL yet: .* \[MARLIX-1000f4\]$"
    ):
        PostgresIO.read_parquet(str(tmp_path / "x.parquet"), postgres_con, columns=["a"])
    assert PostgresIO.postgres_connection is None


def test_from_pandas_of_an_empty_frame(postgres_con):
    frame = pandas.DataFrame({"a": pandas.Series([], dtype="int64"), "b": pandas.Series([], dtype=object)})
    tm.assert_frame_equal(as_pandas(PostgresIO.from_pandas(frame, postgres_con)), frame, check_index_type=False)


DATA = pandas.DataFrame({"a": [3, 1, 2], "b": ["x", None, "z'"], "t": pandas.to_datetime(["2024-01-01", None, "2024-01-03"])})


@pytest.fixture
def in_tmp_dir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("index", [False, True])
def test_to_sql_into_another_connection(postgres_con, second_con, in_tmp_dir, index):
    # The target is another database session: a temporary table of one is not seen by the other.
    qc = DBMSIO.create_query_compiler_from_query_tree(PostgresIO.from_pandas(DATA, postgres_con))
    PostgresIO.to_sql(qc, name="copied", con=second_con, index=index, if_exists="fail")
    got = second_con.execute('SELECT * FROM "copied" ORDER BY "a"').fetchall()
    expected = (DATA.reset_index() if index else DATA).sort_values("a")
    assert got == [tuple(None if pandas.isna(v) else v for v in row) for row in expected.itertuples(index=False)]
    assert list(in_tmp_dir.iterdir()) == []
    assert PostgresIO.postgres_connection.get_user_connection() is second_con


def test_to_sql_into_its_own_connection(postgres_con, in_tmp_dir):
    qc = DBMSIO.create_query_compiler_from_query_tree(PostgresIO.from_pandas(DATA, postgres_con))
    PostgresIO.to_sql(qc, name="same", con=postgres_con, index=False)
    assert postgres_con.execute('SELECT a FROM "same" ORDER BY a').fetchall() == [(1,), (2,), (3,)]
    assert list(in_tmp_dir.iterdir()) == []
    with pytest.raises(KeyError):
        PostgresIO.to_sql(qc, name="no connection")


def test_a_family_connection_that_reads_no_table_in_place_copies_it_once(postgres_con, monkeypatch):
    # The hook a database of the family without physical row addresses answers False: the
    # table is then copied at the read, and a later change to it is not seen.
    monkeypatch.setattr(MarlixPostgreSQLConnection, "reads_tables_in_place", lambda self: False)
    postgres_con.execute("CREATE TABLE copied AS SELECT g::BIGINT AS a FROM generate_series(1, 3) AS g")
    tree = PostgresIO.read_sql("copied", postgres_con)
    postgres_con.execute("INSERT INTO copied VALUES (4)")
    assert as_pandas(tree)["a"].tolist() == [1, 2, 3]
    assert not tree._conn.orders_by_row_id("copied")
