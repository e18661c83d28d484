"""SQL text of the Snowflake dialect where it differs from the PostgreSQL family's, and its
refusals. Every statement is also parsed and written back in sqlglot's Snowflake dialect."""

import re

import numpy as np
import pandas
import pytest
import sqlglot
from sqlglot import ErrorLevel

from marlix.core.common import APPLY_FUNCTION, GROUPBY_FUNCTIONS, MAP_FUNCTION, REDUCE_FUNCTION
from marlix.engines.snowflake.snowflake_dialect import pickled_arguments, snowflake_dialect

try:
    from tests.sqlcheck import assert_writes_back
except ImportError:  # the shared checker is not here yet

    def assert_writes_back(sql, dialect):
        for statement in sqlglot.parse(sql, read=dialect, error_level=ErrorLevel.RAISE):
            statement.sql(dialect=dialect, unsupported_level=ErrorLevel.RAISE)


SF = snowflake_dialect()
T = "MARLIX_ABCDEFGHIJ"
I64, BOOL, OBJ = np.dtype("int64"), np.dtype("bool"), np.dtype("O")


def _code(error):
    found = re.search(r"\[MARLIX-(\w+)\]", str(error))
    return found.group(1) if found else None


class Raises:
    def __init__(self, kind, code):
        self.kind, self.code = kind, code


def _check(operation, args, kwargs, expected, statement=True):
    call = getattr(SF, operation)
    if isinstance(expected, Raises):
        with pytest.raises(expected.kind) as info:
            call(*args, **kwargs)
        assert _code(info.value) == expected.code
        return
    result = call(*args, **kwargs)
    assert result == expected
    if statement:
        assert_writes_back(result, "snowflake")


NAMES_AND_LITERALS = [
    ("format_value", ["it's"], "'it\\'s'"),
    ("format_value", ["a\\b"], "'a\\\\b'"),
    # The backslash put before a quote is not doubled again.
    ("format_value", ["\\'"], "'\\\\\\''"),
    ("format_value", [pandas.Timestamp("2021-03-04 05:06:07")], "'2021-03-04 05:06:07'"),
    ("format_value", [pandas.Timestamp("2021-03-04 05:06:07", tz="UTC")], "'2021-03-04 05:06:07+00:00'::timestamp_tz"),
    ("format_value_by_type", [pandas.Timestamp("2021-03-04 05:06:07")], "'2021-03-04 05:06:07'::timestamp"),
    ("format_value", [None], "NULL"),
    ("format_value", [pandas.NaT], "NULL"),
    ("format_value", [pandas.api.extensions.no_default], "NULL"),
    ("format_value_by_type", [float("nan")], "NULL"),
    ("format_value", [pandas.NA], "NULL"),
    ("format_value", [float("nan")], "NULL"),
    ("format_value", [float("-inf")], "'-inf'::FLOAT"),
    ("format_value", [2.0], "2.0::FLOAT"),
    ("format_value", [-0.0], "'-0.0'::FLOAT"),
    ("format_value", [True], "True"),
    ("format_value", [pandas.Timedelta("1s")], "1000000000"),
    ("format_value_by_type", [pandas.Interval(0, 1)],
     "OBJECT_CONSTRUCT('_marlix_python_object_type', 'pandas.Interval', 'data', "
     "OBJECT_CONSTRUCT('left', 0, 'right', 1, 'closed', 'right'))"),
    ("format_value", [object()], Raises(TypeError, "400041")),
    # Snowflake's DECODE is a CASE over search values: decode('7800', 'hex') would be NULL.
    ("format_bytes_literal", ["7800"], "TO_BINARY('7800', 'HEX')"),
    ("format_table_name", ["SELECT a FROM t"], "(SELECT a FROM t)"),
    ("format_table_name", ["select a from t"], "(select a from t)"),
    ("format_table_name", ["MYDB.PUBLIC.T"], '"MYDB"."PUBLIC"."T"'),
    ("format_table_name", ['a"b'], '"a""b"'),
    ("format_datetime_format", ["ts", "YYYY-MM-DD'x"], "TO_TIMESTAMP(\"ts\", 'YYYY-MM-DD\\'x')::DATETIME"),
    ("generate_cast_to_type_command", ["ts", "datetime"], 'CAST("ts" AS TIMESTAMP)'),
    ("generate_cast_to_type_command", ["ts", "date"], 'CAST("ts" AS DATETIME)'),
    ("generate_cast_to_type_command", ["ts", "category"], Raises(KeyError, "400041")),
    ("generate_bitwise_negation", ["flags", I64], 'BITNOT("flags")'),
]


@pytest.mark.parametrize("operation, args, expected", NAMES_AND_LITERALS)
def test_names_and_literals(operation, args, expected):
    _check(operation, args, {}, expected, statement=False)
    if isinstance(expected, str) and operation.startswith(("format_value", "format_bytes")):
        assert_writes_back(f"SELECT {expected}", "snowflake")


@pytest.mark.parametrize(
    "dtype, expected",
    [(I64, "BIGINT"), ("int64", "BIGINT"), (np.dtype("float64"), "REAL"), ("uint8", "INT"), ("str", "STRING"),
     (OBJ, "TEXT"), (BOOL, "BOOLEAN"), (np.dtype("datetime64[ns]"), "TIMESTAMP"), (list, "ARRAY"),
     (np.dtype("float32"), "FLOAT"), (pandas.Int64Dtype(), "BIGINT"), (pandas.BooleanDtype(), "BOOLEAN"),
     (pandas.UInt64Dtype(), "NUMBER(20, 0)"), (pandas.Float64Dtype(), "FLOAT")],
)
def test_type_map(dtype, expected):
    assert SF.get_database_type_for_pandas_type(dtype) == expected


@pytest.mark.parametrize("dtype", [pandas.DatetimeTZDtype(tz="UTC"), bool, "category"])
def test_type_map_refuses_unknown_types(dtype):
    with pytest.raises(KeyError):
        SF.get_database_type_for_pandas_type(dtype)


SESSION = [
    ("generate_query_tag_command", [], "ALTER SESSION SET QUERY_TAG='MARLIX QUERY'"),
    ("generate_query_timeout_command", [600], "ALTER SESSION SET STATEMENT_TIMEOUT_IN_SECONDS=600"),
    ("generate_query_timeout_command", [600.0], "ALTER SESSION SET STATEMENT_TIMEOUT_IN_SECONDS=600"),
    ("generate_query_timeout_command", ["600; DROP TABLE x"], Raises(ValueError, "400041")),
    ("generate_abort_detached_queries_command", [], "ALTER SESSION SET ABORT_DETACHED_QUERY=TRUE;"),
    ("generate_get_current_database_command", [], "SELECT CURRENT_DATABASE()"),
    ("generate_use_role_command", ['ana"lyst'], 'USE ROLE "ana""lyst";'),
    ("generate_use_admin_role_command", [], "USE ROLE SYSADMIN;"),
    ("generate_read_table_metadata_statement", ["MYDB.PUBLIC.T"], 'SELECT * FROM "MYDB"."PUBLIC"."T" LIMIT 1'),
    ("generate_select_count_star_statement", ["T"], 'SELECT COUNT(*) FROM "T";'),
    ("generate_select_count_star_statement", ["SELECT a FROM t"], "SELECT COUNT(*) FROM (SELECT a FROM t);"),
    # Equality, not LIKE: MY_T does not find MYXT.
    ("generate_find_last_altered_time_command", ["MYDB", "PUBLIC", "MY_T'"],
     "SELECT LAST_ALTERED FROM INFORMATION_SCHEMA.\"TABLES\" WHERE TABLE_CATALOG = 'MYDB' AND "
     "TABLE_SCHEMA = 'PUBLIC' AND TABLE_NAME = 'MY_T\\''"),
]


@pytest.mark.parametrize("operation, args, expected", SESSION)
def test_session_and_catalogue_statements(operation, args, expected):
    _check(operation, args, {}, expected)


def test_construction_and_obfuscation_switch():
    a, b = snowflake_dialect(), snowflake_dialect()
    assert not a._obfuscate and re.fullmatch(r"[0-9a-f]{32}", a._salt) and a._salt != b._salt
    assert a._valid_name_regex_pattern.fullmatch("A_1$") and not a._valid_name_regex_pattern.fullmatch("a_1")
    assert a.generate_autoincrement_type() == "NUMBER AUTOINCREMENT(0, 1)"
    assert_writes_back(f"CREATE TABLE t (c {a.generate_autoincrement_type()})", "snowflake")
    a.set_obfuscate()
    a.set_obfuscate()
    assert a._obfuscate and not b._obfuscate
    # Obfuscated names stay quoted identifiers, and values are not obfuscated.
    assert a.format_name("x").startswith('"') and a.format_value("x") == "'x'"


def test_obfuscated_names_leave_queries_readable():
    dialect = snowflake_dialect()
    dialect.set_obfuscate()
    assert dialect.format_table_name("SELECT 1") == "(SELECT 1)"
    digest = dialect.format_name("a")
    assert digest == dialect.format_name("a") != snowflake_dialect().format_name("a")
    assert_writes_back(dialect.generate_select_count_star_statement("T"), "snowflake")


STAGING = [
    ("generate_put_command", ["C:\\data\\it's.csv", T], {}, "PUT 'file://C:/data/it\\'s.csv' @%" + T),
    ("generate_put_command", ["/tmp/x.csv", "t; DROP"], {}, Raises(ValueError, "400041")),
    ("generate_get_command", ["~/abcdefghij.gz", "/tmp/x"], {}, "GET @~/abcdefghij.gz 'file:///tmp/x';"),
    ("generate_get_command", ["~/a b", "/tmp/x"], {}, Raises(ValueError, "400041")),
    ("generate_remove_file_from_staging_command", ["~/abcdefghij.gz"], {}, "REMOVE @~/abcdefghij.gz"),
    ("generate_remove_file_from_staging_command", ["/etc/x"], {}, Raises(ValueError, "400041")),
    ("generate_copy_into_table_command", [T, ["a", "b", "c"], [I64, BOOL, OBJ]],
     {"sep": "'", "header": 2, "na_values": "N\\A", "on_bad_lines": "skip"},
     "COPY INTO " + T + ' ( "a", "b", "c" )  FROM ( SELECT $1, TO_BOOLEAN($2), $3 FROM @%' + T + " ) purge = true "
     "file_format = (type = csv NULL_IF=('N\\\\A', '') FIELD_OPTIONALLY_ENCLOSED_BY='\"' FIELD_DELIMITER='\\'' "
     "SKIP_HEADER=3 ERROR_ON_COLUMN_COUNT_MISMATCH = FALSE) ON_ERROR=CONTINUE"),
    # Without "skip", a line of another field count fails the load rather than being lost.
    ("generate_copy_into_table_command", [T, ["a"], [I64]], {"header": None, "date_format": "YYYY"},
     "COPY INTO " + T + ' ( "a" )  FROM ( SELECT $1 FROM @%' + T + " ) purge = true file_format = (type = csv "
     "NULL_IF=('', '') FIELD_OPTIONALLY_ENCLOSED_BY='\"' FIELD_DELIMITER=',' DATE_FORMAT='YYYY' SKIP_HEADER=0) "),
    ("generate_copy_into_table_command", [T, ["a"], [np.dtype("complex128")]], {}, Raises(KeyError, "400041")),
    ("generate_copy_into_stage_command", [["a", "b"], 'SELECT * FROM "t"', "abcdefghij.gz"], {"na_rep": "N'A"},
     'COPY INTO @~/abcdefghij.gz FROM (SELECT "a","b" FROM (SELECT * FROM "t"))\n'
     "            FILE_FORMAT = (TYPE = csv NULL_IF = ('N\\'A')\n            COMPRESSION='gzip'\n"
     "            FIELD_DELIMITER=',' FIELD_OPTIONALLY_ENCLOSED_BY='\"'\n            )  HEADER = TRUE \n"
     "            MAX_FILE_SIZE = 5000000000 SINGLE = TRUE"),
    ("generate_copy_into_stage_command", [["a"], "SELECT 1 AS a", "x.gz"], {"header": False, "date_format": "YYYY"},
     'COPY INTO @~/x.gz FROM (SELECT "a" FROM (SELECT 1 AS a))\n'
     "            FILE_FORMAT = (TYPE = csv NULL_IF = ''\n            COMPRESSION='gzip'\n"
     "            FIELD_DELIMITER=',' FIELD_OPTIONALLY_ENCLOSED_BY='\"'\n            DATE_FORMAT = 'YYYY') \n"
     "            MAX_FILE_SIZE = 5000000000 SINGLE = TRUE"),
    ("generate_copy_into_stage_command", [["a"], "SELECT 1 AS a", "../x.gz"], {}, Raises(ValueError, "400041")),
    ("generate_copy_into_table_parquet_command", [T, ["a", "b"], [], False], {},
     "COPY INTO " + T + ' ( "a","b" )  FROM ( SELECT $1:"a",$1:"b" FROM @%' + T + " ) "
     "FILE_FORMAT=(TYPE=PARQUET COMPRESSION=AUTO) PURGE=TRUE ON_ERROR=ABORT_STATEMENT"),
    ("generate_copy_into_table_parquet_command", [T, ["a"], [], True], {}, Raises(NotImplementedError, "1000f4")),
]


@pytest.mark.parametrize("operation, args, kwargs, expected", STAGING)
def test_stage_and_load_statements(operation, args, kwargs, expected):
    _check(operation, args, kwargs, expected)


def test_apply_statements():
    query = SF.generate_apply_command(
        'SELECT * FROM "t"', T, ["a", "b"], [I64, BOOL], ["F0", "F1"], {"F0": "A", "F1": "B"}
    )
    assert query == (
        '\n                SELECT\n                    \n                "F0" AS\n                "A"\n                , '
        '\n                "F1" AS\n                "B"\n                \n                FROM\n                    '
        '(SELECT * FROM "t"),\n                TABLE(' + T + '\n                    ("a"::BIGINT, "b"::BOOLEAN))\n'
        "                "
    )
    assert_writes_back(query, "snowflake")
    # The first name missing from the map is the one named.
    with pytest.raises(KeyError, match="columns F1 was not found") as info:
        SF.generate_apply_command("SELECT 1", T, ["a"], [I64], ["F0", "F1", "F2"], {"F0": "A"})
    assert _code(info.value) == "200065"
    with pytest.raises(ValueError):
        SF.generate_apply_command("SELECT 1", "f(); DROP", ["a"], [I64], [], {})

    call = SF.generate_stored_procedure_call("SELECT 'a\\b'", T, "MARLIX_KLMNOPQRST", "_MARLIX_ROW_LABELS_")
    assert call == ("CALL " + T + "('SELECT \\'a\\\\b\\'', 'MARLIX_KLMNOPQRST',\n            '_MARLIX_ROW_LABELS_')")
    assert_writes_back(call, "snowflake")


def test_function_bodies_carry_pickled_arguments():
    pickled = pickled_arguments([2, "x'); import os; ('"], {"k": 3})
    row_wise = SF.generate_udf_function_body(APPLY_FUNCTION.ROW_WISE, None, pickled)
    element_wise = SF.generate_udf_function_body(APPLY_FUNCTION.ELEMENT_WISE, "ignore", pickled)
    seen = []

    class Handler:
        def _func(self, x, *args, **kwargs):
            seen.append((x, args, kwargs))
            return x

    # The bodies run as the handler's method runs them: the arguments come back as passed.
    for body in (row_wise, element_wise):
        scope = {}
        exec("def make(self):\n        " + body + "\n        return func", scope)
        scope["make"](Handler())(pandas.Series([1]))
    assert seen[0][1:] == seen[1][1:] == ((2, "x'); import os; ('"), {"k": 3})
    assert "na_action='ignore'" in element_wise

    with pytest.raises(NotImplementedError, match="APPLY_FUNCTION.COLUMN_WISE") as info:
        SF.generate_udf_function_body(APPLY_FUNCTION.COLUMN_WISE, None, pickled)
    assert _code(info.value) == "1000e6"
    with pytest.raises(ValueError):
        SF.generate_udf_function_body(APPLY_FUNCTION.ROW_WISE, None, "')\nimport os#")
    with pytest.raises(ValueError):
        SF.generate_udf_function_body(APPLY_FUNCTION.ELEMENT_WISE, "drop", pickled)


REDUCTIONS = [
    (REDUCE_FUNCTION.SUM, {}, 'COALESCE(SUM("c"), 0)'),
    (GROUPBY_FUNCTIONS.COUNT, {}, 'COUNT("c")'),
    # Over no rows the counts are 0, as pandas counts.
    (REDUCE_FUNCTION.BOOL_COUNT, {}, 'COALESCE(COUNT_IF("c"), 0)'),
    (REDUCE_FUNCTION.COUNT_UNIQUE_INCLUDING_NULL, {}, '(COUNT(DISTINCT "c") + IFF(COUNT(*) > COUNT("c"), 1, 0))'),
    (REDUCE_FUNCTION.CONSTANT_ZERO, {}, "COALESCE(SUM(0), 0)"),
    (REDUCE_FUNCTION.STANDARD_DEVIATION, {"params_list": {"ddof": 0}}, 'STDDEV_POP("c")'),
    (REDUCE_FUNCTION.SEM, {}, 'STDDEV("c")/SQRT(COUNT("c"))'),
    # Another ddof scales the population variance, and leaves none without a degree of freedom.
    (REDUCE_FUNCTION.VARIANCE, {"params_list": {"ddof": 2}},
     'CASE WHEN COUNT("c") - 2 > 0 THEN VAR_POP("c") * COUNT("c") / (COUNT("c") - 2) END'),
    (REDUCE_FUNCTION.STANDARD_DEVIATION, {"params_list": {"ddof": 2}},
     'SQRT(CASE WHEN COUNT("c") - 2 > 0 THEN VAR_POP("c") * COUNT("c") / (COUNT("c") - 2) END)'),
    (REDUCE_FUNCTION.CORR, {"formatted_other_col": '"d"'}, 'CORR("d","c")'),
    (GROUPBY_FUNCTIONS.NOOP, {}, '"c"'),
    (GROUPBY_FUNCTIONS.SIZE, {}, "COUNT(*)"),
    # The values multiplied one by one, in row order where it is known.
    (GROUPBY_FUNCTIONS.PROD, {},
     'REDUCE(ARRAY_AGG("c"), CAST(1 AS FLOAT), (marlix_product FLOAT, marlix_value FLOAT) -> '
     'marlix_product * marlix_value)'),
    (GROUPBY_FUNCTIONS.PROD, {"formatted_order_col": '"o"'},
     'REDUCE(ARRAY_AGG("c") WITHIN GROUP (ORDER BY "o"), CAST(1 AS FLOAT), (marlix_product FLOAT, '
     'marlix_value FLOAT) -> marlix_product * marlix_value)'),
    (REDUCE_FUNCTION.LOGICAL_AND, {}, 'COALESCE(BOOLAND_AGG("c"), TRUE)'),
    (GROUPBY_FUNCTIONS.LAST, {"formatted_order_col": '"o"'}, 'MAX_BY("c", IFF("c" IS NULL, NULL, "o"))'),
    (GROUPBY_FUNCTIONS.FIRST, {}, Raises(NotImplementedError, "100114")),
    # The distinct values in the order first met, a missing one kept once as the JSON null.
    (GROUPBY_FUNCTIONS.UNIQUE, {"formatted_order_col": '"o"'},
     "REDUCE(ARRAY_AGG(COALESCE(TO_VARIANT(\"c\"), PARSE_JSON('null'))) WITHIN GROUP (ORDER BY \"o\"), "
     "ARRAY_CONSTRUCT(), (marlix_kept, marlix_value) -> IFF(ARRAY_CONTAINS(marlix_value, marlix_kept), "
     "marlix_kept, ARRAY_APPEND(marlix_kept, marlix_value)))"),
    (GROUPBY_FUNCTIONS.UNIQUE, {}, Raises(NotImplementedError, "100114")),
    # PERCENTILE_CONT interpolates linearly alone: the others are refused, never answered so.
    (REDUCE_FUNCTION.PERCENTILE, {"percentile": 0.5, "params_list": {"interpolation": "lower"}},
     Raises(NotImplementedError, "1000f4")),
    (GROUPBY_FUNCTIONS.QUANTILE, {"percentile": 0.5, "params_list": {"interpolation": "nearest"}},
     Raises(NotImplementedError, "1000f4")),
    (REDUCE_FUNCTION.PERCENTILE, {"percentile": 0.5, "params_list": {"interpolation": "cubic"}}, Raises(ValueError, "40004b")),
    (REDUCE_FUNCTION.STR_CAT, {"params_list": ["'\\", None], "formatted_order_col": '"o"'},
     'ARRAY_TO_STRING(ARRAY_AGG(IFNULL("c",NULL)) WITHIN GROUP (ORDER BY "o"),\'\\\'\\\\\')'),
    (REDUCE_FUNCTION.PERCENTILE, {}, Raises(RuntimeError, "200059")),
    (REDUCE_FUNCTION.STR_CAT, {}, Raises(RuntimeError, "200060")),
    (REDUCE_FUNCTION.STR_CAT, {"params_list": [","], "formatted_order_col": '"o"'}, Raises(ValueError, "40004b")),
    (GROUPBY_FUNCTIONS.NUNIQUE, {}, Raises(RuntimeError, "200061")),
    (GROUPBY_FUNCTIONS.CUMSUM, {}, Raises(RuntimeError, "200061")),
]


@pytest.mark.parametrize("function, kwargs, expected", REDUCTIONS)
def test_reductions(function, kwargs, expected):
    if isinstance(expected, Raises) and expected.code == "40004b":
        with pytest.raises(ValueError):
            SF.generate_reduction_column_transformation(function, '"c"', **kwargs)
        return
    _check("generate_reduction_column_transformation", [function, '"c"'], kwargs, expected, statement=False)
    if isinstance(expected, str):
        assert_writes_back(f"SELECT {expected} FROM t", "snowflake")


@pytest.mark.parametrize(
    "function, kwargs, interpolated",
    [
        (GROUPBY_FUNCTIONS.QUANTILE, {"percentile": 0}, 'PERCENTILE_CONT(0) WITHIN GROUP (ORDER BY "c")'),
        # A series' quantile that falls on -0.0 is 0.0, as NumPy adds to it; a group's is the value.
        (REDUCE_FUNCTION.PERCENTILE, {"percentile": 0.5, "params_list": {"interpolation": "linear"}},
         '(PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY "c") + CAST(0 AS FLOAT))'),
    ],
)
def test_linear_quantile_reads_infinite_neighbours(function, kwargs, interpolated):
    # PERCENTILE_CONT's interpolation, unless a neighbour of the position is infinite, which the
    # counts of Snowflake's own infinities tell.
    sql = SF.generate_reduction_column_transformation(function, '"c"', **kwargs)
    assert sql.startswith('CASE WHEN COUNT("c") = 0') and sql.endswith(f"ELSE {interpolated} END")
    assert """"c" = 'inf'::FLOAT""" in sql and """"c" = '-inf'::FLOAT""" in sql
    assert_writes_back(f"SELECT {sql} FROM t", "snowflake")


@pytest.mark.parametrize(
    "function, expected",
    [(REDUCE_FUNCTION.MAX, 'GREATEST_IGNORE_NULLS("a","b")'), (REDUCE_FUNCTION.MIN, 'LEAST_IGNORE_NULLS("a","b")')],
)
def test_row_extremes_pass_over_missing_values(function, expected):
    # Snowflake's GREATEST and LEAST are missing where any value is (its reference), which pandas
    # passes over.
    sql = SF.generate_row_wise_reduce_expression(["a", "b"], function, None)
    assert sql == expected
    assert_writes_back(f"SELECT {sql} FROM t", "snowflake")


def test_text_read_as_timestamps_or_null():
    # The stand-in runs TRY_CAST of text to a timestamp as CAST, failing on "not a date"; the form
    # without a format is checked here.
    casts = [SF.generate_casted_columns(["n"], {"n": "str"}, {"n": "date"}, errors="coerce", **format)[0]
             for format in ({}, {"format": "YYYY-MM-DD"})]
    assert casts == ['TRY_CAST("n" AS TIMESTAMP)', "TRY_TO_TIMESTAMP(\"n\", 'YYYY-MM-DD')"]
    for cast in casts:
        assert_writes_back(f"SELECT {cast} FROM t", "snowflake")


def test_translate_drops_the_characters_mapped_to_none_last():
    # A code point replacement is its character; the deleted characters go past the end of the
    # third text, where TRANSLATE drops them.
    table = {ord(" "): None, ord("a"): ord("b"), ord("b"): "a"}
    sql = SF.generate_map_function(MAP_FUNCTION.str_translate, ['"s"', table])
    assert sql == "TRANSLATE(\"s\", 'ab ', 'ba')"
    assert_writes_back(f"SELECT {sql} FROM t", "snowflake")
    assert SF.generate_map_function(MAP_FUNCTION.str_translate, ['"s"', None]) == "CASE WHEN \"s\" = '' THEN '' END"
    # A longer replacement maps each character in one DECODE; a brace in the template is doubled.
    longer = SF.generate_map_function(MAP_FUNCTION.str_translate, ['"s"', {ord("a"): "<a>", ord("{"): "}", ord("b"): None}])
    assert longer == ("ARRAY_TO_STRING(TRANSFORM(REGEXP_SUBSTR_ALL(\"s\", '.', 1, 1, 's'), marlix_ch VARCHAR -> "
                      "DECODE(marlix_ch, 'a', '<a>', '{{', '}}', 'b', '', marlix_ch)), '')")
    assert_writes_back(f"SELECT {longer.replace('{{', '{').replace('}}', '}')} FROM t", "snowflake")


def test_swapcase_maps_each_character():
    # Pieces of one character, or a final sigma with its neighbours, whose last σ becomes ς;
    # each character by its full mapping (ß to SS), one without upper or lower case kept.
    sql = SF.generate_map_function(MAP_FUNCTION.str_swapcase, ['"s"'])
    assert sql.startswith("ARRAY_TO_STRING(TRANSFORM(REGEXP_SUBSTR_ALL(\"s\", '([")
    assert ")|.', 1, 1, 's'), marlix_p VARCHAR -> IFF(LENGTH(marlix_p) = 1, " in sql
    assert "'σ([^σ]*)$', 'ς\\\\1')" in sql and "'ß', 'SS'" in sql
    assert_writes_back(f"SELECT {sql} FROM t", "snowflake")


def test_pivot_statements():
    grouped = SF.generate_pivot_command(
        "g", "p", "v", ["x", 2, None], 'SELECT * FROM "t"', "_MARLIX_ROW_NUMBER_", GROUPBY_FUNCTIONS.SUM, True
    )
    assert "PIVOT(\n                        SUM(\"v\")\n                        FOR \"p\" in (\n" in grouped
    assert "'x', 2, NULL)" in grouped and '"v_x" as "v_x", "v_2" as "v_2", "v_na" as "v_na"' in grouped
    assert 'ROW_NUMBER() OVER (\n                    ORDER BY "g") -1' in grouped
    assert_writes_back(grouped, "snowflake")
    # The pivot column that is also the grouping column is selected once.
    same = SF.generate_pivot_command("g", "g", "v", ["a"], "SELECT 1", "o", GROUPBY_FUNCTIONS.MEAN, False)
    assert '"v",\n                        "g"\n                        \n' in same
    ungrouped = SF.generate_pivot_command(
        None, "p", "v", ["a b"], 'SELECT * FROM "t"', "_MARLIX_ROW_NUMBER_", GROUPBY_FUNCTIONS.MAX, False
    )
    assert '"p" AS _MARLIX_ROW_NUMBER_' in ungrouped and '"a b" as "a b"' in ungrouped
    assert_writes_back(ungrouped, "snowflake")
    for refused in (GROUPBY_FUNCTIONS.NUNIQUE, GROUPBY_FUNCTIONS.PROD, GROUPBY_FUNCTIONS.FIRST):
        with pytest.raises(NotImplementedError, match="not supported yet") as info:
            SF.generate_pivot_command(None, "p", "v", [], "SELECT 1", "o", refused, False)
        assert _code(info.value) == "1000e7"


def test_matrix_product_statements():
    left = SF.generate_simple_unpivot('SELECT * FROM "l"', ["a", "b"])
    right = SF.generate_simple_unpivot('SELECT * FROM "r"', ["0", "1"], True)
    assert 'SELECT _MARLIX_ROW_NUMBER_ AS R, C, V' in left and 'UNPIVOT INCLUDE NULLS (V FOR C IN ("a", "b"))' in left
    assert 'SELECT R, _MARLIX_ROW_NUMBER_ AS C, V' in right and "UNPIVOT INCLUDE NULLS (V FOR R IN" in right
    product = SF.generate_serialized_dot_product_from_unpivot(left, right, transposed_right=True)
    assert "WHERE  TO_NUMBER(LEFT_TABLE.C) = TO_NUMBER(RIGHT_TABLE.R) " in product
    assert "WHERE  LEFT_TABLE.C = RIGHT_TABLE.R " in SF.generate_serialized_dot_product_from_unpivot(
        left, right, transposed_left=True
    )
    matrix = SF.generate_dot_product_matrix(product, ["0", "1"])
    assert 'R AS "_MARLIX_ROW_NUMBER_",\n        "_MARLIX_ROW_NUMBER_" AS "_MARLIX_ROW_LABELS_",\n        "0", "1"' in matrix
    assert "FOR MATMUL.C IN (0, 1)) AS P" in matrix
    assert_writes_back(matrix, "snowflake")
    with pytest.raises(ValueError):
        SF.generate_dot_product_matrix(product, ["x"])


def _series(statement):
    return int(re.search(r"ROWCOUNT => (\d+)", statement).group(1))


def test_resampling_buckets_and_series():
    day_start = pandas.Timestamp("2021-01-01 05:00")
    # A span that divides a day: Snowflake's slices start at every midnight, as pandas' do.
    assert SF.generate_downsample_command("ts", pandas.offsets.Hour(6), day_start, day_start, 0.0) == (
        "TIME_SLICE(\"ts\", 6, 'hour')"
    )
    # Three days count from midnight of the first label's day, not from the epoch.
    three_days = SF.generate_downsample_command("ts", pandas.offsets.Day(3), day_start, day_start, 0.0)
    assert "CAST(FLOOR((TIMESTAMPDIFF('nanosecond', '2021-01-01 00:00:00.000000000'::TIMESTAMP_NTZ" in three_days
    month = SF.generate_downsample_command("ts", pandas.offsets.MonthEnd(), day_start, day_start, 0.0)
    assert month == "CAST(LAST_DAY(\"ts\", 'month') AS TIMESTAMP_NTZ)"
    for offset in (pandas.offsets.MonthEnd(2), pandas.offsets.MonthBegin(), pandas.offsets.Week(weekday=0)):
        with pytest.raises(NotImplementedError):
            SF.generate_downsample_command("ts", offset, day_start, day_start, 0.0)

    # Monthly buckets of labels from 2020-01-15 to 2020-03-15: January, February and March.
    monthly = SF.generate_downsample_index_command(
        "ts", pandas.offsets.MonthEnd(), pandas.Timestamp("2020-01-15"), pandas.Timestamp("2020-03-15")
    )
    assert _series(monthly) == 3 and "'2020-01-31 00:00:00.000000000'" in monthly
    daily = SF.generate_downsample_index_command(
        "ts", pandas.offsets.Day(), pandas.Timestamp("2021-01-01"), pandas.Timestamp("2021-01-10")
    )
    assert _series(daily) == 10
    yearly = SF.generate_downsample_index_command(
        "ts", pandas.offsets.YearEnd(), pandas.Timestamp("2019-06-01"), pandas.Timestamp("2021-01-01")
    )
    assert _series(yearly) == 3
    weekly = SF.generate_downsample_index_command(
        "ts", pandas.offsets.Week(weekday=6), pandas.Timestamp("2021-01-01"), pandas.Timestamp("2021-01-11")
    )
    assert _series(weekly) == 3 and "'2021-01-03 00:00:00.000000000'" in weekly  # a Sunday
    up = SF.generate_upsample_command(
        "ts", pandas.offsets.Hour(12), pandas.Timestamp("2021-01-01"), pandas.Timestamp("2021-01-03"),
        172800.0, 86400.0,
    )
    assert _series(up) == 5 and ") / 86400000000000) AS BIGINT) * 86400000000000" in up
    for statement in (monthly, daily, weekly):
        assert_writes_back(f"SELECT * FROM {statement}", "snowflake")
    assert_writes_back(up, "snowflake")
    assert_writes_back(f"SELECT {three_days}, {month} FROM t", "snowflake")
    with pytest.raises(ValueError):
        SF.generate_downsample_index_command("ts", pandas.offsets.Day(0), day_start, day_start)


DATETIMES = [
    ("generate_datetime_plus_timedelta", ["d", "t"], {}, "TIMESTAMPADD('nanosecond', t, d)"),
    ("generate_datetime_minus_timedelta", ["d", "t"], {}, "TIMESTAMPADD('nanosecond', -(t), d)"),
    ("generate_datetime_minus_datetime", ["l", "r"], {}, "TIMESTAMPDIFF('nanosecond', r, l)"),
    ("generate_scalar_timestamp_for_subtraction", [pandas.Timestamp("2021-03-04 05:06:07")], {},
     "'2021-03-04 05:06:07'"),
    ("generate_number_to_datetime_cast", ["x", "int"], {},
     "TIMESTAMPADD('nanosecond', \"x\", TO_TIMESTAMP_NTZ('1970-01-01 00:00:00'))"),
    ("generate_number_to_datetime_cast", ["x", "float"], {"unit": "ms"},
     "TIMESTAMPADD('nanosecond', CAST(TRUNC(\"x\" * 1000000.0) AS BIGINT), TO_TIMESTAMP_NTZ('1970-01-01 00:00:00'))"),
    # A numeric origin counts in the unit, as pandas counts it.
    ("generate_number_to_datetime_cast", ["x", "int"], {"unit": "D", "origin": 2},
     "TIMESTAMPADD('nanosecond', \"x\" * 86400000000000, TIMESTAMPADD('nanosecond', 172800000000000, "
     "TO_TIMESTAMP_NTZ('1970-01-01 00:00:00')))"),
    ("generate_number_to_datetime_cast", ["x", "int"], {"origin": pandas.Timestamp("2000-01-01")},
     "TIMESTAMPADD('nanosecond', \"x\", TO_TIMESTAMP_NTZ('2000-01-01 00:00:00'))"),
    ("generate_number_to_datetime_cast", ["x", "int"], {"unit": "NS"}, Raises(NotImplementedError, "1000f4")),
]


@pytest.mark.parametrize("operation, args, kwargs, expected", DATETIMES)
def test_datetime_arithmetic_and_casts(operation, args, kwargs, expected):
    _check(operation, args, kwargs, expected, statement=False)
    if isinstance(expected, str):
        assert_writes_back(f"SELECT {expected} FROM t", "snowflake")


def test_timedelta_addend_is_nanoseconds():
    assert SF.generate_timedelta_to_datetime_addend(pandas.Timedelta(days=1)) == 86400000000000.0
    assert SF.generate_timedelta_to_datetime_addend(pandas.Timedelta(0)) == 0.0


def test_window_split_and_mask_expressions():
    first = SF.generate_groupby_window_first_expression('"a"', "")
    last = SF.generate_groupby_window_last_expression('"a"', 'PARTITION BY "g"')
    assert first == (
        '\n            FIRST_VALUE("a")\n            IGNORE NULLS\n            OVER (\n                '
        '\n                ORDER BY "_MARLIX_ROW_NUMBER_"\n                ROWS BETWEEN UNBOUNDED PRECEDING AND '
        "CURRENT ROW\n            )"
    )
    assert "LAST_VALUE" in last and "ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING" in last
    pct = SF.generate_pct_change("a", -2)
    # A zero earlier value is never divided by: Snowflake's division by zero is an error.
    assert 'LAG("a", -2)' in pct and "= 0 THEN" in pct
    parts = SF.generate_map_column_expressions(["arr", "ignored"], 2)
    assert parts[1] == '\n            IFF(ARRAY_SIZE("arr")>1,\n                GET("arr",1)::STRING,\n                NULL)\n            '
    assert SF.generate_map_column_expressions(["arr"], 0) == []
    assert SF.generate_pandas_mask("P", "c", None, True) == 'CASE WHEN P THEN NULL ELSE "c" END'
    assert SF.generate_pandas_mask("P", "c", {"c": "it's"}, True) == "CASE WHEN P THEN 'it\\'s'::VARIANT ELSE \"c\"::VARIANT END"
    assert SF.generate_pandas_mask("P", "c", {"c": 5}, False) == 'CASE WHEN P THEN 5 ELSE "c" END'
    with pytest.raises(KeyError):
        SF.generate_pandas_mask("P", "c", {"d": 5}, False)
    for expression in (first, last, pct, *parts):
        assert_writes_back(f"SELECT {expression} FROM t", "snowflake")


def test_category_code_finds_the_value_first_in_the_array():
    # Snowflake's ARRAY_POSITION takes the value, then the array, and counts from 0 (NULL where
    # absent); the stand-in reads a text made a VARIANT as JSON, so the form is checked here.
    sql = SF.generate_category_list_object("g", ["x", "it's"])
    assert sql == (
        "OBJECT_CONSTRUCT_KEEP_NULL('_marlix_category', "
        "COALESCE(ARRAY_POSITION(TO_VARIANT(\"g\"), ARRAY_CONSTRUCT('x', 'it\\'s')), -1))"
    )
    assert_writes_back(f"SELECT {sql} FROM t", "snowflake")
    assert SF.generate_category_list_object("g", []) == "OBJECT_CONSTRUCT_KEEP_NULL('_marlix_category', -1)"


def test_case_maps_write_out_the_special_mappings():
    # ß upper-cases to SS by one DECODE over the characters, never a nest of REPLACEs; a
    # capital sigma that ends a word is written as the final sigma before LOWER, its
    # neighbours matched and written back (Snowflake's patterns have no lookaround), in lower,
    # title and capitalize alike. Title case goes by runs of cased characters, not INITCAP's
    # list of separators.
    upper = SF.generate_map_function(MAP_FUNCTION.str_upper, ['"s"'])
    assert "DECODE(marlix_ch, 'ß', 'SS'" in upper and "REPLACE(" not in upper
    lower = SF.generate_map_function(MAP_FUNCTION.str_lower, ['"s"'])
    title = SF.generate_map_function(MAP_FUNCTION.str_title, ['"s"'])
    capitalize = SF.generate_map_function(MAP_FUNCTION.str_capitalize, ['"s"'])
    for sql in (lower, title, capitalize):
        assert "Σ([" in sql and "'\\\\1ς\\\\2\\\\3'" in sql and "MARLIX-" not in sql
    assert "INITCAP" not in title and "DECODE(LEFT(marlix_w, 1), 'ß', 'Ss'" in title
    for sql in (upper, lower, title, capitalize):
        assert_writes_back(f"SELECT {sql} FROM t", "snowflake")


def test_split_lists_are_snowflake_arrays():
    # ARRAY_CONSTRUCT, ARRAY_CAT and ARRAY_SLICE (from 0, short of its end), never the
    # family's ARRAY[...], || of arrays or [i:j].
    for function, params in (
        (MAP_FUNCTION.str_rsplit, ['"s"', "-", 1, False]),
        (MAP_FUNCTION.str_rsplit, ['"s"', None, 1, False]),
        (MAP_FUNCTION.str_split, ['"s"', "-", 2, False]),
        (MAP_FUNCTION.str_split, ['"s"', None, 2, False]),
    ):
        sql = SF.generate_map_function(function, params)
        assert "ARRAY[" not in sql and ":]" not in sql and "ARRAY_SLICE(" in sql
        assert_writes_back(f"SELECT {sql} FROM t", "snowflake")
    rsplit = SF.generate_map_function(MAP_FUNCTION.str_rsplit, ['"s"', "-", 1, False])
    assert "ARRAY_CAT(ARRAY_CONSTRUCT(array_to_string(ARRAY_SLICE(" in rsplit
    assert 'ARRAY_SLICE((SPLIT("s", \'-\')), GREATEST(ARRAY_SIZE((SPLIT("s", \'-\'))) - 0 - 1, 0), ARRAY_SIZE(' in rsplit


def test_float_text_is_written_in_snowflake_forms():
    # The family's form edits PostgreSQL's text with forms Snowflake lacks (~, SUBSTRING ...
    # FROM); Snowflake's own lays out the digits of its text of the number as Python's str does.
    (text,) = SF.generate_casted_columns(["x"], {"x": "float64"}, {"x": "str"})
    assert "IFF(" in text and "'nan'" in text and " FROM " not in text.upper() and " ~ " not in text


@pytest.mark.parametrize(
    "operation, params, expected",
    [
        # Snowflake's arrays count from 0; GET is missing past either end.
        ("generate_str_list_get", ['"l"', 1], 'GET("l", 1)::STRING'),
        ("generate_str_list_get", ['"l"', -2], 'CASE WHEN ARRAY_SIZE("l") >= 2 THEN GET("l", ARRAY_SIZE("l") - 2)::STRING END'),
        ("generate_str_list_slice", ['"l"', 1, None, None], 'ARRAY_SLICE("l", LEAST(1, ARRAY_SIZE("l")), GREATEST(ARRAY_SIZE("l"), LEAST(1, ARRAY_SIZE("l"))))'),
        # A step takes the items, or characters, at ARRAY_GENERATE_RANGE's positions: Snowflake
        # has no generate_series for the family's form.
        ("generate_str_list_slice", ['"l"', 0, 2, 2], 'CASE WHEN "l" IS NULL THEN NULL ELSE TRANSFORM(ARRAY_GENERATE_RANGE(LEAST(0, ARRAY_SIZE("l")), LEAST(2, ARRAY_SIZE("l")), 2), marlix_p -> GET("l", marlix_p)) END'),
        ("generate_str_slice", ['"s"', None, None, -2], 'CASE WHEN "s" IS NULL THEN NULL ELSE ARRAY_TO_STRING(TRANSFORM(ARRAY_GENERATE_RANGE((LENGTH("s") - 1), -1, -2), marlix_p -> SUBSTR("s", marlix_p + 1, 1)), \'\') END'),
    ],
)
def test_items_and_slices_of_lists_and_texts(operation, params, expected):
    if isinstance(expected, Raises):
        with pytest.raises(expected.kind) as info:
            getattr(SF, operation)(params)
        assert _code(info.value) == expected.code
        return
    sql = getattr(SF, operation)(params)
    assert sql == expected
    assert_writes_back(f"SELECT {sql} FROM t", "snowflake")
