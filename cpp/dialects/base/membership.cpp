// The default dialect: the expressions of isin, in Snowflake's SQL (variants and arrays).

#include <cmath>

#include "dialects/base/sql_dialect.h"
#include "model/errors.h"
#include "model/text.h"

namespace marlix {

namespace {

// Whether `value` is the missing value of a column of `column_type`: NaN in a numeric column,
// NaT in a datetime column, None in any other, booleans too (pandas holds booleans with missing
// values as objects, missing as None).
bool is_own_missing_marker(const Value& value, const DType& column_type) {
    const bool numbers = column_type.is_numeric() && column_type.kind != 'b';
    if (!value.is_null()) {
        return numbers && value.is<double>() && std::isnan(value.as<double>());
    }
    const NullKind kind = value.as<Null>().kind;
    if (column_type.kind == 'b') return kind == NullKind::None;
    if (column_type.is_numeric()) return kind == NullKind::NaN;
    if (column_type.is_datetime()) return kind == NullKind::NaT;
    return kind == NullKind::None;
}

bool is_missing(const Value& value) {
    return value.is_null() || (value.is<double>() && std::isnan(value.as<double>()));
}

}  // namespace

IsinLiterals SQLDialect::isin_literals(const DType& column_type, const Value& values) const {
    if (!values.is_list()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "isin() values must be a list, got " + values.kind_name());
    }
    IsinLiterals result;
    for (const auto& value : values.items()) {
        if (is_own_missing_marker(value, column_type)) {
            result.look_for_null = true;
        } else if (is_missing(value)) {
            continue;  // another kind of missing value matches nothing in this column
        } else if (value.is_text() || value.is_number() || value.is<bool>() || value.is<Timestamp>() ||
                   value.is<Date>() || value.is<Timedelta>()) {
            result.literals.push_back(format_value(value));
        } else {
            raise_not_implemented(ErrorCode::POSTGRES_ISIN_COLLECTION_UNSUPPORTED_VALUE,
                                  "Cannot apply isin to value " + value.python_str() + " of type " + value.kind_name());
        }
    }
    return result;
}

// An IN list over typed literals, never missing.
std::string SQLDialect::generate_isin_collection_expression(const std::string& column_name, const DType& column_type,
                                                            const Value& values) const {
    const IsinLiterals isin = isin_literals(column_type, values);
    const std::string quoted = format_name(column_name);
    const std::string missing = quoted + " IS NULL";
    if (isin.literals.empty()) return isin.look_for_null ? missing : "FALSE";
    const std::string present = quoted + " IS NOT NULL AND " + quoted + " IN (" + join(isin.literals, ", ") + ")";
    return isin.look_for_null ? "((" + present + ") OR " + missing + ")" : "(" + present + ")";
}

std::string SQLDialect::generate_dataframe_isin_series(const std::string& column_name) const {
    return "COALESCE(" + format_name(column_name) + " = " + format_name("_MARLIX_ISIN_VALUES_") + ", FALSE)";
}

std::string SQLDialect::generate_dataframe_isin_dataframe(const std::string& column_name, const DType&,
                                                          const DType&) const {
    return "COALESCE(" + format_name(column_name + "_isin_left") + " = " + format_name(column_name + "_isin_right") +
           ", FALSE)";
}

std::string SQLDialect::generate_isin_query_expression(const std::string& column_name, const std::string& values_query,
                                                       const std::string& values_column_name) const {
    const std::string quoted = format_name(column_name);
    const std::string value = format_name(values_column_name);
    const std::string values = "(" + values_query + ") AS MARLIX_VALUES";
    // The missing values are looked for apart: IN over a list that holds NULL is never false.
    return "CASE WHEN " + quoted + " IS NULL THEN EXISTS (SELECT 1 FROM " + values + " WHERE " + value +
           " IS NULL) ELSE " + quoted + " IN (SELECT " + value + " FROM " + values + " WHERE " + value +
           " IS NOT NULL) END";
}

std::string SQLDialect::generate_isin_present_query_expression(const std::string& column_name,
                                                               const std::string& values_query,
                                                               const std::string& values_column_name) const {
    const std::string value = format_name(values_column_name);
    return format_name(column_name) + " IN (SELECT " + value + " FROM (" + values_query + ") AS MARLIX_VALUES WHERE " +
           value + " IS NOT NULL)";
}

}  // namespace marlix
