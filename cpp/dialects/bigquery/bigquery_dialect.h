#pragma once
// The dialect of Google BigQuery (GoogleSQL). It extends the base dialect and states only where
// GoogleSQL differs from it: names between backticks with backslash escapes, string literals
// with backslash escapes, the BigQuery column types, session temporary tables, and the casts and
// epoch conversions of BigQuery's functions.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialects/base/sql_dialect.h"
#include "dialects/postgres/support.h"
#include "model/python_regex.h"
#include "model/unicode_classes.h"

namespace marlix {

class bigquery_dialect : public SQLDialect {
public:
    bigquery_dialect();

    std::string dialect_display_name() const override { return "BigQuery"; }

    static const TypeMap& pandas_type_to_bigquery_type_map();
    // GoogleSQL's types (INT64, FLOAT64, STRING, DATETIME) in place of the base's.
    const TypeMap& type_map() const override { return pandas_type_to_bigquery_type_map(); }
    // The BigQuery type of a dtype by the dialect's type map, or nothing where BigQuery holds
    // no such column.
    std::optional<std::string> bigquery_type_for(const DType& dtype) const;
    static constexpr const char* valid_name_regex_pattern = "^[A-Z_][A-Z0-9_\\$]*";

    // Whether BigQuery holds `name` as a column name: its flexible column names take letters,
    // marks, numbers, connector and dash punctuation and blanks of every script and the symbols
    // & % = + : ' < > # |, up to 300 characters, and no name that starts with a prefix it keeps
    // for its own columns (_TABLE_, _FILE_, _PARTITION, ...). A dot, a quote, brackets and the
    // other ASCII symbols it refuses.
    static bool holds_column_name(const std::string& name);
    // The name a column goes by in SQL: `name` where BigQuery holds it, else a name of the
    // system's own made from it, the same for the same name, which name_of_column reads back
    // (a result's columns are named so).
    static std::string column_name_for(const std::string& name);
    static std::string name_of_column(const std::string& column_name);

    bool obfuscating() const { return obfuscate_; }
    const std::string& salt() const { return salt_; }
    void set_obfuscate() { obfuscate_ = true; }

    // --- names and literals -----------------------------------------------------------------
    // Every name goes between backticks with its backslashes and backticks escaped; a dotted
    // table name is a path whose parts are quoted one by one. Text is a single-quoted literal
    // (backslash, quote and line breaks escaped); any other value is written by its type: NULL
    // for each missing value, typed literals for dates and timestamps, tagged JSON for intervals.
#include "dialects/base/quoting_overrides.inc"
    // The column's type already matches a timestamp it is compared with (DATETIME for a naive
    // one, TIMESTAMP for an instant): the name alone.
    std::string format_name_cast_to_type(const std::string& name, const std::string& type_name) const override;
    std::string generate_rename_columns_command(const std::string& input_query,
                                                const std::vector<std::string>& input_column_names,
                                                const std::string& input_order_column_name,
                                                const Value& column_name_renames,
                                                const std::vector<std::string>& original_row_labels_column_names,
                                                const std::string& result_order_column_name) const override;

    // --- counts, probes and tables ------------------------------------------------------------
    std::string generate_get_current_database_command() const override;
    std::string generate_get_current_schema_command() const override;
    std::string generate_category_list_object(const std::string& column_name, const Value& category_list) const override;
    std::string generate_category_object(const std::string& column_name) const override;
    std::string generate_select_count_star_statement(const std::string& table) const override;
    std::string generate_read_table_metadata_statement(const std::string& table_or_query) const override;
    std::string generate_create_table_command(const std::string& table_name, const std::vector<std::string>& column_names,
                                              const std::vector<DType>& column_types,
                                              const std::string& order_column_name,
                                              const std::optional<DType>& order_column_type, bool is_temp,
                                              bool is_global_temp, bool for_csv) const override;
    std::string generate_drop_table_command(const std::string& table_name) const override;
    std::string generate_insert_rows_command(const std::string& table_name, const std::vector<std::string>& column_names,
                                             const std::vector<std::string>& row_labels_column_names, bool index,
                                             const std::optional<std::string>& index_label,
                                             const std::string& input_query) const override;
    // The last change of a table (dataset.table or project.dataset.table) from the dataset's
    // INFORMATION_SCHEMA.PARTITIONS view, as a TIMESTAMP.
    std::string generate_find_last_altered_time_command(const std::string& database_name,
                                                        const std::string& schema_name,
                                                        const std::string& table_name) const override;
    // Session temporary tables (they exist only inside the connection's BigQuery session).
    std::pair<std::string, std::string> generate_temp_table_for_subquery(const std::string& temp_table_name,
                                                                         const std::string& query) const override;
    std::vector<std::string> generate_create_temp_table_for_wherein(const std::string& temp_table_name,
                                                                    const Value& rowids) const override;
    // GoogleSQL names no columns in a table alias: the rows are an array of structs, unnested.
    std::string generate_literal_rows_query(const Value& rows, const std::vector<std::string>& column_names) const override;
    // BigQuery takes OFFSET only after a LIMIT.
    std::string generate_limit_offset_clause(std::optional<int64_t> limit, int64_t offset) const override;

    // --- casts ------------------------------------------------------------------------------
    std::vector<std::string> generate_casted_columns(const std::vector<std::string>& column_names,
                                                     const NamedDTypes& cast_from_map, const NamedDTypes& cast_to_map,
                                                     const Value& kwargs) const override;
    std::string generate_number_to_datetime_cast(const std::string& column_name, const std::string& column_type,
                                                 const Value& kwargs) const override;
    std::string generate_truthy_bool_expression(const std::string& column_name, const DType& column_type) const override;
    std::string generate_cast_to_type_command(const std::string& col, const std::string& cast_type) const override;
    std::string generate_typed_null(const DType& dtype) const override;

    // --- expressions GoogleSQL spells its own way ---------------------------------------------
    // FLOAT64 is BigQuery's one floating-point type (it has no single precision).
    std::string generate_float_result(const std::string& expression) const override;
    std::string generate_float32_result(const std::string& expression) const override;
    std::string generate_float32_round(const std::string& col, int64_t decimals) const override;
    std::string generate_division(const std::string& dividend, const std::string& divisor) const override;
    // NumPy's answers at infinities and signed zeros, which FLOOR of the quotient misses.
    std::string generate_floor_division(const std::string& dividend, const std::string& divisor) const override;
    // NumPy's remainder: GoogleSQL's MOD takes no FLOAT64.
    std::string generate_modulo(const std::string& dividend, const std::string& divisor) const override;
    // NumPy's x ** 0 and 1 ** y are 1 whatever the other operand, NaN too (missing here).
    std::string generate_power(const std::string& base, const std::string& exponent) const override;
    // NaN never equals NaN in a comparison: IS_NAN tests for it.
    std::string generate_null_if_nan(const std::string& expression) const override;
    std::string integer_bitwise_and(const std::string& op_1, const std::string& op_2) const override;
    std::string integer_bitwise_or(const std::string& op_1, const std::string& op_2) const override;
    std::string integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const override;
    // GoogleSQL's bitwise operators take INT64 and BYTES only, not the NUMERIC that holds uint64.
    bool uint64_held_without_bits() const override { return true; }
    // GoogleSQL's ERROR fails the statement on purpose, with the coded message.
    std::string generate_refused_if_nan(const std::string& expression, const std::string& message) const override;
    std::string generate_finite_or_null(const std::string& formatted_col) const override;
    // GoogleSQL has no CARDINALITY: an array's length is ARRAY_LENGTH.
    std::string generate_list_length(const std::string& list_expression) const override;
    // A result gives a NULL ARRAY as an empty one (its reference: NULL and empty arrays are
    // distinct inside a query only): the lists are fetched as JSON, whose null stays apart.
    std::string generate_fetched_lists(const std::string& quoted_column) const override;
    std::string generate_null_presence_probe(
        const std::string& table_name, const std::vector<std::string>& column_names,
        const std::optional<std::vector<std::string>>& nan_column_names = std::nullopt) const override;

    // --- windows ------------------------------------------------------------------------------
    // Rolling and expanding variances of other degrees of freedom, standard errors, correlations
    // and covariances, as pandas computes them (the base writes the others).
    const WindowTable& window_functions() const override;
    // The windows through a self cross join of the base statements: FLOAT64, COUNTIF, and the
    // exact quantile and median of the dialect's own reductions (GoogleSQL has no ordered-set
    // aggregate).
    std::string generate_with_cross_join_col_exp(const std::string& col, const Value& kwargs) const override;

    // --- text -------------------------------------------------------------------------------
    std::string generate_str_contains(const Value& params_list) const override;
    std::string generate_str_match(const Value& params_list) const override;
    std::string generate_str_fullmatch(const Value& params_list) const override;
    std::string generate_str_startswith(const Value& params_list) const override;
    std::string generate_str_endswith(const Value& params_list) const override;
    std::string generate_str_findall(const Value& params_list) const override;
    std::vector<std::string> generate_str_extract(const std::string& column_name, const std::string& pat,
                                                  int64_t flags) const override;
    std::string generate_str_replace(const Value& params_list) const override;
    std::string generate_str_split(const Value& params_list) const override;
    std::string generate_str_rsplit(const Value& params_list) const override;
    std::vector<std::string> generate_map_column_expressions(const std::vector<std::string>& labels_to_apply_over,
                                                             int64_t n) const override;
    // Slices of a step other than 1 join the characters at GENERATE_ARRAY's positions.
    std::string generate_str_slice(const Value& params_list) const override;
    std::string generate_str_slice_replace(const Value& params_list) const override;
    // The last occurrence of a text is the first one of the text reversed (REVERSE, STRPOS).
    std::string generate_str_rfind(const Value& params_list) const override;
    std::vector<std::string> generate_str_partition(const std::string& column_name, const std::string& sep,
                                                    bool expand) const override;
    std::vector<std::string> generate_str_rpartition(const std::string& column_name, const std::string& sep,
                                                     bool expand) const override;
    std::string generate_str_join(const Value& params_list) const override;
    // Python's table of code points: TRANSLATE where each character becomes one character or
    // none, else each character looked up in turn.
    std::string generate_str_translate(const Value& params_list) const override;
    std::string generate_str_wrap(const Value& params_list) const override;
    // Python's character classes as RE2 classes of the whole text.
    std::string generate_str_isalnum(const Value& params_list) const override;
    std::string generate_str_isalpha(const Value& params_list) const override;
    std::string generate_str_isdecimal(const Value& params_list) const override;
    std::string generate_str_isdigit(const Value& params_list) const override;
    std::string generate_str_islower(const Value& params_list) const override;
    std::string generate_str_isnumeric(const Value& params_list) const override;
    std::string generate_str_isspace(const Value& params_list) const override;
    std::string generate_str_istitle(const Value& params_list) const override;
    std::string generate_str_isupper(const Value& params_list) const override;
    // Lists (of a split): an element by SAFE_OFFSET (missing past either end), the length, the
    // elements joined.
    std::string generate_str_list_get(const Value& params_list) const override;
    std::string generate_str_list_len(const Value& params_list) const override;
    std::string generate_str_list_join(const Value& params_list) const override;
    std::string generate_str_list_slice(const Value& params_list) const override;
    std::string generate_str_find(const Value& params_list) const override;
    std::string generate_str_count(const Value& params_list) const override;
    // A text's UTF-8 bytes are its cast to BYTES; ASCII refuses or drops what lies beyond.
    std::string generate_str_encode(const Value& params_list) const override;
    // UTF-8 bytes are text by a cast to STRING, which fails on bytes that are not UTF-8.
    std::string generate_str_decode(const Value& params_list) const override;
    // Python's full case maps: the characters that map to more than one (or, in title case, to
    // other than their upper case) by the dialect's own table, the capital sigma that ends a
    // word to the final sigma, the rest by LOWER and UPPER, which map single characters.
    std::string generate_str_lower(const Value& params_list) const override;
    std::string generate_str_upper(const Value& params_list) const override;
    // Each run of cased characters with its first in title case and the rest lowered: INITCAP
    // starts words after its own delimiters alone (not after an apostrophe or a digit).
    std::string generate_str_title(const Value& params_list) const override;
    // The first character in title case, the rest lowered.
    std::string generate_str_capitalize(const Value& params_list) const override;
    std::string generate_str_swapcase(const Value& params_list) const override;
    std::string generate_python_text_size(const std::string& quoted_column, int64_t missing_size) const override;

    // --- datetime fields ---------------------------------------------------------------------
    std::string wall_clock(const Value& params_list) const override;
    const DatetimeFieldTable& datetime_fields() const override;

    // --- time -------------------------------------------------------------------------------
    // BigQuery keeps microseconds: the epoch's nanoseconds are its microseconds times 1000.
    std::string generate_epoch_nanoseconds(const std::string& quoted_column) const override;
    std::string generate_time_of_day_filter(const std::string& column_name, const DType& dtype, int64_t start_micros,
                                            int64_t end_micros, bool include_start, bool include_end) const override;
    // A span is its nanoseconds; a datetime takes it as an INTERVAL of whole microseconds
    // (rounded down, as pandas' floor division by one microsecond), which DATETIME and TIMESTAMP
    // both take; the span between two datetimes is the difference of their epochs' nanoseconds.
#include "dialects/base/datetime_arithmetic_overrides.inc"
    // A DATE takes days through DATE_ADD and DATE_DIFF (GoogleSQL has no DATE + INT64).
    std::string generate_date_plus_days(const std::string& date_sql, int64_t days) const override;
    std::string generate_days_between_dates(const std::string& left_sql, const std::string& right_sql) const override;
    // Resampling buckets and their labels, and the series of bucket numbers (resample.cpp).
    std::string generate_resample_bucket(const std::string& quoted_column, const DType& dtype, const std::string& ordinal,
                                         int64_t origin, int64_t step) const override;
    std::string generate_resample_label(const std::string& bucket, const DType& dtype, const std::string& ordinal,
                                        int64_t base, int64_t step) const override;
    std::string generate_datetime_from_epoch_nanoseconds(const std::string& expression,
                                                         const DType& dtype) const override;
    std::string generate_integer_series_query(int64_t count, const std::vector<std::string>& column_names) const override;
    std::string generate_value_where_missing(const std::string& quoted_column, const Value& value) const override;
    // A JSON object of the tagged form the fetch turns back into the Python value.
    std::string generate_tagged_value(const std::string& expression, const DType& dtype) const override;

    // --- reductions and groups ----------------------------------------------------------------
    // Where GoogleSQL's reductions differ from the base's (reductions.cpp).
    const ReductionTable& reductions() const override;
    // BigQuery sums INT64 in INT64 and fails the statement where the sum overflows: a sum that
    // comes back is NumPy's, with nothing to wrap.
    std::string generate_wrapped_to_int64(const std::string& expression) const override { return expression; }
    // The rows where both columns hold a value, counted by COUNTIF.
    std::string generate_pair_count(const std::string& formatted_col, const std::string& formatted_other_col) const override {
        return count_where(formatted_col + " IS NOT NULL AND " + formatted_other_col + " IS NOT NULL");
    }
    std::string generate_row_wise_reduce_expression(
        const std::vector<std::string>& input_column_names, const Value& function, const Value& params_list,
        const std::optional<std::vector<DType>>& input_column_types) const override;
    std::string generate_row_wise_reduce_node_command(const std::vector<std::string>& input_column_names,
                                                      const std::vector<DType>& input_column_types, const Value& function,
                                                      const std::string& input_node_sql,
                                                      const std::string& order_and_labels_column_strings,
                                                      const std::string& result_column_name,
                                                      const Value& params_list) const override;
    // --- matrix products and stacks: the base's portable forms (GoogleSQL has no LATERAL; a
    // correlated UNNEST would need one struct type for every column's cells)
#include "dialects/base/matrix_product_overrides.inc"
    std::string generate_stack_columns_command(const std::string& input_query,
            const std::vector<std::string>& kept_column_names, const std::vector<std::string>& result_column_names,
            const Value& source_column_names, const Value& stack_labels, const std::string& label_column_name,
            const std::string& input_order_by, const std::string& result_order_column_name) const override;

    // --- joins: the base's statement, with BigQuery's key match and float-key grouping below
    // A join's rows ordered by their order keys need no window: BigQuery runs one without
    // PARTITION BY on a single worker.
    bool orders_joins_by_key_arrays() const override { return true; }
    // A join cut to its first or last rows reads only the input rows those come from: the rows
    // before a cut of the join itself would all be joined and numbered on one worker.
    bool joins_read_only_first_rows() const override { return true; }
    std::string generate_rows_without_partner_probe(const std::string& left_node_query,
                                                    const std::string& right_node_query,
                                                    const std::vector<std::string>& left_on,
                                                    const std::vector<std::string>& right_on, bool left_rows,
                                                    bool right_rows, bool nulls_equal,
                                                    const std::optional<std::vector<std::string>>& key_dtypes) const override;
    // The positions of each group kept by QUALIFY (GoogleSQL reads it) in one read of the source.
    std::string generate_groupby_nth_predicate(const std::string& by, const std::string& order_column,
                                               const std::vector<int64_t>& n,
                                               const std::optional<std::string>& source) const override;
    // GoogleSQL's double is FLOAT64, its infinity the text 'inf' cast to it.
    std::optional<std::string> groupby_infinity_literal() const override { return "CAST('inf' AS FLOAT64)"; }
    std::string groupby_float_type() const override { return "FLOAT64"; }
    // GoogleSQL's NaN is the text 'nan' cast to FLOAT64, told by IS_NAN (NaN equals nothing) and
    // an infinity by IS_INF.
    std::string float_nan_literal() const override { return "CAST('nan' AS FLOAT64)"; }
    std::string float_is_nan(const std::string& x) const override { return "IS_NAN(" + x + ")"; }
    std::string float_is_infinite(const std::string& x) const override { return "IS_INF(" + x + ")"; }
    // GoogleSQL fails on purpose with ERROR.
    std::string refusal_where(const std::string& condition, std::string_view message) const override;
    std::string generate_datetime_text_shape_query(const std::string& input_node_sql,
                                                   const std::string& column_name) const override;
    std::string_view datetime_format_letter(char letter) const override;
    std::string pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const override;
    // GoogleSQL's text type is STRING; -0.0 is written "-0".
    std::string sign_bit_set(const std::string& x) const override;
    std::string generate_union_all_query(const std::vector<UnionAllData>& node_data_list,
                                         const std::vector<std::string>& column_names,
                                         const std::vector<std::string>& row_labels_column_names,
                                         const std::string& order_column_name, const NamedDTypes& new_dtypes) const override;

protected:
    // A NULL-safe key match where missing keys pair (IS NOT DISTINCT FROM, which an outer join
    // takes as the key equality it needs); keys of integers or booleans by plain equality.
    std::string join_key_condition(const std::string& left_key, const std::string& right_key, bool nulls_equal,
                                   const std::string& key_dtype = "") const override;
    // BigQuery partitions by no FLOAT64: float keys group by their text.
    std::string join_key_group(const std::string& key_copy, const std::string& dtype) const override;
    // BigQuery orders no rows by an array or a struct: a join's order keys are one text of
    // fixed-width digits, which compares by code point as the keys compare one after another.
    std::string join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const override;
    // GoogleSQL's 64-bit integer type is INT64.
    std::string bigint_type() const override { return "INT64"; }
    // A span of time moves a DATETIME or TIMESTAMP key by an INTERVAL of whole microseconds, the
    // keys' own unit; a tolerance of another kind is refused.
    std::string asof_moved_key(const std::string& key, bool later, const Value& tolerance) const override;
    // Keys of time (which a span of tolerance tells) differ by an INTERVAL, which has no ABS:
    // their distance in microseconds.
    std::string asof_key_distance(const std::string& left_key, const std::string& right_key,
                                  const Value& tolerance, const std::string& key_dtype) const override;
    // GoogleSQL has no FILTER clause on an aggregate: COUNTIF counts the rows that meet it.
    std::string count_where(const std::string& condition) const override;
    // GoogleSQL's ANY_VALUE passes over NULLs: the one matching row's value (ARRAY_AGG refuses NULLs).
    std::string value_of_the_row_where(const std::string& value, const std::string& condition) const override;
    // GoogleSQL names no columns in a table alias: the rows are an array of structs, unnested.
    std::string values_table(const std::vector<std::vector<std::string>>& rows, const std::string& alias,
                             const std::vector<std::string>& columns) const override;

private:
    // Python's str() of each value of `column`, of cast kind `from` (a nullable target keeps
    // a missing value missing).
    std::string python_text(const std::string& column, const std::string& from, bool nullable,
                            const std::optional<pg_family::DatetimeTextShape>& shape = std::nullopt) const;
    // to_datetime of a text column, into `type` (the target's GoogleSQL type), with the
    // cast's `format` and `errors`.
    std::string datetime_from_text(const std::string& column, const std::string& type, const Value& kwargs) const;
    // A datetime column read on its own clock: a zoned one as the DATETIME of its zone.
    std::string clock_reading(const std::string& quoted_column, const DType& dtype) const;
    // Text as a literal inside a map template (its braces doubled).
    std::string template_literal(const std::string& text) const;
    std::string regex_literal(const pyre::RenderedRegex& pattern) const;
    // GoogleSQL's ERROR: the statement fails on purpose with the coded refusal.
    std::string refusal(const std::string& message) const;
    // `expr`, refused for the values of `column` that the engine would answer otherwise than Python.
    std::string regex_guard(const std::string& column, const pyre::RenderedRegex& pattern, std::string expr,
                            std::string_view operation) const;
    std::string regex_test(const std::string& column, const pyre::Pattern& pattern, pyre::RegexUse use, const Value& na,
                           std::string_view op) const;
    std::string anchored_test(const Value& params_list, pyre::RegexUse use, std::string_view op) const;
    std::string affix_test(const Value& params_list, bool prefix, std::string_view op) const;
    // Whether every character of the text matches the RE2 `body` (of the whole text).
    std::string class_test(const Value& params_list, std::string_view op, const std::string& body) const;
    // Each character of `expr` mapped by `cases` (WHEN ... THEN ... clauses), any other kept.
    std::string each_character_mapped(const std::string& expr, const std::string& cases) const;
    // `expr` with each character of `mappings` replaced by its text, where it holds one.
    std::string special_case_mapped(const std::string& expr, std::span<const unicode::CaseMapping> mappings) const;
    // `expr` with each capital sigma that Python lowers to the final sigma made one.
    std::string final_sigmas_written(const std::string& expr) const;
    // `expr` lowered as Python lowers the rest of a word; one character in title case.
    std::string lowered_text(const std::string& expr) const;
    std::string title_character(const std::string& expr) const;
    // Where `sub` begins in the reversed `expr` (STRPOS), 0 where it is not there.
    std::string last_found(const std::string& expr, const std::string& sub) const;
    std::vector<std::string> partition_parts(const std::string& column_name, const std::string& sep, bool expand,
                                             bool last, std::string_view op) const;
    // A run of characters that are not Python's whitespace, as a pattern literal.
    std::string whitespace_word() const;
    // The pieces of a text split at the regular expression `pat` (at most n splits where n > 0).
    std::string regex_split(const std::string& column, const std::string& pat, int64_t n, std::string_view op) const;
    std::string obfuscated(const std::string& text) const;
    std::string text_literal(const std::string& text) const;
    std::string interval_literal(const Interval& interval) const;
    // A Decimal's text as a NUMERIC or BIGNUMERIC literal; nothing where neither holds it.
    static std::optional<std::string> decimal_literal(const std::string& text);
    // A list as an ARRAY literal.
    std::string array_literal(const Value& values) const;

    bool obfuscate_ = false;
    std::string salt_;
};

}  // namespace marlix
