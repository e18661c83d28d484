// The SQL Server dialect: astype() casts. The casts written are those whose T-SQL gives
// pandas' answer as it stands; every other pair of types is refused with the not-built error.

#include <optional>

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/errors.h"

namespace marlix {

using sql_dialect_detail::cast_kind;

namespace {

// The text whose failed cast to a whole number names NaN (the connection reads it back from the
// server's message).
constexpr const char* kNonFiniteToInteger = "non-finite value";
// The text whose failed cast names a value that does not convert (a text that holds no number):
// the client raises every server error as one kind, and the connection reads this back as
// pandas' ValueError.
constexpr const char* kNotConvertible = "a value that does not convert:";

bool has_option(const Value& options, std::string_view key) {
    if (!options.is<Mapping>()) return false;
    const Mapping& entries = options.as<Mapping>();
    for (size_t i = 0; i < entries.keys.size(); ++i) {
        if (entries.keys[i].is_text() && entries.keys[i].text() == key && !entries.values[i].is_null()) return true;
    }
    return false;
}

// The text of an option, or nothing where it is missing.
std::optional<std::string> text_option(const Value& options, std::string_view key) {
    const Value* value = has_option(options, key) ? sql_dialect_detail::option_value(options, std::string(key)) : nullptr;
    if (value == nullptr || !value->is_text()) return std::nullopt;
    return value->text();
}

// The nanoseconds of a datetime unit DATETIME2 holds exactly: days, seconds, milli- and
// microseconds.
std::optional<int64_t> nanoseconds_per(const std::string& unit) {
    if (unit == "D") return 86400000000000;
    if (unit == "s") return 1000000000;
    if (unit == "ms") return 1000000;
    if (unit == "us") return 1000;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> mssql_dialect::generate_casted_columns(const std::vector<std::string>& column_names,
                                                                const NamedDTypes& cast_from_map,
                                                                const NamedDTypes& cast_to_map,
                                                                const Value& options) const {
    for (const char* option : {"format", "errors", "datetime_text"}) {
        // errors="raise" is every cast's own behaviour: a value that does not convert fails.
        if (has_option(options, option) && !(std::string_view(option) == "errors" && text_option(options, option) == "raise")) {
            raise_not_implemented(not_built_code(), std::string("Marlix Internal Error: SQL Server astype() with ") +
                                                        option + " not implemented");
        }
    }
    const auto refuse = [](const std::string& from, const std::string& to) {
        raise_not_implemented(ErrorCode::ASTYPE_FROM_TYPE_NOT_SUPPORTED,
                              "Casting from " + from + " to " + to + " is not supported yet on SQL Server");
    };
    std::vector<std::string> expressions;
    expressions.reserve(column_names.size());
    for (const auto& column : column_names) {
        const std::string quoted = format_name(column);
        const DType* target = cast_to_map.find(column);
        if (!target) {
            expressions.push_back(quoted);
            continue;
        }
        const std::string to = cast_kind(*target);
        // The categories are the frame's dtype; the values stay as they are, except that a value
        // outside categories the caller gave is missing, as in pandas.
        if (to == "category") {
            const Value* given = sql_dialect_detail::option_value(options, "categories");
            const Value* categories = given ? sql_dialect_detail::option_value(*given, column) : nullptr;
            const DType* source = cast_from_map.find(column);
            if (!categories || categories->is_null()) {
                expressions.push_back(quoted);
            } else {
                expressions.push_back("CASE WHEN " +
                                      generate_isin_collection_expression(column, source ? *source : *target, *categories) +
                                      " = 1 THEN " + quoted + " END");
            }
            continue;
        }
        const DType* source = cast_from_map.find(column);
        if (!source) {
            raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                  "No current type for the column '" + column + "'");
        }
        const std::string from = cast_kind(*source);
        const bool nullable = target->is_extension;
        std::string expression;
        if (to == "float" && (from == "int" || from == "bool" || from == "float")) {
            expression = "CAST(" + quoted + " AS " + column_type(*target) + ")";
        } else if (to == "int" && (from == "int" || from == "bool")) {
            // A missing value of a nullable source stays missing only in a nullable target.
            if (!nullable && source->is_extension) refuse(source->name, target->name);
            expression = "CAST(" + quoted + " AS BIGINT)";
        } else if (to == "int" && from == "float" && !nullable) {
            // astype(int) truncates toward zero, as NumPy does; NaN has no integer, and fails as
            // pandas fails: the cast of a text that names it (built from the row's value, so
            // that it runs only for that row; SQL Server's floats hold no infinity).
            expression = "CASE WHEN " + quoted + " IS NULL THEN CAST(IIF(" + quoted + " IS NULL, N'" +
                         kNonFiniteToInteger + " NaN', NULL) AS BIGINT) ELSE CAST(IIF(" + quoted + " < 0, CEILING(" +
                         quoted + "), FLOOR(" + quoted + ")) AS BIGINT) END";
        } else if (to == "bool" && from == "bool") {
            expression = quoted;
        } else if (to == "bool" && (from == "int" || from == "float")) {
            // Truth as NumPy reads it: zero is false, anything else (NaN too) true; a nullable
            // target keeps a missing value missing.
            expression = std::string("CAST(CASE ") + (nullable ? "WHEN " + quoted + " IS NULL THEN NULL " : "") +
                         "WHEN " + quoted + " = 0 THEN 0 ELSE 1 END AS BIT)";
        } else if ((to == "int" || to == "float") && from == "str" && !nullable) {
            // A number read from its text, blanks around it allowed, as Python's int() and
            // float() read it. Any other text fails as pandas fails, and so does None made a
            // whole number (NaN as a float); SQL Server would read a blank text as 0.
            const std::string type = to == "int" ? "BIGINT" : column_type(*target);
            const std::string number = "TRY_CAST(" + quoted + " AS " + type + ")";
            expression = "CASE WHEN LEN(LTRIM(" + quoted + ")) > 0 AND " + number + " IS NOT NULL THEN " + number +
                         (to == "float" ? " WHEN " + quoted + " IS NULL THEN NULL" : "") + " ELSE CAST(N'" +
                         kNotConvertible + " ' + COALESCE(" + quoted + ", N'None') AS " + type + ") END";
        } else if (to == "bool" && from == "date" && !source->is_datetime_tz() && !nullable) {
            // NumPy's truth of a datetime is that of its count from the epoch: only the epoch
            // itself is false, NaT (the smallest count) true.
            expression = "CAST(CASE WHEN " + quoted + " = CAST('1970-01-01' AS DATETIME2) THEN 0 ELSE 1 END AS BIT)";
        } else if (to == "bool" && from == "str" && !source->is_extension && !nullable) {
            // NumPy's truth of a Python object: an empty text and None are false (LEN ignores
            // trailing blanks, which the 'x' keeps).
            expression = "CAST(CASE WHEN LEN(" + quoted + " + N'x') > 1 THEN 1 ELSE 0 END AS BIT)";
        } else if (to == "str" && from == "str") {
            expression = quoted;
        } else if (to == "str" && (from == "int" || from == "bool")) {
            const std::string text = from == "int" ? "CAST(" + quoted + " AS NVARCHAR(MAX))"
                                                   : "CASE WHEN " + quoted + " = 1 THEN N'True' WHEN " + quoted +
                                                         " = 0 THEN N'False' END";
            // str() of a missing value is its name; the nullable text dtype keeps it missing.
            expression = nullable ? text : "COALESCE(" + text + ", N'None')";
        } else if (to == "date" && from == "date" && !source->is_datetime_tz() && !target->is_datetime_tz()) {
            expression = quoted;
        } else if (to == "date" && from == "int" && !target->is_datetime_tz() &&
                   nanoseconds_per(text_option(options, "unit").value_or(target->unit)) && !has_option(options, "origin")) {
            // Whole numbers count the "unit" option's unit (else the target's) from the epoch.
            // DATETIME2 holds 100 nanoseconds: a count of nanoseconds is left to the refusal, not cut.
            const int64_t per = *nanoseconds_per(text_option(options, "unit").value_or(target->unit));
            expression = generate_datetime_from_epoch_nanoseconds(
                "CAST(" + quoted + " AS BIGINT) * " + std::to_string(per), *target);
        } else {
            refuse(source->name, target->name);
        }
        expressions.push_back(expression);
    }
    return expressions;
}

}  // namespace marlix
