"""The default dialect's text where it is Snowflake's SQL (which no database here runs): exact
goldens, and every statement parsed by sqlglot as Snowflake."""

import pandas
import pytest
import sqlglot

from marlix.core.common import MAP_FUNCTION
from tests.sql.conftest import LABELS, ORDER


def parses_as_snowflake(sql):
    sqlglot.parse_one(sql, read="snowflake")


def test_method_fill_text(dialect):
    assert dialect.generate_method_fill_na("ffill", None, ["a", "b"]) == (
        '\n                LAST_VALUE("a") IGNORE NULLS\n                OVER (\n                    \n'
        '                    ORDER BY "_MARLIX_ROW_NUMBER_"\n                    ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW\n'
        '                )\n                AS "a"\n                , \n                LAST_VALUE("b") IGNORE NULLS\n'
        '                OVER (\n                    \n                    ORDER BY "_MARLIX_ROW_NUMBER_"\n'
        "                    ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW\n                )\n"
        '                AS "b"\n                '
    )
    assert dialect.generate_method_fill_na("ffill", 0, []) == ""


@pytest.mark.parametrize(
    "method, limit, group_cols, fragments",
    [
        ("ffill", 2, None, ["LAST_VALUE(", "ROWS BETWEEN 2 PRECEDING AND 0 FOLLOWING"]),
        ("bfill", 2, None, ["FIRST_VALUE(", "ROWS BETWEEN 0 PRECEDING AND 2 FOLLOWING"]),
        ("bfill", None, ["g1", "g2"], ['PARTITION BY ("g1","g2")', "CURRENT ROW AND UNBOUNDED FOLLOWING"]),
        ("ffill", 0, [], ["PARTITION BY ()", "UNBOUNDED PRECEDING AND CURRENT ROW"]),
    ],
)
def test_method_fill_frames(dialect, method, limit, group_cols, fragments):
    text = dialect.generate_method_fill_na(method, limit, ["a"], group_cols)
    assert all(fragment in text for fragment in fragments)
    if group_cols != []:
        parses_as_snowflake(f'SELECT {text} FROM t')


@pytest.mark.parametrize("method", ["pad", "backfill", "nearest", "FFILL"])
def test_method_fill_refuses_other_methods(dialect, method):
    with pytest.raises(ValueError, match=r"^received method from fillna that is not ffill or bfill \[MARLIX-200050\]$"):
        dialect.generate_method_fill_na(method, None, ["a"])


def test_value_fill_text(dialect):
    assert dialect.generate_value_dict_fill_na("a", {"a": 5}, None, None, True) == 'IFNULL("a"::VARIANT,5::VARIANT)'
    assert dialect.generate_value_dict_fill_na("a", {"a": "it's"}, None, ["g"], False) == "IFNULL(\"a\",'it''s')"
    # a label without a fill value passes through, quoted
    assert dialect.generate_value_dict_fill_na('b"', {"a": 5}, None, None, False) == '"b"""'
    limited = dialect.generate_value_dict_fill_na("a", {"a": 5}, 1, ["g1", "g2"], False)
    assert limited == (
        '\n                IFF(\n                        COUNT_IF("a" IS NULL)\n                        OVER (\n'
        '                             PARTITION BY ("g1","g2")\n                            ORDER BY "_MARLIX_ROW_NUMBER_"\n'
        "                            ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW\n                        ) <= 1\n"
        '                    AND\n                        "a" IS NULL,\n                    5,\n                    "a")\n'
        "                "
    )
    parses_as_snowflake(f"SELECT {limited} FROM t")


def test_bitwise_and_negation_text(dialect):
    assert dialect.generate_bitwise_and('"a"', "(1 + 2)") == 'BITAND("a",(1 + 2))'
    assert dialect.generate_bitwise_or("x", "'y'") == "BITOR(x,'y')"
    assert dialect.generate_bitwise_xor("a", "b") == "BITXOR(a,b)"
    assert dialect.generate_bitwise_negation("a") == '~"a"'
    assert dialect.generate_boolean_negation("a") == 'NOT ("a")'
    assert dialect.generate_coalesce([]) == "COALESCE()"
    assert dialect.generate_coalesce(["b", "a"]) == 'COALESCE("b", "a")'
    parses_as_snowflake("SELECT BITAND(a,b), BITOR(a,b), BITXOR(a,b), ~a FROM t")


def test_nth_text(dialect):
    assert dialect.generate_groupby_nth_predicate('"g"', '"o"', []) == (
        "\n                QUALIFY\n                    \n                ROW_NUMBER() OVER (\n"
        '                    PARTITION BY "g"\n                    ORDER BY "o" DESC\n                ) in (-1)\n'
        "                \n                "
    )
    text = dialect.generate_groupby_nth_predicate('"g","h"', '"o"', [2, 0, -1, 1, 1])
    assert ") in (1)" in text and ") in (3,1,2,2)" in text
    assert text.index(" DESC") < text.index(" ASC")
    parses_as_snowflake(f"SELECT * FROM t {text}")


def test_union_reorder_text(dialect):
    assert dialect.generate_reassign_order_post_union_command(["a", "b"], "SELECT 1") == (
        '\n            SELECT\n                "_MARLIX_ROW_NUMBER_" AS\n                "_MARLIX_ROW_LABELS_",\n'
        "                ROW_NUMBER() OVER (\n                    ORDER BY \"_TABLE_ORDER_\",\n"
        '                    "_MARLIX_ROW_NUMBER_") -1\n                    AS "_MARLIX_ROW_NUMBER_",\n'
        '                "a", "b"\n            FROM (SELECT 1) AS MARLIX_INPUT\n        '
    )


def test_new_row_labels_default_text(dialect):
    text = dialect.generate_new_row_labels_columns_command(["idx"], ["a"], "SELECT 1", {0: 10, 1: "it's"})
    assert ' INT64>(0, 10), (1, \'it\'\'s\')])' in text
    assert 'RIGHT_TABLE."idx", LEFT_TABLE."a"' in text and "FROM (SELECT 1) AS LEFT_TABLE" in text
    with pytest.raises(NotImplementedError, match=r"Multiindex joins are not supported yet \[MARLIX-1000c8\]"):
        dialect.generate_new_row_labels_columns_command(["a", "b"], ["c"], "SELECT 1", {})


def test_swapcase_text(dialect):
    assert dialect.generate_str_swapcase(["{0}"]) == (
        "\n                TRANSLATE(\n                    {0},\n"
        "                    'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ',\n"
        "                    'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'\n                )\n            "
    )


def test_translate_orders_deletions_last(dialect):
    assert dialect.generate_str_translate(["{0}", {97: "x", 98: None, 99: "y"}]) == (
        "TRANSLATE({0},CONCAT(CHR(99),CHR(97),CHR(98)),'yx')"
    )
    assert dialect.generate_str_translate(["{0}", {97: None, 98: ""}]) == "TRANSLATE({0},CONCAT(CHR(97),CHR(98)),'')"
    assert dialect.generate_str_translate(["{0}", {123: "}"}]) == "TRANSLATE({0},CONCAT(CHR(123)),'}}')"


@pytest.mark.parametrize(
    "params, error, code",
    [
        (["{0}", {97: "xy"}], NotImplementedError, "10010f"),
        (["{0}", {97: 120}], TypeError, "400041"),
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
    assert dialect.generate_count(["{0}"]) == "CASE WHEN {0} IS NULL THEN 0 ELSE 1 END"
    assert dialect.generate_isna(["c"]) == "CASE WHEN c IS NULL THEN true ELSE false END"
    assert dialect.generate_str_lstrip(["{0}", ""]) == "LTRIM({0},'')"
    assert dialect.generate_str_strip(["{0}", "{'"]) == "TRIM({0},'{{''')"


def test_read_table_text(dialect):
    assert dialect.generate_read_table_command("t") == 'SELECT * FROM "t" '
    text = dialect.generate_read_table_command("s.t", ["a"], 2)
    assert text.startswith('SELECT "a", "_MARLIX_ROW_NUMBER_", "_MARLIX_ROW_NUMBER_"\n                        AS "_MARLIX_ROW_LABELS_" FROM "s"."t" WHERE')
    assert 'FROM "s"."t")\n             - 2)' in text
    assert '("_MARLIX_ROW_LABELS_"' in dialect.generate_read_table_command("t", None, 2)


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
    assert dialect.generate_read_sp_temp_table("db.t", ["a", ORDER], 'l"') == (
        'SELECT "a", "_MARLIX_ROW_NUMBER_", "l""" FROM "db"."t"'
    )
    assert dialect.generate_read_sp_temp_table("t", ["a"], "l").endswith('"l", "_MARLIX_ROW_NUMBER_" FROM "t"')


def test_map_dispatch_reaches_the_operation_of_each_member(dialect):
    for member in MAP_FUNCTION:
        if member.name in ("str_cat", "str_partition", "str_rpartition"):
            assert dialect.generate_map_function(member, ["{0}"]) is None
            continue
        if member.name == "str_translate":
            continue
        try:
            dialect.generate_map_function(member, ["{0}", None])
        except NotImplementedError as error:
            # the probe names the operation it lacks
            assert f"probe generate_{member.name.lower()} not implemented" in str(error)
    assert dialect.generate_map_function("COUNT", ["{0}"]) is None
    assert dialect.generate_map_function(MAP_FUNCTION.COUNT, ["{0}"]) == dialect.generate_count(["{0}"])
    assert dialect.generate_str_index(["{0}", "a", 0, None]) == dialect.generate_str_find(["{0}", "a", 0, None])


def test_defaults_without_a_form(dialect):
    assert dialect.generate_autoincrement_type() is None
    with pytest.raises(NotImplementedError, match=r"PostgreSQL mask not implemented \[MARLIX-1000f4\]"):
        dialect.generate_pandas_mask("x > 1", "a", {}, False)
