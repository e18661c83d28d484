"""The BigQuery dialect's text: names, literals, tables, session temporary tables and casts, each
statement also checked as GoogleSQL."""

import datetime
import decimal
import json
import logging
import re
import warnings

import numpy as np
import pandas
import pytest
import sqlglot

from marlix.core.common import GROUPBY_FUNCTIONS as G
from marlix.core.common import REDUCE_FUNCTION as R
from marlix.engines.bigquery.bigquery_dialect import bigquery_dialect
from tests.engines.bigquery.sql_check import assert_writes_back, forms_bigquery_lacks


@pytest.fixture
def dialect():
    return bigquery_dialect()


@pytest.mark.parametrize(
    "name, quoted",
    [
        ("a", "`a`"),
        ("two words", "`two words`"),
        ("it's", "`it's`"),
        ("order", "`order`"),
        # Names BigQuery holds as no column name go by names of the system's, which hold no
        # backtick or backslash to escape (a table name's parts are escaped, below).
        ("back`tick", "`_MARLIX_NAME_back_60_tick`"),
        ("back\\slash", "`_MARLIX_NAME_back_5c_slash`"),
        ("x`); DROP TABLE d.t; --", "`_MARLIX_NAME_x_60__29__3b_ DROP TABLE d_2e_t_3b_ --`"),
        ("", "`_MARLIX_NAME_`"),
    ],
)
def test_names_are_quoted_with_backticks_and_escaped(dialect, name, quoted):
    assert dialect.format_name(name) == quoted
    assert_writes_back(f"SELECT {quoted} FROM t")


# BigQuery's column names (its flexible ones) take letters, marks, numbers, connector and dash
# punctuation and blanks of any script and & % = + : ' < > # |, up to 300 characters, none
# starting with a prefix BigQuery keeps for its own columns, in any letter case.
HELD = ["a", "x y", "a-b_c&d%e=f+g:h'i<j>k#l|m", "größe 名前", "e\u0301", "٣", "x" * 300, "_table", "TABLE_x"]
NOT_HELD = [
    *'!"$()*,./;?@[\\]^`{}~', "s.t", "tab\there", "line\nbreak", "😀", "€", "", "_TABLE_x", "_partitiontime",
    "_File_x", "_ROW_TIMESTAMP", "__root__", "_COLIDENTIFIER_1",
]  # fmt: skip


@pytest.mark.parametrize("name", HELD + NOT_HELD)
def test_a_name_bigquery_holds_no_column_by_goes_by_one_it_does_and_reads_back(dialect, name):
    held = name in HELD
    assert dialect.holds_column_name(name) is held
    column = dialect.column_name_for(name)
    assert (column == name) is held
    assert column == name or dialect.holds_column_name(column.replace("_MARLIX_NAME_", "x", 1))
    assert dialect.name_of_column(column) == name
    # The same name each time, and another for another name.
    assert dialect.column_name_for(name) == column != dialect.column_name_for(name + ".")


def test_a_name_too_long_to_escape_goes_by_its_digest(dialect):
    names = ["x" * 301, "." * 100, "." * 101]
    columns = [dialect.column_name_for(name) for name in names]
    assert not any(dialect.holds_column_name(name) for name in names)
    assert len(set(columns)) == 3 and all(len(c) <= 300 and c.startswith("_MARLIX_DIGEST_") for c in columns)


def test_a_table_of_the_users_is_refused_a_column_name_bigquery_does_not_hold(dialect):
    """to_sql names the table's columns by the labels: one BigQuery cannot hold is refused
    before any statement, where the system's own tables go by names it holds."""
    types = [np.dtype("int64")] * 2
    for name in ("s.t", "_TABLE_x", "_MARLIX_NAME_s_2e_t"):  # the last, the system's name for "s.t"
        with pytest.raises(NotImplementedError, match=rf"^BigQuery holds no column named '{name}'.*\[MARLIX-100160\]$"):
            dialect.generate_create_table_command("d.t", ["a", name], types, "", None, False, False, False)
    temporary = dialect.generate_create_table_command("d.t", ["a", "s.t"], types, "o", None, True, False, True)
    assert "`_MARLIX_NAME_s_2e_t` " in temporary
    assert_writes_back(temporary)


def test_table_names_are_paths_quoted_part_by_part_and_queries_stay_queries(dialect):
    assert dialect.format_table_name("t") == "`t`"
    assert dialect.format_table_name("ds.t") == "`ds`.`t`"
    assert dialect.format_table_name("proj-1.ds.t`x") == "`proj-1`.`ds`.`t\\`x`"
    assert dialect.format_table_name("SELECT * FROM t") == "(SELECT * FROM t)"
    # A table name is never read as a query because of a keyword inside it.
    assert dialect.format_table_name("select_rows") == "`select_rows`"


@pytest.mark.parametrize(
    "value, literal",
    [
        ("it's", "'it\\'s'"),
        ("back\\slash", "'back\\\\slash'"),
        ("\\'", "'\\\\\\''"),
        ("line\nbreak", "'line\\nbreak'"),
        ("", "''"),
        (None, "NULL"),
        (float("nan"), "NULL"),
        (pandas.NaT, "NULL"),
        (True, "TRUE"),
        (5, "5"),
        (2.0, "2.0"),
        (float("inf"), "CAST('inf' AS FLOAT64)"),
        (pandas.Timestamp("2020-01-02 03:04:05.5"), "DATETIME '2020-01-02 03:04:05.500000'"),
        (pandas.Timestamp("2020-01-02", tz="UTC"), "TIMESTAMP '2020-01-02 00:00:00+00:00'"),
        (datetime.date(2020, 1, 2), "DATE '2020-01-02'"),
        (datetime.time(1, 2), "TIME '01:02:00'"),
        (datetime.time(23, 59, 59, 4), "TIME '23:59:59.000004'"),
        (b"a\x00", "FROM_HEX('6100')"),
        # Decimals keep their digits and scale, written out plainly; past NUMERIC's 9 places
        # or 29 whole digits they are BIGNUMERIC.
        (decimal.Decimal("1.50"), "NUMERIC '1.50'"),
        (decimal.Decimal("-0"), "NUMERIC '-0'"),
        (decimal.Decimal("1E+3"), "NUMERIC '1000'"),
        (decimal.Decimal("-2.5E-3"), "NUMERIC '-0.0025'"),
        (decimal.Decimal("1E-10"), "BIGNUMERIC '0.0000000001'"),
        (decimal.Decimal("1" * 30), "BIGNUMERIC '" + "1" * 30 + "'"),
        (["a", "it's"], "['a', 'it\\'s']"),
        ([1.5, 2.0], "[1.5, 2.0]"),
        ([], "[]"),
    ],
)
def test_values_are_written_by_their_type(dialect, value, literal):
    assert dialect.format_value_by_type(value) == literal
    assert_writes_back(f"SELECT {literal}")


@pytest.mark.parametrize(
    "value",
    [decimal.Decimal("NaN"), decimal.Decimal("Infinity"), decimal.Decimal("1E+40"), decimal.Decimal("1E-40"),
     ["a", None], [[1], [2]], datetime.time(1, 2, tzinfo=datetime.timezone.utc)],
    ids=["nan", "infinity", "too many digits", "too many places", "a missing item", "nested lists", "a zoned time"],
)
def test_values_bigquery_holds_no_literal_of_are_refused(dialect, value):
    with pytest.raises(TypeError, match=r"BigQuery .*\[MARLIX-"):
        dialect.format_value_by_type(value)


def test_an_interval_is_tagged_json_that_reads_back(dialect):
    from marlix.core.sql_connection.conversion import decode_tagged_object

    literal = dialect.format_value_by_type(pandas.Interval(0, 5, closed="right"))
    assert literal.startswith("JSON '")
    assert_writes_back(f"SELECT {literal}")
    document = literal[len("JSON '") : -1]
    assert decode_tagged_object(document, None) == pandas.Interval(0, 5, closed="right")
    with pytest.raises(TypeError, match="MARLIX-"):
        dialect.format_value_by_type(pandas.Interval(pandas.Timestamp("2020"), pandas.Timestamp("2021")))


def test_obfuscated_names_are_digests_of_the_salt_and_name(dialect):
    other = bigquery_dialect()
    assert re.fullmatch("[0-9a-f]{32}", dialect._salt) and dialect._salt != other._salt
    assert dialect._obfuscate is False
    dialect.set_obfuscate()
    quoted = dialect.format_name("a")
    assert re.fullmatch(r"`[0-9a-f]{64}:[0-9a-f]{32}`", quoted) and quoted.endswith(dialect._salt + "`")
    assert dialect.format_table_name("a") == quoted
    assert dialect.format_value("a") == "'a'"


def test_the_type_map(dialect):
    types = bigquery_dialect.pandas_type_to_bigquery_type_map
    assert types["int"] == "INT64" and types["int64"] == "BIGINT" and types["float64"] == "FLOAT64"
    assert types["object"] == "STRING" and types["bool"] == "BOOLEAN"
    # Naive datetimes are wall-clock readings (DATETIME); only a zoned one is an instant.
    assert types["datetime64[ns]"] == "DATETIME"


def test_create_table_statements(dialect):
    plain = dialect.generate_create_table_command("ds.t", ["a", "b"], [np.dtype("int64"), np.dtype(object)], None, None, False, False)
    assert plain == "CREATE TABLE `ds`.`t` ( `a` BIGINT, `b` STRING ) "
    temp = dialect.generate_create_table_command(
        "t", ["a", "b"], ["int64", "object"], "_MARLIX_ROW_NUMBER_", None, True, False
    )
    assert temp == "CREATE TEMPORARY TABLE `t` ( `a` BIGINT, `b` STRING, `_MARLIX_ROW_NUMBER_` BIGINT, `_MARLIX_ROW_LABELS_` BIGINT ) "
    upload = dialect.generate_create_table_command(
        "ds.t", ["a", "_MARLIX_ROW_NUMBER_"], ["Int64", "int64"], "_MARLIX_ROW_NUMBER_", None, True, False, True
    )
    assert upload.startswith("CREATE TABLE `ds`.`t` ( `a` BIGINT, `_MARLIX_ROW_NUMBER_` BIGINT ) OPTIONS (expiration_timestamp")
    zoned = dialect.generate_create_table_command("t", ["z"], [pandas.DatetimeTZDtype("ns", "UTC")], None, None, False, False)
    assert "`z` TIMESTAMP" in zoned
    for statement in (plain, temp, upload, zoned):
        assert_writes_back(statement)


def test_uploaded_columns_of_bytes_and_dates_are_created_as_bytes_and_dates(dialect):
    # The upload types an object column of bytes as NumPy's bytes, one of dates as whole days.
    create = dialect.generate_create_table_command(
        "t", ["a", "d"], [np.dtype(bytes), np.dtype("datetime64[D]")], None, None, False, False
    )
    assert create == "CREATE TABLE `t` ( `a` BYTES, `d` DATE ) "


@pytest.mark.parametrize(
    "ordinal, dtype, bucket",
    [
        # Nanoseconds may lie below the origin: the floor of the quotient, not DIV's truncation.
        ("instant", "datetime64[ns]",
         "(DIV((UNIX_MICROS(CAST(`t` AS TIMESTAMP)) * 1000) - 5, 60) - IF(MOD((UNIX_MICROS(CAST(`t` AS TIMESTAMP)) * 1000) - 5, 60) < 0, 1, 0))"),
        ("wall", pandas.DatetimeTZDtype("ns", "Europe/Paris"),
         "(DIV((UNIX_MICROS(CAST(DATETIME(`t`, 'Europe/Paris') AS TIMESTAMP)) * 1000) - 5, 60) - "
         "IF(MOD((UNIX_MICROS(CAST(DATETIME(`t`, 'Europe/Paris') AS TIMESTAMP)) * 1000) - 5, 60) < 0, 1, 0))"),
        ("day", "datetime64[ns]", "DIV(DATE_DIFF(DATE(`t`), DATE '1970-01-01', DAY) - 5, 60)"),
        ("month", "datetime64[ns]", "DIV((EXTRACT(YEAR FROM `t`) * 12 + EXTRACT(MONTH FROM `t`) - 1) - 5, 60)"),
    ],
)  # fmt: skip
def test_resample_buckets_divide_whole_numbers(dialect, ordinal, dtype, bucket):
    got = dialect.generate_resample_bucket("`t`", dtype, ordinal, 5, 60)
    assert got == bucket
    assert_writes_back("SELECT " + got)


@pytest.mark.parametrize(
    "ordinal, dtype, label",
    [
        ("instant", "datetime64[ns]", "DATETIME(TIMESTAMP_MICROS(DIV((7 + `b` * 2), 1000)))"),
        ("day", "datetime64[ns]", "DATETIME(DATE_ADD(DATE '1970-01-01', INTERVAL (7 + `b` * 2) DAY))"),
        # The month after the bucket's, less a day; a zoned label is that reading in its zone.
        ("month_end", pandas.DatetimeTZDtype("ns", "UTC"),
         "TIMESTAMP(DATETIME(DATE_SUB(DATE(DIV(((7 + `b` * 2) + 1), 12), MOD(((7 + `b` * 2) + 1), 12) + 1, 1), "
         "INTERVAL 1 DAY)), 'UTC')"),
    ],
)  # fmt: skip
def test_resample_labels(dialect, ordinal, dtype, label):
    got = dialect.generate_resample_label("`b`", dtype, ordinal, 7, 2)
    assert got == label
    assert_writes_back("SELECT " + got)


def test_a_series_of_bucket_numbers_and_sums_that_need_no_wrapping(dialect):
    series = dialect.generate_integer_series_query(3, ["n", "m"])
    assert series == "SELECT series_number AS `n`, series_number AS `m` FROM UNNEST(GENERATE_ARRAY(0, 2)) AS series_number"
    assert_writes_back(series)
    # BigQuery's INT64 sum fails the statement on overflow: a sum that comes back is exact.
    assert dialect.generate_wrapped_to_int64("SUM(`a`)") == "SUM(`a`)"


@pytest.mark.parametrize("dtype", [pandas.CategoricalDtype(["a"]).categories.dtype and "category", "complex128", "timedelta64[s]"])
def test_a_dtype_without_a_bigquery_type_is_refused_with_its_cause(dialect, dtype):
    with pytest.raises(RuntimeError, match=r"column types are not mapped correctly \[MARLIX-300001\]") as caught:
        dialect.generate_create_table_command("t", ["a"], [dtype], None, None, False, False)
    assert caught.value.__cause__ is not None


def test_counts_probes_drops_and_inserts(dialect):
    assert dialect.generate_select_count_star_statement("ds.t") == "SELECT COUNT(*) FROM `ds`.`t`"
    assert dialect.generate_select_count_star_statement("SELECT 1") == "SELECT COUNT(*) FROM (SELECT 1)"
    assert dialect.generate_read_table_metadata_statement("ds.t") == "SELECT * FROM `ds`.`t` LIMIT 1"
    assert dialect.generate_drop_table_command("ds.t") == "DROP TABLE `ds`.`t`"
    insert = dialect.generate_insert_rows_command(
        "ds.t", ["a", "_MARLIX_ROW_LABELS_", "b"], ["_MARLIX_ROW_LABELS_"], True, "idx", "SELECT 1 AS a"
    )
    assert insert == "INSERT INTO `ds`.`t` (`a`, `b`, `idx`) SELECT `a`, `b`, `_MARLIX_ROW_LABELS_` AS `idx` FROM (SELECT 1 AS a)"
    assert dialect.generate_limit_offset_clause(None, 3) == "LIMIT 9223372036854775807 OFFSET 3"
    for statement in (insert, "SELECT * FROM t " + dialect.generate_limit_offset_clause(None, 3)):
        assert_writes_back(statement)


def test_the_last_change_of_a_table_comes_from_its_dataset_partitions(dialect):
    two = dialect.generate_find_last_altered_time_command("", "", "sales.orders")
    assert two == "SELECT MAX(last_modified_time) FROM `sales`.INFORMATION_SCHEMA.PARTITIONS WHERE table_name = 'orders'"
    three = dialect.generate_find_last_altered_time_command("", "", "p.sales.it's")
    assert three.endswith("FROM `p`.`sales`.INFORMATION_SCHEMA.PARTITIONS WHERE table_name = 'it\\'s'")
    assert_writes_back(three)
    with pytest.raises(ValueError, match="MARLIX-30000a"):
        dialect.generate_find_last_altered_time_command("", "", "orders")
    with pytest.raises(ValueError, match="MARLIX-30000a"):
        dialect.generate_find_last_altered_time_command("", "", "a.b.c.d")


def test_a_long_sub_query_is_held_in_a_session_table(dialect, caplog):
    with caplog.at_level(logging.DEBUG, logger="marlix.engines.bigquery.bigquery_dialect"):
        create, read = dialect.generate_temp_table_for_subquery("t", "SELECT 1")
    assert create == "\n            CREATE TEMP TABLE `t` AS\n            (SELECT 1)\n            "
    assert read == "\n            SELECT * FROM `t`\n            "
    assert "BigQuery dialect t" in caplog.text
    assert_writes_back(create)


@pytest.mark.parametrize("count, statements", [(1, 2), (2000, 2), (2001, 3), (5000, 4)])
def test_row_id_tables_are_filled_in_batches_of_2000(dialect, count, statements):
    made = dialect.generate_create_temp_table_for_wherein("ids", list(range(count)))
    assert len(made) == statements
    assert "CREATE TEMP TABLE `ids`" in made[0] and all("INSERT INTO `ids`" in s for s in made[1:-1])
    assert made[-1].split() == ["SELECT", "`_MARLIX_TEMP_ROW_ID_`", "FROM", "`ids`"]
    values = [int(v) for s in made[:-1] for v in re.findall(r"\[(.*)\]", s)[0].split(", ")]
    assert values == list(range(count))
    for statement in made:
        assert_writes_back(statement)


def test_row_id_tables_write_their_values_as_literals(dialect):
    made = dialect.generate_create_temp_table_for_wherein("ids", ["it's", pandas.Timestamp("2020-01-01")])
    assert "UNNEST(['it\\'s', DATETIME '2020-01-01 00:00:00'])" in made[0]
    with pytest.raises(ValueError, match="MARLIX-"):
        dialect.generate_create_temp_table_for_wherein("ids", [])


@pytest.mark.parametrize(
    "source, target, expression",
    [
        # NaN, a missing value and an infinity fail on a text naming them, read back as pandas'
        # IntCastingNaNError; a nullable target keeps NaN missing and fails on a fraction.
        ("float64", "int64", "IF(IS_INF(COALESCE(`a`, CAST('nan' AS FLOAT64))) OR IS_NAN(COALESCE(`a`, CAST('nan' AS FLOAT64))), "
                             "CAST(CONCAT('non-finite value ', CAST(COALESCE(`a`, CAST('nan' AS FLOAT64)) AS STRING)) AS BIGINT), "
                             "CAST(TRUNC(`a`) AS BIGINT))"),
        ("float64", "Int64", "CASE WHEN IS_NAN(`a`) THEN NULL WHEN `a` = TRUNC(`a`) AND NOT IS_INF(`a`) THEN CAST(`a` AS BIGINT) "
                             "WHEN `a` IS NOT NULL THEN CAST(CONCAT('fraction ', CAST(`a` AS STRING)) AS BIGINT) END"),
        ("float64", "float64", "CAST(`a` AS FLOAT64)"),
        ("object", "datetime64[ns]", "CAST(`a` AS DATETIME)"),
        ("int64", "object", "CAST(`a` AS STRING)"),
        # A missing truth value stays missing (IF's condition would take it as false).
        ("bool", "object", "CASE WHEN `a` THEN 'True' WHEN NOT `a` THEN 'False' END"),
        ("int64", "category", "`a`"),
        # str() of each value: Python's names of missing values, True and False, and a float's ".0".
        ("int64", "<U0", "COALESCE(CAST(`a` AS STRING), 'None')"),
        ("bool", "string", "CASE WHEN `a` THEN 'True' WHEN NOT `a` THEN 'False' END"),
        ("float64", "<U0", "COALESCE(CASE WHEN IS_NAN(`a`) THEN 'nan' WHEN `a` = CAST('inf' AS FLOAT64) THEN 'inf' "
                           "WHEN `a` = CAST('-inf' AS FLOAT64) THEN '-inf' WHEN REGEXP_CONTAINS(CAST(`a` AS STRING), "
                           "'^-?[0-9]+$') THEN CAST(`a` AS STRING) || '.0' ELSE CAST(`a` AS STRING) END, 'nan')"),
    ],
)
def test_casts(dialect, source, target, expression):
    got = dialect.generate_casted_columns(["a", "b"], {"a": np.dtype(source)}, {"a": target})
    assert got == [expression, "`b`"]
    assert_writes_back("SELECT " + got[0])


@pytest.mark.parametrize(
    "column_type, kwargs, expression, warns",
    [
        ("int", {"unit": "s"}, "DATETIME(TIMESTAMP_MICROS(`a` * 1000000))", False),
        ("int", {"unit": "us"}, "DATETIME(TIMESTAMP_MICROS(`a`))", False),
        ("float", {"unit": "ms"}, "DATETIME(TIMESTAMP_MICROS(CAST(FLOOR(`a` * 1000.0) AS INT64)))", True),
        ("int", {"unit": "D", "origin": 5}, "DATETIME(TIMESTAMP_ADD(TIMESTAMP_MICROS(5 * 86400000000), INTERVAL `a` * 86400000000 MICROSECOND))", False),
        ("int", {"unit": "s", "origin": pandas.Timestamp("2000-01-01")},
         "DATETIME(TIMESTAMP_ADD(TIMESTAMP '2000-01-01 00:00:00', INTERVAL `a` * 1000000 MICROSECOND))", False),
    ],
)  # fmt: skip
def test_numbers_to_datetimes(dialect, column_type, kwargs, expression, warns):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert dialect.generate_number_to_datetime_cast("a", column_type, **kwargs) == expression
    assert any("Truncating nanoseconds" in str(w.message) for w in caught) == warns
    assert_writes_back("SELECT " + expression)


@pytest.mark.parametrize("kwargs", [{}, {"unit": None}, {"unit": "ns"}])
def test_nanoseconds_since_the_epoch_are_whole_microseconds_or_refused(dialect, kwargs):
    # BigQuery keeps microseconds: a whole count of them is exact, anything finer is refused
    # (as the statement runs for whole numbers, at once for floats).
    expression = dialect.generate_number_to_datetime_cast("a", "int", **kwargs)
    assert expression.startswith("DATETIME(TIMESTAMP_MICROS(IF(MOD(`a`, 1000) = 0, DIV(`a`, 1000), ERROR(")
    assert "[MARLIX-300012]" in expression
    assert_writes_back("SELECT " + expression)
    with pytest.raises(ValueError, match=r"BigQuery does not support nanoseconds. \[MARLIX-300012\]"):
        dialect.generate_number_to_datetime_cast("a", "float", **kwargs)


@pytest.mark.parametrize(
    "dtype, falsy",
    [
        ("float64", "`x` = 0"),
        ("bool", "`x` IS FALSE"),
        ("object", "LENGTH(`x`) = 0"),
        # The epoch is false to pandas; a datetime has no truth value of its own in GoogleSQL.
        (np.dtype("datetime64[ns]"), "`x` = DATETIME '1970-01-01 00:00:00'"),
        (pandas.DatetimeTZDtype("ns", "UTC"), "`x` = TIMESTAMP '1970-01-01 00:00:00+00'"),
    ],
)
def test_truth_values(dialect, dtype, falsy):
    expression = dialect.generate_truthy_bool_expression("`x`", np.dtype(dtype) if isinstance(dtype, str) else dtype)
    assert expression.strip() == f"IF(`x` IS NULL OR {falsy}, false, true)"
    assert_writes_back("SELECT " + expression)


def test_single_casts_and_the_nanosecond_field(dialect):
    assert dialect.generate_cast_to_type_command("idx", "datetime") == "CAST(`idx` AS DATETIME)"
    assert dialect.generate_cast_to_type_command("idx", "date") == "CAST(`idx` AS DATETIME)"
    # BigQuery keeps microseconds: the field is 0, and missing where the value is.
    assert dialect.generate_dt_nanosecond(["{0}"]) == "CAST(CASE WHEN {0} IS NULL THEN NULL ELSE 0 END AS INTEGER)"


def test_snowflake_session_statements_are_not_written(dialect):
    # BigQuery has no warehouses, roles, stages or detached queries of that kind.
    for operation in (dialect.generate_abort_detached_queries_command, dialect.generate_use_admin_role_command):
        with pytest.raises(NotImplementedError, match="MARLIX-1000fc"):
            operation()


@pytest.mark.parametrize(
    "sql, lacking",
    [
        ("SELECT x::FLOAT FROM t", "a :: cast"),
        ("SELECT IFF(a, 1, 2) FROM t", "IFF"),
        ("SELECT a AS nulls FROM t", "the reserved word nulls as a bare name"),
        ("SELECT CAST(a AS DOUBLE PRECISION) FROM t", "DOUBLE PRECISION"),
    ],
)
def test_the_check_finds_forms_bigquery_lacks(sql, lacking):
    assert lacking in forms_bigquery_lacks(sql)
    with pytest.raises(AssertionError):
        assert_writes_back(sql)
    assert forms_bigquery_lacks("SELECT 'a::b' AS `nulls`") == []


def test_the_check_refuses_qualify_alone():
    with pytest.raises(AssertionError, match="QUALIFY"):
        assert_writes_back("SELECT a FROM t QUALIFY ROW_NUMBER() OVER (ORDER BY a) = 1")
    assert_writes_back("SELECT a FROM t WHERE TRUE QUALIFY ROW_NUMBER() OVER (ORDER BY a) = 1")


@pytest.mark.parametrize(
    "function, kwargs, expression",
    [
        (R.SUM, {}, "COALESCE(SUM(`c`) + 0, 0)"),
        (R.SUM, {"params_list": {"min_count": 2}}, "IF(COUNT(`c`) >= 2, COALESCE(SUM(`c`) + 0, 0), NULL)"),
        (R.COUNT_UNIQUE_INCLUDING_NULL, {}, "(COUNT(DISTINCT `c`) + IF(COUNT(*) > COUNT(`c`), 1, 0))"),
        (R.STANDARD_DEVIATION, {}, "SQRT(VAR_SAMP(`c`))"),
        (R.VARIANCE, {"params_list": {"ddof": 0}}, "VAR_POP(`c`)"),
        (R.VARIANCE, {"params_list": {"ddof": 2}},
         "IF(COUNT(`c`) - 2 > 0, VAR_POP(`c`) * COUNT(`c`) / (COUNT(`c`) - 2), NULL)"),
        (R.LOGICAL_OR, {}, "COALESCE(LOGICAL_OR(`c`), FALSE)"),
        (R.STR_CAT, {"params_list": [None, None], "formatted_order_col": "`o`"},
         "COALESCE(STRING_AGG(`c`, '' ORDER BY `o`), '')"),
        (R.STR_CAT, {"params_list": ["\\", "it's"], "formatted_order_col": "`o`"},
         "COALESCE(STRING_AGG(IFNULL(`c`, 'it\\'s'), '\\\\' ORDER BY `o`), '')"),
        (R.CONSTANT_ZERO, {}, "COALESCE(SUM(0), 0)"),
    ],
)  # fmt: skip
def test_reductions_of_a_column(dialect, function, kwargs, expression):
    assert dialect.generate_reduction_column_transformation(function, "`c`", **kwargs) == expression
    assert_writes_back(f"SELECT {expression} FROM t")


def test_a_concatenation_needs_its_separator_and_missing_text(dialect):
    with pytest.raises(RuntimeError, match=r"params_list value for the STR_CAT.*\[MARLIX-200002\]"):
        dialect.generate_reduction_column_transformation(R.STR_CAT, "`c`")
    with pytest.raises(ValueError, match="too many values to unpack"):
        dialect.generate_reduction_column_transformation(R.STR_CAT, "`c`", params_list=[",", None, None])


@pytest.mark.parametrize(
    "values",
    [[-2.0, -3.0, -0.5], [1.5, 2.5, 4.0], [0.0, -5.0], [None], [1e300, -1e10], [1e-300, 1e-30], [float("inf"), 0.0]],
    ids=["signs", "fractions", "a zero", "no values", "beyond a double", "below a double", "zero beside infinity"],
)
def test_a_product_from_the_sum_of_logarithms(dialect, values):
    # GoogleSQL has no product aggregate; run through a DuckDB reading of the GoogleSQL.
    duckdb = pytest.importorskip("duckdb")
    statement = f"SELECT {dialect.generate_reduction_column_transformation(G.PROD, '`c`')} FROM t"
    assert_writes_back(statement)
    con = duckdb.connect()
    con.execute("CREATE TABLE t (c DOUBLE)")
    con.executemany("INSERT INTO t VALUES (?)", [[v] for v in values])
    (got,) = con.execute(sqlglot.transpile(statement, read="bigquery", write="duckdb")[0]).fetchone()
    with np.errstate(over="ignore", under="ignore", invalid="ignore"):
        expected = pandas.Series(values, dtype="float64").prod()
    assert got == expected or (np.isnan(got) and np.isnan(expected)), (got, expected)


def test_unique_values_of_a_group_hold_a_missing_value_at_its_first_row(dialect):
    # GoogleSQL refuses a NULL element only in an array of a final result: the fetch reads the
    # lists as JSON, where it is null. Run through a DuckDB reading of the GoogleSQL.
    duckdb = pytest.importorskip("duckdb")
    expression = dialect.generate_reduction_column_transformation(G.UNIQUE, "`c`", formatted_order_col="`o`")
    lists = dialect.generate_fetched_lists("`u`")
    statement = f"SELECT `k`, {lists} FROM (SELECT `k`, {expression} AS `u` FROM t GROUP BY `k`) ORDER BY `k`"
    assert_writes_back(statement)
    con = duckdb.connect()
    con.execute("CREATE TABLE t (k INT, c DOUBLE, o INT)")
    rows = [[1, 2.0, 0], [1, None, 1], [1, 2.0, 2], [1, 1.0, 3], [2, None, 4], [1, None, 5], [3, 0.5, 6]]
    con.executemany("INSERT INTO t VALUES (?, ?, ?)", rows)
    got = con.execute(sqlglot.transpile(statement, read="bigquery", write="duckdb")[0]).fetchall()
    assert [(k, json.loads(u)) for k, u in got] == [(1, [2.0, None, 1.0]), (2, [None]), (3, [0.5])]


# Ties, a missing value, a negative value and an even count of present values.
STATISTICS_VALUES = pandas.Series([3.0, None, -1.5, 7.0, 2.0, 2.0, 10.5])
PRESENT = STATISTICS_VALUES.dropna().to_numpy()


@pytest.mark.parametrize(
    "function, percentile, params, expected",
    [
        (R.MEDIAN, None, None, STATISTICS_VALUES.median()),
        (R.PERCENTILE, 0.25, None, STATISTICS_VALUES.quantile(0.25)),
        (R.PERCENTILE, 0.9, None, STATISTICS_VALUES.quantile(0.9)),
        (R.PERCENTILE, 0.3, {"interpolation": "lower"}, STATISTICS_VALUES.quantile(0.3, interpolation="lower")),
        (R.PERCENTILE, 0.3, {"interpolation": "higher"}, STATISTICS_VALUES.quantile(0.3, interpolation="higher")),
        (R.PERCENTILE, 0.3, {"interpolation": "midpoint"}, STATISTICS_VALUES.quantile(0.3, interpolation="midpoint")),
        (R.PERCENTILE, 0.2, {"interpolation": "midpoint"}, STATISTICS_VALUES.quantile(0.2, interpolation="midpoint")),
        # Half-way between two values (position 2.5 of six): NumPy goes to the even position.
        (R.PERCENTILE, 0.5, {"interpolation": "nearest"}, STATISTICS_VALUES.quantile(0.5, interpolation="nearest")),
        (R.PERCENTILE, 0.7, {"interpolation": "nearest"}, STATISTICS_VALUES.quantile(0.7, interpolation="nearest")),
        # Interpolated from the two neighbours, as whole numbers past a double's exactness are.
        (R.PERCENTILE, 0.9, {"from_neighbours": True}, STATISTICS_VALUES.quantile(0.9)),
        (R.SKEW, None, None, STATISTICS_VALUES.skew()),
        (R.KURTOSIS, None, None, STATISTICS_VALUES.kurt()),
        (R.MODE, None, None, 2.0),
    ],
)  # fmt: skip
def test_order_statistics_and_moments_are_exact(dialect, function, percentile, params, expected):
    # Run through a DuckDB reading of the GoogleSQL: the values, not just the text, are checked.
    duckdb = pytest.importorskip("duckdb")
    expression = dialect.generate_reduction_column_transformation(function, "`c`", percentile, params)
    assert "APPROX" not in expression
    statement = f"SELECT {expression} FROM t"
    assert_writes_back(statement)
    con = duckdb.connect()
    con.execute("CREATE TABLE t (c DOUBLE)")
    con.executemany("INSERT INTO t VALUES (?)", [[None if pandas.isna(v) else v] for v in STATISTICS_VALUES])
    (value,) = con.execute(sqlglot.transpile(statement, read="bigquery", write="duckdb")[0]).fetchone()
    assert value == pytest.approx(expected, rel=1e-12)
    # No present values: missing, as pandas answers an empty column.
    con.execute("DELETE FROM t WHERE c IS NOT NULL")
    assert con.execute(sqlglot.transpile(statement, read="bigquery", write="duckdb")[0]).fetchone() == (None,)


def test_a_quantile_without_its_percentile_or_of_an_unknown_interpolation_is_refused(dialect):
    with pytest.raises(ValueError, match="interpolation must be one of"):
        dialect.generate_reduction_column_transformation(R.PERCENTILE, "`c`", 0.5, {"interpolation": "cubic"})
    with pytest.raises(RuntimeError, match="percentile"):
        dialect.generate_reduction_column_transformation(R.PERCENTILE, "`c`")


def test_row_wise_reductions_pass_over_missing_values(dialect):
    # LEAST and GREATEST would give NULL beside a missing value: the row's values are unnested.
    expression = dialect.generate_row_wise_reduce_expression(["a", "b"], R.MIN)
    assert expression == "(SELECT MIN(`_MARLIX_ROW_VALUE_`) FROM UNNEST([`a`, `b`]) AS `_MARLIX_ROW_VALUE_`)"
    assert dialect.generate_row_wise_reduce_expression([], R.SUM) == "0"
    statement = dialect.generate_row_wise_reduce_node_command(
        ["a", "b"], [np.dtype("float64")] * 2, R.SUM, "SELECT * FROM t", "`o`", "s", {"min_count": 1}
    )
    assert "IF(IF(`a` IS NULL, 0, 1) + IF(`b` IS NULL, 0, 1) >= 1, COALESCE(`a`, 0) + COALESCE(`b`, 0), NULL)" in statement
    assert_writes_back(statement)
    assert_writes_back("SELECT " + expression + " FROM t")


def test_a_grouping_statement(dialect):
    statement = dialect.generate_groupby_command(
        "SELECT * FROM t", ["k", "v", "w"], {"v": G.SUM, "w": G.NUNIQUE}, ["k"], "o", "r", True, None, {}, True, None
    )
    assert statement == (
        "SELECT `k`, COALESCE(SUM(`v`) + 0, 0) AS `v`, COUNT(DISTINCT `w`) AS `w`, "
        "ROW_NUMBER() OVER (ORDER BY `k` ASC NULLS LAST) - 1 AS `r` FROM (SELECT * FROM t) WHERE `k` IS NOT NULL GROUP BY `k`"
    )
    assert_writes_back(statement)
    # Keys of categories sort by their categories' positions; unsorted, a missing key's
    # group comes after the others where pandas counts missing values last.
    by_categories = dialect.generate_groupby_command(
        "SELECT * FROM t", ["k", "v"], {"v": G.SUM}, ["k"], "o", "r", True, None, {"key_categories": {"k": ["b", "a"]}}, False, None
    )
    assert "ROW_NUMBER() OVER (ORDER BY CASE `k` WHEN 'b' THEN 0 WHEN 'a' THEN 1 END ASC NULLS LAST) - 1 AS `r`" in by_categories
    missing_last = dialect.generate_groupby_command(
        "SELECT * FROM t", ["k", "v"], {"v": G.SUM}, ["k"], "o", "r", False, None, {"missing_keys_last": True}, False, None
    )
    assert "ROW_NUMBER() OVER (ORDER BY CASE WHEN `k` IS NULL THEN 1 ELSE 0 END, MIN(`o`)) - 1 AS `r`" in missing_last
    for written in (by_categories, missing_last):
        assert_writes_back(written)


def test_stacked_rows_follow_their_inputs_and_refuse_objects_over_numbers(dialect):
    from marlix.core.common import UnionAllDataForDialect

    inputs = [
        UnionAllDataForDialect("SELECT * FROM a", pandas.Series({"x": np.dtype("int64"), "y": np.dtype("O")})),
        UnionAllDataForDialect("SELECT * FROM b", pandas.Series({"y": np.dtype("O"), "x": np.dtype("float64")})),
    ]
    new = pandas.Series({"x": np.dtype("float64"), "y": np.dtype("O")})
    statement = dialect.generate_union_all_query(inputs, ["x", "y"], ["l"], "o", new)
    assert statement == (
        "SELECT `x`, `y`, `l`, `o`, 0 AS `_MARLIX_NAME__5f_TABLE_5f_ORDER_5f_` FROM (SELECT * FROM a) UNION ALL "
        "SELECT `x`, `y`, `l`, `o`, 1 AS `_MARLIX_NAME__5f_TABLE_5f_ORDER_5f_` FROM (SELECT * FROM b)"
    )
    assert_writes_back(statement)
    with pytest.raises(NotImplementedError, match="a column of objects on a column of int64"):
        dialect.generate_union_all_query(inputs, ["x", "y"], ["l"], "o", pandas.Series({"x": np.dtype("O"), "y": np.dtype("O")}))
    with pytest.raises(RuntimeError, match="not the same as final column names"):
        dialect.generate_union_all_query(inputs, ["x"], ["l"], "o", new)


@pytest.mark.parametrize(
    "labels, expected",
    [({0: "x", 2: "z"}, [(0, "x", 1.5), (2, "z", None)]), ({}, [])],
)
def test_new_row_labels_are_joined_from_an_unnested_array_of_structs(dialect, labels, expected):
    duckdb = pytest.importorskip("duckdb")
    statement = dialect.generate_new_row_labels_columns_command(["lbl"], ["a"], "SELECT * FROM t", labels)
    assert "VALUES" not in statement
    assert_writes_back(statement)
    con = duckdb.connect()
    con.execute("CREATE TABLE t (_MARLIX_ROW_NUMBER_ BIGINT, a DOUBLE)")
    con.execute("INSERT INTO t VALUES (0, 1.5), (1, 2.5), (2, NULL)")
    rows = con.execute(sqlglot.transpile(statement, read="bigquery", write="duckdb")[0]).fetchall()
    assert sorted(rows) == expected


def test_a_change_over_a_zero_is_an_infinity_not_a_failed_statement(dialect):
    # GoogleSQL's / fails the whole statement on a zero divisor, where pandas answers inf.
    # The change is the dialect's division, which answers a zero divisor itself.
    expression = dialect.generate_pct_change("v", 1)
    previous = "LAG(`v`, 1) OVER (ORDER BY `_MARLIX_ROW_NUMBER_`)"
    assert expression == f"({dialect.generate_division('`v`', previous)} - 1)"
    assert "LEAD(`v`, 2)" in dialect.generate_pct_change("v", -2)
    assert_writes_back(f"SELECT {expression} FROM t")


@pytest.mark.parametrize(
    "function, kwargs, expected",
    [
        ("COV", {"other_col": "y"}, lambda f: f.x.rolling(3).cov(f.y)),
        ("CORR", {"other_col": "y"}, lambda f: f.x.rolling(3).corr(f.y)),
        ("VARIANCE", {"agg_kwargs": {"ddof": 0}}, lambda f: f.x.rolling(3).var(ddof=0)),
        ("SEM", {}, lambda f: f.x.rolling(3).sem()),
    ],
)
def test_framed_windows_of_pairs_spreads_and_errors_as_pandas(dialect, function, kwargs, expected):
    # Written as GoogleSQL (pairs counted without REGR_COUNT), run through DuckDB.
    duckdb = pytest.importorskip("duckdb")
    frame = pandas.DataFrame({"x": [1.0, 2.5, np.nan, 4.0, 7.0, -1.0], "y": [2.0, 1.0, 3.0, np.nan, 5.0, 0.5]})
    expression = dialect.generate_window_function(function=function, col="x", skipna=True, window=3, **kwargs)
    statement = f"SELECT {expression} AS v FROM t ORDER BY `_MARLIX_ROW_NUMBER_`"
    assert_writes_back(statement)
    con = duckdb.connect()
    con.execute("CREATE TABLE t (_MARLIX_ROW_NUMBER_ BIGINT, x DOUBLE, y DOUBLE)")
    con.executemany("INSERT INTO t VALUES (?, ?, ?)", [(i, *(None if np.isnan(v) else v for v in row)) for i, row in enumerate(frame.values)])
    got = [row[0] for row in con.execute(sqlglot.transpile(statement, read="bigquery", write="duckdb")[0]).fetchall()]
    want = expected(frame)
    assert [None if np.isnan(w) else pytest.approx(w) for w in want] == got


@pytest.mark.parametrize(
    "pandas_format, written",
    [
        ("%d/%m/%Y %H:%M:%S.%f", "%d/%m/%Y %H:%M:%E*S"),
        ("%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S"),
        ("%S.%f %S.%f", "%E*S %E*S"),
    ],
)
def test_seconds_and_their_fraction_are_read_as_one_element(dialect, pandas_format, written):
    assert dialect.pandas_datetime_format_to_db_datetime_format(pandas_format) == written
    [expression] = dialect.generate_casted_columns(["s"], {"s": "str"}, {"s": "date"}, format=written)
    assert expression == f"PARSE_DATETIME('{written}', `s`)"
    assert_writes_back(f"SELECT {expression} FROM t")


@pytest.mark.parametrize("pandas_format", ["%Y %f", "%H:%M:%S,%f", "%f.%S"])
def test_a_fraction_of_a_second_apart_from_its_seconds_is_refused(dialect, pandas_format):
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-1000c5\]$"):
        dialect.pandas_datetime_format_to_db_datetime_format(pandas_format)
