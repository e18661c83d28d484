"""PostgreSQL through Modin, end to end: readers and constructors give lazy frames whose pandas
form equals pandas', exports write every row, and a transaction the user has open on the
connection they handed over is left to them."""

import numpy as np
import pandas
import pandas.testing as tm
import psycopg
import pytest

import marlix
from marlix.engines.postgres.io import PostgresIO
from tests.conftest import POSTGRES_DSN
from tests.harness import PostgresEngine


@pytest.fixture
def pd(pd, postgres_con):
    """Frames read without a connection of their own go to PostgreSQL."""
    marlix.configure(default_connection=postgres_con)
    return pd


def source_frame(zone="UTC"):
    return pandas.DataFrame(
        {
            "id": pandas.Series([1, 2**62, -3], dtype="int64"),
            "fare": [2.5, np.nan, 0.1 + 0.2],
            "zone": ["a", None, "O'Brien \\ é %s {0} 名前"],
            "ok": [True, False, True],
            "pickup": pandas.DatetimeIndex(
                [pandas.Timestamp("2024-01-01 08:00"), pandas.NaT, pandas.Timestamp("2024-03-31 23:59:59.123456")]
            ).tz_localize(zone),
        }
    )


def assert_same_frame(got, expected):
    assert got.shape == expected.shape
    tm.assert_series_equal(got.dtypes, expected.dtypes)
    tm.assert_frame_equal(got._to_pandas(), expected)


def test_frames_built_from_memory(pd):
    for zone in ("UTC", "Europe/Paris"):
        expected = source_frame(zone)
        assert_same_frame(pd.DataFrame(expected), expected)


def test_read_sql_of_a_table_and_of_a_query(pd, postgres_con):
    stored = source_frame("Europe/Paris")
    table = PostgresEngine(postgres_con).load(stored)
    # The database keeps the instants; they come back in UTC, as pandas.read_sql gives them.
    expected = stored.assign(pickup=stored["pickup"].dt.tz_convert("UTC"))
    assert_same_frame(pd.read_sql(table, postgres_con), expected)
    query = f'SELECT "zone", "id" - 1 AS "less" FROM "{table}" ORDER BY "id"'
    expected = pandas.DataFrame({"zone": ["O'Brien \\ é %s {0} 名前", "a", None], "less": [-4, 0, 2**62 - 1]})
    assert_same_frame(pd.read_sql(query, postgres_con), expected)


def test_read_csv(pd, tmp_path):
    frame = source_frame().drop(columns="pickup")
    csv = tmp_path / "trips.csv"
    frame.to_csv(csv, index=False)
    assert_same_frame(pd.read_csv(csv), pandas.read_csv(csv))
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-1000f4\]$"):
        pd.read_parquet(tmp_path / "trips.parquet")


def test_exports(pd, postgres_con, tmp_path):
    marlix.configure(default_connection=postgres_con, row_transfer_limit=1)
    expected = source_frame()
    df = pd.DataFrame(expected)
    df.to_csv(tmp_path / "got.csv", index=False)
    expected.to_csv(tmp_path / "expected.csv", index=False)
    assert (tmp_path / "got.csv").read_text() == (tmp_path / "expected.csv").read_text()
    df.to_sql("written", postgres_con, index=False)
    marlix.configure(default_connection=postgres_con)
    written = pd.read_sql('SELECT * FROM "written" ORDER BY "id"', postgres_con)._to_pandas()
    expected = expected.sort_values("id", ignore_index=True)
    expected["pickup"] = expected["pickup"].dt.tz_convert("UTC")
    tm.assert_frame_equal(written, expected)


def test_an_open_transaction_of_the_user_is_left_to_the_user(pd, postgres_con, user_con, tmp_path):
    idle, in_transaction = psycopg.pq.TransactionStatus.IDLE, psycopg.pq.TransactionStatus.INTRANS
    postgres_con.execute("CREATE TABLE source AS SELECT 1::BIGINT AS a")
    marlix.configure(default_connection=user_con)

    # Without a transaction of the user's, the engine leaves none open behind it.
    assert pd.read_sql("source", user_con)._to_pandas()["a"].tolist() == [1]
    assert user_con.info.transaction_status == idle

    user_con.execute("INSERT INTO source VALUES (2)")
    assert user_con.info.transaction_status == in_transaction
    df = pd.read_sql("source", user_con)
    # The engine works inside the user's transaction: it sees the user's own pending row.
    assert df._to_pandas()["a"].tolist() == [1, 2]
    pd.DataFrame(pandas.DataFrame({"b": ["x"]}))._to_pandas()
    df.to_csv(tmp_path / "out.csv", index=False)
    df.to_sql("written", user_con, index=False)
    engine_connection = PostgresIO.postgres_connection
    assert not engine_connection.table_exists("missing")
    with pytest.raises(psycopg.errors.UndefinedTable):
        engine_connection.run_query_and_return_results('SELECT * FROM "missing"')

    # Nothing was committed: another session sees neither the user's row nor the written
    # table; and nothing was rolled back: the user's transaction goes on, their row in it.
    assert user_con.info.transaction_status == in_transaction
    assert postgres_con.execute("SELECT a FROM source").fetchall() == [(1,)]
    assert postgres_con.execute("SELECT to_regclass('written')").fetchone() == (None,)
    assert user_con.execute("SELECT a FROM source ORDER BY a").fetchall() == [(1,), (2,)]
    assert user_con.execute("SELECT a FROM written ORDER BY a").fetchall() == [(1,), (2,)]
    user_con.commit()
    assert postgres_con.execute("SELECT a FROM written ORDER BY a").fetchall() == [(1,), (2,)]


# pandas orders text by code point ("B" < "Z" < "a" < "é"); a collation of a language orders it
# "a" < "B" < "é" < "Z". Text is read in pandas' order whatever its column's collation, in a table
# read in place and in a view (which is copied), beside text of the database's default collation.
TEXT_ORDER_PROGRAMS = {
    "sort": lambda d: d.sort_values("s", kind="stable"),
    "comparison with a literal": lambda d: d[d.s < "a"],
    "extremes": lambda d: pandas.Series([d.s.min(), d.s.max()]),
    "sorted groups": lambda d: d.groupby("s").n.sum(),
    "case map, then sort": lambda d: d.s.str.upper().sort_values(kind="stable"),
    "labels sorted, descending": lambda d: d.set_index("s").sort_index(ascending=False),
    "text made by a cast, sorted": lambda d: ((d.n * 7).astype(str) + "B" + d.s).sort_values(ascending=False),
    "text put beside, sorted": lambda d: d.assign(k=d.s.where(d.n > 2, "Y")).sort_values(["k", "n"]),
    "join with the default collation's text, then sort": lambda d: d.merge(d[["d", "n"]], left_on="s", right_on="d")
    .sort_values("s"),
}


@pytest.mark.parametrize("source", ["ct", "cv"])
@pytest.mark.parametrize("program", TEXT_ORDER_PROGRAMS.values(), ids=TEXT_ORDER_PROGRAMS.keys())
def test_text_is_ordered_as_pandas_orders_it_whatever_its_collation(pd, postgres_con, source, program):
    postgres_con.execute('CREATE TABLE ct (s TEXT COLLATE "und-x-icu", n BIGINT, d TEXT)')
    postgres_con.execute("INSERT INTO ct VALUES ('b', 1, 'b'), ('B', 2, 'a'), ('a', 3, 'Z'), ('Z', 4, 'B'), ('é', 5, 'é')")
    postgres_con.execute("CREATE VIEW cv AS SELECT * FROM ct")
    expected = program(pandas.read_sql(f"SELECT * FROM {source}", postgres_con))
    got = program(pd.read_sql(source, postgres_con))
    got = got if isinstance(got, pandas.Series) else got._to_pandas()
    (tm.assert_frame_equal if isinstance(expected, pandas.DataFrame) else tm.assert_series_equal)(got, expected)


@pytest.fixture
def language_ordered_con(postgres_con):
    """A connection to a database whose default collation is a language's."""
    name = "marlix_language_order"
    postgres_con.execute(f"DROP DATABASE IF EXISTS {name}")
    postgres_con.execute(f"CREATE DATABASE {name} TEMPLATE template0 LOCALE_PROVIDER icu ICU_LOCALE 'en-US'")
    con = psycopg.connect(POSTGRES_DSN, dbname=name, autocommit=True)
    yield con
    con.close()
    postgres_con.execute(f"DROP DATABASE {name}")


def test_text_is_ordered_as_pandas_orders_it_whatever_the_databases_collation(pd, language_ordered_con):
    con = language_ordered_con
    marlix.configure(default_connection=con)
    frame = pandas.DataFrame({"s": ["b", "B", "a", "Z", "_", "é"], "n": [1, 2, 3, 4, 5, 6]})
    con.execute("CREATE TABLE ct (s TEXT, n BIGINT)")
    with con.cursor().copy("COPY ct FROM STDIN") as copy:
        for row in frame.itertuples(index=False):
            copy.write_row(row)
    for name, program in TEXT_ORDER_PROGRAMS.items():
        if name.startswith("join"):
            continue
        for read in (lambda: pd.read_sql("ct", con), lambda: pd.read_sql("SELECT * FROM ct", con), lambda: pd.DataFrame(frame)):
            got = program(read())
            got = got if isinstance(got, pandas.Series) else got._to_pandas()
            (tm.assert_frame_equal if isinstance(got, pandas.DataFrame) else tm.assert_series_equal)(got, program(frame))
