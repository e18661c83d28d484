#pragma once
// The default dialect: the SQL text the engine dialects share, and the pandas offset
// conversions they import.
//
// Its text is portable SQL: the standard form where there is one (CASE, CAST, COALESCE, ||,
// EXTRACT, window functions without IGNORE NULLS), and no operation whose only forms are one
// vendor's (QUALIFY, IGNORE NULLS). An engine whose SQL differs overrides the operation, or
// the smaller primitive the operation is built from (a datetime format letter, the wall
// clock of a datetime column).
//
// The quoting and literal operations (format_name, format_value, format_value_by_type,
// format_table_name) are not written here: each engine dialect supplies them, and every
// builder here writes names and values only through them, so an engine's quoting applies to
// every inherited statement. Operations not named here keep the interface's not-built default.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialects/base/abstract_dialect.h"
#include "model/unicode_classes.h"

namespace marlix {

// The reductions and group-by functions, one enum for every dialect: a member of either
// function enumeration that names the same statistic asks for the same one. Every dialect
// writes them by a table keyed by it (SQLDialect::reductions), which each child extends.
enum class Reduction {
    Sum, BoolCount, Count, CountUniqueIncludingNull, CountUniqueExcludingNull, Unique, Mean, Median, Mode,
    StandardDeviation, Kurtosis, Sem, Skew, Variance, Corr, Cov, Min, Max, Prod, LogicalOr, LogicalAnd,
    Percentile, StrCat, Noop, Size, ConstantZero, MostFrequent, MostFrequentCount, First, Last, IdxMin, IdxMax,
};

// The literals an isin list compares a column with, and whether it looks for the column's
// missing value as well.
struct IsinLiterals {
    std::vector<std::string> literals;
    bool look_for_null = false;
};

class SQLDialect : public AbstractDialect {
public:
    // The fields of the .dt operations, one row each of a dialect's datetime-field table.
    enum class DatetimeField {
        Nanosecond, Microsecond, Second, Minute, Hour, Day, DayOfWeek, DayName, DayOfYear, Week, Month, MonthName,
        Quarter, Year, IsMonthStart, IsMonthEnd, IsQuarterStart, IsQuarterEnd, IsYearStart, IsYearEnd, TzConvert,
        TzLocalize,
    };
    // A row's writer: the map template of the field, from the map's parameter list.
    using DatetimeFieldWriter = std::string (*)(const SQLDialect& dialect, const Value& params_list);
    using DatetimeFieldTable = std::map<DatetimeField, DatetimeFieldWriter>;

    // A type map: pandas dtype or scalar type name -> the dialect's column type, in its stored
    // order.
    using TypeMap = std::vector<std::pair<std::string, std::string>>;

    // What the writer of a reduction is given: the reduction, the function asked for, the
    // quoted column and the reduction's other arguments.
    struct ReductionCall {
        Reduction reduction;
        const Value& function;
        const std::string& c;
        const Value& percentile;
        const Value& params_list;
        const std::optional<std::string>& other_col;
        const std::optional<std::string>& order_col;
    };
    // A row's writer: the aggregate expression of the call. A child's row of nullptr takes back
    // its parent's row: the reduction is refused (refuse_reduction).
    using ReductionWriter = std::string (*)(const SQLDialect& dialect, const ReductionCall& call);
    using ReductionTable = std::map<Reduction, ReductionWriter>;

    // The aggregates of rolling and expanding windows, and what their writers take: the
    // aggregate and the plan's name of it, the quoted column and its value as a double, the
    // window clause, the count of the column's values over it, the fewest values that give an
    // answer, the delta degrees of freedom, whether the column is numeric and the other
    // column of a pairwise aggregate.
    enum class WindowAggregate { Count, Sum, Mean, Min, Max, Variance, Std, Sem, Corr, Cov };
    struct WindowCall {
        WindowAggregate aggregate;
        const std::string& op;
        const std::string& column;
        const std::string& value;
        const std::string& over;
        const std::string& count;
        int64_t min_periods;
        int64_t ddof;
        bool numeric;
        const std::optional<std::string>& other_col;
    };
    using WindowWriter = std::string (*)(const SQLDialect& dialect, const WindowCall& call);
    using WindowTable = std::map<WindowAggregate, WindowWriter>;

    // The error of a reduction the dialect's table does not write (raised by
    // raise_unwritten_reduction).
    [[noreturn]] void refuse_reduction(const Value& function) const;
    // The aggregate of the reduction `function` of one column, written by the row of the
    // dialect's reduction table; a reduction without a row is refused.
    std::string generate_reduction_column_transformation(const Value& function, const std::string& formatted_col,
                                                         const Value& percentile, const Value& params_list,
                                                         const std::optional<std::string>& formatted_other_col,
                                                         const std::optional<std::string>& formatted_order_col) const override;

    // Read from windowed_reduction, which each database states.
    std::optional<std::string> generate_windowed_reduction(const Value& function, const std::string& column,
                                                           const Value& percentile, const Value& params_list,
                                                           const std::vector<std::string>& partition,
                                                           const std::string& order) const override {
        return windowed_reduction(function, column, percentile, params_list, partition, order, std::nullopt);
    }

    // --- names, casts and constants -------------------------------------------------------
    // "F" and the first six bytes of SHAKE-256 of the label's UTF-8 text, in upper-case hex.
    std::string generate_sanitized_name(const std::string& col_name) const override;
    // The quoted name, cast to timestamp when the compared value's type is pandas' Timestamp.
    std::string format_name_cast_to_type(const std::string& name, const std::string& type_name) const override;
    // format_name of each name, in order. Engines whose list form differs override it.
    std::vector<std::string> format_names_list(const std::vector<std::string>& names) const override;
    std::string generate_false_constant() const override;
    std::optional<std::string> generate_autoincrement_type() const override;
    // Joins are numbered in their order: the portable SQL has no array to order rows by.
    bool orders_joins_by_key_arrays() const override { return false; }
    bool key_arrays_cost_less_than_numbering() const override { return false; }
    bool orders_joins_by_key_columns() const override { return false; }
    bool numbers_sorted_groups_from_one() const override { return false; }
    std::optional<std::string> generate_first_rows_with_ties(const std::string&, const std::string&,
                                                             int64_t) const override {
        return std::nullopt;
    }
    // The reductions find a column's most frequent value and its count themselves.
    bool reads_most_frequent_apart() const override { return false; }
    // The correlation and covariance aggregates centre the values themselves.
    std::optional<std::string> generate_centred_value(const std::string&, const std::vector<std::string>&) const override {
        return std::nullopt;
    }
    // The operand that the reduction `function` of the quoted `column` (within the groups of the
    // quoted `partition` keys) reads in place of the column: its values less their mean, where
    // the dialect's form of that reduction keeps its digits only so (a shift leaves the
    // statistic as it is); none where it reads the column. The base centres the spreads
    // (variances, deviations, standard errors, skews, kurtoses) wherever generate_centred_value
    // centres values (aggregation.cpp).
    virtual std::optional<std::string> centred_operand(const Value& function, const std::string& column,
                                                       const std::vector<std::string>& partition) const;
    // `expression` as a double less its mean within the groups of the quoted `partition` keys.
    std::string mean_centred(const std::string& expression, const std::vector<std::string>& partition) const;
    // The column-wise reduction of each of `labels` with the one at `other_col_id` (a
    // correlation, a covariance), its `items` the order and label columns already written.
    std::string paired_column_wise_reduction(const Value& function, const std::vector<std::string>& labels,
                                             const std::string& input_node_sql, const Value& percentile,
                                             const Value& params_list, int64_t other_col_id, const std::string& order,
                                             std::vector<std::string> items) const;
    // --- joins -----------------------------------------------------------------------------
    // Two inputs joined on key pairs, the rows numbered in the order pandas gives a merge
    // (join_parts.cpp), assembled from the join hooks below, which a dialect overrides where
    // its database differs.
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
    // Each left row with the right row nearest by key on the side of `direction`, assembled
    // from the as-of hooks below (join_parts.cpp).
    std::string generate_join_asof_command(
        const std::string& left_node_query, const std::vector<std::string>& left_node_columns,
        const std::string& right_node_query, const std::vector<std::string>& right_node_columns,
        const std::vector<std::string>& left_on, const std::vector<std::string>& right_on,
        const std::optional<std::vector<std::string>>& left_by,
        const std::optional<std::vector<std::string>>& right_by, const Value& tolerance, bool allow_exact_matches,
        const std::string& direction, const std::string& left_order_column_name,
        const std::string& right_order_column_name, const std::string& result_order_column_name,
        const std::string& key_dtype) const override;
    // A masked column's expression; the default dialect has none and refuses.
    std::optional<std::string> generate_pandas_mask(const std::string& binary_pred_str,
                                                    const std::string& dbcolumn, const Value& value_dict,
                                                    bool upcast_to_object) const override;
    // A literal as format_value writes it, with its braces doubled for a map template.
    std::string format_template_value(const Value& value) const;

    // --- datetime formats -----------------------------------------------------------------
    std::string pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const override;
    std::string generate_pandas_timestamp_to_date(const Value& timestamp) const override;

    // --- .dt fields, calendar flags and time zones ------------------------------------------
    // Each operation writes the row of the dialect's datetime-field table for its field (the
    // base's: EXTRACT from the column's wall clock); a field without a row is not built.
    std::string generate_dt_nanosecond(const Value& params_list) const override;
    // Padding, affixes and repeat as Python's str methods give them (strings.cpp).
    std::string generate_str_center(const Value& params_list) const override;
    std::string generate_str_ljust(const Value& params_list) const override;
    std::string generate_str_removeprefix(const Value& params_list) const override;
    std::string generate_str_removesuffix(const Value& params_list) const override;
    // Whether `expr` begins with the text `prefix` (not a literal).
    virtual std::string text_starts_with(const std::string& expr, const std::string& prefix) const;
    std::string generate_str_repeat(const Value& params_list) const override;
    std::string generate_str_rjust(const Value& params_list) const override;
    std::string generate_str_zfill(const Value& params_list) const override;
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
    std::string generate_dt_strftime(const Value& params_list) const override;
    std::string generate_dt_text(const Value& params_list) const override;
    std::string generate_dt_is_month_start(const Value& params_list) const override;
    std::string generate_dt_is_month_end(const Value& params_list) const override;
    std::string generate_dt_is_quarter_start(const Value& params_list) const override;
    std::string generate_dt_is_quarter_end(const Value& params_list) const override;
    std::string generate_dt_is_year_start(const Value& params_list) const override;
    std::string generate_dt_is_year_end(const Value& params_list) const override;
    std::string generate_dt_tz_convert(const Value& params_list) const override;
    std::string generate_dt_tz_localize(const Value& params_list) const override;

    // --- map functions --------------------------------------------------------------------
    std::optional<std::string> generate_map_function(const Value& function, const Value& params_list) const override;
    std::string generate_map_node_command(const std::string& function_sql,
                                          const std::vector<std::string>& labels_to_apply_over,
                                          const std::vector<std::string>& all_columns,
                                          const std::string& input_node_sql) const override;
    std::string generate_count(const Value& params_list) const override;
    std::string generate_isna(const Value& params_list) const override;
    std::string generate_notna(const Value& params_list) const override;
    std::string generate_str_title(const Value& params_list) const override;
    std::string generate_str_lower(const Value& params_list) const override;
    std::string generate_str_upper(const Value& params_list) const override;
    std::string generate_str_lstrip(const Value& params_list) const override;
    std::string generate_str_rstrip(const Value& params_list) const override;
    std::string generate_str_strip(const Value& params_list) const override;
    std::string generate_str_index(const Value& params_list) const override;
    // rindex is rfind under the name pandas also uses; it always answers what rfind answers.
    std::string generate_str_rindex(const Value& params_list) const override;
    std::string generate_str_swapcase(const Value& params_list) const override;
    std::string generate_str_translate(const Value& params_list) const override;
    std::string generate_str_isspace(const Value& params_list) const override;
    std::string generate_str_len(const Value& params_list) const override;
    std::string generate_str_get(const Value& params_list) const override;

    // --- arithmetic, bitwise, coalesce and negation ---------------------------------------
    std::string generate_abs(const std::string& col) const override;
    std::string generate_round(const std::string& col, int64_t decimals) const override;
    std::string generate_float32_round(const std::string& col, int64_t decimals) const override;
    // The value limited to its bounds (None for no bound), as pandas' clip limits it.
    std::string generate_clip(const std::string& col, const Value& lower, const Value& upper) const override;
    // Bits of whole numbers by the dialect's integer operators below; uint64 held in a type
    // without bits (uint64_held_without_bits) by its two 32-bit halves, each a BIGINT.
    std::string generate_bitwise_and(const std::string& op_1, const std::string& op_2, const DType& dtype_1,
                                     const DType& dtype_2) const override;
    std::string generate_bitwise_or(const std::string& op_1, const std::string& op_2, const DType& dtype_1,
                                    const DType& dtype_2) const override;
    std::string generate_bitwise_xor(const std::string& op_1, const std::string& op_2, const DType& dtype_1,
                                     const DType& dtype_2) const override;
    // A condition that is FALSE, never missing, where an operand is missing (pandas' comparisons).
    std::string generate_false_if_null(const std::string& condition) const override;
    // A whole-number result computed in floating point, as a 64-bit integer.
    std::string generate_integer_result(const std::string& expression) const override;
    // The same as uint64, which BIGINT would refuse past 2**63.
    std::string generate_uint64_result(const std::string& expression) const override;
    std::string generate_wrapped_integer(const std::string& expression, int64_t bits, bool is_signed) const override;
    std::string generate_float_result(const std::string& expression) const override;
    std::string generate_float32_result(const std::string& expression) const override;
    // Two texts joined, missing where either is missing (pandas' string addition).
    std::string generate_string_concat(const std::string& left, const std::string& right) const override;
    // True division of two numbers.
    std::string generate_division(const std::string& dividend, const std::string& divisor) const override;
    // A number raised to a power.
    std::string generate_power(const std::string& base, const std::string& exponent) const override;
    std::string generate_bitwise_negation(const std::string& op, const DType& dtype) const override;
    std::string generate_boolean_negation(const std::string& op) const override;
    std::string generate_condition_as_value(const std::string& condition) const override { return condition; }
    std::string generate_value_as_condition(const std::string& value) const override { return value_holds_truth(value); }
    std::string generate_coalesce(const std::vector<std::string>& column_list) const override;
    std::string generate_boolean_to_integer(const std::string& expression) const override;
    std::string generate_string_repeat(const std::string& text, const std::string& count) const override;
    // FLOOR of the dialect's own division.
    std::string generate_floor_division(const std::string& dividend, const std::string& divisor) const override;
    // dividend - divisor * FLOOR(dividend / divisor): the sign of the divisor, as pandas' modulo.
    std::string generate_modulo(const std::string& dividend, const std::string& divisor) const override;
    // The truncated quotient, less one where a remainder is left and the signs differ.
    std::string generate_integer_floor_division(const std::string& dividend, const std::string& divisor) const override;
    std::string generate_integer_remainder(const std::string& dividend, const std::string& divisor) const override;
    std::string generate_truthy_value(const std::string& column_name, const DType& column_type) const override;
    // A floating-point value where NaN becomes missing: pandas has one missing value for floats.
    std::string generate_null_if_nan(const std::string& expression) const override;
    // NumPy raises a float to the power 0.5 by its square root: NaN below zero, -0.0 kept.
    std::string generate_square_root(const std::string& expression) const override;

    // --- map-node and union re-ordering statements ------------------------------------------
    std::string generate_reassign_order_post_union_command(const std::vector<std::string>& column_names,
                                                           const std::string& input_node_sql) const override;

    std::string generate_rank(const std::string& value, const std::string& method, bool ascending, bool pct,
                              const std::string& order_column) const override;
    std::string generate_share_of_total(const std::string& value) const override;

    // --- aggregation statements: each column reduced by the dialect's own aggregate ---------
    // One row: each column reduced down the whole input.
    std::string generate_column_wise_reduce_node_command(const Value& function,
                                                         const std::vector<std::string>& labels_to_apply_over,
                                                         const std::string& input_node_sql, const Value& percentile,
                                                         const Value& params_list, std::optional<int64_t> other_col_id,
                                                         const std::optional<std::string>& input_order_column_name) const override;
    // One row spread over several: a copy of the row per position, each column's value chosen
    // by the position.
    std::string generate_spread_over_rows_command(const std::string& source, const std::vector<std::string>& names,
                                                  const std::vector<std::string>& values,
                                                  int64_t row_count) const override;
    // One row a group: groups ordered by their keys (a missing key last) or by their first row;
    // nunique counts no missing value unless asked.
    std::string generate_groupby_command(const std::string& input_query, const std::vector<std::string>& input_column_names,
                                         const Value& aggregation_function_map,
                                         const std::vector<std::string>& group_by_columns,
                                         const std::string& input_order_column_name,
                                         const std::string& result_order_column_name, bool sort_by_group_keys,
                                         const Value& aggregation_function_args, const Value& aggregation_function_kwargs,
                                         bool dropna_groupby_keys, const std::optional<std::string>& other_col_id) const override;
    // Every input row, each computed column a value within the row's group (running values,
    // counts, group numbers, differences), in the input's order.
    std::string generate_groupby_window_command(const std::string& input_query,
            const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
            const std::vector<std::string>& group_by_columns, const std::vector<std::string>& row_labels_column_names,
            const std::string& input_order_column_name, const Value& aggregation_function_args,
            const Value& aggregation_function_kwargs, const std::optional<std::string>& other_col_id,
            bool dropna_groupby_keys, bool sort_by_group_keys) const override;
    // The rows each group keeps (head, tail, nth), in the input's order.
    std::string generate_groupby_view_command(const std::string& input_query,
            const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
            const std::vector<std::string>& group_by_columns, const std::vector<std::string>& row_labels_column_names,
            const std::string& input_order_column_name, const std::string& result_order_column_name,
            bool sort_by_group_keys, const Value& aggregation_function_args,
            const Value& aggregation_function_kwargs, bool dropna_groupby_keys) const override;

    // --- cut and get-dummies --------------------------------------------------------------
    // `include_lowest` puts a value equal to the first edge into the first bin, as pandas does.
    std::string generate_cut_expression(const std::string& column_name, const Value& categories,
                                        const Value& bins, bool include_lowest) const override;
    std::string generate_get_dummies_command(const std::vector<std::string>& non_dummy_cols,
                                             const std::string& column, const Value& unique_vals,
                                             const std::string& order_column_name,
                                             const std::vector<std::string>& row_labels_column_names,
                                             const std::vector<std::string>& input_node_column_names,
                                             const std::vector<std::string>& input_node_row_labels_column_names,
                                             const std::string& input_node_order_column_name,
                                             const std::string& input_node_query, const std::string& prefix,
                                             const std::string& prefix_sep,
                                             const std::optional<std::vector<std::string>>& dummy_column_names)
        const override;

    // --- melt and pivot ----------------------------------------------------------------------
    std::string generate_melt_command(const std::string& input_node_query, const std::string& input_order_column_name,
                                      const std::vector<std::string>& kept_column_names,
                                      const std::vector<std::string>& value_column_names, const Value& value_labels,
                                      const std::string& var_column_name, const std::string& value_column_name,
                                      const std::string& result_order_column_name, bool row_major,
                                      bool drop_missing_values) const override;
    std::string generate_pivot_cells_command(const std::string& input_node_query,
                                             const std::string& input_order_column_name,
                                             const std::vector<std::string>& grouping_column_names,
                                             const std::vector<std::string>& pivot_column_names, const Value& cells,
                                             const std::vector<std::string>& kept_when_any_present,
                                             const Value& fill_value, const std::string& result_order_column_name,
                                             bool missing_groups_first, bool fill_missing_values,
                                             const Value& ranked_column_sets) const override;
    std::string generate_pivot_shape_query(const std::string& input_node_query,
                                           const std::vector<std::string>& grouping_column_names,
                                           const std::vector<std::string>& pivot_column_names,
                                           const std::vector<std::string>& counted_column_names,
                                           const std::vector<std::string>& whole_number_checked_column_names,
                                           const std::vector<std::string>& kept_when_any_present,
                                           const std::string& group_size_column_name) const override;
    std::string generate_pivot_labels_query(const std::string& input_node_query,
                                            const std::vector<std::string>& grouping_column_names,
                                            const std::vector<std::string>& pivot_column_names,
                                            const std::vector<std::string>& counted_column_names) const override;

    // --- isin ------------------------------------------------------------------------------
    std::string generate_isin_collection_expression(const std::string& column_name, const DType& column_type,
                                                    const Value& values) const override;
    std::string generate_dataframe_isin_series(const std::string& column_name) const override;
    std::string generate_dataframe_isin_dataframe(const std::string& column_name, const DType& column_type,
                                                      const DType& values_type) const override;
    // Whether the column's value is among the values of a column of a query: a missing value
    // is among them when the query holds a missing one.
    std::string generate_isin_query_expression(const std::string& column_name, const std::string& values_query,
                                               const std::string& values_column_name) const override;
    // The same where the column holds no missing value: the values' own missing ones left out.
    std::string generate_isin_present_query_expression(const std::string& column_name, const std::string& values_query,
                                                       const std::string& values_column_name) const override;

    // --- table, read, reorder and replace statements ---------------------------------------
    std::string session_table_name(const std::string& name) const override { return name; }
    std::string generate_create_temp_table_with_rowid_command(const std::string& temp_table_name,
                                                              const std::string& sql_query) const override;
    std::string generate_read_table_command(const std::string& table_name,
                                            const std::optional<std::vector<std::string>>& column_list,
                                            int64_t skipfooter) const override;
    std::string generate_read_sp_temp_table(const std::string& table_name,
                                            const std::vector<std::string>& column_names,
                                            const std::string& row_labels_column_name) const override;
    std::string generate_subselect_expression(const std::string& input_sql) const override;
    // (SELECT COUNT(*) FROM table-or-query).
    std::string generate_row_count_subquery(const std::string& table) const override;
    // WITH name AS (query), ... final_query.
    std::string generate_named_queries_statement(const std::vector<std::string>& names,
                                                 const std::vector<std::string>& queries,
                                                 const std::string& final_query) const override;
    // WITH name AS (query), ... final_query, each query computed where it is read.
    std::string generate_inlined_named_queries_statement(const std::vector<std::string>& names,
                                                         const std::vector<std::string>& queries,
                                                         const std::string& final_query) const override;
    // SELECT * FROM (VALUES (...), ...) AS MARLIX_ROWS(columns).
    std::string generate_literal_rows_query(const Value& rows, const std::vector<std::string>& column_names) const override;
    // New row labels from values held in memory, joined to the rows by position.
    std::string generate_new_row_labels_columns_command(const std::vector<std::string>& new_row_label_column_names,
            const std::vector<std::string>& column_names, const std::string& input_node_sql,
            const Value& new_row_labels, const std::optional<DType>& labels_dtype) const override;
    // One row, one 1 or 0 for each column: whether the table holds a NULL in it, then one for
    // each of `nan_column_names`: whether it holds a NaN. Each test stops at the first it meets.
    std::string generate_null_presence_probe(
        const std::string& table_name, const std::vector<std::string>& column_names,
        const std::optional<std::vector<std::string>>& nan_column_names = std::nullopt) const override;
    // One item of an ORDER BY list; the place of missing values is always written, so that no
    // setting of the session can move them.
    std::string generate_order_by_item(const std::string& quoted_column, bool ascending, bool na_last) const override;
    std::string generate_order_key_where_missing(const std::string& quoted_value,
                                                 const std::string& quoted_column) const override;
    // Plain CASE, which every database of the family reads; a value outside the categories
    // stays NULL as a missing one does.
    std::string generate_category_position(const std::string& quoted_column, const Value& categories) const override;
    std::string generate_category_at_position(const std::string& position, const Value& categories) const override;
    // The clause that keeps `limit` rows (all with none) after skipping `offset`.
    std::string generate_limit_offset_clause(std::optional<int64_t> limit, int64_t offset) const override;
    std::string generate_reorder_columns_statement(const std::string& input_node_sql,
                                                   const std::vector<std::string>& column_list) const override;
    std::string generate_replace_values_statement(const std::string& input_node_sql,
                                                  const std::vector<std::string>& column_list,
                                                  const std::string& replace_values_column_name,
                                                  const Value& replace_values_dict) const override;
    std::string generate_get_unique_values(const std::string& input_node_sql,
                                           const std::string& column_name) const override;
    // One row: whether every datetime of the column falls on midnight, and how many digits of a
    // second its text needs (0, 3 or 6): what pandas' str() of the column's values writes.
    std::string generate_datetime_text_shape_query(const std::string& input_node_sql,
                                                   const std::string& column_name) const override;
    std::string generate_monotonic_intermediate(const Value& increasing, const std::string& lag_val_column_name,
                                                const std::string& column_name) const override;
    // Whether the text is a query rather than a table name: it begins, after blanks, opening
    // parentheses and comments, with SELECT or WITH in any case.
    bool is_query_like(const std::string& table_or_query) const override;
    std::string generate_monotonic_flag(const Value& increasing, const std::string& lag_val_column_name,
                                        const std::string& column_name) const override;
    std::string generate_monotonic_answer(const std::string& flag_column_name) const override;
    std::string generate_monotonicity_command(const std::string& column_name, bool increasing,
                                              const std::string& input_node_sql,
                                              const std::string& input_order_column_name,
                                              const std::string& order_column_name,
                                              const std::vector<std::string>& row_labels_column_names,
                                              const std::string& result_column_name) const override;

    // --- missing-value fills --------------------------------------------------------------
    std::string generate_value_dict_fill_na(const std::string& label, const Value& value_dict,
                                            std::optional<int64_t> limit,
                                            const std::optional<std::vector<std::string>>& group_cols,
                                            bool upcast_to_object) const override;
    std::string generate_fill_run(const std::string& method, const std::string& column, const std::string& order_by,
                                  const Value& to_replace,
                                  const std::optional<std::vector<std::string>>& partition_by) const override;
    std::string generate_fill_from_run(const std::string& method, std::optional<int64_t> limit,
                                       const std::string& column, const std::string& run_column,
                                       const std::string& order_by, const Value& to_replace,
                                       const std::optional<std::vector<std::string>>& partition_by) const override;

    // --- missing values: dropping, choosing and replacing ----------------------------------
    // Whether `column` holds one of the values of `to_replace` (None: a missing value).
    std::string replaced_test(const std::string& column, const Value& to_replace) const;
    std::string generate_drop_na_rows_predicate(const std::string& how, std::optional<int64_t> thresh,
                                                const std::optional<std::vector<std::string>>& columns) const override;
    std::string generate_drop_na_columns_query(const std::string& how, std::optional<int64_t> thresh,
                                               const Value& subset, const std::string& index_name,
                                               const std::vector<std::string>& columns) const override;
    std::string generate_replace_values(const std::string& column, const Value& to_replace,
                                        const Value& values) const override;
    // REGEXP_REPLACE with no flags.
    std::string generate_regex_replace_values(const std::string& column, const Value& patterns,
                                              const Value& values) const override;
    std::string generate_choice(const std::string& condition, const std::string& when_true,
                                const std::string& when_false) const override;
    std::string generate_is_missing(const std::string& expression) const override;

    // --- row predicates and the pandas query predicate -------------------------------------
    std::string generate_row_ge_value_predicate(const std::string& column_name, const Value& value) const override;
    std::string generate_row_value_equals_group_by_key_predicate(const std::vector<std::string>& by_columns,
                                                                 const Value& lookup_key) const override;
    std::string generate_row_value_not_equals_predicate(const std::string& column_name,
                                                        const Value& values) const override;
    std::string generate_row_le_value_predicate(const std::string& column_name, const Value& value) const override;
    std::string generate_row_gt_value_predicate(const std::string& column_name, const Value& value) const override;
    std::string generate_row_lt_value_predicate(const std::string& column_name, const Value& value) const override;
    std::string generate_row_between_inclusive_predicate(const std::string& column_name,
                                                         const Value& value_start,
                                                         const Value& value_stop) const override;
    std::string generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                             const std::string& dtype) const override;
    std::string generate_pandas_query_predicate(const std::vector<PandasQueryToken>& tokens,
                                                const std::vector<std::string>& input_columns) const override;

    // Statements the connections run for themselves (statements.cpp): standard forms.
    std::string generate_begin_transaction_command() const override;
    std::string generate_commit_command() const override;
    std::string generate_rollback_command() const override;
    std::string generate_first_row_query(const std::string& input_query, const std::string& select_items) const override;
    std::string generate_previous_row_value(const std::string& quoted_column,
                                            const std::string& quoted_order_column) const override;
    std::string generate_list_length(const std::string& list_expression) const override;
    std::vector<std::string> text_list_marks() const override { return {}; }
    std::string generate_fetched_lists(const std::string& quoted_column) const override { return quoted_column; }
    std::string generate_most_list_items_query(const std::string& list_expression,
                                               const std::string& input_query) const override;
    std::string generate_row_number_from(const std::string& quoted_order_column, int64_t first_number) const override;
    std::string generate_rename_table_command(const std::string& table_name,
                                              const std::string& new_name) const override;
    std::string generate_rename_columns_command(const std::string& input_query,
            const std::vector<std::string>& input_column_names, const std::string& input_order_column_name,
            const Value& column_name_renames, const std::vector<std::string>& original_row_labels_column_names,
            const std::string& result_order_column_name) const override;

    // --- windows: running, rolling and expanding aggregates, values some rows away ------------------------------------------------------------------------------
    std::string generate_window_function(const Value& function, const std::string& col, bool skipna,
                                         std::optional<int64_t> window, std::optional<bool> non_numeric_col,
                                         std::optional<bool> expanding,
                                         const std::optional<std::vector<std::string>>& partition_by,
                                         const Value& agg_args, const Value& agg_kwargs,
                                         const std::optional<std::string>& other_col,
                                         const std::optional<std::string>& order_by) const override;
    std::string generate_shift(const std::string& column_name, int64_t periods, const Value& fill_value,
                               const std::optional<std::string>& order_by) const override;
    std::string generate_diff(const std::string& column_name, int64_t periods,
                              const std::optional<std::string>& order_by) const override;
    std::string generate_pct_change(const std::string& column_name, int64_t periods,
                                    const std::optional<std::string>& order_by) const override;
    // The input joined with itself, the columns of generate_with_cross_join_col_exp aggregated
    // over each row's window (cross_join_windows.cpp); a dialect writes that column's forms.
    std::string generate_with_cross_join_full_command(const std::string& input_node_sql,
            const std::vector<std::string>& column_names, const std::vector<std::string>& column_expressions,
            const std::string& order_column_name, const std::vector<std::string>& row_labels_column_names,
            const Value& kwargs) const override;

    // A quantile that picks one of a column's sorted non-missing values rather than interpolating
    // between two, or the midpoint of the two, or (for whole numbers too large for a double) the
    // linear interpolation from the two: pandas (through NumPy) finds the position (n - 1) * q, n
    // the values' `count`, in double precision, with q as it comes back from a percentage, and
    // takes its floor ("lower"), its ceiling ("higher"), the nearest position, ties to the even
    // one ("nearest"), or the value half-way between the floor's value and the next one
    // ("midpoint"). With `of_groups`, pandas' own for groups: a tie of "nearest" goes up only
    // above the median, and "midpoint" is the mean of the two in doubles. `value_at(index)` is the value at a position (from 0) that the form names:
    // the floor, the ceiling, the nearest or the one after the floor (at most the last).
    std::string sorted_value_quantile(const std::string& count, double q, const std::string& interpolation, bool of_groups,
                                      const std::function<std::string(const std::string&)>& value_at) const;
    // A frame's or a series' quantile as a window, for a database that has no ordered array to
    // pick it from: the other interpolations than the linear one, and the linear one of whole
    // numbers a double cannot hold (datetimes as nanoseconds), number the values in order
    // (ROW_NUMBER, COUNT and LEAD over them). The row at the position below the quantile's holds
    // the answer, from its own value and the next one; the other rows hold none, and the
    // reduction's MIN reads it. None for a linear quantile of doubles or another reduction.
    // With `of_groups`, a group-by's quantile (pandas' own midpoint for groups) over the groups
    // of `partition`, whose one row holding it a grouping reads by MIN.
    std::optional<std::string> quantile_from_numbered_values(const Value& function, const std::string& column,
                                                             const Value& percentile, const Value& params_list,
                                                             const std::vector<std::string>& partition,
                                                             bool of_groups = false) const;
protected:
    // A cell of a column of values of several kinds, as the parts of its tagged record that
    // pandas' equality reads: whether it is missing (None or NaN), a whole number (a boolean
    // among them) or any number, each never unknown where the cell is not missing; its number
    // exactly and as a double (missing unless it is one, so that no text is cast); the record.
    struct TaggedCellParts {
        std::string record, missing, whole, number, exact, approximate;
    };
    // Equality by value of two such cells as a condition: both missing, or two whole numbers
    // exactly equal, two numbers of which one is a float equal as doubles, or two values that
    // are no numbers with the same record.
    static std::string equal_tagged_cells(const TaggedCellParts& left, const TaggedCellParts& right);

    // Whether the group-by statement takes a group's quantile that picks a value (and the
    // linear one of whole numbers a double cannot hold) from the group's values numbered in a
    // window (quantile_from_numbered_values), for a database with no ordered aggregate to pick
    // it from: one row of each group holds the answer, which the grouping reads by MIN.
    virtual bool numbers_group_quantiles() const { return false; }
    // "ascii", or `canonical_utf8` for a spelling of UTF-8; nothing for other encodings.
    static std::optional<std::string> canonical_encoding(const Value& encoding, std::string_view canonical_utf8);
    // A derived table of literal rows (each a list of expression texts) under `alias`, whose
    // columns take the quoted names `columns`: "(VALUES (...), ...) AS alias(columns)".
    virtual std::string values_table(const std::vector<std::vector<std::string>>& rows, const std::string& alias,
                                     const std::vector<std::string>& columns) const;
    // The number of a group's rows that meet `condition`.
    virtual std::string count_where(const std::string& condition) const {
        return "COUNT(*) FILTER (WHERE " + condition + ")";
    }
    // The clause that keeps the rows at positions `n` of each group, for a database without
    // QUALIFY that takes no window function in WHERE: the positions are marked in a read of
    // `source` of their own (groupby.cpp).
    std::string nth_rows_marked_in_source(const std::string& by, const std::string& order_column,
                                          const std::vector<int64_t>& n, const std::optional<std::string>& source) const;
    // `condition` as a value of a select list, and the test of such a value in a WHERE.
    virtual std::string truth_as_value(const std::string& condition) const { return condition; }
    virtual std::string value_holds_truth(const std::string& value) const { return value; }
    // The value of `value` in the one row of a group that meets `condition`, or missing.
    virtual std::string value_of_the_row_where(const std::string& value, const std::string& condition) const {
        return "(ARRAY_AGG(" + value + ") FILTER (WHERE " + condition + "))[1]";
    }
    // The same of a truth value, for a database whose aggregates take no truth values.
    virtual std::string truth_value_of_the_row_where(const std::string& value, const std::string& condition) const {
        return value_of_the_row_where(value, condition);
    }
    // The value `periods` rows away in the row order: LAG looks back, LEAD ahead (a negative
    // offset is not portable); `default_value` where there is no such row.
    std::string row_away(const std::string& quoted_column, int64_t periods, const std::string& order,
                         const std::string& default_value = "") const;
    // The window that gives every row the reduction `function` of the quoted column `column`
    // over its group (the rows sharing the quoted `partition` keys; all rows when there are
    // none), for a database that takes this reduction only as a window; none where its
    // aggregate serves. `order` is the quoted row-order column, `other` the quoted second
    // column of the reduction (the row labels of an arg-min), if any.
    virtual std::optional<std::string> windowed_reduction(const Value& function, const std::string& column,
                                                          const Value& percentile, const Value& params_list,
                                                          const std::vector<std::string>& partition,
                                                          const std::string& order,
                                                          const std::optional<std::string>& other) const {
        (void)function, (void)column, (void)percentile, (void)params_list, (void)partition, (void)order, (void)other;
        return std::nullopt;
    }
    // `x` rounded up to a whole number.
    virtual std::string ceiling_of(const std::string& x) const { return "CEIL(" + x + ")"; }
    // The smaller of two numbers, neither missing.
    virtual std::string lesser_of(const std::string& a, const std::string& b) const {
        return "LEAST(" + a + ", " + b + ")";
    }
    // The greater of two numbers, neither missing.
    virtual std::string greater_of(const std::string& a, const std::string& b) const {
        return "GREATEST(" + a + ", " + b + ")";
    }
    // The aggregate (or window) that counts a column's values.
    virtual std::string count_function() const { return "COUNT"; }
    // The aggregate of a sample variance (or, with `deviation`, of a standard deviation).
    virtual std::string sample_variance_function(bool deviation) const { return deviation ? "STDDEV_SAMP" : "VAR_SAMP"; }
    // The running aggregate `aggregate` ("SUM", "PROD", "MAX" or "MIN") of the quoted `column`
    // over the window `over`, before pandas' rule for missing values is applied to it.
    virtual std::string running_window_value(const std::string& aggregate, const std::string& column,
                                             const std::string& over, const Value& agg_kwargs) const;
    // A running product as NumPy multiplies it (running_product.cpp), where the sums of
    // logarithms give it exactly, and refused elsewhere; `whole_numbers` in `agg_kwargs` asks
    // for a product of whole numbers.
    std::string running_product(const std::string& column, const std::string& over, const Value& agg_kwargs) const;
    // NumPy's running product of the doubles `x` over the frame `over`.
    std::string running_float_product(const std::string& x, const std::string& over) const;
    // An expression, missing where `condition` fails, that makes the statement fail with the
    // coded refusal `message` where it holds: the refusal of a value the database cannot answer.
    // The base has no function that fails on purpose and refuses.
    virtual std::string refusal_where(const std::string& condition, std::string_view message) const;
    // `expr` with each character of `mappings` (Python's case mappings of a character to
    // several) replaced by its text: REPLACE after REPLACE.
    virtual std::string special_case_replaced(const std::string& expr, std::span<const unicode::CaseMapping> mappings) const;
    // The text of `mappings` for the one character `compared` where it has one, `otherwise`
    // for another: a CASE of each.
    std::string special_case_of(const std::string& compared, std::span<const unicode::CaseMapping> mappings,
                                const std::string& otherwise) const;
    // A group's extreme `reduced` of the column `column`, refused where the group holds a
    // missing value beside a present one: pandas orders texts (dates, bytes) against the float
    // that stands for a missing value and raises. `reduced` as it is where the caller's
    // `extremes_refused_beside_missing` does not list `name`.
    std::string extreme_refused_beside_missing(const std::string& reduced, const std::string& column,
                                               const std::string& name, const Value& agg_kwargs) const;
    // Whether the double `x` has its sign bit set (negative, -0.0 included), by its text.
    virtual std::string sign_bit_set(const std::string& x) const;
    // The natural logarithm of `x`, and `base` to the power `exponent`, both doubles.
    virtual std::string natural_logarithm(const std::string& x) const { return "LN(" + x + ")"; }
    virtual std::string power_of(const std::string& base, const std::string& exponent) const {
        return "POWER(" + base + ", " + exponent + ")";
    }
    // Whether the floats hold subnormal numbers (a power of two below the normal range).
    virtual bool floats_hold_subnormal_numbers() const { return true; }
    // The rolling or expanding aggregate `op` of the quoted `column` over the window `over`:
    // missing below `min_periods` values, `ddof` the delta degrees of freedom, `numeric`
    // whether the column holds numbers, `other_col` the other column of a pairwise aggregate.
    // Written by the row of the dialect's window table; an aggregate without a row is refused.
    std::string framed_window_value(const std::string& op, const std::string& column, const std::string& over,
                                    int64_t min_periods, int64_t ddof, bool numeric,
                                    const std::optional<std::string>& other_col) const;
    // The dialect's aggregates of rolling and expanding windows, one writer per aggregate: the
    // base's rows are the portable ones; a child returns its parent's table extended by the
    // rows where it differs.
    virtual const WindowTable& window_functions() const;
    static WindowTable extended_window_functions(const WindowTable& parent, const WindowTable& rows) {
        return extended_table(parent, rows);
    }
    // The base's row of a variance or standard deviation: the sample aggregate, of one degree
    // of freedom (another is refused).
    static std::string sample_window_spread(const SQLDialect& dialect, const WindowCall& call);
    // pandas' variance or standard deviation of `call.ddof` degrees of freedom: the population
    // variance (by the aggregate `population`) rescaled by n / (n - ddof).
    static std::string rescaled_window_spread(const WindowCall& call, const std::string& population);
    // pandas' rolling sum, which takes a window whose values are all equal as its last value
    // times their count: its sign of zero (a sum from 0.0 loses -0.0), and ten 0.1 make 1.0.
    static std::string window_sum_of_equal_values_as_pandas(const WindowCall& call);
    // pandas' standard error of the mean of a window: the sample deviation of `finite` (the
    // values with the infinities left out as missing) over the square root of the count,
    // infinities counted, less `ddof`.
    static std::string window_standard_error(const SQLDialect& dialect, const WindowCall& call, const std::string& finite);
    // pandas' correlation or covariance of a window of the values with `other`: `pairs` counts
    // the rows where both are present, `x` and `y` are each value where the other is present,
    // `infinity` the double's infinity. The covariance goes in pandas' own steps, so that it
    // rounds as pandas does: the mean of the products less the product of the means, times
    // n / (n - ddof); each mean is a sum over the count of pairs, or the value itself where
    // every value of the window is it. n = ddof gives an infinity, or NaN (missing) for 0.
    static std::string paired_window_statistic(const SQLDialect& dialect, const WindowCall& call, const std::string& other,
                                               const std::string& pairs, const std::string& x, const std::string& y,
                                               const std::string& infinity);
    // --- join hooks (join_parts.cpp) ---------------------------------------------------------
    // The condition that one pair of (quoted) keys of LEFT_TABLE and RIGHT_TABLE match;
    // `nulls_equal`: two missing keys do. `key_dtype` names the pandas dtype both keys hold,
    // where the caller knows one ("" else).
    virtual std::string join_key_condition(const std::string& left_key, const std::string& right_key,
                                           bool nulls_equal, const std::string& key_dtype = "") const;
    // The SELECT of `columns` over the two inputs joined by `how` on `condition` (`left_order`:
    // the quoted order column of the left input).
    std::string joined_rows(const std::string& columns, const std::string& left_node_query,
                            const std::string& right_node_query, const std::string& how,
                            const std::string& condition, const std::string& left_order) const;
    // The probe of the rows of either input that find no partner on the join keys: one row of
    // LEFT_ROWS_WITHOUT_PARTNER and RIGHT_ROWS_WITHOUT_PARTNER, 1 where a side asked for has such
    // a row. `no_keys` is the condition that pairs every row where no key is given; `found`
    // writes the test that a query yields a row (EXISTS where not given).
    std::string rows_without_partner_probe(const std::string& left_node_query, const std::string& right_node_query,
                                           const std::vector<std::string>& left_on,
                                           const std::vector<std::string>& right_on, bool left_rows, bool right_rows,
                                           bool nulls_equal, const std::optional<std::vector<std::string>>& key_dtypes,
                                           const std::string& no_keys,
                                           const std::function<std::string(const std::string&)>& found = {}) const;
    // The probe of same_unique_labels_probe, its paired labels compared by IS DISTINCT FROM.
    std::string generate_same_unique_labels_probe(const std::string& left_node_query,
                                                  const std::string& right_node_query, const std::string& left_label,
                                                  const std::string& right_label, const std::string& left_order,
                                                  const std::string& right_order) const override;
    // The probe whether two inputs hold the same row labels in the same order, each once:
    // KEEPS_ROW_ORDER is 1 where they do or either input has no rows. `labels_differ` writes the
    // test that two paired labels differ, a missing one differing from a present one only.
    std::string same_unique_labels_probe(
        const std::string& left_node_query, const std::string& right_node_query, const std::string& left_label,
        const std::string& right_label, const std::string& left_order, const std::string& right_order,
        const std::function<std::string(const std::string&, const std::string&)>& labels_differ) const;
    // Whether the database runs a full join on any condition; where not, an outer join is the
    // left join and the right rows that found no partner.
    virtual bool full_joins_on_any_condition() const { return true; }
    static std::string join_keyword(const std::string& how);
    // Whether keys that match when both are missing are matched apart from the others: by
    // plain equality, beside a branch of the rows whose key is missing on both sides.
    virtual bool matches_missing_keys_apart() const { return false; }
    // Whether an inner join (numbered, or ordered by its keys) finds each key's first left row
    // by grouping the left rows and joining them back, in place of a window partitioning every
    // joined row by its key: the left rows are then read twice, so a join below is named in a
    // WITH, of which a planner keeps no statistics; one that misjudges the grouping's rows may
    // rescan an input once per row of it.
    virtual bool finds_first_left_rows_by_grouping() const { return false; }
    // The keys of an inner join's last `wanted` groups: `last_keys` of the two inputs (given as
    // aliased derived tables) groups every left row, which is read only where the keys met
    // first among the last left rows fall short; keys that are not all `plain_keys`, matched
    // by plain equality, are grouped at once.
    virtual std::string last_keys_near_the_end(
        const std::function<std::string(const std::string&, const std::string&)>& last_keys,
        const std::string& left_query, const std::string& right_query, const std::vector<std::string>& key_names,
        const std::vector<std::string>& left_keys, const std::vector<std::string>& right_keys,
        const std::vector<std::string>& grouped_keys, const std::vector<std::string>& left_conditions,
        const std::vector<std::string>& right_conditions, const std::optional<std::vector<std::string>>& key_dtypes,
        bool plain_keys, const std::string& left_order, int64_t wanted) const;
    // `joined_rows` where one pair of keys (`left_key`, `right_key`, qualified) is matched
    // apart: `equal_condition` holds the pair's plain equality and `missing_condition` its
    // test that both are missing, each with the conditions of the other pairs.
    std::string joined_rows_matching_missing_keys(const std::string& columns, const std::string& left_node_query,
                                                  const std::string& right_node_query, const std::string& how,
                                                  const std::string& equal_condition,
                                                  const std::string& missing_condition, const std::string& left_key,
                                                  const std::string& right_key, const std::string& left_order) const;
    // Whether a join cut to its first rows reads only the input rows those come from, each
    // input ordered and limited in a derived table: the base reads the whole inputs.
    bool joins_read_only_first_rows() const override { return false; }
    // Whether an input read in several places of a join statement is named once in a WITH
    // before it.
    virtual bool names_joined_inputs() const { return true; }
    // What groups the joined rows of one key: the key's (quoted) copy, of pandas dtype `dtype`.
    virtual std::string join_key_group(const std::string& key_copy, const std::string&) const { return key_copy; }
    // Whether a (quoted) column is missing, as a value to partition by.
    virtual std::string missing_flag(const std::string& column) const { return column + " IS NULL"; }
    // An ascending sort key of a (quoted) column with its missing values last.
    virtual std::string ascending_nulls_last(const std::string& column) const { return column + " NULLS LAST"; }
    // A descending sort key of an expression with its missing values last.
    virtual std::string descending_nulls_last(const std::string& expr) const { return expr + " DESC NULLS LAST"; }
    // The literal of a span of time: standard SQL's interval of seconds, to the microsecond.
    virtual std::string timedelta_literal(const Timedelta& span) const;
    // An as-of join's key (qualified) moved by the tolerance (a number, or a span of time for
    // keys of time), earlier or later.
    virtual std::string asof_moved_key(const std::string& key, bool later, const Value& tolerance) const;
    // The distance of an as-of join's two keys (qualified), which are of the kind a tolerance,
    // where one is given, tells, and of the left key's dtype (its name, "" where unknown).
    virtual std::string asof_key_distance(const std::string& left_key, const std::string& right_key,
                                          const Value& tolerance, const std::string& key_dtype) const;
    // The 64-bit integer type, of the order values a join writes.
    virtual std::string bigint_type() const { return "BIGINT"; }
    // The matrix product's steps in portable SQL (binary_operators.cpp), for the dialects that
    // write them: an operand's (row, column, value) cells, each row crossed with the list of its
    // column names and the cell picked by name; the summed products of two operands' cells; the
    // products as a frame, one column per position.
    std::string cells_picked_by_column_name(const std::string& input_node_query,
                                            const std::vector<std::string>& input_query_cols, bool transposed) const;
    std::string summed_cell_products(const std::string& left_table, const std::string& right_table) const;
    // The sum of a product cell's terms (`product`, grouped): missing where a factor is, and
    // where the sum is NaN (an infinity met a zero or the opposite infinity), which pandas shows
    // as missing but a database orders above every number.
    virtual std::string summed_products(const std::string& product) const;
    std::string cell_products_as_frame(const std::string& input_query,
                                       const std::vector<std::string>& output_columns) const;
    // The stack of columns in portable SQL (reshaping.cpp): the input rows crossed with the list
    // of labels, each result column taking its label's source column, numbered anew.
    std::string stacked_columns_statement(const std::string& input_query,
            const std::vector<std::string>& kept_column_names, const std::vector<std::string>& result_column_names,
            const Value& source_column_names, const Value& stack_labels, const std::string& label_column_name,
            const std::string& input_order_by, const std::string& result_order_column_name) const;
    // A join's order value where it is ordered by its keys (`orders_joins_by_key_arrays`): the
    // array of `parts`, each a (quoted) order column and whether that column already is such
    // an array. The base orders no join so and refuses.
    virtual std::string join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const;
    // The infinity a group's running sum is compared with (where pandas' compensated sum turns
    // NaN after one), or none where the floats hold no infinity.
    virtual std::optional<std::string> groupby_infinity_literal() const { return "CAST('Infinity' AS DOUBLE PRECISION)"; }
    // The float type a group's differences and changes are computed in.
    virtual std::string groupby_float_type() const { return "DOUBLE PRECISION"; }
    // The word between a named query's name and its body ("MATERIALIZED "): none.
    virtual std::string named_query_keyword() const { return ""; }
    // The word before the body of a named query computed where it is read: none.
    virtual std::string inlined_query_keyword() const { return ""; }
    // A group's or a column's sum of 64-bit integers as NumPy gives it (wrapped around past
    // 2**63), where the database's SUM of them would fail on the overflow; none where it sums
    // them exactly in a wider type, which the fetch wraps. `sum` writes the sum of the operand
    // it is given.
    virtual std::optional<std::string> wrapped_whole_number_sum(
        const std::string&, const std::function<std::string(const std::string&)>&) const {
        return std::nullopt;
    }
    // The literals of an isin list for a column of `column_type`: the column's own missing
    // marker (NaN, NaT or None) asks for its missing values, any other missing value matches
    // nothing, texts, numbers and datetimes become literals; any other kind is refused.
    IsinLiterals isin_literals(const DType& column_type, const Value& values) const;
    // pandas' rounding half to even of `value` to `decimals` places, done in the precision that
    // `narrow` gives each intermediate number.
    std::string rounded_half_to_even(const std::string& value, int64_t decimals,
                                     const std::function<std::string(const std::string&)>& narrow) const;
    // `value` rounded to a whole number, half away from zero.
    virtual std::string rounded_to_whole(const std::string& value) const;
    // C's fmod of the magnitudes `A` and `B` (doubles, not negative) whose whole quotient `n` is
    // below 2**53: A - n * B, exact, or B less than that where the rounded quotient is one too
    // many (the caller adds B back where it is negative).
    std::string magnitude_remainder(const std::string& A, const std::string& B, const std::string& n) const;
    // NumPy's floor division of two doubles whose quotient is at least 1 in magnitude and below
    // 2**53: the floor of the exact quotient, found through the exact remainder; `otherwise`
    // where those do not hold (a zero or infinite operand, NaN, a smaller or larger quotient).
    std::string exact_float_floor_quotient(const std::string& dividend, const std::string& divisor,
                                           const std::string& otherwise) const;
    // NumPy's remainder of two doubles (binary_operators.cpp), spelt through
    // the hooks below: the database's NaN, and its tests of a double for NaN and for infinity.
    std::string float_remainder(const std::string& dividend, const std::string& divisor) const;
    virtual std::string float_nan_literal() const { return "CAST('NaN' AS DOUBLE PRECISION)"; }
    // The PostgreSQL family finds NaN equal to itself (the magnitude of x as a double is compared).
    virtual std::string float_is_nan(const std::string& x) const {
        return "ABS(CAST(" + x + " AS " + groupby_float_type() + ")) = " + float_nan_literal();
    }
    virtual std::string float_is_infinite(const std::string& x) const {
        return "ABS(" + x + ") = CAST('Infinity' AS DOUBLE PRECISION)";
    }
    // Whether the double `x` is a number other than NaN and the infinities.
    virtual std::string float_is_finite(const std::string& x) const {
        return "NOT (" + float_is_nan(x) + ") AND NOT (" + float_is_infinite(x) + ")";
    }
    // The dialect's bitwise operators on two whole numbers of its integer types (64 bits at
    // most), and the complement of the integers of the column `op`.
    virtual std::string integer_bitwise_and(const std::string& op_1, const std::string& op_2) const;
    virtual std::string integer_bitwise_or(const std::string& op_1, const std::string& op_2) const;
    virtual std::string integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const;
    virtual std::string integer_bitwise_negation(const std::string& op) const;
    // Whether the type the dialect holds uint64 in (its map's) has no bitwise operators, a
    // decimal: none by default, the base map holding no uint64.
    virtual bool uint64_held_without_bits() const { return false; }
    // The remainder of two whole numbers, with the dividend's sign.
    virtual std::string remainder(const std::string& dividend, const std::string& divisor) const;
    // The quotient of two whole numbers rounded toward zero.
    virtual std::string truncated_integer_quotient(const std::string& dividend, const std::string& divisor) const;
    // A datetime of `source` cast to `target`'s unit: floored to it where it is coarser (pandas
    // drops the finer digits, toward the past), as it is otherwise.
    std::string datetime_in_unit(const std::string& quoted, const DType& source, const DType& target) const;
    // A datetime's count of its dtype's unit since the epoch, as NumPy holds it (NULL for NaT).
    std::string datetime_count_of_unit(const std::string& quoted, const DType& dtype) const;
    // The database's letters for one of pandas' datetime format letters (empty: none).
    virtual std::string_view datetime_format_letter(char letter) const;
    // The wall-clock reading of a map's column: a naive value as it is, an instant on the clock
    // of the zone that the parameter list names after the column.
    virtual std::string wall_clock(const Value& params_list) const;
    // The dialect's reductions, one writer per reduction: the base's rows are the standard
    // aggregates; a child returns its parent's table extended by the rows where it differs.
    virtual const ReductionTable& reductions() const;
    // Raises the error of a reduction without a row: the dialect's not-built error.
    virtual void raise_unwritten_reduction(const Value& function) const;
    // `parent` with `rows` in place of its own rows for the same keys: a child's reductions or
    // window aggregates.
    template <typename Table>
    static Table extended_table(const Table& parent, const Table& rows) {
        Table out = rows;
        out.insert(parent.begin(), parent.end());
        return out;
    }
    static ReductionTable extended_reductions(const ReductionTable& parent, const ReductionTable& rows) {
        return extended_table(parent, rows);
    }
    // The type map every type lookup of the dialect reads: the base's holds the standard SQL
    // types; a child returns its own map, or its parent's extended by its entries.
    virtual const TypeMap& type_map() const;
    // The type the dialect's map holds for the dtype or scalar type named `name`, or nothing.
    std::optional<std::string> mapped_type(std::string_view name) const;
    // The dialect's datetime fields; a child returns its parent's table extended by its rows
    // (a row of nullptr takes back its parent's: the field is not built).
    virtual const DatetimeFieldTable& datetime_fields() const;
    // `parent` with `rows` in place of its own rows for the same fields.
    static DatetimeFieldTable extended_datetime_fields(const DatetimeFieldTable& parent, const DatetimeFieldTable& rows);

private:
    // A number as the text of its whole value, and that text with zeros in front up to `width`
    // characters (six at most), for the fields of a datetime's text.
    std::string whole_number_text(const std::string& number) const;
    std::string zero_padded(const std::string& number, int width) const;
    using IntegerBits = std::string (SQLDialect::*)(const std::string&, const std::string&) const;
    // The integer operator `bits` of two whole numbers of dtypes `dtype_1` and `dtype_2`.
    std::string bits_of(IntegerBits bits, const std::string& op_1, const std::string& op_2, const DType& dtype_1,
                        const DType& dtype_2) const;
    // The row of `field`, or the not-built error of `operation`.
    std::string datetime_field(DatetimeField field, std::string_view operation, const Value& params_list) const;
};

// --- pandas offset conversions, shared by every dialect ------------------------------------

// The offset's multiple and its SQL unit ("second", "minute", "hour", "day", "week", "month",
// "quarter", "year").
std::pair<int64_t, std::string> pandas_offset_to_n_and_sql_unit(const Offset& offset);
// The offset's length in seconds; months, quarters and years by their longest length, or by
// their average length when `average_seconds` is set.
int64_t pandas_offset_to_seconds(const Offset& offset, bool average_seconds = false);
// "%Y-%m-%d %H:%M:%S" of the last day of the week (ending Sunday), month, quarter or year that
// holds `start_val`, at start_val's own time of day; start_val itself for any other unit.
std::string pandas_start_val_to_end_period(const Value& start_val, const std::string& unit);

}  // namespace marlix
