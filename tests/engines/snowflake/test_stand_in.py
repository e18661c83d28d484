"""The Snowflake engine on the stand-in: the session set-up it sends, the registry's answer for
the stand-in's connection, the statement checks, and the main road end to end."""

import pandas

from marlix.core import registry


def test_set_up_statements_reach_the_session_in_order(snowflake_con):
    from marlix.engines.snowflake.connection import MarlixSnowflakeConnection

    snowflake_con.marlix_statements.clear()
    connection = MarlixSnowflakeConnection(snowflake_con)
    assert snowflake_con.marlix_statements == [
        "ALTER SESSION SET STATEMENT_TIMEOUT_IN_SECONDS=600",
        "ALTER SESSION SET QUERY_TAG='MARLIX QUERY'",
        "ALTER SESSION SET ABORT_DETACHED_QUERY=TRUE;",
        "SELECT CURRENT_DATABASE()",
        "SELECT CURRENT_SCHEMA()",
    ]
    assert connection._database.startswith("MARLIX_TEST_") and connection._schema == "PUBLIC"


def test_registry_serves_the_stand_in_as_snowflake(snowflake_con, duckdb_con):
    assert registry.get_connection_type(snowflake_con) is registry.EngineEnum.SNOWFLAKE
    assert registry.get_connection_type(duckdb_con) is registry.EngineEnum.DUCKDB


def test_query_tag_is_a_string_literal():
    # A double-quoted tag is an identifier to Snowflake; the string form is what the session takes.
    import sqlglot
    from sqlglot import exp

    from marlix.engines.snowflake.snowflake_dialect import snowflake_dialect

    statement = sqlglot.parse_one(snowflake_dialect().generate_query_tag_command(), read="snowflake")
    (setting,) = statement.find_all(exp.EQ)
    assert isinstance(setting.expression, exp.Literal) and setting.expression.is_string
    assert setting.expression.this == "MARLIX QUERY"


def test_main_road(snowflake_con, pd):
    frame = pandas.DataFrame({"a": [3, 1, 2], "b": ["x", "y", None], "c": [1.5, None, 2.5]})
    df = pd.read_sql(_load(snowflake_con, frame), snowflake_con)
    result = df[df["a"] > 1].assign(d=lambda f: f["a"] * 2).head(2)
    pandas.testing.assert_frame_equal(
        result._to_pandas(), frame[frame["a"] > 1].assign(d=lambda f: f["a"] * 2).head(2)
    )


def _load(con, frame):
    from tests.harness import SnowflakeEngine

    return SnowflakeEngine(con).load(frame)


def test_integer_floor_division_is_exact(snowflake_con, pd):
    # Snowflake has no DIV: the quotient is built from MOD, exact past a double's 53 bits and
    # rounded toward minus infinity whatever the signs.
    frame = pandas.DataFrame({"a": [7, -7, 6, -6, 0, 2**62 + 1, -(2**62) - 1]})
    df = pd.read_sql(_load(snowflake_con, frame), snowflake_con)
    for divisor in (2, -2, 3):
        result = df.assign(q=df["a"] // divisor)._to_pandas()
        pandas.testing.assert_frame_equal(result, frame.assign(q=frame["a"] // divisor))


def test_a_name_in_a_join_condition_is_the_sources_column(snowflake_con):
    # The select list renames a window to the name of a column of its source: the condition
    # still reads the source's column, as Snowflake reads it.
    cursor = snowflake_con.unrecorded_cursor()
    cursor.execute(
        'SELECT "k", ROW_NUMBER() OVER (ORDER BY "p" DESC) AS "n" FROM (SELECT 10 AS "n", 1 AS "p" UNION ALL '
        'SELECT 20, 2) AS "s" JOIN (SELECT 20 AS "k") AS "t" ON "n" = "k"'
    )
    assert cursor.fetchall() == [(20, 1)]


def test_each_write_moves_the_tables_last_altered(snowflake_con):
    # As Snowflake's catalogue does (a copy of the table is checked against it); a read leaves it.
    def last_altered():
        return snowflake_con.execute(
            "SELECT LAST_ALTERED FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'MOVING'"
        ).fetchall()[0][0]

    snowflake_con.execute("CREATE TABLE MOVING (a INT)")
    seen = [last_altered()]
    for write in [
        "INSERT INTO MOVING VALUES (1), (2)",
        "UPDATE MOVING SET a = 3 WHERE a = 1",
        "DELETE FROM MOVING WHERE a = 2",
        "ALTER TABLE MOVING ADD COLUMN b INT",
        "CREATE OR REPLACE TABLE MOVING (a INT)",
    ]:
        snowflake_con.execute(write)
        seen.append(last_altered())
    snowflake_con.execute("SELECT * FROM MOVING")
    assert seen == sorted(set(seen)) and last_altered() == seen[-1]


def test_ascii_encoding_replaces_leaves_out_or_refuses_what_ascii_lacks(snowflake_con, pd):
    from tests.harness import SnowflakeEngine, check_ascii_encoding

    check_ascii_encoding(SnowflakeEngine(snowflake_con))


def test_a_probe_over_positions_follows_each_copy_s_numbering(snowflake_con, pd, monkeypatch):
    # Two reads of an unchanged table copy it twice, and nothing makes two copies number its
    # rows alike: whether a group of the first two rows holds no value is asked of each copy,
    # where an answer over every row would be the table version's.
    import numpy as np

    from marlix.engines.snowflake.connection import MarlixSnowflakeConnection

    frame = pandas.DataFrame({"i": [0, 1, 2, 3], "k": [1, 2, 2, 1], "x": [1.0, np.nan, 3.0, 4.0]})
    name = _load(snowflake_con, frame)
    orders = iter(["ASC", "DESC"])

    def numbered_by_i(self, copy, table_name):
        return self.run_statement_counting_rows(
            f'CREATE TEMP TABLE "{copy}" AS SELECT *, ROW_NUMBER() OVER (ORDER BY "i" {next(orders)}) - 1 '
            f'AS "_MARLIX_ROW_NUMBER_" FROM "{table_name}"'
        )

    monkeypatch.setattr(MarlixSnowflakeConnection, "_make_copy", numbered_by_i)
    for rows in (frame, frame.iloc[::-1].reset_index(drop=True)):
        got = pd.read_sql(name, snowflake_con).iloc[:2].groupby("k").x.idxmax()._to_pandas()
        pandas.testing.assert_series_equal(got, rows.iloc[:2].groupby("k").x.idxmax())
