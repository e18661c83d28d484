"""The dialect interface: its operations, their Python names, and dispatch to a subclass."""

import numpy as np
import pandas
import pytest

from marlix import _sql
from marlix.core.abstract_dialect import AbstractDialect, fill_map_template
from marlix.core.common import UnionAllDataForDialect

# Every operation of the interface, in declaration order (rindex is rfind under a second name).
OPERATIONS = """
    generate_sanitized_name format_name format_value format_value_by_type format_table_name
    generate_join_command generate_join_asof_command generate_rename_columns_command
    generate_read_table_command generate_map_function generate_count generate_isna generate_notna
    generate_dt_nanosecond generate_dt_microsecond generate_dt_second generate_dt_minute generate_dt_hour
    generate_dt_day generate_dt_dayofweek generate_dt_day_name generate_dt_dayofyear generate_dt_week
    generate_dt_month generate_dt_month_name generate_dt_quarter generate_dt_year generate_dt_tz_convert
    generate_dt_tz_localize generate_str_center generate_str_contains generate_str_count generate_str_decode
    generate_str_encode generate_str_endswith generate_str_extract generate_str_find generate_str_index
    generate_str_findall generate_str_fullmatch generate_str_get generate_str_join generate_str_lstrip
    generate_str_ljust generate_str_match generate_str_partition generate_str_removeprefix
    generate_str_removesuffix generate_str_repeat generate_str_replace generate_str_rfind
    generate_str_rindex generate_str_rjust generate_str_rpartition generate_str_rsplit generate_str_rstrip
    generate_str_slice generate_str_slice_replace generate_str_split generate_str_startswith
    generate_str_strip generate_str_swapcase generate_str_translate generate_str_wrap
    generate_str_capitalize generate_str_isalnum generate_str_isalpha generate_str_isdecimal
    generate_str_isdigit generate_str_islower generate_str_isnumeric generate_str_isspace
    generate_str_istitle generate_str_isupper generate_str_len generate_str_title generate_str_lower
    generate_str_upper generate_window_function generate_pandas_query_predicate
    generate_reduction_column_transformation generate_truthy_bool_expression generate_map_node_command
    generate_casted_columns generate_groupby_nth_predicate generate_groupby_window_command
    generate_groupby_view_command generate_groupby_command generate_groupby_head_predicate
    generate_groupby_tail_predicate generate_drop_na_columns_query generate_drop_na_rows_predicate
    generate_string_values_from_values generate_get_dummies_command generate_get_unique_values
    generate_column_is_min_predicate generate_column_is_max_predicate
    generate_column_wise_reduce_node_command generate_row_wise_reduce_node_command
    generate_map_column_expressions generate_downsample_command generate_downsample_index_command
    generate_upsample_command generate_get_first_element_by_row_label_rank_command
    generate_replace_nan_with_0 generate_abs generate_round generate_pivot_command
    generate_reassign_order_post_union_command generate_new_row_labels_columns_command
    generate_isin_collection_expression generate_dataframe_isin_series generate_dataframe_isin_dataframe
    generate_between_time_filter_expression generate_union_all_query
    generate_row_value_equals_group_by_key_predicate generate_row_value_not_equals_predicate
    generate_dates_within_offset_of_min_predicate generate_dates_within_offset_of_max_predicate
    generate_datetime_plus_timedelta generate_datetime_minus_timedelta generate_datetime_minus_datetime
    generate_method_fill_na generate_value_dict_fill_na generate_autoincrement_type
    generate_subselect_expression generate_create_table_command generate_replace_values_statement
""".split()


def test_every_operation_is_bound_once_on_the_interface():
    assert len(OPERATIONS) == 128
    missing = [name for name in OPERATIONS if name not in AbstractDialect.__dict__]
    assert missing == []


def test_the_interface_cannot_be_instantiated():
    with pytest.raises(TypeError):
        AbstractDialect()


def test_a_subclass_answers_through_virtual_dispatch():
    probe = _sql._AbstractDialectProbe()
    assert isinstance(probe, AbstractDialect)
    assert probe.format_name(name='say "hi"') == '"say ""hi"""'
    # A label that is not text is quoted as its text.
    assert probe.format_name(5) == '"5"'
    assert probe.generate_str_rindex(["{0}", "a", 0, None]) == probe.generate_str_rfind(params_list=["{0}"]) == "RFIND({0})"


def test_an_unbuilt_operation_raises_the_coded_not_implemented_error():
    probe = _sql._AbstractDialectProbe()
    with pytest.raises(NotImplementedError, match=r"probe generate_pivot_command not implemented \[MARLIX-1000fc\]$"):
        probe.generate_pivot_command(None, "p", "v", [1], "SELECT 1", "o", None, False)


@pytest.mark.parametrize(
    "call",
    [
        # keywords and defaults of the Python callers
        lambda d: d.generate_read_table_command(table_name="t"),
        lambda d: d.generate_window_function(function="SUM", col="c", skipna=True, non_numeric_col=False, other_col=None),
        lambda d: d.generate_rename_columns_command("q", ["a"], "o", {"a": "b"}, original_row_labels_column_names=[]),
        lambda d: d.generate_join_command(["a"], "l", "r", "cross", [], [], "lo", "ro", "o", None, indicator=True),
        lambda d: d.generate_map_node_command(object(), "F({0})", ["a"], ["a", "o"], "SELECT 1"),
        lambda d: d.generate_casted_columns(["a"], {"a": "int64"}, pandas.Series({"a": np.dtype("float64")}), unit="s"),
        lambda d: d.generate_union_all_query(
            [UnionAllDataForDialect("SELECT 1", pandas.Series({"a": np.dtype("int64")}))],
            column_names=["a"], row_labels_column_names=["l"], order_column_name="o", new_dtypes={"a": "object"},
        ),
        lambda d: d.generate_create_table_command("t", ["a"], [np.dtype("int64")], "o", None, True, False),
        lambda d: d.generate_groupby_nth_predicate(by='"g"', order_column='"o"', n=[np.int64(0), -1]),
        lambda d: d.generate_method_fill_na("ffill", None, ["a"]),
        lambda d: d.generate_column_wise_reduce_node_command("SUM", ["a"], "SELECT 1"),
    ],
)
def test_python_callers_reach_the_operation(call):
    # Reaching the probe's "not built" error proves that the arguments were accepted.
    with pytest.raises(NotImplementedError, match="MARLIX-1000fc"):
        call(_sql._AbstractDialectProbe())


@pytest.mark.parametrize(
    "template, column, expected",
    [
        ("UPPER({0})", '"a"', 'UPPER("a")'),
        ("CONCAT({0}, {0})", "x", "CONCAT(x, x)"),
        # braces of user text arrive doubled and come out single; "{0}" inside them stays text
        ("REGEXP_LIKE({0}, '\\d{{2}}{{0}}{{')", "c", "REGEXP_LIKE(c, '\\d{2}{0}{')"),
        ("(.{{5}})", "c", "(.{5})"),
        # the column's own text is never read again
        ("F({0})", '"{0}{{"', 'F("{0}{{")'),
    ],
)
def test_fill_map_template(template, column, expected):
    assert fill_map_template(template, column) == expected


@pytest.mark.parametrize("template", ["F({0}, {1})", "F({})", "{0.__class__}", "a } b"])
def test_fill_map_template_refuses_a_lone_brace(template):
    with pytest.raises(RuntimeError, match="MARLIX-200070"):
        fill_map_template(template, "c")
