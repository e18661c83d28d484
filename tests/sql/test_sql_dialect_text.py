"""The Snowflake dialect's text (which no database here runs): every statement parsed by sqlglot
as Snowflake, and compared after parsing with what it should say."""

import numpy as np
import pandas
import pytest

from marlix import _sql_testing
from marlix.core.common import MAP_FUNCTION
from tests.sql.conftest import LABELS, ORDER
from tests.sqltext import assert_same_sql, parse_sql

EXPRESSION = "SELECT {} FROM t"
CLAUSE = "SELECT * FROM t {}"


@pytest.fixture
def dialect():
    """The Snowflake dialect with PostgreSQL's quoting and literals."""
    return _sql_testing.SnowflakeProbe()


@pytest.fixture
def base():
    """The base dialect with PostgreSQL's quoting, literals and sub-select alias."""
    return _sql_testing.SQLDialectProbe()


def parses_as_snowflake(sql):
    parse_sql(sql, "snowflake")


def fill(function, column, rows, partition=""):
    """One column of a method fill: the first or last value seen over a frame of rows."""
    return (
        f'{function}("{column}") IGNORE NULLS OVER ({partition} ORDER BY "_MARLIX_ROW_NUMBER_" ROWS BETWEEN {rows}) '
        f'AS "{column}"'
    )


def test_method_fill_text(dialect):
    rows = "UNBOUNDED PRECEDING AND CURRENT ROW"
    assert_same_sql(
        dialect.generate_method_fill_na("ffill", None, ["a", "b"]),
        f"{fill('LAST_VALUE', 'a', rows)}, {fill('LAST_VALUE', 'b', rows)}",
        dialect,
        EXPRESSION,
    )
    assert dialect.generate_method_fill_na("ffill", 0, []) == ""


@pytest.mark.parametrize(
    "method, limit, group_cols, expected",
    [
        ("ffill", 2, None, fill("LAST_VALUE", "a", "2 PRECEDING AND 0 FOLLOWING")),
        ("bfill", 2, None, fill("FIRST_VALUE", "a", "0 PRECEDING AND 2 FOLLOWING")),
        ("bfill", None, ["g1", "g2"],
         fill("FIRST_VALUE", "a", "CURRENT ROW AND UNBOUNDED FOLLOWING", 'PARTITION BY ("g1","g2")')),
    ],
)  # fmt: skip
def test_method_fill_frames(dialect, method, limit, group_cols, expected):
    assert_same_sql(dialect.generate_method_fill_na(method, limit, ["a"], group_cols), expected, dialect, EXPRESSION)


def test_method_fill_over_no_groups_partitions_by_nothing(dialect):
    # "PARTITION BY ()" is no SQL sqlglot reads: the pieces are looked for in the text.
    text = " ".join(dialect.generate_method_fill_na("ffill", 0, ["a"], []).split())
    assert "PARTITION BY ()" in text and "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW" in text


@pytest.mark.parametrize("method", ["pad", "backfill", "nearest", "FFILL"])
def test_method_fill_refuses_other_methods(dialect, method):
    with pytest.raises(ValueError, match=r"^received method from fillna that is not ffill or bfill \[MARLIX-200050\]$"):
        dialect.generate_method_fill_na(method, None, ["a"])


def test_value_fill_text(dialect):
    def same(got, expected):
        assert_same_sql(got, expected, dialect, EXPRESSION)

    same(dialect.generate_value_dict_fill_na("a", {"a": 5}, None, None, True), 'IFNULL("a"::VARIANT,5::VARIANT)')
    same(dialect.generate_value_dict_fill_na("a", {"a": "it's"}, None, ["g"], False), "IFNULL(\"a\",'it''s')")
    # a label without a fill value passes through, quoted
    assert dialect.generate_value_dict_fill_na('b"', {"a": 5}, None, None, False) == '"b"""'
    same(
        dialect.generate_value_dict_fill_na("a", {"a": 5}, 1, ["g1", "g2"], False),
        'IFF(COUNT_IF("a" IS NULL) OVER (PARTITION BY ("g1","g2") ORDER BY "_MARLIX_ROW_NUMBER_" '
        'ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) <= 1 AND "a" IS NULL, 5, "a")',
    )


def test_bitwise_and_negation_text(dialect):
    def same(got, expected):
        assert_same_sql(got, expected, dialect, EXPRESSION)

    i64 = np.dtype("int64")
    same(dialect.generate_bitwise_and('"a"', "(1 + 2)", i64, i64), 'BITAND("a",(1 + 2))')
    same(dialect.generate_bitwise_or("x", "'y'", i64, i64), "BITOR(x,'y')")
    same(dialect.generate_bitwise_xor("a", "b", i64, i64), "BITXOR(a,b)")
    same(dialect.generate_bitwise_negation("a", i64), '~"a"')
    same(dialect.generate_boolean_negation("a"), '(NOT ("a"))')
    assert dialect.generate_coalesce([]) == "COALESCE()"  # no SQL sqlglot reads
    same(dialect.generate_coalesce(["b", "a"]), 'COALESCE("b", "a")')


def test_nth_text(dialect):
    assert_same_sql(dialect.generate_groupby_nth_predicate('"g"', '"o"', []),
                    'QUALIFY ROW_NUMBER() OVER (PARTITION BY "g" ORDER BY "o" DESC) IN (-1)', dialect, CLAUSE)  # fmt: skip
    # Positions from the end count down the reversed order; from the start, up the order.
    assert_same_sql(
        dialect.generate_groupby_nth_predicate('"g","h"', '"o"', [2, 0, -1, 1, 1]),
        'QUALIFY ROW_NUMBER() OVER (PARTITION BY "g","h" ORDER BY "o" DESC) IN (1) '
        'OR ROW_NUMBER() OVER (PARTITION BY "g","h" ORDER BY "o" ASC) IN (3,1,2,2)',
        dialect,
        CLAUSE,
    )


def test_union_reorder_text(base):
    assert_same_sql(
        base.generate_reassign_order_post_union_command(["a", "b"], "SELECT 1"),
        'SELECT "_MARLIX_ROW_NUMBER_" AS "_MARLIX_ROW_LABELS_", '
        'ROW_NUMBER() OVER (ORDER BY "_TABLE_ORDER_", "_MARLIX_ROW_NUMBER_") - 1 AS "_MARLIX_ROW_NUMBER_", '
        '"a", "b" FROM (SELECT 1) AS MARLIX_INPUT',
        base,
    )


def test_new_row_labels_default_text(dialect):
    text = dialect.generate_new_row_labels_columns_command(["idx"], ["a"], "SELECT 1", {0: 10, 1: "it's"})
    # A VALUES table, its columns named (Snowflake's FROM takes one with column aliases).
    assert "FROM (VALUES (0, 10), (1, 'it''s')) AS RIGHT_TABLE(_ROW_ORDER_VALS_, \"idx\")" in text
    assert 'RIGHT_TABLE."idx",' in text and 'LEFT_TABLE."a"' in text and "FROM (SELECT 1) AS LEFT_TABLE" in text
    with pytest.raises(NotImplementedError, match=r"multiindex .*\[MARLIX-1000df\]$"):
        dialect.generate_new_row_labels_columns_command(["a", "b"], ["c"], "SELECT 1", {})


def test_translate_orders_deletions_last(dialect):
    def same(mapping, expected):
        assert_same_sql(dialect.generate_str_translate(["{0}", mapping]), expected, dialect, EXPRESSION)

    same({97: "x", 98: None, 99: "y"}, "TRANSLATE({0}, 'acb', 'xy')")
    same({97: None, 98: ""}, "TRANSLATE({0}, 'ab', '')")
    # A code point stands for its character, as in str.maketrans' tables.
    same({97: 98, 98: 97}, "TRANSLATE({0}, 'ab', 'ba')")
    # A brace is doubled: the text is a template.
    same({123: "}"}, "TRANSLATE({0}, '{{', '}}')")
    # A longer replacement maps each character in one DECODE, the others kept.
    same({97: "xy", 98: None}, "ARRAY_TO_STRING(TRANSFORM(REGEXP_SUBSTR_ALL({0}, '.', 1, 1, 's'), "
                               "marlix_ch VARCHAR -> DECODE(marlix_ch, 'a', 'xy', 'b', '', marlix_ch)), '')")


@pytest.mark.parametrize(
    "params, error, code",
    [
        (["{0}", {97: 1.5}], TypeError, "400041"),
        (["{0}", "ab"], TypeError, "400041"),
        (["{0}"], ValueError, "200070"),
    ],
)
def test_translate_refusals(dialect, params, error, code):
    with pytest.raises(error, match=f"MARLIX-{code}"):
        dialect.generate_str_translate(params)


def test_map_templates_ignore_extra_elements_and_quote_nothing(dialect):
    for name in ["count", "isna", "notna", "str_title", "str_lower", "str_upper", "str_len", "str_isspace"]:
        operation = getattr(dialect, f"generate_{name}")
        assert operation(["{0}"]) == operation(["{0}", 1, "x"])
    def same(got, expected):
        assert_same_sql(got, expected, dialect, EXPRESSION)

    same(dialect.generate_count(["{0}"]), "CASE WHEN {0} IS NULL THEN 0 ELSE 1 END")
    same(dialect.generate_isna(["c"]), "(c IS NULL)")
    same(dialect.generate_str_lstrip(["{0}", ""]), "LTRIM({0},'')")
    same(dialect.generate_str_strip(["{0}", "{'"]), "TRIM({0},'{{''')")


def test_read_table_text(dialect):
    assert_same_sql(dialect.generate_read_table_command("t"), 'SELECT * FROM "t"', dialect)
    # A footer is left out by position: the order column without a row index, else the labels.
    assert_same_sql(
        dialect.generate_read_table_command("s.t", ["a"], 2),
        'SELECT "a", "_MARLIX_ROW_NUMBER_", "_MARLIX_ROW_NUMBER_" AS "_MARLIX_ROW_LABELS_" FROM "s"."t" '
        'WHERE ("_MARLIX_ROW_NUMBER_" < (SELECT COUNT(*) AS COUNT_MARLIX FROM "s"."t") - 2)',
        dialect,
    )
    assert_same_sql(
        dialect.generate_read_table_command("t", None, 2),
        'SELECT * FROM "t" WHERE ("_MARLIX_ROW_LABELS_" < (SELECT COUNT(*) AS COUNT_MARLIX FROM "t") - 2)',
        dialect,
    )


def test_statements_parse_as_snowflake(dialect):
    source = "SELECT * FROM t"
    statements = [
        dialect.generate_map_node_command(None, dialect.generate_str_strip(["{0}", None]), ["a"], ["a", ORDER], source),
        dialect.generate_map_node_command(None, dialect.generate_str_isspace(["{0}"]), ["a"], ["a"], source),
        dialect.generate_get_dummies_command(["k"], "c", ["x", None, 1.5], ORDER, [LABELS], [], [], ORDER, source, "c", "_"),
        dialect.generate_replace_values_statement(source, ["x", ORDER], "x", {1: 2, None: 3}),
        dialect.generate_reorder_columns_statement(source, ["b", "a"]),
        dialect.generate_get_unique_values(source, "a"),
        dialect.generate_read_table_command("t", ["a"], 3),
        dialect.generate_reassign_order_post_union_command(["a"], source),
        dialect.generate_read_sp_temp_table("sp.t", ["a"], "lab"),
        f"SELECT {dialect.generate_cut_expression('x', ['A', 'B'], [0, 1, 2])} FROM t",
        f"SELECT {dialect.generate_round('x', -2)}, {dialect.generate_monotonic_intermediate(True, 'l', 'v')} FROM t",
        f"SELECT * FROM t {dialect.generate_row_between_inclusive_predicate('t', pandas.Timestamp(0), 5)}",
        dialect.generate_create_temp_table_with_rowid_command("tmp", source),
    ]
    for sql in statements:
        parses_as_snowflake(sql)


def test_read_sp_temp_table_quotes_every_name(dialect):
    assert_same_sql(dialect.generate_read_sp_temp_table("db.t", ["a", ORDER], 'l"'),
                    'SELECT "a", "_MARLIX_ROW_NUMBER_", "l""" FROM "db"."t"', dialect)  # fmt: skip
    assert_same_sql(dialect.generate_read_sp_temp_table("t", ["a"], "l"), 'SELECT "a", "l", "_MARLIX_ROW_NUMBER_" FROM "t"',
                    dialect)  # fmt: skip


def test_map_dispatch_reaches_the_operation_of_each_member(base):
    for member in MAP_FUNCTION:
        if member.name in ("str_cat", "str_partition", "str_rpartition"):
            assert base.generate_map_function(member, ["{0}"]) is None
            continue
        if member.name == "str_translate":
            continue
        try:
            base.generate_map_function(member, ["{0}", None])
        except NotImplementedError as error:
            # the probe names the operation it lacks
            assert f"probe generate_{member.name.lower()} not implemented" in str(error)
        except (TypeError, ValueError) as error:
            # an operation the base writes reads its own parameters: a missing one is refused
            assert "map function parameters" in str(error) or "not NoneType" in str(error)
    assert base.generate_map_function("COUNT", ["{0}"]) is None
    assert base.generate_map_function(MAP_FUNCTION.COUNT, ["{0}"]) == base.generate_count(["{0}"])
    assert base.generate_str_index(["{0}", "a", 0, None]) == base.generate_str_find(["{0}", "a", 0, None])


def test_defaults_without_a_form(base):
    assert base.generate_autoincrement_type() is None
    with pytest.raises(NotImplementedError, match=r"mask not implemented \[MARLIX-1000f4\]"):
        base.generate_pandas_mask("x > 1", "a", {}, False)


def test_isin_text(dialect):
    # The column's own missing marker asks for missing values; other missing values match
    # nothing. Numbers compare by value (1 finds a float's 1.0), texts as VARIANTs.
    assert_same_sql(
        dialect.generate_isin_collection_expression("x", np.dtype("float64"), [1, 2.5, None, np.nan]),
        '(("x" IS NOT NULL AND "x" IN (1, 2.5)) OR "x" IS NULL)',
        dialect,
        EXPRESSION,
    )
    assert_same_sql(
        dialect.generate_isin_collection_expression("s", np.dtype(object), ["it's", None]),
        "COALESCE(ARRAY_CONTAINS(CAST(\"s\" AS VARIANT), ARRAY_CONSTRUCT('it''s', NULL)), FALSE)",
        dialect,
        EXPRESSION,
    )
    # Paired columns too: a float beside whole numbers compares by value, objects as VARIANTs.
    assert_same_sql(
        dialect.generate_dataframe_isin_dataframe("x", np.dtype("float64"), np.dtype("int64")),
        'COALESCE("x_isin_left" = "x_isin_right", FALSE)',
        dialect,
        EXPRESSION,
    )
    assert_same_sql(
        dialect.generate_dataframe_isin_dataframe("x", np.dtype(object), np.dtype(object)),
        'COALESCE(CAST("x_isin_left" AS VARIANT) = CAST("x_isin_right" AS VARIANT), FALSE)',
        dialect,
        EXPRESSION,
    )
    for sql in (
        dialect.generate_dataframe_isin_series("x"),
        dialect.generate_isin_query_expression("x", "SELECT v FROM u", "v"),
        dialect.generate_clip("x", 0, 2.5),
    ):
        parses_as_snowflake(f"SELECT {sql} FROM t")
    with pytest.raises(NotImplementedError, match="1000d8"):
        dialect.generate_isin_collection_expression("x", np.dtype("float64"), [[1]])


def test_clip_compares_each_bound_with_the_value_as_it_was(dialect):
    assert_same_sql(
        dialect.generate_clip("x", 1, 2.5),
        'CASE WHEN "x" > 2.5 THEN 2.5 WHEN "x" < 1 THEN 1 ELSE "x" END',
        dialect,
        EXPRESSION,
    )
    assert_same_sql(dialect.generate_clip("x", None, 3), 'CASE WHEN "x" > 3 THEN 3 ELSE "x" END', dialect, EXPRESSION)


DT_TEMPLATES = [
    ("generate_dt_nanosecond", ["{0}"], "DATE_PART(ns, {0}::timestamp) % 1000"),
    ("generate_dt_microsecond", ["{0}", "US/Eastern"], "FLOOR(DATE_PART(ns, {0}::timestamp) / 1000)"),
    ("generate_dt_dayofweek", ["{0}"], "DAYOFWEEKISO({0}::timestamp) - 1"),
    ("generate_dt_dayofyear", ["{0}"], "DATE_PART(dy, {0}::timestamp)"),
    ("generate_dt_week", ["{0}"], "WEEKISO({0}::timestamp)"),
    ("generate_dt_quarter", ["{0}"], "DATE_PART(q, {0}::timestamp)"),
    ("generate_dt_year", ["{0}"], "YEAR({0}::timestamp)"),
    (
        "generate_dt_day_name",
        ["{0}"],
        "IFF(DAYOFWEEK({0}::timestamp) = 0, 'Sunday', " + "".join(
            f"IFF(DAYOFWEEK({{0}}::timestamp) = {k}, '{name}', "
            for k, name in enumerate(["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"], 1)
        ) + "NULL)))))))",
    ),
    ("generate_dt_tz_convert", ["{0}", None], "CONVERT_TIMEZONE('UTC', {0})::TIMESTAMP_NTZ"),
    ("generate_dt_tz_convert", ["{0}", "Europe/Paris", "US/Eastern"], "CONVERT_TIMEZONE('Europe/Paris', {0})"),
    ("generate_dt_tz_localize", ["{0}", None], "{0}::TIMESTAMP_NTZ"),
    (
        "generate_dt_tz_localize",
        ["{0}", "it's"],
        "TIMESTAMP_TZ_FROM_PARTS(year({0}), month({0}), day({0}), hour({0}), minute({0}), second({0}), "
        "date_part(nanosecond, {0}), 'it''s')",
    ),
]


@pytest.mark.parametrize("operation, params, expected", DT_TEMPLATES)
def test_dt_templates_in_snowflake_sql(dialect, operation, params, expected):
    assert_same_sql(getattr(dialect, operation)(params), expected, dialect, EXPRESSION)


def test_dt_month_names_count_from_one(dialect):
    text = dialect.generate_dt_month_name(["{0}"])
    assert text.startswith("IFF(MONTH({0}::timestamp)=1, 'January', IFF(MONTH({0}::timestamp)=2, 'February', ")
    assert text.endswith("IFF(MONTH({0}::timestamp)=12, 'December', NULL)" + ")" * 11)
    parses_as_snowflake("SELECT " + text)
