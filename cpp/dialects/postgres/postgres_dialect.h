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
    std::string format_name_thrice(const std::string& name) const override;
    std::string format_name_quarce(const std::string& name) const override;
    std::vector<std::string> format_names_list(const std::vector<std::string>& names) const override;
    std::vector<std::string> format_names_list_thrice(const std::vector<std::string>& names) const override;
    std::string format_value(const Value& value) const override;
    std::string format_value_by_type(const Value& value) const override;
    std::vector<std::string> generate_string_values_from_values(const Value& values) const override;
    std::string generate_subselect_expression(const std::string& input_sql) const override;

    // Casts.
    std::string pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const override;
    std::string format_datetime_format(const std::string& time_column, const std::string& datetime_format) const override;
    std::vector<std::string> generate_casted_columns(const std::vector<std::string>& column_names,
                                                     const NamedDTypes& cast_from_map, const NamedDTypes& cast_to_map,
                                                     const Value& options) const override;
    std::string generate_cast_to_type_command(const std::string& col, const std::string& cast_type) const override;
    // The timestamp of a numeric column read with the "unit" and "origin" of `options`.
    std::string generate_number_to_datetime_cast(const std::string& column_name, const std::string& column_type,
                                                 const Value& options) const override;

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
    std::string generate_get_current_database_command() const override;
    std::string generate_get_current_schema_command() const override;
    std::string generate_use_admin_role_command() const override;
    std::string generate_abort_detached_queries_command() const override;
    std::string generate_put_command(const std::string& file_path, const std::string& table_name) const override;
    std::string generate_get_command(const std::string& stage_path, const std::string& local_path) const override;
    std::string generate_copy_into_table_command(const std::string& table_name,
                                                 const std::vector<std::string>& column_names,
                                                 const std::vector<DType>& column_types, const std::string& sep,
                                                 const Value& header, const Value& date_format,
                                                 const Value& na_values, const std::string& on_bad_lines) const override;
    std::string generate_select_count_star_statement(const std::string& table) const override;
    std::string generate_read_table_metadata_statement(const std::string& table_or_query) const override;
    std::string generate_use_warehouse_command(const std::string& warehouse_name) const override;
    std::string generate_use_database_command(const std::string& database_name) const override;
    std::string generate_use_schema_command(const std::string& schema_name) const override;
    std::string generate_use_role_command(const std::string& role_name) const override;
    std::string generate_query_timeout_command(const Value& query_timeout) const override;
    std::string generate_find_last_altered_time_command(const std::string& database_name,
                                                        const std::string& schema_name,
                                                        const std::string& table_name) const override;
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
    std::pair<std::string, std::string> generate_temp_table_for_subquery(const std::string& temp_table_name,
                                                                         const std::string& query) const override;
    std::vector<std::string> generate_create_temp_table_for_wherein(const std::string& temp_table_name,
                                                                    const Value& rowids) const override;
    std::string generate_drop_table_command(const std::string& table_name) const override;
    std::optional<std::string> generate_autoincrement_type() const override;
    std::string generate_create_table_command(const std::string& table_name,
                                              const std::vector<std::string>& column_names,
                                              const std::vector<DType>& column_types,
                                              const std::string& order_column_name,
                                              const std::optional<DType>& order_column_type, bool is_temp,
                                              bool is_global_temp, bool for_csv) const override;
    std::string generate_create_table_for_sp_command(const std::string& table_name,
                                                     const std::vector<std::string>& column_names,
                                                     const std::vector<DType>& column_types,
                                                     const std::string& order_column_name,
                                                     const std::optional<DType>& order_column_type) const override;
    std::string generate_insert_rows_command(const std::string& table_name,
                                             const std::vector<std::string>& column_names,
                                             const std::vector<std::string>& row_labels_column_names,
                                             bool index, const std::optional<std::string>& index_label,
                                             const std::string& input_query) const override;

    // Truthiness and category codes.
    std::string generate_truthy_bool_expression(const std::string& column_name, const DType& column_type) const override;
    std::string generate_category_list_object(const std::string& column_name, const Value& category_list) const override;
    std::string generate_category_object(const std::string& column_name) const override;

    // New row labels from values held in memory, joined to the rows by position.
    std::string generate_new_row_labels_columns_command(const std::vector<std::string>& new_row_label_column_names,
            const std::vector<std::string>& column_names, const std::string& input_node_sql,
            const Value& new_row_labels) const override;

    // Window aggregates computed by joining the input with itself: one column's aggregate
    // over the window rows, and the whole statement around such aggregates. `kwargs` is the
    // window record (purpose, view_names, win_func, win_type, window, std, quantile, method,
    // ascending).
    std::string generate_with_cross_join_col_exp(const std::string& col, const Value& kwargs) const override;
    std::string generate_with_cross_join_full_command(const std::string& input_node_sql,
            const std::vector<std::string>& column_names, const std::vector<std::string>& column_expressions,
            const std::string& order_column_name, const std::vector<std::string>& row_labels_column_names,
            const Value& kwargs) const override;

    // Reductions: the aggregate expression of one column.
    std::string generate_reduction_column_transformation(const Value& function, const std::string& formatted_col,
            const Value& percentile, const Value& params_list, const std::optional<std::string>& formatted_other_col,
            const std::optional<std::string>& formatted_order_col) const override;

    // Renaming, and the statements that reduce each column or each row.
    std::string generate_rename_columns_command(const std::string& input_query,
            const std::vector<std::string>& input_column_names, const std::string& input_order_column_name,
            const Value& column_name_renames, const std::vector<std::string>& original_row_labels_column_names,
            const std::string& result_order_column_name) const override;
    std::string generate_column_wise_reduce_node_command(const Value& function,
            const std::vector<std::string>& labels_to_apply_over, const std::string& input_node_sql,
            const Value& percentile, const Value& params_list, std::optional<int64_t> other_col_id,
            const std::optional<std::string>& input_order_column_name) const override;
    std::string generate_row_wise_reduce_node_command(const std::vector<std::string>& input_column_names,
            const std::vector<DType>& input_column_types, const Value& function, const std::string& input_node_sql,
            const std::string& order_and_labels_column_strings, const std::string& result_column_name) const override;

    std::string dialect_display_name() const override { return "PostgreSQL"; }
    ErrorCode not_built_code() const override { return ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED; }

protected:
    // The logger of the dialect's module, for its debug lines.
    virtual std::string_view logger_name() const { return pg_family::kPostgresLogger; }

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
