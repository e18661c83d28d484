"""SQL text of the reduction expressions of the PostgreSQL-family and DuckDB dialects: one row per
member, its text keyed by dialect name (a dialect the row does not name expects its parent's). tests/engines/test_reductions.py runs every one of them against
pandas; these tables pin the text and the refusals."""

import numpy as np
import pytest

from marlix.core.common import GROUPBY_FUNCTIONS as G
from marlix.core.common import MAP_FUNCTION
from marlix.core.common import REDUCE_FUNCTION as R
from tests.sql.conftest import DK, PG, TABLE_DIALECTS, Raises, expected_for, finite, median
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


# (function, keyword arguments, {dialect name: text}); the column is "c" throughout.
PAIRS = [
    ((R.SUM, G.SUM), {}, {"postgres": "COALESCE(SUM(\"c\") + '0', '0')"}),
    ((R.COUNT, G.COUNT), {}, {"postgres": 'COUNT("c")'}),
    ((R.MEAN, G.MEAN), {}, {"postgres": 'AVG("c")'}),
    ((R.STANDARD_DEVIATION, G.STD), {}, {"postgres": 'STDDEV("c")'}),
    ((R.SEM, G.SEM), {}, {"postgres": 'STDDEV("c")/SQRT(COUNT("c"))'}),
    ((R.SKEW, G.SKEW), {}, {"postgres": SKEW}),
    ((R.VARIANCE, G.VAR), {}, {"postgres": 'VARIANCE("c")'}),
    ((R.CORR, G.CORR), {"formatted_other_col": O}, {"postgres": f'CORR({finite(O)},{finite(C)})'}),
    ((R.COV, G.COV), {"formatted_other_col": O}, {"postgres": 'COVAR_SAMP("o","c")'}),
    ((R.MIN, G.MIN), {}, {"postgres": 'MIN("c")'}),
    ((R.MAX, G.MAX), {}, {"postgres": 'MAX("c")'}),
    ((R.LOGICAL_OR, G.ANY), {}, {"postgres": 'COALESCE(BOOL_OR("c"), FALSE)'}),
    ((R.LOGICAL_AND, G.ALL), {}, {"postgres": 'COALESCE(BOOL_AND("c"), TRUE)'}),
]

DUCKDB_MOST_FREQUENT_COUNT = 'CAST(LIST_MAX(MAP_VALUES(HISTOGRAM("c"))) AS BIGINT)'

DUCKDB_VAR_POP = '(VAR_POP("c") + (MAX("c") - MAX("c")))'

SINGLE = [
    (R.BOOL_COUNT, {}, {"postgres": 'COUNT(CASE WHEN "c" THEN 1 END)'}),
    (R.COUNT_UNIQUE_INCLUDING_NULL, {},
     {"postgres": '(COUNT(DISTINCT "c") + CASE WHEN COUNT(*) > COUNT("c") THEN 1 ELSE 0 END)'}),
    (R.COUNT_UNIQUE_EXCLUDING_NULL, {}, {"postgres": 'COUNT(DISTINCT "c")'}),
    (R.MODE, {}, {"postgres": 'MODE() WITHIN GROUP (ORDER BY "c")'}),
    # A frame's median is NumPy's, a sum from 0.0 that makes -0.0 0.0; a group's is one of its values.
    (R.MEDIAN, {}, {"postgres": "(" + median('"c"') + " + CAST(0 AS DOUBLE PRECISION))"}),
    (G.MEDIAN, {}, {"postgres": median('"c"')}),
    (R.KURTOSIS, {}, {"postgres": KURTOSIS}),
    (R.CONSTANT_ZERO, {}, {"postgres": "COALESCE(SUM(0), 0)"}),
    (G.UNIQUE, {"formatted_order_col": ORD}, {"postgres": UNIQUE}),
    (G.PROD, {}, {"postgres": PROD, "duckdb": 'COALESCE(PRODUCT("c"), 1)'}),
    (G.NOOP, {}, {"postgres": '"c"'}),
    (G.SIZE, {}, {"postgres": "COUNT(*)"}),
    # Percentiles: a float keeps its point, an integer is plain digits, 0 is a value.
    # A group's quantile takes a value its position falls on, a frame's interpolates even there.
    (R.PERCENTILE, {"percentile": 0.25}, {"postgres": quantile("0.25")}),
    (G.QUANTILE, {"percentile": 0.25}, {"postgres": quantile("0.25", of_groups=True)}),
    (R.PERCENTILE, {"percentile": 0}, {"postgres": quantile("0")}),
    (R.PERCENTILE, {"percentile": 1.0}, {"postgres": quantile("1.0")}),
    (G.QUANTILE, {"percentile": 1e-05}, {"postgres": quantile("1e-05", of_groups=True)}),
    (G.QUANTILE, {"percentile": np.float64(0.75)}, {"postgres": quantile("0.75", of_groups=True)}),
    # The options of a statistic, named in a mapping; each at its default writes nothing more.
    (R.SUM, {"params_list": {"min_count": 2}}, {"postgres": "CASE WHEN COUNT(\"c\") >= 2 THEN COALESCE(SUM(\"c\") + '0', '0') END"}),
    (R.PROD, {"params_list": {"min_count": 0}}, {"postgres": PROD, "duckdb": 'COALESCE(PRODUCT("c"), 1)'}),
    (R.VARIANCE, {"params_list": {"ddof": 1}}, {"postgres": 'VARIANCE("c")'}),
    # DuckDB's VAR_POP of a lone infinity is 0: the infinity's deviation from itself makes it NaN.
    (R.VARIANCE, {"params_list": {"ddof": 0}}, {"postgres": 'VAR_POP("c")', "duckdb": DUCKDB_VAR_POP}),
    (R.STANDARD_DEVIATION, {"params_list": {"ddof": 2}},
     {"postgres": 'SQRT(CASE WHEN COUNT("c") - 2 > 0 THEN VAR_POP("c") * COUNT("c") / (COUNT("c") - 2) END)',
      "duckdb": f'SQRT(CASE WHEN COUNT("c") - 2 > 0 THEN {DUCKDB_VAR_POP} * COUNT("c") / (COUNT("c") - 2) END)'}),
    (R.COV, {"formatted_other_col": O, "params_list": {"finite": True}}, {"postgres": f'COVAR_SAMP({finite(O)},{finite(C)})'}),
    # Values a statement has made finite already are paired as they are.
    (R.CORR, {"formatted_other_col": O, "params_list": {"finite": False}}, {"postgres": 'CORR("o","c")'}),
    (R.CORR, {"formatted_other_col": O, "params_list": {"min_periods": 3}},
     {"postgres": f"CASE WHEN REGR_COUNT({finite(O)}, {finite(C)}) >= 3 "
     f"THEN CORR({finite(O)},{finite(C)}) END"}),
    (R.PERCENTILE, {"percentile": 0.25, "params_list": {"interpolation": "lower"}},
     {"postgres": '(ARRAY_AGG("c" ORDER BY "c") FILTER (WHERE "c" IS NOT NULL))'
     '[CAST(FLOOR((CAST(COUNT("c") - 1 AS DOUBLE PRECISION) * CAST(0.25 AS DOUBLE PRECISION))) AS BIGINT) + 1]'}),
    # The most frequent value and its count: equally frequent values in the order of their first row.
    (R.MOST_FREQUENT, {"formatted_order_col": ORD},
     {"postgres": '(SELECT "_MARLIX_VALUE_" FROM UNNEST(ARRAY_AGG("c" ORDER BY "_MARLIX_ROW_NUMBER_") FILTER (WHERE "c" IS NOT NULL)) '
     'WITH ORDINALITY AS "_MARLIX_VALUES_"("_MARLIX_VALUE_", "_MARLIX_POSITION_") GROUP BY "_MARLIX_VALUE_" '
     'ORDER BY COUNT(*) DESC, MIN("_MARLIX_POSITION_") LIMIT 1)',
     # DuckDB's MODE keeps the first of equally frequent values it is given.
     "duckdb": 'MODE("c" ORDER BY "_MARLIX_ROW_NUMBER_")'}),
    (R.MOST_FREQUENT_COUNT, {"formatted_order_col": ORD},
     {"postgres": '(SELECT COUNT(*) FROM UNNEST(ARRAY_AGG("c" ORDER BY "_MARLIX_ROW_NUMBER_") FILTER (WHERE "c" IS NOT NULL)) '
     'WITH ORDINALITY AS "_MARLIX_VALUES_"("_MARLIX_VALUE_", "_MARLIX_POSITION_") GROUP BY "_MARLIX_VALUE_" '
     'ORDER BY COUNT(*) DESC, MIN("_MARLIX_POSITION_") LIMIT 1)', "duckdb": DUCKDB_MOST_FREQUENT_COUNT}),
    # Concatenation: separator, then the text of a missing value, each quote doubled.
    (R.STR_CAT, {"params_list": ["-", None], "formatted_order_col": ORD},
     {"postgres": "COALESCE(ARRAY_TO_STRING(ARRAY_AGG(COALESCE(\"c\",NULL) ORDER BY \"_MARLIX_ROW_NUMBER_\"),'-'), '')",
     "duckdb": "COALESCE(STRING_AGG(CASE WHEN \"c\" IS NULL THEN NULL ELSE \"c\" END, '-' ORDER BY \"_MARLIX_ROW_NUMBER_\"), '')"}),
    (R.STR_CAT, {"params_list": [None, None], "formatted_order_col": ORD},
     {"postgres": "COALESCE(ARRAY_TO_STRING(ARRAY_AGG(COALESCE(\"c\",NULL) ORDER BY \"_MARLIX_ROW_NUMBER_\"),''), '')",
     "duckdb": "COALESCE(STRING_AGG(CASE WHEN \"c\" IS NULL THEN NULL ELSE \"c\" END, '' ORDER BY \"_MARLIX_ROW_NUMBER_\"), '')"}),
    (R.STR_CAT, {"params_list": ("it's", "n/a \\ '"), "formatted_order_col": ORD},
     {"postgres": "COALESCE(ARRAY_TO_STRING(ARRAY_AGG(COALESCE(\"c\",'n/a \\ ''') ORDER BY \"_MARLIX_ROW_NUMBER_\"),'it''s'), '')",
     "duckdb": "COALESCE(STRING_AGG(CASE WHEN \"c\" IS NULL THEN 'n/a \\ ''' ELSE \"c\" END, 'it''s' "
     "ORDER BY \"_MARLIX_ROW_NUMBER_\"), '')"}),
]

INVALID = "Internal error: cannot execute column-wise reduce function "
REFUSALS = [
    (R.PERCENTILE, {}, {"postgres": Raises(RuntimeError, "200059", "Reduce node must have a percentile value for the PERCENTILE")}),
    (G.QUANTILE, {"percentile": None}, {"postgres": Raises(RuntimeError, "200059")}),
    (G.QUANTILE, {"percentile": "0.5"}, {"postgres": Raises(TypeError, "400041")}),
    (G.QUANTILE, {"percentile": float("nan")}, {"postgres": Raises(TypeError, "400041")}),
    (G.QUANTILE, {"percentile": True}, {"postgres": Raises(TypeError, "400041")}),
    (R.PERCENTILE, {"percentile": 0.5, "params_list": {"interpolation": "cubic"}}, {"postgres": Raises(ValueError, "40004b")}),
    (R.VARIANCE, {"params_list": {"ddof": float("inf")}}, {"postgres": Raises(TypeError, "400041")}),
    (R.STR_CAT, {"formatted_order_col": ORD},
     {"postgres": Raises(RuntimeError, "200060", "Reduce node must have a params_list value for the STR_CAT reduce function."),
     "duckdb": Raises(RuntimeError, "200052", "Reduce node must have a params_list value for the STR_CAT reduce function.")}),
    (R.STR_CAT, {"params_list": ["-", None, "x"], "formatted_order_col": ORD},
     {"postgres": Raises(ValueError, "40004c", "too many values to unpack (expected 2)")}),
    (R.STR_CAT, {"params_list": ["-"], "formatted_order_col": ORD},
     {"postgres": Raises(ValueError, "40004c", "not enough values to unpack (expected 2, got 1)")}),
    (R.STR_CAT, {"params_list": ["-", 5], "formatted_order_col": ORD}, {"postgres": Raises(TypeError, "400041")}),
    # The row order decides a concatenation and the order of the unique values.
    # DuckDB counts the most frequent value without the row order.
    (R.MOST_FREQUENT_COUNT, {}, {"postgres": Raises(NotImplementedError, "100114"), "duckdb": DUCKDB_MOST_FREQUENT_COUNT}),
    (R.STR_CAT, {"params_list": ["-", None]},
     {"postgres": Raises(NotImplementedError, "100114", "REDUCE_FUNCTION.STR_CAT follows the order of the rows")}),
    (G.UNIQUE, {}, {"postgres": Raises(NotImplementedError, "100114", "GROUPBY_FUNCTIONS.UNIQUE follows the order of the rows")}),
    (R.CORR, {}, {"postgres": Raises(RuntimeError, "200071", "Reduce node must have a second column for the REDUCE_FUNCTION.CORR")}),
    (G.COV, {}, {"postgres": Raises(RuntimeError, "200071")}),
    (G.CUMSUM, {}, {"postgres": Raises(RuntimeError, "200061", INVALID + "GROUPBY_FUNCTIONS.CUMSUM [MARLIX-200061]")}),
    (G.NUNIQUE, {}, {"postgres": Raises(RuntimeError, "200061", INVALID + "GROUPBY_FUNCTIONS.NUNIQUE")}),
    # The label of an extreme follows the row order and reads the labels as a second column.
    (G.IDXMAX, {}, {"postgres": Raises(NotImplementedError, "100114")}),
    (G.IDXMAX, {"formatted_order_col": ORD}, {"postgres": Raises(RuntimeError, "200071")}),
    (G.FIRST, {}, {"postgres": Raises(NotImplementedError, "100114")}),
    (MAP_FUNCTION.str_lower, {}, {"postgres": Raises(RuntimeError, "200061", INVALID + "MAP_FUNCTION.str_lower")}),
    ("sum", {}, {"postgres": Raises(RuntimeError, "200061", INVALID + "sum [MARLIX-200061]")}),
]


def check(dialect, function, kwargs, expected):
    check_operation(dialect, "generate_reduction_column_transformation", [function, C], kwargs, expected)


def ids(cases):
    return [f"{getattr(c[0], 'name', c[0])}-{i}" for i, c in enumerate(cases)]


def check_each(function, kwargs, expected):
    for name, dialect in TABLE_DIALECTS.items():
        check(dialect, function, kwargs, expected_for(expected, name))


@pytest.mark.parametrize("functions, kwargs, expected", PAIRS, ids=ids([(p[0][0],) for p in PAIRS]))
def test_members_of_both_enumerations_give_the_same_text(functions, kwargs, expected):
    for function in functions:
        check_each(function, kwargs, expected)


@pytest.mark.parametrize("function, kwargs, expected", SINGLE + REFUSALS, ids=ids(SINGLE + REFUSALS))
def test_members_and_refusals(function, kwargs, expected):
    check_each(function, kwargs, expected)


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
