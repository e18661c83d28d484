"""Sample arguments for every dialect operation, keyed by the operation's name, and how its
answer runs on a database.

Each sample gives the operation's arguments by their Python names (so the list's parameter
names are checked too) and what kind of SQL the answer is. The answer runs against the
sample table TABLE:

    a BIGINT, b DOUBLE, s TEXT, t TIMESTAMP, flag BOOLEAN, g TEXT, the order column and the
    row-label column, four rows with missing values among them.

Arguments that need a fresh name or a file are a function of the run's context.
"""

from typing import Any, Callable, NamedTuple, Optional

import numpy as np
import pandas

from marlix.core.common import (
    APPLY_FUNCTION,
    CUMULATIVE_FUNCTIONS,
    GROUPBY_FUNCTIONS,
    MAP_FUNCTION,
    REDUCE_FUNCTION,
    UnionAllDataForDialect,
)
from tests.sql.conftest import PARENTS

TABLE = "ops"
ORDER = "_MARLIX_ROW_NUMBER_"
LABELS = "_MARLIX_ROW_LABELS_"
SOURCE = f'SELECT * FROM "{TABLE}"'
# A matrix as one row per cell: its row, its column and its value.
CELLS = "SELECT 0 AS R, 0 AS C, 1.5 AS V UNION ALL SELECT 1, 0, NULL"


def for_engine(table, engine):
    """An engine's entry of a table keyed by engine name: its own, else its nearest parent's."""
    while engine not in table:
        engine = PARENTS[engine]
    return table[engine]


def sample_frame():
    return pandas.DataFrame(
        {
            "a": [1, 2, None, 4],
            "b": [1.5, None, -2.0, 3.0],
            "s": ["it's", "b,c", None, "Ab"],
            "t": pandas.to_datetime(["2021-01-01 10:00:00", "2021-03-04 05:06:07", None, "2022-12-31 00:00:00"]),
            "flag": pandas.array([True, False, None, True], dtype="boolean"),
            "g": ["x", "y", "x", "x"],
            ORDER: np.arange(4, dtype="int64"),
            LABELS: np.arange(4, dtype="int64"),
        }
    ).astype({"a": "Int64"})


# How an answer runs (the kinds of answer).
NAME = "name"  # a quoted identifier: SELECT 1 AS <answer>
NAMES = "names"  # a list of quoted identifiers
BARE_NAME = "bare name"  # a name still to be quoted
LITERAL = "literal"  # SELECT <answer>
LITERALS = "literals"  # a list of literals
TABLE_REFERENCE = "table"  # SELECT * FROM <answer>
EXPRESSION = "expression"  # SELECT <answer> FROM TABLE
EXPRESSIONS = "expressions"  # a list of expressions over TABLE
TEMPLATE = "template"  # a map template: "{0}" becomes the column of `template_column`
CLAUSE = "clause"  # SELECT * FROM TABLE <answer>
PREDICATE = "predicate"  # SELECT * FROM TABLE WHERE <answer>
ORDER_ITEM = "order item"  # SELECT * FROM TABLE ORDER BY <answer>
SELECT_ITEMS = "select items"  # SELECT <answer> FROM TABLE
STATEMENT = "statement"
STATEMENTS = "statements"  # a list (or pair) of statements, run in order
COLUMN_TYPE = "column type"  # CREATE TABLE x (c <answer>)
DATETIME_FORMAT = "datetime format"  # the database's parse of a date text with <answer>
CROSS_JOIN_EXPRESSION = "cross-join expression"  # one column of the self-join window statement
NOT_SQL = "not SQL"  # a Python value that is no SQL text (a truth value, a span count)


class Context(NamedTuple):
    engine: str
    new_name: Callable[[], str]
    tmp_path: Any
    # the session's database and schema, where the run knows them: a USE of them changes nothing
    database: str = "d"
    schema: str = "s"


class Sample(NamedTuple):
    kwargs: Any  # the arguments by name, or a function of the Context that gives them
    use: str
    template_column: str = "s"
    # statements to run first (a function of the Context and the arguments)
    before: Optional[Callable] = None
    # what an expression reads from, per engine, where the sample table lacks the column
    source: Optional[dict] = None


BYTES = {
    "postgres": """(SELECT 'abc'::bytea AS "bin") AS x""",
    "duckdb": """(SELECT 'abc'::BLOB AS "bin") AS x""",
    "redshift": """(SELECT FROM_HEX('616263') AS "bin") AS x""",
    "bigquery": """(SELECT CAST('abc' AS BYTES) AS "bin") AS x""",
}
DATE_TEXTS = """(SELECT '2021-03-04' AS "d") AS x"""
# The physical address of a row of the sample table; the base dialect, read only as text, and an
# engine without row ids (Snowflake, Redshift) have none and take a column in its place.
ROW_ID = {"base": '"a"', "snowflake": '"a"', "redshift": '"a"', "postgres": "ctid", "duckdb": "rowid"}
# SQL Server holds a list as the JSON text of a tagged value (T-SQL has no arrays).
MSSQL_LIST = """N'{"_marlix_python_object_type": "value", "data": ["' + REPLACE("s", N',', N'","') + N'"]}'"""
ARRAYS = {
    "postgres": """(SELECT STRING_TO_ARRAY("s", ',') AS "arr" FROM "ops") AS x""",
    "duckdb": """(SELECT STRING_SPLIT("s", ',') AS "arr" FROM "ops") AS x""",
    # A list held in a text, each piece after its mark (Redshift has no arrays).
    "redshift": """(SELECT CHR(1) || CHR(3) || REPLACE("s", ',', CHR(1) || CHR(3)) AS "arr" FROM "ops") AS x""",
    "snowflake": """(SELECT SPLIT("s", ',') AS "arr" FROM "ops") AS x""",
    "bigquery": """(SELECT SPLIT("s", ',') AS "arr" FROM "ops") AS x""",
    "mssql": f"""(SELECT {MSSQL_LIST} AS "arr" FROM "ops") AS x""",
}
# The sample table's text column split into a list.
SPLIT_TEXT = {
    "postgres": """STRING_TO_ARRAY("s", ',')""",
    "duckdb": """STRING_SPLIT("s", ',')""",
    "redshift": """CHR(1) || CHR(3) || REPLACE("s", ',', CHR(1) || CHR(3))""",
    "snowflake": """SPLIT("s", ',')""",
    "bigquery": """SPLIT("s", ',')""",
    "mssql": MSSQL_LIST,
}


def text_map(*arguments):
    """A map function over the text column: the column placeholder, then the arguments."""
    return Sample({"params_list": ["{0}", *arguments]}, TEMPLATE)


def datetime_map(*arguments):
    return Sample({"params_list": ["{0}", *arguments]}, TEMPLATE, template_column="t")


TS = pandas.Timestamp("2021-03-04 05:06:07")
DAY = pandas.offsets.Day(2)
I64 = np.dtype("int64")
U64 = np.dtype("uint64")
F64 = np.dtype("float64")
OBJ = np.dtype("object")
M8 = np.dtype("datetime64[ns]")
# One column of the self-join's window: an aggregate of the rows its group gathers, or on SQL
# Server, whose self-join keeps every pair, a window over the pairs of one row's position.
CROSS_JOIN_COLUMN = {"base": 'MIN(T2."b")', "mssql": 'MIN(T2."b") OVER (PARTITION BY T1."_MARLIX_CROSS_JOIN_POSITION_")'}
WINDOW = {"purpose": "rolling", "view_names": ["T1", "T2"], "window": 2, "win_func": "MEDIAN"}


class _Mapper:
    def get_db_name_from_df_name(self, name):
        return name


def _csv(context, _):
    path = context.tmp_path / "sample.csv"
    path.write_text("a,s\n1,x\n2,y\n")
    return str(path)


def _parquet(context):
    path = context.tmp_path / "sample.parquet"
    pandas.DataFrame({"a": [1, 2], "s": ["x", "y"]}).to_parquet(path)
    return str(path)


def _named(**fixed):
    """Arguments with a fresh table or sequence name under `table_name` (or the name given)."""

    def kwargs(context):
        out = dict(fixed)
        for key, value in fixed.items():
            if value is FRESH:
                out[key] = context.new_name()
            elif value is FRESH_TEMP:
                out[key] = for_engine(TEMP_PREFIX, context.engine) + context.new_name()
        return out

    return kwargs


FRESH = object()
# A file of the user's stage, as the system names it.
STAGED_FILE = "~/abcdefghij.gz"


def _system_name(context):
    """A fresh table name as the system makes it for an upload: plain and upper-case."""
    return context.new_name().upper()

FRESH_TEMP = object()  # a fresh name of a temporary table
# What begins the name of a temporary table (SQL Server's are named #...).
TEMP_PREFIX = {"base": "", "mssql": "#"}


def _create_target(context, kwargs):
    return [f'CREATE TABLE "{kwargs["table_name"]}" (a BIGINT, s TEXT)']


SAMPLES = {
    # --- names and values
    "generate_sanitized_name": Sample({"col_name": "it's a label"}, BARE_NAME),
    "format_name": Sample({"name": 'say "hi"'}, NAME),
    "format_value": Sample({"value": "it's"}, LITERAL),
    "format_value_by_type": Sample({"value": TS}, LITERAL),
    "format_table_name": Sample({"table_or_query": TABLE}, TABLE_REFERENCE),
    "format_name_cast_to_type": Sample({"name": "t", "type": pandas.Timestamp}, EXPRESSION),
    "format_names_list": Sample({"names": ["a", 'say "hi"']}, NAMES),
    "format_name_thrice": Sample({"name": "a"}, NOT_SQL),
    "format_name_quarce": Sample({"name": "a"}, NOT_SQL),
    "format_names_list_thrice": Sample({"names": ["a"]}, NOT_SQL),
    "generate_string_values_from_values": Sample({"values": [1, None, "it's", TS]}, NOT_SQL),
    "generate_false_constant": Sample({}, LITERAL),
    "generate_autoincrement_type": Sample({}, COLUMN_TYPE),
    "generate_subselect_expression": Sample({"input_sql": SOURCE}, TABLE_REFERENCE),
    "is_query_like": Sample({"table_or_query": SOURCE}, NOT_SQL),
    # --- whole statements
    "generate_join_command": Sample(
        {
            # A join node's inputs name every column apart, their order columns included.
            "select_list": ["a", "b"],
            "left_node_query": f'SELECT "a", "{ORDER}" AS "LEFT_ORDER" FROM "{TABLE}"',
            "right_node_query": f'SELECT "b", "{ORDER}" AS "RIGHT_ORDER" FROM "{TABLE}"',
            "how": "outer",
            "left_on": ["a"],
            "right_on": ["b"],
            "left_order_column_name": "LEFT_ORDER",
            "right_order_column_name": "RIGHT_ORDER",
            "result_order_column_name": ORDER,
            "db_index_column_name": None,
        },
        STATEMENT,
    ),
    "generate_rows_without_partner_probe": Sample(
        {
            "left_node_query": f'SELECT "a", "{ORDER}" AS "LEFT_ORDER" FROM "{TABLE}"',
            "right_node_query": f'SELECT "b", "{ORDER}" AS "RIGHT_ORDER" FROM "{TABLE}"',
            "left_on": ["a"],
            "right_on": ["b"],
            "left_rows": True,
            "right_rows": True,
        },
        STATEMENT,
    ),
    "generate_same_unique_labels_probe": Sample(
        {
            "left_node_query": SOURCE,
            "right_node_query": SOURCE,
            "left_label": "a",
            "right_label": "b",
            "left_order": ORDER,
            "right_order": ORDER,
        },
        STATEMENT,
    ),
    "generate_join_asof_command": Sample(
        {
            # The as-of node's inputs name every column apart, their order columns included.
            "left_node_query": f'SELECT "t", "g", "{ORDER}" AS "LEFT_ORDER" FROM "{TABLE}"',
            "left_node_columns": ["t", "g"],
            "right_node_query": f'SELECT "t" AS "t_y", "g" AS "g_y", "b", "{ORDER}" AS "RIGHT_ORDER" FROM "{TABLE}"',
            "right_node_columns": ["t_y", "g_y", "b"],
            "left_on": ["t"],
            "right_on": ["t_y"],
            "left_by": ["g"],
            "right_by": ["g_y"],
            "tolerance": pandas.Timedelta("60D"),
            "allow_exact_matches": True,
            "direction": "nearest",
            "left_order_column_name": "LEFT_ORDER",
            "right_order_column_name": "RIGHT_ORDER",
            "result_order_column_name": ORDER,
            "key_dtype": "datetime64[ns]",
        },
        STATEMENT,
    ),
    "generate_rename_columns_command": Sample(
        {
            "input_query": SOURCE,
            "input_column_names": ["a", "s"],
            "input_order_column_name": ORDER,
            "column_name_renames": {"a": "it's"},
            "original_row_labels_column_names": [LABELS],
        },
        STATEMENT,
    ),
    "generate_read_table_command": Sample({"table_name": TABLE, "column_list": ["a", "s"], "skipfooter": 1}, STATEMENT),
    "generate_read_sp_temp_table": Sample(
        {"table_name": TABLE, "column_names": ["a", "s"], "row_labels_column_name": LABELS}, STATEMENT
    ),
    "generate_reorder_columns_statement": Sample({"input_node_sql": SOURCE, "column_list": ["s", "a"]}, STATEMENT),
    "generate_replace_values_statement": Sample(
        {
            "input_node_sql": SOURCE,
            "column_list": ["s", "a"],
            "replace_values_column_name": "s",
            "replace_values_dict": {"it's": "x", None: "missing"},
        },
        STATEMENT,
    ),
    "generate_get_unique_values": Sample({"input_node_sql": SOURCE, "column_name": "g"}, STATEMENT),
    "generate_named_queries_statement": Sample(
        {"names": ["m1", "m2"], "queries": [SOURCE, 'SELECT * FROM "m1"'], "final_query": 'SELECT * FROM "m2"'},
        STATEMENT,
    ),
    "generate_inlined_named_queries_statement": Sample(
        {"names": ["m1"], "queries": [SOURCE], "final_query": 'SELECT * FROM "m1"'}, STATEMENT
    ),
    "generate_literal_rows_query": Sample({"rows": [["1", "'a'"], ["2", "NULL"]], "column_names": ["k", "v"]}, STATEMENT),
    "generate_datetime_text_shape_query": Sample({"input_node_sql": SOURCE, "column_name": "t"}, STATEMENT),
    "generate_map_node_command": Sample(
        {
            "conn": None,
            "function_sql": "UPPER({0})",
            "labels_to_apply_over": ["s"],
            "all_columns": ["s", "a", ORDER, LABELS],
            "input_node_sql": SOURCE,
        },
        STATEMENT,
    ),
    "generate_reassign_order_post_union_command": Sample(
        {"column_names": ["a"], "input_node_sql": f'SELECT *, 0 AS "_TABLE_ORDER_" FROM "{TABLE}"'}, STATEMENT
    ),
    "generate_new_row_labels_columns_command": Sample(
        {"new_row_label_column_names": ["l"], "column_names": ["a"], "input_node_sql": SOURCE, "new_row_labels": {0: 5}},
        STATEMENT,
    ),
    "generate_get_dummies_command": Sample(
        {
            "non_dummy_cols": ["a"],
            "column": "g",
            "unique_vals": ["x", "y", None],
            "order_column_name": ORDER,
            "row_labels_column_names": [LABELS],
            "input_node_column_names": ["a", "g"],
            "input_node_row_labels_column_names": [LABELS],
            "input_node_order_column_name": ORDER,
            "input_node_query": SOURCE,
            "prefix": "g",
            "prefix_sep": "_",
        },
        STATEMENT,
    ),
    "generate_melt_command": Sample(
        {
            "input_node_query": SOURCE,
            "input_order_column_name": ORDER,
            "kept_column_names": ["g"],
            "value_column_names": ["a", "b"],
            "value_labels": ["a", "it's"],
            "var_column_name": "variable",
            "value_column_name": "value",
            "result_order_column_name": ORDER,
            "row_major": False,
            "drop_missing_values": True,
        },
        STATEMENT,
    ),
    "generate_pivot_cells_command": Sample(
        {
            "input_node_query": SOURCE,
            "input_order_column_name": ORDER,
            "grouping_column_names": ["g"],
            "pivot_column_names": ["s"],
            "cells": [["a", ["it's"], "a_1"], ["b", [None], "b_2"]],
            "kept_when_any_present": ["a", "b"],
            "fill_value": 0,
            "result_order_column_name": ORDER,
            "missing_groups_first": True,
            "fill_missing_values": False,
            "ranked_column_sets": [["a"], ["b"]],
        },
        STATEMENT,
    ),
    "generate_pivot_shape_query": Sample(
        {
            "input_node_query": SOURCE,
            "grouping_column_names": ["g"],
            "pivot_column_names": ["s"],
            "counted_column_names": ["a", "b"],
            "whole_number_checked_column_names": ["b"],
            "kept_when_any_present": ["a", "b"],
            "group_size_column_name": "a",
        },
        STATEMENT,
    ),
    "generate_pivot_labels_query": Sample(
        {
            "input_node_query": SOURCE,
            "grouping_column_names": ["g"],
            "pivot_column_names": ["s"],
            "counted_column_names": ["a", "b"],
        },
        STATEMENT,
    ),
    "generate_union_all_query": Sample(
        {
            "node_data_list": [
                UnionAllDataForDialect(SOURCE, pandas.Series({"a": I64})),
                UnionAllDataForDialect(SOURCE, pandas.Series({"a": I64})),
            ],
            "column_names": ["a"],
            "row_labels_column_names": [LABELS],
            "order_column_name": ORDER,
            "new_dtypes": pandas.Series({"a": I64}),
        },
        STATEMENT,
    ),
    "generate_pivot_command": Sample(
        {
            "grouping_column_name": "g",
            "pivot_column_name": "s",
            "values_column_name": "a",
            "unique_values": ["it's", "Ab"],
            "input_node_query": SOURCE,
            "input_node_order_column_name": ORDER,
            "aggfunc": GROUPBY_FUNCTIONS.SUM,
            "add_qualifier_to_new_column_names": False,
        },
        STATEMENT,
    ),
    "generate_stack_columns_command": Sample(
        {
            "input_query": SOURCE,
            "kept_column_names": ["g"],
            "result_column_names": ["x"],
            "source_column_names": [["a"], ["b"]],
            "stack_labels": ["a", "it's"],
            "label_column_name": "other",
            "input_order_by": f'"{ORDER}"',
            "result_order_column_name": ORDER,
        },
        STATEMENT,
    ),
    "generate_with_cross_join_full_command": Sample(
        lambda c: {
            "input_node_sql": SOURCE,
            "column_names": ["b"],
            "column_expressions": [for_engine(CROSS_JOIN_COLUMN, c.engine)],
            "order_column_name": ORDER,
            "row_labels_column_names": [LABELS],
            "kwargs": WINDOW,
        },
        STATEMENT,
    ),
    # --- element-wise map functions
    "generate_map_function": Sample({"function": MAP_FUNCTION.str_upper, "params_list": ["{0}"]}, TEMPLATE),
    "generate_count": text_map(),
    "generate_isna": text_map(),
    "generate_notna": text_map(),
    "generate_dt_nanosecond": datetime_map(),
    "generate_dt_microsecond": datetime_map(),
    "generate_dt_second": datetime_map(),
    "generate_dt_minute": datetime_map(),
    "generate_dt_hour": datetime_map(),
    "generate_dt_day": datetime_map(),
    "generate_dt_dayofweek": datetime_map(),
    "generate_dt_day_name": datetime_map(),
    "generate_dt_dayofyear": datetime_map(),
    "generate_dt_week": datetime_map(),
    "generate_dt_month": datetime_map(),
    "generate_dt_month_name": datetime_map(),
    "generate_dt_quarter": datetime_map(),
    "generate_dt_year": datetime_map(),
    "generate_dt_strftime": datetime_map("%d/%m/%Y %H:%M:%S.%f %a %p"),
    "generate_dt_text": datetime_map("US/Eastern"),
    "generate_dt_tz_convert": datetime_map("UTC"),
    "generate_dt_tz_localize": datetime_map("US/Eastern"),
    "generate_str_center": text_map(6, "*"),
    "generate_str_contains": text_map("b", True, 0, None, True),
    "generate_str_count": text_map("b", 0),
    "generate_str_decode": Sample({"params_list": ["{0}", "utf-8", "strict"]}, TEMPLATE, "bin", source=BYTES),
    "generate_str_encode": text_map("utf-8", "strict"),
    "generate_str_endswith": text_map("c", None),
    "generate_str_extract": Sample({"column_name": "s", "pat": "(b)", "flags": 0}, EXPRESSIONS),
    "generate_str_find": text_map("b", 0, None),
    "generate_str_index": text_map("b", 0, None),
    "generate_str_findall": text_map("b", 0),
    "generate_str_fullmatch": text_map("b.*", True, 0, None),
    "generate_str_get": text_map(0),
    "generate_str_join": text_map("-"),
    "generate_str_lstrip": text_map(None),
    "generate_str_ljust": text_map(6, "*"),
    "generate_str_match": text_map("b", True, 0, None),
    "generate_str_partition": Sample({"column_name": "s", "sep": ",", "expand": True}, EXPRESSIONS),
    "generate_str_removeprefix": text_map("b"),
    "generate_str_removesuffix": text_map("c"),
    "generate_str_repeat": text_map(2),
    "generate_str_replace": text_map("b", "x", -1, True, 0, False),
    "generate_str_rfind": text_map("b", 0, None),
    "generate_str_rindex": text_map("b", 0, None),
    "generate_str_rjust": text_map(6, "*"),
    "generate_str_rpartition": Sample({"column_name": "s", "sep": ",", "expand": True}, EXPRESSIONS),
    "generate_str_rsplit": text_map(",", -1, False),
    "generate_str_rstrip": text_map(None),
    "generate_str_slice": text_map(0, 2, None),
    "generate_str_slice_replace": text_map(0, 1, "x"),
    "generate_str_split": text_map(",", -1, False),
    "generate_str_startswith": text_map("b", None),
    "generate_str_strip": text_map(None),
    "generate_str_swapcase": text_map(),
    "generate_str_translate": text_map({98: "x"}),
    "generate_str_wrap": text_map(2),
    "generate_str_capitalize": text_map(),
    "generate_str_isalnum": text_map(),
    "generate_str_isalpha": text_map(),
    "generate_str_isdecimal": text_map(),
    "generate_str_isdigit": text_map(),
    "generate_str_islower": text_map(),
    "generate_str_isnumeric": text_map(),
    "generate_str_isspace": text_map(),
    "generate_str_istitle": text_map(),
    "generate_str_isupper": text_map(),
    "generate_str_len": text_map(),
    "generate_str_title": text_map(),
    "generate_str_lower": text_map(),
    "generate_str_upper": text_map(),
    "generate_str_zfill": text_map(5),
    "generate_str_list_len": Sample({"params_list": ["{0}"]}, TEMPLATE, "arr", source=ARRAYS),
    "generate_str_list_get": Sample({"params_list": ["{0}", 0]}, TEMPLATE, "arr", source=ARRAYS),
    "generate_str_list_join": Sample({"params_list": ["{0}", "-"]}, TEMPLATE, "arr", source=ARRAYS),
    "generate_str_list_slice": Sample({"params_list": ["{0}", 0, 1, None]}, TEMPLATE, "arr", source=ARRAYS),
    "generate_dt_is_month_start": datetime_map(),
    "generate_dt_is_month_end": datetime_map(),
    "generate_dt_is_quarter_start": datetime_map(),
    "generate_dt_is_quarter_end": datetime_map(),
    "generate_dt_is_year_start": datetime_map(),
    "generate_dt_is_year_end": datetime_map(),
    "generate_map_column_expressions": Sample({"labels_to_apply_over": ["arr"], "n": 2}, EXPRESSIONS, source=ARRAYS),
    # --- windows, predicates, reductions and group-by
    "generate_window_function": Sample(
        {"function": CUMULATIVE_FUNCTIONS.PROD, "col": "b", "skipna": False, "order_by": '"t" DESC'},
        EXPRESSION,
    ),
    "generate_pandas_query_predicate": Sample(
        {"query": "a > 1 and s != 'x'", "local_dict": {}, "global_dict": {}, "input_columns": ["a", "s"],
         "column_name_mapper": _Mapper()},
        CLAUSE,
    ),
    "generate_reduction_column_transformation": Sample(
        {"function": REDUCE_FUNCTION.SUM, "formatted_col": '"b"'}, EXPRESSION
    ),
    # None where the aggregate serves (every engine here but SQL Server, whose tests read its window).
    "generate_windowed_reduction": Sample(
        {"function": REDUCE_FUNCTION.MEDIAN, "column": '"b"', "percentile": None, "params_list": None,
         "partition": [], "order": f'"{ORDER}"'},
        NOT_SQL,
    ),
    "generate_finite_or_null": Sample({"formatted_col": '"b"'}, EXPRESSION),
    "generate_wrapped_to_int64": Sample({"expression": 'SUM("a")'}, EXPRESSION),
    "generate_pair_count": Sample({"formatted_col": '"a"', "formatted_other_col": '"b"'}, EXPRESSION),
    "generate_centred_value": Sample({"expression": '"b"', "partition": ['"g"']}, NOT_SQL),
    "generate_unnested_values": Sample({"values": ['"b"', "NULL", "2.5"]}, EXPRESSION),
    "generate_spread_over_rows_command": Sample(
        {
            "source": 'SELECT MIN("a") AS "lo", MAX("b") AS "hi" FROM "ops"',
            "names": ['"lo"', '"hi"'],
            "values": ['"lo"', "NULL", "NULL", '"hi"'],
            "row_count": 2,
        },
        STATEMENT,
    ),
    "generate_truthy_bool_expression": Sample({"column_name": '"a"', "column_type": I64}, PREDICATE),
    "generate_truthy_value": Sample({"column_name": '"s"', "column_type": OBJ}, EXPRESSION),
    "generate_tagged_value": Sample({"expression": '"s"', "dtype": OBJ}, EXPRESSION),
    "generate_epoch_nanoseconds": Sample({"quoted_column": '"t"'}, EXPRESSION),
    "generate_datetime_from_epoch_nanoseconds": Sample({"expression": '"a" * 1000.5', "dtype": M8}, EXPRESSION),
    "generate_python_text_size": Sample({"quoted_column": '"s"'}, EXPRESSION),
    "generate_casted_columns": Sample(
        {"column_names": ["a", "s"], "cast_from_map": {"a": I64, "s": OBJ}, "cast_to_map": {"a": F64, "s": OBJ}},
        EXPRESSIONS,
    ),
    "generate_groupby_nth_predicate": Sample(
        {"by": '"g"', "order_column": f'"{ORDER}"', "n": [0, -1], "source": TABLE}, CLAUSE
    ),
    "generate_groupby_head_predicate": Sample({"by": '"g"', "order_column": f'"{ORDER}"', "n": 1}, CLAUSE),
    "generate_groupby_tail_predicate": Sample({"by": '"g"', "order_column": f'"{ORDER}"', "n": 1}, CLAUSE),
    "generate_groupby_window_command": Sample(
        {
            "input_query": SOURCE,
            "input_column_names": ["g", "b"],
            "aggregation_function_map": {"b": GROUPBY_FUNCTIONS.CUMSUM},
            "group_by_columns": ["g"],
            "row_labels_column_names": [LABELS],
            "input_order_column_name": ORDER,
            "aggregation_function_args": [],
            "aggregation_function_kwargs": {},
            "other_col_id": None,
            "dropna_groupby_keys": True,
            "sort_by_group_keys": True,
        },
        STATEMENT,
    ),
    "generate_groupby_view_command": Sample(
        {
            "input_query": SOURCE,
            "input_column_names": ["g", "b"],
            "aggregation_function_map": {"b": GROUPBY_FUNCTIONS.HEAD},
            "group_by_columns": ["g"],
            "row_labels_column_names": [LABELS],
            "input_order_column_name": ORDER,
            "result_order_column_name": ORDER,
            "sort_by_group_keys": True,
            "aggregation_function_args": [],
            "aggregation_function_kwargs": {"n": 2},
            "dropna_groupby_keys": True,
        },
        STATEMENT,
    ),
    "generate_groupby_command": Sample(
        {
            "input_query": SOURCE,
            "input_column_names": ["g", "b"],
            "aggregation_function_map": {"b": GROUPBY_FUNCTIONS.SUM},
            "group_by_columns": ["g"],
            "input_order_column_name": ORDER,
            "result_order_column_name": ORDER,
            "sort_by_group_keys": True,
            "aggregation_function_args": [],
            "aggregation_function_kwargs": {},
            "dropna_groupby_keys": True,
            "other_col_id": None,
        },
        STATEMENT,
    ),
    "generate_drop_na_columns_query": Sample(
        {"how": "any", "thresh": None, "subset": [0, 2], "index_name": LABELS, "columns": ["a", "b"]}, SELECT_ITEMS
    ),
    "generate_drop_na_rows_predicate": Sample({"how": "any", "thresh": 1, "columns": ["a", "b"]}, CLAUSE),
    "generate_column_is_min_predicate": Sample({"column_name": "a", "by_columns": ["g"]}, PREDICATE),
    "generate_column_is_max_predicate": Sample({"column_name": "a", "by_columns": ["g"]}, PREDICATE),
    "generate_column_wise_reduce_node_command": Sample(
        {"function": REDUCE_FUNCTION.SUM, "labels_to_apply_over": ["a", "b"], "input_node_sql": SOURCE}, STATEMENT
    ),
    "generate_row_wise_reduce_node_command": Sample(
        {
            "input_column_names": ["a", "b"],
            "input_column_types": [I64, F64],
            "function": REDUCE_FUNCTION.SUM,
            "input_node_sql": SOURCE,
            "order_and_labels_column_strings": f'"{ORDER}", "{LABELS}"',
            "result_column_name": "r",
        },
        STATEMENT,
    ),
    "generate_row_wise_reduce_expression": Sample(
        {"input_column_names": ["a", "b"], "function": REDUCE_FUNCTION.PERCENTILE, "params_list": {"percentile": 0.3}},
        EXPRESSION,
    ),
    "generate_get_first_element_by_row_label_rank_command": Sample(
        {"col": "b", "row_labels_column_name": LABELS}, EXPRESSION
    ),
    "generate_replace_nan_with_0": Sample({"col": "b"}, EXPRESSION),
    "generate_abs": Sample({"col": "b"}, EXPRESSION),
    "generate_round": Sample({"col": "b", "decimals": 1}, EXPRESSION),
    "generate_float32_round": Sample({"col": "b", "decimals": -1}, EXPRESSION),
    "generate_clip": Sample({"col": "b", "lower": 0, "upper": 2.5}, EXPRESSION),
    "generate_isin_collection_expression": Sample({"column_name": "a", "column_type": I64, "values": [1, 2]}, EXPRESSION),
    "generate_isin_query_expression": Sample(
        {"column_name": "a", "values_query": f'SELECT "a" AS "v" FROM "{TABLE}"', "values_column_name": "v"}, EXPRESSION
    ),
    "generate_isin_present_query_expression": Sample(
        {"column_name": "a", "values_query": f'SELECT "a" AS "v" FROM "{TABLE}"', "values_column_name": "v"}, EXPRESSION
    ),
    "generate_dataframe_isin_series": Sample(
        {"column_name": "a"}, EXPRESSION,
        source={"base": f'(SELECT "a", "a" AS "_MARLIX_ISIN_VALUES_" FROM "{TABLE}") AS x'},
    ),
    "generate_dataframe_isin_dataframe": Sample(
        {"column_name": "a", "column_type": I64, "values_type": F64}, EXPRESSION,
        source={"base": f'(SELECT "a" AS "a_isin_left", "b" AS "a_isin_right" FROM "{TABLE}") AS x'},
    ),
    "generate_between_time_filter_expression": Sample(
        {
            "index_name": "t",
            "start_time_micros": 0,
            "end_time_micros": 3_600_000_000,
            "include_start": True,
            "include_end": False,
            "compare_start_to_utc_time": False,
            "compare_end_to_utc_time": False,
        },
        PREDICATE,
    ),
    "generate_row_value_equals_group_by_key_predicate": Sample({"by_columns": ["g"], "lookup_key": ("x",)}, CLAUSE),
    "generate_row_value_not_equals_predicate": Sample({"column_name": "g", "values": ["x", "it's", None]}, CLAUSE),
    "generate_dates_within_offset_of_min_predicate": Sample({"column_name": "t", "offset": DAY}, PREDICATE),
    "generate_dates_within_offset_of_max_predicate": Sample({"column_name": "t", "offset": DAY}, PREDICATE),
    "generate_row_ge_value_predicate": Sample({"column_name": "t", "value": TS}, CLAUSE),
    "generate_row_le_value_predicate": Sample({"column_name": "a", "value": 2}, CLAUSE),
    "generate_row_gt_value_predicate": Sample({"column_name": "t", "value": TS}, CLAUSE),
    "generate_row_lt_value_predicate": Sample({"column_name": "a", "value": 2}, CLAUSE),
    "generate_row_between_inclusive_predicate": Sample({"column_name": "a", "value_start": 1, "value_stop": 2}, CLAUSE),
    "generate_equal_null_predicate": Sample({"lhs": '"a"', "rhs": '"b"'}, PREDICATE),
    "generate_equal_values_of_several_kinds": Sample(
        {
            "lhs": """'{"_marlix_python_object_type": "value", "data": 1}'""",
            "rhs": """'{"_marlix_python_object_type": "value", "data": "1.0", "float": true}'""",
        },
        PREDICATE,
    ),
    "generate_monotonic_intermediate": Sample(
        {"increasing": True, "lag_val_column_name": "b", "column_name": "a"}, EXPRESSION
    ),
    "generate_monotonic_flag": Sample({"increasing": False, "lag_val_column_name": "b", "column_name": "a"}, EXPRESSION),
    "generate_monotonic_answer": Sample({"flag_column_name": "flag"}, EXPRESSION),
    "generate_monotonicity_command": Sample(
        {
            "column_name": "a",
            "increasing": True,
            "input_node_sql": SOURCE,
            "input_order_column_name": ORDER,
            "order_column_name": ORDER,
            "row_labels_column_names": [LABELS],
            "result_column_name": "monotonic",
        },
        STATEMENT,
    ),
    # --- resampling
    "generate_downsample_command": Sample(
        {"col": "t", "offset": DAY, "start_val": TS, "end_val": TS, "sum_interval": 1.0}, STATEMENT
    ),
    "generate_downsample_index_command": Sample({"col": "t", "offset": DAY, "start_val": TS, "end_val": TS}, STATEMENT),
    "generate_upsample_command": Sample(
        {"col": "t", "offset": DAY, "start_val": TS, "end_val": TS, "sum_interval": 1.0, "interval": 2.0}, STATEMENT
    ),
    "generate_resample_bucket": Sample(
        {"quoted_column": '"t"', "dtype": M8, "ordinal": "month", "origin": 24000, "step": 3}, EXPRESSION
    ),
    "generate_resample_label": Sample(
        {"bucket": '"a"', "dtype": M8, "ordinal": "month_end", "base": 24252, "step": 3}, EXPRESSION
    ),
    "generate_integer_series_query": Sample({"count": 3, "column_names": ["k", "n"]}, STATEMENT),
    "generate_value_where_missing": Sample({"quoted_column": '"a"', "value": 0}, EXPRESSION),
    "generate_time_of_day_filter": Sample(
        {"column_name": "t", "dtype": M8, "start_micros": 79_200_000_000, "end_micros": 7_200_000_000,
         "include_start": True, "include_end": False},
        CLAUSE,
    ),
    # --- datetime arithmetic (spans as nanoseconds)
    "generate_datetime_plus_timedelta": Sample({"datetime_sql": '"t"', "timedelta_sql": "86400000000000"}, EXPRESSION),
    "generate_datetime_minus_timedelta": Sample({"left_sql": '"t"', "right_sql": "86400000000000"}, EXPRESSION),
    "generate_datetime_minus_datetime": Sample({"left_sql": '"t"', "right_sql": '"t"'}, EXPRESSION),
    "generate_date_plus_days": Sample({"date_sql": "DATE '2021-01-01'", "days": -3}, LITERAL),
    "generate_days_between_dates": Sample({"left_sql": "DATE '2021-01-01'", "right_sql": "DATE '2020-12-01'"}, LITERAL),
    "generate_pct_change": Sample({"column_name": "b", "periods": 1}, EXPRESSION),
    "generate_diff": Sample({"column_name": "b", "periods": 1}, EXPRESSION),
    "generate_shift": Sample({"column_name": "s", "periods": -2, "fill_value": "it's", "order_by": '"t" DESC'}, EXPRESSION),
    "generate_timedelta_to_datetime_addend": Sample({"timedelta": pandas.Timedelta("1D")}, NOT_SQL),
    "generate_scalar_timestamp_for_subtraction": Sample({"timestamp": TS}, LITERAL),
    "generate_pandas_timestamp_to_date": Sample({"timestamp": TS}, LITERAL),
    "pandas_datetime_format_to_db_datetime_format": Sample({"pandas_format": "%Y-%m-%d"}, DATETIME_FORMAT),
    "format_datetime_format": Sample(
        lambda c: {"time_column": "d", "datetime_format": "YYYY-MM-DD" if c.engine == "postgres" else "%Y-%m-%d"},
        EXPRESSION,
        source={"base": DATE_TEXTS},
    ),
    # --- fills and masks
    "generate_method_fill_na": Sample({"method": "ffill", "limit": None, "columns": ["b", "s"]}, SELECT_ITEMS),
    "generate_value_dict_fill_na": Sample(
        {"label": "b", "value_dict": {"b": 0.5}, "limit": None, "group_cols": None, "upcast_to_object": False},
        EXPRESSION,
    ),
    "generate_fill_run": Sample(
        {"method": "bfill", "column": "s", "order_by": f'"{ORDER}"', "to_replace": ["it's", None]}, EXPRESSION
    ),
    "generate_fill_from_run": Sample(
        {
            "method": "ffill", "limit": 2, "column": "b", "run_column": "a", "order_by": f'"{ORDER}"', "to_replace": [1.5],
            "partition_by": ["s"],
        },
        EXPRESSION,
    ),
    "generate_replace_values": Sample({"column": "s", "to_replace": ["it's", None], "values": ["x", "y"]}, EXPRESSION),
    "generate_regex_replace_values": Sample(
        {"column": "s", "patterns": ["^i", "[,']"], "values": ["I", "\\\\"]}, EXPRESSION
    ),
    "generate_choice": Sample({"condition": '"a" > 1', "when_true": '"b"', "when_false": "NULL"}, EXPRESSION),
    "generate_is_missing": Sample({"expression": '"a"'}, PREDICATE),
    "generate_pandas_mask": Sample(
        {"binary_pred_str": '"a" > 1', "dbcolumn": "b", "value_dict": {"b": 0.0}, "upcast_to_object": False}, EXPRESSION
    ),
    # --- binary and unary operations (operands are SQL)
    "generate_bitwise_and": Sample({"op_1": '"a"', "op_2": "3", "dtype_1": I64, "dtype_2": I64}, EXPRESSION),
    "generate_bitwise_or": Sample({"op_1": '"a"', "op_2": "3", "dtype_1": I64, "dtype_2": I64}, EXPRESSION),
    # A uint64 operand: the halves where the dialect holds uint64 without bits.
    "generate_bitwise_xor": Sample({"op_1": '"a"', "op_2": "3", "dtype_1": U64, "dtype_2": I64}, EXPRESSION),
    "generate_false_if_null": Sample({"condition": '"a" > 1'}, PREDICATE),
    "generate_rank": Sample(
        {"value": '"b"', "method": "dense", "ascending": False, "pct": True, "order_column": f'"{ORDER}"'}, EXPRESSION
    ),
    "generate_share_of_total": Sample({"value": '"a"'}, EXPRESSION),
    "format_bytes_literal": Sample({"hex_digits": "00ff7a"}, LITERAL),
    "generate_integer_result": Sample({"expression": 'FLOOR("b")'}, EXPRESSION),
    "generate_uint64_result": Sample({"expression": 'FLOOR(ABS("b"))'}, EXPRESSION),
    "generate_wrapped_integer": Sample({"expression": '"a" * 100', "bits": 8, "is_signed": True}, EXPRESSION),
    "generate_float_result": Sample({"expression": '"a"'}, EXPRESSION),
    "generate_float32_result": Sample({"expression": '"b" / 3'}, EXPRESSION),
    "generate_string_concat": Sample({"left": '"s"', "right": '"g"'}, EXPRESSION),
    "generate_division": Sample({"dividend": '"b"', "divisor": '"a"'}, EXPRESSION),
    "generate_power": Sample({"base": '"b"', "exponent": "2"}, EXPRESSION),
    "generate_bitwise_negation": Sample({"op": "a", "dtype": I64}, EXPRESSION),
    "generate_boolean_negation": Sample({"op": "flag"}, EXPRESSION),
    "generate_condition_as_value": Sample({"condition": '"a" > 1'}, EXPRESSION),
    "generate_value_as_condition": Sample({"value": '"flag"'}, PREDICATE),
    "generate_coalesce": Sample({"column_list": ["a", "b"]}, EXPRESSION),
    "generate_boolean_to_integer": Sample({"expression": '"flag"'}, EXPRESSION),
    "generate_string_repeat": Sample({"text": '"s"', "count": '"a"'}, EXPRESSION),
    "generate_floor_division": Sample({"dividend": '"b"', "divisor": '"a"'}, EXPRESSION),
    "generate_modulo": Sample({"dividend": '"b"', "divisor": '"a"'}, EXPRESSION),
    "generate_integer_floor_division": Sample({"dividend": '"a"', "divisor": "-3"}, EXPRESSION),
    "generate_integer_remainder": Sample({"dividend": '"a"', "divisor": "-3"}, EXPRESSION),
    "generate_integer_remainder": Sample({"dividend": '"a"', "divisor": "-3"}, EXPRESSION),
    "generate_null_if_nan": Sample({"expression": '"b" * 0'}, EXPRESSION),
    "generate_refused_if_nan": Sample({"expression": '"b" * 2', "message": "it's NaN"}, EXPRESSION),
    "generate_square_root": Sample({"expression": '"b"'}, EXPRESSION),
    "generate_cut_expression": Sample({"column_name": "b", "categories": ["lo", "hi"], "bins": [-5, 0, 5]}, EXPRESSION),
    # --- casts
    "generate_cast_to_type_command": Sample({"col": "a", "cast_type": "float64"}, EXPRESSION),
    "generate_typed_null": Sample({"dtype": "datetime64[ns, UTC]"}, EXPRESSION),
    "generate_number_to_datetime_cast": Sample(
        {"column_name": "a", "column_type": "int64", "unit": "s", "origin": "unix"}, EXPRESSION
    ),
    # --- session, staging and metadata statements
    "generate_get_current_database_command": Sample({}, STATEMENT),
    "generate_get_current_schema_command": Sample({}, STATEMENT),
    "generate_use_admin_role_command": Sample({}, STATEMENT),
    "generate_abort_detached_queries_command": Sample({}, STATEMENT),
    "generate_put_command": Sample(
        lambda c: {"file_path": _csv(c, None), "table_name": _system_name(c)}, STATEMENT, before=_create_target
    ),
    "generate_get_command": Sample(lambda c: {"stage_path": STAGED_FILE, "local_path": str(c.tmp_path)}, STATEMENT),
    "generate_copy_into_table_command": Sample(
        lambda c: {"table_name": _system_name(c), "column_names": ["a"], "column_types": [I64]},
        STATEMENT,
        before=_create_target,
    ),
    "generate_select_count_star_statement": Sample({"table": TABLE}, STATEMENT),
    "generate_row_count_subquery": Sample({"table": SOURCE}, LITERAL),
    "generate_read_table_metadata_statement": Sample({"table_or_query": SOURCE}, STATEMENT),
    "generate_use_warehouse_command": Sample({"warehouse_name": "w"}, STATEMENT),
    "generate_use_database_command": Sample(lambda c: {"database_name": c.database}, STATEMENT),
    "generate_use_schema_command": Sample(lambda c: {"schema_name": c.schema}, STATEMENT),
    "generate_use_role_command": Sample({"role_name": "r"}, STATEMENT),
    "generate_query_timeout_command": Sample({"query_timeout": 10}, STATEMENT),
    "generate_find_last_altered_time_command": Sample(
        lambda c: {"database_name": c.database, "schema_name": c.schema, "table_name": TABLE}, STATEMENT
    ),
    "generate_query_tag_command": Sample({}, STATEMENT),
    "generate_case_sensitive_identifiers_command": Sample({}, STATEMENT),
    "generate_exact_float_digits_command": Sample({}, STATEMENT),
    "generate_remove_file_from_staging_command": Sample({"stage_path": STAGED_FILE}, STATEMENT),
    "generate_copy_into_stage_command": Sample(
        {"columns_list": ["a"], "query": SOURCE, "file_name": "abcdefghij.gz"}, STATEMENT
    ),
    "get_database_type_for_pandas_type": Sample({"pandas_type": "int64"}, COLUMN_TYPE),
    "uploaded_values_type": Sample({"kind": "lists"}, COLUMN_TYPE),
    "session_table_name": Sample({"name": "t"}, BARE_NAME),
    "generate_apply_command": Sample(
        {
            "input_node_sql": SOURCE,
            "function_name": "MARLIX_ABCDEFGHIJ",
            "input_column_names": ["a"],
            "input_column_types": [I64],
            "output_column_names": ["F0"],
            "output_alias_map": {"F0": "a"},
        },
        STATEMENT,
    ),
    "generate_udf_function_body": Sample(
        {"apply_type": APPLY_FUNCTION.ROW_WISE, "na_action": None, "pickled_arguments": ""}, NOT_SQL
    ),
    "generate_stored_procedure_call": Sample(
        {
            "input_query": SOURCE,
            "function_name": "MARLIX_ABCDEFGHIJ",
            "output_table_name": "MARLIX_KLMNOPQRST",
            "row_labels_column_name": LABELS,
        },
        STATEMENT,
    ),
    # --- temporary tables, create, insert and drop
    "generate_create_temp_table_with_rowid_command": Sample(
        _named(temp_table_name=FRESH_TEMP, sql_query=f'SELECT "a", "s" FROM "{TABLE}"'), STATEMENT
    ),
    "generate_temp_table_for_subquery": Sample(_named(temp_table_name=FRESH_TEMP, query=SOURCE), STATEMENTS),
    "generate_create_temp_table_for_wherein": Sample(_named(temp_table_name=FRESH_TEMP, rowids=[0, 2]), STATEMENTS),
    "generate_drop_table_command": Sample(_named(table_name=FRESH), STATEMENT, before=_create_target),
    "generate_rename_table_command": Sample(
        lambda c: {"table_name": c.new_name(), "new_name": c.new_name()}, STATEMENT, before=_create_target
    ),
    "generate_create_table_command": Sample(
        _named(
            table_name=FRESH_TEMP,
            column_names=["a", "it's"],
            column_types=[I64, OBJ],
            order_column_name=ORDER,
            order_column_type=I64,
            is_temp=True,
            is_global_temp=False,
        ),
        STATEMENT,
    ),
    "generate_create_table_for_sp_command": Sample(
        _named(table_name=FRESH, column_names=["a"], column_types=[I64], order_column_name=LABELS, order_column_type=I64),
        STATEMENT,
    ),
    "generate_insert_rows_command": Sample(
        _named(
            table_name=FRESH,
            column_names=["a", "s"],
            row_labels_column_names=[LABELS],
            index=False,
            index_label=None,
            input_query=SOURCE,
        ),
        STATEMENT,
        before=_create_target,
    ),
    "generate_category_list_object": Sample({"column_name": "g", "category_list": ["x", "y"]}, EXPRESSION),
    "generate_category_object": Sample({"column_name": "g"}, EXPRESSION),
    "generate_with_cross_join_col_exp": Sample({"col": "b", "kwargs": WINDOW}, CROSS_JOIN_EXPRESSION),
    "generate_temporary_sequence": Sample(_named(sequence_name=FRESH), STATEMENT),
    "generate_drop_sequence_command": Sample(
        _named(sequence_name=FRESH), STATEMENT, before=lambda c, k: [f'CREATE SEQUENCE "{k["sequence_name"]}"']
    ),
    "generate_load_table_from_csv_command": Sample(
        lambda c: {"file_path": _csv(c, None), "table_name": c.new_name(), "column_names": ["a", "s"],
                   "column_types": [I64, OBJ], "header": 0},
        STATEMENT,
        before=_create_target,
    ),
    "generate_copy_into_table_parquet_command": Sample(
        lambda c: {"table_name": _system_name(c), "column_names": ["a", "s"], "files": [_parquet(c)],
                   "hive_partitioning": False},
        STATEMENT,
        before=_create_target,
    ),
    "generate_create_table_from_dataframe": Sample(
        _named(table_name=FRESH, dataframe_name=TABLE, json_column_names=[]), STATEMENT
    ),
    "generate_create_table_from_df_command": Sample(_named(table_name=FRESH, df_name=TABLE), STATEMENT),
    "generate_order_by_item": Sample({"quoted_column": '"b"', "ascending": False, "na_last": False}, ORDER_ITEM),
    "generate_category_position": Sample({"quoted_column": '"s"', "categories": ["z", "it's", "a"]}, ORDER_ITEM),
    "generate_order_key_where_missing": Sample({"quoted_value": '"a"', "quoted_column": '"b"'}, ORDER_ITEM),
    "generate_category_at_position": Sample({"position": '"a"', "categories": ["z", "it's", "a"]}, EXPRESSION),
    "generate_limit_offset_clause": Sample({"limit": 2, "offset": 1}, CLAUSE),
    "generate_row_order_probe": Sample({"table_name": TABLE}, STATEMENT),
    "generate_create_temp_table_in_order_command": Sample(_named(temp_table_name=FRESH, sql_query=SOURCE), STATEMENT),
    "generate_physical_row_id": Sample({}, EXPRESSION),
    "generate_physical_row_id_as_number": Sample(lambda c: {"row_id": for_engine(ROW_ID, c.engine)}, EXPRESSION),
    "orders_joins_by_key_arrays": Sample({}, NOT_SQL),
    "key_arrays_cost_less_than_numbering": Sample({}, NOT_SQL),
    "orders_joins_by_key_columns": Sample({}, NOT_SQL),
    "numbers_sorted_groups_from_one": Sample({}, NOT_SQL),
    "joins_read_only_first_rows": Sample({}, NOT_SQL),
    "generate_first_rows_with_ties": Sample({"query": SOURCE, "order_by": '"a"', "count": 2}, STATEMENT),
    "reads_most_frequent_apart": Sample({}, NOT_SQL),
    "generate_most_frequent_source": Sample(
        {"source": f"({SOURCE}) AS x", "columns": ['"s"', '"a"'], "tops": ['"TOP_S"', '"TOP_A"'],
         "counts": ['"COUNT_S"', '"COUNT_A"'], "order": f'"{ORDER}"', "keys": ['"g"'], "dtypes": [OBJ, I64]},
        STATEMENT,
    ),
    "generate_row_id_bound": Sample({"storage_unit": 1}, LITERAL),
    "generate_null_presence_probe": Sample({"table_name": TABLE, "column_names": ["a", "flag"]}, STATEMENT),
    "generate_read_probe": Sample({"table_name": TABLE, "column_names": ["a"], "nan_column_names": ["b"]}, STATEMENT),
    "generate_shared_storage_probe": Sample({}, STATEMENT),
    "generate_text_order_probe": Sample({"table_name": TABLE}, STATEMENT),
    "generate_table_version_probe": Sample({"table_name": TABLE}, STATEMENT),
    "generate_text_in_code_point_order": Sample({"quoted_column": '"s"'}, EXPRESSION),
    "generate_simple_unpivot": Sample(
        {"input_node_query": f'SELECT "{ORDER}", "a" AS "0", "b" AS "1" FROM "{TABLE}"', "input_query_cols": ["0", "1"],
         "transposed": True},
        STATEMENT,
    ),
    "generate_serialized_dot_product_from_unpivot": Sample(
        {"left_table": CELLS, "right_table": CELLS, "transposed_left": False, "transposed_right": False}, STATEMENT
    ),
    "generate_dot_product_matrix": Sample({"input_query": CELLS, "output_columns": ["0", "1"]}, STATEMENT),
    # --- the connections' own statements
    # (the transaction the commit and the rollback end is opened by their statements before)
    "generate_begin_transaction_command": Sample({}, NOT_SQL),
    "generate_commit_command": Sample({}, STATEMENT, before=lambda c, kw: ["BEGIN TRANSACTION"]),
    "generate_rollback_command": Sample({}, STATEMENT, before=lambda c, kw: ["BEGIN TRANSACTION"]),
    "generate_transaction_id_probe": Sample({}, STATEMENT),
    "generate_open_transaction_count_probe": Sample({}, STATEMENT),
    "generate_table_exists_probe": Sample({"table_name": TABLE}, STATEMENT),
    "generate_first_row_query": Sample({"input_query": SOURCE, "select_items": '"a" + 1 AS "a"'}, STATEMENT),
    "generate_previous_row_value": Sample({"quoted_column": '"a"', "quoted_order_column": f'"{ORDER}"'}, EXPRESSION),
    "generate_list_length": Sample({"list_expression": '"arr"'}, EXPRESSION, source=ARRAYS),
    "generate_fetched_lists": Sample({"quoted_column": '"arr"'}, EXPRESSION, source=ARRAYS),
    "text_list_marks": Sample({}, NOT_SQL),
    "generate_most_list_items_query": Sample(
        lambda c: {"list_expression": for_engine(SPLIT_TEXT, c.engine), "input_query": SOURCE}, STATEMENT
    ),
    "generate_row_number_from": Sample({"quoted_order_column": f'"{ORDER}"', "first_number": 5}, EXPRESSION),
    # --- reads in place and uploads
    "generate_read_in_place_probe": Sample({"table_name": TABLE}, STATEMENT),
    "generate_first_rows_by_row_id": Sample(
        lambda c: {"input_query": f'SELECT {for_engine(ROW_ID, c.engine)} AS "rid", "a" FROM "{TABLE}"', "order_column_name": "rid",
                   "page_bounds": [0, 1, 2**32 - 1], "limit": 2, "offset": 1},
        STATEMENT,
    ),
    "generate_top_rows_by_row_id": Sample(
        lambda c: {"input_query": f'SELECT {for_engine(ROW_ID, c.engine)} AS "rid", "a" FROM "{TABLE}"', "order_column_name": "rid",
                   "order_by": '"a" DESC, "rid"', "limit": 2, "offset": 1},
        STATEMENT,
    ),
    "generate_row_positions_by_row_id": Sample(
        lambda c: {"kept_query": f'SELECT {for_engine(ROW_ID, c.engine)} AS "rid", "a" FROM "{TABLE}" WHERE "a" > 1',
                   "row_id_column_name": "rid", "counted_table": TABLE, "rows_query": "", "rows_order_column_name": "",
                   "first_position": 0, "position_column_name": "pos", "carried_column_names": ["a"]},
        STATEMENT,
    ),
    "generate_last_rows_by_row_id": Sample(
        lambda c: {"input_query": f'SELECT {for_engine(ROW_ID, c.engine)} AS "rid", "a" FROM "{TABLE}"', "order_column_name": "rid",
                   "table_name": TABLE, "page_steps": [1, 8], "limit": 2, "offset": 1},
        STATEMENT,
    ),
    "generate_last_row_positions_by_row_id": Sample(
        lambda c: {"kept_query": f'SELECT {for_engine(ROW_ID, c.engine)} AS "rid", "a" FROM "{TABLE}" WHERE "a" > 1',
                   "row_id_column_name": "rid", "counted_table": TABLE, "rows_query": "", "rows_order_column_name": "",
                   "row_count": f'(SELECT COUNT(*) FROM "{TABLE}")', "first_position": 0, "position_column_name": "pos",
                   "carried_column_names": ["a"]},
        STATEMENT,
    ),
    "generate_float_as_printed": Sample({"quoted_column": '"b"'}, EXPRESSION),
    "generate_alter_column_type_command": Sample(
        _named(table_name=FRESH, column_name="a", database_type="TEXT", convert_values=True), STATEMENT,
        before=_create_target,
    ),
    "generate_create_temp_table_of_columns_command": Sample(
        _named(table_name=FRESH, column_names=["a", "s"], column_types=[I64, OBJ]), STATEMENT
    ),
    "generate_insert_default_rows_command": Sample(_named(table_name=FRESH, row_count=2), STATEMENT, before=_create_target),
}
