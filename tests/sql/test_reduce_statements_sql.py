"""SQL text of the column-wise and row-wise reduce statements of the PostgreSQL-family and
DuckDB dialects. tests/core/sql_connection/test_map_reduce_sql.py runs them on both databases
against pandas; these rows pin what the statements say (compared after parsing) and the refusals."""

import numpy as np
import pytest

from marlix.core.common import REDUCE_FUNCTION as R
from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect
from marlix.engines.postgres.postgres_dialect import postgres_dialect
from tests.sql.conftest import TABLE_DIALECTS, expected_for, finite
from tests.sqltext import assert_same_sql, parse_sql

PG, DK = postgres_dialect(), duckdb_dialect()
HEAD = 'SELECT MIN(0) AS "_MARLIX_ROW_NUMBER_", MIN(0) AS "_MARLIX_ROW_LABELS_"'


def item(expression, name):
    return f"{expression} AS {name}"


@pytest.mark.parametrize("dialect", [PG, DK], ids=["postgres", "duckdb"])
def test_column_wise_statement(dialect):
    a, b, x, its = '"a"', '"b"', '"x"', '"it\'s"'
    assert_same_sql(
        dialect.generate_column_wise_reduce_node_command(R.MAX, ["a", "b"], "Q"),
        f"{HEAD}, {item(f'MAX({a})', a)}, {item(f'MAX({b})', b)} FROM (Q) AS MARLIX_INPUT",
        dialect,
    )
    assert_same_sql(dialect.generate_column_wise_reduce_node_command(R.MAX, [], "Q"), f"{HEAD} FROM (Q) AS MARLIX_INPUT",
                    dialect)  # fmt: skip
    # One pass of a pairwise reduction: the second column's position and name lead the row,
    # and the second column is paired with itself too.
    pairwise = dialect.generate_column_wise_reduce_node_command(R.CORR, ["x", "it's"], "Q", other_col_id=1)
    assert_same_sql(pairwise, (
        f"{HEAD}, MIN(1) AS \"_MARLIX_AGG_OTHER_COL_ID_\", MIN('it''s') AS \"_MARLIX_AGG_OTHER_COL_\", "
        f"{item(f'CORR({finite(its)},{finite(x)})', x)}, {item(f'ROUND(CORR({finite(its)},{finite(its)}))', its)} "
        "FROM (Q) AS MARLIX_INPUT"
    ), dialect)  # fmt: skip
    with pytest.raises(IndexError):
        dialect.generate_column_wise_reduce_node_command(R.CORR, ["x"], "Q", other_col_id=1)


def test_order_dependent_reductions_follow_the_inputs_order_column():
    statement = PG.generate_column_wise_reduce_node_command(R.STR_CAT, ["s"], "Q", params_list=["-", None],
                                                            input_order_column_name="k")  # fmt: skip
    assert 'ORDER BY "k")' in statement
    assert 'ORDER BY "_MARLIX_ROW_NUMBER_")' in PG.generate_column_wise_reduce_node_command(
        R.STR_CAT, ["s"], "Q", params_list=["-", None]
    )


I64 = [np.dtype("int64")] * 3
ROW_WISE = [
    (R.MIN, {"postgres": 'LEAST("a","b","c")', "duckdb": 'LEAST("a","b","c")'}),
    (R.MAX, {"postgres": 'GREATEST("a","b","c")', "duckdb": 'GREATEST("a","b","c")'}),
    (R.SUM, {"postgres": 'COALESCE("a", 0) + COALESCE("b", 0) + COALESCE("c", 0)'}),
    (R.PROD, {"postgres": 'COALESCE("a", 1) * COALESCE("b", 1) * COALESCE("c", 1)'}),
    (R.COUNT, {"postgres": 'CASE WHEN "a" IS NULL THEN 0 ELSE 1 END + CASE WHEN "b" IS NULL THEN 0 ELSE 1 END '
     '+ CASE WHEN "c" IS NULL THEN 0 ELSE 1 END'}),
    (R.MEAN, {"postgres": '(SELECT AVG("_MARLIX_ROW_VALUE_") FROM (VALUES ("a"), ("b"), ("c")) '
     'AS "_MARLIX_ROW_VALUES_"("_MARLIX_ROW_VALUE_"))'}),
    (R.LOGICAL_OR, {"postgres": 'COALESCE("a" OR "b" OR "c", FALSE)'}),
    (R.LOGICAL_AND, {"postgres": 'COALESCE("a" AND "b" AND "c", TRUE)'}),
    (R.COUNT_UNIQUE_EXCLUDING_NULL,
     {"postgres": '(SELECT COUNT(DISTINCT "_MARLIX_VALUE_") FROM (VALUES ("a"), ("b"), ("c")) AS "_MARLIX_ROW_VALUES_"("_MARLIX_VALUE_"))',
     "duckdb": 'ARRAY_LENGTH(ARRAY_DISTINCT(ARRAY["a","b","c"]))'}),
    (R.COUNT_UNIQUE_INCLUDING_NULL,
     {"postgres": '(SELECT COUNT(DISTINCT "_MARLIX_VALUE_") + CASE WHEN COUNT(*) > COUNT("_MARLIX_VALUE_") THEN 1 ELSE 0 END '
     'FROM (VALUES ("a"), ("b"), ("c")) AS "_MARLIX_ROW_VALUES_"("_MARLIX_VALUE_"))',
     "duckdb": '(ARRAY_LENGTH(ARRAY_DISTINCT(ARRAY["a","b","c"])) + CASE WHEN "a" IS NULL OR "b" IS NULL OR "c" IS NULL '
     "THEN 1 ELSE 0 END)"}),
]  # fmt: skip


# The statement around each dialect's row-wise expression.
ROW_WISE_STATEMENT = {"postgres": 'SELECT "o", "l", {} AS "r" FROM (Q) AS MARLIX_INPUT', "duckdb": 'SELECT "o", "l", {} AS "r" FROM (Q)'}


@pytest.mark.parametrize("function, expected", ROW_WISE)
def test_row_wise_statement(function, expected):
    args = (["a", "b", "c"], I64, function, "Q", '"o", "l"', "r")
    for name, dialect in TABLE_DIALECTS.items():
        statement = expected_for(ROW_WISE_STATEMENT, name).format(expected_for(expected, name))
        assert_same_sql(dialect.generate_row_wise_reduce_node_command(*args), statement, dialect)


# pandas' NaN of a row of no values is a float to the database too: a bare NULL is fetched as
# no number at all.
NAN = "CAST(NULL AS {float})"
FLOAT_TYPES = ((PG, "DOUBLE PRECISION"), (DK, "DOUBLE"))


@pytest.mark.parametrize(
    "function, empty", [(R.SUM, "0"), (R.MIN, NAN), (R.MAX, NAN), (R.LOGICAL_OR, "FALSE"), (R.LOGICAL_AND, "TRUE"),
                        (R.COUNT_UNIQUE_INCLUDING_NULL, "0"), (R.PROD, "1"), (R.COUNT, "0"), (R.MEDIAN, NAN), (R.MEAN, NAN)]
)  # fmt: skip
def test_row_wise_statement_over_no_columns_gives_pandas_empty_answer(function, empty):
    for dialect, float_type in FLOAT_TYPES:
        [statement] = parse_sql(dialect.generate_row_wise_reduce_node_command([], [], function, "Q", '"o"', "r"), dialect)
        [value] = [e.this for e in statement.expressions if e.alias == "r"]
        assert value == parse_sql(empty.format(float=float_type), dialect, "SELECT {}")[0].expressions[0]


def test_row_wise_min_count_makes_short_rows_missing():
    for dialect in (PG, DK):
        statement = dialect.generate_row_wise_reduce_node_command(["a", "b"], I64[:2], R.SUM, "Q", '"o"', "r",
                                                                  params_list={"min_count": 2})  # fmt: skip
        [parsed] = parse_sql(statement, dialect)
        [value] = [e.this for e in parsed.expressions if e.alias == "r"]
        expected = ('CASE WHEN CASE WHEN "a" IS NULL THEN 0 ELSE 1 END + CASE WHEN "b" IS NULL THEN 0 ELSE 1 END >= 2 '
                    'THEN COALESCE("a", 0) + COALESCE("b", 0) END')  # fmt: skip
        assert value == parse_sql(expected, dialect, "SELECT {}")[0].expressions[0]


@pytest.mark.parametrize("dialect, code", [(PG, "200062"), (DK, "200055")], ids=["postgres", "duckdb"])
@pytest.mark.parametrize("function", [R.MODE, R.STR_CAT])
def test_row_wise_statement_refuses_other_functions(dialect, code, function):
    with pytest.raises(ValueError, match=rf"^Cannot execute row-wise reduce function {function} \[MARLIX-{code}\]$"):
        dialect.generate_row_wise_reduce_node_command(["a"], I64[:1], function, "Q", '"o"', "r")
