"""Running queries and the result cache: repeated reads are served once, and never stale."""

import numpy as np
import pandas
import pandas.testing as tm
import pytest

from marlix.core.sql_connection.result_cache import RESULT_CACHE_MAX_BYTES, ResultCache
from tests.core.sql_connection.support import LABELS, ORDER, Node, table_node


def _upload(conn, frame):
    return conn.materialize_pandas_dataframe_as_table(conn.create_temp_table_name(), frame, ORDER)


def test_a_result_over_own_tables_is_fetched_once_and_handed_out_as_copies(conn):
    table = _upload(conn, pandas.DataFrame({"a": [1, 2, 3]}))
    query = conn.own_sql(f'SELECT "a" FROM "{table}" ORDER BY "a"')
    first = conn.run_query_and_return_dataframe(query, use_cache=True)
    first.loc[0, "a"] = 100
    first["b"] = 1
    second = conn.run_query_and_return_dataframe(query, use_cache=True)
    assert conn.fetches.count(query) == 1
    tm.assert_frame_equal(second, pandas.DataFrame({"a": [1, 2, 3]}), check_dtype=False)
    # Past the cache the query runs every time and leaves the cache as it was.
    conn.run_query_and_return_dataframe(query, use_cache=False)
    conn.run_query_and_return_dataframe(query, use_cache=False)
    conn.run_query_and_return_dataframe(query, use_cache=True)
    assert conn.fetches.count(query) == 3


def test_a_changed_table_is_read_afresh(conn):
    """Written, read, changed by the user on their own client, read again: the change shows,
    whether the table is read in place or through a copy."""
    conn.materialize_rows_to_table(
        "sales", ["a"], ["int64"], "fail", False, None, [], [], conn.own_sql('SELECT 1 AS "a" UNION ALL SELECT 2')
    )
    in_place = Node(conn.own_sql(f'SELECT "a", 0 AS "{ORDER}", 0 AS "{LABELS}" FROM "sales"'), ["a"])
    assert sorted(conn.to_pandas(in_place)["a"]) == [1, 2]
    assert sorted(conn.to_pandas(table_node(conn, "sales", ["a"]))["a"]) == [1, 2]
    conn.user_write('INSERT INTO "sales" VALUES (3)')
    assert sorted(conn.to_pandas(in_place)["a"]) == [1, 2, 3]
    assert sorted(conn.to_pandas(table_node(conn, "sales", ["a"]))["a"]) == [1, 2, 3]


def test_a_failed_fetch_keeps_nothing(conn):
    table = _upload(conn, pandas.DataFrame({"a": [1]}))
    query = conn.own_sql(f'SELECT "b" FROM "{table}"')
    for _ in range(2):
        with pytest.raises(Exception):
            conn.run_query_and_return_dataframe(query, use_cache=True)
    assert conn.fetches.count(query) == 2


def test_dropping_a_table_forgets_what_was_read_from_it(conn):
    table = _upload(conn, pandas.DataFrame({"a": [1]}))
    query = conn.own_sql(f'SELECT "a" FROM "{table}"')
    conn.run_query_and_return_dataframe(query, use_cache=True)
    conn.drop_table(table)
    conn.materialize_pandas_dataframe_as_table(table, pandas.DataFrame({"a": [2]}), ORDER)
    assert conn.run_query_and_return_dataframe(query, use_cache=True)["a"].tolist() == [2]


def test_the_cache_is_bounded():
    cache = ResultCache(capacity=2)
    cache.note_own_table("t")
    runs = []

    def run(query):
        runs.append(query)
        return pandas.DataFrame({"q": [query]})

    queries = [f'SELECT {i} FROM "t"' for i in range(3)]
    for query in queries + queries[1:]:
        cache.fetch(query, run)
    assert runs == queries  # the two most recent were kept
    cache.fetch(queries[0], run)
    assert runs == queries + queries[:1]


def test_a_large_result_is_not_kept():
    # Each caller gets a copy of a kept result: a large one is fetched again instead.
    cache = ResultCache()
    cache.note_own_table("t")
    runs = []

    def run(query):
        runs.append(query)
        return pandas.DataFrame({"v": np.zeros(RESULT_CACHE_MAX_BYTES // 8 + 1)})

    first = cache.fetch('SELECT v FROM "t"', run)
    second = cache.fetch('SELECT v FROM "t"', run)
    assert len(runs) == 2 and first is not second


def test_execute_counts_and_distinct_values(conn):
    table = _upload(conn, pandas.DataFrame({"a": ["x", "y", "x", None]}))
    node = Node(conn.own_sql(f'SELECT * FROM "{table}"'), ["a"])
    assert conn.execute(node) is None
    assert conn.get_num_rows(node) == 4
    assert conn.get_num_rows(Node(conn.own_sql(f'SELECT * FROM "{table}" WHERE 1 = 0'), ["a"])) == 0
    assert sorted(conn.get_unique_values(node, "a"), key=lambda v: (v is None, str(v))) == ["x", "y", None]
