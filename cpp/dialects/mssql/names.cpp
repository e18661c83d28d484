// The SQL Server dialect: identifiers, table references and literals.

#include <cctype>
#include <cmath>

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// [name] with every ']' doubled: the form QUOTENAME writes, read the same under any setting
// of QUOTED_IDENTIFIER.
std::string bracketed(std::string_view name) {
    std::string out = "[";
    for (char c : name) {
        out += c;
        if (c == ']') out += ']';
    }
    return out + "]";
}

// "... hh:mm:ss.123456789+01:00" with at most seven digits after the point.
std::string seven_fraction_digits(const std::string& text) {
    const size_t point = text.find('.');
    if (point == std::string::npos) return text;
    size_t end = point + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end - point - 1 <= 7) return text;
    return text.substr(0, point + 8) + text.substr(end);
}

}  // namespace

std::string mssql_dialect::format_name(const std::string& name) const { return bracketed(name); }

std::string mssql_dialect::format_table_name(const std::string& table_or_query) const {
    // Query text is not a name: it passes unchanged.
    if (is_query_like(table_or_query)) return table_or_query;
    // A dotted name is a qualified name (database.schema.table): each part one identifier.
    std::vector<std::string> parts;
    for (const auto& part : split(table_or_query, '.')) parts.push_back(bracketed(part));
    return join(parts, ".");
}

// Names are never folded on SQL Server, so the case-preserving forms are the plain one.
std::string mssql_dialect::format_name_thrice(const std::string& name) const { return format_name(name); }

std::string mssql_dialect::format_name_quarce(const std::string& name) const { return format_name(name); }

std::vector<std::string> mssql_dialect::format_names_list_thrice(const std::vector<std::string>& names) const {
    return format_names_list(names);
}

std::string mssql_dialect::text_literal(const std::string& text) const { return "N" + quote_doubling(text, '\''); }

std::string mssql_dialect::scalar_literal(const Value& value) const {
    if (value.is_null()) return "NULL";
    // No boolean type: a bit.
    if (value.is<bool>()) return value.as<bool>() ? "CAST(1 AS BIT)" : "CAST(0 AS BIT)";
    if (value.is<int64_t>()) return std::to_string(value.as<int64_t>());
    if (value.is<uint64_t>()) return std::to_string(value.as<uint64_t>());
    if (value.is<double>()) {
        const double d = value.as<double>();
        if (std::isnan(d)) return "NULL";
        // A float holds no infinity on SQL Server.
        if (std::isinf(d)) {
            raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                  "SQL Server cannot hold an infinite float: " + value.python_str());
        }
        // A literal with a decimal point and no exponent is a DECIMAL, whose zero has no sign
        // (-0.0 is 0): written with an exponent it is a float, a negative zero too.
        std::string digits = py_float_repr(d);
        if (digits.find_first_of("eE") == std::string::npos) digits += "E0";
        return "CAST(" + digits + " AS FLOAT)";
    }
    if (value.is<std::string>()) return text_literal(value.as<std::string>());
    if (value.is<Date>()) return "CAST('" + value.as<Date>().text + "' AS DATE)";
    if (value.is<Timestamp>()) {
        const auto& ts = value.as<Timestamp>();
        // str(Timestamp) with its offset ("+01:00") is what DATETIMEOFFSET reads; both types
        // keep seven digits of a second (100 ns), so nanoseconds beyond them are cut.
        return "CAST(" + quote_doubling(seven_fraction_digits(ts.text), '\'') +
               (ts.tz.empty() ? " AS DATETIME2)" : " AS DATETIMEOFFSET)");
    }
    // A span is its nanoseconds, as a column of spans holds them: a BIGINT, which a bare
    // literal past INT's range is not (T-SQL types it as a DECIMAL).
    if (value.is<Timedelta>()) return "CAST(" + std::to_string(value.as<Timedelta>().ns) + " AS BIGINT)";
    if (value.is<Bytes>()) {
        static const char* digits = "0123456789ABCDEF";
        std::string hex;
        for (unsigned char c : value.as<Bytes>().data) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return format_bytes_literal(hex);
    }
    if (value.is<Interval>()) {
        // The tagged record of the interval, as the other dialects' JSON holds it: a text, SQL
        // Server having no JSON type. Its bounds are numbers, written as JSON writes them.
        const auto& interval = value.as<Interval>();
        const bool of_doubles = interval.left->is<double>() || interval.right->is<double>();
        const auto bound = [&](const Value& b) -> std::string {
            if (b.is<int64_t>()) return std::to_string(b.as<int64_t>());
            if (b.is<double>() && std::isfinite(b.as<double>())) return py_float_repr(b.as<double>());
            raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                  "SQL Server's SQL writes an interval of finite numbers only: " + value.python_str());
        };
        const std::string& closed = interval.closed;
        if (closed != "right" && closed != "left" && closed != "both" && closed != "neither") {
            raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "Not an interval's closed side: " + closed);
        }
        return text_literal("{\"_marlix_python_object_type\": \"pandas.Interval\", \"data\": {\"left\": " +
                            bound(*interval.left) + ", \"right\": " + bound(*interval.right) + ", \"closed\": \"" +
                            closed + "\"" + (of_doubles ? ", \"float\": true" : "") + "}}");
    }
    // A decimal's plain digits are a DECIMAL literal; an exponent would make it a float.
    if (value.is<Opaque>() && value.as<Opaque>().type_name == "Decimal" && plain_decimal_text(value.as<Opaque>().text)) {
        return value.as<Opaque>().text;
    }
    raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
          "Cannot write a value of type " + value.kind_name() + " into SQL Server's SQL: " + value.python_str());
}

std::string mssql_dialect::format_value(const Value& value) const { return scalar_literal(value); }

std::string mssql_dialect::format_value_by_type(const Value& value) const { return scalar_literal(value); }

std::string mssql_dialect::format_name_cast_to_type(const std::string& name, const std::string&) const {
    return format_name(name);
}

std::string mssql_dialect::format_bytes_literal(const std::string& hex_digits) const {
    for (char c : hex_digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "Not a hexadecimal digit in a bytes literal");
        }
    }
    // "0x" alone, the empty binary constant, is read as a name by tools that read T-SQL: the
    // empty text's bytes say the same.
    if (hex_digits.empty()) return "CAST('' AS VARBINARY(MAX))";
    return "0x" + hex_digits;
}

std::vector<std::string> mssql_dialect::generate_string_values_from_values(const Value& values) const {
    if (!values.is_list()) {
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "Expected a list of values, got " + values.kind_name());
    }
    std::vector<std::string> out;
    for (const auto& value : values.items()) {
        out.push_back(sql_dialect_detail::column_name_from_value(value));
    }
    return out;
}

std::string mssql_dialect::generate_subselect_expression(const std::string& input_sql) const {
    // A derived table needs an alias.
    return "(" + input_sql + ") AS MARLIX_INPUT";
}

}  // namespace marlix
