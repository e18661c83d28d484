/*
 * Helpers that turn runtime values and dtypes into the pieces SQL generation needs: date and time
 * text, Python truth, column names, cast kinds, reductions and ready SQL fragments. The functions
 * hold no mutable state; each works from its arguments alone. Option and parameter readers return
 * pointers or references into the value passed in, so that value must outlive the result. Absent
 * options come back as nullptr, nullopt or false, while malformed map and concatenation parameters
 * raise. The SQL builders paste their string arguments in verbatim, so callers supply finished
 * expressions.
 */
#include "dialects/base/internal.h"

#include <algorithm>
#include <cstdio>

#include "model/text.h"

namespace marlix::sql_dialect_detail {

namespace {

constexpr int64_t ns_per_day = 86400LL * 1000000000LL;

// Built-in division truncates toward zero; this subtracts one when there is a remainder and the
// signs differ. So floor_div(-1, 146097) is -1, not 0, which keeps dates before the epoch in the
// right era. b must not be zero.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Howard Hinnant's civil calendar algorithms.
CivilDate civil_from_days(int64_t days) {
    // Moves the origin from 1970-01-01 to 0000-03-01. With years starting in March, the leap day
    // falls at the end of a year. Day 0 becomes 719468, giving era 4, doe 135080, yoe 369, doy 306
    // and mp 10, which is 1970-01-01.
    days += 719468;
    int64_t era = floor_div(days, 146097);
    int64_t doe = days - era * 146097;
    // Takes out the leap days before dividing by 365. The last term matters only on the final day
    // of an era: doe 146096 gives 145999 / 365 = 399, where leaving it out would give 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began in the previous calendar
    // year, so they need the year raised by one.
    return {m <= 2 ? y + 1 : y, static_cast<int>(m), static_cast<int>(d)};
}

// Inverse of civil_from_days. Month must be 1 to 12. Day is simply added and not checked against
// the month's length, so January 32 gives the same number as February 1.
int64_t days_from_civil(int64_t year, int month, int day) {
    year -= month <= 2;
    int64_t era = floor_div(year, 400);
    int64_t yoe = year - era * 400;
    // Counts days since March 1. The term (153 * m + 2) / 5 is the number of days before month m,
    // with March as 0: April gives 155 / 5 = 31.
    int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Rounds down, so -1 ns belongs to day -1 and not to day 0.
int64_t floor_days(int64_t ns) { return floor_div(ns, ns_per_day); }

std::string format_date(int64_t days) {
    CivilDate date = civil_from_days(days);
    char text[32];
    // Years are padded to at least four characters; longer years are printed in full.
    std::snprintf(text, sizeof(text), "%04lld-%02d-%02d", static_cast<long long>(date.year), date.month, date.day);
    return text;
}

std::string format_time_of_day(int64_t ns) {
    // Removing the floored day leaves a remainder from zero up to just under one day, even for
    // negative input: -1 ns becomes 86399 seconds, or 23:59:59. Fractions of a second are dropped.
    int64_t seconds = (ns - floor_days(ns) * ns_per_day) / 1000000000LL;
    char text[48];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

// Follows Python's rules: zero and empty text, sequences and mappings are false. Null kinds other
// than NaN and NaT give false without raising.
bool python_truth(const Value& value) {
    // nan and NaT are truthy; None is not, and pandas refuses the truth of NA.
    if (value.is<Null>()) return value.as<Null>().kind == NullKind::NaN || value.as<Null>().kind == NullKind::NaT;
    if (value.is<bool>()) return value.as<bool>();
    if (value.is<int64_t>()) return value.as<int64_t>() != 0;
    if (value.is<uint64_t>()) return value.as<uint64_t>() != 0;
    // A NaN held as a double compares unequal to zero, so it is true here too, in line with the
    // null NaN above.
    if (value.is<double>()) return value.as<double>() != 0.0;
    if (value.is_text()) return !value.text().empty();
    if (value.is<Sequence>()) return !value.items().empty();
    if (value.is<Mapping>()) return !value.as<Mapping>().keys.empty();
    // Kinds not tested above, such as dates and timestamps, are true whatever they hold.
    return true;
}

// A date gets a midnight suffix so that it has the same shape as a timestamp name. Timestamps use
// wall time cut to whole seconds, so two that differ only below a second share one name. Only None
// becomes "na"; other nulls fall through to python_str().
std::string column_name_from_value(const Value& value) {
    if (value.is<Null>() && value.as<Null>().kind == NullKind::None) return "na";
    if (value.is<Date>()) return value.as<Date>().text + " 00:00:00";
    if (value.is<Timestamp>()) {
        int64_t wall = value.as<Timestamp>().wall_ns;
        return format_date(floor_days(wall)) + " " + format_time_of_day(wall);
    }
    if (value.is_text()) return value.text();
    return value.python_str();
}

bool is_none(const Value& value) { return value.is<Null>() && value.as<Null>().kind == NullKind::None; }

std::string cast_kind(const DType& dtype) {
    // Exact names win over the dtype's flags and kind below. "datetime" is folded into "date", the
    // same result the is_datetime() test gives.
    static const std::vector<std::string> names = {"date", "str", "bool", "int", "float", "category", "datetime"};
    for (const auto& name : names) {
        if (dtype.name == name) return name == "datetime" ? "date" : name;
    }
    // Tested ahead of the other flags, so a dtype that also satisfies a later test still counts as
    // a category.
    if (dtype.is_categorical) return "category";
    if (dtype.is_datetime()) return "date";
    if (dtype.is_timedelta()) return "timedelta";
    if (dtype.is_bool() || dtype.name == "boolean") return "bool";
    if (dtype.is_integer()) return "int";
    if (dtype.is_float()) return "float";
    // U, S and O are NumPy's kind codes for unicode, bytes and object; all three are cast as text.
    // A dtype that matches nothing keeps its own name as the result.
    if (dtype.kind == 'U' || dtype.kind == 'S' || dtype.kind == 'O' || dtype.is_string()) return "str";
    return dtype.name;
}

bool contains_name(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names) {
        if (n == name) return true;
    }
    return false;
}

// Only None counts as absent. Another null, such as NaN, is not a mapping and raises a type error
// that uses what as its subject.
const Mapping* mapping_or_none(const Value& value, std::string_view what) {
    if (is_none(value)) return nullptr;
    if (!value.is<Mapping>()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         std::string(what) + " must be a mapping, got " + value.kind_name());
    }
    return &value.as<Mapping>();
}

// A null of any kind counts as unset, and the scan goes on past a matching key whose value is
// null. Options that are not a mapping give nullptr, so lookups can be chained without checking
// first. Use option_entry when a NaN or similar null must be seen.
const Value* option_value(const Value& options, std::string_view key) {
    if (!options.is<Mapping>()) return nullptr;
    const Mapping& entries = options.as<Mapping>();
    for (size_t i = 0; i < entries.keys.size(); ++i) {
        if (entries.keys[i].is_text() && entries.keys[i].text() == key && !entries.values[i].is_null()) {
            return &entries.values[i];
        }
    }
    return nullptr;
}

bool is_unique_function(const Value& function) {
    return function.is<FunctionId>() && function.as<FunctionId>().is(GROUPBY_FUNCTIONS::UNIQUE);
}

namespace {

// Reads kwargs["unique_dtypes"][name], which must be a list of three texts: dtype name,
// one-character kind and time zone. Any other shape gives nullopt, not an error.
std::optional<DType> unique_element_dtype(const Value& kwargs, const std::string& name) {
    const Value* dtypes = option_value(kwargs, "unique_dtypes");
    const Value* parts = dtypes ? option_value(*dtypes, name) : nullptr;
    if (!parts || !parts->is_list() || parts->items().size() != 3) return std::nullopt;
    const auto& items = parts->items();
    // The length test on the second item is what makes taking its first character below valid.
    if (!items[0].is_text() || !items[1].is_text() || items[1].text().size() != 1 || !items[2].is_text()) {
        return std::nullopt;
    }
    DType dtype;
    dtype.name = items[0].text();
    dtype.kind = items[1].text()[0];
    dtype.tz = items[2].text();
    return dtype;
}

}  // namespace

// Results keep the mapping's order, and keys that are not text are skipped. A column without a
// usable element dtype is still listed, paired with nullopt.
std::vector<std::pair<std::string, std::optional<DType>>> unique_aggregates(const Value& aggregation_function_map,
                                                                            const Value& kwargs) {
    std::vector<std::pair<std::string, std::optional<DType>>> found;
    if (!aggregation_function_map.is<Mapping>()) return found;
    const Mapping& functions = aggregation_function_map.as<Mapping>();
    for (size_t i = 0; i < functions.keys.size(); ++i) {
        if (!is_unique_function(functions.values[i]) || !functions.keys[i].is_text()) continue;
        const std::string& name = functions.keys[i].text();
        found.emplace_back(name, unique_element_dtype(kwargs, name));
    }
    return found;
}

// Gives a name only when unique is the sole aggregation and its column is not also a grouping key.
// The size test comes first because the tests after it read entry 0.
std::optional<std::string> lone_unique_column(const Value& aggregation_function_map,
                                              const std::vector<std::string>& group_by_columns) {
    if (!aggregation_function_map.is<Mapping>()) return std::nullopt;
    const Mapping& functions = aggregation_function_map.as<Mapping>();
    if (functions.keys.size() != 1 || !functions.keys[0].is_text() || !is_unique_function(functions.values[0])) {
        return std::nullopt;
    }
    if (contains_name(group_by_columns, functions.keys[0].text())) return std::nullopt;
    return functions.keys[0].text();
}

// Keeps one row per distinct group, with the smallest order value as its position. Keys {a}, value
// b, identity {c}, order o, position p and source t give "SELECT a, b, MIN(o) AS p FROM t GROUP BY
// a, b, c". Identity columns are grouped on but not selected, so they can split a pair into
// several rows. A non-empty where must bring its own leading space and keyword.
std::string distinct_pairs(const std::string& source, const std::string& where, const std::vector<std::string>& keys,
                           const std::string& value, const std::vector<std::string>& identity,
                           const std::string& order, const std::string& position) {
    std::vector<std::string> pair = keys;
    pair.push_back(value);
    std::vector<std::string> grouping = pair;
    grouping.insert(grouping.end(), identity.begin(), identity.end());
    return "SELECT " + join(pair, ", ") + ", MIN(" + order + ") AS " + position + " FROM " + source + where +
           " GROUP BY " + join(grouping, ", ");
}

// Unlike option_value, hides only None, so a NaN or other null is returned to the caller. The
// first matching key settles the result, even when its value is None.
const Value* option_entry(const Value& options, std::string_view key) {
    if (!options.is<Mapping>()) return nullptr;
    const Mapping& entries = options.as<Mapping>();
    for (size_t i = 0; i < entries.keys.size(); ++i) {
        if (entries.keys[i].is_text() && entries.keys[i].text() == key) {
            const Value& value = entries.values[i];
            if (value.is<Null>() && value.as<Null>().kind == NullKind::None) return nullptr;
            return &value;
        }
    }
    return nullptr;
}

bool option_lists(const Value& options, std::string_view key, const std::string& name) {
    const Value* entry = option_value(options, key);
    if (!entry) return false;
    // A plain boolean answers for every name at once; a list answers only for the names in it.
    if (entry->is<bool>()) return entry->as<bool>();
    if (!entry->is_list()) return false;
    for (const auto& item : entry->items()) {
        if (item.is_text() && item.text() == name) return true;
    }
    return false;
}

const Value* fill_value_of(const Value& value_dict, const std::string& label) {
    const Mapping* mapping = mapping_or_none(value_dict, "fillna() values");
    const Value* value = nullptr;
    if (mapping) {
        for (size_t i = 0; i < mapping->keys.size(); ++i) {
            // There is no early exit, so the last equal key wins. Keys are compared with
            // python_equal, not as text. The value found may itself be null, which differs from
            // the nullptr returned when no key matches.
            if (python_equal(mapping->keys[i], Value(label))) value = &mapping->values[i];
        }
    }
    return value;
}

const std::vector<Value>& map_parameters(const Value& params_list) {
    if (!params_list.is_list()) {
        raise_runtime_error(ErrorCode::MAP_FUNCTION_MALFORMED,
                            "Marlix Internal Error: map function parameters are not a list: " +
                                params_list.python_str());
    }
    return params_list.items();
}

// Only the first parameter is read, so longer lists are accepted. An empty list raises an index
// error, while something that is not a list raises a runtime error in map_parameters.
const std::string& map_column(const Value& params_list) {
    const auto& items = map_parameters(params_list);
    if (items.empty()) {
        raise(ExceptionKind::Index, ErrorCode::MAP_FUNCTION_MALFORMED,
              "Marlix Internal Error: map function parameters lack the column");
    }
    return items[0].text();
}

// Demands exactly two parameters. Both pointers refer to items inside params_list, so they must
// not be kept beyond its life.
std::pair<const std::string*, const Value*> map_column_and_argument(const Value& params_list) {
    const auto& items = map_parameters(params_list);
    if (items.size() != 2) {
        raise_value_error(ErrorCode::MAP_FUNCTION_MALFORMED,
                          "Marlix Internal Error: expected 2 map function parameters, got " +
                              std::to_string(items.size()));
    }
    return {&items[0].text(), &items[1]};
}

// Brings two function enums down to one set of reductions, so GROUPBY_FUNCTIONS::ANY and
// REDUCE_FUNCTION::LOGICAL_OR both give LogicalOr. The kind has to be checked before the cast,
// since the number means something only within its own enum. Values that are not function ids and
// functions without a case give nullopt, which callers must handle.
std::optional<Reduction> reduction_of(const Value& function) {
    if (!function.is<FunctionId>()) return std::nullopt;
    const FunctionId& f = function.as<FunctionId>();
    if (f.kind == EnumKind::REDUCE_FUNCTION) {
        switch (static_cast<REDUCE_FUNCTION>(f.number)) {
            case REDUCE_FUNCTION::SUM: return Reduction::Sum;
            case REDUCE_FUNCTION::BOOL_COUNT: return Reduction::BoolCount;
            case REDUCE_FUNCTION::COUNT: return Reduction::Count;
            case REDUCE_FUNCTION::COUNT_UNIQUE_INCLUDING_NULL: return Reduction::CountUniqueIncludingNull;
            case REDUCE_FUNCTION::COUNT_UNIQUE_EXCLUDING_NULL: return Reduction::CountUniqueExcludingNull;
            case REDUCE_FUNCTION::MEAN: return Reduction::Mean;
            case REDUCE_FUNCTION::MEDIAN: return Reduction::Median;
            case REDUCE_FUNCTION::MODE: return Reduction::Mode;
            case REDUCE_FUNCTION::STANDARD_DEVIATION: return Reduction::StandardDeviation;
            case REDUCE_FUNCTION::KURTOSIS: return Reduction::Kurtosis;
            case REDUCE_FUNCTION::SEM: return Reduction::Sem;
            case REDUCE_FUNCTION::SKEW: return Reduction::Skew;
            case REDUCE_FUNCTION::VARIANCE: return Reduction::Variance;
            case REDUCE_FUNCTION::CORR: return Reduction::Corr;
            case REDUCE_FUNCTION::COV: return Reduction::Cov;
            case REDUCE_FUNCTION::MIN: return Reduction::Min;
            case REDUCE_FUNCTION::MAX: return Reduction::Max;
            case REDUCE_FUNCTION::LOGICAL_OR: return Reduction::LogicalOr;
            case REDUCE_FUNCTION::LOGICAL_AND: return Reduction::LogicalAnd;
            case REDUCE_FUNCTION::PERCENTILE: return Reduction::Percentile;
            case REDUCE_FUNCTION::STR_CAT: return Reduction::StrCat;
            case REDUCE_FUNCTION::CONSTANT_ZERO: return Reduction::ConstantZero;
            case REDUCE_FUNCTION::PROD: return Reduction::Prod;
            case REDUCE_FUNCTION::MOST_FREQUENT: return Reduction::MostFrequent;
            case REDUCE_FUNCTION::MOST_FREQUENT_COUNT: return Reduction::MostFrequentCount;
            default: return std::nullopt;
        }
    }
    if (f.kind == EnumKind::GROUPBY_FUNCTIONS) {
        switch (static_cast<GROUPBY_FUNCTIONS>(f.number)) {
            case GROUPBY_FUNCTIONS::SUM: return Reduction::Sum;
            case GROUPBY_FUNCTIONS::COUNT: return Reduction::Count;
            case GROUPBY_FUNCTIONS::UNIQUE: return Reduction::Unique;
            case GROUPBY_FUNCTIONS::MEAN: return Reduction::Mean;
            case GROUPBY_FUNCTIONS::MEDIAN: return Reduction::Median;
            case GROUPBY_FUNCTIONS::STD: return Reduction::StandardDeviation;
            case GROUPBY_FUNCTIONS::SEM: return Reduction::Sem;
            case GROUPBY_FUNCTIONS::SKEW: return Reduction::Skew;
            case GROUPBY_FUNCTIONS::VAR: return Reduction::Variance;
            case GROUPBY_FUNCTIONS::CORR: return Reduction::Corr;
            case GROUPBY_FUNCTIONS::COV: return Reduction::Cov;
            case GROUPBY_FUNCTIONS::MIN: return Reduction::Min;
            case GROUPBY_FUNCTIONS::MAX: return Reduction::Max;
            case GROUPBY_FUNCTIONS::PROD: return Reduction::Prod;
            case GROUPBY_FUNCTIONS::ANY: return Reduction::LogicalOr;
            case GROUPBY_FUNCTIONS::ALL: return Reduction::LogicalAnd;
            case GROUPBY_FUNCTIONS::QUANTILE: return Reduction::Percentile;
            case GROUPBY_FUNCTIONS::NOOP: return Reduction::Noop;
            case GROUPBY_FUNCTIONS::SIZE: return Reduction::Size;
            case GROUPBY_FUNCTIONS::FIRST: return Reduction::First;
            case GROUPBY_FUNCTIONS::LAST: return Reduction::Last;
            case GROUPBY_FUNCTIONS::IDXMIN: return Reduction::IdxMin;
            case GROUPBY_FUNCTIONS::IDXMAX: return Reduction::IdxMax;
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// Takes exactly two items, the separator and then the missing-value text. The two length errors
// use the wording of Python's tuple unpacking.
std::pair<std::optional<std::string>, std::optional<std::string>> concatenation_parameters(const Value& params_list) {
    if (!params_list.is<Sequence>()) {
        raise_value_error(ErrorCode::CONCATENATION_PARAMETERS_MALFORMED,
                          "cannot unpack " + params_list.kind_name() +
                              " into the separator and the missing-value text of a concatenation");
    }
    const auto& items = params_list.items();
    if (items.size() > 2) {
        raise_value_error(ErrorCode::CONCATENATION_PARAMETERS_MALFORMED, "too many values to unpack (expected 2)");
    }
    if (items.size() < 2) {
        raise_value_error(ErrorCode::CONCATENATION_PARAMETERS_MALFORMED,
                          "not enough values to unpack (expected 2, got " + std::to_string(items.size()) + ")");
    }
    // Null becomes nullopt, which stays distinct from an empty text.
    const auto text_or_absent = [](const Value& item) -> std::optional<std::string> {
        if (item.is_null()) return std::nullopt;
        return item.text();
    };
    return {text_or_absent(items[0]), text_or_absent(items[1])};
}

// Builds SQL that wraps an integer into the signed 64-bit range, as two's complement overflow
// does. It shifts by 2^63, reduces modulo 2^64 and shifts back, so 2^63 becomes -2^63. The second
// addition and modulo handle engines whose % keeps a negative sign: -2^63 - 1 gives -1, then 2^64
// - 1, then 2^63 - 1. Intermediate values can approach 2^65, so the expression needs a type wider
// than 64 bits.
std::string wrapped_to_int64(const std::string& expression) {
    return "CAST(((((" + expression +
           ") + 9223372036854775808) % 18446744073709551616 + 18446744073709551616) % 18446744073709551616) - "
           "9223372036854775808 AS BIGINT)";
}

// In compensated summation an infinity turns the correction term into NaN, which spoils the next
// addition. The SQL therefore yields nan when a non-null value follows the first infinity in
// order, and reduced otherwise. For 1, inf, 2 at orders 1 to 3, 2 < 3 gives nan; for 1, 2, inf, 3
// < 3 fails and reduced stands. With no infinity MIN is NULL, so the comparison is not true and
// ELSE applies.
std::string compensated_float_sum(const std::string& reduced, const std::string& column, const std::string& order,
                                  const std::string& infinity, const std::string& nan) {
    return "CASE WHEN MIN(CASE WHEN ABS(" + column + ") = " + infinity + " THEN " + order + " END) < MAX(CASE WHEN " +
           column + " IS NOT NULL THEN " + order + " END) THEN " + nan + " ELSE " + reduced + " END";
}

}  // namespace marlix::sql_dialect_detail
