"""SQL text of the PostgreSQL-family and DuckDB dialects: one row per case, its expected text keyed
by dialect name (a dialect the row does not name expects its parent's).

Every statement here is also run on its database in tests/engines/test_postgres_family_statements.py;
these tables pin what the text says (compared after parsing) and the refusals.
"""

import datetime

import numpy as np
import pandas
import pytest
from sqlglot import exp

from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect
from marlix.engines.postgres.postgres_dialect import _regex_params, postgres_dialect
from tests.sql.conftest import DK, NOTHING, PG, Raises, check_dialects, expected_for, run_table
from tests.sqltext import assert_same_sql, parse_sql

TS = pandas.Timestamp("2021-03-04 05:06:07.5")
TS_TZ = pandas.Timestamp("2021-03-04 05:06:07", tz="Europe/Paris")

NAMES_AND_VALUES = [
    ("format_name", ['a"b'], {}, {"postgres": '"a""b"'}),
    ("format_name", ["it's a.b"], {}, {"postgres": "\"it's a.b\""}),
    ("format_name", [3], {}, {"postgres": '"3"'}),
    ("format_table_name", ["t"], {}, {"postgres": '"t"'}),
    ("format_table_name", ['s.t"x'], {}, {"postgres": '"s"."t""x"'}),
    ("format_table_name", ["SELECT 1"], {}, {"postgres": "SELECT 1", "duckdb": "(SELECT 1)"}),
    ("format_table_name", ["  with q AS (select 1) select * from q"], {},
     {"postgres": "  with q AS (select 1) select * from q", "duckdb": "(  with q AS (select 1) select * from q)"}),
    ("format_name_thrice", ["ABC_1$"], {}, {"postgres": '"ABC_1$"'}),
    ("format_name_thrice", ["abc"], {}, {"postgres": '"""abc"""'}),
    ("format_name_thrice", ["1A"], {}, {"postgres": '"""1A"""'}),
    ("format_name_thrice", ['a"b'], {}, {"postgres": '"""a""b"""'}),
    ("format_name_quarce", ['"x"'], {}, {"postgres": '"""""x"""""'}),
    ("format_names_list", [[]], {}, {"postgres": []}),
    ("format_names_list_thrice", [["A", "b", '"c"']], {}, {"postgres": ['"A"', '"""b"""', '"""""c"""""']}),
    ("format_value", ["O'Brien \\ {x}"], {}, {"postgres": "'O''Brien \\ {x}'"}),
    ("format_value", [5], {}, {"postgres": "5"}),
    ("format_value", [2**64 - 1], {}, {"postgres": str(2**64 - 1)}),
    ("format_value", [1e-05], {}, {"postgres": "1e-05"}),
    ("format_value", [100000.0], {}, {"postgres": "100000.0"}),
    ("format_value", [True], {}, {"postgres": "True"}),
    ("format_value", [None], {}, {"postgres": "NULL"}),
    ("format_value", [np.nan], {}, {"postgres": "NULL"}),
    ("format_value", [pandas.NaT], {}, {"postgres": "NULL"}),
    ("format_value", [float("inf")], {}, {"postgres": "'Infinity'::DOUBLE PRECISION", "duckdb": "'Infinity'::DOUBLE"}),
    ("format_value", [datetime.date(2021, 3, 4)], {}, {"postgres": "DATE '2021-03-04'"}),
    ("format_value", [TS], {}, {"postgres": "'2021-03-04 05:06:07.500000'::timestamp"}),
    ("format_value_by_type", [TS_TZ], {}, {"postgres": "'2021-03-04 05:06:07+01:00'::timestamptz"}),
    ("format_value_by_type", [pandas.Timedelta("1s")], {}, {"postgres": "INTERVAL '1000000 microseconds'"}),
    ("format_value_by_type", [pandas.Interval(0, 1)], {},
     {"postgres": "JSONB_BUILD_OBJECT('_marlix_python_object_type', 'pandas.Interval', 'data', "
     "JSONB_BUILD_OBJECT('left', 0, 'right', 1, 'closed', 'right'))",
     "duckdb": "{_marlix_python_object_type: 'pandas.Interval', 'data': {'left': 0, 'right': 1, 'closed': 'right'}}"}),
    ("format_value_by_type", [object()], {}, {"postgres": Raises(TypeError, "400041")}),
    ("format_value_by_type", [[1, 2]], {}, {"postgres": Raises(TypeError, "400041")}),
    ("generate_string_values_from_values",
     [[None, datetime.date(2021, 3, 4), TS_TZ, "x", 3]], {},
     {"postgres": ["na", "2021-03-04 00:00:00", "2021-03-04 05:06:07", "x", "3"]}),
    ("generate_subselect_expression", [""], {}, {"postgres": "() AS MARLIX_INPUT"}),
    ("generate_named_queries_statement", [["m1", "m2"], ["SELECT 1 AS a", 'SELECT * FROM "m1"'], 'SELECT * FROM "m2"'], {},
     {"postgres": 'WITH "m1" AS MATERIALIZED (SELECT 1 AS a), "m2" AS MATERIALIZED (SELECT * FROM "m1") SELECT * FROM "m2"',
      "duckdb": 'WITH "m1" AS (SELECT 1 AS a), "m2" AS (SELECT * FROM "m1") SELECT * FROM "m2"'}),
    ("generate_named_queries_statement", [[], [], "SELECT 1"], {}, {"postgres": "SELECT 1"}),
    ("generate_inlined_named_queries_statement", [["m1"], ["SELECT 1 AS a"], 'SELECT * FROM "m1", "m1" AS m2'], {},
     {"postgres": 'WITH "m1" AS NOT MATERIALIZED (SELECT 1 AS a) SELECT * FROM "m1", "m1" AS m2',
      "redshift": 'WITH "m1" AS (SELECT 1 AS a) SELECT * FROM "m1", "m1" AS m2',
      "snowflake": 'WITH "m1" AS (SELECT 1 AS a) SELECT * FROM "m1", "m1" AS m2'}),
    ("generate_order_by_item", ['"k"', False, False], {}, {"postgres": '"k" DESC NULLS FIRST'}),
    ("generate_order_by_item", ['"k"', True, True], {}, {"postgres": '"k" ASC NULLS LAST'}),
    ("generate_order_key_where_missing", ['"o"', '"k"'], {}, {"postgres": 'CASE WHEN "k" IS NULL THEN "o" END'}),
    ("generate_category_position", ['"k"', ["b", "it's"]], {}, {"postgres": """CASE "k" WHEN 'b' THEN 0 WHEN 'it''s' THEN 1 END"""}),
    ("generate_category_at_position", ['"k"', ["b", "it's"]], {}, {"postgres": """CASE "k" WHEN 0 THEN 'b' WHEN 1 THEN 'it''s' END"""}),
    ("generate_limit_offset_clause", [5, 0], {}, {"postgres": "LIMIT 5"}),
    ("generate_limit_offset_clause", [5, 10], {}, {"postgres": "LIMIT 5 OFFSET 10"}),
    ("generate_limit_offset_clause", [None, 10], {}, {"postgres": "OFFSET 10"}),
]


@run_table(NAMES_AND_VALUES)
def test_names_and_values(operation, args, kwargs, expected):
    check_dialects(operation, args, kwargs, expected)


def _not_implemented(message):
    return Raises(NotImplementedError, "1000f4", message)


STATEMENTS = [
    ("generate_get_current_database_command", [], {}, {"postgres": "SELECT CURRENT_DATABASE()"}),
    ("generate_get_current_schema_command", [], {}, {"postgres": "SELECT CURRENT_SCHEMA()"}),
    # DuckDB has no identity columns.
    ("generate_autoincrement_type", [], {}, {"postgres": "bigint GENERATED ALWAYS AS IDENTITY (START WITH 0 MINVALUE 0)",
     "duckdb": Raises(NotImplementedError, "1000f4", "Marlix Internal Error: DuckDB generate_autoincrement_type not implemented")}),
    ("generate_select_count_star_statement", ["SELECT 1"], {},
     {"postgres": "SELECT COUNT(*) FROM (SELECT 1) AS MARLIX_INPUT;", "duckdb": "SELECT COUNT(*) FROM ((SELECT 1)) AS MARLIX_INPUT;"}),
    ("generate_select_count_star_statement", ["s.t"], {}, {"postgres": 'SELECT COUNT(*) FROM "s"."t" AS MARLIX_INPUT;'}),
    ("generate_read_table_metadata_statement", ["t"], {}, {"postgres": 'SELECT * FROM "t" LIMIT 1'}),
    ("generate_read_table_metadata_statement", ["SELECT 1"], {}, {"postgres": "SELECT * FROM (SELECT 1) AS MARLIX_INPUT LIMIT 1"}),
    ("generate_drop_table_command", ['a"b.c'], {}, {"postgres": 'DROP TABLE "a""b"."c"'}),
    ("generate_temp_table_for_subquery", ["tmp", "SELECT 1"], {},
     {"postgres": ('CREATE TEMP TABLE "tmp" AS (SELECT 1)', 'SELECT * FROM "tmp"')}),
    # Snowflake's staging and session statements are not PostgreSQL's.
    ("generate_use_admin_role_command", [], {}, {"postgres": _not_implemented("Marlix Internal Error: PostgreSQL USE ROLE")}),
    ("generate_abort_detached_queries_command", [], {}, {"postgres": _not_implemented(None)}),
    ("generate_put_command", ["/tmp/f.csv", "t"], {}, {"postgres": _not_implemented(None)}),
    ("generate_get_command", ["@s", "/tmp"], {}, {"postgres": _not_implemented(None)}),
    ("generate_copy_into_table_command", ["t", ["a"], [np.dtype("int64")]], {}, {"postgres": _not_implemented(None)}),
    ("generate_use_warehouse_command", ["w"], {}, {"postgres": _not_implemented(None)}),
    ("generate_use_database_command", ["d"], {}, {"postgres": _not_implemented(None)}),
    ("generate_use_schema_command", ["s"], {}, {"postgres": _not_implemented(None)}),
    ("generate_use_role_command", ["r"], {}, {"postgres": _not_implemented(None)}),
    ("generate_query_timeout_command", [600], {}, {"postgres": _not_implemented(None)}),
    ("generate_find_last_altered_time_command", ["d", "s", "t"], {},
     {"postgres": _not_implemented("There is no reliable way to get the last modified time on PostgreSQL"),
     "duckdb": _not_implemented("There is no reliable way to get the last modified time on DuckDB")}),
    ("generate_downsample_command", ["c", pandas.offsets.Day(), TS, TS, 1.0], {},
     {"postgres": _not_implemented("Marlix Internal Error: PostgreSQL downsample not implemented"),
     "duckdb": _not_implemented("Marlix Internal Error: DuckDB generate_downsample_command not implemented")}),
    ("generate_downsample_index_command", ["c", pandas.offsets.Day(), TS, TS], {},
     {"postgres": _not_implemented("Marlix Internal Error: PostgreSQL downsample not implemented"),
     "duckdb": _not_implemented("Marlix Internal Error: DuckDB generate_downsample_index_command not implemented")}),
    ("generate_upsample_command", ["c", pandas.offsets.Day(), TS, TS, 1.0, 1.0], {},
     {"postgres": _not_implemented("Marlix Internal Error: PostgreSQL upsample not implemented"),
     "duckdb": _not_implemented("Marlix Internal Error: DuckDB generate_upsample_command not implemented")}),
    ("generate_pivot_command", [None, "p", "v", [], "SELECT 1", "o", None, False], {},
     {"postgres": _not_implemented("Marlix Internal Error: PostgreSQL pivot not implemented"),
     "duckdb": _not_implemented("Marlix Internal Error: DuckDB generate_pivot_command not implemented")}),
]


@run_table(STATEMENTS)
def test_statements(operation, args, kwargs, expected):
    check_dialects(operation, args, kwargs, expected)


I64 = np.dtype("int64")
OBJ = np.dtype("O")
F64 = np.dtype("float64")
ORDER = "_MARLIX_ROW_NUMBER_"
IDENTITY = "bigint GENERATED ALWAYS AS IDENTITY (START WITH 0 MINVALUE 0)"

CREATE = [
    ("generate_create_table_command", ["t", ["a", "b"], [I64, OBJ], ORDER, None, True, False], {},
     {"postgres": f'CREATE TEMPORARY TABLE "t" ("a" BIGINT, "b" TEXT, "{ORDER}" {IDENTITY}, "_MARLIX_ROW_LABELS_" {IDENTITY})',
     "duckdb": 'CREATE TEMPORARY TABLE "t" ("a" BIGINT, "b" VARCHAR)'}),
    ("generate_create_table_command", ["t", ["a", "b"], [I64, OBJ], None, None, False, False], {},
     {"postgres": 'CREATE TABLE "t" ("a" BIGINT, "b" TEXT)', "duckdb": 'CREATE TABLE "t" ("a" BIGINT, "b" VARCHAR)'}),
    ("generate_create_table_command", ["t", ["a"], [F64], "", None, True, True], {},
     {"postgres": f'CREATE TABLE "t" ("a" DOUBLE PRECISION, "_MARLIX_ROW_LABELS_" {IDENTITY})',
     "duckdb": 'CREATE TABLE "t" ("a" DOUBLE)'}),
    ("generate_create_table_command", ["t", ["a"], [F64], ORDER, F64, False, False], {},
     {"postgres": f'CREATE TABLE "t" ("a" DOUBLE PRECISION, "{ORDER}" DOUBLE PRECISION)',
     "duckdb": f'CREATE TABLE "t" ("a" DOUBLE, "{ORDER}" DOUBLE PRECISION)'}),
    ("generate_create_table_command", ["t", ["a", "b", "c"], ["unicode", "uint8"], None, None, False, False], {},
     {"postgres": 'CREATE TABLE "t" ("a" TEXT, "b" BIGINT)', "duckdb": 'CREATE TABLE "t" ("a" VARCHAR, "b" INTEGER)'}),
    ("generate_create_table_command", ["t", [], [], ORDER, None, True, False], {},
     {"postgres": f'CREATE TEMPORARY TABLE "t" ("{ORDER}" {IDENTITY}, "_MARLIX_ROW_LABELS_" {IDENTITY})',
     "duckdb": 'CREATE TEMPORARY TABLE "t" ( )'}),
    ("generate_create_table_command", ["t", ["a"], ["complex128"], None, None, True, False], {},
     {"postgres": Raises(RuntimeError, "30000f", "Create table failed possibly because\n                column types"),
     "duckdb": Raises(RuntimeError, "30000e")}),
    ("generate_create_table_command", ["t", ["a"], [I64], ORDER, None, False, False], {},
     {"postgres": Raises(KeyError, "400041")}),
    ("generate_create_table_for_sp_command", ["o", ["a"], [F64], "_MARLIX_ROW_LABELS_", I64], {},
     {"postgres": f'CREATE TEMPORARY TABLE "o" ("a" DOUBLE PRECISION, "_MARLIX_ROW_LABELS_" BIGINT, "{ORDER}" '
     f"{IDENTITY})", "duckdb": Raises(NotImplementedError, "1000f4", "Marlix Internal Error: DuckDB has no identity")}),
    ("generate_create_table_for_sp_command", ["o", ["a", ORDER], [F64, I64], None, None], {},
     {"postgres": f'CREATE TEMPORARY TABLE "o" ("a" DOUBLE PRECISION, "{ORDER}" BIGINT)', "duckdb": Raises(NotImplementedError, "1000f4")}),
    ("generate_insert_rows_command", ["t", ["a", 'b"', "L"], ["L"], False, None, "SELECT 1"], {},
     {"postgres": 'INSERT INTO "t" ("a", "b""") SELECT "a", "b""" FROM (SELECT 1) AS MARLIX_INPUT'}),
    ("generate_insert_rows_command", ["s.t", ["a", "L"], ["L"], True, "idx", "Q"], {},
     {"postgres": 'INSERT INTO "s"."t" ("a", "idx") SELECT "a", "L" AS "idx" FROM (Q) AS MARLIX_INPUT'}),
    ("generate_insert_rows_command", ["t", ["a"], ["L1", "L2"], True, None, "Q"], {},
     {"postgres": 'INSERT INTO "t" ("a", "L1", "L2") SELECT "a", "L1", "L2" FROM (Q) AS MARLIX_INPUT'}),
]


@run_table(CREATE)
def test_create_and_insert(operation, args, kwargs, expected):
    check_dialects(operation, args, kwargs, expected)


def test_unmapped_dtype_keeps_its_cause():
    for dialect, code in ((PG, "30000f"), (DK, "30000e")):
        with pytest.raises(RuntimeError, match=code) as info:
            dialect.generate_create_table_command("t", ["a"], [pandas.CategoricalDtype([1j])], None, None, True, False)
        assert isinstance(info.value.__cause__, KeyError)


def test_type_maps_keep_precision_and_cover_returned_dtypes():
    pg, dk = postgres_dialect.pandas_type_to_postgres_type_map, duckdb_dialect.pandas_type_to_duckdb_type_map
    assert (pg["float64"], pg["int64"], pg["float"], pg["int"], pg["date"]) == (
        "DOUBLE PRECISION", "BIGINT", "DOUBLE PRECISION", "BIGINT", "TIMESTAMP")
    assert (dk["float64"], dk["int64"], dk["float"], dk["int"], dk["uint8"], dk["unicode"]) == (
        "DOUBLE", "BIGINT", "DOUBLE", "BIGINT", "INTEGER", "VARCHAR")
    for dtype in ("float32", "datetime64[us]", "datetime64[s]", "uint64", "Int64", "boolean", "string",
                  "timedelta64[ns]"):
        assert dtype in pg and dtype in dk
    # Zoned datetimes and categoricals take their type from the zone and the categories.
    created = DK.generate_create_table_command(
        "t", ["z", "c"], ["datetime64[ns, UTC]", pandas.CategoricalDtype(["x"])], None, None, False, False)
    assert_same_sql(created, 'CREATE TABLE "t" ("z" TIMESTAMPTZ, "c" VARCHAR)', DK)


CASTS = [
    ("generate_cast_to_type_command", ["c", "datetime"], {}, {"postgres": 'CAST("c" AS TIMESTAMP)'}),
    ("generate_cast_to_type_command", ["c", "date"], {}, {"postgres": 'CAST("c" AS TIMESTAMP)'}),
    ("generate_cast_to_type_command", ["c", "float"], {}, {"postgres": 'CAST("c" AS DOUBLE PRECISION)', "duckdb": 'CAST("c" AS DOUBLE)'}),
    ("generate_cast_to_type_command", ["c", "category"], {}, {"postgres": Raises(KeyError, "400041")}),
    ("generate_typed_null", [pandas.DatetimeTZDtype("ns", "UTC")], {}, {"postgres": "CAST(NULL AS TIMESTAMPTZ)"}),
    ("generate_typed_null", [np.dtype("timedelta64[ns]")], {}, {"postgres": "CAST(NULL AS INTERVAL)"}),
    ("format_datetime_format", ["c", "YYYY-MM-DD'"], {}, {"postgres": "TO_TIMESTAMP(\"c\", 'YYYY-MM-DD''')::TIMESTAMP",
     "duckdb": "COALESCE(try_strptime(\"c\", 'YYYY-MM-DD''')::DATETIME,"
     " CAST(CASE WHEN \"c\" IS NOT NULL THEN 'no datetime of the format: ' || \"c\" END AS DATETIME))"}),
    ("pandas_datetime_format_to_db_datetime_format", ["%Y-%m-%d %H:%M:%S.%f"], {},
     {"postgres": "yyyy-mm-dd hh24:mi:ss.US", "duckdb": "%Y-%m-%d %H:%M:%S.%f"}),
    ("pandas_datetime_format_to_db_datetime_format", ["%d/%m/%y%z"], {}, {"postgres": "dd/mm/yyTZHTZM", "duckdb": "%d/%m/%y%z"}),
    # The PostgreSQL form is the default dialect's.
    ("generate_pandas_timestamp_to_date", [TS], {}, {"duckdb": "TIMESTAMP '2021-03-04 05:06:07.500000'"}),
]


@run_table(CASTS)
def test_casts(operation, args, kwargs, expected):
    check_dialects(operation, args, kwargs, expected)


def test_casted_columns_follow_pandas_astype():
    columns = ["f", "b", "i", "s", "d", "k", "x", "n"]
    from_map = {"f": "float", "b": "bool", "i": "int", "s": "str", "d": "date", "k": "int", "x": "int", "n": "str"}
    to_map = {"f": "int", "b": "float", "i": "bool", "s": "bool", "d": "int", "k": "category", "n": "date"}
    # A missing value has no integer: NaN fails the cast, as pandas raises, through a text that
    # names it; NaT is int64's least.
    non_finite = "COALESCE(\"f\", 'NaN'::DOUBLE PRECISION)"
    assert_same_sql(PG.generate_casted_columns(columns, from_map, to_map), [
        f"CASE WHEN {non_finite} IN ('NaN'::DOUBLE PRECISION, 'Infinity'::DOUBLE PRECISION, "
        f"'-Infinity'::DOUBLE PRECISION) THEN CAST(CONCAT('non-finite value ', {non_finite}::TEXT) AS BIGINT) "
        "ELSE TRUNC(\"f\")::BIGINT END",
        '"b"::INTEGER::DOUBLE PRECISION', '("i" <> 0)',
        'COALESCE(LENGTH("s") > 0, FALSE)',
        'COALESCE(ROUND(EXTRACT(EPOCH FROM "d") * 1000000000)::BIGINT, -9223372036854775807 - 1)', '"k"', '"x"',
        '"n"::TIMESTAMP'], PG)
    assert_same_sql(DK.generate_casted_columns(["d"], from_map, to_map), ['COALESCE(epoch_ns("d"), -9223372036854775807 - 1)'], DK)
    assert_same_sql(DK.generate_casted_columns(["n"], from_map, to_map, format="%d/%m/%Y", unit="s"), [
        "COALESCE(try_strptime(\"n\", '%d/%m/%Y')::DATETIME,"
        " CAST(CASE WHEN \"n\" IS NOT NULL THEN 'no datetime of the format: ' || \"n\" END AS DATETIME))"], DK)
    assert PG.generate_casted_columns([], {}, {}) == []
    assert_same_sql(PG.generate_casted_columns(["i"], {"i": "int"}, {"i": "date"}, unit="s"), [
        "(TIMESTAMP 'epoch' + \"i\"::NUMERIC::DOUBLE PRECISION * INTERVAL '1 second')"], PG)


NUMBER_TO_DATETIME = [
    (["c", "int"], {"unit": "s"}, "('epoch'::TIMESTAMP + TO_SECONDS(\"c\"::BIGINT))::TIMESTAMP"),
    (["c", "int"], {"unit": "D", "origin": 1000}, "(make_timestamp(86400000000000::BIGINT) + TO_DAYS(\"c\"::BIGINT))::TIMESTAMP"),
    (["c", "int"], {"unit": "ms", "origin": "1960-01-01"},
     "(strptime('1960-01-01 00:00:00.000000', '%Y-%m-%d %H:%M:%S.%f') + TO_MILLISECONDS(\"c\"::BIGINT))::TIMESTAMP"),
    (["c", "float"], {"unit": "us"}, "('epoch'::TIMESTAMP + TO_MICROSECONDS(FLOOR(\"c\")::BIGINT))::TIMESTAMP"),
    (["c", "float"], {"unit": "ms"},
     "('epoch'::TIMESTAMP + TO_MICROSECONDS(FLOOR(\"c\" * 1000.0)::BIGINT))::TIMESTAMP"),
    (["c", "float"], {"unit": "D"},
     "('epoch'::TIMESTAMP + TO_DAYS(FLOOR(\"c\")::BIGINT) + TO_SECONDS(((\"c\" - FLOOR(\"c\")) * 86400)::BIGINT)"
     " + TO_MICROSECONDS(FLOOR((((\"c\" - FLOOR(\"c\")) * 86400) - FLOOR(((\"c\" - FLOOR(\"c\")) * 86400)))*1e6)"
     "::BIGINT))::TIMESTAMP"),
]


@pytest.mark.parametrize("args, options, expected", NUMBER_TO_DATETIME)
def test_number_to_datetime(args, options, expected, recwarn):
    assert_same_sql(DK.generate_number_to_datetime_cast(*args, **options), expected, DK)
    warned = [str(w.message) for w in recwarn.list]
    expected_warnings = ["Truncating nanoseconds since DuckDB does not support nanosecond precision."]
    assert warned == (expected_warnings if args[1] == "float" else [])


def test_nanoseconds_keep_duckdb_nanosecond_timestamps():
    for options in ({}, {"unit": "ns"}, {"unit": None}):
        assert_same_sql([DK.generate_number_to_datetime_cast("c", "float", **options)],
                        ['make_timestamp_ns(FLOOR("c")::BIGINT)'], DK)


# DuckDB holds pandas' Timestamp.max and Timestamp.min as infinite timestamps, which its
# arithmetic would leave as they are.
DUCKDB_FINITE_ARITHMETIC = (
    "CASE WHEN isinf(\"t\") THEN error('Arithmetic with Timestamp.max or Timestamp.min, which DuckDB holds as an "
    "infinite timestamp, is not supported [MARLIX-10011d]') ELSE {} END"
)

EXPRESSIONS = [
    ("generate_datetime_plus_timedelta", [], {"datetime_sql": '"t"', "timedelta_sql": "5"},
     {"postgres": "(\"t\" + (5) / 1000 * INTERVAL '1 microsecond')", "duckdb": DUCKDB_FINITE_ARITHMETIC.format('"t" + to_microseconds(5)')}),
    ("generate_datetime_minus_timedelta", ['"t"', "a + b"], {},
     {"postgres": "(\"t\" - (a + b) / 1000 * INTERVAL '1 microsecond')", "duckdb": DUCKDB_FINITE_ARITHMETIC.format('"t" - to_microseconds(a + b)')}),
    ("generate_datetime_minus_datetime", ["a", "b"], {},
     {"postgres": "ROUND(EXTRACT(EPOCH FROM (a) - (b)) * 1000000000)::BIGINT", "duckdb": "DATESUB('microseconds', b, a)"}),
    # Spans as counts of each dialect's unit, DuckDB's floored to whole microseconds.
    ("generate_timedelta_to_datetime_addend", [pandas.Timedelta("1s")], {}, {"postgres": 1000000000, "duckdb": 1000000}),
    ("generate_timedelta_to_datetime_addend", [pandas.Timedelta(1500)], {}, {"postgres": 1500, "duckdb": 1}),
    ("generate_timedelta_to_datetime_addend", [pandas.Timedelta(-1)], {}, {"postgres": -1, "duckdb": -1}),
    ("generate_timedelta_to_datetime_addend", [pandas.Timedelta(0)], {}, {"postgres": 0, "duckdb": 0}),
    ("generate_timedelta_to_datetime_addend", [5], {}, {"postgres": Raises(TypeError, "400041"), "duckdb": Raises(TypeError, "400041")}),
    ("generate_scalar_timestamp_for_subtraction", [pandas.Timestamp("2021-03-04")], {},
     {"postgres": "'2021-03-04 00:00:00'::timestamp", "duckdb": "'2021-03-04 00:00:00'"}),
    ("generate_scalar_timestamp_for_subtraction", [pandas.Timestamp("2021-03-04 00:00:00.25")], {},
     {"postgres": "'2021-03-04 00:00:00.250000'::timestamp", "duckdb": "'2021-03-04 00:00:00.250000'"}),
    ("generate_scalar_timestamp_for_subtraction", [pandas.Timestamp("2021-03-04", tz="UTC")], {},
     {"postgres": "'2021-03-04 00:00:00+00:00'::timestamptz", "duckdb": "'2021-03-04 00:00:00+00:00'"}),
    ("generate_map_column_expressions", [["arr", "ignored"], 0], {}, {"postgres": []}),
    ("generate_map_column_expressions", [["arr"], 1], {},
     {"postgres": ['CASE WHEN COALESCE(ARRAY_LENGTH("arr", 1), 0) > 0 THEN ("arr")[1]::TEXT ELSE NULL END']}),
    ("generate_truthy_bool_expression", ['"c"', OBJ], {},
     {"postgres": 'CASE WHEN "c" IS NULL OR LENGTH("c") = 0 THEN FALSE ELSE TRUE END'}),
    ("generate_truthy_bool_expression", ['"c"', np.dtype(bool)], {},
     {"postgres": 'CASE WHEN "c" IS NULL OR "c" = false THEN FALSE ELSE TRUE END'}),
    ("generate_truthy_bool_expression", ['"c"', F64], {},
     {"postgres": 'CASE WHEN "c" IS NULL OR "c" = 0 THEN FALSE ELSE TRUE END'}),
    # any/all's truth value keeps a missing value missing: a truth value as it is, others negated.
    ("generate_truthy_value", ['"c"', np.dtype(bool)], {}, {"postgres": '"c"'}),
    ("generate_truthy_value", ['"c"', F64], {}, {"postgres": '(NOT ("c" = 0))'}),
    ("generate_truthy_value", ['"c"', OBJ], {}, {"postgres": '(NOT (LENGTH("c") = 0))'}),
    # A tagged value of a column of several kinds; a datetime is given in nanoseconds.
    ("generate_tagged_value", ['"c"', OBJ], {},
     {"postgres": "JSONB_BUILD_OBJECT('_marlix_python_object_type', 'value', 'data', \"c\")",
     "duckdb": "JSON_OBJECT('_marlix_python_object_type', 'value', 'data', \"c\")"}),
    # A float as its text: JSON holds no infinity and no negative zero.
    ("generate_tagged_value", ['"c"', F64], {},
     {"postgres": "JSONB_BUILD_OBJECT('_marlix_python_object_type', 'value', 'data', CAST(\"c\" AS TEXT), 'float', TRUE)",
     "duckdb": "JSON_OBJECT('_marlix_python_object_type', 'value', 'data', CAST(\"c\" AS TEXT), 'float', TRUE)"}),
    ("generate_tagged_value", ['"c"', pandas.DatetimeTZDtype("ns", "Europe/Paris")], {},
     {"postgres": "JSONB_BUILD_OBJECT('_marlix_python_object_type', 'pandas.Timestamp', 'data', CAST(TRUNC(\"c\") AS BIGINT), "
     "'tz', 'Europe/Paris')",
     "duckdb": "JSON_OBJECT('_marlix_python_object_type', 'pandas.Timestamp', 'data', CAST(TRUNC(\"c\") AS BIGINT), "
     "'tz', 'Europe/Paris')"}),
    ("generate_epoch_nanoseconds", ['"t"'], {}, {"postgres": 'ROUND(EXTRACT(EPOCH FROM "t") * 1000000000)::BIGINT', "duckdb": 'epoch_ns("t")'}),
    ("generate_category_list_object", ["c", ["a", "b'"]], {},
     {"postgres": "JSONB_BUILD_OBJECT('_marlix_category', COALESCE(ARRAY_POSITION(ARRAY['a', 'b'''], \"c\") - 1, -1))",
     "duckdb": "{'_marlix_category': IFNULL(ARRAY_POSITION(['a', 'b'''], \"c\"), 0) - 1 }"}),
    ("generate_category_object", ["c"], {},
     {"postgres": "JSONB_BUILD_OBJECT('_marlix_category', DENSE_RANK() OVER (ORDER BY \"c\") - 1)",
     "duckdb": "{'_marlix_category': DENSE_RANK() OVER (ORDER BY \"c\") - 1}"}),
]


@run_table(EXPRESSIONS)
def test_expressions(operation, args, kwargs, expected):
    check_dialects(operation, args, kwargs, expected)


@pytest.mark.parametrize("flags, letters", [(0, "c"), (2, "i"), (8, "cm"), (16, "cs"), (2 | 8 | 16, "ims"), (64, "c")])
def test_regex_params(flags, letters):
    assert _regex_params(flags) == letters
    assert _regex_params() == "c"


DUCKDB_ONLY = [
    ("generate_create_temp_table_with_rowid_command", ["tmp", "s.t"],
     'CREATE TEMP TABLE "tmp" AS SELECT * , ROW_NUMBER() OVER (ORDER BY rowid) - 1 AS "_MARLIX_ROW_NUMBER_" '
     'FROM "s"."t"'),
    ("generate_read_table_command", ["t"], 'SELECT * FROM "t"'),
    ("generate_read_table_command", ["t", None, 1],
     'SELECT * FROM "t" WHERE ("_MARLIX_ROW_LABELS_" < (SELECT COUNT(*) FROM "t") - 1)'),
    ("generate_read_table_command", ["t", ["a", "_MARLIX_ROW_NUMBER_"], 2],
     'SELECT "a", "_MARLIX_ROW_NUMBER_", rowid AS "_MARLIX_ROW_LABELS_" FROM "t" '
     'WHERE (rowid < (SELECT COUNT(*) FROM "t") - 2)'),
    ("generate_create_temp_table_in_order_command", ["tmp", "s.t"], 'CREATE TEMP TABLE "tmp" AS SELECT * FROM "s"."t"'),
    ("generate_create_temp_table_in_order_command", ["tmp", "SELECT 1 ORDER BY 1"],
     'CREATE TEMP TABLE "tmp" AS SELECT 1 ORDER BY 1'),
    ("generate_row_order_probe", ["s.t"],
     'SELECT (SELECT COUNT(*) FROM "s"."t") AS row_count, (SELECT COUNT(*) FROM "s"."t" '
     'WHERE rowid >= (SELECT COUNT(*) FROM "s"."t")) AS beyond_count, TRUE AS in_place, '
     "(SELECT COUNT(*) FROM duckdb_databases() WHERE type <> 'duckdb' OR path LIKE 'md:%' OR path LIKE '%://%') "
     "> 0 AS shared_storage"),
    ("generate_temporary_sequence", ["s"], 'CREATE TEMPORARY SEQUENCE "s" MINVALUE 0'),
    ("generate_drop_sequence_command", ["s"], 'DROP SEQUENCE "s"'),
    ("generate_create_table_from_dataframe", ["t", "pandas_df_copy", []],
     'CREATE TEMPORARY TABLE "t" AS SELECT * FROM "pandas_df_copy"'),
    ("generate_create_table_from_dataframe", ["t", "pandas_df_copy", ["l", "it's"]],
     'CREATE TEMPORARY TABLE "t" AS SELECT * REPLACE (CAST("l" AS JSON) AS "l", CAST("it\'s" AS JSON) AS "it\'s") '
     'FROM "pandas_df_copy"'),
    ("generate_create_table_from_df_command", ["t", "df"], 'CREATE TEMPORARY TABLE "t" AS SELECT * FROM "df"'),
    ("generate_create_table_from_df_command", ["t", "df", False], 'CREATE TABLE "t" AS SELECT * FROM "df"'),
    ("generate_load_table_from_csv_command", ["/d/it's.csv", "t", ["a", "b'c"], [I64, OBJ]],
     "INSERT INTO \"t\"(\"a\", \"b'c\") (SELECT * FROM READ_CSV('/d/it''s.csv', DELIM = ',', SKIP = 1, "
     "HEADER = FALSE, NULLSTR = '', COLUMNS = {'\"a\"': 'BIGINT', '\"b''c\"': 'VARCHAR'}))"),
    ("generate_load_table_from_csv_command",
     ["f.csv", "t", ["a", "b"], [I64], "|", None, "%d/%m/%Y", ["NA", "-"], "skip"],
     "INSERT INTO \"t\"(\"a\", \"b\") (SELECT * FROM READ_CSV('f.csv', timestampformat='%d/%m/%Y', DELIM = '|', "
     "HEADER = FALSE, NULLSTR = ['NA', '-'], IGNORE_ERRORS = True, COLUMNS = {'\"a\"': 'BIGINT'}))"),
    ("generate_copy_into_table_parquet_command", ["t", ["a", "b"], ["/d/it's.parquet"], False],
     "INSERT INTO \"t\" (\"a\", \"b\") FROM (SELECT \"a\", \"b\" FROM read_parquet(['/d/it''s.parquet'], "
     "hive_partitioning=False))"),
    ("generate_copy_into_table_parquet_command", ["t", ["a"], ["s3://b/x.parquet"], True],
     "INSTALL httpfs; LOAD httpfs; INSERT INTO \"t\" (\"a\") FROM (SELECT \"a\" FROM "
     "read_parquet(['s3://b/x.parquet'], hive_partitioning=True))"),
]


@pytest.mark.parametrize("operation, args, expected", DUCKDB_ONLY, ids=[c[0] for c in DUCKDB_ONLY])
def test_duckdb_statements(operation, args, expected):
    assert_same_sql(getattr(DK, operation)(*args), expected, DK)


def _batches(statements, dialect):
    """Each statement's kind and the number of rows of its VALUES list."""
    shapes = []
    for statement in statements:
        [tree] = parse_sql(statement, dialect)
        shapes.append((type(tree).__name__, sum(len(v.expressions) for v in tree.find_all(exp.Values))))
    return shapes


def test_row_id_tables_batch():
    ids = list(range(4500))
    pg = PG.generate_create_temp_table_for_wherein("tmp", ids)
    # Batches of the configured limit, 2000 by default; then the read of the table.
    assert _batches(pg, PG) == [("Create", 2000), ("Insert", 2000), ("Insert", 500), ("Select", 0)]
    assert_same_sql(PG.generate_create_temp_table_for_wherein("tmp", [0, 1]), [
        'CREATE TEMP TABLE "tmp" AS SELECT "_MARLIX_TEMP_ROW_ID_" FROM (VALUES (0), (1)) AS TEMPVAL("_MARLIX_TEMP_ROW_ID_")',
        'SELECT "_MARLIX_TEMP_ROW_ID_" FROM "tmp"'], PG)  # fmt: skip
    dk = DK.generate_create_temp_table_for_wherein("tmp", ids[:2001])
    assert _batches(dk, DK) == [("Create", 2000), ("Insert", 1), ("Select", 0)]
    assert_same_sql(
        DK.generate_create_temp_table_for_wherein("tmp", ["a'b"])[0],
        'CREATE TEMP TABLE "tmp" AS SELECT "_MARLIX_TEMP_ROW_ID_" FROM VALUES (\'a\'\'b\') AS TEMPVAL("_MARLIX_TEMP_ROW_ID_")',
        DK,
    )
    with pytest.raises(ValueError, match="400041"):
        PG.generate_create_temp_table_for_wherein("tmp", [])


def test_obfuscation_and_salt():
    first, second = postgres_dialect(), postgres_dialect()
    assert first._obfuscate is False and len(first._salt) == 32 and first._salt != second._salt
    assert set(first._salt) <= set("0123456789abcdef")
    first.set_obfuscate()
    first.set_obfuscate()
    assert first._obfuscate is True
    name = first.format_name("price")
    assert name == first.format_name("price") and len(name) == 99 and name.startswith('"') and name.endswith('"')
    import hashlib

    digest = hashlib.sha256((first._salt + "price").encode()).hexdigest()
    assert name == f'"{digest}:{first._salt}"'
    assert first.format_name(7) == first.format_name("7")
    assert first.format_table_name("SELECT 1") == "SELECT 1"
    # DuckDB table references stay readable while its column names are obfuscated.
    duck = duckdb_dialect()
    duck.set_obfuscate()
    assert duck.format_table_name("t") == '"t"' and duck.format_name("t") != '"t"'


def test_rindex_is_rfind_and_unbuilt_operations_raise():
    for dialect in (PG, DK):
        params = ["{0}", "a", 0, None]
        assert dialect.generate_str_rindex(params) == dialect.generate_str_rfind(params)
        with pytest.raises(NotImplementedError, match="1000f4"):
            dialect.generate_use_warehouse_command("w")
    with pytest.raises(NotImplementedError, match="DuckDB generate_autoincrement_type"):
        DK.generate_autoincrement_type()


def test_row_id_batches_follow_the_configured_limit_on_postgres_only():
    import os
    import subprocess
    import sys

    program = (
        "from marlix.engines.postgres.postgres_dialect import postgres_dialect\n"
        "from marlix.engines.duckdb.duckdb_dialect import duckdb_dialect\n"
        "ids = list(range(2001))\n"
        "print(len(postgres_dialect().generate_create_temp_table_for_wherein('t', ids)),"
        " len(duckdb_dialect().generate_create_temp_table_for_wherein('t', ids)))\n"
    )
    env = dict(os.environ, ROWID_VALUE_SIZE_TO_MATERIALIZE="500")
    out = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["6", "3"]


def test_temporary_table_builders_log_their_table(caplog):
    caplog.set_level("DEBUG", logger="marlix.engines")
    PG.generate_create_temp_table_for_wherein("pg_t", list(range(2000)))
    DK.generate_create_temp_table_for_wherein("dk_t", [1])
    DK.generate_temp_table_for_subquery("dk_s", "SELECT 1")
    lines = [(r.name.rsplit(".", 1)[-1], r.getMessage()) for r in caplog.records]
    assert lines == [
        ("postgres_dialect", "Postgres dialect pg_t"),
        ("postgres_dialect", "Postgres dialect return array size 2"),
        ("duckdb_dialect", "DuckDB dialect dk_t"),
        ("duckdb_dialect", "DuckDB dialect return array size 2"),
        ("duckdb_dialect", "Postgres dialect dk_s"),
    ]


def test_a_dialect_a_case_does_not_name_expects_its_parents():
    case = {"base": "standard", "postgres": "family", "snowflake": "own"}
    assert [expected_for(case, name) for name in ("duckdb", "redshift", "postgres", "snowflake", "mssql")] == [
        "family", "family", "family", "own", "standard"
    ]  # fmt: skip
    assert expected_for({"duckdb": "own"}, "postgres") is NOTHING
    with pytest.raises(AssertionError, match=r"no dialect is named \['postgress'\]"):
        expected_for({"postgress": "typo"}, "duckdb")


def test_uploaded_values_types_are_the_postgres_upload_s_own():
    kinds = {"bytes": "BYTEA", "decimals": "NUMERIC", "dates": "DATE", "lists": "JSONB", "text": "TEXT"}
    assert {kind: PG.uploaded_values_type(kind) for kind in kinds} == kinds
    with pytest.raises(ValueError, match="'sets'.*400041"):
        PG.uploaded_values_type("sets")
    with pytest.raises(NotImplementedError, match="DuckDB uploaded_values_type"):
        DK.uploaded_values_type("lists")
