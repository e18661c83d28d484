"""SQL text of the reduction expressions of the PostgreSQL-family and DuckDB dialects: one row per
member, one column per dialect. tests/engines/test_reductions.py runs every one of them against
pandas; these tables pin the text and the refusals."""

import numpy as np
import pytest

from marlix.core.common import GROUPBY_FUNCTIONS as G
from marlix.core.common import MAP_FUNCTION
from marlix.core.common import REDUCE_FUNCTION as R
from tests.sql.conftest import DK, PG, SAME, Raises, finite, median
from tests.sql.conftest import check as check_operation
from tests.sqltext import assert_same_sql

C, O, ORD = '"c"', '"o"', '"_MARLIX_ROW_NUMBER_"'


def moments(power):
    deviation = '"_MARLIX_DEVIATION_"'
    return (
        f'SELECT CAST(COUNT({deviation}) AS DOUBLE PRECISION) AS "_MARLIX_N_", '
        f'SUM({deviation} * {deviation}) AS "_MARLIX_M2_", '
        f'SUM({" * ".join([deviation] * power)}) AS "_MARLIX_MK_" '
        f'FROM (SELECT "_MARLIX_VALUE_" - AVG("_MARLIX_VALUE_") OVER () AS {deviation} '
        f'FROM UNNEST(ARRAY_AGG(CAST("c" AS DOUBLE PRECISION)) FILTER (WHERE "c" IS NOT NULL)) '
        f'AS "_MARLIX_VALUES_"("_MARLIX_VALUE_")) AS "_MARLIX_DEVIATIONS_"'
    )


N, M2, MK = '"_MARLIX_N_"', '"_MARLIX_M2_"', '"_MARLIX_MK_"'
KURTOSIS = (
    f"(SELECT CASE WHEN {N} < 4 THEN NULL WHEN ABS(({N} - 2) * ({N} - 3) * {M2} * {M2}) < 1e-14 THEN 0 "
    f"ELSE (CASE WHEN ABS({N} * ({N} + 1) * ({N} - 1) * {MK}) < 1e-14 THEN 0 ELSE {N} * ({N} + 1) * ({N} - 1) * {MK} END)"
    f" / (({N} - 2) * ({N} - 3) * {M2} * {M2}) - 3 * ({N} - 1) * ({N} - 1) / (({N} - 2) * ({N} - 3)) END "
    f'FROM ({moments(4)}) AS "_MARLIX_MOMENTS_")'
)
SKEW = (
    f"(SELECT CASE WHEN {N} < 3 THEN NULL WHEN ABS({M2}) < 1e-14 OR ABS({MK}) < 1e-14 THEN 0 "
    f"ELSE {N} * SQRT({N} - 1) / ({N} - 2) * ({MK} / ({M2} * SQRT({M2}))) END "
    f'FROM ({moments(3)}) AS "_MARLIX_MOMENTS_")'
)
LOG_SUM = 'SUM(LN(CAST(ABS(NULLIF("c", 0)) AS NUMERIC) * 1.' + "0" * 40 + "))"
SIGN = (
    "CASE WHEN MOD(COUNT(CASE WHEN \"c\" < 0 OR (\"c\" = 0 AND CAST(\"c\" AS TEXT) LIKE '-%') THEN 1 END), 2) = 0 "
    "THEN 1 ELSE -1 END"
)
PROD = (
    'CASE WHEN COUNT(CASE WHEN "c" = 0 THEN 1 END) > 0 THEN CASE WHEN COUNT(CASE WHEN ABS(CAST("c" AS DOUBLE PRECISION)) '
    "= CAST('Infinity' AS DOUBLE PRECISION) THEN 1 END) > 0 THEN CAST('NaN' AS DOUBLE PRECISION) "
    f"ELSE {SIGN} * CAST(0 AS DOUBLE PRECISION) END "
    f'WHEN COUNT("c") = 0 THEN 1 ELSE {SIGN} * '
    f"CASE WHEN {LOG_SUM} >= 709.782712893384 THEN CAST('Infinity' AS DOUBLE PRECISION) "
    f"WHEN {LOG_SUM} < -745.1332191019412 THEN CAST(0 AS DOUBLE PRECISION) "
    f"ELSE CAST(EXP({LOG_SUM}) AS DOUBLE PRECISION) END END"
)
UNIQUE = (
    '(SELECT ARRAY_AGG("_MARLIX_VALUE_" ORDER BY "_MARLIX_POSITION_") FROM (SELECT "_MARLIX_VALUE_", '
    'MIN("_MARLIX_POSITION_") AS "_MARLIX_POSITION_" FROM UNNEST(ARRAY_AGG("c" ORDER BY "_MARLIX_ROW_NUMBER_")) '
    'WITH ORDINALITY AS "_MARLIX_VALUES_"("_MARLIX_VALUE_", "_MARLIX_POSITION_") GROUP BY "_MARLIX_VALUE_") '
    'AS "_MARLIX_FIRST_POSITIONS_")'
)



def quantile(q, of_groups=False):
    """The linear quantile `q` (its text as written): the database's own, except next to an
    infinite value, where pandas' interpolation meets inf - inf or inf * 0; a frame's has no
    -0.0."""
    cont = f'PERCENTILE_CONT({q}) WITHIN GROUP (ORDER BY "c")'
    if not of_groups:
        cont = f"({cont} + CAST(0 AS DOUBLE PRECISION))"
    position = f'(CAST(COUNT("c") - 1 AS DOUBLE PRECISION) * CAST({float(q) * 100 / 100!r} AS DOUBLE PRECISION))'
    lower, t = f"FLOOR({position})", f"({position} - FLOOR({position}))"
    upper = f'LEAST({lower} + 1, COUNT("c") - 1)'
    negative = """COUNT(CASE WHEN "c" = CAST('-Infinity' AS DOUBLE PRECISION) THEN 1 END)"""
    positive = """COUNT(CASE WHEN "c" = CAST('Infinity' AS DOUBLE PRECISION) THEN 1 END)"""
    lower_negative, lower_positive = f"{lower} < {negative}", f'{lower} >= COUNT("c") - {positive}'
    upper_negative, upper_positive = f"{upper} < {negative}", f'{upper} >= COUNT("c") - {positive}'
    if of_groups:
        return (
            f'CASE WHEN COUNT("c") = 0 OR {t} = 0 THEN {cont} WHEN {lower_negative} OR {lower_positive} THEN NULL '
            f"WHEN {upper_positive} THEN CAST('Infinity' AS DOUBLE PRECISION) ELSE {cont} END"
        )
    return (
        f'CASE WHEN COUNT("c") = 0 THEN {cont} WHEN ({lower_negative} OR {lower_positive}) AND '
        f"({upper_negative} OR {upper_positive}) THEN NULL WHEN {lower_negative} THEN CASE WHEN {t} >= 0.5 THEN "
        f"CAST('-Infinity' AS DOUBLE PRECISION) END WHEN {upper_positive} THEN CASE WHEN {t} > 0 AND {t} < 0.5 "
        f"THEN CAST('Infinity' AS DOUBLE PRECISION) END ELSE {cont} END"
    )


# (function, keyword arguments, PostgreSQL text, DuckDB text); the column is "c" throughout.
PAIRS = [
    ((R.SUM, G.SUM), {}, "COALESCE(SUM(\"c\") + '0', '0')", SAME),
    ((R.COUNT, G.COUNT), {}, 'COUNT("c")', SAME),
    ((R.MEAN, G.MEAN), {}, 'AVG("c")', SAME),
    ((R.STANDARD_DEVIATION, G.STD), {}, 'STDDEV("c")', SAME),
    ((R.SEM, G.SEM), {}, 'STDDEV("c")/SQRT(COUNT("c"))', SAME),
    ((R.SKEW, G.SKEW), {}, SKEW, SAME),
    ((R.VARIANCE, G.VAR), {}, 'VARIANCE("c")', SAME),
    ((R.CORR, G.CORR), {"formatted_other_col": O}, f'CORR({finite(O)},{finite(C)})', SAME),
    ((R.COV, G.COV), {"formatted_other_col": O}, 'COVAR_SAMP("o","c")', SAME),
    ((R.MIN, G.MIN), {}, 'MIN("c")', SAME),
    ((R.MAX, G.MAX), {}, 'MAX("c")', SAME),
    ((R.LOGICAL_OR, G.ANY), {}, 'COALESCE(BOOL_OR("c"), FALSE)', SAME),
    ((R.LOGICAL_AND, G.ALL), {}, 'COALESCE(BOOL_AND("c"), TRUE)', SAME),
]

DUCKDB_MOST_FREQUENT_COUNT = 'CAST(LIST_MAX(MAP_VALUES(HISTOGRAM("c"))) AS BIGINT)'

SINGLE = [
    (R.BOOL_COUNT, {}, 'COUNT(CASE WHEN "c" THEN 1 END)', SAME),
    (R.COUNT_UNIQUE_INCLUDING_NULL, {},
     '(COUNT(DISTINCT "c") + CASE WHEN COUNT(*) > COUNT("c") THEN 1 ELSE 0 END)', SAME),
    (R.COUNT_UNIQUE_EXCLUDING_NULL, {}, 'COUNT(DISTINCT "c")', SAME),
    (R.MODE, {}, 'MODE() WITHIN GROUP (ORDER BY "c")', SAME),
    # A frame's median is NumPy's, a sum from 0.0 that makes -0.0 0.0; a group's is one of its values.
    (R.MEDIAN, {}, "(" + median('"c"') + " + CAST(0 AS DOUBLE PRECISION))", SAME),
    (G.MEDIAN, {}, median('"c"'), SAME),
    (R.KURTOSIS, {}, KURTOSIS, SAME),
    (R.CONSTANT_ZERO, {}, "COALESCE(SUM(0), 0)", SAME),
    (G.UNIQUE, {"formatted_order_col": ORD}, UNIQUE, SAME),
    (G.PROD, {}, PROD, 'COALESCE(PRODUCT("c"), 1)'),
    (G.NOOP, {}, '"c"', SAME),
    (G.SIZE, {}, "COUNT(*)", SAME),
    # Percentiles: a float keeps its point, an integer is plain digits, 0 is a value.
    # A group's quantile takes a value its position falls on, a frame's interpolates even there.
    (R.PERCENTILE, {"percentile": 0.25}, quantile("0.25"), SAME),
    (G.QUANTILE, {"percentile": 0.25}, quantile("0.25", of_groups=True), SAME),
    (R.PERCENTILE, {"percentile": 0}, quantile("0"), SAME),
    (R.PERCENTILE, {"percentile": 1.0}, quantile("1.0"), SAME),
    (G.QUANTILE, {"percentile": 1e-05}, quantile("1e-05", of_groups=True), SAME),
    (G.QUANTILE, {"percentile": np.float64(0.75)}, quantile("0.75", of_groups=True), SAME),
    # The options of a statistic, named in a mapping; each at its default writes nothing more.
    (R.SUM, {"params_list": {"min_count": 2}}, "CASE WHEN COUNT(\"c\") >= 2 THEN COALESCE(SUM(\"c\") + '0', '0') END", SAME),
    (R.PROD, {"params_list": {"min_count": 0}}, PROD, 'COALESCE(PRODUCT("c"), 1)'),
    (R.VARIANCE, {"params_list": {"ddof": 1}}, 'VARIANCE("c")', SAME),
    (R.VARIANCE, {"params_list": {"ddof": 0}}, 'VAR_POP("c")', SAME),
    (R.STANDARD_DEVIATION, {"params_list": {"ddof": 2}},
     'SQRT(CASE WHEN COUNT("c") - 2 > 0 THEN VAR_POP("c") * COUNT("c") / (COUNT("c") - 2) END)', SAME),
    (R.COV, {"formatted_other_col": O, "params_list": {"finite": True}}, f'COVAR_SAMP({finite(O)},{finite(C)})', SAME),
    # Values a statement has made finite already are paired as they are.
    (R.CORR, {"formatted_other_col": O, "params_list": {"finite": False}}, 'CORR("o","c")', SAME),
    (R.CORR, {"formatted_other_col": O, "params_list": {"min_periods": 3}},
     f"CASE WHEN REGR_COUNT({finite(O)}, {finite(C)}) >= 3 "
     f"THEN CORR({finite(O)},{finite(C)}) END", SAME),
    (R.PERCENTILE, {"percentile": 0.25, "params_list": {"interpolation": "lower"}},
     '(ARRAY_AGG("c" ORDER BY "c") FILTER (WHERE "c" IS NOT NULL))'
     '[CAST(FLOOR((CAST(COUNT("c") - 1 AS DOUBLE PRECISION) * CAST(0.25 AS DOUBLE PRECISION))) AS BIGINT) + 1]', SAME),
    # The most frequent value and its count: equally frequent values in the order of their first row.
    (R.MOST_FREQUENT, {"formatted_order_col": ORD},
     '(SELECT "_MARLIX_VALUE_" FROM UNNEST(ARRAY_AGG("c" ORDER BY "_MARLIX_ROW_NUMBER_") FILTER (WHERE "c" IS NOT NULL)) '
     'WITH ORDINALITY AS "_MARLIX_VALUES_"("_MARLIX_VALUE_", "_MARLIX_POSITION_") GROUP BY "_MARLIX_VALUE_" '
     'ORDER BY COUNT(*) DESC, MIN("_MARLIX_POSITION_") LIMIT 1)',
     # DuckDB's MODE keeps the first of equally frequent values it is given.
     'MODE("c" ORDER BY "_MARLIX_ROW_NUMBER_")'),
    (R.MOST_FREQUENT_COUNT, {"formatted_order_col": ORD},
     '(SELECT COUNT(*) FROM UNNEST(ARRAY_AGG("c" ORDER BY "_MARLIX_ROW_NUMBER_") FILTER (WHERE "c" IS NOT NULL)) '
     'WITH ORDINALITY AS "_MARLIX_VALUES_"("_MARLIX_VALUE_", "_MARLIX_POSITION_") GROUP BY "_MARLIX_VALUE_" '
     'ORDER BY COUNT(*) DESC, MIN("_MARLIX_POSITION_") LIMIT 1)', DUCKDB_MOST_FREQUENT_COUNT),
    # Concatenation: separator, then the text of a missing value, each quote doubled.
    (R.STR_CAT, {"params_list": ["-", None], "formatted_order_col": ORD},
     "COALESCE(ARRAY_TO_STRING(ARRAY_AGG(COALESCE(\"c\",NULL) ORDER BY \"_MARLIX_ROW_NUMBER_\"),'-'), '')",
     "COALESCE(STRING_AGG(CASE WHEN \"c\" IS NULL THEN NULL ELSE \"c\" END, '-' ORDER BY \"_MARLIX_ROW_NUMBER_\"), '')"),
    (R.STR_CAT, {"params_list": [None, None], "formatted_order_col": ORD},
     "COALESCE(ARRAY_TO_STRING(ARRAY_AGG(COALESCE(\"c\",NULL) ORDER BY \"_MARLIX_ROW_NUMBER_\"),''), '')",
     "COALESCE(STRING_AGG(CASE WHEN \"c\" IS NULL THEN NULL ELSE \"c\" END, '' ORDER BY \"_MARLIX_ROW_NUMBER_\"), '')"),
    (R.STR_CAT, {"params_list": ("it's", "n/a \\ '"), "formatted_order_col": ORD},
     "COALESCE(ARRAY_TO_STRING(ARRAY_AGG(COALESCE(\"c\",'n/a \\ ''') ORDER BY \"_MARLIX_ROW_NUMBER_\"),'it''s'), '')",
     "COALESCE(STRING_AGG(CASE WHEN \"c\" IS NULL THEN 'n/a \\ ''' ELSE \"c\" END, 'it''s' "
     "ORDER BY \"_MARLIX_ROW_NUMBER_\"), '')"),
]

INVALID = "Internal error: cannot execute column-wise reduce function "
REFUSALS = [
    (R.PERCENTILE, {}, Raises(RuntimeError, "200059", "Reduce node must have a percentile value for the PERCENTILE"), SAME),
    (G.QUANTILE, {"percentile": None}, Raises(RuntimeError, "200059"), SAME),
    (G.QUANTILE, {"percentile": "0.5"}, Raises(TypeError, "400041"), SAME),
    (G.QUANTILE, {"percentile": float("nan")}, Raises(TypeError, "400041"), SAME),
    (G.QUANTILE, {"percentile": True}, Raises(TypeError, "400041"), SAME),
    (R.PERCENTILE, {"percentile": 0.5, "params_list": {"interpolation": "cubic"}}, Raises(ValueError, "40004b"), SAME),
    (R.VARIANCE, {"params_list": {"ddof": float("inf")}}, Raises(TypeError, "400041"), SAME),
    (R.STR_CAT, {"formatted_order_col": ORD},
     Raises(RuntimeError, "200060", "Reduce node must have a params_list value for the STR_CAT reduce function."),
     Raises(RuntimeError, "200052", "Reduce node must have a params_list value for the STR_CAT reduce function.")),
    (R.STR_CAT, {"params_list": ["-", None, "x"], "formatted_order_col": ORD},
     Raises(ValueError, "40004c", "too many values to unpack (expected 2)"), SAME),
    (R.STR_CAT, {"params_list": ["-"], "formatted_order_col": ORD},
     Raises(ValueError, "40004c", "not enough values to unpack (expected 2, got 1)"), SAME),
    (R.STR_CAT, {"params_list": ["-", 5], "formatted_order_col": ORD}, Raises(TypeError, "400041"), SAME),
    # The row order decides a concatenation and the order of the unique values.
    # DuckDB counts the most frequent value without the row order.
    (R.MOST_FREQUENT_COUNT, {}, Raises(NotImplementedError, "100114"), DUCKDB_MOST_FREQUENT_COUNT),
    (R.STR_CAT, {"params_list": ["-", None]},
     Raises(NotImplementedError, "100114", "REDUCE_FUNCTION.STR_CAT follows the order of the rows"), SAME),
    (G.UNIQUE, {}, Raises(NotImplementedError, "100114", "GROUPBY_FUNCTIONS.UNIQUE follows the order of the rows"),
     SAME),
    (R.CORR, {}, Raises(RuntimeError, "200071", "Reduce node must have a second column for the REDUCE_FUNCTION.CORR"),
     SAME),
    (G.COV, {}, Raises(RuntimeError, "200071"), SAME),
    (G.CUMSUM, {}, Raises(RuntimeError, "200061", INVALID + "GROUPBY_FUNCTIONS.CUMSUM [MARLIX-200061]"), SAME),
    (G.NUNIQUE, {}, Raises(RuntimeError, "200061", INVALID + "GROUPBY_FUNCTIONS.NUNIQUE"), SAME),
    # The label of an extreme follows the row order and reads the labels as a second column.
    (G.IDXMAX, {}, Raises(NotImplementedError, "100114"), SAME),
    (G.IDXMAX, {"formatted_order_col": ORD}, Raises(RuntimeError, "200071"), SAME),
    (G.FIRST, {}, Raises(NotImplementedError, "100114"), SAME),
    (MAP_FUNCTION.str_lower, {}, Raises(RuntimeError, "200061", INVALID + "MAP_FUNCTION.str_lower"), SAME),
    ("sum", {}, Raises(RuntimeError, "200061", INVALID + "sum [MARLIX-200061]"), SAME),
]


def check(dialect, function, kwargs, expected):
    check_operation(dialect, "generate_reduction_column_transformation", [function, C], kwargs, expected)


def ids(cases):
    return [f"{getattr(c[0], 'name', c[0])}-{i}" for i, c in enumerate(cases)]


@pytest.mark.parametrize("functions, kwargs, postgres, duckdb", PAIRS, ids=ids([(p[0][0],) for p in PAIRS]))
def test_members_of_both_enumerations_give_the_same_text(functions, kwargs, postgres, duckdb):
    for function in functions:
        check(PG, function, kwargs, postgres)
        check(DK, function, kwargs, postgres if duckdb is SAME else duckdb)


@pytest.mark.parametrize("function, kwargs, postgres, duckdb", SINGLE + REFUSALS, ids=ids(SINGLE + REFUSALS))
def test_members_and_refusals(function, kwargs, postgres, duckdb):
    check(PG, function, kwargs, postgres)
    check(DK, function, kwargs, postgres if duckdb is SAME else duckdb)


def test_arguments_a_member_does_not_read_change_nothing():
    extras = {"percentile": 0.5, "params_list": ["-", None], "formatted_other_col": O, "formatted_order_col": ORD}
    for dialect in (PG, DK):
        check(dialect, R.SUM, extras, "COALESCE(SUM(\"c\") + '0', '0')")
        check(dialect, R.BOOL_COUNT, extras, 'COUNT(CASE WHEN "c" THEN 1 END)')
    # The monotonicity check passes the function and the flag column by position only.
    assert_same_sql(DK.generate_reduction_column_transformation(R.LOGICAL_AND, '"FLAG_v"'),
                    'COALESCE(BOOL_AND("FLAG_v"), TRUE)', DK)  # fmt: skip


def test_duckdb_zero_for_a_missing_group_size():
    check_operation(DK, "generate_replace_nan_with_0", ['a"b'], {}, 'COALESCE("a""b", 0)')
    check_operation(DK, "generate_replace_nan_with_0", ["size"], {}, 'COALESCE("size", 0)')
