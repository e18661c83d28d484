"""SQL text of the PostgreSQL-family statements behind the column-changing nodes: new row
labels joined by position, and window aggregates computed by joining the input with itself.

tests/engines/test_column_nodes_sql.py runs these statements on DuckDB and PostgreSQL and
compares their rows with pandas; these tables pin the text and the refusals.
"""

import math

import numpy as np
import pytest
from scipy.signal.windows import gaussian

from tests.sql.conftest import DK, PG, Raises, check, check_dialects, median, run_table
from tests.sqltext import assert_same_sql

ORDER = '"_MARLIX_ROW_NUMBER_"'
POS = '"_MARLIX_CROSS_JOIN_POSITION_"'


def new_labels_text(label, left_columns, rows):
    """The statement over the input "(Q)": its rows joined by position to the new labels."""
    left_columns = f", {left_columns}" if left_columns else ""
    return (
        f"SELECT LEFT_TABLE.{ORDER}, RIGHT_TABLE.{label}{left_columns} FROM (Q) AS LEFT_TABLE "
        f"INNER JOIN (SELECT _ROW_ORDER_VALS_, {label} FROM (VALUES {rows}) AS RIGHT_TABLE(_ROW_ORDER_VALS_, {label})) "
        f"AS RIGHT_TABLE ON LEFT_TABLE.{ORDER} = RIGHT_TABLE._ROW_ORDER_VALS_"
    )


NEW_ROW_LABELS = [
    (
        "generate_new_row_labels_columns_command",
        [["idx"], ["a", "b"], "Q", {0: "x", 1: "y"}],
        {},
        {"postgres": new_labels_text('"idx"', 'LEFT_TABLE."a", LEFT_TABLE."b"', "(0, 'x'), (1, 'y')")},
    ),
    # Labels are written by type: integers bare, floats as doubles, text with its quote doubled,
    # missing as NULL.
    (
        "generate_new_row_labels_columns_command",
        [['i"d'], ["it's"], "Q", {2: 5, 0: "O'Brien", 1: None, 3: 2.5, 4: True}],
        {},
        {"postgres": new_labels_text(
            '"i""d"', "LEFT_TABLE.\"it's\"", "(2, 5), (0, 'O''Brien'), (1, NULL), (3, 2.5::DOUBLE PRECISION), (4, True)"
        )},
    ),
    # No data columns, and no labels at all: still a statement, with no row.
    (
        "generate_new_row_labels_columns_command",
        [["idx"], [], "Q", {}],
        {},
        {"postgres": new_labels_text('"idx"', "", "(CAST(NULL AS BIGINT), NULL)")},
    ),
    # No labels of a known dtype: the label column is of that type, which keys compare with.
    (
        "generate_new_row_labels_columns_command",
        [["idx"], [], "Q", {}, np.dtype("float64")],
        {},
        {"postgres": new_labels_text('"idx"', "", "(CAST(NULL AS BIGINT), CAST(NULL AS DOUBLE PRECISION))")},
    ),
    (
        "generate_new_row_labels_columns_command",
        [["a", "b"], ["c"], "Q", {0: 1}],
        {},
        {"postgres": Raises(NotImplementedError, "1000df", "Marlix Internal Error: cannot create multiindex from python objects")},
    ),
    (
        "generate_new_row_labels_columns_command",
        [["idx"], ["c"], "Q", {"0": 1}],
        {},
        {"postgres": Raises(TypeError, "400041", "A row position must be an integer")},
    ),
]


@run_table(NEW_ROW_LABELS)
def test_new_row_labels(operation, args, kwargs, expected):
    check_dialects(operation, args, kwargs, expected)


def test_new_row_labels_without_a_name_is_an_index_error():
    with pytest.raises(IndexError):
        PG.generate_new_row_labels_columns_command([], ["c"], "Q", {0: 1})


def record(**entries):
    return {"purpose": "rolling", "view_names": ["T1", "T2"], "window": 3, **entries}


def guarded(expression, window=3):
    return f'CASE WHEN COUNT(T2."v") < {window} THEN NULL ELSE {expression} END'


def _weights_sum(window, std):
    return float(np.sum(gaussian(window, std)))


GAUSS_WEIGHT = 'EXP(-0.5 * POWER((2.0 - T1.{p} + T2.{p})/1.5, 2))'.format(p=POS)
ROTATED_WEIGHT = 'EXP(-0.5 * POWER((MOD(T2.{p}, 5) - 2.0)/1.5, 2))'.format(p=POS)
SQUARES = (
    f'(SUM({ROTATED_WEIGHT} * POWER((T2."v" - T1."v_MU"), 2)) - POWER(SUM({ROTATED_WEIGHT} * (T2."v" - T1."v_MU")), 2)'
    f" / {_weights_sum(5, 1.5)!r})"
)
VARIANCE = f"GREATEST({5 / (4 * _weights_sum(5, 1.5))!r} * {SQUARES}, 0)"
COUNT_WHERE = "COUNT(*) FILTER (WHERE {})"



COLUMN_EXPRESSIONS = [
    (record(win_func="MEDIAN"), guarded(median('T2."v"'))),
    (record(win_func="QUANTILE", quantile=0.25), guarded('PERCENTILE_CONT(0.25) WITHIN GROUP (ORDER BY T2."v")')),
    (record(win_func="QUANTILE"), guarded('PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY T2."v")')),
    # Without view names the columns are not qualified.
    ({"win_func": "MEDIAN", "window": 2}, 'CASE WHEN COUNT("v") < 2 THEN NULL ELSE ' + median('"v"') + " END"),
    (record(win_func="RANK", method="min"),
     guarded('CAST(CASE WHEN T1."v" IS NULL THEN NULL ELSE ' + COUNT_WHERE.format('T2."v" < T1."v"')
             + " + 1 END AS DOUBLE PRECISION)")),
    (record(win_func="RANK", method="max"),
     guarded('CAST(CASE WHEN T1."v" IS NULL THEN NULL ELSE ' + COUNT_WHERE.format('T2."v" <= T1."v"')
             + " END AS DOUBLE PRECISION)")),
    (record(win_func="RANK", ascending=False),
     guarded('CAST(CASE WHEN T1."v" IS NULL THEN NULL ELSE ' + COUNT_WHERE.format('T2."v" > T1."v"')
             + " + (" + COUNT_WHERE.format('T2."v" = T1."v"') + " + 1) / 2.0 END AS DOUBLE PRECISION)")),
    # Too short a rolling window has no skew or kurtosis (a missing number); an expanding one
    # is guarded instead.
    (record(win_func="KURTOSIS"), "CAST(NULL AS DOUBLE PRECISION)"),
    (record(win_func="SKEW", window=2), "CAST(NULL AS DOUBLE PRECISION)"),
    (record(win_func="SUM", win_type="gaussian", window=5, std=1.5),
     guarded(f'SUM({GAUSS_WEIGHT} * T2."v")', 5)),
    (record(win_func="AVG", win_type="Gaussian", window=5, std=1.5),
     guarded(f'SUM({GAUSS_WEIGHT} * T2."v") / {_weights_sum(5, 1.5)!r}', 5)),
    (record(win_func="VARIANCE", win_type="gaussian", window=5, std=1.5), guarded(VARIANCE, 5)),
    (record(win_func="STDDEV", win_type="gaussian", window=5, std=1.5), guarded(f"SQRT({VARIANCE})", 5)),
    # One row has no spread.
    (record(win_func="VARIANCE", win_type="gaussian", window=1, std=1.0), "CAST(NULL AS DOUBLE PRECISION)"),
]


@pytest.mark.parametrize("kwargs, expected", COLUMN_EXPRESSIONS)
def test_cross_join_column_expression(kwargs, expected):
    assert_same_sql(PG.generate_with_cross_join_col_exp("v", kwargs), expected, PG)


def test_cross_join_expanding_skew_and_kurtosis_are_guarded_not_dropped():
    skew = PG.generate_with_cross_join_col_exp("v", record(purpose="expanding", win_func="SKEW", window=2))
    assert skew.startswith('CASE WHEN COUNT(T2."v") < 2 THEN NULL ELSE CASE WHEN COUNT(T2."v") < 3 THEN NULL')
    kurt = PG.generate_with_cross_join_col_exp("v", record(win_func="KURTOSIS", window=4))
    assert "WHEN MIN(CAST(T2.\"v\" AS DOUBLE PRECISION)) = MAX(CAST(T2.\"v\" AS DOUBLE PRECISION)) THEN -3.0" in kurt


COLUMN_EXPRESSION_REFUSALS = [
    (record(purpose="ewm"), NotImplementedError, "1000e0", "Cross join for the purpose ewm not implemented yet"),
    (record(view_names=["T1", "T2", "T3"]), TypeError, "1000e1", "['T1', 'T2', 'T3'] must be of length 2, got 3."),
    (record(win_type="triang", win_func="SUM"), NotImplementedError, "1000e2", "Cross join with triang not implemented yet"),
    (record(win_type="gaussian", win_func="MEDIAN", std=1), NotImplementedError, "1000e3",
     "Gaussian aggregation function MEDIAN not implemented yet."),
    (record(win_func="COUNT"), NotImplementedError, "1000e4", "Aggregation function COUNT not implemented yet."),
    (record(win_func="MEDIAN", window="3"), TypeError, "400041", "The window of a self cross join must be a finite"),
    (record(win_func="QUANTILE", quantile="0.5); DROP TABLE t; --"), TypeError, "400041", "The quantile"),
    (record(win_func="SUM", win_type="gaussian"), TypeError, "400041", "The std of a self cross join"),
    (record(win_func="AVG", win_type="gaussian", std=1, window=2.5), TypeError, "400041", "The window of a gaussian"),
    # pandas ranks also by "dense" and "first": not built, refused rather than ranked otherwise.
    (record(win_func="RANK", method="dense"), NotImplementedError, "1000e4",
     "Expected 'average' for 'method', got 'dense'"),
]


@pytest.mark.parametrize("kwargs, kind, code, message", COLUMN_EXPRESSION_REFUSALS)
def test_cross_join_column_expression_refusals(kwargs, kind, code, message):
    check(PG, "generate_with_cross_join_col_exp", ["v", kwargs], {}, Raises(kind, code, message))


def test_duckdb_writes_the_family_cross_join_expressions():
    # DuckDB speaks every function of the family's forms (their results are checked against
    # pandas on DuckDB too).
    kwargs = record(win_func="MEDIAN", window=3)
    assert DK.generate_with_cross_join_col_exp("v", kwargs) == PG.generate_with_cross_join_col_exp("v", kwargs)


def full_text(select, condition, group):
    return (
        f"WITH MARLIX_CROSS_JOIN_INPUT AS (SELECT MARLIX_INPUT.*, ROW_NUMBER() OVER (ORDER BY MARLIX_INPUT.{ORDER}) - 1 "
        f"AS {POS} FROM (Q) AS MARLIX_INPUT) SELECT {select} FROM MARLIX_CROSS_JOIN_INPUT AS T1, "
        f"MARLIX_CROSS_JOIN_INPUT AS T2 WHERE {condition} GROUP BY {group} ORDER BY T1.{POS}"
    )


ROLLING = f"T1.{POS} - T2.{POS} < 3 AND T1.{POS} - T2.{POS} >= 0"
FULL_COMMANDS = [
    (
        ["Q", ["v", "v_MU"], ['T1."v"', "E"], "_MARLIX_ROW_NUMBER_", ["L"], record()],
        full_text(
            f'T1."v" AS "v", E AS "v_MU", T1."L" AS "L", T1.{ORDER} AS {ORDER}',
            ROLLING,
            f'T1.{POS}, T1."L", T1.{ORDER}, T1."v"',  # the mean column is not grouped on
        ),
    ),
    # An expression equal to its name is the current row's column; the order and label
    # columns among the outputs are not selected twice.
    (
        ["Q", ["v", "L", "_MARLIX_ROW_NUMBER_"], ["v", "E", "F"], "_MARLIX_ROW_NUMBER_", ["L"],
         record(purpose="expanding", window=None)],
        full_text(
            f'T1."v" AS "v", E AS "L", F AS {ORDER}',
            f"T1.{POS} >= T2.{POS}",
            f'T1.{POS}, T1."v", T1."L", T1.{ORDER}',
        ),
    ),
]


@pytest.mark.parametrize("args, expected", FULL_COMMANDS)
def test_cross_join_full_statement(args, expected):
    assert_same_sql(PG.generate_with_cross_join_full_command(*args), expected, PG)
    assert_same_sql(DK.generate_with_cross_join_full_command(*args), expected, DK)


FULL_COMMAND_REFUSALS = [
    (record(purpose="ewm"), NotImplementedError, "1000e5", "Cross join for the purpose ewm not implemented yet"),
    ({"window": 3}, TypeError, "200007", "None has problems."),
    (record(view_names=["T1"]), TypeError, "200007", "['T1'] has problems."),
    (record(window=None), TypeError, "400041", "The window of a self cross join"),
]


@pytest.mark.parametrize("kwargs, kind, code, message", FULL_COMMAND_REFUSALS)
def test_cross_join_full_statement_refusals(kwargs, kind, code, message):
    args = ["Q", ["v"], ["E"], "_MARLIX_ROW_NUMBER_", [], kwargs]
    check(PG, "generate_with_cross_join_full_command", args, {}, Raises(kind, code, message))


def test_cross_join_full_statement_without_a_record():
    args = ["Q", ["v"], ["E"], "_MARLIX_ROW_NUMBER_", [], None]
    check(PG, "generate_with_cross_join_full_command", args, {}, Raises(TypeError, "200007", "None has problems."))


def test_gaussian_weight_sums_match_scipy():
    for window, std in [(1, 1.0), (4, 1.0), (5, 1.5), (12, 0.7)]:
        avg = PG.generate_with_cross_join_col_exp("v", record(win_func="AVG", win_type="gaussian", window=window, std=std))
        written = float(avg.rsplit(" / ", 1)[1].split(" ")[0])
        assert math.isclose(written, _weights_sum(window, std), rel_tol=1e-15)


def test_numbers_keep_their_python_text():
    expression = PG.generate_with_cross_join_col_exp("v", record(win_func="QUANTILE", quantile=np.float64(1e-05)))
    assert "PERCENTILE_CONT(1e-05)" in expression
