#pragma once
// The dialect of Snowflake. It extends the PostgreSQL-family dialect and states only where
// Snowflake's SQL differs from it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dialects/postgres/postgres_dialect.h"
#include "dialects/postgres/support.h"

namespace marlix {

class snowflake_dialect : public postgres_dialect {
public:
    // Snowflake takes no correlated EXISTS in a select list: the bare IN stays.
    std::string generate_isin_present_query_expression(const std::string& column_name, const std::string& values_query,
                                                       const std::string& values_column_name) const override {
        return SQLDialect::generate_isin_present_query_expression(column_name, values_query, values_column_name);
    }
    std::string dialect_display_name() const override { return "Snowflake"; }
    // The table `table_name` made from the uploaded table `staged`, its columns in their order,
    // those of `list_columns` (uploaded as JSON texts) read as ARRAYs.
    std::string generate_table_with_arrays_command(const std::string& table_name, const std::string& staged,
                                                   const std::vector<std::string>& columns,
                                                   const std::vector<std::string>& list_columns) const;
    // Snowflake has no row ids: a table is read through a copy numbered as it is made; nor a
    // top-N that keeps its ties. The PostgreSQL family's reads by row id and probes of its
    // catalogue are no Snowflake SQL, nor are a select list without items, UNNEST(ARRAY[...])
    // (a row spread over rows takes the base form here) and COLLATE "C" (Snowflake's texts
    // compare by code point unless a collation is given), nor BYTEA and JSONB (its upload
    // stages a file whose columns the dialect types), whose fields the family's comparison of
    // tagged records by value reads (VARIANT's are read otherwise, not built yet).
    std::span<const std::string_view> refused_operations() const override {
        static constexpr std::string_view refused[] = {
            "generate_physical_row_id", "generate_physical_row_id_as_number", "generate_first_rows_with_ties",
            "generate_row_id_bound", "generate_first_rows_by_row_id", "generate_top_rows_by_row_id",
            "generate_row_positions_by_row_id", "generate_last_rows_by_row_id", "generate_last_row_positions_by_row_id",
            "generate_row_order_probe", "generate_text_order_probe", "generate_read_in_place_probe",
            "generate_table_version_probe", "generate_insert_default_rows_command", "generate_unnested_values",
            "generate_text_in_code_point_order", "uploaded_values_type", "generate_equal_values_of_several_kinds"};
        return refused;
    }
    // Snowflake orders no rows by an array: a join's order keys are one text of fixed-width
    // digits, which its default collation compares by code point as the keys compare one
    // after another.
    std::string join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const override {
        return pg_family::key_order_text(parts);
    }

    // --- Snowflake's forms of operations the base dialect writes portably (from_base.cpp) ---
    std::string format_name_cast_to_type(const std::string& name, const std::string& type_name) const override;
    std::string integer_bitwise_and(const std::string& op_1, const std::string& op_2) const override;
    std::string integer_bitwise_or(const std::string& op_1, const std::string& op_2) const override;
    std::string integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const override;
    // Snowflake's whole numbers are all NUMBER, which its BIT functions take, uint64's too.
    bool uint64_held_without_bits() const override { return false; }
    std::string generate_false_if_null(const std::string& condition) const override;
    std::string generate_string_concat(const std::string& left, const std::string& right) const override;
    std::string generate_power(const std::string& base, const std::string& exponent) const override;
    std::string generate_null_if_nan(const std::string& expression) const override;
    std::string generate_drop_na_rows_predicate(const std::string& how, std::optional<int64_t> thresh,
                                                const std::optional<std::vector<std::string>>& columns) const override;
    std::string generate_method_fill_na(const std::string& method, std::optional<int64_t> limit,
                                        const std::vector<std::string>& columns,
                                        const std::optional<std::vector<std::string>>& group_cols) const override;
    std::string generate_value_dict_fill_na(const std::string& label, const Value& value_dict,
                                            std::optional<int64_t> limit,
                                            const std::optional<std::vector<std::string>>& group_cols,
                                            bool upcast_to_object) const override;
    std::string generate_isin_collection_expression(const std::string& column_name, const DType& column_type,
                                                    const Value& values) const override;
    std::string generate_dataframe_isin_series(const std::string& column_name) const override;
    std::string generate_dataframe_isin_dataframe(const std::string& column_name, const DType& column_type,
                                                      const DType& values_type) const override;
    std::string generate_groupby_nth_predicate(const std::string& by, const std::string& order_column,
                                               const std::vector<int64_t>& n,
                                               const std::optional<std::string>& source) const override;
    std::string generate_groupby_head_predicate(const std::string& by, const std::string& order_column,
                                                int64_t n) const override;
    std::string generate_groupby_tail_predicate(const std::string& by, const std::string& order_column,
                                                int64_t n) const override;

protected:
    // Snowflake's "/" gives a decimal quotient, rounded to its scale: the whole quotient of two
    // integers that are never negative is taken exactly, less the remainder.
    std::string integer_quotient(const std::string& dividend, const std::string& divisor) const override {
        return "((" + dividend + ") - MOD(" + dividend + ", " + divisor + ")) / " + divisor;
    }
    // Snowflake's EXTRACT(EPOCH) counts whole seconds: the nanoseconds are a date part of their own.
    std::string epoch_nanoseconds(const std::string& quoted_column) const override {
        return "DATE_PART(epoch_nanosecond, " + quoted_column + ")";
    }
    // Snowflake has no date_bin (TIME_SLICE takes no origin): buckets are counted from the
    // readings' nanoseconds.
    std::optional<std::string> binned_bucket(const std::string&, bool, int64_t, int64_t) const override {
        return std::nullopt;
    }
    // Nor AT TIME ZONE: a zoned reading on its own clock is CONVERT_TIMEZONE's, without its zone.
    std::string clock_reading(const std::string& quoted_column, const DType& dtype) const override {
        if (!dtype.is_datetime_tz()) return quoted_column;
        return "CAST(CONVERT_TIMEZONE(" + text_literal(dtype.tz) + ", " + quoted_column + ") AS TIMESTAMP_NTZ)";
    }
    // Snowflake has no MATERIALIZED nor NOT MATERIALIZED for a named query.
    std::string named_query_keyword() const override { return ""; }
    std::string inlined_query_keyword() const override { return ""; }
    // Snowflake has no JSONB_BUILD_OBJECT; OBJECT_CONSTRUCT_KEEP_NULL keeps a pair whose value
    // is missing, as JSONB does (OBJECT_CONSTRUCT drops it).
    std::string json_object_function() const override { return "OBJECT_CONSTRUCT_KEEP_NULL"; }
    // Snowflake's text without a collation compares by code point, and its case maps and
    // regular expressions know Unicode: no collation is written either way.
    std::string unicode_text(const std::string& expr) const override { return expr; }
    std::string code_point_text(const std::string& expr) const override { return expr; }
    const DatetimeFieldTable& datetime_fields() const override;
    std::string_view datetime_format_letter(char letter) const override;
    std::string truncated_integer_quotient(const std::string& dividend, const std::string& divisor) const override;
    // Snowflake has no FILTER clause on an aggregate: it counts with COUNT_IF.
    std::string count_where(const std::string& condition) const override { return "COUNT_IF(" + condition + ")"; }
    // Nor one on ARRAY_AGG, whose arrays drop a missing value: MAX_BY takes the value of the
    // one row whose key is not missing, a missing value included.
    std::string value_of_the_row_where(const std::string& value, const std::string& condition) const override {
        return "MAX_BY(" + value + ", IFF(" + condition + ", 1, NULL))";
    }
    // Snowflake splits with SPLIT, which gives the empty text one empty piece, as Python does.
    std::string split_text(const std::string& expr, const std::string& separator) const override {
        return "SPLIT(" + expr + ", " + separator + ")";
    }
    // Snowflake has no CARDINALITY; an array's length is ARRAY_SIZE.
    std::string list_length(const std::string& list) const override { return "ARRAY_SIZE(" + list + ")"; }
    // Snowflake writes an array as ARRAY_CONSTRUCT, joins two with ARRAY_CAT and has no slice
    // syntax: ARRAY_SLICE counts from 0 and stops short of its second position (a negative one
    // counts from the end, which the family's slices never mean: they start at the first item
    // at the latest and end at none).
    std::string empty_text_list() const override { return "ARRAY_CONSTRUCT()"; }
    std::string list_of(const std::string& items) const override { return "ARRAY_CONSTRUCT(" + items + ")"; }
    std::string lists_joined(const std::string& first, const std::string& second) const override {
        return "ARRAY_CAT(" + first + ", " + second + ")";
    }
    std::string list_items(const std::string& list, const std::string& first,
                           const std::optional<std::string>& last = std::nullopt) const override {
        return "ARRAY_SLICE(" + list + ", " + (first == "1" ? std::string("0") : "GREATEST(" + first + " - 1, 0)") + ", " +
               (last ? "GREATEST(" + *last + ", 0)" : list_length(list)) + ")";
    }
    // Python's special case mappings written out before Snowflake's UPPER and LOWER (its
    // reference shows UPPER's ß as SS, and no other): the text a character maps to stands in
    // first. LOWER maps each character alone: a capital sigma that ends a word is written as
    // the final sigma first.
    std::string upper_text(const std::string& expr) const override {
        return with_special_case_mappings("UPPER", expr, unicode::special_upper);
    }
    // Each character mapped in one DECODE over the text's characters (REGEXP_SUBSTR_ALL, the 's'
    // flag taking a line break too): a REPLACE a mapping would nest a hundred deep.
    std::string special_case_replaced(const std::string& expr,
                                      std::span<const unicode::CaseMapping> mappings) const override;
    std::string lower_text(const std::string& expr) const override;
    // `expr` with each character of Python's special lower mappings replaced by its text,
    // where it holds one.
    std::string special_lower_mapped(const std::string& expr) const;
    // The text with each capital sigma that ends a word written as the final sigma, as Python
    // lowers it: one that follows a cased character and precedes none, case-ignorable ones
    // between. Snowflake's patterns have no lookaround: the characters around it are matched
    // and written back.
    std::string final_sigmas_written(const std::string& expr) const;
    // Such a sigma with the characters around it that tell it ends a word, in three groups.
    std::string final_sigma_pattern() const;
    // A character in title case: Python's special title mappings (ß as Ss, the digraphs' own
    // title forms), and otherwise its upper case.
    std::string title_character(const std::string& expr) const override;
    // A float's text as Python writes it (the shortest digits that read back), laid out from
    // Snowflake's own text of the number.
    std::string float_text(const std::string& quoted_column) const override;

public:
    // A category's code: Snowflake's ARRAY_POSITION takes the value first and the array second
    // and counts from 0, NULL where the value is not in it (its reference); the family's
    // ARRAY[...] is not its syntax.
    std::string generate_category_list_object(const std::string& column_name, const Value& category_list) const override;

protected:
    // Snowflake has no btrim; its TRIM, LTRIM and RTRIM take the set of characters to strip.
    std::string strip_characters(std::string_view side, const std::string& expr,
                                 const std::string& characters) const override {
        const char* function = side == "both" ? "TRIM(" : side == "leading" ? "LTRIM(" : "RTRIM(";
        return function + expr + ", " + characters + ")";
    }

public:
    // The base dialect's forms where the PostgreSQL family writes text Snowflake cannot run
    // (ICU collations, the ~ operator, STRING_AGG over characters, ctid, ::regclass)
    // (inherited_from_base.cpp).
    std::string generate_create_temp_table_with_rowid_command(const std::string& temp_table_name, const std::string& sql_query) const override;
    std::string generate_datetime_text_shape_query(const std::string& input_node_sql, const std::string& column_name) const override;
    std::string generate_spread_over_rows_command(const std::string& source, const std::vector<std::string>& names,
                                                  const std::vector<std::string>& values, int64_t row_count) const override;
    std::string generate_get_dummies_command(const std::vector<std::string>& non_dummy_cols, const std::string& column, const Value& unique_vals, const std::string& order_column_name, const std::vector<std::string>& row_labels_column_names, const std::vector<std::string>& input_node_column_names, const std::vector<std::string>& input_node_row_labels_column_names, const std::string& input_node_order_column_name, const std::string& input_node_query, const std::string& prefix, const std::string& prefix_sep, const std::optional<std::vector<std::string>>& dummy_column_names) const override;
    std::string generate_get_unique_values(const std::string& input_node_sql, const std::string& column_name) const override;
    std::optional<std::string> generate_map_function(const Value& function, const Value& params_list) const override;
    std::string generate_map_node_command(const std::string& function_sql, const std::vector<std::string>& labels_to_apply_over, const std::vector<std::string>& all_columns, const std::string& input_node_sql) const override;
    std::string generate_monotonicity_command(const std::string& column_name, bool increasing, const std::string& input_node_sql, const std::string& input_order_column_name, const std::string& order_column_name, const std::vector<std::string>& row_labels_column_names, const std::string& result_column_name) const override;
    std::string generate_reassign_order_post_union_command(const std::vector<std::string>& column_names, const std::string& input_node_sql) const override;
    std::string generate_regex_replace_values(const std::string& column, const Value& patterns, const Value& values) const override;
    std::string generate_reorder_columns_statement(const std::string& input_node_sql, const std::vector<std::string>& column_list) const override;
    std::string generate_replace_values_statement(const std::string& input_node_sql, const std::vector<std::string>& column_list, const std::string& replace_values_column_name, const Value& replace_values_dict) const override;
    std::string generate_square_root(const std::string& expression) const override;
    std::string generate_str_isspace(const Value& params_list) const override;
    std::string generate_str_lstrip(const Value& params_list) const override;
    std::string generate_str_rstrip(const Value& params_list) const override;
    std::string generate_str_strip(const Value& params_list) const override;
    std::string generate_str_encode(const Value& params_list) const override;
    std::string generate_str_decode(const Value& params_list) const override;
    std::string generate_string_repeat(const std::string& text, const std::string& count) const override;
    std::string generate_subselect_expression(const std::string& input_sql) const override;
    // --- end of the forms from the base dialect ---

public:

    // --- Snowflake's own forms: names, literals, session, staging, user functions, pivots,
    // matrix products, resampling, datetime arithmetic, reductions and windows ---------------

    // The pandas-to-Snowflake type map, in stored order: the family's map with unsigned bytes
    // as INT, texts as STRING and lists as ARRAY.
    static const pg_family::TypeMap& pandas_type_to_snowflake_type_map();
    // The Snowflake column type of a dtype's text form; an unknown one raises the key error.
    std::string get_database_type_for_pandas_type(const std::string& pandas_type) const override;
    // A table's column of a dtype: the family's, but a span of time is its whole nanoseconds
    // (Snowflake has no INTERVAL column type, only interval constants; the dialect writes a
    // span as its nanoseconds everywhere).
    std::optional<std::string> postgres_type_for(const DType& dtype) const override;

    // Names and literals (names.cpp). Texts take Snowflake's backslash escapes: every
    // backslash doubled, then a backslash before every single quote.
    std::string format_table_name(const std::string& table_or_query) const override;
    std::string format_value(const Value& value) const override;
    std::string format_value_by_type(const Value& value) const override;
    // Snowflake's DECODE is a CASE over search values, not the family's decode(text, 'hex').
    std::string format_bytes_literal(const std::string& hex_digits) const override;
    std::string format_datetime_format(const std::string& time_column, const std::string& datetime_format) const override;
    std::string generate_cast_to_type_command(const std::string& col, const std::string& cast_type) const override;
    std::string integer_bitwise_negation(const std::string& op) const override;
    std::optional<std::string> generate_autoincrement_type() const override;

    // Session and catalogue statements (session.cpp).
    std::string generate_get_current_database_command() const override;
    std::string generate_get_current_schema_command() const override;
    std::string generate_open_transaction_count_probe() const override;
    std::string generate_query_timeout_command(const Value& query_timeout) const override;
    std::string generate_query_tag_command() const override;
    std::string generate_abort_detached_queries_command() const override;
    std::string generate_use_warehouse_command(const std::string& warehouse_name) const override;
    std::string generate_use_database_command(const std::string& database_name) const override;
    std::string generate_use_schema_command(const std::string& schema_name) const override;
    std::string generate_use_role_command(const std::string& role_name) const override;
    std::string generate_use_admin_role_command() const override;
    std::string generate_read_table_metadata_statement(const std::string& table_or_query) const override;
    std::string generate_select_count_star_statement(const std::string& table) const override;
    std::string generate_find_last_altered_time_command(const std::string& database_name,
                                                        const std::string& schema_name,
                                                        const std::string& table_name) const override;

    // Stages and bulk loads (staging.cpp).
    std::string generate_put_command(const std::string& file_path, const std::string& table_name) const override;
    std::string generate_get_command(const std::string& stage_path, const std::string& local_path) const override;
    std::string generate_remove_file_from_staging_command(const std::string& stage_path) const override;
    std::string generate_copy_into_table_command(const std::string& table_name,
                                                 const std::vector<std::string>& column_names,
                                                 const std::vector<DType>& column_types, const std::string& sep,
                                                 const Value& header, const Value& date_format,
                                                 const Value& na_values, const std::string& on_bad_lines) const override;
    std::string generate_copy_into_stage_command(const std::vector<std::string>& columns_list,
                                                 const std::string& query, const std::string& file_name,
                                                 const std::string& sep, const Value& header,
                                                 const Value& date_format, const std::string& na_rep) const override;
    std::string generate_copy_into_table_parquet_command(const std::string& table_name,
                                                         const std::vector<std::string>& column_names,
                                                         const std::vector<std::string>& files,
                                                         bool hive_partitioning) const override;

    // Each character in the other case (strings.cpp): the family takes them apart with a
    // subquery over UNNEST, which Snowflake lacks; REGEXP_SUBSTR_ALL splits them and TRANSFORM
    // maps each, a final sigma kept apart with its neighbours.
    std::string generate_str_swapcase(const Value& params_list) const override;
    // Python starts a word at each cased character after one that is not cased; INITCAP's
    // separators are a list of characters, which no list makes Python's (every character
    // without case would be in it).
    std::string generate_str_title(const Value& params_list) const override;
    // str.translate as Snowflake's TRANSLATE, which drops the characters of its second text
    // that the third has no counterpart for: each character the table maps to one character
    // (its text or its code point) or to None; a table with a longer replacement maps each
    // character in one DECODE.
    std::string generate_str_translate(const Value& params_list) const override;
    // An item and a slice of a list (strings.cpp): Snowflake's GET and ARRAY_SLICE, from 0.
    std::string generate_str_list_get(const Value& params_list) const override;
    std::string generate_str_list_slice(const Value& params_list) const override;
    // The positions of a slice with a step: Snowflake has no generate_series, whose rows the
    // family's text and list slices read; ARRAY_GENERATE_RANGE stops short of its bound as a
    // slice does, and TRANSFORM takes what lies at each position.
    std::string position_range(const std::string& start, const std::string& stop, int64_t step) const override;
    std::string characters_at(const std::string& column, const std::string& positions) const override;
    std::string items_at(const std::string& list, const std::string& positions) const override;
    // Snowflake's ARRAY_AGG drops a missing value and MAX_BY breaks a tie of counts arbitrarily:
    // windows under the reduction find the most frequent value pandas reports.
    bool reads_most_frequent_apart() const override { return true; }

    // Arrays (windows.cpp): Snowflake has no CARDINALITY; an array's length is ARRAY_SIZE.
    std::string generate_list_length(const std::string& list_expression) const override;

    // User functions (functions.cpp).
    std::string generate_apply_command(const std::string& input_node_sql, const std::string& function_name,
                                       const std::vector<std::string>& input_column_names,
                                       const std::vector<DType>& input_column_types,
                                       const std::vector<std::string>& output_column_names,
                                       const Value& output_alias_map) const override;
    std::string generate_udf_function_body(const Value& apply_type, const Value& na_action,
                                           const std::string& pickled_arguments) const override;
    std::string generate_stored_procedure_call(const std::string& input_query, const std::string& function_name,
                                               const std::string& output_table_name,
                                               const std::string& row_labels_column_name) const override;

    // Pivot tables, unpivots and the matrix product (pivot.cpp).
    std::string generate_pivot_command(const std::optional<std::string>& grouping_column_name,
                                       const std::string& pivot_column_name, const std::string& values_column_name,
                                       const Value& unique_values, const std::string& input_node_query,
                                       const std::string& input_node_order_column_name, const Value& aggfunc,
                                       bool add_qualifier_to_new_column_names) const override;
#include "dialects/base/matrix_product_overrides.inc"

    // Resampling (resample.cpp).
    std::string generate_downsample_command(const std::string& col, const Offset& offset, const Value& start_val,
                                            const Value& end_val, double sum_interval) const override;
    std::string generate_downsample_index_command(const std::string& col, const Offset& offset, const Value& start_val,
                                                  const Value& end_val) const override;
    std::string generate_upsample_command(const std::string& col, const Offset& offset, const Value& start_val,
                                          const Value& end_val, double sum_interval, double interval) const override;
    // The labels of buckets counted by the family's resampling, moved from the epoch by
    // TIMESTAMPADD: Snowflake has no interval arithmetic.
    std::string generate_resample_label(const std::string& bucket, const DType& dtype, const std::string& ordinal,
                                        int64_t base, int64_t step) const override;
    // The numbers 0 to count - 1 from Snowflake's GENERATOR (it has no generate_series),
    // numbered densely (SEQ4 may skip numbers).
    std::string generate_integer_series_query(int64_t count, const std::vector<std::string>& column_names) const override;
    // A count of nanoseconds after the epoch as a datetime, every nanosecond kept (a zoned one
    // a TIMESTAMP_TZ in its zone).
    std::string generate_datetime_from_epoch_nanoseconds(const std::string& expression,
                                                         const DType& dtype) const override;

    // Datetime arithmetic in nanoseconds and numbers read as datetimes (datetimes.cpp).
#include "dialects/base/datetime_arithmetic_overrides.inc"
    // An as-of join's keys of time moved by a tolerance and their distance, in nanoseconds:
    // Snowflake has no arithmetic of a timestamp and a number.
    std::string asof_moved_key(const std::string& key, bool later, const Value& tolerance) const override;
    std::string asof_key_distance(const std::string& left_key, const std::string& right_key,
                                  const Value& tolerance, const std::string& key_dtype) const override;
    std::string generate_number_to_datetime_cast(const std::string& column_name, const std::string& column_type,
                                                 const Value& options) const override;

    // Reductions (reductions.cpp).
    // Snowflake's NUMERIC without a scale holds whole numbers: the sum stays a plain SUM.
    std::optional<std::string> exact_float_sum(const std::string&) const override { return std::nullopt; }
    // The family's reductions extended by the rows Snowflake writes with its own aggregates.
    const ReductionTable& reductions() const override;
    // Snowflake stores columns apart: a test reads its own column.
    bool tests_read_their_columns_alone() const override { return true; }
    // MIN_BY breaks a tie of extremes arbitrarily and ARRAY_AGG drops a missing label: a
    // window over the group picks the label of an arg-min or arg-max, as the family can. A
    // group's quantile other than PERCENTILE_CONT's linear one numbers the group's values in
    // a window too, and one row of the group holds it, which MIN reads.
    bool picks_group_row_by_window(const FunctionId& function) const override {
        return function.is(GROUPBY_FUNCTIONS::IDXMIN) || function.is(GROUPBY_FUNCTIONS::IDXMAX) ||
               function.is(GROUPBY_FUNCTIONS::QUANTILE);
    }
    // Snowflake's PERCENTILE_CONT interpolates linearly in doubles and its arrays pick no value
    // in an aggregate: a frame's or a series' other quantiles number the values in a window,
    // as the family's form for such a database does.
    std::optional<std::string> windowed_reduction(const Value& function, const std::string& column,
                                                  const Value& percentile, const Value& params_list,
                                                  const std::vector<std::string>& partition, const std::string& order,
                                                  const std::optional<std::string>& other) const override {
        if (auto window = quantile_from_numbered_values(function, column, percentile, params_list, partition)) {
            return window;
        }
        return postgres_dialect::windowed_reduction(function, column, percentile, params_list, partition, order, other);
    }
    // Snowflake orders an ARRAY_AGG by WITHIN GROUP and drops a missing value from it, which
    // pandas lists: a missing value goes in as the JSON null, which is a value to it.
    std::string ordered_list_of_values(const std::string& value, const std::string& order) const override {
        return "ARRAY_AGG(COALESCE(TO_VARIANT(" + value + "), PARSE_JSON('null'))) WITHIN GROUP (ORDER BY " + order + ")";
    }

    // A row's least and greatest values: Snowflake's LEAST and GREATEST are missing where any
    // value is, its _IGNORE_NULLS forms pass over missing values as pandas does.
    std::optional<std::string> row_wise_reduce_expression(const std::vector<std::string>& quoted_columns,
                                                          const Value& function,
                                                          const Value& params_list) const override;

    // Windows, split parts and masks (windows.cpp).
    // The running first non-missing value of a column in its partition, and the last one from
    // each row on.
    std::string generate_groupby_window_first_expression(const std::string& formatted_col,
                                                         const std::string& partition_by_clause) const;
    std::string generate_groupby_window_last_expression(const std::string& formatted_col,
                                                        const std::string& partition_by_clause) const;
    std::string generate_pct_change(const std::string& column_name, int64_t periods,
                                    const std::optional<std::string>& order_by) const override;
    std::vector<std::string> generate_map_column_expressions(const std::vector<std::string>& labels_to_apply_over,
                                                             int64_t n) const override;
    std::optional<std::string> generate_pandas_mask(const std::string& binary_pred_str, const std::string& dbcolumn,
                                                    const Value& value_dict, bool upcast_to_object) const override;

    // The engine's probe of which columns of a table hold a missing value (engine_statements.cpp).
    std::string generate_null_presence_probe(const std::string& table_name, const std::vector<std::string>& column_names,
                                             const std::optional<std::vector<std::string>>& nan_column_names) const override;

protected:
    // Regular expressions (strings.cpp): Snowflake's own functions and pattern syntax.
    std::string text_class(TextClass text_class) const override;
    std::unique_ptr<pyre::RegexSyntax> regex_syntax() const override;
    std::string regex_search(const std::string& subject, const std::string& pattern) const override;
    std::string regex_match_list(const std::string& subject, const std::string& pattern, bool group) const override;
    // Snowflake has no regexp_match: REGEXP_SUBSTR gives one group, the empty text (or NULL)
    // where it took no part.
    std::string regex_group(const std::string& subject, const std::string& pattern, int group) const override;
    bool regex_group_missing_unless_taken() const override { return false; }
    std::string code_points_from(unsigned first) const override;
    std::string regex_guard(const std::string& column, const pyre::RenderedRegex& pattern, std::string expr,
                            std::string_view operation) const override;

    // TRY_CAST and TRY_TO_TIMESTAMP give NULL for text that holds no timestamp (datetimes.cpp).
    std::string timestamp_from_text_or_null(const std::string& column_name,
                                            const std::optional<std::string>& format) const override;
    // A text as a Snowflake string literal.
    std::string text_literal(const std::string& text) const override;
    // A span is a count of nanoseconds, the unit of this dialect's datetime arithmetic.
    std::string timedelta_literal(const Timedelta& span) const override { return std::to_string(span.ns); }
    // A name the system made itself (a temporary table, function or file), written bare; any
    // other text is refused.
    const std::string& generated_name(const std::string& name, std::string_view what) const;
};

}  // namespace marlix
