#pragma once
// Helpers shared by the default dialect's source files.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/errors.h"
#include "model/value.h"

namespace marlix {
class SQLDialect;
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
// The column name pandas' get_dummies and pivot derive from a value: "na" for None, the
// "%Y-%m-%d %H:%M:%S" text of a date or timestamp, text unchanged, str() of anything else.
std::string column_name_from_value(const Value& value);

// The order and default row-label columns that every plan carries.
inline constexpr std::string_view order_column = "_MARLIX_ROW_NUMBER_";
inline constexpr std::string_view row_labels_column = "_MARLIX_ROW_LABELS_";

// Whether a value is Python's None.
bool is_none(const Value& value);
bool contains_name(const std::vector<std::string>& names, std::string_view name);
// The mapping a value holds, or nullptr for None; any other value is refused (`what` names it).
const Mapping* mapping_or_none(const Value& value, std::string_view what);

// `column` with every match of each pattern, in turn, replaced by the text at the same place
// of `values`; `flags` follows the replacement (the dialect's "every match").
std::string nested_regex_replace(const SQLDialect& dialect, const std::string& column, const Value& patterns,
                                 const Value& values, const std::string& flags);
// The value a mapping of options (keyword arguments) holds under `key`, or nullptr when it
// holds none or None there, or is no mapping.
const Value* option_value(const Value& options, std::string_view key);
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
std::string qualify_nth_clause(const std::string& by, const std::string& order_column_sql, const std::vector<int64_t>& n);
std::string qualify_head_or_tail_clause(const std::string& by, const std::string& order_column, int64_t n, bool head);

}  // namespace marlix::sql_dialect_detail
