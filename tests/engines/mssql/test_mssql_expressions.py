"""The SQL Server dialect's windows, reductions, .dt fields and affix tests: their T-SQL text,
checked by sqlglot's T-SQL reader and writer, and a smoke run on DuckDB where the forms' meaning
survives the transpile (window frames, LAG with a default, OFFSET ... FETCH)."""

import re
import sys

import duckdb
import numpy as np
import pandas
import pytest
import sqlglot
from sqlglot import exp

from marlix._sql import fill_map_template, mssql_dialect
from marlix.core.common import CUMULATIVE_FUNCTIONS, MAP_FUNCTION, REDUCE_FUNCTION
from marlix.core.error_codes import MarlixError
from marlix.core.sql_connection.conversion import decode_tagged_object
from tests.engines.mssql.statements import assert_writes_back, smoke_run, to_duckdb

SCHEMA = {
    "t": {
        "_MARLIX_ROW_NUMBER_": "BIGINT",
        "x": "FLOAT",
        "n": "BIGINT",
        "d": "DATETIME2",
        "s": "NVARCHAR(MAX)",
    },
    "w": {"_MARLIX_ROW_NUMBER_": "BIGINT", "s": "NVARCHAR(MAX)"},
}
TEXTS = pandas.Series(["xxaBx", " xAb\t ", "", None, "yzXy", "A1 ", "a b", "1 2"], name="s")
FRAME = pandas.DataFrame(
    {
        "x": [1.5, None, -2.0, 4.0, 0.25],
        "n": [3, 1, 4, 1, 5],
        "d": pandas.to_datetime(
            [
                "2024-02-29 10:20:30",
                "1899-12-31 00:00:00",
                "2021-01-03 00:00:00",
                None,
                "2020-12-31 23:59:59",
            ]
        ),
        "s": ["ab", "AB", "ab  ", None, "xab"],
    }
)


@pytest.fixture(scope="module")
def d():
    return mssql_dialect()


@pytest.fixture(scope="module")
def smoke():
    con = duckdb.connect(
        config={
            "autoinstall_known_extensions": False,
            "autoload_known_extensions": False,
        }
    )
    con.register("frame", FRAME.assign(_MARLIX_ROW_NUMBER_=range(len(FRAME))))
    con.execute("CREATE TABLE t AS SELECT * FROM frame")
    con.register("texts", TEXTS.to_frame().assign(_MARLIX_ROW_NUMBER_=range(len(TEXTS))))
    con.execute("CREATE TABLE w AS SELECT * FROM texts")
    yield con
    con.close()


def column(smoke, expression):
    return [
        r[0]
        for r in smoke_run(
            smoke, f"SELECT {expression} FROM t ORDER BY [_MARLIX_ROW_NUMBER_]", SCHEMA
        )
    ]


def same(got, expected):
    return [None if pandas.isna(v) else pytest.approx(v) for v in expected] == [
        None if v is None else v for v in got
    ]


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        (dict(function=CUMULATIVE_FUNCTIONS.SUM, skipna=True), FRAME["x"].cumsum()),
        (dict(function=CUMULATIVE_FUNCTIONS.MAX, skipna=True), FRAME["x"].cummax()),
        (
            dict(function=CUMULATIVE_FUNCTIONS.MIN, skipna=False),
            FRAME["x"].cummin(skipna=False),
        ),
        (dict(function="SUM", skipna=True, window=2), FRAME["x"].rolling(2).sum()),
        (
            dict(function="AVG", skipna=True, window=3, agg_kwargs={"min_periods": 1}),
            FRAME["x"].rolling(3, min_periods=1).mean(),
        ),
        (
            dict(function="STDDEV", skipna=True, window=1, expanding=True),
            FRAME["x"].expanding().std(),
        ),
        (
            dict(function="COUNT", skipna=True, window=1, expanding=True),
            FRAME["x"].expanding().count(),
        ),
        (
            dict(
                function="MAX",
                skipna=True,
                window=3,
                agg_kwargs={"center": True, "min_periods": 1},
            ),
            FRAME["x"].rolling(3, center=True, min_periods=1).max(),
        ),
        # a pair's statistic from the means over the rows where both values are present
        (dict(function="COV", skipna=True, window=3, other_col="n"), FRAME["x"].rolling(3).cov(FRAME["n"])),
        (
            dict(function="CORR", skipna=True, window=1, expanding=True, other_col="n"),
            FRAME["x"].expanding().corr(FRAME["n"]),
        ),
    ],
)
def test_windows(d, smoke, kwargs, expected):
    sql = d.generate_window_function(col="x", **kwargs)
    assert_writes_back(f"SELECT {sql} FROM t")
    assert same(column(smoke, sql), expected)


def test_rows_away(d, smoke):
    for periods in (1, -2):
        sql = d.generate_shift("n", periods, 0)
        assert_writes_back(f"SELECT {sql} FROM t")
        assert column(smoke, sql) == FRAME["n"].shift(periods, fill_value=0).tolist()
    assert same(column(smoke, d.generate_diff("x", 1)), FRAME["x"].diff())
    # Integer division would truncate: the quotient is of floats.
    assert "CAST([n] AS FLOAT) / CAST(LAG([n], 1)" in d.generate_pct_change("n", 1)
    assert same(column(smoke, d.generate_pct_change("n", 1)), FRAME["n"].pct_change())


def test_running_products_are_exact_or_refused_where_they_run(d, smoke):
    sql = d.generate_window_function(function=CUMULATIVE_FUNCTIONS.PROD, col="x", skipna=True)
    assert_writes_back(f"SELECT {sql} FROM t")
    assert same(column(smoke, sql), FRAME["x"].cumprod())
    whole = d.generate_window_function(
        function=CUMULATIVE_FUNCTIONS.PROD, col="n", skipna=True, agg_kwargs={"whole_numbers": True}
    )
    assert same(column(smoke, whole), FRAME["n"].cumprod())
    # A product NumPy rounds fails the statement with its coded message, as a value it cannot
    # answer: SQL Server names the text it could not make a whole number.
    assert "AS INT)" in sql and "N'cumprod() of floats whose running product" in sql


def test_refused_windows(d):
    with pytest.raises(ValueError, match=r"CORR of a window needs a second column \[MARLIX-"):
        d.generate_window_function(function="CORR", col="x", skipna=True, window=2)


@pytest.mark.parametrize(
    "function, label, expected, survives",
    [
        (REDUCE_FUNCTION.SUM, "x", FRAME["x"].sum(), True),
        (
            REDUCE_FUNCTION.MEAN,
            "n",
            FRAME["n"].mean(),
            True,
        ),  # AVG of BIGINT truncates on SQL Server
        (REDUCE_FUNCTION.COUNT, "s", FRAME["s"].count(), True),
        (REDUCE_FUNCTION.STANDARD_DEVIATION, "x", FRAME["x"].std(), True),
        (
            REDUCE_FUNCTION.VARIANCE,
            "n",
            FRAME["n"].var(),
            True,
        ),  # VAR read as DuckDB's VAR_SAMP
        (REDUCE_FUNCTION.MIN, "x", FRAME["x"].min(), True),
        (REDUCE_FUNCTION.COUNT_UNIQUE_EXCLUDING_NULL, "s", FRAME["s"].nunique(), True),
        (
            REDUCE_FUNCTION.COUNT_UNIQUE_INCLUDING_NULL,
            "s",
            FRAME["s"].nunique(dropna=False),
            True,
        ),
        # no product aggregate: the sign, then the exponential of the summed logarithms
        (REDUCE_FUNCTION.PROD, "x", FRAME["x"].prod(), True),
        (REDUCE_FUNCTION.PROD, "n", FRAME["n"].prod(), True),  # whole, not 59.99999
        (REDUCE_FUNCTION.SKEW, "x", FRAME["x"].skew(), True),
        (REDUCE_FUNCTION.KURTOSIS, "x", FRAME["x"].kurt(), True),
        # PERCENTILE_CONT is a window only: taken over all rows, then one of them
        (REDUCE_FUNCTION.MEDIAN, "n", FRAME["n"].median(), True),
    ],
)
def test_reductions(d, smoke, function, label, expected, survives):
    sql = d.generate_column_wise_reduce_node_command(
        function, [label], "SELECT * FROM t"
    )
    assert sql.startswith(
        "SELECT MIN(0) AS [_MARLIX_ROW_NUMBER_], MIN(0) AS [_MARLIX_ROW_LABELS_], "
    )
    assert_writes_back(sql)
    if survives:
        (row,) = smoke_run(smoke, sql, SCHEMA)
        assert row[2] == pytest.approx(expected)


def test_products_with_a_zero_or_no_values_and_quantiles(d, smoke):
    # A zero makes the product 0 (no logarithm taken of it), no values make it 1.
    for where, expected in (("", FRAME["x"].prod()), ("WHERE [n] = 4 OR [n] = 5", 0.0), ("WHERE [n] > 9", 1.0)):
        rows = smoke_run(
            smoke,
            d.generate_column_wise_reduce_node_command(
                REDUCE_FUNCTION.PROD, ["x"], f"SELECT CASE WHEN [n] = 5 THEN 0 ELSE [x] END AS [x], [n] FROM t {where}"
            ),
            {"t": SCHEMA["t"]},
        )
        assert rows[0][2] == pytest.approx(expected if where else FRAME["x"].where(FRAME["n"] != 5, 0).prod())
    quantile = d.generate_column_wise_reduce_node_command(REDUCE_FUNCTION.PERCENTILE, ["x"], "SELECT * FROM t", 0.25)
    assert_writes_back(quantile)
    assert smoke_run(smoke, quantile, SCHEMA)[0][2] == pytest.approx(FRAME["x"].quantile(0.25))
    # Other interpolations than the linear one are not PERCENTILE_CONT's: the values are
    # numbered in order, and the row at the quantile's position holds the answer.
    for interpolation in ("lower", "higher", "nearest", "midpoint"):
        for q in (0.25, 0.5, 1):
            picked = d.generate_column_wise_reduce_node_command(
                REDUCE_FUNCTION.PERCENTILE, ["x"], "SELECT * FROM t", q, {"interpolation": interpolation}
            )
            assert_writes_back(picked)
            expected = FRAME["x"].quantile(q, interpolation=interpolation)
            assert smoke_run(smoke, picked, SCHEMA)[0][2] == pytest.approx(expected), (interpolation, q)


@pytest.mark.parametrize(
    "expression, dtype, value",
    [
        # Every digit of a float is kept.
        ("CAST(0.1 AS FLOAT) / 3", np.dtype("float64"), 0.1 / 3),
        ("CAST(NULL AS FLOAT)", np.dtype("float64"), None),
        ("CAST(-7 AS BIGINT)", np.dtype("int64"), -7),
        ("CAST(0 AS BIT)", np.dtype(bool), False),
        # A text's quotes, backslashes and line breaks are escaped.
        ("N'it''s \"q\" \\ \n'", np.dtype(object), 'it\'s "q" \\ \n'),
        ("CAST(NULL AS NVARCHAR(MAX))", np.dtype(object), None),
        # T-SQL's CAST drops the fraction (DuckDB's, which the smoke run reads, rounds it).
        (
            "CAST(1000000001.25 AS FLOAT)",
            pandas.DatetimeTZDtype("ns", "Asia/Tokyo"),
            pandas.Timestamp(1000000001, unit="ns", tz="UTC").tz_convert("Asia/Tokyo"),
        ),
    ],
    ids=["float", "missing float", "integer", "bit", "text", "missing text", "zoned datetime"],
)
def test_tagged_values_are_json_texts_read_back_as_their_values(d, smoke, expression, dtype, value):
    """SQL Server 2017 has no JSON_OBJECT: a cell of a column of values of several kinds is the
    JSON text of its tagged record, which the fetch reads back."""
    sql = "SELECT " + d.generate_tagged_value(expression, dtype) + " AS [v]"
    assert_writes_back(sql)
    (text,), = smoke_run(smoke, sql, SCHEMA)
    got = decode_tagged_object(text, MarlixError.MSSQL_CANNOT_DESERIALIZE_JSON_OBJECT)
    assert got == value if value is not None else got is None
    assert type(got) is type(value)


def test_the_most_frequent_values_are_counted_by_their_bytes_and_bits_read_back_as_numbers(d):
    """A text's values are counted apart where the collation finds them equal (case, trailing
    blanks), as pandas counts them; a bit's most frequent value is carried as a TINYINT, since
    the reductions read it back with MIN, which takes no bit."""
    sql = d.generate_most_frequent_source(
        "[t]", ["[b]", "[s]"], ["[_MARLIX_TOP_0_]", "[_MARLIX_TOP_1_]"], ["[C0]", "[C1]"], "[o]", ["[k]"],
        [np.dtype(bool), np.dtype(object)],
    )
    assert_writes_back(sql)
    tree = sqlglot.parse_one(sql, read="tsql")
    tops = {alias.alias: alias.this.this.this.sql("tsql") for alias in tree.find_all(sqlglot.exp.Alias)}
    assert (tops["_MARLIX_TOP_0_"], tops["_MARLIX_TOP_1_"]) == ("CAST([b] AS TINYINT)", "[s]")
    # Each value's first row, within its group and among the rows of an equal value.
    partitions = sorted(
        tuple(key.sql("tsql") for key in window.args["partition_by"])
        for window in tree.find_all(sqlglot.exp.Window)
        if isinstance(window.this, sqlglot.exp.Min)
    )
    assert partitions == [("[k]", "CAST(CAST([s] AS NVARCHAR(MAX)) AS VARBINARY(MAX))"), ("[k]", "[b]")]
    assert d.generate_reduction_column_transformation(REDUCE_FUNCTION.MOST_FREQUENT, "[_MARLIX_TOP_0_]") == "MIN([_MARLIX_TOP_0_])"


def test_refused_reductions(d):
    for function in (
        REDUCE_FUNCTION.MODE,
        REDUCE_FUNCTION.MEDIAN,  # as an aggregate: only the column-wise statement windows it
        REDUCE_FUNCTION.CORR,
    ):
        with pytest.raises(
            NotImplementedError,
            match=r"SQL Server reduction .* not implemented \[MARLIX-1000f4\]",
        ):
            d.generate_reduction_column_transformation(function, "[x]")
    # A whole ddof scales the population variance; another one is not built.
    with pytest.raises(NotImplementedError, match="ddof"):
        d.generate_reduction_column_transformation(
            REDUCE_FUNCTION.STANDARD_DEVIATION, "[x]", params_list={"ddof": 0.5}
        )


@pytest.mark.parametrize(
    "member, expected",
    [
        (MAP_FUNCTION.dt_year, FRAME["d"].dt.year),
        (MAP_FUNCTION.dt_month, FRAME["d"].dt.month),
        (MAP_FUNCTION.dt_dayofyear, FRAME["d"].dt.dayofyear),
        (MAP_FUNCTION.dt_second, FRAME["d"].dt.second),
        (MAP_FUNCTION.dt_week, FRAME["d"].dt.isocalendar().week),
        (MAP_FUNCTION.dt_quarter, FRAME["d"].dt.quarter),
        (
            MAP_FUNCTION.dt_dayofweek,
            FRAME["d"].dt.dayofweek,
        ),  # not DATEPART(weekday): DATEFIRST moves it
        (MAP_FUNCTION.dt_day_name, FRAME["d"].dt.day_name()),
        (MAP_FUNCTION.dt_month_name, FRAME["d"].dt.month_name()),
        # false where the reading is missing, as pandas gives for NaT
        (MAP_FUNCTION.dt_is_month_start, FRAME["d"].dt.is_month_start),
        (MAP_FUNCTION.dt_is_month_end, FRAME["d"].dt.is_month_end),
        (MAP_FUNCTION.dt_is_quarter_end, FRAME["d"].dt.is_quarter_end),
        (MAP_FUNCTION.dt_is_year_start, FRAME["d"].dt.is_year_start),
        (MAP_FUNCTION.dt_is_year_end, FRAME["d"].dt.is_year_end),
    ],
)
def test_datetime_fields(d, smoke, member, expected):
    template = d.generate_map_function(member, ["{0}"])
    sql = fill_map_template(template, "[d]")
    assert_writes_back(f"SELECT {sql} FROM t")
    assert column(smoke, sql) == [None if pandas.isna(v) else v for v in expected]


# Instants around US/Eastern's clock changes of 2024, and one before the year from which SQL
# Server's Windows zone keeps its rules.
INSTANTS = pandas.Series(
    pandas.to_datetime(["2024-03-10 06:59", "2024-03-10 07:00", None, "2024-11-03 05:30", "2024-11-03 06:30"], utc=True)
)


@pytest.mark.parametrize(
    "zone, form",
    [
        ("UTC", "([z] AT TIME ZONE 'UTC')"),
        ("Etc/GMT+5", "SWITCHOFFSET([z], '-05:00')"),
        ("US/Eastern", " AT TIME ZONE 'Eastern Standard Time')"),
        ("Asia/Kolkata", " AT TIME ZONE 'India Standard Time')"),
        ("Australia/Lord_Howe", " AT TIME ZONE 'Lord Howe Standard Time')"),
    ],
)
def test_zoned_fields_are_read_on_the_clock_of_the_windows_zone_of_the_same_rules(d, zone, form):
    hour = fill_map_template(d.generate_map_function(MAP_FUNCTION.dt_hour, ["{0}", zone]), "[z]")
    assert form in hour
    assert_writes_back(f"SELECT {hour} FROM t")
    con = duckdb.connect(config={"autoinstall_known_extensions": False, "autoload_known_extensions": False})
    con.register("instants", INSTANTS.to_frame("z"))
    got = [row[0] for row in smoke_run(con, f"SELECT {hour} FROM instants", {"instants": {"z": "DATETIMEOFFSET"}})]
    assert got == [None if pandas.isna(v) else v for v in INSTANTS.dt.tz_convert(zone).dt.hour]


def test_zones_and_years_sql_server_keeps_otherwise_are_refused(d):
    with pytest.raises(NotImplementedError, match=r"America/Sao_Paulo.*\[MARLIX-100135\]"):
        d.generate_map_function(MAP_FUNCTION.dt_hour, ["{0}", "America/Sao_Paulo"])
    # A reading before 2007 on US/Eastern's clock fails with the refusal's code where it is read.
    hour = fill_map_template(d.generate_map_function(MAP_FUNCTION.dt_hour, ["{0}", "US/Eastern"]), "[z]")
    con = duckdb.connect(config={"autoinstall_known_extensions": False, "autoload_known_extensions": False})
    con.execute("CREATE TABLE old AS SELECT TIMESTAMPTZ '2006-07-01 12:00:00+00' AS z")
    with pytest.raises(duckdb.Error, match=r"before 2007 in US/Eastern.*\[MARLIX-10011d\]"):
        smoke_run(con, f"SELECT {hour} FROM old", {"old": {"z": "DATETIMEOFFSET"}})
    # A new zone leaves the instants as they are; none gives the naive readings of UTC.
    kept = d.generate_map_function(MAP_FUNCTION.dt_tz_convert, ["{0}", "Asia/Tokyo", None])
    assert fill_map_template(kept, "[z]") == "[z]"
    naive = fill_map_template(d.generate_map_function(MAP_FUNCTION.dt_tz_convert, ["{0}", None, None]), "[z]")
    assert naive == "CAST(([z] AT TIME ZONE 'UTC') AS DATETIME2)"
    assert_writes_back(f"SELECT {naive} FROM t")


def test_affix_tests_compare_exactly(d, smoke):
    # '=' ignores case and trailing blanks under the usual collations: the bytes are compared.
    template = d.generate_map_function(
        MAP_FUNCTION.str_startswith, ["{0}", "ab ", None]
    )
    sql = fill_map_template(template, "[s]")
    assert (
        "CAST(CAST(N'ab ' AS NVARCHAR(MAX)) AS VARBINARY(MAX))" in sql
        and "(LEN(N'ab ' + N'x') - 1)" in sql
    )
    assert_writes_back(f"SELECT {sql} FROM t")
    ends = fill_map_template(
        d.generate_map_function(MAP_FUNCTION.str_endswith, ["{0}", ("{b}", "c"), None]),
        "[s]",
    )
    assert "N'{b}'" in ends and " OR " in ends
    assert_writes_back(f"SELECT {ends} FROM t")
    with pytest.raises(NotImplementedError, match="na"):
        d.generate_map_function(MAP_FUNCTION.str_startswith, ["{0}", "a", "x"])
    # a missing text gives `na`
    assert column(smoke, fill_map_template(d.generate_map_function(MAP_FUNCTION.str_startswith, ["{0}", "a", False]), "[s]")) == [
        True, False, True, False, False
    ]  # fmt: skip


@pytest.mark.parametrize(
    "member, params, search",
    [
        (MAP_FUNCTION.str_find, ["a", None, None], "CHARINDEX(N'a' COLLATE Latin1_General_100_BIN2"),
        (MAP_FUNCTION.str_rfind, ["ab", 1, -1], "CHARINDEX(REVERSE(N'ab') COLLATE Latin1_General_100_BIN2"),
        (MAP_FUNCTION.str_removeprefix, ["a "], "CAST(CAST(N'a ' AS NVARCHAR(MAX)) AS VARBINARY(MAX))"),
        (MAP_FUNCTION.str_removesuffix, ["B"], "CAST(CAST(N'B' AS NVARCHAR(MAX)) AS VARBINARY(MAX))"),
        # a pattern of one text only is searched for as that text
        (MAP_FUNCTION.str_contains, [r"a\.b", True, 0, None, True], "CHARINDEX(N'a.b' COLLATE Latin1_General_100_BIN2"),
        (MAP_FUNCTION.str_replace, ["a", "b", -1, None, 0, False], "REPLACE([s] COLLATE Latin1_General_100_BIN2, N'a', N'b')"),
        (MAP_FUNCTION.str_count, ["ab", 0], "REPLACE([s] COLLATE Latin1_General_100_BIN2, N'ab', N'')"),
    ],
)
def test_searches_and_affixes_match_code_points(d, member, params, search):
    # SQL Server's usual collations find 'a' in 'A' and take 'ab  ' = 'ab': a search runs
    # under a binary collation and an affix is compared as bytes.
    sql = fill_map_template(d.generate_map_function(member, ["{0}"] + params), "[s]")
    assert search in sql
    assert_writes_back(f"SELECT {sql} FROM t")


@pytest.mark.parametrize(
    "member, params, pandas_call",
    [
        # the text is kept from the other side by a character not stripped: 'x' or the next
        (MAP_FUNCTION.str_lstrip, ["x"], lambda s: s.str.lstrip("x")),
        (MAP_FUNCTION.str_rstrip, ["xy"], lambda s: s.str.rstrip("xy")),
        (MAP_FUNCTION.str_lstrip, [" xyzXYZ"], lambda s: s.str.lstrip(" xyzXYZ")),
        (MAP_FUNCTION.str_rstrip, [None], lambda s: s.str.rstrip()),
        (MAP_FUNCTION.str_rstrip, [""], lambda s: s.str.rstrip("")),
        (MAP_FUNCTION.str_isupper, [], lambda s: s.str.isupper()),
        (MAP_FUNCTION.str_islower, [], lambda s: s.str.islower()),
        # deletions first, then the one-for-one replacements
        (MAP_FUNCTION.str_translate, [{ord("x"): None, ord("a"): "x", ord("1"): "", ord("b"): ord("y")}],
         lambda s: s.str.translate({ord("x"): None, ord("a"): "x", ord("1"): "", ord("b"): ord("y")})),
        # a longer replacement holding a character the table changes waits for that change
        (MAP_FUNCTION.str_translate, [{ord("a"): "<a>", ord("<"): "[", ord(" "): None}],
         lambda s: s.str.translate({ord("a"): "<a>", ord("<"): "[", ord(" "): None})),
        # character by character over the text's positions, the empty text among them
        (MAP_FUNCTION.str_swapcase, [], lambda s: s.str.swapcase()),
        # each character beside the one before it
        (MAP_FUNCTION.str_title, [], lambda s: s.str.title()),
        (MAP_FUNCTION.str_istitle, [], lambda s: s.str.istitle()),
        # a step forwards or backwards, bounds past either end or counted from it
        (MAP_FUNCTION.str_slice, [1, None, 2], lambda s: s.str[1::2]),
        (MAP_FUNCTION.str_slice, [-2, 20, 3], lambda s: s.str[-2:20:3]),
        (MAP_FUNCTION.str_slice, [None, None, -2], lambda s: s.str[::-2]),
        (MAP_FUNCTION.str_slice, [20, -9, -3], lambda s: s.str[20:-9:-3]),
        (MAP_FUNCTION.str_slice, [-2, 0, -1], lambda s: s.str[-2:0:-1]),
        (MAP_FUNCTION.str_join, ["-"], lambda s: s.str.join("-")),
        # the empty pattern before every character and at the end, or before the first n
        (MAP_FUNCTION.str_replace, ["", "|", -1, None, 0, False], lambda s: s.str.replace("", "|")),
        (MAP_FUNCTION.str_replace, ["", "|", 2, None, 0, False], lambda s: s.str.replace("", "|", n=2)),
    ],
)
def test_one_side_strips_case_tests_and_translate_as_pandas(d, smoke, member, params, pandas_call):
    sql = fill_map_template(d.generate_map_function(member, ["{0}"] + params), "[s]")
    assert_writes_back(f"SELECT {sql} FROM w")
    got = [r[0] for r in smoke_run(smoke, f"SELECT {sql} FROM w ORDER BY [_MARLIX_ROW_NUMBER_]", SCHEMA)]
    assert got == [None if v is None else v for v in pandas_call(TEXTS)]


# Characters of both planes (a supplementary one is a pair of UTF-16 units to LIKE), and texts
# that mix them: letters, decimals, other digits and numbers of each plane.
CLASS_TEXTS = pandas.Series(
    [chr(c) for c in range(1, 0x32000, 89) if not 0xD800 <= c <= 0xDFFF]
    + ["", None, "a1", "a b", "\U0001d7d8\U0001d7d9", "\U00010400b", "a\U0001f600", "\u0661\u0662", "\u00b2", "\u00bd",
       "\U00020000", "\U0001f100", "\U0001d360", "x\U00010a40", "\U000104a0\U0001d7ce"],
    name="s",
)


@pytest.mark.parametrize("name", ["isalnum", "isalpha", "isdecimal", "isdigit", "isnumeric"])
def test_character_classes_hold_pythons_characters_of_every_plane(d, smoke, name):
    smoke.register("class_texts", CLASS_TEXTS.to_frame().assign(_MARLIX_ROW_NUMBER_=range(len(CLASS_TEXTS))))
    sql = fill_map_template(d.generate_map_function(getattr(MAP_FUNCTION, "str_" + name), ["{0}"]), "[s]")
    query = f"SELECT {sql} FROM class_texts ORDER BY [_MARLIX_ROW_NUMBER_]"
    assert_writes_back(query)
    got = [r[0] for r in smoke_run(smoke, query, {"class_texts": SCHEMA["w"]})]
    expected = [None if v is None else getattr(v, name)() for v in CLASS_TEXTS]
    assert [(text, g) for text, g, e in zip(CLASS_TEXTS, got, expected) if g != e] == []


_UNIT = "[^\u0001-\ud7ff\ue000-\uffff]"  # one surrogate


@pytest.mark.parametrize(
    "pattern, flags, likes",
    [
        # a set escapes what LIKE reads, and a dot is one unit of the plane or a surrogate pair
        ("[]^a-]c", 0, ["%[!-!]!^a]c%"]),
        # (what LIKE reads inside a set stands alone, escaped)
        ("a.b", 0, ['%a[\u0001-\t\u000b- !!"-,!-.-Z![\\!]!^_-\ud7ff\ue000-\uffff]b%', f"%a{_UNIT}{_UNIT}b%"]),
        # case partners, a repetition at an open end, and "$" before a last line break
        ("(?i)k+$", 0, ["%[Kk\u212a]", "%[Kk\u212a]\n"]),
        ("a+b", 0, ["%ab%"]),
        ("^x|y", re.MULTILINE, ["x%", "%\nx%", "%y%"]),
    ],
)
def test_patterns_without_a_regex_are_likes(d, pattern, flags, likes):
    sql = fill_map_template(d.generate_map_function(MAP_FUNCTION.str_contains, ["{0}", pattern, True, flags, None, True]), "[s]")
    assert_writes_back(f"SELECT {sql} FROM t")
    tree = sqlglot.parse_one(f"SELECT {sql} FROM t", read="tsql")
    assert sorted(like.expression.this for like in tree.find_all(sqlglot.exp.Like)) == sorted(likes)


@pytest.mark.parametrize("pattern", [r"\w", "ba+c", "[\U00010000-\U00010400]", "a$b"])
def test_patterns_like_cannot_say_are_refused(d, pattern):
    with pytest.raises(NotImplementedError, match=r"no regular expressions.*\[MARLIX-"):
        d.generate_map_function(MAP_FUNCTION.str_contains, ["{0}", pattern, True, 0, None, True])


@pytest.mark.parametrize("pattern", ["x", '"{', "aa"])
def test_findall_of_a_text_lists_its_copies(d, smoke, pattern):
    texts = pandas.Series(['x"{aaax"{', "", None, "b"], name="s")
    sql = fill_map_template(d.generate_map_function(MAP_FUNCTION.str_findall, ["{0}", pattern, 0]), "[s]")
    length = d.generate_list_length(f"({sql})")
    rows = smoke_run(
        smoke, f"SELECT {sql}, {length} FROM (VALUES {', '.join(d.format_value(v) for v in texts)}) AS t([s])", {}
    )
    got = [None if v is None else decode_tagged_object(v, MarlixError.MSSQL_CANNOT_DESERIALIZE_JSON_OBJECT) for v, _ in rows]
    assert got == [None if v is None else re.findall(re.escape(pattern), v) for v in texts]
    assert [n for _, n in rows] == [None if v is None else len(re.findall(re.escape(pattern), v)) for v in texts]


@pytest.mark.parametrize("n", [-1, 1, 2, 9])
def test_split_at_the_empty_pattern_lists_each_character(d, smoke, n):
    texts = pandas.Series(['a"b\\', "", None, "x"], name="s")
    sql = fill_map_template(d.generate_map_function(MAP_FUNCTION.str_split, ["{0}", "", n, False]), "[s]")
    length = d.generate_list_length(f"({sql})")
    values = ", ".join(f"({i}, {d.format_value(v)})" for i, v in enumerate(texts))
    statement = f"SELECT {sql}, {length} FROM (VALUES {values}) AS t([i], [s]) ORDER BY [i]"
    assert_writes_back(statement)
    rows = smoke_run(smoke, statement, {})
    expected = texts.str.split("", n=n)
    assert [None if v is None else decode_tagged_object(v, MarlixError.MSSQL_CANNOT_DESERIALIZE_JSON_OBJECT) for v, _ in rows] == [
        None if v is None else v for v in expected
    ]
    assert [k for _, k in rows] == [None if v is None else len(v) for v in expected]


@pytest.mark.parametrize("bounds", [(None, None, -1), (None, None, -2), (3, 0, -1), (-1, None, -2), (1, None, 3), (2, 9, 1)])
def test_slices_of_lists_by_any_step_keep_their_pieces(d, smoke, bounds):
    # Pieces holding a quote, a backslash and a slash are read out of the list and written back.
    texts = pandas.Series(['a"b,c\\,d/e,f', "", None, "x", ",,"], name="s")
    split = fill_map_template(d.generate_map_function(MAP_FUNCTION.str_split, ["{0}", ",", -1, False]), "[s]")
    sql = fill_map_template(d.generate_map_function(MAP_FUNCTION.str_list_slice, ["{0}", *bounds]), f"({split})")
    length = d.generate_list_length(f"({sql})")
    values = ", ".join(f"({i}, {d.format_value(v)})" for i, v in enumerate(texts))
    statement = f"SELECT {sql}, {length} FROM (VALUES {values}) AS t([i], [s]) ORDER BY [i]"
    assert_writes_back(statement)
    rows = smoke_run(smoke, statement, {})
    expected = [None if v is None else v.split(",")[slice(*bounds)] for v in texts]
    assert [None if v is None else decode_tagged_object(v, MarlixError.MSSQL_CANNOT_DESERIALIZE_JSON_OBJECT) for v, _ in rows] == expected
    assert [k for _, k in rows] == [None if v is None else len(v) for v in expected]


def test_uploaded_lists_of_texts_are_read_by_the_list_functions(d, smoke):
    from marlix.engines.mssql.connection import _tagged_list_text

    # Pieces holding the list's own break, quotes, backslashes, a control character and more
    # than one UTF-16 unit; an empty piece and an empty list.
    lists = [['a","b', "\\", ""], ["x\x01y", "\U0001f600/"], [], ["one"]]
    texts = ", ".join(f"({i}, {d.format_value(_tagged_list_text(v))})" for i, v in enumerate(lists))
    calls = [
        (MAP_FUNCTION.str_list_len, [], len),
        (MAP_FUNCTION.str_list_join, ["+"], "+".join),
        (MAP_FUNCTION.str_list_get, [-1], lambda v: v[-1] if v else None),
        (MAP_FUNCTION.str_list_get, [1], lambda v: v[1] if len(v) > 1 else None),
    ]
    for function, arguments, python in calls:
        sql = fill_map_template(d.generate_map_function(function, ["{0}", *arguments]), "[l]")
        statement = f"SELECT {sql} FROM (VALUES {texts}) AS t([i], [l]) ORDER BY [i]"
        assert_writes_back(statement)
        assert [r[0] for r in smoke_run(smoke, statement, {})] == [python(v) for v in lists], function
    # Read back, each list is what was uploaded.
    assert [decode_tagged_object(_tagged_list_text(v), MarlixError.MSSQL_CANNOT_DESERIALIZE_JSON_OBJECT) for v in lists] == lists


def test_replace_by_patterns_in_turn_without_a_regex(d, smoke):
    texts = pandas.DataFrame({"s": TEXTS})
    patterns, values = [r"^x", r"a\.", r"\Ay"], ["<", "!", ""]
    sql = d.generate_regex_replace_values("s", patterns, values)
    got = [r[0] for r in smoke_run(smoke, f"SELECT {sql} FROM w ORDER BY [_MARLIX_ROW_NUMBER_]", SCHEMA)]
    expected = texts.replace({"s": dict(zip(patterns, values))}, regex=True)["s"]
    assert got == [None if v is None else v for v in expected]
    for pattern, value in [(r"\w", "x"), ("a", r"\1"), ("", "-")]:
        with pytest.raises(NotImplementedError, match=r"no regular expressions.*\[MARLIX-"):
            d.generate_regex_replace_values("s", [pattern], [value])


def test_one_side_strip_and_translate_refusals(d):
    with pytest.raises(NotImplementedError, match=r"\[MARLIX-"):
        d.generate_map_function(MAP_FUNCTION.str_lstrip, ["{0}", "xyzXYZ0123456789"])
    # each replacement holds the other's character: no order of REPLACEs gives Python's answer
    with pytest.raises(NotImplementedError, match=r"replacements hold characters it replaces"):
        d.generate_map_function(MAP_FUNCTION.str_translate, ["{0}", {97: "bb", 98: "a"}])
    with pytest.raises(TypeError, match=r"needs a mapping"):
        d.generate_map_function(MAP_FUNCTION.str_translate, ["{0}", "ab"])


@pytest.mark.parametrize(
    "member, text",
    [
        (MAP_FUNCTION.str_swapcase, "\u03a3x"),
        # a cased letter that no case map changes
        (MAP_FUNCTION.str_title, "a\u00aab"),
        (MAP_FUNCTION.str_istitle, "A\u00aab"),
        (MAP_FUNCTION.str_istitle, "\u01c5x"),
    ],
    ids=["capital sigma", "title after", "istitle after", "istitle of title case"],
)
def test_a_case_of_a_character_sql_server_maps_otherwise_is_refused_where_it_occurs(d, smoke, member, text):
    sql = fill_map_template(d.generate_map_function(member, ["{0}"]), "[s]")
    smoke.register("cased", pandas.DataFrame({"s": ["ab", text], "_MARLIX_ROW_NUMBER_": [0, 1]}))
    with pytest.raises(Exception, match=r"(title|swapcase)\(\) of a text holding a character.*\[MARLIX-10011d\]"):
        smoke_run(smoke, f"SELECT {sql} FROM cased", {**SCHEMA, "cased": SCHEMA["w"]})


@pytest.mark.parametrize(
    "member, python, text",
    [
        # title case is neither upper nor lower case; a letter upper-cased to two; a digraph's title case
        (MAP_FUNCTION.str_swapcase, str.swapcase, "x\u01c5"),
        (MAP_FUNCTION.str_swapcase, str.swapcase, "stra\u00dfe"),
        (MAP_FUNCTION.str_title, str.title, "\u01c6x"),
    ],
    ids=["title case", "sharp s", "title of a digraph"],
)
def test_a_case_python_maps_from_its_tables_is_pythons(d, smoke, member, python, text):
    sql = fill_map_template(d.generate_map_function(member, ["{0}"]), "[s]")
    smoke.register("cased", pandas.DataFrame({"s": ["ab", text], "_MARLIX_ROW_NUMBER_": [0, 1]}))
    rows = smoke_run(smoke, f"SELECT {sql} FROM cased ORDER BY [_MARLIX_ROW_NUMBER_]", {**SCHEMA, "cased": SCHEMA["w"]})
    assert [row[0] for row in rows] == [python("ab"), python(text)]


CATEGORY_VALUES = {
    "texts": ["", "a", " ", None],
    "whole numbers": [0, 3, -1, None],
    "floats": [0.0, -0.5, 2.0, None],
    "booleans": [False, True, True, None],
    "datetimes": pandas.to_datetime(["1970-01-01 00:00:00", "2020-01-02 00:00:00", "1969-12-31 23:59:59", None]),
    "zoned datetimes": pandas.to_datetime(["1970-01-01 00:00:00", "2020-01-02 00:00:00", "1969-12-31 23:59:59", None]).tz_localize("UTC"),
}


@pytest.mark.parametrize("values", CATEGORY_VALUES.values(), ids=CATEGORY_VALUES.keys())
def test_the_truth_of_a_category_is_that_of_its_value(d, smoke, values):
    series = pandas.Series(values).astype("category")
    truth = d.generate_truthy_value("[c]", series.dtype)
    rows = ", ".join(f"({i}, {d.format_value(v)})" for i, v in enumerate(series.astype(object)))
    statement = f"SELECT {truth} FROM (VALUES {rows}) AS t([i], [c]) ORDER BY [i]"
    assert_writes_back(statement)
    # NumPy's truth of a value: a datetime's is that of its count from the epoch.
    numpy_values = pandas.Series(values).astype(object).map(lambda v: v.value if isinstance(v, pandas.Timestamp) else v)
    assert [r[0] for r in smoke_run(smoke, statement, {})] == [None if pandas.isna(v) else bool(v) for v in numpy_values]


def test_the_truth_of_categories_of_other_values_is_refused(d):
    intervals = pandas.Series(pandas.interval_range(0, 2)).astype("category")
    with pytest.raises(NotImplementedError, match=r"truth value of a category column of interval.*\[MARLIX-"):
        d.generate_truthy_value("[c]", intervals.dtype)


def test_date_days_are_dateadd_and_datediff(d, smoke):
    later = d.generate_date_plus_days("CAST([d] AS DATE)", -3)
    between = d.generate_days_between_dates("CAST([d] AS DATE)", "CAST('2020-12-30' AS DATE)")
    assert later == "DATEADD(day, -3, CAST([d] AS DATE))"
    assert between == "DATEDIFF(day, CAST('2020-12-30' AS DATE), CAST([d] AS DATE))"
    got = smoke_run(smoke, f"SELECT {later}, {between} FROM t ORDER BY [_MARLIX_ROW_NUMBER_]", SCHEMA)
    dates = FRAME["d"].dt.normalize()
    assert [r[1] for r in got] == [None if pandas.isna(v) else v.days for v in dates - pandas.Timestamp("2020-12-30")]
    # (DuckDB's DATEADD gives a timestamp where SQL Server's keeps the DATE)
    assert [None if r[0] is None else pandas.Timestamp(r[0]) for r in got] == [
        None if pandas.isna(v) else v - pandas.Timedelta(days=3) for v in dates
    ]


def test_python_text_sizes_follow_the_widest_character(d, smoke):
    texts = ["naïve ✓", "😀x", "", "café", "ab  ", None]
    smoke.register("sizes", pandas.DataFrame({"s": texts, "_MARLIX_ROW_NUMBER_": range(len(texts))}))
    sql = d.generate_python_text_size("[s]")
    statement = f"SELECT {sql} FROM u ORDER BY [_MARLIX_ROW_NUMBER_]"
    assert_writes_back(statement)
    got = [r[0] for r in smoke_run(smoke, statement.replace("FROM u", "FROM sizes"), {**SCHEMA, "sizes": SCHEMA["w"]})]
    # Python's figure for texts freshly decoded, as they come from a database (an encoded one
    # keeps its UTF-8 form beside it).
    assert got == [16 if t is None else sys.getsizeof(t.encode().decode()) for t in texts]


def test_map_functions_not_written_in_tsql_are_refused(d):
    with pytest.raises(
        NotImplementedError,
        match=r"SQL Server generate_str_encode not implemented \[MARLIX-1000f4\]",
    ):
        d.generate_map_function(MAP_FUNCTION.str_encode, ["{0}"])


GROUPS = pandas.DataFrame({"k": ["b", "a", None, "b", "a"], "v": [1, 2, 3, 4, None]})


@pytest.fixture(scope="module")
def grouped():
    con = duckdb.connect(
        config={
            "autoinstall_known_extensions": False,
            "autoload_known_extensions": False,
        }
    )
    con.register("frame", GROUPS.assign(_MARLIX_ROW_NUMBER_=range(len(GROUPS))))
    con.execute("CREATE TABLE g AS SELECT * FROM frame")
    yield con
    con.close()


@pytest.mark.parametrize("sort", [True, False])
def test_groupby_aggregation(d, grouped, sort):
    from marlix.core.common import GROUPBY_FUNCTIONS

    sql = d.generate_groupby_command(
        "SELECT * FROM g",
        ["k", "v"],
        {"v": GROUPBY_FUNCTIONS.MEAN},
        ["k"],
        "_MARLIX_ROW_NUMBER_",
        "_R_",
        sort,
        {},
        {},
        True,
        None,
    )
    assert_writes_back(sql)
    rows = smoke_run(
        grouped,
        sql + " ORDER BY [_R_]",
        {"g": {"k": "NVARCHAR(MAX)", "v": "FLOAT", "_MARLIX_ROW_NUMBER_": "BIGINT"}},
    )
    expected = GROUPS.groupby("k", sort=sort)["v"].mean()
    assert [(k, v) for k, v, _ in rows] == list(expected.items())
    counted = d.generate_groupby_command(
        "SELECT * FROM g",
        ["k", "v"],
        {"v": GROUPBY_FUNCTIONS.NUNIQUE},
        ["k"],
        "o",
        "r",
        True,
        {},
        {},
        True,
        None,
    )
    # pandas' nunique leaves missing values out unless dropna=False.
    assert "COUNT_BIG(DISTINCT [v]) AS [v]" in counted
    with_missing = d.generate_groupby_command(
        "SELECT * FROM g",
        ["k", "v"],
        {"v": GROUPBY_FUNCTIONS.NUNIQUE},
        ["k"],
        "o",
        "r",
        True,
        {},
        {"dropna": False},
        True,
        None,
    )
    assert "IIF(COUNT_BIG(*) > COUNT_BIG([v]), 1, 0)" in with_missing
    assert (
        "ROW_NUMBER() OVER (ORDER BY CASE WHEN [k] IS NULL THEN 1 ELSE 0 END, [k] ASC) - 1 AS [r]"
        in counted
    )


@pytest.mark.parametrize(
    "function, kwargs, pandas_answer",
    [
        ("FIRST", {}, lambda g: g.first()),
        ("LAST", {}, lambda g: g.last()),
        ("MEDIAN", {}, lambda g: g.median()),
        ("QUANTILE", {"q": 0.75}, lambda g: g.quantile(0.75)),
        ("PROD", {}, lambda g: g.prod()),
        ("SKEW", {}, lambda g: g.skew()),
        ("IDXMAX", {"label_column": "_MARLIX_ROW_NUMBER_"}, lambda g: g.idxmax()),
    ],
)
def test_groupby_reductions_taken_as_windows_or_from_sums(d, grouped, function, kwargs, pandas_answer):
    from marlix.core.common import GROUPBY_FUNCTIONS

    # Missing values pass over in first and last; a group of one value has no skew.
    frame = pandas.DataFrame({"k": ["b", "a", "a", "b", "a", "c"], "v": [None, 2.0, -3.0, 4.0, 7.0, None]})
    grouped.register("frame6", frame.assign(_MARLIX_ROW_NUMBER_=range(len(frame))))
    sql = d.generate_groupby_command(
        "SELECT * FROM frame6", ["k", "v"], {"v": getattr(GROUPBY_FUNCTIONS, function)}, ["k"],
        "_MARLIX_ROW_NUMBER_", "_R_", True, {}, kwargs, True, None,
    )  # fmt: skip
    assert_writes_back(sql)
    rows = smoke_run(
        grouped,
        sql + " ORDER BY [_R_]",
        {"frame6": {"k": "NVARCHAR(MAX)", "v": "FLOAT", "_MARLIX_ROW_NUMBER_": "BIGINT"}},
    )
    expected = pandas_answer(frame.groupby("k")["v"]) if function != "IDXMAX" else pandas.Series({"a": 4, "b": 3, "c": None})
    assert [k for k, _, _ in rows] == list(expected.index)
    assert same([v for _, v, _ in rows], expected)


@pytest.mark.parametrize(
    "start, end, include_start, include_end",
    [("00:00:00", "10:20:30", True, True), ("00:00:00", "10:20:30", True, False), ("23:00:00", "01:00:00", True, True)],
)
def test_time_of_day_filter_as_between_time(d, smoke, start, end, include_start, include_end):
    def micros(text):
        t = pandas.Timestamp("2000-01-01 " + text)
        return (t.hour * 3600 + t.minute * 60 + t.second) * 1_000_000

    where = d.generate_time_of_day_filter(
        "d", pandas.api.types.pandas_dtype("datetime64[ns]"), micros(start), micros(end), include_start, include_end
    )
    assert_writes_back(f"SELECT [n] FROM t {where}")
    got = [r[0] for r in smoke_run(smoke, f"SELECT [n] FROM t {where} ORDER BY [_MARLIX_ROW_NUMBER_]", SCHEMA)]
    inclusive = {(True, True): "both", (True, False): "left"}[(include_start, include_end)]
    assert got == FRAME.set_index("d").between_time(start, end, inclusive=inclusive)["n"].tolist()


def test_membership_and_dropna(d, smoke):
    isin = d.generate_isin_collection_expression(
        "s", pandas.api.types.pandas_dtype("object"), ["ab", None]
    )
    assert_writes_back(f"SELECT {isin} FROM t")
    assert column(smoke, isin) == FRAME["s"].isin(["ab", None]).tolist()
    # Texts are looked for by their bytes: "AB" and "ab  " equal "ab" under SQL Server's usual
    # collations, not in pandas.
    [looked_up] = sqlglot.parse_one(f"SELECT {isin}", read="tsql").find_all(exp.In)
    assert all(
        side.is_type("varbinary") or (isinstance(side, exp.Cast) and side.to.is_type("varbinary"))
        for side in [looked_up.this, *looked_up.expressions]
    )
    assert (
        d.generate_isin_collection_expression(
            "n", pandas.api.types.pandas_dtype("int64"), []
        )
        == "CAST(0 AS BIT)"
    )
    for how, thresh in (("any", None), ("all", None), ("any", 2)):
        where = d.generate_drop_na_rows_predicate(how, thresh, ["x", "s"])
        assert_writes_back(f"SELECT [n] FROM t {where}")
        got = [
            r[0]
            for r in smoke_run(
                smoke,
                f"SELECT [n] FROM t {where} ORDER BY [_MARLIX_ROW_NUMBER_]",
                SCHEMA,
            )
        ]
        kwargs = {"thresh": thresh} if thresh else {"how": how}
        assert got == FRAME.dropna(subset=["x", "s"], **kwargs)["n"].tolist()


@pytest.mark.parametrize(
    "member, params, pandas_reduction",
    [
        (REDUCE_FUNCTION.SUM, None, lambda f: f.sum(axis=1)),
        (REDUCE_FUNCTION.SUM, {"min_count": 2}, lambda f: f.sum(axis=1, min_count=2)),
        (REDUCE_FUNCTION.COUNT, None, lambda f: f.count(axis=1)),
        (REDUCE_FUNCTION.MAX, None, lambda f: f.max(axis=1)),
        (REDUCE_FUNCTION.MEAN, None, lambda f: f.mean(axis=1)),
        (REDUCE_FUNCTION.COUNT_UNIQUE_EXCLUDING_NULL, None, lambda f: f.nunique(axis=1)),
        (REDUCE_FUNCTION.MEDIAN, None, lambda f: f.median(axis=1)),
        (REDUCE_FUNCTION.PERCENTILE, {"percentile": 0.25}, lambda f: f.quantile(0.25, axis=1)),
        (
            REDUCE_FUNCTION.PERCENTILE,
            {"percentile": 0.5, "interpolation": "nearest"},
            lambda f: f.quantile(0.5, axis=1, interpolation="nearest"),
        ),
    ],
)
def test_row_wise_reductions_skip_missing_values(d, smoke, member, params, pandas_reduction):
    # No LEAST or GREATEST before SQL Server 2022, and a sum must not turn missing at one
    # missing value: the row's values are reduced as a column of their own.
    expression = d.generate_row_wise_reduce_expression(["x", "n"], member, params)
    assert_writes_back(f"SELECT {expression} FROM t")
    assert same(column(smoke, expression), pandas_reduction(FRAME[["x", "n"]]))


def test_row_wise_any_and_all_are_bits(d):
    for member in (REDUCE_FUNCTION.LOGICAL_OR, REDUCE_FUNCTION.LOGICAL_AND):
        assert_writes_back(f"SELECT {d.generate_row_wise_reduce_expression(['x', 'n'], member)} FROM t")
        assert d.generate_row_wise_reduce_expression([], member) in ("CAST(0 AS BIT)", "CAST(1 AS BIT)")


def test_columns_dropna_keeps_by_bits_and_an_empty_subset_counts_no_row(d):
    for how, thresh, subset in (("any", None, None), ("all", None, [1, 2]), ("any", 2, [])):
        items = d.generate_drop_na_columns_query(how, thresh, subset, "_MARLIX_ROW_NUMBER_", ["x", "s"])
        assert_writes_back(f"SELECT {items} FROM t")
    assert "1 = 0" in d.generate_drop_na_columns_query("all", None, [], "_MARLIX_ROW_NUMBER_", ["x"])


@pytest.mark.parametrize(
    "member, params",
    [
        (MAP_FUNCTION.str_contains, [r"\w+\s", True, 0, None, True]),
        (MAP_FUNCTION.str_count, ["a+", 0]),
        (MAP_FUNCTION.str_replace, ["a|b", "c", -1, None, 0, True]),
    ],
)
def test_patterns_that_need_a_regular_expression_are_refused(d, member, params):
    with pytest.raises(NotImplementedError, match=r"SQL Server 2017 has no regular expressions.*\[MARLIX-1000f4\]"):
        d.generate_map_function(member, ["{0}"] + params)


def test_a_replacement_of_infinities_changes_no_row(d):
    # The floats hold no infinity: replacing one leaves the column as it is (a window makes
    # them missing first), and only the other values are tested.
    inf = float("inf")
    assert d.generate_replace_values("x", [inf, -inf], [None, None]) == "[x]"
    sql = d.generate_replace_values("x", [inf, 1.5], [None, 2.0])
    assert "1.5" in sql and "inf" not in sql.lower()
    assert_writes_back(f"SELECT {sql} FROM t")
    with pytest.raises(TypeError, match=r"cannot hold an infinite float"):
        d.generate_replace_values("x", [1.5], [inf])


def test_epoch_nanoseconds_go_back_to_the_datetime_before_and_after_the_epoch(d, smoke):
    # DATEADD takes a 32-bit count: the nanoseconds go back as days, seconds and the rest,
    # each keeping the sign of a time before 1970.
    nanos = d.generate_epoch_nanoseconds("[d]")
    back = d.generate_datetime_from_epoch_nanoseconds(nanos, pandas.Series(FRAME["d"]).dtype)
    sql = f"SELECT {nanos}, {back} FROM t ORDER BY [_MARLIX_ROW_NUMBER_]"
    assert_writes_back(sql)
    got = smoke_run(smoke, sql, SCHEMA)
    assert [r[0] for r in got] == [None if pandas.isna(v) else v.value for v in FRAME["d"]]
    assert [None if r[1] is None else pandas.Timestamp(r[1]) for r in got] == [
        None if pandas.isna(v) else v for v in FRAME["d"]
    ]
    # A zoned result is the instant of that reading in UTC.
    zoned = d.generate_datetime_from_epoch_nanoseconds(nanos, pandas.DatetimeTZDtype(tz="US/Eastern"))
    got = smoke_run(smoke, f"SELECT {zoned} FROM t ORDER BY [_MARLIX_ROW_NUMBER_]", SCHEMA)
    assert [None if r[0] is None else pandas.Timestamp(r[0]) for r in got] == [
        None if pandas.isna(v) else v.tz_localize("UTC") for v in FRAME["d"]
    ]


@pytest.mark.parametrize("dividend, divisor", [(7, 2), (-7, 2), (7, -2), (-7, -2), (-6, 3), (0, -5)])
def test_integer_floor_division_and_wrapping_take_numpys_answer(d, smoke, dividend, divisor):
    # T-SQL has no MOD function and no comparison of two truths.
    quotient = d.generate_integer_floor_division(str(dividend), str(divisor))
    wrapped = d.generate_wrapped_integer(str(dividend * 100), 8, True)
    sql = f"SELECT {quotient}, {wrapped}"
    assert_writes_back(sql)
    assert smoke_run(smoke, sql, SCHEMA)[0] == (dividend // divisor, int(np.int64(dividend * 100).astype(np.int8)))


@pytest.mark.parametrize("count", [0, 1, 9, 10, 11, 100, 101])
def test_integer_series_holds_each_number_once(d, smoke, count):
    sql = d.generate_integer_series_query(count, ["a", "b"])
    assert_writes_back(sql)
    rows = smoke_run(smoke, sql, SCHEMA)
    assert sorted(rows) == [(n, n) for n in range(count)]


def test_remainder_takes_the_divisors_sign_and_refuses_past_2_53(d, smoke):
    pairs = [(7.5, 2.0), (-7.5, 2.0), (7.5, -2.0), (-7.5, -2.0), (6.0, 3.0), (-6.0, 3.0), (0.1, 0.03), (1.0, 0.0),
             (-3, 7), (3, -7), (2.0**52 + 1, 3.0)]
    sql = "SELECT " + d.generate_modulo("a", "b") + " FROM (VALUES " + ", ".join(
        f"({a!r}, {b!r}, {i})" for i, (a, b) in enumerate(pairs)) + ") AS v(a, b, i) ORDER BY i"
    assert_writes_back(sql)
    got = [row[0] for row in smoke.execute(to_duckdb(sqlglot.parse_one(sql, read="tsql"))).fetchall()]
    expected = [np.remainder(np.float64(a), np.float64(b)) if b else None for a, b in pairs]
    assert [None if v is None else (v, np.signbit(v)) for v in got] == [
        None if v is None else (v, np.signbit(v)) for v in expected
    ]
    with pytest.raises(duckdb.ConversionException, match=r"pass 2\*\*53 .*\[MARLIX-"):
        smoke.execute(to_duckdb(sqlglot.parse_one(
            "SELECT " + d.generate_modulo("a", "b") + " FROM (VALUES (1e17, 3.0)) AS v(a, b)", read="tsql")))


def test_quotients_are_of_floats_and_a_zero_divisor_is_refused_where_a_value_meets_it(d, smoke):
    # T-SQL's '/' of whole numbers truncates; pandas divides in floating point.
    assert same(column(smoke, d.generate_division("[n]", "CAST(2 AS BIGINT)")), FRAME["n"] / 2)
    # A missing dividend over zero stays missing (pandas' NaN); every other quotient is computed.
    dividend = "IIF([n] = 1, NULL, [x])"
    assert same(column(smoke, d.generate_division(dividend, "[n] - 1")), FRAME["x"].where(FRAME["n"] != 1) / (FRAME["n"] - 1))
    # pandas' infinity or NaN of a present value over zero: no SQL Server float holds either.
    for dividend in ("[n]", "[n] - [n]"):
        with pytest.raises(duckdb.ConversionException, match=r"A division by zero.*\[MARLIX-10011d\]"):
            column(smoke, d.generate_division(dividend, "[n] - 1"))


def test_conditions_become_bits_and_bits_conditions_with_unknown_kept_missing(d, smoke):
    # x > 1 is unknown where x is missing: its bit is missing there, not false.
    bit = d.generate_condition_as_value("[x] > 1")
    assert column(smoke, bit) == [True, None, False, True, False]
    # A bit as a WHERE condition, its complement too, and a bit compared as a value.
    for kept, where in (
        ([1.5, 4.0], d.generate_value_as_condition(bit)),
        ([-2.0, 0.25], d.generate_value_as_condition(f"(~{bit})")),
        ([1.5, -2.0, 4.0, 0.25], d.generate_value_as_condition(d.generate_condition_as_value(f"{bit} = {bit}"))),
    ):
        statement = f"SELECT [x] FROM t WHERE {where} ORDER BY [_MARLIX_ROW_NUMBER_]"
        assert_writes_back(statement)
        assert [row[0] for row in smoke_run(smoke, statement, SCHEMA)] == kept
