// The SQL Server dialect: the operations it answers, and the refusal of every other one.

#include <algorithm>
#include <vector>

#include "dialects/mssql/mssql_dialect.h"

namespace marlix {

namespace {

// Written by this dialect in T-SQL, or inherited from the base dialect in a form T-SQL reads
// as it is (checked by the statement tests).
constexpr std::string_view kAnswered[] = {
    // written here
    "format_name", "format_table_name", "format_name_thrice", "format_name_quarce", "format_names_list_thrice",
    "format_value", "format_value_by_type", "format_bytes_literal", "generate_string_values_from_values",
    "generate_subselect_expression", "generate_autoincrement_type", "generate_false_constant",
    "generate_cast_to_type_command", "generate_typed_null", "generate_truthy_bool_expression", "generate_isna",
    "generate_notna", "generate_str_len", "generate_false_if_null", "generate_float_result",
    "generate_float32_result", "generate_string_concat", "generate_division", "generate_power",
    "generate_bitwise_and", "generate_bitwise_or", "generate_bitwise_xor", "generate_bitwise_negation",
    "generate_boolean_negation", "generate_null_if_nan", "generate_equal_null_predicate",
    "generate_equal_values_of_several_kinds", "generate_order_by_item",
    "generate_limit_offset_clause", "generate_get_current_database_command", "generate_get_current_schema_command",
    "generate_select_count_star_statement", "generate_row_count_subquery", "generate_read_table_metadata_statement",
    "generate_find_last_altered_time_command", "generate_use_database_command", "generate_null_presence_probe",
    "generate_read_probe", "session_table_name",
    "generate_temp_table_for_subquery", "generate_create_temp_table_with_rowid_command",
    "generate_create_temp_table_for_wherein", "generate_create_table_command", "generate_create_table_for_sp_command",
    "generate_drop_table_command", "generate_insert_rows_command", "generate_rename_columns_command",
    "generate_window_function", "generate_shift", "generate_diff", "generate_pct_change",
    "generate_reduction_column_transformation", "generate_row_wise_reduce_expression",
    "generate_row_wise_reduce_node_command",
    "generate_map_function", "generate_dt_nanosecond", "generate_dt_microsecond", "generate_dt_second",
    "generate_dt_minute", "generate_dt_hour", "generate_dt_day", "generate_dt_dayofweek", "generate_dt_day_name",
    "generate_dt_dayofyear", "generate_dt_week", "generate_dt_month", "generate_dt_month_name", "generate_dt_quarter",
    "generate_dt_year", "generate_dt_strftime", "generate_dt_text", "generate_dt_tz_convert", "generate_dt_tz_localize", "generate_str_startswith", "generate_str_endswith",
    "generate_isin_collection_expression", "generate_dataframe_isin_series", "generate_dataframe_isin_dataframe",
    "generate_drop_na_rows_predicate", "generate_commit_command", "generate_rollback_command",
    "generate_transaction_id_probe", "generate_open_transaction_count_probe", "generate_table_exists_probe", "generate_first_row_query", "generate_join_command",
    "generate_rows_without_partner_probe", "generate_same_unique_labels_probe", "generate_join_asof_command",
    "generate_rename_table_command", "generate_casted_columns", "generate_union_all_query",
    "generate_isin_query_expression", "generate_isin_present_query_expression", "generate_drop_na_columns_query",
    "generate_rename_table_command", "generate_casted_columns", "generate_str_find", "generate_str_rfind",
    "generate_str_get", "generate_str_slice", "generate_str_ljust", "generate_str_rjust", "generate_str_center",
    "generate_str_zfill", "generate_str_removeprefix", "generate_str_removesuffix", "generate_str_repeat",
    "generate_string_repeat", "generate_str_contains", "generate_str_count", "generate_str_replace",
    "generate_str_capitalize", "generate_str_strip", "generate_str_isspace", "generate_str_isalnum", "generate_str_isalpha",
    "generate_str_isdecimal", "generate_str_isdigit", "generate_str_isnumeric", "generate_str_partition",
    "generate_str_rpartition", "generate_dt_is_month_start", "generate_dt_is_month_end",
    "generate_dt_is_quarter_start", "generate_dt_is_quarter_end", "generate_dt_is_year_start",
    "generate_dt_is_year_end", "generate_time_of_day_filter", "generate_truthy_value",
    "generate_str_lstrip", "generate_str_rstrip",
    "generate_str_translate", "generate_str_isupper", "generate_str_islower", "generate_date_plus_days",
    "generate_days_between_dates", "generate_finite_or_null", "generate_refused_if_nan", "generate_wrapped_to_int64",
    "generate_epoch_nanoseconds", "generate_datetime_from_epoch_nanoseconds", "generate_tagged_value",
    "generate_value_where_missing", "generate_windowed_reduction", "reads_most_frequent_apart",
    "generate_most_frequent_source", "generate_centred_value", "generate_pair_count", "generate_with_cross_join_col_exp",
    "generate_with_cross_join_full_command", "generate_str_split", "generate_str_rsplit", "generate_list_length",
    "generate_map_column_expressions", "generate_most_list_items_query",
    "generate_regex_replace_values", "generate_str_findall", "generate_str_slice_replace", "generate_str_match", "generate_str_fullmatch", "generate_str_list_get", "generate_str_list_len",
    "generate_str_list_slice", "generate_str_list_join", "text_list_marks",
    "generate_python_text_size", "generate_groupby_nth_predicate", "generate_square_root",
    "generate_category_list_object", "generate_category_object", "generate_boolean_to_integer", "generate_condition_as_value", "generate_str_swapcase", "generate_str_wrap", "generate_str_title", "generate_str_istitle", "generate_str_join", "generate_stack_columns_command",
    // inherited: plain SQL that T-SQL reads
    "generate_sanitized_name", "format_names_list", "generate_count", "generate_str_lower", "generate_str_upper",
    "generate_abs", "generate_integer_result", "generate_uint64_result", "generate_coalesce", "generate_value_as_condition", "generate_choice", "generate_is_missing",
    "generate_order_key_where_missing", "generate_category_position", "generate_category_at_position",
    "generate_read_table_command", "generate_read_sp_temp_table", "is_query_like", "generate_map_node_command",
    "generate_begin_transaction_command", "generate_previous_row_value",
    "generate_column_wise_reduce_node_command", "generate_groupby_command", "generate_groupby_window_command",
    "generate_groupby_view_command", "generate_replace_values",
    "generate_replace_values_statement", "generate_get_unique_values", "generate_literal_rows_query",
    "generate_row_value_not_equals_predicate", "generate_row_value_equals_group_by_key_predicate",
    "generate_reassign_order_post_union_command",
    "generate_spread_over_rows_command", "generate_fill_run", "generate_fill_from_run", "generate_value_dict_fill_na",
    "generate_get_dummies_command", "generate_melt_command", "generate_pivot_cells_command",
    "generate_pivot_shape_query", "generate_pivot_labels_query", "generate_cut_expression", "generate_monotonicity_command",
    "generate_monotonic_intermediate", "generate_monotonic_flag", "generate_monotonic_answer", "generate_rank",
    "generate_share_of_total",
    "generate_wrapped_integer", "generate_integer_floor_division", "generate_integer_remainder", "generate_floor_division",
    "generate_round", "generate_float32_round", "generate_modulo", "generate_resample_bucket",
    "generate_resample_label", "generate_integer_series_query",
    "format_name_cast_to_type", "generate_simple_unpivot", "generate_serialized_dot_product_from_unpivot",
    "generate_dot_product_matrix",
    // inherited: plain SQL that T-SQL reads (named queries: the connection moves every WITH
    // of a statement to its top, named_queries_at_top)
    "generate_named_queries_statement", "generate_inlined_named_queries_statement", "generate_clip", "generate_new_row_labels_columns_command", "generate_reorder_columns_statement",
    // datetime arithmetic, text and dates (datetimes_strings.cpp, casting.cpp)
    "generate_timedelta_to_datetime_addend", "generate_scalar_timestamp_for_subtraction",
    "generate_datetime_plus_timedelta", "generate_datetime_minus_timedelta", "generate_datetime_minus_datetime",
    "generate_pandas_timestamp_to_date", "generate_datetime_text_shape_query",
    "pandas_datetime_format_to_db_datetime_format",
    // inherited: the comparison of a column with a literal, which the dialect writes
    "generate_row_ge_value_predicate", "generate_row_le_value_predicate", "generate_row_gt_value_predicate",
    "generate_row_lt_value_predicate", "generate_row_between_inclusive_predicate",
    // written here: a join ordered by a text of its keys; inherited: numbering costs less
    "orders_joins_by_key_arrays", "key_arrays_cost_less_than_numbering",
    // written here: a cut of a join reads only the input rows it comes from
    "joins_read_only_first_rows",
    // inherited: sorted groups are not known to be numbered from one
    "numbers_sorted_groups_from_one",
};

}  // namespace

// The answer is a difference of two lists: the names from dialect_operation_names() less those in
// kAnswered. An operation is therefore refused by default: a name newly added to
// dialect_operation_names() is in this result until it is also written in kAnswered, so whoever
// makes T-SQL answer it must add the name there as well as the code. The reverse does not hold: a
// name in kAnswered that dialect_operation_names() does not give changes nothing here, so a
// misspelt entry raises no error and leaves the operation it was meant for among the refused. The
// result depends on no member of the object and is the same for all instances.
std::span<const std::string_view> mssql_dialect::refused_operations() const {
    // The lambda is called on the spot and its vector kept in a function-local static, so the
    // lists are compared on the first call and later calls reuse the outcome. C++ guards this
    // initialization, so threads that arrive together wait for one of them to build the vector; if
    // building it throws, the static stays unset and the next call tries again. The static storage
    // is also what lets the method return a span: a span owns nothing, and over an ordinary local
    // vector it would dangle as soon as the method returned. Being const, the vector cannot grow
    // later and move the elements that callers still point at.
    static const std::vector<std::string_view> refused = [] {
        std::vector<std::string_view> out;
        // Walking this list, and not kAnswered, gives the result its order: refused names stand in
        // the order dialect_operation_names() has them, and one that it gave twice would be
        // refused twice. The vector stores views, not copies of the text, so the characters behind
        // these names must live as long as the static vector does, that is, to the end of the
        // program.
        for (std::string_view name : dialect_operation_names()) {
            // With the names "generate_abs", "generate_example" and "generate_count", the first
            // and the last are found in kAnswered and skipped, and the result is
            // "generate_example" alone. The comparison is of the whole text and minds case:
            // "generate_str" would not be taken as answered because "generate_str_len" is.
            // kAnswered is grouped by where the SQL comes from and is not sorted, so this has to
            // be a linear search; a binary search would miss names. A name listed there twice, as
            // "generate_casted_columns" is, does no harm, since the first match settles it. The
            // cost, one pass over kAnswered for a name, is paid in the first call alone.
            if (std::find(std::begin(kAnswered), std::end(kAnswered), name) == std::end(kAnswered)) out.push_back(name);
        }
        // If kAnswered covers all the names, this is an empty vector, which is a valid result and
        // means that nothing is refused.
        return out;
    }();
    // The vector converts to a span, a pointer and a length, without copying the names. Callers
    // may keep it after the call and after the dialect object is gone, but can't change the
    // elements through it. Code that runs during program shutdown must not rely on it, as the
    // static vector is destroyed then.
    return refused;
}

}  // namespace marlix
