#pragma once
// The dialect of the PostgreSQL family. It writes PostgreSQL's own SQL; the DuckDB, Redshift
// and Snowflake dialects derive from it and override where their database differs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dialects/postgres/support.h"
#include "dialects/base/sql_dialect.h"
#include "model/python_regex.h"
#include "model/unicode_classes.h"

namespace marlix {

using pg_family::DatetimeTextShape;

// The match-parameter letters of the family's regular-expression functions for a set of
// Python `re` flags: "c" or "i" (case), then "m" (MULTILINE) and "s" (DOTALL).
std::string regex_params(int64_t flags = 0);

class postgres_dialect : public SQLDialect {
public:
    using Reduction = marlix::Reduction;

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
#include "dialects/base/quoting_overrides.inc"
    std::vector<std::string> format_names_list(const std::vector<std::string>& names) const override;
    std::string generate_subselect_expression(const std::string& input_sql) const override;

    // Casts.
    std::string format_datetime_format(const std::string& time_column, const std::string& datetime_format) const override;
    std::vector<std::string> generate_casted_columns(const std::vector<std::string>& column_names,
                                                     const NamedDTypes& cast_from_map, const NamedDTypes& cast_to_map,
                                                     const Value& options) const override;
    std::string generate_cast_to_type_command(const std::string& col, const std::string& cast_type) const override;
    std::string generate_typed_null(const DType& dtype) const override;
    // The timestamp of a numeric column read with the "unit" and "origin" of `options`.
    std::string generate_number_to_datetime_cast(const std::string& column_name, const std::string& column_type,
                                                 const Value& options) const override;


    // Datetime arithmetic and array elements.
    std::string generate_datetime_plus_timedelta(const std::string& datetime_sql,
                                                 const std::string& timedelta_sql) const override;
    std::string generate_datetime_minus_timedelta(const std::string& left_sql, const std::string& right_sql) const override;
    std::string generate_datetime_minus_datetime(const std::string& left_sql, const std::string& right_sql) const override;
    std::string generate_date_plus_days(const std::string& date_sql, int64_t days) const override;
    std::string generate_days_between_dates(const std::string& left_sql, const std::string& right_sql) const override;
    // A span as nanoseconds, and a timestamp as a typed literal (a bare text would leave the
    // subtraction ambiguous between its timestamp and interval forms).
    Value generate_timedelta_to_datetime_addend(const Value& timedelta) const override;
    std::string generate_scalar_timestamp_for_subtraction(const Value& timestamp) const override;

    // Binary operations: NumPy's IEEE answers where PostgreSQL would raise.
    std::string generate_division(const std::string& dividend, const std::string& divisor) const override;
    std::string generate_power(const std::string& base, const std::string& exponent) const override;
    std::string generate_string_repeat(const std::string& text, const std::string& count) const override;
    std::string generate_floor_division(const std::string& dividend, const std::string& divisor) const override;
    std::string generate_modulo(const std::string& dividend, const std::string& divisor) const override;
    std::string generate_refused_if_nan(const std::string& expression, const std::string& message) const override;
    std::string generate_square_root(const std::string& expression) const override;
    std::string integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const override;
    // ~ takes no NUMERIC, which a sum of BIGINTs is (a matrix product's of whole numbers).
    std::string integer_bitwise_negation(const std::string& op) const override;
    // NUMERIC, which holds uint64, has no bitwise operators (SMALLINT, INTEGER and BIGINT have).
    bool uint64_held_without_bits() const override { return true; }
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
    // A table read in place is ordered by its rows' physical address, which stays while the
    // table is not rewritten; a partitioned or inherited table has one address space per
    // part, and a view none: those are copied.
    std::string generate_row_order_probe(const std::string& table_name) const override;
    std::string generate_text_order_probe(const std::string& table_name) const override;
    std::string generate_table_version_probe(const std::string& table_name) const override;
    std::string generate_text_in_code_point_order(const std::string& quoted_column) const override;
    std::string uploaded_values_type(const std::string& kind) const override;
    std::string generate_null_presence_probe(
        const std::string& table_name, const std::vector<std::string>& column_names,
        const std::optional<std::vector<std::string>>& nan_column_names = std::nullopt) const override;
    std::string generate_physical_row_id() const override;
    // A ctid (page, item) as page * 65536 + item: an item number is below 2^16.
    std::string generate_physical_row_id_as_number(const std::string& row_id) const override;
    std::string generate_row_id_bound(int64_t storage_unit) const override;
    // A present value among a query's values by EXISTS: PostgreSQL answers NOT (x IN (query))
    // by a scan of the query's rows for every row where they exceed its work memory (TPC-H
    // question 22: 40,000 customers against 1,500,000 orders), and NOT EXISTS by a hashed
    // anti-join. With no missing value on either side the two agree.
    std::string generate_isin_present_query_expression(const std::string& column_name, const std::string& values_query,
                                                       const std::string& values_column_name) const override;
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
    std::string generate_truthy_value(const std::string& column_name, const DType& column_type) const override;
    std::string generate_tagged_value(const std::string& expression, const DType& dtype) const override;
    std::string generate_finite_or_null(const std::string& formatted_col) const override {
        return finite_or_null(formatted_col);
    }
    // A whole number of any size (a sum of 64-bit integers, which the database computes
    // exactly in a wider type) as NumPy's 64-bit arithmetic gives it: wrapped around modulo
    // 2**64, as the family's modulo reads it.
    std::string generate_wrapped_to_int64(const std::string& expression) const override;
    std::string generate_pair_count(const std::string& formatted_col,
                                    const std::string& formatted_other_col) const override {
        return pair_count(formatted_col, formatted_other_col);
    }
    std::string generate_unnested_values(const std::vector<std::string>& values) const override;
    // The positions' lists unnested side by side: one value per row and column, where a CASE
    // per column over the position would be planned as one branch per row and column.
    std::string generate_spread_over_rows_command(const std::string& source, const std::vector<std::string>& names,
                                                  const std::vector<std::string>& values,
                                                  int64_t row_count) const override;
    std::string generate_epoch_nanoseconds(const std::string& quoted_column) const override {
        return epoch_nanoseconds(quoted_column);
    }
    std::string generate_datetime_from_epoch_nanoseconds(const std::string& expression,
                                                         const DType& dtype) const override;
    std::string generate_python_text_size(const std::string& quoted_column, int64_t missing_size) const override;

    // Resampling buckets and their labels, and the time-of-day filter (resample.cpp).
    std::string generate_resample_bucket(const std::string& quoted_column, const DType& dtype, const std::string& ordinal,
                                         int64_t origin, int64_t step) const override;
    std::string generate_resample_label(const std::string& bucket, const DType& dtype, const std::string& ordinal,
                                        int64_t base, int64_t step) const override;
    std::string generate_integer_series_query(int64_t count, const std::vector<std::string>& column_names) const override;
    std::string generate_value_where_missing(const std::string& quoted_column, const Value& value) const override {
        return "COALESCE(" + quoted_column + ", " + format_value(value) + ")";
    }
    std::string generate_time_of_day_filter(const std::string& column_name, const DType& dtype, int64_t start_micros,
                                            int64_t end_micros, bool include_start, bool include_end) const override;
    std::string generate_category_list_object(const std::string& column_name, const Value& category_list) const override;
    std::string generate_category_object(const std::string& column_name) const override;

    // Group-by statements (groupby.cpp): one row per group, every input row with a value
    // computed within its group, or the rows a group keeps.
    // The reduced rows with each column's most frequent value and its count written into every
    // row (of the group of `keys`) under the names `tops` and `counts`, equally frequent values
    // in the order of their first row: for a database without arrays to gather a column's values
    // in, or whose arrays drop a missing value (picked_rows.cpp).
    std::string generate_most_frequent_source(const std::string& source, const std::vector<std::string>& columns,
                                              const std::vector<std::string>& tops,
                                              const std::vector<std::string>& counts, const std::string& order,
                                              const std::vector<std::string>& keys,
                                              const std::vector<DType>& dtypes) const override;
    // The grouped statement (generate_grouped_statement), under the windows that pick a
    // group's row where the dialect picks it by one (picks_group_row_by_window).
    std::string generate_groupby_command(const std::string& input_query,
            const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
            const std::vector<std::string>& group_by_columns, const std::string& input_order_column_name,
            const std::string& result_order_column_name, bool sort_by_group_keys,
            const Value& aggregation_function_args, const Value& aggregation_function_kwargs,
            bool dropna_groupby_keys, const std::optional<std::string>& other_col_id) const override;
    // The rows at positions `n` of each group: PostgreSQL has no QUALIFY and takes no window
    // function in WHERE, so the positions are numbered in a read of `source` of their own.
    std::string generate_groupby_nth_predicate(const std::string& by, const std::string& order_column,
                                               const std::vector<int64_t>& n,
                                               const std::optional<std::string>& source) const override;
    // The select item that gives a group-by result its order column: the groups numbered by
    // their keys and then their first row, or by their first row alone. Every text is quoted.
    virtual std::string generate_groupby_result_order_expr(const std::vector<std::string>& group_by_columns,
                                                           const std::string& input_order_column_name,
                                                           const std::string& result_order_column_name,
                                                           bool sort_by_group_keys) const;

    // Window aggregates computed by joining the input with itself: one column's aggregate
    // over the window rows, and the whole statement around such aggregates. `kwargs` is the
    // window record (purpose, view_names, win_func, win_type, window, std, quantile, method,
    // ascending).
    // The values a number of rows away.
    std::string generate_pct_change(const std::string& column_name, int64_t periods,
            const std::optional<std::string>& order_by) const override;
    std::string generate_diff(const std::string& column_name, int64_t periods,
            const std::optional<std::string>& order_by) const override;
    std::string generate_shift(const std::string& column_name, int64_t periods, const Value& fill_value,
            const std::optional<std::string>& order_by) const override;
    std::string generate_stack_columns_command(const std::string& input_query,
            const std::vector<std::string>& kept_column_names, const std::vector<std::string>& result_column_names,
            const Value& source_column_names, const Value& stack_labels, const std::string& label_column_name,
            const std::string& input_order_by, const std::string& result_order_column_name) const override;
    std::string generate_with_cross_join_col_exp(const std::string& col, const Value& kwargs) const override;

    // The statements that reduce each column or each row.
    // The .str accessor (strings.cpp).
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
    std::string generate_str_join(const Value& params_list) const override;
    std::string generate_str_match(const Value& params_list) const override;
    std::vector<std::string> generate_str_partition(const std::string& column_name, const std::string& sep,
            bool expand) const override;
    std::string generate_str_replace(const Value& params_list) const override;
    std::string generate_str_rfind(const Value& params_list) const override;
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
    std::string generate_str_lower(const Value& params_list) const override;
    std::string generate_str_upper(const Value& params_list) const override;
    std::string generate_str_title(const Value& params_list) const override;
    std::string generate_str_swapcase(const Value& params_list) const override;
    std::string generate_str_strip(const Value& params_list) const override;
    std::string generate_str_lstrip(const Value& params_list) const override;
    std::string generate_str_rstrip(const Value& params_list) const override;
    std::string generate_str_isspace(const Value& params_list) const override;
    std::string generate_str_translate(const Value& params_list) const override;
    std::string generate_str_list_len(const Value& params_list) const override;
    std::string generate_str_list_get(const Value& params_list) const override;
    std::string generate_str_list_join(const Value& params_list) const override;
    std::string generate_str_list_slice(const Value& params_list) const override;
    std::string generate_column_wise_reduce_node_command(const Value& function,
            const std::vector<std::string>& labels_to_apply_over, const std::string& input_node_sql,
            const Value& percentile, const Value& params_list, std::optional<int64_t> other_col_id,
            const std::optional<std::string>& input_order_column_name) const override;
    std::string generate_row_wise_reduce_node_command(const std::vector<std::string>& input_column_names,
            const std::vector<DType>& input_column_types, const Value& function, const std::string& input_node_sql,
            const std::string& order_and_labels_column_strings, const std::string& result_column_name,
            const Value& params_list) const override;
    std::string generate_row_wise_reduce_expression(
        const std::vector<std::string>& input_column_names, const Value& function, const Value& params_list,
        const std::optional<std::vector<DType>>& input_column_types) const override;

    // regexp_replace replaces the first match unless told 'g'.
    std::string generate_regex_replace_values(const std::string& column, const Value& patterns,
                                              const Value& values) const override;
    // The matrix product: operands as cells, their summed products, the products as a frame.
#include "dialects/base/matrix_product_overrides.inc"

    // Joins: the base's statement (join_parts.cpp), with the family's forms below.
    // A join ordered by its keys holds them in one BIGINT array per row, which arrays compare
    // element by element.
    bool orders_joins_by_key_arrays() const override { return true; }
    // Those arrays cost more to build and sort than the window numbering the joined rows (each
    // comparison of two goes through the element type's); the keys as columns of their own,
    // which PostgreSQL sorts by their values, cost no more and number no joined row.
    bool orders_joins_by_key_columns() const override { return true; }
    // Sorted groups are numbered by ROW_NUMBER() over their keys (`generate_groupby_result_order_expr`).
    bool numbers_sorted_groups_from_one() const override { return true; }
    std::string generate_rows_without_partner_probe(const std::string& left_node_query,
                                                    const std::string& right_node_query,
                                                    const std::vector<std::string>& left_on,
                                                    const std::vector<std::string>& right_on, bool left_rows,
                                                    bool right_rows, bool nulls_equal,
                                                    const std::optional<std::vector<std::string>>& key_dtypes) const override;
    std::string generate_union_all_query(const std::vector<UnionAllData>& node_data_list,
                                         const std::vector<std::string>& column_names,
                                         const std::vector<std::string>& row_labels_column_names,
                                         const std::string& order_column_name,
                                         const NamedDTypes& new_dtypes) const override;

    // Where `dtype` tells the keys' common type, arrays of one element, which compare equal when
    // both elements are missing: PostgreSQL hashes or merges such an equality, not IS NOT DISTINCT
    // FROM, which pairs every row with every other.
    std::string generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                             const std::string& dtype) const override;

    std::string generate_equal_values_of_several_kinds(const std::string& lhs, const std::string& rhs) const override;

    std::string dialect_display_name() const override { return "PostgreSQL"; }
    ErrorCode not_built_code() const override { return ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED; }

    // The transaction id, reads of tables in place by their rows' physical addresses, and the
    // statements of an upload (read_in_place.cpp).
    std::string generate_transaction_id_probe() const override;
    std::string generate_read_in_place_probe(const std::string& table_name,
                                             const std::optional<std::string>& known_version,
                                             double magnitude_bound) const override;
    std::optional<std::string> generate_first_rows_with_ties(const std::string& query, const std::string& order_by,
                                                             int64_t count) const override;
    std::string generate_first_rows_by_row_id(const std::string& input_query, const std::string& order_column_name,
                                              const std::vector<int64_t>& page_bounds, int64_t limit,
                                              int64_t offset) const override;
    std::string generate_top_rows_by_row_id(const std::string& input_query, const std::string& order_column_name,
                                            const std::string& order_by, int64_t limit, int64_t offset) const override;
    std::string generate_row_positions_by_row_id(const std::string& kept_query, const std::string& row_id_column_name,
                                                 const std::optional<std::string>& counted_table,
                                                 const std::string& rows_query, const std::string& rows_order_column_name,
                                                 int64_t first_position, const std::string& position_column_name,
                                                 const std::vector<std::string>& carried_column_names) const override;
    std::string generate_last_rows_by_row_id(const std::string& input_query, const std::string& order_column_name,
                                             const std::string& table_name, const std::vector<int64_t>& page_steps,
                                             int64_t limit, int64_t offset) const override;
    std::string generate_last_row_positions_by_row_id(
        const std::string& kept_query, const std::string& row_id_column_name,
        const std::optional<std::string>& counted_table, const std::string& rows_query,
        const std::string& rows_order_column_name, const std::string& row_count, int64_t first_position,
        const std::string& position_column_name, const std::vector<std::string>& carried_column_names) const override;
    std::string generate_float_as_printed(const std::string& quoted_column) const override;
    std::string generate_alter_column_type_command(const std::string& table_name, const std::string& column_name,
                                                   const std::string& database_type,
                                                   bool convert_values) const override;
    std::string generate_create_temp_table_of_columns_command(const std::string& table_name,
                                                              const std::vector<std::string>& column_names,
                                                              const std::vector<DType>& column_types) const override;
    std::string generate_insert_default_rows_command(const std::string& table_name, int64_t row_count) const override;

protected:
    // The .dt calendar flags (datetimes.cpp), False for a missing value.
    const DatetimeFieldTable& datetime_fields() const override;
    std::string truncated_integer_quotient(const std::string& dividend, const std::string& divisor) const override;
    // The expressions that sort groups by their keys, in order: a categorical key (whose
    // categories the keyword "key_categories" maps its name to) sorts by its category's
    // position, as pandas sorts it, the others by their values. Plain CASE, which every
    // database of the family reads.
    std::vector<std::string> group_order_keys(const std::vector<std::string>& group_by_columns,
                                              const Value& aggregation_function_kwargs) const;

    // --- joins -------------------------------------------------------------------------------
    // Keys of a known common type that match when both are missing: the one-element arrays of
    // `generate_equal_null_predicate`, which PostgreSQL hashes or merges.
    std::string join_key_condition(const std::string& left_key, const std::string& right_key, bool nulls_equal,
                                   const std::string& key_dtype = "") const override;
    // PostgreSQL has no ABS of an interval, the difference of two times.
    std::string asof_key_distance(const std::string& left_key, const std::string& right_key,
                                  const Value& tolerance, const std::string& key_dtype) const override;
    // PostgreSQL runs a full join only on conditions it can hash or merge, and a condition that
    // matches missing keys is neither.
    bool full_joins_on_any_condition() const override { return false; }
    // Missing keys matched apart: the other keys by plain equality, which the planner hashes
    // and estimates from the columns' statistics (a NULL-safe form it cannot, and may then
    // choose a nested loop over the whole inputs).
    bool matches_missing_keys_apart() const override { return true; }
    // A join cut to its first rows reads only the input rows they come from.
    bool joins_read_only_first_rows() const override { return true; }
    std::string join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const override;
    // PostgreSQL's planner inlines every named query and plans the whole flattened plan at
    // once, in time and memory growing faster than its steps (a thousand: 18 s and 6.5 GB);
    // a materialized one it plans alone.
    std::string named_query_keyword() const override { return "MATERIALIZED "; }
    // PostgreSQL stores a named query read twice, by one process and to disk past work_mem;
    // computed where it is read, its filters go below its joins and its scans run in parallel.
    std::string inlined_query_keyword() const override { return "NOT MATERIALIZED "; }

    // Whether a window over each group writes what `function` reads of the group's rows (a
    // first or last value, the label of an extreme, or a skew's deviations from the group's
    // mean) into every row of the group before grouping (generate_groupby_command): for none
    // in the family, whose ordered ARRAY_AGG picks a group's row as pandas does. The picked
    // columns go by names of their own (is_picked_column), which the reductions read back
    // with ANY_VALUE (picked_rows.cpp).
    virtual bool picks_group_row_by_window(const FunctionId&) const { return false; }
    // The functions that pick one row of each group: its first or last value, or the label of
    // its least or greatest one.
    static bool picks_a_row(const FunctionId& function);
    // A group's values as a list, in the order of `order` (both quoted).
    virtual std::string ordered_list_of_values(const std::string& value, const std::string& order) const {
        return "ARRAY_AGG(" + value + " ORDER BY " + order + ")";
    }
    // Whether the distinct values of one column alone are listed from the distinct (keys,
    // value) pairs, grouped first (generate_grouped_statement); a dialect that lists them by
    // the unique() reduction over every row says no.
    virtual bool lists_distinct_values_of_pairs() const { return true; }
    // One row per group of the aggregates of the map (groupby.cpp).
    std::string generate_grouped_statement(const std::string& input_query,
            const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
            const std::vector<std::string>& group_by_columns, const std::string& input_order_column_name,
            const std::string& result_order_column_name, bool sort_by_group_keys,
            const Value& aggregation_function_kwargs, bool dropna_groupby_keys,
            const std::optional<std::string>& other_col_id) const;
    static bool is_picked_column(const std::string& quoted_column);
    // Whether the quoted column is one generate_most_frequent_source adds.
    static bool is_most_frequent_column(const std::string& quoted_column);

    // `any` or `all` of the one (quoted) column of `input_rows` as a test for the first row
    // that settles it, which stops there, where an aggregate reads every row; None for any other
    // reduction.
    std::optional<std::string> settled_by_first_row(const Value& function, const std::string& quoted_column,
                                                     const std::string& input_rows) const;
    // `any` or `all` of several columns of the input in one statement: the first rows settle
    // what they can, and one pass over every row the rest; None for any other reduction.
    std::optional<std::string> settled_by_first_rows_or_one_pass(const Value& function,
                                                                 const std::vector<std::string>& column_names,
                                                                 const std::string& input_node_sql) const;
    // Whether a test of one column reads that column alone, as a column store's does, so that
    // a test per column costs no more than one pass over them all; PostgreSQL's reads whole rows.
    virtual bool tests_read_their_columns_alone() const { return false; }

    // The logger of the dialect's module, for its debug lines.
    virtual std::string_view logger_name() const { return pg_family::kPostgresLogger; }

    // PostgreSQL has no function that fails on purpose: a failed cast of the coded message.
    std::string refusal_where(const std::string& condition, std::string_view message) const override;

    // --- strings: where the family's string SQL depends on the database --------------------
    // Python's character classes, for a bracket expression of the database's regular expressions.
    enum class TextClass { Alpha, Decimal, Digit, Numeric, Alnum, Space, Lower, Upper, Title, Cased, CaseIgnorable, Word };
    virtual std::string text_class(TextClass text_class) const;
    // The classes for patterns that name Unicode's general categories (\\p{L}): the categories by
    // name, the rest of Python's classes from the tables.
    std::string category_text_class(TextClass text_class) const;
    // The members of a bracket expression that holds the ranges of `table`, in the engine's syntax.
    std::string class_ranges(std::span<const unicode::CodeRange> table) const;
    virtual std::unique_ptr<pyre::RegexSyntax> regex_syntax() const;
    // `expr` as the subject of a regular expression or a case map: PostgreSQL reads classes and
    // cases by the collation, which must be one that knows Unicode whatever the database's locale.
    virtual std::string unicode_text(const std::string& expr) const;
    // Text computed from `unicode_text` as text in code point order again: it would otherwise
    // carry that collation on, and sort and compare by it rather than as pandas does.
    virtual std::string code_point_text(const std::string& expr) const;
    // The literal of a rendered pattern, in a map template.
    virtual std::string regex_literal(const pyre::RenderedRegex& pattern) const;
    // Whether `subject` holds a match of the pattern literal.
    virtual std::string regex_search(const std::string& subject, const std::string& pattern) const;
    // A pattern of one character whose code point is `first` or above, in the engine's syntax.
    virtual std::string code_points_from(unsigned first) const;
    // `expr` refused, with a coded error from the database, for a value of `column` that the
    // rendered pattern cannot answer as Python does.
    virtual std::string regex_guard(const std::string& column, const pyre::RenderedRegex& pattern, std::string expr,
                                    std::string_view operation) const;
    // Every match of the pattern literal in `subject`, as a list; group 1's when it has one.
    virtual std::string regex_match_list(const std::string& subject, const std::string& pattern, bool group) const;
    // How many matches of the pattern literal `subject` holds.
    virtual std::string regex_match_count(const std::string& subject, const std::string& pattern) const;
    // The pattern literal that `regex_group` takes group `group` of `pattern` from (`literal`,
    // the whole pattern's, where the engine names the group by its number).
    virtual std::string regex_group_literal(const pyre::Pattern&, const std::string& literal, int,
                                            std::string_view) const {
        return literal;
    }
    // The text of group `group` of the first match of the pattern literal in `subject`.
    virtual std::string regex_group(const std::string& subject, const std::string& pattern, int group) const;
    // Whether `regex_group` is missing where nothing matched or the group took no part, as
    // Python's is (PostgreSQL's regexp_match). Where it is the empty text instead, str.extract
    // tests for a match first and refuses a group that could also match the empty text: the
    // two cannot be told apart.
    virtual bool regex_group_missing_unless_taken() const { return true; }
    // Every match replaced, and only the first `n` (n > 0) replaced.
    virtual std::string regex_replace_all(const std::string& subject, const std::string& pattern,
                                          const std::string& replacement) const;
    virtual std::string regex_replace_first(const std::string& subject, const std::string& pattern,
                                            const pyre::RenderedRegex& full_match, const std::string& replacement,
                                            int64_t n) const;
    // Python's str.replace of the first `n` (n > 0) occurrences of the text `pat` (its literal
    // `p`, that of the replacement `r`) in `column`.
    virtual std::string replace_first_occurrences(const std::string& column, const std::string& pat,
                                                  const std::string& p, const std::string& r, int64_t n) const;
    // The replacement template of a regular-expression replace, as the database writes it.
    virtual std::string replacement_text(const std::vector<pyre::ReplacementPiece>& pieces,
                                         std::string_view operation) const;
    // The pieces of `expr` split at every occurrence of the separator literal, as a list.
    virtual std::string split_text(const std::string& expr, const std::string& separator) const;
    // The characters of `expr`, as a list (none for the empty text).
    virtual std::string characters(const std::string& expr) const;
    // The text of `expr` with `separator` (a text, not a literal) between each two characters.
    virtual std::string characters_joined(const std::string& expr, const std::string& separator) const;
    virtual std::string list_length(const std::string& list) const;
    // Characters stripped from both ends, the start or the end ("both", "leading", "trailing").
    virtual std::string strip_characters(std::string_view side, const std::string& expr,
                                         const std::string& characters) const;
    // pandas' (Python's) full case mappings.
    virtual std::string lower_text(const std::string& expr) const;
    virtual std::string upper_text(const std::string& expr) const;
    // `function` (UPPER or LOWER) of `expr`, each character of `mappings` first replaced by the
    // text Python maps it to, where the text holds one: the case maps of a database that maps
    // single characters alone.
    std::string with_special_case_mappings(const std::string& function, const std::string& expr,
                                           std::span<const unicode::CaseMapping> mappings) const;
    // The lower case of `expr` so, a text holding a capital sigma refused with `message`:
    // Python lowers one that ends a word to the final sigma, which such a LOWER never gives.
    std::string lower_text_refusing_capital_sigma(const std::string& expr, std::string_view message) const;
    // The title case of one character.
    virtual std::string title_character(const std::string& expr) const;
    // Whether one character belongs to the class.
    virtual std::string character_in(const std::string& expr, TextClass text_class) const;
    // The text made of `body` applied to each character of `column`, in order. `body` is given
    // the expressions of the character, of the same character in `lowered` (the column in
    // lower case, as long as it) and of the character before it (NULL for the first).
    virtual std::string per_character(
        const std::string& column, const std::string& lowered,
        const std::function<std::string(const std::string&, const std::string&, const std::string&)>& body) const;
    // `column` with each character of `entries` (a character and its text: none, one character
    // or more) replaced by its text at once, where some text is not one character long.
    virtual std::string translated_by_table(const std::string& column,
                                            const std::vector<std::pair<std::string, std::string>>& entries) const;
    // The text of `expr` from the 0-based code point `start` (an SQL expression) on, `length`
    // code points long (to the end without it).
    static std::string substring(const std::string& expr, const std::string& start,
                                 const std::optional<std::string>& length = std::nullopt);
    // Characters of a slice start:stop:step, as an SQL list of 0-based positions.
    virtual std::string position_range(const std::string& start, const std::string& stop, int64_t step) const;
    // The text made of the characters of `column` at the positions of `positions`.
    virtual std::string characters_at(const std::string& column, const std::string& positions) const;
    // The items of `list` at the positions of `positions`.
    virtual std::string items_at(const std::string& list, const std::string& positions) const;
    // The 1-based position of the last occurrence of the text `sub` in `expr`, 0 when absent.
    virtual std::string last_position(const std::string& expr, const std::string& sub) const;
    // The text cut into lines of `width` characters.
    virtual std::string text_chunks(const std::string& column, int64_t width) const;
    // The list that holds no text.
    virtual std::string empty_text_list() const;
    // The list of `items` (expressions between commas).
    virtual std::string list_of(const std::string& items) const;
    // The items of `first`, then those of `second`.
    virtual std::string lists_joined(const std::string& first, const std::string& second) const;
    // The items of `list` from the 1-based position `first` to `last`, both kept (to the end
    // without `last`); none where `last` comes before `first`.
    virtual std::string list_items(const std::string& list, const std::string& first,
                                   const std::optional<std::string>& last = std::nullopt) const;
    // The words of `expr` between runs of Python's whitespace (none for a blank text).
    std::string whitespace_words(const std::string& expr) const;
    // The column lowered with its dotted capital I made a plain one: as long as the column.
    std::string aligned_lower(const std::string& column) const;
    // Whether the whole of `column` matches the pattern body (written in the database's syntax).
    std::string class_test(const std::string& column, const std::string& body) const;
    // str.match (`full` false) or str.fullmatch.
    std::string anchored_test(const Value& params_list, bool full, std::string_view op) const;
    // str.replace, refusing a callable replacement and a compiled pattern with these codes.
    std::string replace_sql(const Value& params_list, ErrorCode callable_code, ErrorCode compiled_code) const;

    // The column type for a dtype in this family's map: the mapped type, or nothing.
    virtual std::optional<std::string> postgres_type_for(const DType& dtype) const;
    // The type map every type lookup of the dialect reads; a child returns PostgreSQL's map
    // extended by its own entries.
    const pg_family::TypeMap& type_map() const override { return pandas_type_to_postgres_type_map(); }
    // The column type for a dtype by the dialect's type map.
    std::optional<std::string> sql_type_for(const DType& dtype) const;
    // The type of a CREATE TABLE data column; an unmapped dtype raises the create-table error
    // of `failure_code` with the missing key as its cause.
    static std::string mapped_column_type(const std::optional<std::string>& type, const DType& dtype,
                                          ErrorCode failure_code);

    // The family's reductions: the base's table extended by the rows where PostgreSQL differs.
    const ReductionTable& reductions() const override;
    // A reduction without a row is an internal error of the family.
    void raise_unwritten_reduction(const Value& function) const override;
    // The base's window aggregates extended by the family's rows: pandas' answers where the
    // portable forms round otherwise, and the aggregates the base does not write.
    const WindowTable& window_functions() const override;
    // The derived table of one row that the skew and kurtosis read: the count of the
    // non-missing values of a column and the sums of the second and `power`-th powers of
    // their deviations from the mean.
    std::string reduction_central_moments(const std::string& formatted_col, int power) const;
    // pandas' skew and excess kurtosis from the count `n` of the values and the sums `m2` and
    // `m3` or `m4` of the powers of their deviations from the mean.
    static std::string skew_of_moments(const std::string& n, const std::string& m2, const std::string& m3);
    static std::string kurtosis_of_moments(const std::string& n, const std::string& m2, const std::string& m4);
    // The function that builds a JSON object from alternating keys and values: JSONB, which
    // has an equality, so that tagged values group, repeat and match as their kinds and data.
    virtual std::string json_object_function() const { return "JSONB_BUILD_OBJECT"; }
    // A tagged record as the JSON whose fields the family's ->> reads: JSONB, whatever type the
    // column holds it in.
    virtual std::string tagged_record(const std::string& expression) const {
        return "CAST(" + expression + " AS JSONB)";
    }
    // Whether the data of the tagged `record` is a JSON boolean (or, not `boolean`, a number).
    virtual std::string tagged_data_is(const std::string& record, bool boolean) const {
        return "JSONB_TYPEOF(" + record + " -> 'data') = " + (boolean ? "'boolean'" : "'number'");
    }
    // The type that holds every whole number of int64 and uint64 exactly.
    virtual std::string exact_whole_number_type() const { return "NUMERIC"; }
    // A sum of floats that is the same however the database shares the rows among its workers
    // (a parallel SUM of doubles adds them in another order on each run, and a later statement
    // that sums again finds another last bit): the exact sum of the values, rounded once, which
    // is also what pandas' compensated group sums give. None keeps the plain SUM. A double goes
    // into NUMERIC through its text, the shortest that reads back as it: CAST(x AS NUMERIC)
    // keeps only DBL_DIG's 15 significant digits (a group of the one value 1/3 would sum to
    // 0.333333333333333).
    virtual std::optional<std::string> exact_float_sum(const std::string& formatted_col) const {
        return "CAST(SUM(CAST(CAST(" + formatted_col + " AS TEXT) AS NUMERIC)) AS DOUBLE PRECISION)";
    }
    // A sum or a product that is missing when the column has fewer non-missing values than
    // the `min_count` option of `params_list` asks for.
    static std::string with_min_count(const std::string& reduction, const std::string& formatted_col,
                                      const Value& params_list);
    // The population variance of the column's non-missing values.
    virtual std::string population_variance(const std::string& formatted_col) const { return "VAR_POP(" + formatted_col + ")"; }
    // The sample variance of the non-missing values (`count` of them, `population` their
    // population variance) as pandas takes it with `ddof`: none when no degree of freedom is left.
    static std::string variance_with_ddof(const std::string& population, const std::string& count,
                                          const std::string& ddof);
    // The value, or NULL for an infinity.
    static std::string finite_or_null(const std::string& formatted_col);
    // The number of rows where both columns hold a value.
    static std::string pair_count(const std::string& formatted_col, const std::string& formatted_other_col);
    // A correlation or covariance that is missing when the two columns share fewer pairs of
    // values than the `min_periods` option of `params_list` asks for.
    static std::string with_min_periods(const std::string& reduction, const std::string& formatted_col,
                                        const std::string& formatted_other_col, const Value& params_list);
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
    // The quoted columns a row-wise reduction reads. A float column may hold NaN, which pandas
    // takes for a missing value and the family for a number, ranked above every other: every
    // reduction of a row reads it as missing (a sum or a mean passes over it, a count leaves it
    // out, a max or a quantile does not pick it).
    std::vector<std::string> row_wise_operands(const std::vector<std::string>& input_column_names,
                                               const std::vector<DType>& input_column_types) const;
    virtual std::optional<std::string> row_wise_reduce_expression(const std::vector<std::string>& quoted_columns,
                                                                  const Value& function,
                                                                  const Value& params_list) const;

    // The obfuscated form of a text: SHA-256 of salt and text, ":" and the salt.
    std::string obfuscated(const std::string& text) const;

    // A typed literal for one scalar. Text has its single quotes doubled (backslashes are
    // ordinary characters in both databases); NaN, NaT and None are NULL; a kind that has no
    // literal is refused with the invalid-argument error.
    // A float is written as a double, the type pandas computes it in: a bare decimal would
    // be exact NUMERIC arithmetic beside an integer, and a bare -0.0 would lose its sign.
    std::string scalar_literal(const Value& value, bool typed_floats) const;
    // The literal of a pandas Interval.
    virtual std::string interval_literal(const Interval& interval) const;
    // The cast that makes a timestamp text a timestamp of the right kind.
    virtual std::string timestamp_cast(bool has_zone) const { return has_zone ? "::timestamptz" : "::timestamp"; }
    // The database's name of a double-precision float.
    virtual std::string double_type() const { return "DOUBLE PRECISION"; }
    // The double-precision infinity.
    std::string infinity_literal() const { return "CAST('Infinity' AS " + double_type() + ")"; }
    // The double-precision NaN.
    std::string nan_literal() const { return "CAST('NaN' AS " + double_type() + ")"; }
    // The family's infinity is written in its own double type (DOUBLE on DuckDB).
    std::optional<std::string> groupby_infinity_literal() const override { return infinity_literal(); }
    // The literal of a span of time.
    std::string timedelta_literal(const Timedelta& span) const override;
    // The array literal whose positions are category codes.
    virtual std::string array_literal(const Value& values) const;
    // A string literal for an option written into a statement (a path, a separator, a format).
    virtual std::string text_literal(const std::string& text) const;
    // Whether a text or a name may hold the NUL character; where not, one that does is refused
    // before it reaches a statement.
    virtual bool holds_nul_in_text() const { return false; }

    // The whole quotient of two integer expressions that are never negative.
    virtual std::string integer_quotient(const std::string& dividend, const std::string& divisor) const {
        return "((" + dividend + ") / " + divisor + ")";
    }
    // A span of a BIGINT number of microseconds.
    virtual std::string microseconds_interval(const std::string& count) const {
        return "(" + count + " * INTERVAL '1 microsecond')";
    }
    // The months from year 0 to a clock reading: year * 12 + month - 1.
    virtual std::string month_ordinal(const std::string& reading) const;
    // The bucket number of a reading (a zoned one when `zoned`) among buckets of `step_micros`
    // that start at `origin_micros` (microseconds since the epoch on the reading's clock), the
    // reading never before the origin; nothing where the database bins no faster than it divides.
    virtual std::optional<std::string> binned_bucket(const std::string& reading, bool zoned, int64_t origin_micros,
                                                     int64_t step_micros) const;
    // The reading of a datetime column on its own clock: a zoned column in its zone.
    virtual std::string clock_reading(const std::string& quoted_column, const DType& dtype) const;
    // Expressions that casts need from each database.
    virtual std::string epoch_nanoseconds(const std::string& quoted_column) const;
    // The text Python's str() gives a float column's value ("1.0", "1e+16", "nan", "inf").
    virtual std::string float_text(const std::string& quoted_column) const;
    // The shape of a datetime column's text the caller read, from the cast's options.
    // The text pandas' str() gives a datetime of a column of that shape: the date alone when
    // every value falls on midnight, else the time too, with as many digits of a second as
    // the column needs.
    virtual std::string datetime_text(const std::string& quoted_column, const DatetimeTextShape& shape) const;
    // The whole number a text holds, read as Python's int() reads it; other text fails.
    virtual std::string integer_from_text(const std::string& quoted_text) const;
    // The timestamp a text holds, or NULL where it holds none (to_datetime's errors="coerce").
    virtual std::string timestamp_from_text_or_null(const std::string& column_name,
                                                    const std::optional<std::string>& format) const;
    // The falsy test of the truthiness expression for a dtype.
    virtual std::string falsy_test(const std::string& column_name, const DType& column_type) const;

    // The values text of one batch of a row-id table: "(v1), (v2), ...".
    std::string rowid_values_text(const std::vector<Value>& rowids, size_t begin, size_t end) const;

private:
    bool obfuscate_ = false;
    std::string salt_;
};

}  // namespace marlix
