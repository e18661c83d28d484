// The SQL Server dialect: the type map, casts and value expressions.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/errors.h"
#include "model/text.h"

namespace marlix {

namespace {

// pandas dtype (str() form) -> SQL Server column type. Doubles stay doubles (FLOAT is
// float(53)); texts are NVARCHAR(MAX), which can be compared, sorted and grouped, where TEXT
// cannot; every integer is a 64-bit BIGINT; datetimes keep the server's finest resolution.
const SQLDialect::TypeMap& pandas_to_mssql() {
    static const SQLDialect::TypeMap types = {
        {"bool", "BIT"},
        {"boolean", "BIT"},
        {"int8", "BIGINT"},
        {"int16", "BIGINT"},
        {"int32", "BIGINT"},
        {"int64", "BIGINT"},
        {"Int8", "BIGINT"},
        {"Int16", "BIGINT"},
        {"Int32", "BIGINT"},
        {"Int64", "BIGINT"},
        {"uint8", "BIGINT"},
        {"uint16", "BIGINT"},
        {"uint32", "BIGINT"},
        {"UInt8", "BIGINT"},
        {"UInt16", "BIGINT"},
        {"UInt32", "BIGINT"},
        // BIGINT stops at 2**63 - 1; twenty digits hold every uint64.
        {"uint64", "DECIMAL(20, 0)"},
        {"UInt64", "DECIMAL(20, 0)"},
        {"int", "BIGINT"},
        {"float32", "REAL"},
        {"Float32", "REAL"},
        // No half-precision float: a double holds every float16 exactly, and the fetch casts back.
        {"float16", "FLOAT"},
        {"float64", "FLOAT"},
        {"Float64", "FLOAT"},
        {"float", "FLOAT"},
        {"datetime64[ns]", "DATETIME2"},
        {"datetime64[us]", "DATETIME2"},
        {"datetime64[ms]", "DATETIME2"},
        {"datetime64[s]", "DATETIME2"},
        {"datetime", "DATETIME2"},
        // T-SQL has no span type: a span is held as its whole nanoseconds, which BIGINT holds
        // exactly, as the span arithmetic reads it (the plan keeps the dtype).
        {"timedelta64[ns]", "BIGINT"},
        // "date" is any datetime, as in the other dialects: its time of day is kept.
        {"date", "DATETIME2"},
        {"object", "NVARCHAR(MAX)"},
        {"str", "NVARCHAR(MAX)"},
        {"string", "NVARCHAR(MAX)"},
    };
    return types;
}

}  // namespace

const SQLDialect::TypeMap& mssql_dialect::type_map() const { return pandas_to_mssql(); }

std::optional<std::string> mssql_dialect::mssql_type_for(const DType& dtype) const {
    if (dtype.is_datetime_tz()) return std::string("DATETIMEOFFSET");
    // An upload's column of Python bytes is typed as NumPy's bytes, one of Python dates as a
    // datetime of whole days, and one of decimals as Arrow's decimal of their scale.
    if (dtype.kind == 'S') return std::string("VARBINARY(MAX)");
    if (dtype.name == "datetime64[D]") return std::string("DATE");
    static constexpr std::string_view arrow_decimal = "decimal128(38, ";
    if (starts_with(dtype.name, arrow_decimal) && ends_with(dtype.name, ")[pyarrow]")) {
        const std::string scale = dtype.name.substr(arrow_decimal.size(),
                                                    dtype.name.size() - arrow_decimal.size() - std::string_view(")[pyarrow]").size());
        if (!scale.empty() && scale.size() <= 2 && std::all_of(scale.begin(), scale.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return "DECIMAL(38, " + scale + ")";
        }
    }
    if (auto type = mapped_type(dtype.name)) return type;
    // A categorical column holds the values of its categories.
    if (dtype.is_categorical && !dtype.categories_dtype.empty()) return mapped_type(dtype.categories_dtype);
    return std::nullopt;
}

std::string mssql_dialect::column_type(const DType& dtype) const {
    if (auto type = mssql_type_for(dtype)) return *type;
    MarlixException error(ExceptionKind::Runtime, ErrorCode::MSSQL_CREATE_TABLE_FAILED,
                          "Create table failed possibly because\n                column types are not mapped correctly");
    error.with_cause(ExceptionKind::Key, dtype.name);
    throw error;
}

std::string mssql_dialect::regex_params(int64_t flags) {
    if (flags == 0) return "c";
    std::string letters = (flags & 2) ? "i" : "c";
    if (flags & 8) letters += "m";
    if (flags & 16) letters += "s";
    return letters;
}

// Numbered from 0 in steps of 1, as row positions are; 64 bits, as pandas' int64.
std::optional<std::string> mssql_dialect::generate_autoincrement_type() const {
    return std::string("BIGINT IDENTITY(0,1)");
}

// No boolean literal: a bit.
std::string mssql_dialect::generate_false_constant() const { return "CAST(0 AS BIT)"; }

// The column `col` (a name) in the SQL Server type of the pandas dtype named `cast_type`.
std::string mssql_dialect::generate_cast_to_type_command(const std::string& col, const std::string& cast_type) const {
    const std::optional<std::string> type = mapped_type(cast_type);
    if (!type) {
        raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "No SQL Server type for the type '" + cast_type + "'");
    }
    return "CAST(" + format_name(col) + " AS " + *type + ")";
}

std::string mssql_dialect::generate_typed_null(const DType& dtype) const {
    return "CAST(NULL AS " + column_type(dtype) + ")";
}

// A predicate (T-SQL has no boolean values): whether the value is true in Python's sense.
std::string mssql_dialect::generate_truthy_bool_expression(const std::string& column_name,
                                                           const DType& column_type) const {
    // A category column holds its values: their truth is that of the categories' dtype.
    if (column_type.is_categorical) {
        const std::string& values = column_type.categories_dtype;
        DType held;
        held.name = values;
        // "int64" but not "interval[...]": the prefix is followed by the width.
        const auto starts = [&](std::string_view prefix) {
            return values.rfind(prefix, 0) == 0 && values.size() > prefix.size() &&
                   (std::isdigit(static_cast<unsigned char>(values[prefix.size()])) || values[prefix.size()] == '[');
        };
        if (values == "bool") {
            held.kind = 'b';
        } else if (starts("int")) {
            held.kind = 'i';
        } else if (starts("uint")) {
            held.kind = 'u';
        } else if (starts("float")) {
            held.kind = 'f';
        } else if (starts("datetime64")) {
            held.kind = 'M';
            if (const auto comma = values.find(", "); comma != std::string::npos) {
                held.tz = values.substr(comma + 2, values.size() - comma - 3);
            }
        } else if (!held.is_string()) {
            raise_not_implemented(not_built_code(), "SQL Server: the truth value of a category column of " + values +
                                                        " is not implemented");
        }
        return generate_truthy_bool_expression(column_name, held);
    }
    // A span is its nanoseconds: the zero span is false.
    if (column_type.is_bool() || column_type.is_numeric() || column_type.is_timedelta()) {
        return "(" + column_name + " <> 0)";
    }
    if (column_type.is_string()) return "(LEN(" + column_name + " + N'x') > 1)";
    // NumPy's truth of a datetime is that of its count from the epoch: only the epoch is false.
    if (column_type.is_datetime_tz()) {
        return "(" + column_name + " <> CAST('1970-01-01 00:00:00+00:00' AS DATETIMEOFFSET))";
    }
    if (column_type.is_datetime()) return "(" + column_name + " <> CAST('1970-01-01' AS DATETIME2))";
    raise_not_implemented(not_built_code(), "SQL Server: the truth value of a column of type " + column_type.name +
                                                " is not implemented");
}

std::string mssql_dialect::generate_truthy_value(const std::string& column_name, const DType& column_type) const {
    return "CASE WHEN " + column_name + " IS NULL THEN NULL WHEN " + generate_truthy_bool_expression(column_name, column_type) +
           " THEN CAST(1 AS BIT) ELSE CAST(0 AS BIT) END";
}

// A predicate is not a value: the test becomes a bit.
std::string mssql_dialect::generate_isna(const Value& params_list) const {
    return "IIF(" + sql_dialect_detail::map_column(params_list) + " IS NULL, CAST(1 AS BIT), CAST(0 AS BIT))";
}

std::string mssql_dialect::generate_notna(const Value& params_list) const {
    return "IIF(" + sql_dialect_detail::map_column(params_list) + " IS NULL, CAST(0 AS BIT), CAST(1 AS BIT))";
}

// LEN ignores trailing blanks, which Python counts: one character more is appended and taken off.
std::string mssql_dialect::generate_str_len(const Value& params_list) const {
    return "(LEN(" + sql_dialect_detail::map_column(params_list) + " + N'x') - 1)";
}

// A predicate that is false where the condition is unknown, also under NOT.
std::string mssql_dialect::generate_false_if_null(const std::string& condition) const {
    return "(IIF(" + condition + ", 1, 0) = 1)";
}

std::string mssql_dialect::generate_float_result(const std::string& expression) const {
    return "CAST(" + expression + " AS FLOAT)";
}

std::string mssql_dialect::generate_float32_result(const std::string& expression) const {
    return "CAST(" + expression + " AS REAL)";
}

// '+' is missing where either text is; CONCAT would read a missing text as empty.
std::string mssql_dialect::generate_string_concat(const std::string& left, const std::string& right) const {
    return "(" + left + " + " + right + ")";
}

// '/' of two integers truncates on SQL Server; pandas divides in floating point. pandas answers a
// present value over zero with an infinity or NaN, which SQL Server's floats cannot hold; the
// server stops it with its own error, or gives NULL where the session's ANSI_WARNINGS and
// ARITHABORT are off. Either way it is refused with its code; a missing dividend stays missing.
std::string mssql_dialect::generate_division(const std::string& dividend, const std::string& divisor) const {
    const std::string refused = refusal_where(
        dividend + " IS NOT NULL", "A division by zero, which pandas answers with an infinity or NaN, is not supported "
                                   "on SQL Server, whose floats hold neither");
    return "CASE WHEN " + divisor + " = 0 THEN " + refused + " ELSE CAST(" + dividend + " AS FLOAT) / CAST(" + divisor +
           " AS FLOAT) END";
}

std::string mssql_dialect::remainder(const std::string& dividend, const std::string& divisor) const {
    return "((" + dividend + ") % (" + divisor + "))";
}

// A remainder of the dividend's sign where the divisor has the other one puts the quotient
// toward zero one above the floor; T-SQL compares no two truths, so the signs are tested apart.
std::string mssql_dialect::generate_integer_floor_division(const std::string& dividend,
                                                           const std::string& divisor) const {
    const std::string rest = remainder(dividend, divisor);
    return "(" + truncated_integer_quotient(dividend, divisor) + " - CASE WHEN " + rest + " < 0 AND " + divisor +
           " > 0 OR " + rest + " > 0 AND " + divisor + " < 0 THEN 1 ELSE 0 END)";
}

// The floor of the exact quotient, as NumPy's floor division gives it (the base dialect's floor
// of the rounded quotient elsewhere, a zero divisor refused by the division).
std::string mssql_dialect::generate_floor_division(const std::string& dividend, const std::string& divisor) const {
    return exact_float_floor_quotient(dividend, divisor, SQLDialect::generate_floor_division(dividend, divisor));
}

// NumPy's remainder takes the divisor's sign; a zero divisor gives NaN, which SQL Server's floats
// hold as a missing value (they hold no infinity either, so no operand is infinite). Otherwise it
// is the exact fmod of the magnitudes, moved by the divisor where the signs differ. An operand or
// a quotient from 2**53 is refused (a whole number past that is not exact as a float, and the
// product's halves need a quotient below it): the failed cast of the coded message carries the
// refusal.
std::string mssql_dialect::generate_modulo(const std::string& dividend, const std::string& divisor) const {
    const std::string a = "CAST(" + dividend + " AS FLOAT)";
    const std::string b = "CAST(" + divisor + " AS FLOAT)";
    const std::string A = "ABS(" + a + ")";
    const std::string B = "ABS(" + b + ")";
    // The quotient of two magnitudes: its floor is its truncation.
    const std::string rest = magnitude_remainder(A, B, "FLOOR(" + A + " / " + B + ")");
    const std::string too_large =
        A + " >= 9007199254740992 OR " + B + " >= 9007199254740992 OR " + A + " / " + B + " >= 9007199254740992";
    const std::string signs_differ = "(" + a + " < 0 AND " + b + " >= 0 OR " + a + " >= 0 AND " + b + " < 0)";
    // The remainder of the magnitudes, then moved: B less it where the signs differ.
    auto moved = [&](const std::string& r) {
        return "CASE WHEN " + signs_differ + " AND " + r + " <> 0 THEN " + B + " - " + r + " ELSE " + r + " END";
    };
    // The cast's operand is no constant, so no optimizer folds it before a row asks for it.
    const std::string refusal =
        "CAST(CAST(CASE WHEN " + too_large + " THEN " +
        text_literal(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED,
                                   "A remainder whose operands or quotient pass 2**53 is not supported")) +
        " END AS BIGINT) AS FLOAT)";
    return "CASE WHEN " + b + " = 0 THEN NULL ELSE SIGN(" + b + ") * CASE WHEN " + too_large + " THEN " + refusal +
           " WHEN " + A + " < " + B + " THEN " + moved(A) + " WHEN " + rest + " < 0 THEN " +
           moved("(" + rest + " + " + B + ")") + " ELSE " + moved(rest) + " END END";
}

// NumPy's power 0 of NaN is 1, as is its power NaN of 1, and pandas' of a missing value the
// same; SQL Server's floats hold no NaN (a missing value stands for it), so both are taken apart.
std::string mssql_dialect::generate_power(const std::string& base, const std::string& exponent) const {
    return "CASE WHEN " + exponent + " = 0 OR " + base + " = 1 THEN CAST(1 AS FLOAT) ELSE POWER(CAST(" + base +
           " AS FLOAT), " + exponent + ") END";
}

std::string mssql_dialect::integer_bitwise_and(const std::string& op_1, const std::string& op_2) const {
    return "(" + op_1 + " & " + op_2 + ")";
}

std::string mssql_dialect::integer_bitwise_or(const std::string& op_1, const std::string& op_2) const {
    return "(" + op_1 + " | " + op_2 + ")";
}

std::string mssql_dialect::integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const {
    return "(" + op_1 + " ^ " + op_2 + ")";
}

std::string mssql_dialect::integer_bitwise_negation(const std::string& op) const { return "(~" + format_name(op) + ")"; }

// A bit column negated as a bit (NOT takes predicates only), a missing value kept: the value of
// ~ on a bit, written as a CASE, which stand-ins that hold bits as booleans also run.
std::string mssql_dialect::generate_boolean_negation(const std::string& op) const {
    return "CAST(CASE " + format_name(op) + " WHEN 0 THEN 1 WHEN 1 THEN 0 END AS BIT)";
}

std::string mssql_dialect::generate_condition_as_value(const std::string& condition) const {
    return "CASE WHEN " + condition + " THEN CAST(1 AS BIT) WHEN NOT (" + condition + ") THEN CAST(0 AS BIT) END";
}

// A float holds no NaN on SQL Server: nothing to replace.
std::string mssql_dialect::generate_null_if_nan(const std::string& expression) const { return expression; }

std::string mssql_dialect::generate_square_root(const std::string& expression) const {
    return "SQRT(CAST(" + expression + " AS FLOAT))";
}

std::string mssql_dialect::generate_boolean_to_integer(const std::string& expression) const {
    return "CAST(" + expression + " AS BIGINT)";
}

// IS NOT DISTINCT FROM exists only from SQL Server 2022. Like it, the test is never unknown:
// a missing value beside a present one makes '=' unknown, which the present side's test turns
// false, so that its negation holds (compare finds such a pair different).
std::string mssql_dialect::generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                                         const std::string&) const {
    return "((" + lhs + " = " + rhs + " AND " + lhs + " IS NOT NULL AND " + rhs + " IS NOT NULL) OR (" + lhs +
           " IS NULL AND " + rhs + " IS NULL))";
}

// No NULLS FIRST/LAST: a key that puts missing values where asked comes first.
std::string mssql_dialect::generate_order_by_item(const std::string& quoted_column, bool ascending,
                                                  bool na_last) const {
    return "CASE WHEN " + quoted_column + " IS NULL THEN " + (na_last ? "1" : "0") + " ELSE " +
           (na_last ? "0" : "1") + " END, " + quoted_column + (ascending ? " ASC" : " DESC");
}

// OFFSET ... FETCH, which follows an ORDER BY. FETCH takes no 0: no rows are kept by skipping
// every row.
std::string mssql_dialect::generate_limit_offset_clause(std::optional<int64_t> limit, int64_t offset) const {
    if (limit && *limit <= 0) return "OFFSET 9223372036854775807 ROWS";
    std::string clause = "OFFSET " + std::to_string(std::max<int64_t>(offset, 0)) + " ROWS";
    if (limit) clause += " FETCH NEXT " + std::to_string(*limit) + " ROWS ONLY";
    return clause;
}

// No SQL Server float holds an infinity: a replacement of one changes no row, and is left out
// (its literal cannot be written).
std::string mssql_dialect::generate_replace_values(const std::string& column, const Value& to_replace,
                                                   const Value& values) const {
    Sequence olds, news;
    const auto& from = to_replace.items();
    const auto& to = values.items();
    for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
        if (from[i].is<double>() && std::isinf(from[i].as<double>())) continue;
        olds.items.push_back(from[i]);
        news.items.push_back(to[i]);
    }
    return SQLDialect::generate_replace_values(column, Value(std::move(olds)), Value(std::move(news)));
}

}  // namespace marlix
