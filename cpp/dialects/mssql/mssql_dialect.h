#pragma once
// The dialect of Microsoft SQL Server (T-SQL). It extends the base dialect and states only
// where T-SQL differs from it.
//
// The server this dialect writes for is SQL Server 2017 (version 14, compatibility level 140)
// or later: TRIM, CONCAT_WS, STRING_AGG and TRANSLATE exist there. Forms that came later are
// not written: IS [NOT] DISTINCT FROM (2022) is spelt with OR/IS NULL, and the regular-
// expression functions (REGEXP_LIKE and its kin, 2025) are not used: a pattern of plain
// characters is searched for as a text, a test of a pattern of characters, sets and dots is
// written with LIKE (like_patterns.cpp), and every other use of a pattern is refused with the
// not-built error.
//
// T-SQL facts the overrides follow: names are quoted with [...] (a ']' inside doubled), which
// holds whatever QUOTED_IDENTIFIER says; text literals are N'...' with only the quote doubled
// (no backslash escapes); there is no boolean type (bit values 1/0, predicates are not values);
// there is no LIMIT (OFFSET ... FETCH after ORDER BY); temporary tables are local "#" tables made
// by SELECT ... INTO; a VALUES list holds at most 1000 rows; floats hold no NaN or infinity.
//
// The row order of a table copied by the engine is the order the server reads it in: a SQL
// table has no row order, so numbering it is a choice, not a fact.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dialects/base/sql_dialect.h"
#include "model/python_regex.h"

namespace marlix {

class mssql_dialect : public SQLDialect {
public:
    std::string dialect_display_name() const override { return "SQL Server"; }
    ErrorCode not_built_code() const override { return ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED; }
    // Every operation this dialect has not written or checked as T-SQL: the base forms are
    // another database's.
    std::span<const std::string_view> refused_operations() const override;

    // T-SQL's types (BIT, FLOAT, NVARCHAR(MAX), DATETIME2) in place of the base's.
    const TypeMap& type_map() const override;
    // The SQL Server column type of a pandas dtype (by its str() form, through the dialect's
    // type map), or none.
    std::optional<std::string> mssql_type_for(const DType& dtype) const;
    // "c" then "m"/"s" for the flags of a pandas string call (IGNORECASE, MULTILINE, DOTALL).
    static std::string regex_params(int64_t flags);
    // The DATETIME2 readings of the DATETIMEOFFSET `instant` on the clock of `zone` (a pandas
    // zone name), refused for a zone SQL Server names by no zone of the same rules (zones.cpp).
    std::string zone_clock(const std::string& instant, const std::string& zone) const;
    // The instants of the DATETIME2 `reading` on the clock of `zone`; `strict` fails on a reading
    // the clock skips or shows twice, as pandas' tz_localize does by default.
    std::string zone_localized(const std::string& reading, const std::string& zone, bool strict) const;

    // --- names and literals ---------------------------------------------------------------
#include "dialects/base/quoting_overrides.inc"
    std::string generate_subselect_expression(const std::string& input_sql) const override;
    // TIMESTAMP is SQL Server's row version, no time: a column is compared with a datetime
    // literal as it stands (the literal is already of the column's kind).
    std::string format_name_cast_to_type(const std::string& name, const std::string& type_name) const override;

    // --- constants, casts and value expressions --------------------------------------------
    std::optional<std::string> generate_autoincrement_type() const override;
    std::string generate_false_constant() const override;
    std::string generate_cast_to_type_command(const std::string& col, const std::string& cast_type) const override;
    std::string generate_typed_null(const DType& dtype) const override;
    std::vector<std::string> generate_casted_columns(const std::vector<std::string>& column_names,
                                                     const NamedDTypes& cast_from_map, const NamedDTypes& cast_to_map,
                                                     const Value& kwargs) const override;
    std::string generate_truthy_bool_expression(const std::string& column_name, const DType& column_type) const override;
    // A predicate is no value: the truth becomes a bit, missing where the cell is.
    std::string generate_truthy_value(const std::string& column_name, const DType& column_type) const override;
    // A category's code as the record the fetch reads, written as its JSON text (T-SQL 2017 has
    // no JSON object constructor); -1 for a value outside the categories or missing.
    std::string generate_category_list_object(const std::string& column_name, const Value& category_list) const override;
    std::string generate_category_object(const std::string& column_name) const override;
    std::string generate_isna(const Value& params_list) const override;
    std::string generate_notna(const Value& params_list) const override;
    std::string generate_str_len(const Value& params_list) const override;
    std::string generate_false_if_null(const std::string& condition) const override;
    std::string generate_float_result(const std::string& expression) const override;
    std::string generate_float32_result(const std::string& expression) const override;
    std::string generate_string_concat(const std::string& left, const std::string& right) const override;
    std::string generate_division(const std::string& dividend, const std::string& divisor) const override;
    std::string generate_power(const std::string& base, const std::string& exponent) const override;
    std::string integer_bitwise_and(const std::string& op_1, const std::string& op_2) const override;
    std::string integer_bitwise_or(const std::string& op_1, const std::string& op_2) const override;
    std::string integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const override;
    std::string integer_bitwise_negation(const std::string& op) const override;
    // T-SQL's bitwise operators take its integer types, not the DECIMAL(20, 0) that holds uint64.
    bool uint64_held_without_bits() const override { return true; }
    std::string generate_boolean_negation(const std::string& op) const override;
    // A condition is no value in T-SQL: as a bit, missing where it is unknown.
    std::string generate_condition_as_value(const std::string& condition) const override;
    std::string generate_null_if_nan(const std::string& expression) const override;
    // SQRT of a float: a negative one is the server's error, its floats holding no NaN.
    std::string generate_square_root(const std::string& expression) const override;
    // T-SQL's INT has 32 bits: a bit takes part in int64 arithmetic as a BIGINT.
    std::string generate_boolean_to_integer(const std::string& expression) const override;
    std::string generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                              const std::string& dtype) const override;
    std::string generate_order_by_item(const std::string& quoted_column, bool ascending, bool na_last) const override;
    std::string generate_limit_offset_clause(std::optional<int64_t> limit, int64_t offset) const override;

    // --- metadata, staging and environment statements --------------------------------------
    std::string generate_get_current_database_command() const override;
    std::string generate_get_current_schema_command() const override;
    std::string generate_select_count_star_statement(const std::string& table) const override;
    // COUNT_BIG: COUNT(*) is an INT, which overflows past 2^31 - 1 rows.
    std::string generate_row_count_subquery(const std::string& table) const override;
    std::string generate_read_table_metadata_statement(const std::string& table_or_query) const override;
    std::string generate_find_last_altered_time_command(const std::string& database_name,
                                                        const std::string& schema_name,
                                                        const std::string& table_name) const override;
    std::string generate_use_database_command(const std::string& database_name) const override;
    std::string generate_null_presence_probe(
        const std::string& table_name, const std::vector<std::string>& column_names,
        const std::optional<std::vector<std::string>>& nan_column_names = std::nullopt) const override;
    // The description of a table's columns, whether it has a row and which of `column_names`
    // hold a NULL, in one statement (see tables.cpp); floats hold no NaN here.
    std::string generate_read_probe(
        const std::string& table_name, const std::vector<std::string>& column_names,
        const std::optional<std::vector<std::string>>& nan_column_names = std::nullopt,
        const std::optional<std::vector<std::string>>& bounded_column_names = std::nullopt,
        double magnitude_bound = 0.0) const override;

    // --- the connection's own statements ---------------------------------------------------
    std::string generate_commit_command() const override;
    std::string generate_rollback_command() const override;
    std::string generate_transaction_id_probe() const override;
    std::string generate_open_transaction_count_probe() const override;
    std::string generate_table_exists_probe(const std::string& table_name) const override;
    std::string generate_first_row_query(const std::string& input_query,
                                         const std::string& select_items) const override;
    // `statement` with the named queries of every WITH inside it moved to one WITH at its top
    // (T-SQL takes a WITH at the top of a statement only), each name once; the statement as
    // it is where it holds none inside, or is no query or INSERT.
    std::string named_queries_at_top(const std::string& statement) const;

    // --- temporary tables ------------------------------------------------------------------
    StatementPair generate_temp_table_for_subquery(const std::string& temp_table_name,
                                                   const std::string& query) const override;
    std::string generate_create_temp_table_with_rowid_command(const std::string& temp_table_name,
                                                              const std::string& sql_query) const override;
    std::vector<std::string> generate_create_temp_table_for_wherein(const std::string& temp_table_name,
                                                                    const Value& rowids) const override;

    // --- table creation, insertion and removal ----------------------------------------------
    // A local temporary table of the session is named with "#".
    std::string session_table_name(const std::string& name) const override {
        return name.starts_with('#') ? name : "#" + name;
    }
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
    std::string generate_drop_table_command(const std::string& table_name) const override;
    std::string generate_rename_table_command(const std::string& table_name,
                                              const std::string& new_name) const override;
    std::string generate_insert_rows_command(const std::string& table_name,
                                             const std::vector<std::string>& column_names,
                                             const std::vector<std::string>& row_labels_column_names, bool index,
                                             const std::optional<std::string>& index_label,
                                             const std::string& input_query) const override;

    // --- joins ------------------------------------------------------------------------------
    std::string generate_join_command(const std::vector<std::string>& select_list, const std::string& left_node_query,
                                      const std::string& right_node_query, const std::string& how,
                                      const std::vector<std::string>& left_on, const std::vector<std::string>& right_on,
                                      const std::string& left_order_column_name,
                                      const std::string& right_order_column_name,
                                      const std::string& result_order_column_name,
                                      const std::optional<std::vector<std::string>>& db_index_column_name,
                                      bool indicator, bool nulls_equal, int64_t first_row,
                                      std::optional<int64_t> row_count,
                                      const std::optional<std::vector<std::string>>& key_dtypes,
                                      bool in_any_order, bool in_key_order, bool left_in_key_order,
                                      bool right_in_key_order, bool from_end,
                                      const std::optional<std::vector<std::string>>& left_order_keys,
                                      const std::optional<std::vector<std::string>>& right_order_keys) const override;
    std::string generate_rows_without_partner_probe(const std::string& left_node_query,
                                                    const std::string& right_node_query,
                                                    const std::vector<std::string>& left_on,
                                                    const std::vector<std::string>& right_on, bool left_rows,
                                                    bool right_rows, bool nulls_equal,
                                                    const std::optional<std::vector<std::string>>& key_dtypes) const override;
    std::string generate_same_unique_labels_probe(const std::string& left_node_query,
                                                  const std::string& right_node_query, const std::string& left_label,
                                                  const std::string& right_label, const std::string& left_order,
                                                  const std::string& right_order) const override;

    // --- matrix product (relational.cpp) ------------------------------------------------------
#include "dialects/base/matrix_product_overrides.inc"

    std::string generate_union_all_query(const std::vector<UnionAllData>& node_data_list,
                                         const std::vector<std::string>& column_names,
                                         const std::vector<std::string>& row_labels_column_names,
                                         const std::string& order_column_name,
                                         const NamedDTypes& new_dtypes) const override;

    // T-SQL names the sample deviations VAR and STDEV.
    std::string sample_variance_function(bool deviation) const override { return deviation ? "STDEV" : "VAR"; }

    // SQL Server's floats hold no infinity, so no running sum is cut at one; FLOAT is its double.
    std::optional<std::string> groupby_infinity_literal() const override { return std::nullopt; }
    std::string groupby_float_type() const override { return "FLOAT"; }
    // T-SQL spells the ceiling CEILING, has no LEAST nor GREATEST before SQL Server 2022, and
    // counts past an INT with COUNT_BIG.
    std::string ceiling_of(const std::string& x) const override { return "CEILING(" + x + ")"; }
    std::string lesser_of(const std::string& a, const std::string& b) const override {
        return "IIF(" + a + " < " + b + ", " + a + ", " + b + ")";
    }
    std::string greater_of(const std::string& a, const std::string& b) const override {
        return "IIF(" + a + " > " + b + ", " + a + ", " + b + ")";
    }
    // T-SQL's natural logarithm is LOG, its power POWER; its floats are stated to hold normal
    // numbers only; whether it keeps a zero's sign is not known here (a float's text cannot say).
    std::string natural_logarithm(const std::string& x) const override { return "LOG(" + x + ")"; }
    std::string power_of(const std::string& base, const std::string& exponent) const override {
        return "POWER(" + base + ", " + exponent + ")";
    }
    bool floats_hold_subnormal_numbers() const override { return false; }
    std::string sign_bit_set(const std::string& x) const override { return x + " < 0"; }
    std::string count_function() const override { return "COUNT_BIG"; }

    // --- group-by (groupby.cpp) --------------------------------------------------------------------
    std::string generate_groupby_command(const std::string& input_query, const std::vector<std::string>& input_column_names,
                                         const Value& aggregation_function_map,
                                         const std::vector<std::string>& group_by_columns,
                                         const std::string& input_order_column_name,
                                         const std::string& result_order_column_name, bool sort_by_group_keys,
                                         const Value& aggregation_function_args, const Value& aggregation_function_kwargs,
                                         bool dropna_groupby_keys, const std::optional<std::string>& other_col_id) const override;

    std::string generate_groupby_nth_predicate(const std::string& by, const std::string& order_column,
                                               const std::vector<int64_t>& n,
                                               const std::optional<std::string>& source) const override;

    // --- windows through a self cross join (windows.cpp) -----------------------------------------
    std::string generate_with_cross_join_col_exp(const std::string& col, const Value& kwargs) const override;
    // Each input row once per label, from a VALUES list of the labels (windows.cpp).
    std::string generate_stack_columns_command(const std::string& input_query,
            const std::vector<std::string>& kept_column_names, const std::vector<std::string>& result_column_names,
            const Value& source_column_names, const Value& stack_labels, const std::string& label_column_name,
            const std::string& input_order_by, const std::string& result_order_column_name) const override;
    std::string generate_with_cross_join_full_command(const std::string& input_node_sql,
                                                      const std::vector<std::string>& column_names,
                                                      const std::vector<std::string>& column_expressions,
                                                      const std::string& order_column_name,
                                                      const std::vector<std::string>& row_labels_column_names,
                                                      const Value& kwargs) const override;

    std::string refusal_where(const std::string& condition, std::string_view message) const override;

    // --- reductions ---------------------------------------------------------------------------
    // The row of T-SQL's reduction table, once a min_count it cannot take is refused.
    std::string generate_reduction_column_transformation(const Value& function, const std::string& formatted_col,
                                                         const Value& percentile, const Value& params_list,
                                                         const std::optional<std::string>& formatted_other_col,
                                                         const std::optional<std::string>& formatted_order_col) const override;
    // Where T-SQL's reductions differ from the base's (reductions.cpp).
    const ReductionTable& reductions() const override;
    // T-SQL has PERCENTILE_CONT and FIRST_VALUE as windows only, and no ordered aggregate: a
    // frame's or a series' other quantiles number the values in a window, and so do a group's.
    bool numbers_group_quantiles() const override { return true; }
    std::optional<std::string> windowed_reduction(const Value& function, const std::string& column,
                                                  const Value& percentile, const Value& params_list,
                                                  const std::vector<std::string>& partition,
                                                  const std::string& order,
                                                  const std::optional<std::string>& other) const override;
    std::string generate_tagged_value(const std::string& expression, const DType& dtype) const override;
    // The parts of a tagged record read from its text, laid out as generate_tagged_value writes
    // it (T-SQL's JSON_VALUE gives a value's text, never its JSON type).
    std::string generate_equal_values_of_several_kinds(const std::string& lhs, const std::string& rhs) const override;
    // T-SQL has no array to gather a column's values in: windows write describe's most frequent
    // value and its count into every row, which the reductions read back.
    bool reads_most_frequent_apart() const override { return true; }
    std::string generate_most_frequent_source(const std::string& source, const std::vector<std::string>& columns,
                                              const std::vector<std::string>& tops,
                                              const std::vector<std::string>& counts, const std::string& order,
                                              const std::vector<std::string>& keys,
                                              const std::vector<DType>& dtypes) const override;
    // T-SQL has no correlation or covariance aggregate: they are written from sums of products,
    // of values centred on their mean by a window below the aggregates.
    std::optional<std::string> generate_centred_value(const std::string& expression,
                                                      const std::vector<std::string>& partition) const override;
    std::string generate_pair_count(const std::string& formatted_col,
                                    const std::string& formatted_other_col) const override;
    std::string generate_value_where_missing(const std::string& quoted_column, const Value& value) const override {
        return "COALESCE(" + quoted_column + ", " + format_value(value) + ")";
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

    // --- .dt fields and affix tests ---------------------------------------------------------
    std::string generate_str_startswith(const Value& params_list) const override;
    std::string generate_str_endswith(const Value& params_list) const override;
    const DatetimeFieldTable& datetime_fields() const override;
    std::string generate_str_find(const Value& params_list) const override;
    std::string generate_str_rfind(const Value& params_list) const override;
    std::string generate_str_get(const Value& params_list) const override;
    std::string generate_str_slice(const Value& params_list) const override;
    std::string generate_str_slice_replace(const Value& params_list) const override;
    std::string generate_str_match(const Value& params_list) const override;
    std::string generate_str_fullmatch(const Value& params_list) const override;
    std::string generate_str_list_get(const Value& params_list) const override;
    std::string generate_str_list_len(const Value& params_list) const override;
    std::string generate_str_list_slice(const Value& params_list) const override;
    std::string generate_str_list_join(const Value& params_list) const override;
    std::string generate_str_ljust(const Value& params_list) const override;
    std::string generate_str_rjust(const Value& params_list) const override;
    std::string generate_str_center(const Value& params_list) const override;
    std::string generate_str_zfill(const Value& params_list) const override;
    std::string generate_str_removeprefix(const Value& params_list) const override;
    std::string generate_str_removesuffix(const Value& params_list) const override;
    std::string generate_str_repeat(const Value& params_list) const override;
    std::string generate_string_repeat(const std::string& text, const std::string& count) const override;
    std::string generate_str_contains(const Value& params_list) const override;
    std::string generate_str_count(const Value& params_list) const override;
    std::string generate_str_findall(const Value& params_list) const override;
    std::string generate_str_replace(const Value& params_list) const override;
    std::string generate_str_capitalize(const Value& params_list) const override;
    // Taken apart character by character over a series of positions (strings.cpp).
    std::string generate_str_swapcase(const Value& params_list) const override;
    std::string generate_str_wrap(const Value& params_list) const override;
    std::string generate_str_join(const Value& params_list) const override;
    // Character by character beside the character before (strings.cpp).
    std::string generate_str_title(const Value& params_list) const override;
    std::string generate_str_istitle(const Value& params_list) const override;
    // UPPER and LOWER, refused for a text holding a character Python maps otherwise (strings.cpp).
    std::string generate_str_upper(const Value& params_list) const override;
    std::string generate_str_lower(const Value& params_list) const override;
    std::string generate_regex_replace_values(const std::string& column, const Value& patterns,
                                              const Value& values) const override;
    std::string generate_str_strip(const Value& params_list) const override;
    std::string generate_str_isspace(const Value& params_list) const override;
    // LIKE tests of UTF-16 units of Python's classes, surrogate pairs included (strings.cpp).
    std::string generate_str_isalnum(const Value& params_list) const override;
    std::string generate_str_isalpha(const Value& params_list) const override;
    std::string generate_str_isdecimal(const Value& params_list) const override;
    std::string generate_str_isdigit(const Value& params_list) const override;
    std::string generate_str_isnumeric(const Value& params_list) const override;
    std::string generate_str_lstrip(const Value& params_list) const override;
    std::string generate_str_rstrip(const Value& params_list) const override;
    std::string generate_str_translate(const Value& params_list) const override;
    std::string generate_str_isupper(const Value& params_list) const override;
    // The size of Python's string from the widest character (LIKE sets of UTF-16 units under a
    // binary collation) and the count of characters (LEN under a supplementary-aware collation).
    std::string generate_python_text_size(const std::string& quoted_column, int64_t missing_size) const override;
    std::string generate_str_islower(const Value& params_list) const override;
    std::string generate_replace_values(const std::string& column, const Value& to_replace,
                                        const Value& values) const override;
    std::string generate_date_plus_days(const std::string& date_sql, int64_t days) const override;
    std::string generate_days_between_dates(const std::string& left_sql, const std::string& right_sql) const override;
    std::string generate_str_split(const Value& params_list) const override;
    std::string generate_str_rsplit(const Value& params_list) const override;
    // A list is the tagged record of a JSON array of texts (strings.cpp).
    std::string generate_list_length(const std::string& list_expression) const override;
    // A list is no text of marked pieces: none.
    std::vector<std::string> text_list_marks() const override { return {}; }
    std::vector<std::string> generate_map_column_expressions(const std::vector<std::string>& labels_to_apply_over,
                                                             int64_t n) const override;
    std::vector<std::string> generate_str_partition(const std::string& column_name, const std::string& sep,
                                                    bool expand) const override;
    std::vector<std::string> generate_str_rpartition(const std::string& column_name, const std::string& sep,
                                                     bool expand) const override;

    std::string generate_time_of_day_filter(const std::string& column_name, const DType& dtype, int64_t start_micros,
                                            int64_t end_micros, bool include_start, bool include_end) const override;

    // --- group-by, membership and dropna ---------------------------------------------------
    std::string generate_isin_collection_expression(const std::string& column_name, const DType& column_type,
                                                    const Value& values) const override;
    std::string generate_dataframe_isin_series(const std::string& column_name) const override;
    std::string generate_dataframe_isin_dataframe(const std::string& column_name, const DType& column_type,
                                                      const DType& values_type) const override;
    std::string generate_isin_query_expression(const std::string& column_name, const std::string& values_query,
                                               const std::string& values_column_name) const override;
    std::string generate_isin_present_query_expression(const std::string& column_name, const std::string& values_query,
                                                       const std::string& values_column_name) const override;
    std::string generate_drop_na_columns_query(const std::string& how, std::optional<int64_t> thresh, const Value& subset,
                                               const std::string& index_name,
                                               const std::vector<std::string>& columns) const override;
    std::string generate_drop_na_rows_predicate(const std::string& how, std::optional<int64_t> thresh,
                                                const std::optional<std::vector<std::string>>& columns) const override;

    // T-SQL's ROUND takes the number of places always.
    std::string rounded_to_whole(const std::string& value) const override { return "ROUND(" + value + ", 0)"; }
    // SQL Server's floats hold neither NaN nor an infinity.
    std::string float_is_finite(const std::string&) const override { return "1 = 1"; }
    std::string generate_floor_division(const std::string& dividend, const std::string& divisor) const override;
    // T-SQL's % takes no floats: NumPy's remainder is C's exact fmod of the magnitudes, moved by
    // the divisor where the signs differ (see the form below).
    std::string generate_modulo(const std::string& dividend, const std::string& divisor) const override;
    // T-SQL has no MOD function: % takes the dividend's sign, as MOD does.
    std::string generate_integer_floor_division(const std::string& dividend, const std::string& divisor) const override;
    std::string remainder(const std::string& dividend, const std::string& divisor) const override;

    // Floats hold no infinity on SQL Server: every value present is finite.
    std::string generate_finite_or_null(const std::string& formatted_col) const override { return formatted_col; }
    // No NaN to pass over either: a sum of products is missing only where a factor is.
    std::string summed_products(const std::string& product) const override {
        return "CASE WHEN COUNT(*) = COUNT(" + product + ") THEN SUM(" + product + ") END";
    }
    // Nor NaN: no value present is refused as one.
    std::string generate_refused_if_nan(const std::string& expression, const std::string&) const override {
        return expression;
    }
    // A sum of BIGINTs is a BIGINT on SQL Server, which stops with an overflow error where
    // NumPy would wrap around: a column's sum, as a group's, is taken wrapped already
    // (wrapped_whole_number_sum), and is pandas' wherever it is given.
    std::string generate_wrapped_to_int64(const std::string& expression) const override {
        return "CAST(" + expression + " AS BIGINT)";
    }
    // Of DECIMAL(19, 0), whose SUM is a DECIMAL(38, 0) that holds it exactly, and wrapped
    // (T-SQL's % keeps the dividend's sign; the literals past BIGINT are DECIMALs).
    std::optional<std::string> wrapped_whole_number_sum(
        const std::string& operand, const std::function<std::string(const std::string&)>& sum) const override;

    // DATEDIFF_BIG counts nanoseconds from the epoch (an offset datetime's from its instant in
    // UTC); DATEADD takes a 32-bit count, so the nanoseconds go back as days, seconds and the
    // nanoseconds left.
    std::string generate_epoch_nanoseconds(const std::string& quoted_column) const override;
    std::string generate_datetime_from_epoch_nanoseconds(const std::string& expression,
                                                         const DType& dtype) const override;
    // Datetime arithmetic (datetimes_strings.cpp): spans are whole nanoseconds.
#include "dialects/base/datetime_arithmetic_overrides.inc"
    std::string generate_pandas_timestamp_to_date(const Value& timestamp) const override;
    std::string pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const override;
    // The shape pandas writes a column of datetimes in (casting.cpp).
    std::string generate_datetime_text_shape_query(const std::string& input_node_sql,
                                                   const std::string& column_name) const override;

    // --- resampling ----------------------------------------------------------------------------
    std::string generate_resample_bucket(const std::string& quoted_column, const DType& dtype, const std::string& ordinal,
                                         int64_t origin, int64_t step) const override;
    std::string generate_resample_label(const std::string& bucket, const DType& dtype, const std::string& ordinal,
                                        int64_t base, int64_t step) const override;
    std::string generate_integer_series_query(int64_t count, const std::vector<std::string>& column_names) const override;

    // --- reshaping ------------------------------------------------------------------------------
    // T-SQL has no aggregate FILTER clause: the rows that meet the condition are summed.
    std::string count_where(const std::string& condition) const override;
    // T-SQL has no ARRAY_AGG: at most one row of the group meets the condition, so the largest
    // of the values picked by it is that row's value.
    std::string value_of_the_row_where(const std::string& value, const std::string& condition) const override;

protected:
    // Windows (windows.cpp): spreads of another ddof than 1 and the standard error of the mean.
    const WindowTable& window_functions() const override;
    // Joins (joins.cpp): a WITH cannot stand inside a derived table, so each input is written
    // where it is read.
    bool names_joined_inputs() const override { return false; }
    // A cut of a join reads only the input rows it comes from, as the base writes it: T-SQL
    // orders a derived table cut by OFFSET ... FETCH.
    bool joins_read_only_first_rows() const override { return true; }
    // The keys of an inner join's last groups from a grouping of every left row: the base's
    // search among the last left rows first names its steps in a WITH inside a derived table.
    std::string last_keys_near_the_end(
        const std::function<std::string(const std::string&, const std::string&)>& last_keys,
        const std::string& left_query, const std::string& right_query, const std::vector<std::string>& key_names,
        const std::vector<std::string>& left_keys, const std::vector<std::string>& right_keys,
        const std::vector<std::string>& grouped_keys, const std::vector<std::string>& left_conditions,
        const std::vector<std::string>& right_conditions, const std::optional<std::vector<std::string>>& key_dtypes,
        bool plain_keys, const std::string& left_order, int64_t wanted) const override;
    // T-SQL has no arrays to order a join's rows by: the order keys are one text of fixed-width
    // digits under a binary collation, which compares as the keys do one after another.
    bool orders_joins_by_key_arrays() const override { return true; }
    std::string join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const override;
    // A predicate is not a value: "is missing" as IIF(..., 1, 0), a truth of a select list too.
    std::string missing_flag(const std::string& column) const override;
    std::string truth_as_value(const std::string& condition) const override { return "IIF(" + condition + ", 1, 0)"; }
    std::string value_holds_truth(const std::string& value) const override { return "(" + value + " = 1)"; }
    // No NULLS LAST: the missing flag sorts first.
    std::string ascending_nulls_last(const std::string& column) const override;
    // DESC puts missing values last on SQL Server.
    std::string descending_nulls_last(const std::string& expr) const override { return expr + " DESC"; }
    // A span of time moves a key by DATEADD.
    std::string asof_moved_key(const std::string& key, bool later, const Value& tolerance) const override;
    // Keys of time differ by DATEDIFF_BIG. Only a tolerance tells the keys' kind here, so
    // nearest without one is refused.
    std::string asof_key_distance(const std::string& left_key, const std::string& right_key,
                                  const Value& tolerance, const std::string& key_dtype) const override;

private:
    // The distinct values of a group (group-by unique) that generate_groupby_command wrote for
    // the column, handed over in the reduction's options; none for another function.
    std::optional<std::string> unique_aggregate(const Value& function, const std::string& formatted_col,
                                                const Value& params_list) const;
    std::string affix_test(const Value& params_list, bool prefix) const;
    // A Python pattern as the LIKE patterns of its alternatives, for a test of `use`, or none
    // where LIKE cannot say it (like_patterns.cpp); the test that one of them holds.
    std::optional<std::vector<std::string>> like_patterns(const std::string& pattern, int64_t flags, pyre::RegexUse use,
                                                          std::string_view op) const;
    std::string like_test(const std::string& column, const std::vector<std::string>& patterns) const;
    // The LIKE patterns (as NVARCHAR expressions) of the texts holding a character outside the
    // code point ranges, under a binary collation (like_patterns.cpp).
    std::vector<std::string> outside_class_patterns(const std::vector<std::pair<char32_t, char32_t>>& ranges) const;
    std::string class_test(const Value& params_list, std::string_view op,
                           const std::vector<std::pair<char32_t, char32_t>>& members) const;
    // str.match (full false) or str.fullmatch of a pattern of plain characters.
    std::string anchored_test(const Value& params_list, bool full, std::string_view op) const;
    // The piece at `place` (from 0: a number, or an expression of the statement) of a list,
    // JSON_VALUE's lax mode past the end and for pieces of more than 4000 characters, which its
    // strict mode returns.
    std::string list_item(const std::string& list, const std::string& place) const;
    // The UTF-16 bytes of a text: compared as bytes, texts differing in case or in trailing
    // blanks are unequal, as in Python.
    static std::string text_bytes(const std::string& text);
    // The occurrences of a plain text in `c`, as Python counts them.
    std::string occurrences(const std::string& c, const std::string& plain) const;
    // A user's text as a literal inside a map template.
    std::string text_value(const std::string& text) const;
    // str.find (last false) or str.rfind (last true).
    std::string search(const Value& params_list, bool last, std::string_view op) const;
    // str.removeprefix (prefix true) or str.removesuffix.
    std::string affix_removal(const Value& params_list, bool prefix) const;
    // str.split (last false) or str.rsplit (last true).
    std::string split_into_list(const Value& params_list, bool last) const;
    // str.partition (last false) or str.rpartition (last true).
    std::vector<std::string> partition(const std::string& column_name, const std::string& sep, bool expand,
                                       bool last) const;
    // The texts `piece` gives at each position marlix_p (from 0) of `c` that `filter` keeps,
    // joined by `separator` in the order of their positions; "" for the empty text.
    std::string joined_by_position(const std::string& c, const std::string& piece, const std::string& separator,
                                   const std::string& filter) const;
    // The same over the positions below `count` (missing where `c` is), refused as `too_long`
    // where the count passes the positions the statement can number.
    std::string joined_over_positions(const std::string& c, const std::string& count, const std::string& piece,
                                      const std::string& separator, const std::string& filter,
                                      const std::string& too_long) const;
    // The places a slice takes of `length` items, in the slice's order: the place (from 0) at
    // each position marlix_p, and the filter of the positions it keeps.
    struct SlicePositions {
        std::string index;
        std::string filter;
    };
    static SlicePositions slice_positions(const std::string& length, const std::optional<int64_t>& start,
                                          const std::optional<int64_t>& stop, int64_t step);
    // `mapped` unless `c` holds a character of the LIKE set `characters` (one whose case SQL
    // Server maps otherwise than Python), refused there.
    std::string unless_holding(const std::string& c, const std::string& mapped, std::string_view op,
                               std::string_view characters) const;
    // Python's lower case of `expr` that holds no capital sigma, and its title case of the one
    // character `ch`.
    std::string lowered(const std::string& expr) const;
    std::string title_cased(const std::string& ch) const;
    // The characters of `c` from start to stop by a step other than 1 (strings.cpp).
    std::string stepped_slice(const std::string& c, const std::optional<int64_t>& start,
                              const std::optional<int64_t>& stop, int64_t step) const;
    // Whether `column` holds any character of the LIKE set `characters` (by code point).
    std::string holding_any(const std::string& column, const std::string& characters) const;
    // The refusal of a pattern that needs a regular expression.
    [[noreturn]] void refuse_regex(std::string_view op) const;
    // str.lstrip (left true) or str.rstrip with the characters of its argument.
    std::string one_side_strip(const Value& params_list, bool left, std::string_view op) const;
    // str.isupper (upper true) or str.islower.
    std::string case_test(const Value& params_list, bool upper, std::string_view op) const;
    // str.ljust ('l'), str.rjust ('r') or str.center ('c').
    std::string padded(const Value& params_list, char side, std::string_view op) const;
    // A text literal: N'...' with the quote doubled.
    std::string text_literal(const std::string& text) const;
    // The wall-clock reading of a datetime column of `dtype` (a zoned one on its zone's clock).
    std::string wall_reading(const std::string& quoted_column, const DType& dtype) const;
    [[noreturn]] void refuse_zone(const std::string& zone) const;
    std::string from_year(const std::string& value, const std::string& zone, int year, bool instant) const;
    std::string scalar_literal(const Value& value) const;
    // The text of a column of naive datetimes in the shape the caller read (casting.cpp).
    std::string datetime_text(const std::string& quoted, const std::string& column, const Value& options) const;
    // The origin of to_datetime's counts: a timestamp, or a number of units after the epoch.
    struct CountOrigin {
        std::optional<Value> timestamp;
        std::optional<Value> units;
    };
    static std::optional<CountOrigin> count_origin(const Value& options);
    // Datetimes from counts of a unit of `per` nanoseconds after the origin of `options`
    // (casting.cpp).
    std::string datetime_from_count(const std::string& quoted, bool is_float, int64_t per, const Value& options) const;
    // `ns` whole nanoseconds after the datetime `base` (datetimes_strings.cpp).
    std::string plus_nanoseconds(const std::string& base, const std::string& ns) const;
    // Refuses a temporary-table name that does not begin with '#'.
    void require_temp_name(const std::string& name) const;
    // The column type of `dtype`, or the create-table error with the dtype as its cause.
    std::string column_type(const DType& dtype) const;
};

}  // namespace marlix
