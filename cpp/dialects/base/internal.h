#pragma once
// Helpers shared by the default dialect's source files.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialects/base/sql_dialect.h"
#include "model/errors.h"
#include "model/value.h"

namespace marlix {
class SQLDialect;
struct NamedDTypes;
struct UnionAllData;
}

namespace marlix::sql_dialect_detail {

struct CivilDate {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};

// Days since 1970-01-01 to a proleptic Gregorian date and back.
CivilDate civil_from_days(int64_t days);
int64_t days_from_civil(int64_t year, int month, int day);
// Days since 1970-01-01 of a nanosecond reading, rounded down.
int64_t floor_days(int64_t ns);
// "%Y-%m-%d" and "%H:%M:%S" of a wall-clock reading in nanoseconds since the epoch.
std::string format_date(int64_t days);
std::string format_time_of_day(int64_t ns);

// Python's truth value of a plain value.
bool python_truth(const Value& value);
// Every character Python's str.isspace() accepts: what pandas' strip removes by default.
const Value& python_whitespace();
// The column name pandas' get_dummies and pivot derive from a value: "na" for None, the
// "%Y-%m-%d %H:%M:%S" text of a date or timestamp, text unchanged, str() of anything else.
std::string column_name_from_value(const Value& value);

// The order and default row-label columns that every plan carries.
inline constexpr std::string_view order_column = "_MARLIX_ROW_NUMBER_";
inline constexpr std::string_view row_labels_column = "_MARLIX_ROW_LABELS_";

// Whether a value is Python's None.
bool is_none(const Value& value);
bool contains_name(const std::vector<std::string>& names, std::string_view name);
// The kind of an astype() source or target: "date", "str", "bool", "int", "float", "timedelta",
// "category", or else the dtype's name.
std::string cast_kind(const DType& dtype);
// The mapping a value holds, or nullptr for None; any other value is refused (`what` names it).
const Mapping* mapping_or_none(const Value& value, std::string_view what);

// `column` with every match of each pattern, in turn, replaced by the text at the same place
// of `values`; `flags` follows the replacement (the dialect's "every match").
std::string nested_regex_replace(const SQLDialect& dialect, const std::string& column, const Value& patterns,
                                 const Value& values, const std::string& flags);
// The same with each replacement written by `step` (the text so far, a pattern, its replacement).
std::string nested_regex_replace(
    const SQLDialect& dialect, const std::string& column, const Value& patterns, const Value& values,
    const std::function<std::string(const std::string&, const std::string&, const std::string&)>& step);
// Pieces of the join statements that every dialect writing one shares (join_parts.cpp).
// Whether join keys of pandas dtype `key_dtype` ("": not known) hold no missing value:
// integers and booleans.
bool key_holds_no_missing_value(const std::string& key_dtype);
// The "_merge" column of a merge's indicator over the joined rows' order columns `L`, `R`.
std::string merge_indicator_column(const SQLDialect& dialect, const std::string& how, const std::string& L,
                                   const std::string& R);
// A join on row labels: each row-label column of `label_names` as the joined rows give it (a
// row keeps its left label, a right row without a partner its right one), added to
// `inner_columns`; the quoted names added to `label_columns`.
void add_join_label_columns(const SQLDialect& dialect, const std::vector<std::string>& label_names,
                            const std::vector<std::string>& quoted_left_keys,
                            const std::vector<std::string>& quoted_right_keys, const std::string& how,
                            std::vector<std::string>& inner_columns, std::vector<std::string>& label_columns);
// The statement over the joined rows `rows`: the selected columns, both order columns, the
// indicator (if any), the order and the row labels, cut to the rows asked for where
// `row_count` is given.
std::string join_result_statement(const SQLDialect& dialect, const std::vector<std::string>& select_list,
                                  const std::string& L, const std::string& R, const std::string& indicator_clause,
                                  const std::string& order_expression, const std::string& result_order,
                                  const std::vector<std::string>& label_columns, const std::string& rows,
                                  int64_t first_row, std::optional<int64_t> row_count);
// The inputs of a union stacked, each input's columns in the order of `column_names`, then its
// row labels, its order column and its place among the inputs (_TABLE_ORDER_).
std::string union_all_statement(const SQLDialect& dialect, const std::vector<UnionAllData>& node_data_list,
                                const std::vector<std::string>& column_names,
                                const std::vector<std::string>& row_labels_column_names,
                                const std::string& order_column_name, const NamedDTypes& new_dtypes);
// The keyword arguments and function map of a group-by: the entry `key` (nullptr when absent
// or None), its truth, whether it lists `name`; the function the map gives a column (nullptr
// for none), the map's column names, and whether every function is one of `members`.
const Value* keyword(const Value& kwargs, std::string_view key);
bool keyword_truth(const Value& kwargs, std::string_view key, bool absent);
bool keyword_lists(const Value& kwargs, std::string_view key, const std::string& name);
const FunctionId* function_of(const Value& aggregation_function_map, const std::string& name);
std::vector<std::string> map_keys(const Value& aggregation_function_map);
bool all_functions_are(const Value& aggregation_function_map, std::initializer_list<GROUPBY_FUNCTIONS> members);
// The keys a group-by orders its groups by: the quoted key, or the position of its value among
// the categories the keyword "key_categories" gives it.
std::vector<std::string> group_order_keys(const SQLDialect& dialect, const std::vector<std::string>& group_by_columns,
                                          const Value& aggregation_function_kwargs);
// For a reader that does not follow the groups' order (a reduction of their values, asked for
// by the keyword "in_any_order"): the order value of every group alike, a 0 of `bigint_type`
// as `result_order` (quoted), with no window numbering them all; nullopt where the groups are
// to be numbered.
std::optional<std::string> unnumbered_groups_order(const Value& aggregation_function_kwargs, const std::string& result_order,
                                                   const std::string& bigint_type);
// What a dialect writes its own way in an as-of join: the match of a pair of by-columns (their
// quoted names, of the left and the right input; missing matching missing), a key moved by the
// tolerance (earlier or later), the distance of two keys, and a descending sort key with its
// missing values last.
struct AsofForms {
    std::function<std::string(const std::string& l, const std::string& r)> by_match;
    std::function<std::string(const std::string& key, bool later)> moved_by_tolerance;
    std::function<std::string(const std::string& lk, const std::string& rk)> distance;
    std::function<std::string(const std::string& expr)> descending_nulls_last;
};
// The conditions a right row meets to partner a left row in an as-of join, and the order that
// ranks the partners (the first is taken); a direction other than backward, forward or nearest,
// or more than one key a side, is refused.
std::pair<std::vector<std::string>, std::string> asof_conditions_and_rank(
    const SQLDialect& dialect, const std::vector<std::string>& left_on, const std::vector<std::string>& right_on,
    const std::optional<std::vector<std::string>>& left_by, const std::optional<std::vector<std::string>>& right_by,
    bool has_tolerance, bool allow_exact_matches, const std::string& direction,
    const std::string& right_order_column_name, const AsofForms& forms);
// The as-of join: each left row with the right row that ranks first by `rank` among those that
// meet `conditions`.
std::string asof_join_statement(const SQLDialect& dialect, const std::string& left_node_query,
                                const std::vector<std::string>& left_node_columns,
                                const std::string& right_node_query,
                                const std::vector<std::string>& right_node_columns,
                                const std::string& left_order_column_name, const std::string& right_order_column_name,
                                const std::string& result_order_column_name,
                                const std::vector<std::string>& conditions, const std::string& rank);
// The input with one more column for each window a reduction is read from, and the name of
// the n-th such column (see SQLDialect::windowed_reduction).
std::string with_windows(const SQLDialect& dialect, const std::string& input, const std::vector<std::string>& windows);
std::string window_column(const SQLDialect& dialect, size_t n);
// The value a mapping of options (keyword arguments) holds under `key`, or nullptr when it
// holds none or None there, or is no mapping.
const Value* option_value(const Value& options, std::string_view key);
// Whether a group-by function is unique() (a group's distinct values).
bool is_unique_function(const Value& function);
// The columns a group-by's map asks unique() of (a group's distinct values), in its order, each
// with its element dtype as the caller describes it under "unique_dtypes" ([str(dtype), its
// NumPy kind, its time zone]), none where it is not told.
std::vector<std::pair<std::string, std::optional<DType>>> unique_aggregates(const Value& aggregation_function_map,
                                                                            const Value& kwargs);
// The column whose distinct values are all a group-by's map asks (unique() of one column that is
// no key, beside no other aggregate), which are listed from the distinct (keys, value) pairs,
// grouped below the list with no window over the rows; none where the map asks more, whose
// other aggregates read the rows the pairs fold.
std::optional<std::string> lone_unique_column(const Value& aggregation_function_map,
                                              const std::vector<std::string>& group_by_columns);
// The distinct (keys, value) pairs of the rows of `source` (a FROM item) that `where` keeps,
// told apart by `identity` too where the database's equality of values is not pandas', each with
// its first row (the least of `order`) as `position`; all names quoted.
std::string distinct_pairs(const std::string& source, const std::string& where, const std::vector<std::string>& keys,
                           const std::string& value, const std::vector<std::string>& identity,
                           const std::string& order, const std::string& position);
// The value of `key` in `options`, or nullptr where it is absent or None, as `options.get(key)`
// reads it: any other missing value is a value.
const Value* option_entry(const Value& options, std::string_view key);
// Whether the option `key` lists `name` among its texts (or is true, for every name).
bool option_lists(const Value& options, std::string_view key, const std::string& name);
// The fill value that a fillna mapping gives `label`, or nullptr when it gives none.
const Value* fill_value_of(const Value& value_dict, const std::string& label);

// The parameter list of a map function, its column expression at position 0 ("{0}" in a
// template), and the two elements of a (column, argument) list.
const std::vector<Value>& map_parameters(const Value& params_list);
const std::string& map_column(const Value& params_list);
std::pair<const std::string*, const Value*> map_column_and_argument(const Value& params_list);

// The QUALIFY clause that keeps the rows at positions `n` of each group (negative: from the
// end), and the one that keeps the first (head) or last rows of each group, as pandas'
// head(n) and tail(n) keep them.
// A group's sum (or mean) `reduced` of the float column `column` as pandas adds it, with a
// running compensation that an infinite value makes NaN: a value after the first infinite one
// (by `order`) makes it `nan`.
std::string compensated_float_sum(const std::string& reduced, const std::string& column, const std::string& order,
                                  const std::string& infinity, const std::string& nan);
// A whole number of any size as NumPy's 64-bit arithmetic gives it: wrapped around modulo
// 2**64, with a modulo that keeps the dividend's sign (hence the second one).
std::string wrapped_to_int64(const std::string& expression);
std::string qualify_nth_clause(const std::string& by, const std::string& order_column_sql, const std::vector<int64_t>& n);
// The condition of that clause alone, true for a row at one of the positions `n` of its group
// (its window functions want a select list, or QUALIFY, to stand in).
std::string nth_position_condition(const std::string& by, const std::string& order_column_sql,
                                   const std::vector<int64_t>& n);
std::string qualify_head_or_tail_clause(const std::string& by, const std::string& order_column, int64_t n, bool head);

using ::marlix::Reduction;
// The reduction a function names (none for a function of neither enumeration, or one that
// names none).
std::optional<Reduction> reduction_of(const Value& function);
// The separator and the missing-value text of a concatenation (str.cat), each absent or a
// text; a list of another length fails as unpacking it into two would (a ValueError).
std::pair<std::optional<std::string>, std::optional<std::string>> concatenation_parameters(const Value& params_list);

// What a dialect writes its own way in the windows through a self cross join: the floating
// type, the count of a group's rows that meet a condition, and the exact quantile and median
// of a group's values.
struct CrossJoinForms {
    std::string double_type;
    std::function<std::string(const std::string& condition)> count_where;
    // The quantile `q` (`q_text` its literal) of `values`.
    std::function<std::string(const std::string& values, const std::string& q_text, const Value& q)> quantile;
    std::function<std::string(const std::string& values)> median;
    // Where a database has no aggregate of the quantile (T-SQL's PERCENTILE_CONT is a window
    // only), every aggregate of the window rows is a window over the current row's rows
    // (`partition` its position), and the statement keeps one joined row per current row in
    // place of grouping; none: the aggregates of a GROUP BY.
    std::function<std::string(const std::string& aggregate, const std::string& partition)> over_window = nullptr;
    // The larger of a value and 0; none: GREATEST.
    std::function<std::string(const std::string& value)> at_least_zero = nullptr;
    // The remainder of two whole numbers; none: MOD.
    std::function<std::string(const std::string& dividend, const std::string& divisor)> remainder = nullptr;
    // A number raised to a power; none: POWER.
    std::function<std::string(const std::string& base, const std::string& exponent)> power = nullptr;
};
// One output column of a window through a self cross join (`kwargs` the window's settings).
std::string cross_join_window_column(const SQLDialect& dialect, const std::string& col, const Value& kwargs,
                                     const CrossJoinForms& forms);
// The statement of the self cross join: the input numbered densely, joined with itself on the
// window's positions and grouped by the current row; `windowed`: the columns are windows over
// the current row's rows (CrossJoinForms::over_window), the numbered input is written where it
// is read (no WITH) and the joined row of the current row with itself is kept, in no order.
std::string cross_join_window_statement(const SQLDialect& dialect, const std::string& input_node_sql,
                                        const std::vector<std::string>& column_names,
                                        const std::vector<std::string>& column_expressions,
                                        const std::string& order_column_name,
                                        const std::vector<std::string>& row_labels_column_names, const Value& kwargs,
                                        bool windowed = false);

}  // namespace marlix::sql_dialect_detail
