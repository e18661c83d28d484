#pragma once
// The dialect of the in-process DuckDB engine. It extends the PostgreSQL family and states
// only where DuckDB's SQL differs: its own type map, table references, struct literals,
// strptime parsing, number-to-timestamp conversion and the statements that load files.

#include <string>
#include <utility>
#include <vector>

#include "dialects/postgres/postgres_dialect.h"

namespace marlix {

class duckdb_dialect : public postgres_dialect {
public:
    // The pandas-to-DuckDB type map, in stored order.
    static const pg_family::TypeMap& pandas_type_to_duckdb_type_map();

    // Identifiers and literals: table references are never obfuscated, and a query stands
    // in parentheses.
    std::string format_table_name(const std::string& table_or_query) const override;

    // Casts and datetime formats.
    std::string format_datetime_format(const std::string& time_column, const std::string& datetime_format) const override;
    std::string pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const override;
    std::string generate_number_to_datetime_cast(const std::string& column_name, const std::string& column_type,
                                                 const Value& options) const override;
    std::string generate_cast_to_type_command(const std::string& col, const std::string& cast_type) const override;
    std::string generate_pandas_timestamp_to_date(const Value& timestamp) const override;

    // Reading loaded tables.
    std::string generate_read_table_command(const std::string& table_name,
                                            const std::optional<std::vector<std::string>>& column_list,
                                            int64_t skipfooter) const override;

    // Temporary tables and sequences.
    std::string generate_create_temp_table_with_rowid_command(const std::string& temp_table_name,
                                                              const std::string& sql_query) const override;
    std::vector<std::string> generate_create_temp_table_for_wherein(const std::string& temp_table_name,
                                                                    const Value& rowids) const override;
    virtual std::string generate_temporary_sequence(const std::string& sequence_name) const;
    virtual std::string generate_drop_sequence_command(const std::string& sequence_name) const;

    // Tables and loading.
    std::string generate_create_table_command(const std::string& table_name,
                                              const std::vector<std::string>& column_names,
                                              const std::vector<DType>& column_types,
                                              const std::string& order_column_name,
                                              const std::optional<DType>& order_column_type, bool is_temp,
                                              bool is_global_temp, bool for_csv) const override;
    virtual std::string generate_load_table_from_csv_command(const std::string& file_path, const std::string& table_name,
                                                             const std::vector<std::string>& column_names,
                                                             const std::vector<DType>& column_types,
                                                             const std::string& sep, const Value& header,
                                                             const Value& date_format, const Value& na_values,
                                                             const std::string& on_bad_lines) const;
    virtual std::string generate_copy_into_table_parquet_command(const std::string& table_name,
                                                                 const std::vector<std::string>& column_names,
                                                                 const std::vector<std::string>& files,
                                                                 bool hive_partitioning) const;
    std::string generate_create_table_for_sp_command(const std::string& table_name,
                                                     const std::vector<std::string>& column_names,
                                                     const std::vector<DType>& column_types,
                                                     const std::string& order_column_name,
                                                     const std::optional<DType>& order_column_type) const override;
    virtual std::string generate_create_table_from_dataframe(const std::string& table_name,
                                                             const std::string& dataframe_name) const;
    virtual std::string generate_create_table_from_df_command(const std::string& table_name, const std::string& df_name,
                                                              bool temp) const;

    // Category codes as DuckDB struct literals.
    std::string generate_category_list_object(const std::string& column_name, const Value& category_list) const override;
    std::string generate_category_object(const std::string& column_name) const override;

    // Reductions: DuckDB's own product and concatenation, and the zero of a missing group size.
    std::string generate_reduction_column_transformation(const Value& function, const std::string& formatted_col,
            const Value& percentile, const Value& params_list, const std::optional<std::string>& formatted_other_col,
            const std::optional<std::string>& formatted_order_col) const override;
    std::string generate_replace_nan_with_0(const std::string& col) const override;
    // Row-wise reductions: DuckDB counts a row's distinct values in a list.
    std::string generate_row_wise_reduce_node_command(const std::vector<std::string>& input_column_names,
            const std::vector<DType>& input_column_types, const Value& function, const std::string& input_node_sql,
            const std::string& order_and_labels_column_strings, const std::string& result_column_name) const override;

    // DuckDB's own forms of these live with its relational, string, datetime and bitwise
    // expressions; not built yet, each raises the family's not-implemented error.
    std::string generate_with_cross_join_col_exp(const std::string& col, const Value& kwargs) const override;
    std::string generate_pivot_command(const std::optional<std::string>& grouping_column_name,
            const std::string& pivot_column_name, const std::string& values_column_name, const Value& unique_values,
            const std::string& input_node_query, const std::string& input_node_order_column_name,
            const Value& aggfunc, bool add_qualifier_to_new_column_names) const override;
    std::string generate_downsample_command(const std::string& col, const Offset& offset, const Value& start_val,
            const Value& end_val, double sum_interval) const override;
    std::string generate_downsample_index_command(const std::string& col, const Offset& offset,
            const Value& start_val, const Value& end_val) const override;
    std::string generate_upsample_command(const std::string& col, const Offset& offset, const Value& start_val,
            const Value& end_val, double sum_interval, double interval) const override;
    std::string generate_join_asof_command(const std::string& left_node_query,
            const std::vector<std::string>& left_node_columns, const std::string& right_node_query,
            const std::vector<std::string>& right_node_columns, const std::vector<std::string>& left_on,
            const std::vector<std::string>& right_on, const std::optional<std::vector<std::string>>& left_by,
            const std::optional<std::vector<std::string>>& right_by, const Value& tolerance, bool allow_exact_matches,
            const std::string& direction, const std::string& left_order_column_name,
            const std::string& right_order_column_name, const std::string& result_order_column_name) const override;
    std::string generate_groupby_window_command(const std::string& input_query,
            const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
            const std::vector<std::string>& group_by_columns, const std::vector<std::string>& row_labels_column_names,
            const std::string& input_order_column_name, const Value& aggregation_function_args,
            const Value& aggregation_function_kwargs, const std::optional<std::string>& other_col_id) const override;
    std::string generate_get_first_element_by_row_label_rank_command(const std::string& col,
            const std::string& row_labels_column_name) const override;
    std::string generate_window_function(const Value& function, const std::string& col, bool skipna,
            std::optional<int64_t> window, std::optional<bool> non_numeric_col, std::optional<bool> expanding,
            const std::optional<std::vector<std::string>>& partition_by, const Value& agg_args,
            const Value& agg_kwargs, const std::optional<std::string>& other_col) const override;
    std::string generate_union_all_query(const std::vector<UnionAllData>& node_data_list,
            const std::vector<std::string>& column_names, const std::vector<std::string>& row_labels_column_names,
            const std::string& order_column_name, const NamedDTypes& new_dtypes) const override;
    std::string generate_drop_na_columns_query(const std::string& how, std::optional<int64_t> thresh,
            const Value& subset, const std::string& index_name, const std::vector<std::string>& columns) const override;
    std::string generate_drop_na_rows_predicate(const std::string& how, std::optional<int64_t> thresh,
            const std::optional<std::vector<std::string>>& columns) const override;
    std::string generate_isin_collection_expression(const std::string& column_name, const DType& column_type,
            const Value& values) const override;
    std::string generate_dataframe_isin_series(const std::string& column_name) const override;
    std::string generate_dataframe_isin_dataframe(const std::string& column_name) const override;
    std::string generate_between_time_filter_expression(const std::string& index_name, int64_t start_time_micros,
            int64_t end_time_micros, bool include_start, bool include_end, bool compare_start_to_utc_time,
            bool compare_end_to_utc_time) const override;
    std::vector<std::string> generate_map_column_expressions(const std::vector<std::string>& labels_to_apply_over,
            int64_t n) const override;
    std::string generate_value_dict_fill_na(const std::string& label, const Value& value_dict,
            std::optional<int64_t> limit, const std::optional<std::vector<std::string>>& group_cols,
            bool upcast_to_object) const override;
    std::string generate_method_fill_na(const std::string& method, std::optional<int64_t> limit,
            const std::vector<std::string>& columns,
            const std::optional<std::vector<std::string>>& group_cols) const override;
    std::optional<std::string> generate_pandas_mask(const std::string& binary_pred_str, const std::string& dbcolumn,
            const Value& value_dict, bool upcast_to_object) const override;
    std::string generate_dt_tz_convert(const Value& params_list) const override;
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
    std::string generate_datetime_plus_timedelta(const std::string& datetime_sql,
            const std::string& timedelta_sql) const override;
    std::string generate_datetime_minus_timedelta(const std::string& left_sql,
            const std::string& right_sql) const override;
    std::string generate_datetime_minus_datetime(const std::string& left_sql,
            const std::string& right_sql) const override;
    std::string generate_dt_dayofweek(const Value& params_list) const override;
    std::string generate_dt_week(const Value& params_list) const override;
    std::string generate_dt_dayofyear(const Value& params_list) const override;
    std::string generate_dt_quarter(const Value& params_list) const override;
    std::string generate_dt_microsecond(const Value& params_list) const override;
    std::string generate_dt_nanosecond(const Value& params_list) const override;
    std::string generate_dt_year(const Value& params_list) const override;
    std::string generate_dt_day_name(const Value& params_list) const override;
    std::string generate_dt_month_name(const Value& params_list) const override;
    std::string generate_dt_tz_localize(const Value& params_list) const override;
    // DuckDB divides by zero as IEEE does, which is pandas' answer.
    std::string generate_division(const std::string& dividend, const std::string& divisor) const override;
    std::string generate_bitwise_and(const std::string& op_1, const std::string& op_2) const override;
    std::string generate_bitwise_or(const std::string& op_1, const std::string& op_2) const override;
    std::string generate_bitwise_xor(const std::string& op_1, const std::string& op_2) const override;

protected:
    std::string dialect_display_name() const override { return "DuckDB"; }
    std::string_view logger_name() const override { return pg_family::kDuckDBLogger; }
    std::string interval_literal(const Interval& interval) const override;
    std::string special_float_literal(double value) const override;
    std::string array_literal(const Value& values) const override;
    std::string epoch_nanoseconds(const std::string& quoted_column) const override;
    std::optional<std::string> row_wise_reduce_expression(const std::vector<std::string>& quoted_columns,
                                                          const Value& function) const override;
};

}  // namespace marlix
