"""The default dialect's pure functions: sanitised names, casts, datetime formats, the pandas
offset conversions, the query test and the pandas query predicate."""

import datetime
import hashlib
import re

import numpy as np
import pandas
import pytest

from marlix import _sql, _sql_testing
from marlix.core.sql_dialect import (
    SQLDialect,
    _pandas_offset_object_to_n_and_sql_unit,
    _pandas_offset_object_to_seconds,
    _pandas_start_val_to_end_period,
)
from tests.sqltext import assert_same_sql


@pytest.fixture
def dialect():
    return _sql_testing.SQLDialectProbe()


def test_sql_dialect_is_abstract():
    with pytest.raises(TypeError):
        SQLDialect()


@pytest.mark.parametrize("label", ["", "a", "é", "x" * 135, "x" * 136, "x" * 500, 1, True, ("a", 1), None, 2.5])
def test_sanitized_name_is_shake256_of_the_label_text(dialect, label):
    expected = "F" + hashlib.shake_256(str(label).encode()).hexdigest(6).upper()
    assert dialect.generate_sanitized_name(label) == expected
    assert dialect.generate_sanitized_name(col_name=str(label)) == expected


@pytest.mark.parametrize(
    "type_, cast",
    [(pandas.Timestamp, True), (datetime.datetime, False), (np.datetime64, False), (str, False), (int, False), (float, False)],
)
def test_name_cast_follows_the_value_type(dialect, type_, cast):
    assert dialect.format_name_cast_to_type("a b", type_) == ('CAST("a b" AS TIMESTAMP)' if cast else '"a b"')
    assert _sql_testing.SnowflakeProbe().format_name_cast_to_type("a b", type_) == '"a b"' + ("::timestamp" if cast else "")


def test_name_cast_of_a_timestamp_subclass_with_another_name(dialect):
    class Stamp(pandas.Timestamp):
        pass

    assert dialect.format_name_cast_to_type("a", Stamp) == '"a"'


@pytest.mark.parametrize(
    "pandas_format, expected",
    [
        ("", ""),
        ("%Y-%m-%d %H:%M:%S", "yyyy-mm-dd hh24:mi:ss"),
        ("%d/%m/%y", "dd/mm/yy"),
        ("%Y%m%d", "yyyymmdd"),
        ("%H:%M:%S.%f", "hh24:mi:ss.US"),
        ("%z", "TZHTZM"),
        ("%Y-%m-%d,%H", "yyyy-mm-dd,hh24"),
        (" --%Y ", " --yyyy "),
        ("%Y%", "yyyy"),
        ("%%", ""),
        ("%%Y", "yyyy"),
    ],
)
def test_datetime_format_conversion(dialect, pandas_format, expected):
    assert dialect.pandas_datetime_format_to_db_datetime_format(pandas_format) == expected


def test_snowflake_datetime_format_letters():
    # Snowflake reads up to nine digits of a fraction as ff9; every other letter is the base's.
    snowflake = _sql_testing.SnowflakeProbe()
    assert snowflake.pandas_datetime_format_to_db_datetime_format("%Y-%m-%d %H:%M:%S.%f%z") == "yyyy-mm-dd hh24:mi:ss.ff9TZHTZM"
    with pytest.raises(TypeError, match=r"\[MARLIX-40003e\]"):
        snowflake.pandas_datetime_format_to_db_datetime_format("f")


@pytest.mark.parametrize(
    "pandas_format, error, start",
    [
        ("Y-%m-%d", TypeError, "to_datetime() has invalid format parameter! [MARLIX-40003e]"),
        ("%Y-m", TypeError, "to_datetime() has invalid format parameter! [MARLIX-40003e]"),
        ("%Y-%m-%dT%H", NotImplementedError, "T not yet supported in to_datetime() format parameter! [MARLIX-1000c5]"),
        ("%b", NotImplementedError, "b not yet supported"),
        ("%B", NotImplementedError, "B not yet supported"),
        ("%a", NotImplementedError, "a not yet supported"),
        ("%p", NotImplementedError, "p not yet supported"),
        ("%I", NotImplementedError, "I not yet supported"),
        ("%j", NotImplementedError, "j not yet supported"),
        ("%Z", NotImplementedError, "Z not yet supported"),
        ("%D", NotImplementedError, "D not yet supported"),
        ("%h", NotImplementedError, "h not yet supported"),
        ("%Y_%m", NotImplementedError, "_ not yet supported"),
        ("%Y'%m", NotImplementedError, "' not yet supported"),
        ("%Y1", NotImplementedError, "1 not yet supported"),
        ("%Yé", NotImplementedError, "é not yet supported"),
    ],
)
def test_datetime_format_refusals(dialect, pandas_format, error, start):
    with pytest.raises(error) as caught:
        dialect.pandas_datetime_format_to_db_datetime_format(pandas_format)
    assert str(caught.value).startswith(start)


def test_pinned_pandas_rule_codes():
    codes = {f: pandas.tseries.frequencies.to_offset(f).rule_code for f in ["S", "T", "H", "D", "W", "M", "Q", "A"]}
    assert codes == {"S": "S", "T": "T", "H": "H", "D": "D", "W": "W-SUN", "M": "M", "Q": "Q-DEC", "A": "A-DEC"}


@pytest.mark.parametrize(
    "freq, n_unit, seconds, average",
    [
        ("3S", (3, "second"), 3, 3),
        ("T", (1, "minute"), 60, 60),
        ("2H", (2, "hour"), 7200, 7200),
        ("-3D", (-3, "day"), -259200, -259200),
        ("0D", (0, "day"), 0, 0),
        ("2W-WED", (2, "week"), 1209600, 1209600),
        ("W", (1, "week"), 604800, 604800),
        ("M", (1, "month"), 2678400, 2628288),
        ("2Q-DEC", (2, "quarter"), 16070400, 15769728),
        ("QS-OCT", (1, "quarter"), 8035200, 7884864),
        ("A-JUN", (1, "year"), 31622400, 31536000),
        ("AS-JAN", (1, "year"), 31622400, 31536000),
    ],
)
def test_offset_conversions(freq, n_unit, seconds, average):
    offset = pandas.tseries.frequencies.to_offset(freq)
    assert _pandas_offset_object_to_n_and_sql_unit(offset) == n_unit
    assert _pandas_offset_object_to_seconds(offset) == seconds
    assert _pandas_offset_object_to_seconds(offset, average_seconds=True) == average


@pytest.mark.parametrize("freq", ["MS", "SM", "BM", "B", "L", "U", "N", "BQ", "BA"])
def test_offsets_without_a_unit_are_refused(freq):
    offset = pandas.tseries.frequencies.to_offset(freq)
    with pytest.raises(NotImplementedError, match=r"^Marlix Internal Error: Cannot handle offset unit .*\[MARLIX-1000c7\]$"):
        _pandas_offset_object_to_n_and_sql_unit(offset)
    with pytest.raises(NotImplementedError, match=r"Cannot handle offset unit .*\[MARLIX-1000c4\]$"):
        _pandas_offset_object_to_seconds(offset)


def test_offsets_without_a_rule_code_are_refused():
    offset = pandas.DateOffset(days=2)
    for convert in (_pandas_offset_object_to_n_and_sql_unit, _sql._pandas_offset_object_to_n_and_sql_unit):
        with pytest.raises(NotImplementedError, match=r"^Marlix Internal Error: Cannot handle offset rule code .*\[MARLIX-1000c2\]$"):
            convert(offset)
    with pytest.raises(NotImplementedError, match=r"Cannot handle offset rule code .*\[MARLIX-1000c3\]$"):
        _pandas_offset_object_to_seconds(offset)
    with pytest.raises(AttributeError):
        _pandas_offset_object_to_seconds(object())


@pytest.mark.parametrize(
    "start",
    ["2023-02-15 13:45:00", "2024-02-10 08:00:00", "2023-02-19 23:59:59.75", "1969-12-31 06:00:00", "2023-12-31 00:00:00"],
)
@pytest.mark.parametrize("unit, freq", [("week", "W-SUN"), ("month", "M"), ("quarter", "Q"), ("year", "A-DEC")])
def test_period_end_matches_pandas(start, unit, freq):
    stamp = pandas.Timestamp(start)
    expected = stamp.to_period(freq).end_time.strftime("%Y-%m-%d") + stamp.strftime(" %H:%M:%S")
    assert _pandas_start_val_to_end_period(stamp, unit) == expected
    aware = stamp.tz_localize("US/Eastern")
    assert _pandas_start_val_to_end_period(aware, unit) == expected


@pytest.mark.parametrize("unit", ["second", "minute", "hour", "day", "fortnight"])
def test_period_end_of_other_units_is_the_value(unit):
    assert _pandas_start_val_to_end_period(pandas.Timestamp("2024-02-10 08:00:00"), unit) == "2024-02-10 08:00:00"


@pytest.mark.parametrize(
    "text, expected",
    [
        ("my_table", False),
        ("\n   SELECT * FROM t", True),
        ("(SELECT 1)", True),
        ("select * from t", True),
        ("  -- a comment\n  WITH x AS (SELECT 1) SELECT * FROM x", True),
        ("/* c */ select 1", True),
        ("WITH\nselect 1", True),
        ("table_SELECT x", False),
        ("SELECTED", False),
        ("withdrawals", False),
        ("schema.table", False),
        ("", False),
    ],
)
def test_is_query_like(dialect, text, expected):
    assert dialect.is_query_like(text) == expected


class Mapper:
    """The column-name mapping of a frame whose labels a, b and "c c" are columns A, B, CC."""

    names = {"a": "A", "b": "B", "c c": "CC", "d'": 'x"y'}

    def get_db_name_from_df_name(self, label):
        return self.names.get(label, label)


def predicate(dialect, query, local_dict=None, global_dict=None):
    return dialect.generate_pandas_query_predicate(query, local_dict or {}, global_dict or {}, ["A", "B", 'x"y'], Mapper())


@pytest.mark.parametrize(
    "query, local_dict, global_dict, expected",
    [
        ("a > 1 & b < 2", {}, {}, 'WHERE "A" > 1 AND "B" < 2'),
        ("(a == 1.5) | ~(b != -2)", {}, {}, 'WHERE ( "A" = 1.5 ) OR NOT ( "B" <> - 2 )'),
        ("a in [1, 2] and not b", {}, {}, 'WHERE "A" IN ( 1 , 2 ) AND NOT "B"'),
        ("a == @v", {"v": "it's"}, {"v": "other"}, "WHERE \"A\" = 'it''s'"),
        ("a in @v", {}, {"v": [1, "x"]}, "WHERE \"A\" IN (1, 'x')"),
        ("a in @v", {"v": ("one",)}, {}, "WHERE \"A\" IN ('one')"),
        ('a == "x\'y"', {}, {}, "WHERE \"A\" = 'x''y'"),
        ("b == 'p\\\\q'", {}, {}, "WHERE \"B\" = 'p\\q'"),
        ("`d'` == True", {}, {}, 'WHERE "x""y" = TRUE'),
    ],
)
def test_pandas_query_predicate(dialect, query, local_dict, global_dict, expected):
    assert_same_sql(predicate(dialect, query, local_dict, global_dict), expected, dialect, "SELECT * FROM t {}")


@pytest.mark.parametrize(
    "query, message",
    [
        ("a > 1 & @", "ends with '@'"),
        ("", "expr cannot be an empty string"),
        ("  ", "expr cannot be an empty string"),
        ("a > 1 &", "complete condition"),
        ("(a > 1", "complete condition"),
        ("a > 1)", "complete condition"),
        ("a in [1, ]", "complete condition"),
        ("not", "complete condition"),
        ("a b", "complete condition"),
        ("a == == 1", "complete condition"),
    ],
)
def test_an_incomplete_query_is_refused(dialect, query, message):
    """A clause that stops short would filter by something else than the query says."""
    with pytest.raises(ValueError, match=rf"{re.escape(message)}.* \[MARLIX-400074\]$"):
        predicate(dialect, query)


@pytest.mark.parametrize("query", ["a in []", "-a > -1", "(a > 1) & ~(b < 2)", "a + -1 * b >= +2"])
def test_complete_queries_with_signs_and_brackets_pass(dialect, query):
    assert predicate(dialect, query).startswith("WHERE ")


@pytest.mark.parametrize(
    "query, error, code",
    [
        ("a == @missing", ValueError, "missing not found [MARLIX-20006d]"),
        ("`c c` > 1", NotImplementedError, "Columns with spaces are not supported yet [MARLIX-1000f1]"),
        ("a == 'x y'", NotImplementedError, "Columns with spaces are not supported yet [MARLIX-1000f1]"),
        # anything that is not a column, a literal, a variable or a known operator stays out of SQL
        ("a > 1 or pg_sleep(1)", NotImplementedError, "MARLIX-100104"),
        ("unknown_label > 1", NotImplementedError, "MARLIX-100104"),
        ("a.b > 1", NotImplementedError, "MARLIX-100104"),
        ("a > 1; DROP", NotImplementedError, "MARLIX-100104"),
    ],
)
def test_pandas_query_predicate_refusals(dialect, query, error, code):
    with pytest.raises(error) as caught:
        predicate(dialect, query)
    assert code in str(caught.value)
