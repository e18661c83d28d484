// Python bindings of the dialect classes. Every operation of the dialect interface is bound
// once, on AbstractDialect, with its Python parameter names and defaults; a concrete dialect
// is bound as a subclass (nb::class_<duckdb_dialect, postgres_dialect>) and answers every
// operation through virtual dispatch.

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/casters.h"
#include "bindings/dialect_casters.h"
#include "dialects/base/abstract_dialect.h"
#include "dialects/base/sql_dialect.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace marlix::bindings {

void bind_dialect_probes(nb::module_& m);
void bind_postgres_family(nb::module_& m);

namespace {

// str() of a label, the text form the name operations take.
std::string label_text(nb::handle label) {
    if (PyUnicode_CheckExact(label.ptr())) return nb::cast<std::string>(label);
    return nb::cast<std::string>(nb::str(label));
}

std::optional<Value> optional_value(nb::handle present, nb::handle value) {
    if (!nb::cast<bool>(present)) return std::nullopt;
    return value_from_python(value);
}

// The operations whose Python arguments a dialect may not see as they are.
void bind_special_operations(nb::class_<AbstractDialect>& cls) {
    cls.def("generate_sanitized_name",
            [](const AbstractDialect& self, nb::handle col_name) {
                return self.generate_sanitized_name(label_text(col_name));
            },
            "col_name"_a.none());
    cls.def("format_name",
            [](const AbstractDialect& self, nb::handle name) { return self.format_name(label_text(name)); },
            "name"_a.none());
    // The connection is accepted for the callers' sake; the dialect quotes with its own format_name.
    cls.def("generate_map_node_command",
            [](const AbstractDialect& self, nb::handle, const std::string& function_sql,
               const std::vector<std::string>& labels_to_apply_over, const std::vector<std::string>& all_columns,
               const std::string& input_node_sql) {
                return self.generate_map_node_command(function_sql, labels_to_apply_over, all_columns,
                                                      input_node_sql);
            },
            "conn"_a.none(), "function_sql"_a, "labels_to_apply_over"_a, "all_columns"_a, "input_node_sql"_a);
    cls.def("generate_casted_columns",
            [](const AbstractDialect& self, const std::vector<std::string>& column_names,
               const NamedDTypes& cast_from_map, const NamedDTypes& cast_to_map, const nb::kwargs& options) {
                return self.generate_casted_columns(column_names, cast_from_map, cast_to_map,
                                                    value_from_python(options));
            },
            "column_names"_a, "cast_from_map"_a, "cast_to_map"_a, "options"_a);
    // pandas' tokenizer, the frame's column-name mapping and the caller's variables live in
    // Python: the query is split there, and the dialect gets plain tokens.
    cls.def("generate_pandas_query_predicate",
            [](const AbstractDialect& self, const std::string& query, nb::handle local_dict, nb::handle global_dict,
               const std::vector<std::string>& input_columns, nb::handle column_name_mapper) {
                std::vector<PandasQueryToken> tokens;
                nb::object parts = model_hook("pandas_query_tokens")(query, local_dict, global_dict, column_name_mapper);
                for (nb::handle part : parts) {
                    PandasQueryToken token;
                    token.kind = nb::cast<std::string>(part[0]);
                    token.text = nb::cast<std::string>(part[1]);
                    token.db_name = nb::cast<std::string>(part[2]);
                    token.literal = optional_value(part[3], part[4]);
                    token.variable = optional_value(part[5], part[6]);
                    tokens.push_back(std::move(token));
                }
                return self.generate_pandas_query_predicate(tokens, input_columns);
            },
            "query"_a, "local_dict"_a.none(), "global_dict"_a.none(), "input_columns"_a, "column_name_mapper"_a.none());
}

void bind_abstract_dialect(nb::module_& m) {
    nb::class_<AbstractDialect> cls(m, "AbstractDialect",
                                    "The interface of every SQL dialect; only concrete dialects can be made.");
    bind_special_operations(cls);
    // generate_sanitized_name: see bind_special_operations
    // format_name: see bind_special_operations
    cls.def("format_value", &AbstractDialect::format_value, "value"_a);
    cls.def("format_value_by_type", &AbstractDialect::format_value_by_type, "value"_a);
    cls.def("format_table_name", &AbstractDialect::format_table_name, "table_or_query"_a);
    cls.def("generate_join_command", &AbstractDialect::generate_join_command,
            "select_list"_a, "left_node_query"_a, "right_node_query"_a, "how"_a, "left_on"_a, "right_on"_a,
            "left_order_column_name"_a, "right_order_column_name"_a, "result_order_column_name"_a,
            "db_index_column_name"_a, "indicator"_a = false, "nulls_equal"_a = true);
    cls.def("generate_join_asof_command", &AbstractDialect::generate_join_asof_command,
            "left_node_query"_a, "left_node_columns"_a, "right_node_query"_a, "right_node_columns"_a, "left_on"_a,
            "right_on"_a, "left_by"_a, "right_by"_a, "tolerance"_a, "allow_exact_matches"_a, "direction"_a,
            "left_order_column_name"_a, "right_order_column_name"_a, "result_order_column_name"_a);
    cls.def("generate_rename_columns_command", &AbstractDialect::generate_rename_columns_command,
            "input_query"_a, "input_column_names"_a, "input_order_column_name"_a, "column_name_renames"_a,
            "original_row_labels_column_names"_a, "result_order_column_name"_a = "_MARLIX_ROW_NUMBER_");
    cls.def("generate_read_table_command", &AbstractDialect::generate_read_table_command,
            "table_name"_a, "column_list"_a = nb::none(), "skipfooter"_a = 0);
    cls.def("generate_map_function", &AbstractDialect::generate_map_function, "function"_a, "params_list"_a);
    cls.def("generate_count", &AbstractDialect::generate_count, "params_list"_a);
    cls.def("generate_isna", &AbstractDialect::generate_isna, "params_list"_a);
    cls.def("generate_notna", &AbstractDialect::generate_notna, "params_list"_a);
    cls.def("generate_dt_nanosecond", &AbstractDialect::generate_dt_nanosecond, "params_list"_a);
    cls.def("generate_dt_microsecond", &AbstractDialect::generate_dt_microsecond, "params_list"_a);
    cls.def("generate_dt_second", &AbstractDialect::generate_dt_second, "params_list"_a);
    cls.def("generate_dt_minute", &AbstractDialect::generate_dt_minute, "params_list"_a);
    cls.def("generate_dt_hour", &AbstractDialect::generate_dt_hour, "params_list"_a);
    cls.def("generate_dt_day", &AbstractDialect::generate_dt_day, "params_list"_a);
    cls.def("generate_dt_dayofweek", &AbstractDialect::generate_dt_dayofweek, "params_list"_a);
    cls.def("generate_dt_day_name", &AbstractDialect::generate_dt_day_name, "params_list"_a);
    cls.def("generate_dt_dayofyear", &AbstractDialect::generate_dt_dayofyear, "params_list"_a);
    cls.def("generate_dt_week", &AbstractDialect::generate_dt_week, "params_list"_a);
    cls.def("generate_dt_month", &AbstractDialect::generate_dt_month, "params_list"_a);
    cls.def("generate_dt_month_name", &AbstractDialect::generate_dt_month_name, "params_list"_a);
    cls.def("generate_dt_quarter", &AbstractDialect::generate_dt_quarter, "params_list"_a);
    cls.def("generate_dt_year", &AbstractDialect::generate_dt_year, "params_list"_a);
    cls.def("generate_dt_tz_convert", &AbstractDialect::generate_dt_tz_convert, "params_list"_a);
    cls.def("generate_dt_tz_localize", &AbstractDialect::generate_dt_tz_localize, "params_list"_a);
    cls.def("generate_str_center", &AbstractDialect::generate_str_center, "params_list"_a);
    cls.def("generate_str_contains", &AbstractDialect::generate_str_contains, "params_list"_a);
    cls.def("generate_str_count", &AbstractDialect::generate_str_count, "params_list"_a);
    cls.def("generate_str_decode", &AbstractDialect::generate_str_decode, "params_list"_a);
    cls.def("generate_str_encode", &AbstractDialect::generate_str_encode, "params_list"_a);
    cls.def("generate_str_endswith", &AbstractDialect::generate_str_endswith, "params_list"_a);
    cls.def("generate_str_extract", &AbstractDialect::generate_str_extract, "column_name"_a, "pat"_a, "flags"_a);
    cls.def("generate_str_find", &AbstractDialect::generate_str_find, "params_list"_a);
    cls.def("generate_str_index", &AbstractDialect::generate_str_index, "params_list"_a);
    cls.def("generate_str_findall", &AbstractDialect::generate_str_findall, "params_list"_a);
    cls.def("generate_str_fullmatch", &AbstractDialect::generate_str_fullmatch, "params_list"_a);
    cls.def("generate_str_get", &AbstractDialect::generate_str_get, "params_list"_a);
    cls.def("generate_str_join", &AbstractDialect::generate_str_join, "params_list"_a);
    cls.def("generate_str_lstrip", &AbstractDialect::generate_str_lstrip, "params_list"_a);
    cls.def("generate_str_ljust", &AbstractDialect::generate_str_ljust, "params_list"_a);
    cls.def("generate_str_match", &AbstractDialect::generate_str_match, "params_list"_a);
    cls.def("generate_str_partition", &AbstractDialect::generate_str_partition, "column_name"_a, "sep"_a, "expand"_a);
    cls.def("generate_str_removeprefix", &AbstractDialect::generate_str_removeprefix, "params_list"_a);
    cls.def("generate_str_removesuffix", &AbstractDialect::generate_str_removesuffix, "params_list"_a);
    cls.def("generate_str_repeat", &AbstractDialect::generate_str_repeat, "params_list"_a);
    cls.def("generate_str_replace", &AbstractDialect::generate_str_replace, "params_list"_a);
    cls.def("generate_str_rfind", &AbstractDialect::generate_str_rfind, "params_list"_a);
    cls.def("generate_str_rindex", &AbstractDialect::generate_str_rindex, "params_list"_a);
    cls.def("generate_str_rjust", &AbstractDialect::generate_str_rjust, "params_list"_a);
    cls.def("generate_str_rpartition", &AbstractDialect::generate_str_rpartition, "column_name"_a, "sep"_a, "expand"_a);
    cls.def("generate_str_rsplit", &AbstractDialect::generate_str_rsplit, "params_list"_a);
    cls.def("generate_str_rstrip", &AbstractDialect::generate_str_rstrip, "params_list"_a);
    cls.def("generate_str_slice", &AbstractDialect::generate_str_slice, "params_list"_a);
    cls.def("generate_str_slice_replace", &AbstractDialect::generate_str_slice_replace, "params_list"_a);
    cls.def("generate_str_split", &AbstractDialect::generate_str_split, "params_list"_a);
    cls.def("generate_str_startswith", &AbstractDialect::generate_str_startswith, "params_list"_a);
    cls.def("generate_str_strip", &AbstractDialect::generate_str_strip, "params_list"_a);
    cls.def("generate_str_swapcase", &AbstractDialect::generate_str_swapcase, "params_list"_a);
    cls.def("generate_str_translate", &AbstractDialect::generate_str_translate, "params_list"_a);
    cls.def("generate_str_wrap", &AbstractDialect::generate_str_wrap, "params_list"_a);
    cls.def("generate_str_capitalize", &AbstractDialect::generate_str_capitalize, "params_list"_a);
    cls.def("generate_str_isalnum", &AbstractDialect::generate_str_isalnum, "params_list"_a);
    cls.def("generate_str_isalpha", &AbstractDialect::generate_str_isalpha, "params_list"_a);
    cls.def("generate_str_isdecimal", &AbstractDialect::generate_str_isdecimal, "params_list"_a);
    cls.def("generate_str_isdigit", &AbstractDialect::generate_str_isdigit, "params_list"_a);
    cls.def("generate_str_islower", &AbstractDialect::generate_str_islower, "params_list"_a);
    cls.def("generate_str_isnumeric", &AbstractDialect::generate_str_isnumeric, "params_list"_a);
    cls.def("generate_str_isspace", &AbstractDialect::generate_str_isspace, "params_list"_a);
    cls.def("generate_str_istitle", &AbstractDialect::generate_str_istitle, "params_list"_a);
    cls.def("generate_str_isupper", &AbstractDialect::generate_str_isupper, "params_list"_a);
    cls.def("generate_str_len", &AbstractDialect::generate_str_len, "params_list"_a);
    cls.def("generate_str_title", &AbstractDialect::generate_str_title, "params_list"_a);
    cls.def("generate_str_lower", &AbstractDialect::generate_str_lower, "params_list"_a);
    cls.def("generate_str_upper", &AbstractDialect::generate_str_upper, "params_list"_a);
    cls.def("generate_window_function", &AbstractDialect::generate_window_function,
            "function"_a, "col"_a, "skipna"_a, "window"_a = nb::none(), "non_numeric_col"_a = nb::none(),
            "expanding"_a = nb::none(), "partition_by"_a = nb::none(), "agg_args"_a = nb::none(),
            "agg_kwargs"_a = nb::none(), "other_col"_a = nb::none());
    // generate_pandas_query_predicate: see bind_special_operations
    cls.def("generate_reduction_column_transformation", &AbstractDialect::generate_reduction_column_transformation,
            "function"_a, "formatted_col"_a, "percentile"_a = nb::none(), "params_list"_a = nb::none(),
            "formatted_other_col"_a = nb::none(), "formatted_order_col"_a = nb::none());
    cls.def("generate_truthy_bool_expression", &AbstractDialect::generate_truthy_bool_expression,
            "column_name"_a, "column_type"_a);
    // generate_map_node_command: see bind_special_operations
    // generate_casted_columns: see bind_special_operations
    cls.def("generate_groupby_nth_predicate", &AbstractDialect::generate_groupby_nth_predicate,
            "by"_a, "order_column"_a, "n"_a);
    cls.def("generate_groupby_window_command", &AbstractDialect::generate_groupby_window_command,
            "input_query"_a, "input_column_names"_a, "aggregation_function_map"_a, "group_by_columns"_a,
            "row_labels_column_names"_a, "input_order_column_name"_a, "aggregation_function_args"_a,
            "aggregation_function_kwargs"_a, "other_col_id"_a);
    cls.def("generate_groupby_view_command", &AbstractDialect::generate_groupby_view_command,
            "input_query"_a, "input_column_names"_a, "aggregation_function_map"_a, "group_by_columns"_a,
            "row_labels_column_names"_a, "input_order_column_name"_a, "result_order_column_name"_a,
            "sort_by_group_keys"_a, "aggregation_function_args"_a, "aggregation_function_kwargs"_a);
    cls.def("generate_groupby_command", &AbstractDialect::generate_groupby_command,
            "input_query"_a, "input_column_names"_a, "aggregation_function_map"_a, "group_by_columns"_a,
            "input_order_column_name"_a, "result_order_column_name"_a, "sort_by_group_keys"_a,
            "aggregation_function_args"_a, "aggregation_function_kwargs"_a, "dropna_groupby_keys"_a, "other_col_id"_a);
    cls.def("generate_groupby_head_predicate", &AbstractDialect::generate_groupby_head_predicate,
            "by"_a, "order_column"_a, "n"_a);
    cls.def("generate_groupby_tail_predicate", &AbstractDialect::generate_groupby_tail_predicate,
            "by"_a, "order_column"_a, "n"_a);
    cls.def("generate_drop_na_columns_query", &AbstractDialect::generate_drop_na_columns_query,
            "how"_a, "thresh"_a, "subset"_a, "index_name"_a, "columns"_a);
    cls.def("generate_drop_na_rows_predicate", &AbstractDialect::generate_drop_na_rows_predicate,
            "how"_a, "thresh"_a, "columns"_a);
    cls.def("generate_string_values_from_values", &AbstractDialect::generate_string_values_from_values, "values"_a);
    cls.def("generate_get_dummies_command", &AbstractDialect::generate_get_dummies_command,
            "non_dummy_cols"_a, "column"_a, "unique_vals"_a, "order_column_name"_a, "row_labels_column_names"_a,
            "input_node_column_names"_a, "input_node_row_labels_column_names"_a, "input_node_order_column_name"_a,
            "input_node_query"_a, "prefix"_a, "prefix_sep"_a);
    cls.def("generate_get_unique_values", &AbstractDialect::generate_get_unique_values,
            "input_node_sql"_a, "column_name"_a);
    cls.def("generate_column_is_min_predicate", &AbstractDialect::generate_column_is_min_predicate,
            "column_name"_a, "by_columns"_a);
    cls.def("generate_column_is_max_predicate", &AbstractDialect::generate_column_is_max_predicate,
            "column_name"_a, "by_columns"_a);
    cls.def("generate_column_wise_reduce_node_command", &AbstractDialect::generate_column_wise_reduce_node_command,
            "function"_a, "labels_to_apply_over"_a, "input_node_sql"_a, "percentile"_a = nb::none(),
            "params_list"_a = nb::none(), "other_col_id"_a = nb::none(), "input_order_column_name"_a = nb::none());
    cls.def("generate_row_wise_reduce_node_command", &AbstractDialect::generate_row_wise_reduce_node_command,
            "input_column_names"_a, "input_column_types"_a, "function"_a, "input_node_sql"_a,
            "order_and_labels_column_strings"_a, "result_column_name"_a);
    cls.def("generate_map_column_expressions", &AbstractDialect::generate_map_column_expressions,
            "labels_to_apply_over"_a, "n"_a);
    cls.def("generate_downsample_command", &AbstractDialect::generate_downsample_command,
            "col"_a, "offset"_a, "start_val"_a, "end_val"_a, "sum_interval"_a);
    cls.def("generate_downsample_index_command", &AbstractDialect::generate_downsample_index_command,
            "col"_a, "offset"_a, "start_val"_a, "end_val"_a);
    cls.def("generate_upsample_command", &AbstractDialect::generate_upsample_command,
            "col"_a, "offset"_a, "start_val"_a, "end_val"_a, "sum_interval"_a, "interval"_a);
    cls.def("generate_get_first_element_by_row_label_rank_command", &AbstractDialect::generate_get_first_element_by_row_label_rank_command,
            "col"_a, "row_labels_column_name"_a);
    cls.def("generate_replace_nan_with_0", &AbstractDialect::generate_replace_nan_with_0, "col"_a);
    cls.def("generate_abs", &AbstractDialect::generate_abs, "col"_a);
    cls.def("generate_round", &AbstractDialect::generate_round, "col"_a, "decimals"_a);
    cls.def("generate_pivot_command", &AbstractDialect::generate_pivot_command,
            "grouping_column_name"_a, "pivot_column_name"_a, "values_column_name"_a, "unique_values"_a,
            "input_node_query"_a, "input_node_order_column_name"_a, "aggfunc"_a, "add_qualifier_to_new_column_names"_a);
    cls.def("generate_reassign_order_post_union_command", &AbstractDialect::generate_reassign_order_post_union_command,
            "column_names"_a, "input_node_sql"_a);
    cls.def("generate_new_row_labels_columns_command", &AbstractDialect::generate_new_row_labels_columns_command,
            "new_row_label_column_names"_a, "column_names"_a, "input_node_sql"_a, "new_row_labels"_a);
    cls.def("generate_isin_collection_expression", &AbstractDialect::generate_isin_collection_expression,
            "column_name"_a, "column_type"_a, "values"_a);
    cls.def("generate_dataframe_isin_series", &AbstractDialect::generate_dataframe_isin_series, "column_name"_a);
    cls.def("generate_dataframe_isin_dataframe", &AbstractDialect::generate_dataframe_isin_dataframe, "column_name"_a);
    cls.def("generate_between_time_filter_expression", &AbstractDialect::generate_between_time_filter_expression,
            "index_name"_a, "start_time_micros"_a, "end_time_micros"_a, "include_start"_a, "include_end"_a,
            "compare_start_to_utc_time"_a, "compare_end_to_utc_time"_a);
    cls.def("generate_union_all_query", &AbstractDialect::generate_union_all_query,
            "node_data_list"_a, "column_names"_a, "row_labels_column_names"_a, "order_column_name"_a, "new_dtypes"_a);
    cls.def("generate_row_value_equals_group_by_key_predicate", &AbstractDialect::generate_row_value_equals_group_by_key_predicate,
            "by_columns"_a, "lookup_key"_a);
    cls.def("generate_row_value_not_equals_predicate", &AbstractDialect::generate_row_value_not_equals_predicate,
            "column_name"_a, "values"_a);
    cls.def("generate_dates_within_offset_of_min_predicate", &AbstractDialect::generate_dates_within_offset_of_min_predicate,
            "column_name"_a, "offset"_a);
    cls.def("generate_dates_within_offset_of_max_predicate", &AbstractDialect::generate_dates_within_offset_of_max_predicate,
            "column_name"_a, "offset"_a);
    cls.def("generate_datetime_plus_timedelta", &AbstractDialect::generate_datetime_plus_timedelta,
            "datetime_sql"_a, "timedelta_sql"_a);
    cls.def("generate_datetime_minus_timedelta", &AbstractDialect::generate_datetime_minus_timedelta,
            "left_sql"_a, "right_sql"_a);
    cls.def("generate_datetime_minus_datetime", &AbstractDialect::generate_datetime_minus_datetime,
            "left_sql"_a, "right_sql"_a);
    cls.def("generate_method_fill_na", &AbstractDialect::generate_method_fill_na,
            "method"_a, "limit"_a, "columns"_a, "group_cols"_a = nb::none());
    cls.def("generate_value_dict_fill_na", &AbstractDialect::generate_value_dict_fill_na,
            "label"_a, "value_dict"_a, "limit"_a, "group_cols"_a, "upcast_to_object"_a);
    cls.def("generate_autoincrement_type", &AbstractDialect::generate_autoincrement_type);
    cls.def("generate_subselect_expression", &AbstractDialect::generate_subselect_expression, "input_sql"_a);
    cls.def("generate_create_table_command", &AbstractDialect::generate_create_table_command,
            "table_name"_a, "column_names"_a, "column_types"_a, "order_column_name"_a, "order_column_type"_a,
            "is_temp"_a, "is_global_temp"_a, "for_csv"_a = false);
    cls.def("generate_replace_values_statement", &AbstractDialect::generate_replace_values_statement,
            "input_node_sql"_a, "column_list"_a, "replace_values_column_name"_a, "replace_values_dict"_a);
}


void bind_sql_dialect(nb::module_& m) {
    nb::class_<SQLDialect, AbstractDialect> cls(m, "SQLDialect",
                                                "The default dialect; the engine dialects derive from it.");
    // The caller hands over the compared value's type; only its name matters.
    cls.def("format_name_cast_to_type",
            [](const SQLDialect& self, nb::handle name, nb::handle type) {
                return self.format_name_cast_to_type(label_text(name), nb::cast<std::string>(type.attr("__name__")));
            },
            "name"_a.none(), "type"_a.none());
    cls.def("format_names_list", &SQLDialect::format_names_list, "names"_a);
    cls.def("generate_false_constant", &SQLDialect::generate_false_constant);
    cls.def("generate_pandas_mask", &SQLDialect::generate_pandas_mask, "binary_pred_str"_a, "dbcolumn"_a,
            "value_dict"_a, "upcast_to_object"_a);
    cls.def("pandas_datetime_format_to_db_datetime_format", &SQLDialect::pandas_datetime_format_to_db_datetime_format,
            "pandas_format"_a);
    cls.def("generate_pandas_timestamp_to_date", &SQLDialect::generate_pandas_timestamp_to_date, "timestamp"_a);
    cls.def("generate_bitwise_and", &SQLDialect::generate_bitwise_and, "op_1"_a, "op_2"_a);
    cls.def("generate_bitwise_or", &SQLDialect::generate_bitwise_or, "op_1"_a, "op_2"_a);
    cls.def("generate_bitwise_xor", &SQLDialect::generate_bitwise_xor, "op_1"_a, "op_2"_a);
    cls.def("generate_false_if_null", &SQLDialect::generate_false_if_null, "condition"_a);
    cls.def("generate_integer_result", &SQLDialect::generate_integer_result, "expression"_a);
    cls.def("generate_string_concat", &SQLDialect::generate_string_concat, "left"_a, "right"_a);
    cls.def("generate_division", &SQLDialect::generate_division, "dividend"_a, "divisor"_a);
    cls.def("generate_power", &SQLDialect::generate_power, "base"_a, "exponent"_a);
    cls.def("generate_bitwise_negation", &SQLDialect::generate_bitwise_negation, "op"_a);
    cls.def("generate_boolean_negation", &SQLDialect::generate_boolean_negation, "op"_a);
    cls.def("generate_coalesce", &SQLDialect::generate_coalesce, "column_list"_a);
    cls.def("generate_cut_expression", &SQLDialect::generate_cut_expression, "column_name"_a, "categories"_a,
            "bins"_a, "include_lowest"_a = false);
    cls.def("generate_create_temp_table_with_rowid_command", &SQLDialect::generate_create_temp_table_with_rowid_command,
            "temp_table_name"_a, "sql_query"_a);
    cls.def("generate_read_sp_temp_table", &SQLDialect::generate_read_sp_temp_table, "table_name"_a,
            "column_names"_a, "row_labels_column_name"_a);
    cls.def("generate_reorder_columns_statement", &SQLDialect::generate_reorder_columns_statement,
            "input_node_sql"_a, "column_list"_a);
    cls.def("generate_monotonic_intermediate", &SQLDialect::generate_monotonic_intermediate, "increasing"_a,
            "lag_val_column_name"_a, "column_name"_a);
    cls.def("is_query_like", &SQLDialect::is_query_like, "table_or_query"_a);
    cls.def("generate_row_ge_value_predicate", &SQLDialect::generate_row_ge_value_predicate, "column_name"_a,
            "value"_a);
    cls.def("generate_row_le_value_predicate", &SQLDialect::generate_row_le_value_predicate, "column_name"_a,
            "value"_a);
    cls.def("generate_row_between_inclusive_predicate", &SQLDialect::generate_row_between_inclusive_predicate,
            "column_name"_a, "value_start"_a, "value_stop"_a);
    cls.def("generate_equal_null_predicate", &SQLDialect::generate_equal_null_predicate, "lhs"_a, "rhs"_a);

    // The pandas offset conversions; marlix.core.sql_dialect reads the offset in Python first.
    m.def("_pandas_offset_object_to_n_and_sql_unit", &pandas_offset_to_n_and_sql_unit, "offset"_a);
    m.def("_pandas_offset_object_to_seconds", &pandas_offset_to_seconds, "offset"_a, "average_seconds"_a = false);
    m.def("_pandas_start_val_to_end_period", &pandas_start_val_to_end_period, "start_val"_a, "unit"_a);
}

}  // namespace

void bind_dialects(nb::module_& m) {
    m.def("fill_map_template", &fill_map_template, "template_sql"_a, "column_sql"_a,
          "Fills a map template: every {0} becomes column_sql, {{ and }} become single braces.");
    bind_abstract_dialect(m);
    bind_sql_dialect(m);
    bind_dialect_probes(m);
    bind_postgres_family(m);
}

}  // namespace marlix::bindings
