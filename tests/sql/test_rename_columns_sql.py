"""SQL text of the rename-columns statement of the PostgreSQL-family and DuckDB dialects: one row
per case. The statements run on both databases in tests/core/sql_connection/test_rename_sql.py."""

import pytest

from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect
from marlix.engines.postgres.postgres_dialect import postgres_dialect
from tests.sqltext import assert_same_sql


def statement(columns, order):
    """The statement over the input "Q": the column clause, then the order column."""
    return "SELECT " + (columns + ", " if columns else "") + order + " FROM (Q) AS MARLIX_INPUT"


CASES = [
    # (columns, order column, renames, row-label columns, result order column or absent, expected)
    pytest.param(["a", "b"], "o", {"a": "x"}, ["r"], "LEFT_ORDER",
                 statement('"r", "a" AS "x", "b"', '"o" AS "LEFT_ORDER"'), id="data-column"),
    pytest.param(["a"], "o", {"r": "when"}, ["r"], "o", statement('"r" AS "when", "a"', '"o" AS "o"'),
                 id="row-label-column-and-same-order-name"),
    pytest.param(["a"], "o", {}, ["r"], None, statement('"r", "a"', '"o" AS "_MARLIX_ROW_NUMBER_"'),
                 id="empty-map-default-order-name"),
    pytest.param(["a"], "o", {"nowhere": "z", "a": "y"}, [], "o2", statement('"a" AS "y"', '"o" AS "o2"'),
                 id="key-of-no-column-ignored"),
    pytest.param(["r", "a"], "o", {"r": "s"}, ["r"], "o", statement('"r" AS "s", "r" AS "s", "a"', '"o" AS "o"'),
                 id="name-in-both-lists-twice"),
    pytest.param(['a"b', "s.t", "x y"], 'o"1', {'a"b': "it's", "s.t": "größe", "x y": "名前 \"q\""}, [], "o.2",
                 statement('"a""b" AS "it\'s", "s.t" AS "größe", "x y" AS "名前 ""q"""', '"o""1" AS "o.2"'),
                 id="quotes-dots-spaces-non-ascii"),
    pytest.param(["c", "d", "e"], "o", {"c": 5, "d": 2.5, "e": ("a", "b")}, [], "o",
                 statement('"c" AS "5", "d" AS "2.5", "e" AS "(\'a\', \'b\')"', '"o" AS "o"'),
                 id="labels-that-are-not-text-as-their-str"),
    pytest.param([], "o", {}, [], "RIGHT_ORDER", statement("", '"o" AS "RIGHT_ORDER"'), id="order-column-alone"),
]


@pytest.mark.parametrize("dialect", [postgres_dialect(), duckdb_dialect()], ids=["postgres", "duckdb"])
@pytest.mark.parametrize("columns, order, renames, labels, result_order, expected", CASES)
def test_rename_columns_statement(dialect, columns, order, renames, labels, result_order, expected):
    arguments = ["Q", columns, order, renames, labels] + ([] if result_order is None else [result_order])
    assert_same_sql(dialect.generate_rename_columns_command(*arguments), expected, dialect)


def test_rename_columns_statement_by_keyword_and_refusal():
    dialect = duckdb_dialect()
    renamed = dialect.generate_rename_columns_command(
        input_query="Q",
        input_column_names=["a"],
        input_order_column_name="o",
        column_name_renames={"a": "b"},
        original_row_labels_column_names=[],
        result_order_column_name="p",
    )
    assert_same_sql(renamed, statement('"a" AS "b"', '"o" AS "p"'), dialect)
    with pytest.raises(TypeError, match=r"must be a mapping, got list \[MARLIX-400041\]$"):
        dialect.generate_rename_columns_command("Q", ["a"], "o", [("a", "b")], [], "o")
