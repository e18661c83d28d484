#pragma once
// The interface of every SQL dialect: the operations that turn plan fragments into SQL text
// for one database. A dialect writes text only: it runs nothing, holds no connection and
// never calls back into Python.
//
// Conventions every dialect follows (decided once here; the dialects built on this keep them):
//
// * Argument types. Python callers pass keywords; the binding on this class gives every
//   operation its Python parameter names and defaults, and derived dialects inherit them.
//     - a bare name (column, table, alias)          -> std::string
//     - a list of names                             -> std::vector<std::string>
//     - text or none                                -> std::optional<std::string>
//     - a list of names or none                     -> std::optional<std::vector<std::string>>
//     - any value, a params_list, a kwargs mapping, an iterable of values, a mapping whose
//       values are values or names (renames, fill values, aggregation maps), and every
//       enumeration-member argument (function, aggfunc: a caller may hand over another
//       value, which the dialect refuses with its coded error)      -> marlix::Value
//       (a dict arrives as a Mapping with its keys and values in insertion order)
//     - a dtype                                     -> marlix::DType
//     - a list of dtypes                            -> std::vector<DType>
//     - a mapping from column name to dtype (a dict or a pandas Series of dtypes: its order
//       matters)                                    -> marlix::NamedDTypes, never std::map
//     - the inputs of a union (UnionAllDataForDialect records) -> std::vector<UnionAllData>
//     - a pandas offset                             -> marlix::Offset
//     - an integer / an integer or none             -> int64_t / std::optional<int64_t>
//   Three operations take Python objects that a dialect may not touch; their binding turns
//   them into plain inputs first: `generate_sanitized_name` and `format_name` receive str()
//   of the label, `generate_map_node_command` receives no `conn` (the dialect quotes with its
//   own format_name), and `generate_pandas_query_predicate` receives the query already split
//   into tokens (PandasQueryToken). `generate_casted_columns` receives its further keyword
//   options as one Mapping value (empty when there are none).
//
// * Names arrive bare and every identifier is quoted by the dialect's format_name (or
//   format_table_name for tables); every literal is written by format_value or
//   format_value_by_type. No builder pastes str() of a value or a name into SQL.
//
// * Map templates. An element-wise operation of the map-function group returns a template in
//   which "{0}" (the first element of params_list) stands for the column. A literal brace in
//   the template is written doubled ("{{", "}}"), and so is every brace of user text written
//   into it: write such text with SQLDialect::format_template_value (or double the braces of
//   a fragment with template_text). A template is filled only by fill_map_template, which
//   knows "{0}", "{{" and "}}" and nothing else; user text never reaches a formatter that
//   interprets it.
//
// * Errors are raised, never returned, as coded MarlixExceptions. An operation whose
//   behaviour is not built yet in a concrete dialect calls raise_not_built with the code of
//   its family: MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED for the PostgreSQL family
//   (postgres, duckdb, redshift, snowflake) and SQL Server; GENERAL_PROTOTYPE_NOT_IMPLEMENTED
//   for the base dialect and BigQuery. It never returns a value for an unbuilt operation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/dtype.h"
#include "model/errors.h"
#include "model/offset.h"
#include "model/value.h"

namespace marlix {

// A mapping from column name to dtype, in its own order.
struct NamedDTypes {
    std::vector<std::string> names;
    std::vector<DType> dtypes;

    size_t size() const { return names.size(); }
    // The dtype of `name`, or nullptr when the mapping lacks it.
    const DType* find(std::string_view name) const {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return &dtypes[i];
        }
        return nullptr;
    }
};

// One input of a union: its statement and the dtypes of its columns.
struct UnionAllData {
    std::string sql;
    NamedDTypes dtypes;
};

// One token of a pandas query expression, as pandas' tokenizer gives it, with what Python
// knows about it: the database name that the frame's column-name mapping gives the token's
// text, the value of a string or number literal, and the value that the caller's variables
// hold under that name (local variables first).
struct PandasQueryToken {
    std::string kind;                // "NAME", "OP", "NUMBER", "STRING", "BACKTICK", "NEWLINE", ...
    std::string text;                // the token's text (a backtick-quoted name without its backticks)
    std::string db_name;             // column_name_mapper.get_db_name_from_df_name(text)
    std::optional<Value> literal;    // the value of a STRING or NUMBER token
    std::optional<Value> variable;   // the variable of that name, when either mapping holds it
};

// Raises the not-implemented error of an operation that a concrete dialect has not built yet.
[[noreturn]] inline void raise_not_built(ErrorCode family_code, std::string_view dialect, std::string_view operation) {
    raise_not_implemented(family_code, "Marlix Internal Error: " + std::string(dialect) + " " + std::string(operation) +
                                           " not implemented");
}

// Doubles every brace, so that a fragment keeps its text through fill_map_template.
std::string template_text(std::string_view fragment);
// Fills a map template: every "{0}" becomes `column_sql`, "{{" becomes "{" and "}}" becomes
// "}". Any other brace means the template was built wrongly: an internal error.
std::string fill_map_template(std::string_view template_sql, std::string_view column_sql);

class AbstractDialect {
public:
    virtual ~AbstractDialect() = default;

    // Names and values.
    virtual std::string generate_sanitized_name(const std::string& col_name) const = 0;
    virtual std::string format_name(const std::string& name) const = 0;
    virtual std::string format_value(const Value& value) const = 0;
    virtual std::string format_value_by_type(const Value& value) const = 0;
    virtual std::string format_table_name(const std::string& table_or_query) const = 0;

    // Whole statements.
    virtual std::string generate_join_command(
        const std::vector<std::string>& select_list, const std::string& left_node_query,
        const std::string& right_node_query, const std::string& how, const std::vector<std::string>& left_on,
        const std::vector<std::string>& right_on, const std::string& left_order_column_name,
        const std::string& right_order_column_name, const std::string& result_order_column_name,
        const std::optional<std::vector<std::string>>& db_index_column_name, bool indicator,
        bool nulls_equal) const = 0;
    virtual std::string generate_join_asof_command(
        const std::string& left_node_query, const std::vector<std::string>& left_node_columns,
        const std::string& right_node_query, const std::vector<std::string>& right_node_columns,
        const std::vector<std::string>& left_on, const std::vector<std::string>& right_on,
        const std::optional<std::vector<std::string>>& left_by, const std::optional<std::vector<std::string>>& right_by,
        const Value& tolerance, bool allow_exact_matches, const std::string& direction,
        const std::string& left_order_column_name, const std::string& right_order_column_name,
        const std::string& result_order_column_name) const = 0;
    virtual std::string generate_rename_columns_command(
        const std::string& input_query, const std::vector<std::string>& input_column_names,
        const std::string& input_order_column_name, const Value& column_name_renames,
        const std::vector<std::string>& original_row_labels_column_names,
        const std::string& result_order_column_name) const = 0;
    virtual std::string generate_read_table_command(
        const std::string& table_name, const std::optional<std::vector<std::string>>& column_list,
        int64_t skipfooter) const = 0;

    // Element-wise expressions. The map-function group takes the record's parameter list and
    // returns a template (see the conventions above).
    virtual std::optional<std::string> generate_map_function(const Value& function, const Value& params_list) const = 0;
    virtual std::string generate_count(const Value& params_list) const = 0;
    virtual std::string generate_isna(const Value& params_list) const = 0;
    virtual std::string generate_notna(const Value& params_list) const = 0;
    virtual std::string generate_dt_nanosecond(const Value& params_list) const = 0;
    virtual std::string generate_dt_microsecond(const Value& params_list) const = 0;
    virtual std::string generate_dt_second(const Value& params_list) const = 0;
    virtual std::string generate_dt_minute(const Value& params_list) const = 0;
    virtual std::string generate_dt_hour(const Value& params_list) const = 0;
    virtual std::string generate_dt_day(const Value& params_list) const = 0;
    virtual std::string generate_dt_dayofweek(const Value& params_list) const = 0;
    virtual std::string generate_dt_day_name(const Value& params_list) const = 0;
    virtual std::string generate_dt_dayofyear(const Value& params_list) const = 0;
    virtual std::string generate_dt_week(const Value& params_list) const = 0;
    virtual std::string generate_dt_month(const Value& params_list) const = 0;
    virtual std::string generate_dt_month_name(const Value& params_list) const = 0;
    virtual std::string generate_dt_quarter(const Value& params_list) const = 0;
    virtual std::string generate_dt_year(const Value& params_list) const = 0;
    virtual std::string generate_dt_tz_convert(const Value& params_list) const = 0;
    virtual std::string generate_dt_tz_localize(const Value& params_list) const = 0;
    virtual std::string generate_str_center(const Value& params_list) const = 0;
    virtual std::string generate_str_contains(const Value& params_list) const = 0;
    virtual std::string generate_str_count(const Value& params_list) const = 0;
    virtual std::string generate_str_decode(const Value& params_list) const = 0;
    virtual std::string generate_str_encode(const Value& params_list) const = 0;
    virtual std::string generate_str_endswith(const Value& params_list) const = 0;
    virtual std::vector<std::string> generate_str_extract(
        const std::string& column_name, const std::string& pat, int64_t flags) const = 0;
    virtual std::string generate_str_find(const Value& params_list) const = 0;
    virtual std::string generate_str_index(const Value& params_list) const = 0;
    virtual std::string generate_str_findall(const Value& params_list) const = 0;
    virtual std::string generate_str_fullmatch(const Value& params_list) const = 0;
    virtual std::string generate_str_get(const Value& params_list) const = 0;
    virtual std::string generate_str_join(const Value& params_list) const = 0;
    virtual std::string generate_str_lstrip(const Value& params_list) const = 0;
    virtual std::string generate_str_ljust(const Value& params_list) const = 0;
    virtual std::string generate_str_match(const Value& params_list) const = 0;
    virtual std::vector<std::string> generate_str_partition(
        const std::string& column_name, const std::string& sep, bool expand) const = 0;
    virtual std::string generate_str_removeprefix(const Value& params_list) const = 0;
    virtual std::string generate_str_removesuffix(const Value& params_list) const = 0;
    virtual std::string generate_str_repeat(const Value& params_list) const = 0;
    virtual std::string generate_str_replace(const Value& params_list) const = 0;
    virtual std::string generate_str_rfind(const Value& params_list) const = 0;
    // rindex is rfind under the name pandas also uses; it always answers what rfind answers.
    std::string generate_str_rindex(const Value& params_list) const {
        return generate_str_rfind(params_list);
    }
    virtual std::string generate_str_rjust(const Value& params_list) const = 0;
    virtual std::vector<std::string> generate_str_rpartition(
        const std::string& column_name, const std::string& sep, bool expand) const = 0;
    virtual std::string generate_str_rsplit(const Value& params_list) const = 0;
    virtual std::string generate_str_rstrip(const Value& params_list) const = 0;
    virtual std::string generate_str_slice(const Value& params_list) const = 0;
    virtual std::string generate_str_slice_replace(const Value& params_list) const = 0;
    virtual std::string generate_str_split(const Value& params_list) const = 0;
    virtual std::string generate_str_startswith(const Value& params_list) const = 0;
    virtual std::string generate_str_strip(const Value& params_list) const = 0;
    virtual std::string generate_str_swapcase(const Value& params_list) const = 0;
    virtual std::string generate_str_translate(const Value& params_list) const = 0;
    virtual std::string generate_str_wrap(const Value& params_list) const = 0;
    virtual std::string generate_str_capitalize(const Value& params_list) const = 0;
    virtual std::string generate_str_isalnum(const Value& params_list) const = 0;
    virtual std::string generate_str_isalpha(const Value& params_list) const = 0;
    virtual std::string generate_str_isdecimal(const Value& params_list) const = 0;
    virtual std::string generate_str_isdigit(const Value& params_list) const = 0;
    virtual std::string generate_str_islower(const Value& params_list) const = 0;
    virtual std::string generate_str_isnumeric(const Value& params_list) const = 0;
    virtual std::string generate_str_isspace(const Value& params_list) const = 0;
    virtual std::string generate_str_istitle(const Value& params_list) const = 0;
    virtual std::string generate_str_isupper(const Value& params_list) const = 0;
    virtual std::string generate_str_len(const Value& params_list) const = 0;
    virtual std::string generate_str_title(const Value& params_list) const = 0;
    virtual std::string generate_str_lower(const Value& params_list) const = 0;
    virtual std::string generate_str_upper(const Value& params_list) const = 0;

    // Windows, predicates, reductions, resampling, statements and tables, in declaration order.
    virtual std::string generate_window_function(
        const Value& function, const std::string& col, bool skipna, std::optional<int64_t> window,
        std::optional<bool> non_numeric_col, std::optional<bool> expanding,
        const std::optional<std::vector<std::string>>& partition_by, const Value& agg_args, const Value& agg_kwargs,
        const std::optional<std::string>& other_col) const = 0;
    virtual std::string generate_pandas_query_predicate(
        const std::vector<PandasQueryToken>& tokens, const std::vector<std::string>& input_columns) const = 0;
    // `formatted_order_col` is the quoted order column of the reduced rows: a reduction whose
    // answer depends on the row order (a concatenation, the unique values in order of
    // appearance) needs it, and refuses without it.
    virtual std::string generate_reduction_column_transformation(
        const Value& function, const std::string& formatted_col, const Value& percentile, const Value& params_list,
        const std::optional<std::string>& formatted_other_col,
        const std::optional<std::string>& formatted_order_col) const = 0;
    virtual std::string generate_truthy_bool_expression(
        const std::string& column_name, const DType& column_type) const = 0;
    virtual std::string generate_map_node_command(
        const std::string& function_sql, const std::vector<std::string>& labels_to_apply_over,
        const std::vector<std::string>& all_columns, const std::string& input_node_sql) const = 0;
    virtual std::vector<std::string> generate_casted_columns(
        const std::vector<std::string>& column_names, const NamedDTypes& cast_from_map, const NamedDTypes& cast_to_map,
        const Value& options) const = 0;
    virtual std::string generate_groupby_nth_predicate(
        const std::string& by, const std::string& order_column, const std::vector<int64_t>& n) const = 0;
    virtual std::string generate_groupby_window_command(
        const std::string& input_query, const std::vector<std::string>& input_column_names,
        const Value& aggregation_function_map, const std::vector<std::string>& group_by_columns,
        const std::vector<std::string>& row_labels_column_names, const std::string& input_order_column_name,
        const Value& aggregation_function_args, const Value& aggregation_function_kwargs,
        const std::optional<std::string>& other_col_id) const = 0;
    virtual std::string generate_groupby_view_command(
        const std::string& input_query, const std::vector<std::string>& input_column_names,
        const Value& aggregation_function_map, const std::vector<std::string>& group_by_columns,
        const std::vector<std::string>& row_labels_column_names, const std::string& input_order_column_name,
        const std::string& result_order_column_name, bool sort_by_group_keys, const Value& aggregation_function_args,
        const Value& aggregation_function_kwargs) const = 0;
    virtual std::string generate_groupby_command(
        const std::string& input_query, const std::vector<std::string>& input_column_names,
        const Value& aggregation_function_map, const std::vector<std::string>& group_by_columns,
        const std::string& input_order_column_name, const std::string& result_order_column_name,
        bool sort_by_group_keys, const Value& aggregation_function_args, const Value& aggregation_function_kwargs,
        bool dropna_groupby_keys, const std::optional<std::string>& other_col_id) const = 0;
    virtual std::string generate_groupby_head_predicate(
        const std::string& by, const std::string& order_column, int64_t n) const = 0;
    virtual std::string generate_groupby_tail_predicate(
        const std::string& by, const std::string& order_column, int64_t n) const = 0;
    virtual std::string generate_drop_na_columns_query(
        const std::string& how, std::optional<int64_t> thresh, const Value& subset, const std::string& index_name,
        const std::vector<std::string>& columns) const = 0;
    virtual std::string generate_drop_na_rows_predicate(const std::string& how, std::optional<int64_t> thresh,
        const std::optional<std::vector<std::string>>& columns) const = 0;
    virtual std::vector<std::string> generate_string_values_from_values(const Value& values) const = 0;
    virtual std::string generate_get_dummies_command(
        const std::vector<std::string>& non_dummy_cols, const std::string& column, const Value& unique_vals,
        const std::string& order_column_name, const std::vector<std::string>& row_labels_column_names,
        const std::vector<std::string>& input_node_column_names,
        const std::vector<std::string>& input_node_row_labels_column_names,
        const std::string& input_node_order_column_name, const std::string& input_node_query, const std::string& prefix,
        const std::string& prefix_sep) const = 0;
    virtual std::string generate_get_unique_values(
        const std::string& input_node_sql, const std::string& column_name) const = 0;
    virtual std::string generate_column_is_min_predicate(
        const std::string& column_name, const std::vector<std::string>& by_columns) const = 0;
    virtual std::string generate_column_is_max_predicate(
        const std::string& column_name, const std::vector<std::string>& by_columns) const = 0;
    virtual std::string generate_column_wise_reduce_node_command(
        const Value& function, const std::vector<std::string>& labels_to_apply_over, const std::string& input_node_sql,
        const Value& percentile, const Value& params_list, const std::optional<int64_t>& other_col_id,
        const std::optional<std::string>& input_order_column_name) const = 0;
    virtual std::string generate_row_wise_reduce_node_command(
        const std::vector<std::string>& input_column_names, const std::vector<DType>& input_column_types,
        const Value& function, const std::string& input_node_sql, const std::string& order_and_labels_column_strings,
        const std::string& result_column_name) const = 0;
    virtual std::vector<std::string> generate_map_column_expressions(
        const std::vector<std::string>& labels_to_apply_over, int64_t n) const = 0;
    virtual std::string generate_downsample_command(
        const std::string& col, const Offset& offset, const Value& start_val, const Value& end_val,
        double sum_interval) const = 0;
    virtual std::string generate_downsample_index_command(
        const std::string& col, const Offset& offset, const Value& start_val, const Value& end_val) const = 0;
    virtual std::string generate_upsample_command(
        const std::string& col, const Offset& offset, const Value& start_val, const Value& end_val, double sum_interval,
        double interval) const = 0;
    virtual std::string generate_get_first_element_by_row_label_rank_command(
        const std::string& col, const std::string& row_labels_column_name) const = 0;
    virtual std::string generate_replace_nan_with_0(const std::string& col) const = 0;
    virtual std::string generate_abs(const std::string& col) const = 0;
    virtual std::string generate_round(const std::string& col, int64_t decimals) const = 0;
    virtual std::string generate_pivot_command(
        const std::optional<std::string>& grouping_column_name, const std::string& pivot_column_name,
        const std::string& values_column_name, const Value& unique_values, const std::string& input_node_query,
        const std::string& input_node_order_column_name, const Value& aggfunc,
        bool add_qualifier_to_new_column_names) const = 0;
    virtual std::string generate_reassign_order_post_union_command(
        const std::vector<std::string>& column_names, const std::string& input_node_sql) const = 0;
    virtual std::string generate_new_row_labels_columns_command(
        const std::vector<std::string>& new_row_label_column_names, const std::vector<std::string>& column_names,
        const std::string& input_node_sql, const Value& new_row_labels) const = 0;
    virtual std::string generate_isin_collection_expression(
        const std::string& column_name, const DType& column_type, const Value& values) const = 0;
    virtual std::string generate_dataframe_isin_series(const std::string& column_name) const = 0;
    virtual std::string generate_dataframe_isin_dataframe(const std::string& column_name) const = 0;
    virtual std::string generate_between_time_filter_expression(
        const std::string& index_name, int64_t start_time_micros, int64_t end_time_micros, bool include_start,
        bool include_end, bool compare_start_to_utc_time, bool compare_end_to_utc_time) const = 0;
    virtual std::string generate_union_all_query(
        const std::vector<UnionAllData>& node_data_list, const std::vector<std::string>& column_names,
        const std::vector<std::string>& row_labels_column_names, const std::string& order_column_name,
        const NamedDTypes& new_dtypes) const = 0;
    virtual std::string generate_row_value_equals_group_by_key_predicate(
        const std::vector<std::string>& by_columns, const Value& lookup_key) const = 0;
    virtual std::string generate_row_value_not_equals_predicate(
        const std::string& column_name, const Value& values) const = 0;
    virtual std::string generate_dates_within_offset_of_min_predicate(
        const std::string& column_name, const Offset& offset) const = 0;
    virtual std::string generate_dates_within_offset_of_max_predicate(
        const std::string& column_name, const Offset& offset) const = 0;
    virtual std::string generate_datetime_plus_timedelta(
        const std::string& datetime_sql, const std::string& timedelta_sql) const = 0;
    virtual std::string generate_datetime_minus_timedelta(
        const std::string& left_sql, const std::string& right_sql) const = 0;
    virtual std::string generate_datetime_minus_datetime(
        const std::string& left_sql, const std::string& right_sql) const = 0;
    virtual std::string generate_method_fill_na(
        const std::string& method, std::optional<int64_t> limit, const std::vector<std::string>& columns,
        const std::optional<std::vector<std::string>>& group_cols) const = 0;
    virtual std::string generate_value_dict_fill_na(
        const std::string& label, const Value& value_dict, std::optional<int64_t> limit,
        const std::optional<std::vector<std::string>>& group_cols, bool upcast_to_object) const = 0;
    virtual std::optional<std::string> generate_autoincrement_type() const = 0;
    virtual std::string generate_subselect_expression(const std::string& input_sql) const = 0;
    virtual std::string generate_create_table_command(
        const std::string& table_name, const std::vector<std::string>& column_names,
        const std::vector<DType>& column_types, const std::string& order_column_name,
        const std::optional<DType>& order_column_type, bool is_temp, bool is_global_temp, bool for_csv) const = 0;
    virtual std::string generate_replace_values_statement(
        const std::string& input_node_sql, const std::vector<std::string>& column_list,
        const std::string& replace_values_column_name, const Value& replace_values_dict) const = 0;
};

}  // namespace marlix
