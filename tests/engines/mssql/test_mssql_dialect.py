"""The SQL Server dialect's text: quoting, literals, types, temporary tables and table
statements, each statement checked by sqlglot's T-SQL reader and writer, and a smoke run on
DuckDB for the forms whose meaning survives the transpile."""

import decimal
import re

import duckdb
import numpy as np
import pandas
import pyarrow
import pytest

from marlix._sql import _mssql_regex_params, dialect_operations, mssql_dialect
from tests.engines.mssql.statements import assert_writes_back, denied_forms, smoke_run


@pytest.fixture(scope="module")
def d():
    return mssql_dialect()


@pytest.mark.parametrize(
    "name, quoted",
    [
        ("a", "[a]"),
        ('a"b', '[a"b]'),
        ("a]b", "[a]]b]"),
        ("]]", "[]]]]]"),
        (0, "[0]"),
        ("it's", "[it's]"),
    ],
)
def test_names_are_bracketed_with_the_closing_bracket_doubled(d, name, quoted):
    assert d.format_name(name) == quoted
    assert_writes_back(f"SELECT {quoted} FROM t")


@pytest.mark.parametrize(
    "table, written",
    [
        ("t", "[t]"),
        ("s.t", "[s].[t]"),
        ("db.s.t", "[db].[s].[t]"),
        ("#t", "[#t]"),
        ("x]; DROP TABLE y", "[x]]; DROP TABLE y]"),
    ],
)
def test_table_names_are_quoted_part_by_part(d, table, written):
    assert d.format_table_name(table) == written
    assert_writes_back(d.generate_drop_table_command(table))


def test_a_query_where_a_table_is_expected_passes_unchanged(d):
    assert d.format_table_name("  select a from t") == "  select a from t"


@pytest.mark.parametrize(
    "value, literal",
    [
        (
            "it's\\",
            "N'it''s\\'",
        ),  # only the quote is doubled: T-SQL has no backslash escapes
        ("Zürich ✓", "N'Zürich ✓'"),
        (True, "CAST(1 AS BIT)"),
        (False, "CAST(0 AS BIT)"),
        (None, "NULL"),
        (float("nan"), "NULL"),
        (3, "3"),
        (2.5, "CAST(2.5E0 AS FLOAT)"),
        (-0.0, "CAST(-0.0E0 AS FLOAT)"),
        (1e300, "CAST(1e+300 AS FLOAT)"),
        (
            pandas.Timestamp("2021-03-04 05:06:07.123456789"),
            "CAST('2021-03-04 05:06:07.1234567' AS DATETIME2)",
        ),
        (
            pandas.Timestamp("2021-03-04 05:06", tz="UTC"),
            "CAST('2021-03-04 05:06:00+00:00' AS DATETIMEOFFSET)",
        ),
        (b"\x00\xff", "0x00FF"),
        (b"", "CAST('' AS VARBINARY(MAX))"),
        # a decimal's plain digits are a DECIMAL literal of its scale
        (decimal.Decimal("-12345678901234567890.10"), "-12345678901234567890.10"),
        # an interval is the text of its tagged record, its float bounds marked
        (
            pandas.Interval(0.5, 2.0, closed="left"),
            'N\'{"_marlix_python_object_type": "pandas.Interval", "data": {"left": 0.5, "right": 2.0, '
            '"closed": "left", "float": true}}\'',
        ),
    ],
)
def test_literals(d, value, literal):
    assert d.format_value(value) == literal
    assert d.format_value_by_type(value) == literal
    assert_writes_back(f"SELECT {literal}")


def test_values_sql_server_cannot_hold_are_refused(d):
    with pytest.raises(TypeError, match="infinite"):
        d.format_value(float("inf"))
    with pytest.raises(TypeError, match=r"finite numbers only.*\[MARLIX-"):
        d.format_value(pandas.Interval(0.0, float("inf")))
    # 1E+2 is a float literal in T-SQL, and no DECIMAL holds NaN.
    for value in (decimal.Decimal("1E+2"), decimal.Decimal("NaN")):
        with pytest.raises(TypeError, match=r"Decimal .*\[MARLIX-400041\]"):
            d.format_value(value)
    with pytest.raises(ValueError):
        d.format_bytes_literal("0G")


@pytest.mark.parametrize(
    "dtype, sql_type",
    [
        (np.dtype("float64"), "FLOAT"),
        (np.dtype("float32"), "REAL"),
        (np.dtype("int32"), "BIGINT"),
        (np.dtype("bool"), "BIT"),
        (np.dtype("datetime64[ns]"), "DATETIME2"),
        (pandas.DatetimeTZDtype(tz="UTC"), "DATETIMEOFFSET"),
        (np.dtype("object"), "NVARCHAR(MAX)"),
        (pandas.StringDtype(), "NVARCHAR(MAX)"),
        # a categorical column holds its categories' values
        (pandas.CategoricalDtype(["a"]), "NVARCHAR(MAX)"),
        (pandas.CategoricalDtype([1, 2]), "BIGINT"),
        (pandas.Int16Dtype(), "BIGINT"),
        (pandas.UInt32Dtype(), "BIGINT"),
        (pandas.Float32Dtype(), "REAL"),
        # past BIGINT's top
        (np.dtype("uint64"), "DECIMAL(20, 0)"),
        (pandas.UInt64Dtype(), "DECIMAL(20, 0)"),
        # a span is its nanoseconds
        (np.dtype("timedelta64[ns]"), "BIGINT"),
        (np.dtype("complex128"), None),
        # what an upload's columns of bytes, dates and decimals are typed as
        (np.dtype(bytes), "VARBINARY(MAX)"),
        (np.dtype("datetime64[D]"), "DATE"),
        (pandas.ArrowDtype(pyarrow.decimal128(38, 2)), "DECIMAL(38, 2)"),
        (pandas.ArrowDtype(pyarrow.decimal128(10, 2)), None),
    ],
)
def test_type_map(d, dtype, sql_type):
    assert d.mssql_type_for(dtype) == sql_type


def test_a_dtype_without_a_column_type_fails_the_create_with_the_dtype_as_cause(d):
    with pytest.raises(RuntimeError, match=r"MARLIX-300011") as caught:
        d.generate_create_table_command(
            "t", ["c"], [np.dtype("complex128")], "", None, False, False
        )
    assert isinstance(caught.value.__cause__, KeyError)


def test_create_insert_and_drop(d):
    create = d.generate_create_table_command(
        "#m",
        ["a", "b]"],
        [np.dtype("int64"), np.dtype("object")],
        "_MARLIX_ROW_NUMBER_",
        None,
        True,
        False,
    )
    assert (
        create
        == "CREATE TABLE [#m] ([a] BIGINT, [b]]] NVARCHAR(MAX), [_MARLIX_ROW_NUMBER_] BIGINT IDENTITY(0,1))"
    )
    plain = d.generate_create_table_command(
        "s.t", ["a"], [np.dtype("float64")], "", None, False, False
    )
    assert plain == "CREATE TABLE [s].[t] ([a] FLOAT)"
    insert = d.generate_insert_rows_command(
        "s.t",
        ["a", "_MARLIX_ROW_LABELS_"],
        ["_MARLIX_ROW_LABELS_"],
        True,
        "idx",
        "SELECT 1 AS a",
    )
    assert (
        insert
        == "INSERT INTO [s].[t] ([a], [idx]) SELECT [a], [_MARLIX_ROW_LABELS_] FROM (SELECT 1 AS a) AS MARLIX_INPUT"
    )
    sp = d.generate_create_table_for_sp_command(
        "#p", ["a"], [np.dtype("bool")], "", None
    )
    for statement in (create, plain, insert, sp):
        assert_writes_back(statement)


def test_temporary_tables_must_be_named_with_a_hash(d):
    for make in (
        lambda: d.generate_temp_table_for_subquery("t", "SELECT 1 AS a"),
        lambda: d.generate_create_temp_table_with_rowid_command("t", "x"),
        lambda: d.generate_create_temp_table_for_wherein("t", [1]),
        lambda: d.generate_create_table_command(
            "t", ["a"], [np.dtype("int64")], "", None, True, False
        ),
    ):
        with pytest.raises(
            RuntimeError, match=r"must start with '#': t \[MARLIX-20006f\]"
        ):
            make()
    # The session's own name for a table is one they take, and it is given once.
    assert [d.session_table_name(name) for name in ("t", "#t")] == ["#t", "#t"]
    d.generate_create_temp_table_with_rowid_command(d.session_table_name("t"), "x")
    # A global temporary table is named by its caller.
    assert d.generate_create_table_command(
        "g", ["a"], [np.dtype("int64")], "", None, True, True
    ).startswith("CREATE TABLE [g]")


def test_temporary_tables_are_made_by_select_into(d):
    create, select = d.generate_temp_table_for_subquery("#t", "SELECT 1 AS a")
    assert create == "SELECT * INTO [#t] FROM (SELECT 1 AS a) AS MARLIX_INPUT"
    copy = d.generate_create_temp_table_with_rowid_command("#c", "dbo.t")
    assert (
        " INTO [#c] FROM [dbo].[t]" in copy
        and "ROW_NUMBER() OVER (ORDER BY (SELECT NULL)) - 1" in copy
    )
    for statement in (create, select, copy):
        assert_writes_back(statement)


@pytest.mark.parametrize(
    "query, source, keys",
    [
        ("SELECT a FROM t ORDER BY a DESC, [b c]", "SELECT a FROM t ", "a DESC, [b c]"),
        # only the last ORDER BY at the top level counts, not one in a text, a name, a comment
        # or a sub-query
        (
            "SELECT (SELECT TOP 1 x FROM u ORDER BY x) AS [order by], 'ORDER BY' AS s FROM t -- order by s\nORDER BY a;",
            "SELECT (SELECT TOP 1 x FROM u ORDER BY x) AS [order by], 'ORDER BY' AS s FROM t -- order by s\n",
            "a",
        ),
        ("SELECT a FROM t /* ORDER BY /* a */ b */", None, None),
        ("SELECT a FROM t ORDER BY a -- the keys", "SELECT a FROM t ", "a -- the keys\n"),
        # an ORDER BY with OFFSET stands in a derived table as it is
        ("SELECT a FROM t ORDER BY a OFFSET 2 ROWS", None, None),
    ],
)
def test_the_numbered_copy_of_a_query_follows_its_order(d, query, source, keys):
    copy = d.generate_create_temp_table_with_rowid_command("#c", query)
    assert copy == (
        f"SELECT *, ROW_NUMBER() OVER (ORDER BY {keys or '(SELECT NULL)'}) - 1 AS [_MARLIX_ROW_NUMBER_] INTO [#c] "
        f"FROM ({source if source is not None else query}) AS MARLIX_INPUT"
    )
    assert_writes_back(copy)


@pytest.mark.parametrize(
    "count, batches", [(1, 1), (1000, 1), (1001, 2), (2000, 2), (2001, 3)]
)
def test_row_id_tables_are_filled_under_the_values_limit(d, count, batches):
    # The first values make the table; an INSERT's VALUES takes a thousand rows at most.
    *filled, read_back = d.generate_create_temp_table_for_wherein("#w", list(range(count)))
    made, *inserts = filled
    assert " INTO [#w] FROM (VALUES (0)" in made
    assert len(filled) == batches and all(s.startswith("INSERT INTO [#w] ") for s in inserts)
    assert [int(v) for s in filled for v in re.findall(r"\((\d+)\)", s)] == list(range(count))
    assert all(len(re.findall(r"\(\d+\)", s)) <= 1000 for s in filled)
    for statement in [*filled, read_back]:
        assert_writes_back(statement)


@pytest.mark.parametrize(
    "values, column_type",
    [([0, 2**40], "BIGINT"), (["a", "a much longer text"], "NVARCHAR(MAX)"), ([1, 2.5], "FLOAT")],
)
def test_value_tables_hold_every_value_in_their_type(d, values, column_type):
    # SELECT ... INTO would type the column by the first literals: INT, or a text as long as
    # the first batch's longest, which a later value may not fit.
    made, *_ = d.generate_create_temp_table_for_wherein("#w", values)
    assert f"AS {column_type}) AS [_MARLIX_TEMP_ROW_ID_] INTO [#w]" in made
    assert_writes_back(made)


def _named(d, name, query, final):
    return d.generate_named_queries_statement([name], [query], final)


@pytest.mark.parametrize(
    "statement, expected",
    [
        # Named queries inside subqueries, one inside the other's query: the inner one first.
        (lambda d: "SELECT [x] FROM (" + _named(d, "b", "SELECT [x] FROM (" + _named(d, "a", "SELECT 1 AS [x]", "SELECT * FROM [a]")
                   + ") AS q", "SELECT * FROM [b]") + ") AS r",
         "WITH [a] AS (SELECT 1 AS [x]), [b] AS (SELECT [x] FROM (SELECT * FROM [a]) AS q) SELECT [x] FROM (SELECT * FROM [b]) AS r"),
        # One name read on both sides of a join is written once, beside the statement's own WITH.
        (lambda d: _named(d, "c", "SELECT 2 AS [y]", "SELECT * FROM (" + _named(d, "a", "SELECT 1 AS [x]", "SELECT * FROM [a]")
                   + ") AS l CROSS JOIN (" + _named(d, "a", "SELECT 1 AS [x]", "SELECT * FROM [a]") + ") AS r CROSS JOIN [c]"),
         "WITH [c] AS (SELECT 2 AS [y]), [a] AS (SELECT 1 AS [x]) SELECT * FROM (SELECT * FROM [a]) AS l"
         " CROSS JOIN (SELECT * FROM [a]) AS r CROSS JOIN [c]"),
        # An INSERT's rows read by name: the WITH comes before the INSERT.
        (lambda d: "INSERT INTO [t] SELECT * FROM (" + _named(d, "a", "SELECT 1 AS [x]", "SELECT * FROM [a]") + ") AS q",
         "WITH [a] AS (SELECT 1 AS [x]) INSERT INTO [t] SELECT * FROM (SELECT * FROM [a]) AS q"),
        # The statement's own WITH of a plain name, whose query reads one by name: that one first.
        (lambda d: "WITH MARLIX_L AS (SELECT * FROM (" + _named(d, "a", "SELECT 1 AS [x]", "SELECT * FROM [a]")
                   + ") AS q) SELECT * FROM MARLIX_L",
         "WITH [a] AS (SELECT 1 AS [x]), MARLIX_L AS (SELECT * FROM (SELECT * FROM [a]) AS q) SELECT * FROM MARLIX_L"),
        (lambda d: "WITH MARLIX_L AS (SELECT 1 AS [x])  SELECT * FROM MARLIX_L", "WITH MARLIX_L AS (SELECT 1 AS [x])  SELECT * FROM MARLIX_L"),
        # A WITH inside a text or a quoted name is no syntax; a statement without one is as it was.
        (lambda d: "SELECT N'(WITH [a] AS (x)', [(WITH] FROM [t]", "SELECT N'(WITH [a] AS (x)', [(WITH] FROM [t]"),
        (lambda d: "SELECT (SELECT 1) AS [x]", "SELECT (SELECT 1) AS [x]"),
    ],
    ids=["nested", "read twice", "insert", "plain names", "a WITH at the top only", "quoted", "none"],
)  # fmt: skip
def test_named_queries_go_to_one_with_at_the_top(d, statement, expected):
    hoisted = d.named_queries_at_top(statement(d))
    assert hoisted == expected
    assert_writes_back(hoisted)


def test_metadata_and_environment_statements(d):
    probe = d.generate_read_table_metadata_statement("it's")
    assert "N'SELECT * FROM [it''s]'" in probe
    assert (
        d.generate_select_count_star_statement("t")
        == "SELECT COUNT_BIG(*) AS COUNT_MARLIX FROM [t]"
    )
    altered = d.generate_find_last_altered_time_command("", "dbo", "t'x")
    assert "OBJECT_ID(N'[dbo].[t''x]')" in altered
    exists = d.generate_table_exists_probe("t'x")
    assert exists == "SELECT OBJECT_ID(N'[t''x]')"
    assert d.generate_open_transaction_count_probe() == "SELECT @@TRANCOUNT"
    for statement in (
        probe,
        altered,
        exists,
        d.generate_select_count_star_statement("SELECT 1 AS a"),
        d.generate_get_current_database_command(),
        d.generate_get_current_schema_command(),
        d.generate_use_database_command("d]b"),
        d.generate_null_presence_probe("t", ["a", "b"], ["a"]),
    ):
        assert_writes_back(statement)


# The forms where T-SQL's plain spelling gives another answer than pandas: the dialect's text
# is the one that gives pandas' answer on SQL Server.
@pytest.mark.parametrize(
    "make, expected",
    [
        (
            lambda d: d.generate_str_len(["[s]"]),
            "(LEN([s] + N'x') - 1)",
        ),  # LEN ignores trailing blanks
        (
            lambda d: d.generate_string_concat("[a]", "[b]"),
            "([a] + [b])",
        ),  # CONCAT reads NULL as ''
        (
            lambda d: d.generate_equal_null_predicate("[a]", "[b]", "int64"),
            "(([a] = [b] AND [a] IS NOT NULL AND [b] IS NOT NULL) OR ([a] IS NULL AND [b] IS NULL))",
        ),  # never unknown, so that its negation holds beside one missing value
        (lambda d: d.generate_false_if_null("[a] > 1"), "(IIF([a] > 1, 1, 0) = 1)"),
    ],
)
def test_forms_that_give_pandas_answer(d, make, expected):
    text = make(d)
    assert text == expected
    assert_writes_back(
        f"SELECT * FROM t WHERE {text} = {text}"
        if "=" not in text
        else f"SELECT * FROM t WHERE {text}"
    )


def test_a_column_meets_a_datetime_bound_uncast(d):
    # TIMESTAMP is SQL Server's row version: a cast to it would compare binary counters.
    for make in (d.generate_row_ge_value_predicate, d.generate_row_lt_value_predicate):
        predicate = make("t", pandas.Timestamp("2021-03-04"))
        assert "TIMESTAMP" not in predicate.upper() and "DATETIME2" in predicate
        assert_writes_back("SELECT * FROM x " + predicate)


@pytest.mark.parametrize(
    "limit, offset, clause",
    [
        (5, 0, "OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY"),
        (5, 2, "OFFSET 2 ROWS FETCH NEXT 5 ROWS ONLY"),
        (None, 3, "OFFSET 3 ROWS"),
        (0, 0, "OFFSET 9223372036854775807 ROWS"),
    ],
)
def test_limit_offset(d, limit, offset, clause):
    assert d.generate_limit_offset_clause(limit, offset) == clause
    assert_writes_back(f"SELECT a FROM t ORDER BY a {clause}")


def test_regex_flag_letters():
    assert [_mssql_regex_params(f) for f in (0, 2, 8, 16, 18, 26, 64)] == [
        "c",
        "i",
        "cm",
        "cs",
        "is",
        "ims",
        "c",
    ]


def test_every_operation_is_answered_or_refused_with_a_code(d):
    refused = d.refused_operations
    names = [name for name, *_ in dialect_operations()]
    assert set(refused) <= set(names)
    assert len(names) - len(refused) > 50
    with pytest.raises(
        NotImplementedError,
        match=r"SQL Server generate_str_index not implemented \[MARLIX-1000f4\]",
    ):
        d.generate_str_index(["{0}", "a", 0, None])


def test_the_deny_list_finds_forms_outside_literals_only():
    assert denied_forms("SELECT a FROM t LIMIT 1")
    assert denied_forms("SELECT a::INT") and denied_forms("SELECT TRUE")
    assert not denied_forms("SELECT N'LIMIT 1 :: TRUE', [QUALIFY] FROM t")


SCHEMA = {"t": {"a": "INT", "s": "NVARCHAR(MAX)", "f": "FLOAT"}}


@pytest.fixture
def smoke():
    con = duckdb.connect(
        config={
            "autoinstall_known_extensions": False,
            "autoload_known_extensions": False,
        }
    )
    con.execute(
        "CREATE TABLE t AS SELECT * FROM (VALUES (1, 'a', 2.0), (2, NULL, NULL), (3, 'c ', 0.5)) v(a, s, f)"
    )
    yield con
    con.close()


# Forms whose meaning survives the transpile to DuckDB, run there against pandas' answer.
def test_smoke_run_of_surviving_forms(d, smoke):
    frame = pandas.DataFrame(
        {"a": [1, 2, 3], "s": ["a", None, "c "], "f": [2.0, None, 0.5]}
    )
    s = d.format_name("s")
    rows = smoke_run(
        smoke, f"SELECT {d.generate_string_concat(s, s)} FROM t ORDER BY [a]", SCHEMA
    )
    assert [r[0] for r in rows] == [None if x is None else x + x for x in frame["s"]]
    rows = smoke_run(
        smoke,
        f"SELECT [a] FROM t ORDER BY [a] DESC {d.generate_limit_offset_clause(2, 1)}",
        SCHEMA,
    )
    assert [r[0] for r in rows] == list(
        frame["a"].sort_values(ascending=False).iloc[1:3]
    )
    rows = smoke_run(
        smoke,
        f"SELECT [a] FROM t WHERE {d.generate_equal_null_predicate('[s]', '[s]', 'object')} ORDER BY [a]",
        SCHEMA,
    )
    assert [r[0] for r in rows] == [1, 2, 3]
    # Its negation keeps a row where one side alone is missing (row 2's text).
    unequal = d.generate_equal_null_predicate("[s]", "CAST([a] AS NVARCHAR(MAX))", "object")
    rows = smoke_run(smoke, f"SELECT [a] FROM t WHERE NOT {unequal} ORDER BY [a]", SCHEMA)
    assert [r[0] for r in rows] == [1, 2, 3]
    rows = smoke_run(
        smoke,
        f"SELECT [a] FROM t ORDER BY {d.generate_order_by_item('[f]', True, False)}",
        SCHEMA,
    )
    assert [r[0] for r in rows] == list(
        frame.sort_values("f", na_position="first")["a"]
    )
    # BIT does not survive (DuckDB's BIT is a bit string): bit-valued forms are checked as text.
    rows = smoke_run(
        smoke,
        d.generate_select_count_star_statement("SELECT * FROM t WHERE [a] > 1"),
        SCHEMA,
    )
    assert rows == [(2,)]


def test_the_connections_own_statements(d, smoke):
    for statement in (
        d.generate_begin_transaction_command(),
        d.generate_commit_command(),
        d.generate_rollback_command(),
        d.generate_transaction_id_probe(),
    ):
        assert_writes_back(statement)
    # The first row read, with no ORDER BY for OFFSET ... FETCH to follow.
    first = d.generate_first_row_query("SELECT * FROM t WHERE [a] > 1", "[a]")
    assert len(smoke_run(smoke, first, SCHEMA)) == 1
    previous = d.generate_previous_row_value("[a]", "[a]")
    rows = smoke_run(smoke, f"SELECT {previous} FROM t ORDER BY [a]", SCHEMA)
    assert [r[0] for r in rows] == [None, 1, 2]


# T-SQL's PERCENTILE_CONT is a window only: a window through a self cross join takes each
# aggregate over the rows joined to the current one and keeps the row joined with itself. The
# statement nests as a derived table (no WITH, no ORDER BY) and holds no GREATEST or MOD.
@pytest.mark.parametrize(
    "settings, expected",
    [
        (
            {"purpose": "rolling", "win_func": "MEDIAN", "window": 2, "min_periods": 1},
            lambda x: x.rolling(2, min_periods=1).median(),
        ),
        (
            {"purpose": "rolling", "win_func": "QUANTILE", "quantile": 0.25, "window": 3, "center": True, "min_periods": 1},
            lambda x: x.rolling(3, center=True, min_periods=1).quantile(0.25),
        ),
        (
            {"purpose": "expanding", "win_func": "RANK", "method": "average", "window": 1, "min_periods": 1},
            lambda x: x.expanding().rank(),
        ),
        (
            {"purpose": "expanding", "win_func": "SKEW", "window": 3, "min_periods": 3},
            lambda x: x.expanding(3).skew(),
        ),
    ],
)
def test_windows_through_a_self_cross_join(d, smoke, settings, expected):
    settings = dict(settings, view_names=["MARLIX_CURRENT", "MARLIX_WINDOW"])
    column = d.generate_with_cross_join_col_exp("f", settings)
    statement = d.generate_with_cross_join_full_command("SELECT * FROM t", ["f"], [column], "a", [], settings)
    nested = f"SELECT w.[f] FROM ({statement}) AS w ORDER BY w.[a]"
    assert_writes_back(nested)
    upper = statement.upper()
    assert "WITH" not in upper.replace("WITHIN GROUP", "")
    assert not any(form in upper for form in ("GROUP BY", "ORDER BY MARLIX_CROSS", "GREATEST", "MOD("))
    rows = smoke_run(smoke, nested, SCHEMA)
    frame = pandas.Series([2.0, None, 0.5])
    want = expected(frame)
    assert [r[0] for r in rows] == pytest.approx([None if pandas.isna(v) else v for v in want], nan_ok=True)


def test_gaussian_windows_clip_and_rotate_in_t_sql(d):
    settings = {
        "purpose": "rolling", "win_func": "VARIANCE", "win_type": "gaussian", "window": 3, "std": 1.0,
        "view_names": ["A", "B"],
    }
    column = d.generate_with_cross_join_col_exp("f", settings)
    assert "GREATEST" not in column and "MOD(" not in column
    assert "% (3)" in column and "IIF(" in column
    # POWER keeps its base's type: a decimal base is made a float first.
    assert "POWER((" not in column
    assert_writes_back(d.generate_with_cross_join_full_command("SELECT * FROM t", ["f"], [column], "a", [], settings))


# A group's distinct values: STRING_AGG joins the tagged texts of each value at its first row in
# the group, in row order, into the tagged record of a list; texts are told apart by their bytes,
# not by a collation that takes 'a', 'A' and 'a ' as one. One column alone is listed from its
# distinct (keys, value) pairs with no window; beside another, each value's first row is marked.
@pytest.mark.parametrize("columns", [["s"], ["s", "n"]], ids=["one column", "two columns"])
def test_group_distinct_values_are_joined_texts_of_their_first_rows(d, columns):
    from marlix.core.common import GROUPBY_FUNCTIONS
    from marlix.core.sql_connection.conversion import decode_tagged_object

    frame = pandas.DataFrame(
        {"o": range(7), "k": [1, 1, 2, 1, 1, 1, 2], "s": ["a", "A", "b", "a ", None, "a", None], "n": [3, 1, 3, 3, 2, 1, 4]}
    )
    dtypes = {"s": ["object", "O", ""], "n": ["int64", "i", ""]}
    statement = d.generate_groupby_command(
        "SELECT * FROM u", ["o", "k", "s", "n"], {c: GROUPBY_FUNCTIONS.UNIQUE for c in columns}, ["k"], "o", "r", False,
        [], {"unique_dtypes": {c: dtypes[c] for c in columns}}, True, None,
    )  # fmt: skip
    assert_writes_back(statement)
    bytes_of_s = "CAST(CAST([s] AS NVARCHAR(MAX)) AS VARBINARY(MAX))"
    if columns == ["s"]:
        assert "GROUP BY [k], [s], " + bytes_of_s in statement and " OVER (" not in statement, statement
    else:
        assert "PARTITION BY [k], " + bytes_of_s in statement, statement
    con = duckdb.connect(config={"autoinstall_known_extensions": False, "autoload_known_extensions": False})
    con.register("frame", frame)
    con.execute("CREATE TABLE u AS SELECT * FROM frame")
    names = ", ".join(f"[{c}]" for c in columns)
    rows = smoke_run(
        con, f"SELECT [k], {names} FROM ({statement}) AS g ORDER BY [r]",
        {"u": {"o": "INT", "k": "INT", "s": "NVARCHAR(MAX)", "n": "BIGINT"}},
    )  # fmt: skip
    for i, column in enumerate(columns, start=1):
        got = {row[0]: decode_tagged_object(row[i], None) for row in rows}
        assert got == {k: list(v) for k, v in frame.groupby("k")[column].unique().items()}, column
    # Without the element dtype the values cannot be tagged: refused, not guessed.
    with pytest.raises(NotImplementedError):
        d.generate_groupby_command(
            "SELECT * FROM u", ["o", "k", "s"], {"s": GROUPBY_FUNCTIONS.UNIQUE}, ["k"], "o", "r", False, [], {}, True, None
        )


# A list is the tagged record of a JSON array: the escaped text with each separator made a break
# between two JSON strings, found under a binary collation; the n-th separator by CHARINDEX
# (from the end in the reversed text for a right split). Run on DuckDB against pandas' lists.
@pytest.mark.parametrize(
    "operation, sep, n",
    [("split", "-", -1), ("split", "-", 1), ("split", "-", 2), ("rsplit", "-", 1), ("rsplit", "-", 2), ("split", "--", 1)],
)
def test_splits_into_lists_of_texts(d, operation, sep, n):
    from marlix.core.abstract_dialect import fill_map_template
    from marlix.core.sql_connection.conversion import decode_tagged_object

    texts = pandas.Series(["a-b-c", 'x"y\\-z\n-', None, "", "-", "a--b---c", "é-ü"], dtype=object)
    make = d.generate_str_rsplit if operation == "rsplit" else d.generate_str_split
    expression = fill_map_template(make(["{0}", sep, n, False]), "[s]")
    assert "STRING_SPLIT" not in expression and "Latin1_General_100_BIN2" in expression
    statement = f"SELECT [o], {expression} FROM v ORDER BY [o]"
    assert_writes_back(statement)
    con = duckdb.connect(config={"autoinstall_known_extensions": False, "autoload_known_extensions": False})
    frame = pandas.DataFrame({"o": range(len(texts)), "s": texts})
    con.register("frame", frame)
    con.execute("CREATE TABLE v AS SELECT * FROM frame")
    rows = smoke_run(con, statement, {"v": {"o": "INT", "s": "NVARCHAR(MAX)"}})
    got = [decode_tagged_object(cell, None) for _, cell in rows]
    want = getattr(texts.str, operation)(sep, n=n)
    assert got == [None if not isinstance(w, list) else w for w in want]


@pytest.mark.parametrize(
    "make, params",
    [
        ("generate_str_split", ["{0}", None, -1, False]),  # runs of whitespace
        ("generate_str_split", ["{0}", r"\W+", -1, False]),  # a pattern
        ("generate_str_split", ["{0}", "n", -1, False]),  # could match inside the escape \n
        ("generate_str_split", ["{0}", "\\", -1, False]),
        ("generate_str_rsplit", ["{0}", "aa", 2, False]),  # occurrences that overlap
    ],
)
def test_splits_sql_server_cannot_write_are_refused_with_a_code(d, make, params):
    with pytest.raises(NotImplementedError):
        getattr(d, make)(params)
