// Snowflake: the type map, table references, literals, casts and bitwise negation.

#include <algorithm>
#include <cmath>

#include "dialects/snowflake/snowflake_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// Whether the whole name is a plain identifier: an upper-case letter or "_", then upper-case
// letters, digits, "_" and "$".
bool is_plain_identifier(std::string_view name) {
    if (name.empty()) return false;
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (!(upper(name[0]) || name[0] == '_')) return false;
    for (char c : name.substr(1)) {
        if (!(upper(c) || (c >= '0' && c <= '9') || c == '_' || c == '$')) return false;
    }
    return true;
}

}  // namespace

const pg_family::TypeMap& snowflake_dialect::pandas_type_to_snowflake_type_map() {
    // Snowflake's FLOAT, REAL and DOUBLE are all 64-bit, and INT and BIGINT are both NUMBER(38, 0).
    // The entries after the list type are the other dtypes a result can hold.
    static const pg_family::TypeMap map = {
        {"bool", "BOOLEAN"},
        {"date", "DATETIME"},
        {"datetime64[ms]", "TIMESTAMP"},
        {"datetime64[ns]", "TIMESTAMP"},
        {"datetime", "TIMESTAMP"},
        {"float", "FLOAT"},
        {"float64", "REAL"},
        {"uint8", "INT"},
        {"int", "INT"},
        {"int8", "BIGINT"},
        {"int16", "BIGINT"},
        {"int32", "BIGINT"},
        {"int64", "BIGINT"},
        {"str", "STRING"},
        {"object", "TEXT"},
        {"<class 'list'>", "ARRAY"},
        {"float32", "FLOAT"},
        {"datetime64[us]", "TIMESTAMP"},
        {"datetime64[s]", "TIMESTAMP"},
        {"uint16", "INT"},
        {"uint32", "BIGINT"},
        {"uint64", "NUMBER(20, 0)"},
        // pandas' nullable dtypes: Snowflake's NULL is their missing value.
        {"Int8", "BIGINT"},
        {"Int16", "BIGINT"},
        {"Int32", "BIGINT"},
        {"Int64", "BIGINT"},
        {"UInt8", "INT"},
        {"UInt16", "INT"},
        {"UInt32", "BIGINT"},
        {"UInt64", "NUMBER(20, 0)"},
        {"Float32", "FLOAT"},
        {"Float64", "FLOAT"},
        {"boolean", "BOOLEAN"},
        {"string", "STRING"},
    };
    return map;
}

std::string snowflake_dialect::get_database_type_for_pandas_type(const std::string& pandas_type) const {
    auto db_type = pg_family::find_type(pandas_type_to_snowflake_type_map(), pandas_type);
    if (!db_type) {
        raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "No Snowflake type for the type '" + pandas_type + "'");
    }
    return *db_type;
}

std::optional<std::string> snowflake_dialect::postgres_type_for(const DType& dtype) const {
    auto type = postgres_dialect::postgres_type_for(dtype);
    if (type && *type == "INTERVAL") return std::string("BIGINT");
    return type;
}

std::string snowflake_dialect::generate_cast_to_type_command(const std::string& col, const std::string& cast_type) const {
    return "CAST(" + format_name(col) + " AS " + get_database_type_for_pandas_type(cast_type) + ")";
}

std::string snowflake_dialect::integer_bitwise_negation(const std::string& op) const {
    return "BITNOT(" + format_name(op) + ")";
}

std::optional<std::string> snowflake_dialect::generate_autoincrement_type() const {
    return std::string("NUMBER AUTOINCREMENT(0, 1)");
}

std::string snowflake_dialect::text_literal(const std::string& text) const {
    // Snowflake reads backslash escapes inside '...': the backslashes first, so that the ones
    // put before quotes are not doubled again.
    return "'" + replace_all(replace_all(text, "\\", "\\\\"), "'", "\\'") + "'";
}

const std::string& snowflake_dialect::generated_name(const std::string& name, std::string_view what) const {
    if (!is_plain_identifier(name)) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                          "A Snowflake " + std::string(what) +
                              " must be a plain upper-case identifier made by the system, got " + py_str_repr(name));
    }
    return name;
}

std::string snowflake_dialect::format_table_name(const std::string& table_or_query) const {
    // Query text stands in parentheses, so that it can follow FROM; it is not a name, so it is
    // never obfuscated. A dotted name is a qualified one, each part an identifier.
    if (is_query_like(table_or_query)) return "(" + table_or_query + ")";
    return postgres_dialect::format_table_name(table_or_query);
}

namespace {

std::string timestamp_suffix(const Timestamp& ts) { return ts.tz.empty() ? "::timestamp" : "::timestamp_tz"; }

}  // namespace

std::string snowflake_dialect::format_value(const Value& value) const {
    // pandas' marker of an argument that was not given stands for no value.
    if (value.is<Opaque>() && value.as<Opaque>().type_name == "_NoDefault") return "NULL";
    if (value.is<Timestamp>()) {
        // A bare text that Snowflake reads as a timestamp where the other operand is one.
        const auto& ts = value.as<Timestamp>();
        return ts.tz.empty() ? text_literal(ts.text) : text_literal(ts.text) + timestamp_suffix(ts);
    }
    return format_value_by_type(value);
}

std::string snowflake_dialect::format_value_by_type(const Value& value) const {
    if (value.is_null()) return "NULL";
    if (value.is<bool>()) return py_bool_text(value.as<bool>());
    if (value.is<int64_t>()) return std::to_string(value.as<int64_t>());
    if (value.is<uint64_t>()) return std::to_string(value.as<uint64_t>());
    if (value.is<double>()) {
        double d = value.as<double>();
        if (std::isnan(d)) return "NULL";
        if (std::isinf(d)) return d > 0 ? "'inf'::FLOAT" : "'-inf'::FLOAT";
        // Snowflake reads 1.5 as a NUMBER: a float is cast, so that arithmetic with it is a
        // float's (a whole number times 0.0 keeps its sign), -0.0 from its text.
        if (d == 0 && std::signbit(d)) return "'-0.0'::FLOAT";
        return py_float_repr(d) + "::FLOAT";
    }
    if (value.is<std::string>()) return text_literal(value.as<std::string>());
    if (value.is<Date>()) return "DATE " + text_literal(value.as<Date>().text);
    if (value.is<Timestamp>()) {
        const auto& ts = value.as<Timestamp>();
        return text_literal(ts.text) + timestamp_suffix(ts);
    }
    if (value.is<Timedelta>()) return timedelta_literal(value.as<Timedelta>());
    if (value.is<Interval>()) {
        const auto& interval = value.as<Interval>();
        return "OBJECT_CONSTRUCT('_marlix_python_object_type', 'pandas.Interval', 'data', OBJECT_CONSTRUCT('left', " +
               format_value_by_type(*interval.left) + ", 'right', " + format_value_by_type(*interval.right) +
               ", 'closed', " + text_literal(interval.closed) + "))";
    }
    raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
          "Cannot write a value of type " + value.kind_name() + " into SQL: " + value.python_str());
}

std::string snowflake_dialect::format_bytes_literal(const std::string& hex_digits) const {
    return "TO_BINARY(" + text_literal(hex_digits) + ", 'HEX')";
}

std::string snowflake_dialect::format_datetime_format(const std::string& time_column,
                                                      const std::string& datetime_format) const {
    return "TO_TIMESTAMP(" + format_name(time_column) + ", " + text_literal(datetime_format) + ")::DATETIME";
}

std::string snowflake_dialect::float_text(const std::string& quoted) const {
    // Python writes the shortest digits that read back as the same double: positionally from
    // 1e-4 up to 1e16 (a whole number with ".0"), with an exponent of at least two digits
    // otherwise. The digits are Snowflake's own text of the number, whatever its layout (a
    // point, an exponent, trailing zeros), laid out again as Python does; a text that does not
    // read back as the number (too few digits) fails the statement rather than give others.
    const std::string magnitude = "ABS(" + quoted + ")";
    const std::string text = "CAST(" + magnitude + " AS VARCHAR)";
    // In the positional range the text is read as an exact decimal (16 digits before the point
    // and 21 after hold every such number's shortest digits), written with the zeros that end
    // it cut to one after the point at least.
    const std::string positional =
        "REGEXP_REPLACE(CAST(CAST(" + text + " AS NUMBER(38, 21)) AS VARCHAR), '0{1,20}$', '')";
    // Otherwise: the digits without the point and the zeros around them, and the power of ten
    // of the first of them, from the digits before the point, the zeros after it that lead
    // and the text's own exponent.
    const std::string digits =
        "REGEXP_REPLACE(REPLACE(REGEXP_SUBSTR(" + text + ", '^[0-9]*[.]?[0-9]*'), '.', ''), '^0+|0+$', '')";
    const std::string power = "(LENGTH(REGEXP_SUBSTR(" + text + ", '^[0-9]*')) - 1 - COALESCE(LENGTH(REGEXP_SUBSTR(" +
                              text + ", '^0?[.]0*')) - 1, 0) + COALESCE(TO_NUMBER(REGEXP_SUBSTR(" + text +
                              ", '[eE]([-+]?[0-9]+)$', 1, 1, 'e', 1)), 0))";
    // The point goes after the first digit (Snowflake's text reads "\\1" as \1, the first
    // group), and the exponent has two digits at least: 1000 and its size, without "1" and a
    // "0" after it.
    const std::string scientific = "REGEXP_REPLACE(" + digits + ", '^([0-9])([0-9])', '\\\\1.\\\\2') || IFF(" +
                                   magnitude + " < 1, 'e-', 'e+') || REGEXP_REPLACE(CAST(ABS(" + power +
                                   ") + 1000 AS VARCHAR), '^10?', '')";
    const std::string unfaithful =
        refusal_where("TO_DOUBLE(" + text + ") <> " + magnitude,
                      "astype(str) of a float whose Snowflake text does not read back as the same number");
    // The sign is the text's own, which a negative zero keeps.
    return "IFF(LEFT(CAST(" + quoted + " AS VARCHAR), 1) = '-', '-', '') || CASE WHEN " + quoted +
           " = 'NaN'::FLOAT THEN 'nan' WHEN " + magnitude + " = 'inf'::FLOAT THEN 'inf' WHEN " + unfaithful +
           " IS NULL THEN IFF(" + magnitude + " = 0 OR " + magnitude + " >= 1e-4 AND " + magnitude + " < 1e16, " +
           positional + ", " + scientific + ") END";
}

std::string snowflake_dialect::generate_table_with_arrays_command(const std::string& table_name,
                                                                  const std::string& staged,
                                                                  const std::vector<std::string>& columns,
                                                                  const std::vector<std::string>& list_columns) const {
    std::vector<std::string> selected;
    selected.reserve(columns.size());
    for (const auto& column : columns) {
        const std::string quoted = format_name(column);
        const bool list = std::find(list_columns.begin(), list_columns.end(), column) != list_columns.end();
        selected.push_back(list ? "PARSE_JSON(" + quoted + ")::ARRAY AS " + quoted : quoted);
    }
    return "CREATE TEMPORARY TABLE " + format_table_name(table_name) + " AS SELECT " + join(selected, ", ") +
           " FROM " + format_table_name(staged);
}

}  // namespace marlix
