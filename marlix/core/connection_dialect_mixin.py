"""The layer that gives every connection the SQL-fragment operations of its dialect.

Each forwarding operation reads `_dialect` afresh, looks the dialect operation up by name at
that moment and returns its answer unchanged, so a connection whose dialect is replaced (or
switched into another folding mode) is served by the new one from the next call on.
"""

import random
import string

from marlix.core.error_codes import MarlixError, make_exception

# Where a connection operation and the dialect operation it forwards to are named differently.
# Every other forwarding operation calls the dialect operation of its own name.
DIALECT_OPERATION_NAMES = {
    "generate_select": "generate_read_table_command",
    "generate_cast_to_type": "generate_cast_to_type_command",
    "timedelta_to_datetime_addend": "generate_timedelta_to_datetime_addend",
    "scalar_timestamp_for_subtraction": "generate_scalar_timestamp_for_subtraction",
    "generate_cumulative_function": "generate_window_function",
    "generate_with_cross_join_col_expr": "generate_with_cross_join_col_exp",
    "generate_downsample_function": "generate_downsample_command",
    "generate_downsample_index_function": "generate_downsample_index_command",
    "generate_upsample_function": "generate_upsample_command",
    "generate_get_first_element_by_row_label_rank": "generate_get_first_element_by_row_label_rank_command",
}


class ConnectionDialectPassthroughMixin:
    def __init__(self):
        pass

    def _dialect_operation(self, operation):
        """The dialect's operation for the connection operation `operation`.

        A dialect that lacks it (some engines have no form for an operation yet) is refused
        with a coded not-implemented error, never with a bare AttributeError from deep inside
        SQL generation."""
        dialect = self._dialect
        name = DIALECT_OPERATION_NAMES.get(operation, operation)
        try:
            return getattr(dialect, name)
        except AttributeError:
            raise make_exception(
                NotImplementedError,
                MarlixError.DIALECT_OPERATION_NOT_IMPLEMENTED,
                f"{operation}() is not implemented for {type(dialect).__name__} yet",
            ) from None

    # --- binding and names made here --------------------------------------------------------

    def initialize(self, connection, dialect):
        self._dialect = dialect
        self._connection = connection

    def generate_subquery_table_name(self):
        return "MARLIX_" + "".join(random.choices(string.ascii_uppercase, k=10))

    def generate_lag_val_expr(self, column_name, order_column_name):
        formatted_column_name = self.format_name(column_name)
        formatted_order_column_name = self.format_name(order_column_name)
        return (
            f"\n{' ' * 12}LAG({formatted_column_name}, 1)"
            f"\n{' ' * 12}OVER ("
            f"\n{' ' * 16}ORDER BY {formatted_order_column_name}"
            f"\n{' ' * 12})"
            f"\n{' ' * 12}"
        )

    # The dialect receives the key and order columns already quoted, through the connection's
    # own quoting, so a connection that quotes differently changes these predicates too.
    def _groupby_predicate(self, operation, by, order_column, n):
        formatted_by = ",".join(self.format_names_list(by))
        formatted_order_column = self.format_name(order_column)
        return self._dialect_operation(operation)(formatted_by, formatted_order_column, n)

    def generate_groupby_head_predicate(self, by, order_column, n):
        return self._groupby_predicate("generate_groupby_head_predicate", by, order_column, n)

    def generate_groupby_tail_predicate(self, by, order_column, n):
        return self._groupby_predicate("generate_groupby_tail_predicate", by, order_column, n)

    def generate_groupby_nth_predicate(self, by, order_column, n):
        return self._groupby_predicate("generate_groupby_nth_predicate", by, order_column, n)

    # --- names and values -----------------------------------------------------------------

    def generate_sanitized_name(self, col_name):
        return self._dialect_operation("generate_sanitized_name")(col_name)

    def format_name(self, name):
        return self._dialect_operation("format_name")(name)

    def format_names_list(self, name):
        return self._dialect_operation("format_names_list")(name)

    def format_name_thrice(self, name):
        return self._dialect_operation("format_name_thrice")(name)

    def format_names_list_thrice(self, name):
        return self._dialect_operation("format_names_list_thrice")(name)

    def format_value(self, value):
        return self._dialect_operation("format_value")(value)

    def format_value_by_type(self, value):
        return self._dialect_operation("format_value_by_type")(value)

    def format_name_cast_to_type(self, value, type):
        return self._dialect_operation("format_name_cast_to_type")(value, type)

    def generate_false_constant(self):
        return self._dialect_operation("generate_false_constant")()

    def generate_string_values_from_values(self, values):
        return self._dialect_operation("generate_string_values_from_values")(values)

    # --- statements and expressions ---------------------------------------------------------

    def generate_map_column_expressions(self, labels_to_apply_over, n):
        return self._dialect_operation("generate_map_column_expressions")(labels_to_apply_over, n)

    def generate_column_is_min_predicate(self, column_name, by_columns):
        return self._dialect_operation("generate_column_is_min_predicate")(column_name, by_columns)

    def generate_column_is_max_predicate(self, column_name, by_columns):
        return self._dialect_operation("generate_column_is_max_predicate")(column_name, by_columns)

    def generate_select(self, table_name, column_list, skipfooter=0):
        return self._dialect_operation("generate_select")(table_name, column_list, skipfooter)

    def generate_drop_na_columns_query(self, how, thresh, subset, index_name, columns):
        return self._dialect_operation("generate_drop_na_columns_query")(how, thresh, subset, index_name, columns)

    def generate_drop_na_rows_predicate(self, how, thresh, columns):
        return self._dialect_operation("generate_drop_na_rows_predicate")(how, thresh, columns)

    def generate_str_rjust(self, params_list):
        return self._dialect_operation("generate_str_rjust")(params_list)

    def generate_str_rpartition(self, column_name, sep, expand):
        return self._dialect_operation("generate_str_rpartition")(column_name, sep, expand)

    def generate_cumulative_function(
        self, cumulative_function, col, skipna, window, non_numeric_col, expanding, other_col
    ):
        # `other_col` goes by name so that the dialect's partition and aggregation arguments,
        # which sit between, keep their defaults.
        return self._dialect_operation("generate_cumulative_function")(
            cumulative_function, col, skipna, window, non_numeric_col, expanding, other_col=other_col
        )

    def generate_with_cross_join_col_expr(self, col, kwargs):
        return self._dialect_operation("generate_with_cross_join_col_expr")(col, kwargs)

    def generate_downsample_function(self, col, offset, start_val, end_val, sum_interval):
        return self._dialect_operation("generate_downsample_function")(col, offset, start_val, end_val, sum_interval)

    def generate_downsample_index_function(self, col, offset, start_val, end_val):
        return self._dialect_operation("generate_downsample_index_function")(col, offset, start_val, end_val)

    def generate_upsample_function(self, col, offset, start_val, end_val, sum_interval, interval):
        return self._dialect_operation("generate_upsample_function")(
            col, offset, start_val, end_val, sum_interval, interval
        )

    def generate_cast_to_type(self, col, cast_type):
        return self._dialect_operation("generate_cast_to_type")(col, cast_type)

    def generate_get_first_element_by_row_label_rank(self, col, row_labels_column_name):
        return self._dialect_operation("generate_get_first_element_by_row_label_rank")(col, row_labels_column_name)

    def generate_replace_nan_with_0(self, col):
        return self._dialect_operation("generate_replace_nan_with_0")(col)

    def generate_abs(self, col):
        return self._dialect_operation("generate_abs")(col)

    def generate_round(self, col, decimals):
        return self._dialect_operation("generate_round")(col, decimals)

    def generate_casted_columns(self, column_names, cast_from_map, cast_to_map, **kwargs):
        return self._dialect_operation("generate_casted_columns")(column_names, cast_from_map, cast_to_map, **kwargs)

    def generate_truthy_bool_expression(self, column_name, column_type):
        return self._dialect_operation("generate_truthy_bool_expression")(column_name, column_type)

    def generate_reassign_order_post_union_command(self, column_names, input_node_sql):
        return self._dialect_operation("generate_reassign_order_post_union_command")(column_names, input_node_sql)

    def generate_new_row_labels_columns_command(
        self, new_row_label_column_name, column_names, input_node_sql, new_row_labels
    ):
        # Positional: the dialect names its first parameter `new_row_label_column_names`.
        return self._dialect_operation("generate_new_row_labels_columns_command")(
            new_row_label_column_name, column_names, input_node_sql, new_row_labels
        )

    def generate_isin_collection_expression(self, column_name, column_type, values):
        return self._dialect_operation("generate_isin_collection_expression")(column_name, column_type, values)

    def generate_dataframe_isin_series(self, column_name):
        return self._dialect_operation("generate_dataframe_isin_series")(column_name)

    def generate_dataframe_isin_dataframe(self, column_name):
        return self._dialect_operation("generate_dataframe_isin_dataframe")(column_name)

    def generate_between_time_filter_expression(
        self,
        index_name,
        start_time_micros,
        end_time_micros,
        include_start,
        include_end,
        compare_start_to_utc_time,
        compare_end_to_utc_time,
    ):
        return self._dialect_operation("generate_between_time_filter_expression")(
            index_name,
            start_time_micros,
            end_time_micros,
            include_start,
            include_end,
            compare_start_to_utc_time,
            compare_end_to_utc_time,
        )

    def generate_row_ge_value_predicate(self, column_name, value):
        return self._dialect_operation("generate_row_ge_value_predicate")(column_name, value)

    def generate_row_le_value_predicate(self, column_name, value):
        return self._dialect_operation("generate_row_le_value_predicate")(column_name, value)

    def generate_row_between_inclusive_predicate(self, column_name, value_start, value_stop):
        return self._dialect_operation("generate_row_between_inclusive_predicate")(
            column_name, value_start, value_stop
        )

    def generate_union_all_query(self, data, column_names, row_labels_column_names, order_column_name, new_dtypes):
        # Positional: the dialect names its first parameter `node_data_list`.
        return self._dialect_operation("generate_union_all_query")(
            data, column_names, row_labels_column_names, order_column_name, new_dtypes
        )

    def generate_row_value_equals_group_by_key_predicate(self, by_columns, lookup_key):
        return self._dialect_operation("generate_row_value_equals_group_by_key_predicate")(by_columns, lookup_key)

    def generate_row_value_not_equals_predicate(self, column_name, values):
        return self._dialect_operation("generate_row_value_not_equals_predicate")(column_name, values)

    def generate_pandas_query_predicate(self, query, local_dict, global_dict, input_columns, column_name_mapper):
        return self._dialect_operation("generate_pandas_query_predicate")(
            query, local_dict, global_dict, input_columns, column_name_mapper
        )

    def generate_dates_within_offset_of_min_predicate(self, column_name, offset):
        return self._dialect_operation("generate_dates_within_offset_of_min_predicate")(column_name, offset)

    def generate_dates_within_offset_of_max_predicate(self, column_name, offset):
        return self._dialect_operation("generate_dates_within_offset_of_max_predicate")(column_name, offset)

    def generate_map_function(self, function, params_list):
        return self._dialect_operation("generate_map_function")(function, params_list)

    def generate_pandas_mask(self, binary_pred_str, dbcolumn, value_dict, upcast_to_object):
        return self._dialect_operation("generate_pandas_mask")(binary_pred_str, dbcolumn, value_dict, upcast_to_object)

    def generate_value_dict_fill_na(self, label, value_dict, limit, group_cols, upcast_to_object):
        return self._dialect_operation("generate_value_dict_fill_na")(
            label, value_dict, limit, group_cols, upcast_to_object
        )

    def generate_method_fill_na(self, method, limit, columns, group_cols=None):
        return self._dialect_operation("generate_method_fill_na")(method, limit, columns, group_cols)

    def generate_cut_expression(self, column_name, categories, bins):
        return self._dialect_operation("generate_cut_expression")(column_name, categories, bins)

    def generate_pct_change(self, column_name, periods):
        return self._dialect_operation("generate_pct_change")(column_name, periods)

    def generate_diff(self, column_name, periods):
        return self._dialect_operation("generate_diff")(column_name, periods)

    def timedelta_to_datetime_addend(self, timedelta):
        return self._dialect_operation("timedelta_to_datetime_addend")(timedelta)

    def scalar_timestamp_for_subtraction(self, timestamp):
        return self._dialect_operation("scalar_timestamp_for_subtraction")(timestamp)

    def generate_datetime_plus_timedelta(self, datetime_sql, timedelta_sql):
        return self._dialect_operation("generate_datetime_plus_timedelta")(datetime_sql, timedelta_sql)

    def generate_datetime_minus_timedelta(self, left_sql, right_sql):
        return self._dialect_operation("generate_datetime_minus_timedelta")(left_sql, right_sql)

    def generate_datetime_minus_datetime(self, left_sql, right_sql):
        return self._dialect_operation("generate_datetime_minus_datetime")(left_sql, right_sql)

    def generate_equal_null_predicate(self, lhs, rhs):
        return self._dialect_operation("generate_equal_null_predicate")(lhs, rhs)

    def generate_bitwise_negation(self, op):
        return self._dialect_operation("generate_bitwise_negation")(op)

    def generate_bitwise_and(self, op_1, op_2):
        return self._dialect_operation("generate_bitwise_and")(op_1, op_2)

    def generate_bitwise_or(self, op_1, op_2):
        return self._dialect_operation("generate_bitwise_or")(op_1, op_2)

    def generate_bitwise_xor(self, op_1, op_2):
        return self._dialect_operation("generate_bitwise_xor")(op_1, op_2)

    def generate_false_if_null(self, condition):
        return self._dialect_operation("generate_false_if_null")(condition)

    def generate_integer_result(self, expression):
        return self._dialect_operation("generate_integer_result")(expression)

    def generate_string_concat(self, left, right):
        return self._dialect_operation("generate_string_concat")(left, right)

    def generate_division(self, dividend, divisor):
        return self._dialect_operation("generate_division")(dividend, divisor)

    def generate_power(self, base, exponent):
        return self._dialect_operation("generate_power")(base, exponent)

    def generate_coalesce(self, column_list):
        return self._dialect_operation("generate_coalesce")(column_list)

    def generate_subselect_expression(self, input_sql):
        return self._dialect_operation("generate_subselect_expression")(input_sql)

    def generate_boolean_negation(self, op):
        return self._dialect_operation("generate_boolean_negation")(op)
