"""SQL text of the column-wise and row-wise reduce statements of the PostgreSQL-family and
DuckDB dialects. tests/core/sql_connection/test_map_reduce_sql.py runs them on both databases
against pandas; these rows pin the layout and the refusals."""

import numpy as np
import pytest

from marlix.core.common import REDUCE_FUNCTION as R
from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect
from marlix.engines.postgres.postgres_dialect import postgres_dialect

PG, DK = postgres_dialect(), duckdb_dialect()
HEAD = 'SELECT MIN(0) AS "_MARLIX_ROW_NUMBER_", MIN(0) AS "_MARLIX_ROW_LABELS_"'
PAD = "\n" + " " * 12


def item(expression, name):
    return f"{PAD}{expression}{PAD}AS {name}{PAD}"


@pytest.mark.parametrize("dialect", [PG, DK], ids=["postgres", "duckdb"])
def test_column_wise_statement(dialect):
    a, b, x, its = '"a"', '"b"', '"x"', '"it\'s"'
    assert dialect.generate_column_wise_reduce_node_command(R.MAX, ["a", "b"], "Q") == (
        f"{HEAD}, {item(f'MAX({a})', a)}, {item(f'MAX({b})', b)} FROM (Q) AS MARLIX_INPUT"
    )
    assert dialect.generate_column_wise_reduce_node_command(R.MAX, [], "Q") == f"{HEAD} FROM (Q) AS MARLIX_INPUT"
    # One pass of a pairwise reduction: the second column's position and name lead the row,
    # and the second column is paired with itself too.
    pairwise = dialect.generate_column_wise_reduce_node_command(R.CORR, ["x", "it's"], "Q", other_col_id=1)
    blanks = " " * 18
    assert pairwise == (
        f"{HEAD}, MIN(1) AS\n{blanks}\"_MARLIX_AGG_OTHER_COL_ID_\", MIN('it''s') AS\n{blanks}"
        f"\"_MARLIX_AGG_OTHER_COL_\", {item(f'CORR({its},{x})', x)}, {item(f'CORR({its},{its})', its)} "
        "FROM (Q) AS MARLIX_INPUT"
    )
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
    (R.MIN, 'LEAST("a","b","c")', 'LEAST("a","b","c")'),
    (R.MAX, 'GREATEST("a","b","c")', 'GREATEST("a","b","c")'),
    (R.SUM, 'COALESCE("a", 0) + COALESCE("b", 0) + COALESCE("c", 0)', None),
    (R.LOGICAL_OR, 'COALESCE("a" OR "b" OR "c", FALSE)', None),
    (R.LOGICAL_AND, 'COALESCE("a" AND "b" AND "c", TRUE)', None),
    (R.COUNT_UNIQUE_EXCLUDING_NULL,
     '(SELECT COUNT(DISTINCT "_MARLIX_VALUE_") FROM (VALUES ("a"), ("b"), ("c")) AS "_MARLIX_ROW_VALUES_"("_MARLIX_VALUE_"))',
     'ARRAY_LENGTH(ARRAY_DISTINCT(ARRAY["a","b","c"]))'),
    (R.COUNT_UNIQUE_INCLUDING_NULL,
     '(SELECT COUNT(DISTINCT "_MARLIX_VALUE_") + CASE WHEN COUNT(*) > COUNT("_MARLIX_VALUE_") THEN 1 ELSE 0 END '
     'FROM (VALUES ("a"), ("b"), ("c")) AS "_MARLIX_ROW_VALUES_"("_MARLIX_VALUE_"))',
     '(ARRAY_LENGTH(ARRAY_DISTINCT(ARRAY["a","b","c"])) + CASE WHEN "a" IS NULL OR "b" IS NULL OR "c" IS NULL '
     "THEN 1 ELSE 0 END)"),
]  # fmt: skip


@pytest.mark.parametrize("function, postgres, duckdb", ROW_WISE)
def test_row_wise_statement(function, postgres, duckdb):
    args = (["a", "b", "c"], I64, function, "Q", '"o", "l"', "r")
    assert PG.generate_row_wise_reduce_node_command(*args) == f'SELECT "o", "l", {postgres} AS "r" FROM (Q) AS MARLIX_INPUT'
    assert DK.generate_row_wise_reduce_node_command(*args) == f'SELECT "o", "l", {duckdb or postgres} AS "r" FROM (Q)'


@pytest.mark.parametrize(
    "function, empty", [(R.SUM, "0"), (R.MIN, "NULL"), (R.LOGICAL_OR, "FALSE"), (R.LOGICAL_AND, "TRUE"),
                        (R.COUNT_UNIQUE_INCLUDING_NULL, "0")]
)  # fmt: skip
def test_row_wise_statement_over_no_columns_gives_pandas_empty_answer(function, empty):
    for dialect in (PG, DK):
        assert f", {empty} AS " in dialect.generate_row_wise_reduce_node_command([], [], function, "Q", '"o"', "r")


@pytest.mark.parametrize("dialect, code", [(PG, "200062"), (DK, "200055")], ids=["postgres", "duckdb"])
@pytest.mark.parametrize("function", [R.MEAN, R.COUNT, R.STR_CAT])
def test_row_wise_statement_refuses_other_functions(dialect, code, function):
    with pytest.raises(ValueError, match=rf"^Cannot execute row-wise reduce function {function} \[MARLIX-{code}\]$"):
        dialect.generate_row_wise_reduce_node_command(["a"], I64[:1], function, "Q", '"o"', "r")
