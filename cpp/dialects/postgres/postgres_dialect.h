#pragma once
// The dialect of the PostgreSQL family. It writes PostgreSQL's own SQL; the DuckDB, Redshift
// and Snowflake dialects derive from it and override where their database differs.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dialects/postgres/support.h"
#include "dialects/base/sql_dialect.h"

namespace marlix {

// The match-parameter letters of the family's regular-expression functions for a set of
// Python `re` flags: "c" or "i" (case), then "m" (MULTILINE) and "s" (DOTALL).
std::string regex_params(int64_t flags = 0);

class postgres_dialect : public SQLDialect {
public:
    postgres_dialect();

    // The pandas-to-SQL type map, in stored order.
    static const pg_family::TypeMap& pandas_type_to_postgres_type_map();
    // The pattern of a plain identifier: an upper-case letter or "_", then upper-case
    // letters, digits, "_" and "$".
    static constexpr const char* valid_name_regex_pattern = "^[A-Z_][A-Z0-9_\\$]*";

    bool obfuscating() const { return obfuscate_; }
    const std::string& salt() const { return salt_; }
    // Turns name obfuscation on for every later call; nothing turns it off.
    void set_obfuscate() { obfuscate_ = true; }

    // Identifiers and literals.
    std::string format_table_name(const std::string& table_or_query) const override;
    std::string format_name(const std::string& name) const override;
    virtual std::string format_name_thrice(const std::string& name) const;
    virtual std::string format_name_quarce(const std::string& name) const;
    std::vector<std::string> format_names_list(const std::vector<std::string>& names) const override;
    virtual std::vector<std::string> format_names_list_thrice(const std::vector<std::string>& names) const;
    std::string format_value(const Value& value) const override;
    std::string format_value_by_type(const Value& value) const override;
    std::vector<std::string> generate_string_values_from_values(const Value& values) const override;
    std::string generate_subselect_expression(const std::string& input_sql) const override;

    // Casts.
    std::string pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const override;
    virtual std::string format_datetime_format(const std::string& time_column, const std::string& datetime_format) const;
    std::vector<std::string> generate_casted_columns(const std::vector<std::string>& column_names,
                                                     const NamedDTypes& cast_from_map, const NamedDTypes& cast_to_map,
                                                     const Value& options) const override;
    virtual std::string generate_cast_to_type_command(const std::string& col, const std::string& cast_type) const;
    // The timestamp of a numeric column read with the "unit" and "origin" of `options`.
    virtual std::string generate_number_to_datetime_cast(const std::string& column_name, const std::string& column_type,
                                                         const Value& options) const;

    // Datetime arithmetic and array elements.
    std::string generate_datetime_plus_timedelta(const std::string& datetime_sql,
                                                 const std::string& timedelta_sql) const override;
    std::string generate_datetime_minus_timedelta(const std::string& left_sql, const std::string& right_sql) const override;
    std::string generate_datetime_minus_datetime(const std::string& left_sql, const std::string& right_sql) const override;

    // Binary operations: PostgreSQL has no IFNULL, and its CONCAT skips missing values.
    std::string generate_false_if_null(const std::string& condition) const override;
    std::string generate_string_concat(const std::string& left, const std::string& right) const override;
    std::string generate_division(const std::string& dividend, const std::string& divisor) const override;
    std::string generate_power(const std::string& base, const std::string& exponent) const override;
    std::string generate_bitwise_and(const std::string& op_1, const std::string& op_2) const override;
    std::string generate_bitwise_or(const std::string& op_1, const std::string& op_2) const override;
    std::string generate_bitwise_xor(const std::string& op_1, const std::string& op_2) const override;
    std::vector<std::string> generate_map_column_expressions(const std::vector<std::string>& labels_to_apply_over,
                                                             int64_t n) const override;

    // Session and metadata statements.
    virtual std::string generate_get_current_database_command() const;
    virtual std::string generate_get_current_schema_command() const;
    virtual std::string generate_use_admin_role_command() const;
    virtual std::string generate_abort_detached_queries_command() const;
    virtual std::string generate_put_command(const std::string& file_path, const std::string& table_name) const;
    virtual std::string generate_get_command(const std::string& stage_path, const std::string& local_path) const;
    virtual std::string generate_copy_into_table_command(const std::string& table_name,
                                                         const std::vector<std::string>& column_names,
                                                         const std::vector<DType>& column_types, const std::string& sep,
                                                         const Value& header, const Value& date_format,
                                                         const Value& na_values, const std::string& on_bad_lines) const;
    virtual std::string generate_select_count_star_statement(const std::string& table) const;
    virtual std::string generate_read_table_metadata_statement(const std::string& table_or_query) const;
    virtual std::string generate_use_warehouse_command(const std::string& warehouse_name) const;
    virtual std::string generate_use_database_command(const std::string& database_name) const;
    virtual std::string generate_use_schema_command(const std::string& schema_name) const;
    virtual std::string generate_use_role_command(const std::string& role_name) const;
    virtual std::string generate_query_timeout_command(const Value& query_timeout) const;
    virtual std::string generate_find_last_altered_time_command(const std::string& database_name,
                                                                const std::string& schema_name,
                                                                const std::string& table_name) const;
    std::string generate_downsample_command(const std::string& col, const Offset& offset, const Value& start_val,
                                            const Value& end_val, double sum_interval) const override;
    std::string generate_downsample_index_command(const std::string& col, const Offset& offset, const Value& start_val,
                                                  const Value& end_val) const override;
    std::string generate_upsample_command(const std::string& col, const Offset& offset, const Value& start_val,
                                          const Value& end_val, double sum_interval, double interval) const override;
    std::string generate_pivot_command(const std::optional<std::string>& grouping_column_name,
                                       const std::string& pivot_column_name, const std::string& values_column_name,
                                       const Value& unique_values, const std::string& input_node_query,
                                       const std::string& input_node_order_column_name, const Value& aggfunc,
                                       bool add_qualifier_to_new_column_names) const override;

    // Temporary tables, create, insert and drop.
    virtual std::pair<std::string, std::string> generate_temp_table_for_subquery(const std::string& temp_table_name,
                                                                                 const std::string& query) const;
    virtual std::vector<std::string> generate_create_temp_table_for_wherein(const std::string& temp_table_name,
                                                                            const Value& rowids) const;
    virtual std::string generate_drop_table_command(const std::string& table_name) const;
    std::optional<std::string> generate_autoincrement_type() const override;
    std::string generate_create_table_command(const std::string& table_name,
                                              const std::vector<std::string>& column_names,
                                              const std::vector<DType>& column_types,
                                              const std::string& order_column_name,
                                              const std::optional<DType>& order_column_type, bool is_temp,
                                              bool is_global_temp, bool for_csv) const override;
    virtual std::string generate_create_table_for_sp_command(const std::string& table_name,
                                                             const std::vector<std::string>& column_names,
                                                             const std::vector<DType>& column_types,
                                                             const std::string& order_column_name,
                                                             const std::optional<DType>& order_column_type) const;
    virtual std::string generate_insert_rows_command(const std::string& table_name,
                                                     const std::vector<std::string>& column_names,
                                                     const std::vector<std::string>& row_labels_column_names,
                                                     bool index, const std::optional<std::string>& index_label,
                                                     const std::string& input_query) const;

    // Truthiness and category codes.
    std::string generate_truthy_bool_expression(const std::string& column_name, const DType& column_type) const override;
    virtual std::string generate_category_list_object(const std::string& column_name, const Value& category_list) const;
    virtual std::string generate_category_object(const std::string& column_name) const;

    // New row labels from values held in memory, joined to the rows by position.
    std::string generate_new_row_labels_columns_command(const std::vector<std::string>& new_row_label_column_names,
            const std::vector<std::string>& column_names, const std::string& input_node_sql,
            const Value& new_row_labels) const override;

    // Window aggregates computed by joining the input with itself: one column's aggregate
    // over the window rows, and the whole statement around such aggregates. `kwargs` is the
    // window record (purpose, view_names, win_func, win_type, window, std, quantile, method,
    // ascending).
    virtual std::string generate_with_cross_join_col_exp(const std::string& col, const Value& kwargs) const;
    virtual std::string generate_with_cross_join_full_command(const std::string& input_node_sql,
            const std::vector<std::string>& column_names, const std::vector<std::string>& column_expressions,
            const std::string& order_column_name, const std::vector<std::string>& row_labels_column_names,
            const Value& kwargs) const;

    // Reductions: the aggregate expression of one column.
    std::string generate_reduction_column_transformation(const Value& function, const std::string& formatted_col,
            const Value& percentile, const Value& params_list, const std::optional<std::string>& formatted_other_col,
            const std::optional<std::string>& formatted_order_col) const override;

    // Joins, reductions, predicates, windows and the string and datetime expressions of the
    // family: not built yet, each raises the family's not-implemented error.
    std::string generate_join_command(const std::vector<std::string>& select_list, const std::string& left_node_query,
            const std::string& right_node_query, const std::string& how, const std::vector<std::string>& left_on,
            const std::vector<std::string>& right_on, const std::string& left_order_column_name,
            const std::string& right_order_column_name, const std::string& result_order_column_name,
            const std::optional<std::vector<std::string>>& db_index_column_name, bool indicator,
            bool nulls_equal) const override;
    std::string generate_join_asof_command(const std::string& left_node_query,
            const std::vector<std::string>& left_node_columns, const std::string& right_node_query,
            const std::vector<std::string>& right_node_columns, const std::vector<std::string>& left_on,
            const std::vector<std::string>& right_on, const std::optional<std::vector<std::string>>& left_by,
            const std::optional<std::vector<std::string>>& right_by, const Value& tolerance, bool allow_exact_matches,
            const std::string& direction, const std::string& left_order_column_name,
            const std::string& right_order_column_name, const std::string& result_order_column_name) const override;
    std::string generate_rename_columns_command(const std::string& input_query,
            const std::vector<std::string>& input_column_names, const std::string& input_order_column_name,
            const Value& column_name_renames, const std::vector<std::string>& original_row_labels_column_names,
            const std::string& result_order_column_name) const override;
    std::string generate_dt_nanosecond(const Value& params_list) const override;
    std::string generate_dt_microsecond(const Value& params_list) const override;
    std::string generate_dt_second(const Value& params_list) const override;
    std::string generate_dt_minute(const Value& params_list) const override;
    std::string generate_dt_hour(const Value& params_list) const override;
    std::string generate_dt_day(const Value& params_list) const override;
    std::string generate_dt_dayofweek(const Value& params_list) const override;
    std::string generate_dt_day_name(const Value& params_list) const override;
    std::string generate_dt_dayofyear(const Value& params_list) const override;
    std::string generate_dt_week(const Value& params_list) const override;
    std::string generate_dt_month(const Value& params_list) const override;
    std::string generate_dt_month_name(const Value& params_list) const override;
    std::string generate_dt_quarter(const Value& params_list) const override;
    std::string generate_dt_year(const Value& params_list) const override;
    std::string generate_dt_tz_convert(const Value& params_list) const override;
    std::string generate_dt_tz_localize(const Value& params_list) const override;
    std::string generate_str_center(const Value& params_list) const override;
    std::string generate_str_contains(const Value& params_list) const override;
    std::string generate_str_count(const Value& params_list) const override;
    std::string generate_str_decode(const Value& params_list) const override;
    std::string generate_str_encode(const Value& params_list) const override;
    std::string generate_str_endswith(const Value& params_list) const override;
    std::vector<std::string> generate_str_extract(const std::string& column_name, const std::string& pat,
            int64_t flags) const override;
    std::string generate_str_find(const Value& params_list) const override;
    std::string generate_str_findall(const Value& params_list) const override;
    std::string generate_str_fullmatch(const Value& params_list) const override;
    std::string generate_str_get(const Value& params_list) const override;
    std::string generate_str_join(const Value& params_list) const override;
    std::string generate_str_ljust(const Value& params_list) const override;
    std::string generate_str_match(const Value& params_list) const override;
    std::vector<std::string> generate_str_partition(const std::string& column_name, const std::string& sep,
            bool expand) const override;
    std::string generate_str_removeprefix(const Value& params_list) const override;
    std::string generate_str_removesuffix(const Value& params_list) const override;
    std::string generate_str_repeat(const Value& params_list) const override;
    std::string generate_str_replace(const Value& params_list) const override;
    std::string generate_str_rfind(const Value& params_list) const override;
    std::string generate_str_rjust(const Value& params_list) const override;
    std::vector<std::string> generate_str_rpartition(const std::string& column_name, const std::string& sep,
            bool expand) const override;
    std::string generate_str_rsplit(const Value& params_list) const override;
    std::string generate_str_slice(const Value& params_list) const override;
    std::string generate_str_slice_replace(const Value& params_list) const override;
    std::string generate_str_split(const Value& params_list) const override;
    std::string generate_str_startswith(const Value& params_list) const override;
    std::string generate_str_wrap(const Value& params_list) const override;
    std::string generate_str_capitalize(const Value& params_list) const override;
    std::string generate_str_isalnum(const Value& params_list) const override;
    std::string generate_str_isalpha(const Value& params_list) const override;
    std::string generate_str_isdecimal(const Value& params_list) const override;
    std::string generate_str_isdigit(const Value& params_list) const override;
    std::string generate_str_islower(const Value& params_list) const override;
    std::string generate_str_isnumeric(const Value& params_list) const override;
    std::string generate_str_istitle(const Value& params_list) const override;
    std::string generate_str_isupper(const Value& params_list) const override;
    std::string generate_window_function(const Value& function, const std::string& col, bool skipna,
            std::optional<int64_t> window, std::optional<bool> non_numeric_col, std::optional<bool> expanding,
            const std::optional<std::vector<std::string>>& partition_by, const Value& agg_args,
            const Value& agg_kwargs, const std::optional<std::string>& other_col) const override;
    std::string generate_groupby_window_command(const std::string& input_query,
            const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
            const std::vector<std::string>& group_by_columns, const std::vector<std::string>& row_labels_column_names,
            const std::string& input_order_column_name, const Value& aggregation_function_args,
            const Value& aggregation_function_kwargs, const std::optional<std::string>& other_col_id) const override;
    std::string generate_groupby_view_command(const std::string& input_query,
            const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
            const std::vector<std::string>& group_by_columns, const std::vector<std::string>& row_labels_column_names,
            const std::string& input_order_column_name, const std::string& result_order_column_name,
            bool sort_by_group_keys, const Value& aggregation_function_args,
            const Value& aggregation_function_kwargs) const override;
    std::string generate_groupby_command(const std::string& input_query,
            const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
            const std::vector<std::string>& group_by_columns, const std::string& input_order_column_name,
            const std::string& result_order_column_name, bool sort_by_group_keys,
            const Value& aggregation_function_args, const Value& aggregation_function_kwargs,
            bool dropna_groupby_keys, const std::optional<std::string>& other_col_id) const override;
    std::string generate_groupby_head_predicate(const std::string& by, const std::string& order_column,
            int64_t n) const override;
    std::string generate_groupby_tail_predicate(const std::string& by, const std::string& order_column,
            int64_t n) const override;
    std::string generate_drop_na_columns_query(const std::string& how, std::optional<int64_t> thresh,
            const Value& subset, const std::string& index_name, const std::vector<std::string>& columns) const override;
    std::string generate_drop_na_rows_predicate(const std::string& how, std::optional<int64_t> thresh,
            const std::optional<std::vector<std::string>>& columns) const override;
    std::string generate_column_is_min_predicate(const std::string& column_name,
            const std::vector<std::string>& by_columns) const override;
    std::string generate_column_is_max_predicate(const std::string& column_name,
            const std::vector<std::string>& by_columns) const override;
    std::string generate_column_wise_reduce_node_command(const Value& function,
            const std::vector<std::string>& labels_to_apply_over, const std::string& input_node_sql,
            const Value& percentile, const Value& params_list, const std::optional<int64_t>& other_col_id,
            const std::optional<std::string>& input_order_column_name) const override;
    std::string generate_row_wise_reduce_node_command(const std::vector<std::string>& input_column_names,
            const std::vector<DType>& input_column_types, const Value& function, const std::string& input_node_sql,
            const std::string& order_and_labels_column_strings, const std::string& result_column_name) const override;
    std::string generate_get_first_element_by_row_label_rank_command(const std::string& col,
            const std::string& row_labels_column_name) const override;
    std::string generate_replace_nan_with_0(const std::string& col) const override;
    std::string generate_isin_collection_expression(const std::string& column_name, const DType& column_type,
            const Value& values) const override;
    std::string generate_dataframe_isin_series(const std::string& column_name) const override;
    std::string generate_dataframe_isin_dataframe(const std::string& column_name) const override;
    std::string generate_between_time_filter_expression(const std::string& index_name, int64_t start_time_micros,
            int64_t end_time_micros, bool include_start, bool include_end, bool compare_start_to_utc_time,
            bool compare_end_to_utc_time) const override;
    std::string generate_union_all_query(const std::vector<UnionAllData>& node_data_list,
            const std::vector<std::string>& column_names, const std::vector<std::string>& row_labels_column_names,
            const std::string& order_column_name, const NamedDTypes& new_dtypes) const override;
    std::string generate_row_value_equals_group_by_key_predicate(const std::vector<std::string>& by_columns,
            const Value& lookup_key) const override;
    std::string generate_row_value_not_equals_predicate(const std::string& column_name,
            const Value& values) const override;
    std::string generate_dates_within_offset_of_min_predicate(const std::string& column_name,
            const Offset& offset) const override;
    std::string generate_dates_within_offset_of_max_predicate(const std::string& column_name,
            const Offset& offset) const override;

protected:
    // The name this dialect goes by in messages ("PostgreSQL", "DuckDB").
    virtual std::string dialect_display_name() const { return "PostgreSQL"; }
    // The logger of the dialect's module, for its debug lines.
    virtual std::string_view logger_name() const { return pg_family::kPostgresLogger; }
    [[noreturn]] void not_built(std::string_view operation) const;

    // The column type for a dtype in this family's map: the mapped type, or nothing.
    std::optional<std::string> postgres_type_for(const DType& dtype) const;
    // The type of a CREATE TABLE data column; an unmapped dtype raises the create-table error
    // of `failure_code` with the missing key as its cause.
    static std::string mapped_column_type(const std::optional<std::string>& type, const DType& dtype,
                                          ErrorCode failure_code);

    // The derived table of one row that the skew and kurtosis read: the count of the
    // non-missing values of a column and the sums of the second and `power`-th powers of
    // their deviations from the mean.
    std::string reduction_central_moments(const std::string& formatted_col, int power) const;
    // The separator and the missing-value text of a concatenation, each absent or a text; a
    // list of another length fails as unpacking it into two would (a ValueError).
    static std::pair<std::optional<std::string>, std::optional<std::string>> concatenation_parameters(
        const Value& params_list);
    // The quoted order column that a reduction following the row order needs; without one it
    // raises the not-implemented error.
    static const std::string& required_order_column(const std::optional<std::string>& formatted_order_col,
                                                    const Value& function);
    // The expression that reduces the quoted columns of one row for a row-wise reduction, or
    // nothing for a function that has no row-wise form here.
    virtual std::optional<std::string> row_wise_reduce_expression(const std::vector<std::string>& quoted_columns,
                                                                  const Value& function) const;

    // The obfuscated form of a text: SHA-256 of salt and text, ":" and the salt.
    std::string obfuscated(const std::string& text) const;

    // A typed literal for one scalar. Text has its single quotes doubled (backslashes are
    // ordinary characters in both databases); NaN, NaT and None are NULL; a kind that has no
    // literal is refused with the invalid-argument error.
    std::string scalar_literal(const Value& value) const;
    // The literal of a pandas Interval.
    virtual std::string interval_literal(const Interval& interval) const;
    // The cast that makes a timestamp text a timestamp of the right kind.
    virtual std::string timestamp_cast(bool has_zone) const { return has_zone ? "::timestamptz" : "::timestamp"; }
    // The literal of a float that is not finite.
    virtual std::string special_float_literal(double value) const;
    // The literal of a span of time.
    virtual std::string timedelta_literal(const Timedelta& span) const;
    // The array literal whose positions are category codes.
    virtual std::string array_literal(const Value& values) const;
    // A string literal for an option written into a statement (a path, a separator, a format).
    std::string text_literal(const std::string& text) const;

    // Expressions that casts need from each database.
    virtual std::string epoch_nanoseconds(const std::string& quoted_column) const;
    // The falsy test of the truthiness expression for a dtype.
    virtual std::string falsy_test(const std::string& column_name, const DType& column_type) const;

    // The values text of one batch of a row-id table: "(v1), (v2), ...".
    std::string rowid_values_text(const std::vector<Value>& rowids, size_t begin, size_t end) const;

private:
    bool obfuscate_ = false;
    std::string salt_;
};

}  // namespace marlix
