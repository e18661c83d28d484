// The BigQuery dialect: construction, the type map, identifiers and literals.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "dialects/bigquery/bigquery_dialect.h"
#include "dialects/postgres/support.h"
#include "model/unicode_classes.h"
#include "model/text.h"

namespace marlix {

namespace {

// A backtick-quoted identifier: GoogleSQL reads backslash escapes inside backticks, so a
// backslash and a backtick of the name are escaped.
std::string backticked(std::string_view name) { return quote_backslash_escaped(name, '`'); }

// A JSON string of `text` (for the members of a tagged JSON literal).
std::string json_string(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// What BigQuery keeps for the columns of its own: no column name may start with them, in any
// letter case.
constexpr std::string_view kReservedColumnPrefixes[] = {"_TABLE_", "_FILE_", "_PARTITION", "_ROW_TIMESTAMP",
                                                        "__ROOT__", "_COLIDENTIFIER"};
constexpr size_t kColumnNameCharacters = 300;

// A name BigQuery holds stands for one it does not: this prefix, then the name with each
// character it refuses, and each underscore, written as its code point's hexadecimal digits
// between underscores, which the fetch reads back.
constexpr std::string_view kEscapedName = "_MARLIX_NAME_";
// Or, where that is longer than a column name may be, the name's digest, which is read back
// as it is.
constexpr std::string_view kDigestName = "_MARLIX_DIGEST_";

bool held_in_column_name(char32_t code) {
    if (code < 0x80) {
        const auto c = static_cast<char>(code);
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("_- &%=+:'<>#|").find(c) != std::string_view::npos;
    }
    return unicode::in_table(unicode::column_name_characters, code);
}

}  // namespace

bool bigquery_dialect::holds_column_name(const std::string& name) {
    const std::u32string codes = unicode::decode_utf8(name);
    if (codes.empty() || codes.size() > kColumnNameCharacters) return false;
    const std::string upper = to_upper_ascii(name);
    for (std::string_view prefix : kReservedColumnPrefixes) {
        if (upper.rfind(prefix, 0) == 0) return false;
    }
    // Nor, for a table of the user's, one of the names the system writes for those (below).
    if (upper.rfind(kEscapedName, 0) == 0 || upper.rfind(kDigestName, 0) == 0) return false;
    return std::all_of(codes.begin(), codes.end(), held_in_column_name);
}

namespace {

std::string hex_of(char32_t code) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[code & 15]);
        code >>= 4;
    } while (code != 0);
    return out;
}

}  // namespace

std::string bigquery_dialect::column_name_for(const std::string& name) {
    // A name made here already (an upload's column is named so before its table is made).
    if (name.rfind(kEscapedName, 0) == 0 || name.rfind(kDigestName, 0) == 0) return name;
    if (holds_column_name(name)) return name;
    std::string escaped(kEscapedName);
    for (char32_t code : unicode::decode_utf8(name)) {
        escaped += code != '_' && held_in_column_name(code) ? unicode::encode_utf8(code) : "_" + hex_of(code) + "_";
    }
    if (unicode::code_point_count(escaped) <= kColumnNameCharacters) return escaped;
    return std::string(kDigestName) + pg_family::sha256_hex(name).substr(0, 32);
}

std::string bigquery_dialect::name_of_column(const std::string& column_name) {
    if (column_name.rfind(kEscapedName, 0) != 0) return column_name;
    std::string name;
    for (size_t i = kEscapedName.size(); i < column_name.size(); ++i) {
        if (column_name[i] != '_') {
            name += column_name[i];
            continue;
        }
        const size_t end = column_name.find('_', i + 1);
        const std::string digits = end == std::string::npos ? "" : column_name.substr(i + 1, end - i - 1);
        // A name of another's that only starts so is its own.
        if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789abcdef") != std::string::npos) {
            return column_name;
        }
        name += unicode::encode_utf8(static_cast<char32_t>(std::stoul(digits, nullptr, 16)));
        i = end;
    }
    return name;
}

bigquery_dialect::bigquery_dialect() : salt_(pg_family::new_uuid4_hex()) {}

const bigquery_dialect::TypeMap& bigquery_dialect::pandas_type_to_bigquery_type_map() {
    // BIGINT is GoogleSQL's alias of INT64. A naive datetime is a wall-clock reading, which
    // DATETIME holds (TIMESTAMP is an instant, read back in UTC): pandas' naive datetimes stay naive. Scalar type names ("int", "float", ...) sit beside
    // the dtype names; the entries after "object" give every dtype a read can hold a column in
    // (the narrower numbers as the 64-bit ones, pandas' nullable and text dtypes); a datetime of
    // whole days stands for an upload's column of Python dates.
    static const TypeMap map = {
        {"boolean", "BOOLEAN"},        {"bool", "BOOLEAN"},          {"date", "DATETIME"},
        {"datetime64[ms]", "DATETIME"}, {"datetime64[ns]", "DATETIME"}, {"datetime", "DATETIME"},
        {"float", "FLOAT64"},          {"float64", "FLOAT64"},        {"int", "INT64"},
        {"int8", "BIGINT"},            {"int16", "BIGINT"},           {"int32", "BIGINT"},
        {"int64", "BIGINT"},           {"uint8", "BIGINT"},           {"str", "STRING"},
        {"object", "STRING"},          {"float32", "FLOAT64"},        {"uint16", "BIGINT"},
        {"uint32", "BIGINT"},          {"datetime64[us]", "DATETIME"}, {"datetime64[s]", "DATETIME"},
        {"string", "STRING"},          {"datetime64[D]", "DATE"},
        // No half-precision float: FLOAT64 holds every float16 exactly, and the fetch casts back.
        {"float16", "FLOAT64"},
        // INT64 stops at 2^63 - 1: NUMERIC, of 29 whole digits, holds every uint64 exactly.
        {"uint64", "NUMERIC"},
        // GoogleSQL's INTERVAL keeps no nanoseconds, and the client loads and reads no time
        // span: a span is held as its nanoseconds, which INT64 holds exactly (the plan keeps
        // the dtype).
        {"timedelta64[ns]", "INT64"},
        // An upload's column of Python times of day.
        {"time", "TIME"},
        // An upload's column of Python decimals.
        {"decimal", "BIGNUMERIC"},
        // An upload's column of lists (Arrow's list types stand for them).
        {"list<item: string>[pyarrow]", "ARRAY<STRING>"},
        {"list<item: int64>[pyarrow]", "ARRAY<INT64>"},
        {"list<item: double>[pyarrow]", "ARRAY<FLOAT64>"},
        {"list<item: bool>[pyarrow]", "ARRAY<BOOL>"},
        // An upload's column of lists no ARRAY holds: items of several kinds (whole numbers
        // beside floats), missing ones, infinities.
        {"json", "JSON"},
    };
    return map;
}

std::optional<std::string> bigquery_dialect::bigquery_type_for(const DType& dtype) const {
    const auto find = [this](std::string_view key) { return mapped_type(key); };
    if (auto type = find(dtype.name)) return type;
    // pandas' nullable dtypes (Int64, Float64, UInt8, ...) hold the values of their NumPy ones.
    if (auto type = find(to_lower_ascii(dtype.name))) return type;
    // NumPy's text and bytes dtypes (of any width: a cast to str is to '<U0'); an upload's
    // column of Python bytes is typed as NumPy's bytes.
    if (dtype.kind == 'U') return std::string("STRING");
    if (dtype.kind == 'S') return std::string("BYTES");
    // A zoned datetime is an instant, which TIMESTAMP holds.
    if (dtype.is_datetime_tz()) return std::string("TIMESTAMP");
    if (dtype.is_categorical && !dtype.categories_dtype.empty()) {
        DType categories;
        categories.name = dtype.categories_dtype;
        return find(categories.name);
    }
    return std::nullopt;
}

std::string bigquery_dialect::obfuscated(const std::string& text) const {
    return pg_family::sha256_hex(salt_ + text) + ":" + salt_;
}

std::string bigquery_dialect::format_table_name(const std::string& table_or_query) const {
    if (is_query_like(table_or_query)) return "(" + table_or_query + ")";
    if (obfuscate_) return backticked(obfuscated(table_or_query));
    // project.dataset.table: each part is one identifier.
    std::vector<std::string> parts;
    for (const auto& part : split(table_or_query, '.')) parts.push_back(backticked(part));
    return join(parts, ".");
}

std::string bigquery_dialect::format_name(const std::string& name) const {
    return backticked(obfuscate_ ? obfuscated(name) : column_name_for(name));
}

std::string bigquery_dialect::format_name_thrice(const std::string& name) const { return format_name(name); }

std::string bigquery_dialect::format_name_quarce(const std::string& name) const { return format_name(name); }

std::vector<std::string> bigquery_dialect::format_names_list_thrice(const std::vector<std::string>& names) const {
    return format_names_list(names);
}

std::string bigquery_dialect::text_literal(const std::string& text) const {
    // A single-quoted GoogleSQL string holds no raw line break: those are escaped with the
    // backslash and the quote.
    std::string out = "'";
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out + "'";
}

std::string bigquery_dialect::interval_literal(const Interval& interval) const {
    auto endpoint = [](const Value& value) -> std::string {
        if (value.is<int64_t>()) return std::to_string(value.as<int64_t>());
        if (value.is<uint64_t>()) return std::to_string(value.as<uint64_t>());
        if (value.is<double>() && std::isfinite(value.as<double>())) return py_float_repr(value.as<double>());
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "BigQuery holds intervals of finite numbers only, not of " + value.kind_name() + ": " + value.python_str());
    };
    const bool of_doubles = interval.left->is<double>() || interval.right->is<double>();
    std::string document = "{\"_marlix_python_object_type\": \"pandas.Interval\", \"data\": {\"left\": " +
                           endpoint(*interval.left) + ", \"right\": " + endpoint(*interval.right) +
                           ", \"closed\": " + json_string(interval.closed) + (of_doubles ? ", \"float\": true" : "") + "}}";
    return "JSON " + text_literal(document);
}

namespace {

// Whether `text` is HH:MM:SS or HH:MM:SS.ffffff, str() of a time of day without a zone.
bool is_time_of_day_text(const std::string& text) {
    const auto digits_at = [&](size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i) {
            if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        }
        return true;
    };
    if (text.size() != 8 && text.size() != 15) return false;
    if (!digits_at(0, 2) || text[2] != ':' || !digits_at(3, 2) || text[5] != ':' || !digits_at(6, 2)) return false;
    return text.size() == 8 || (text[8] == '.' && digits_at(9, 6));
}

}  // namespace

std::string bigquery_dialect::format_value(const Value& value) const {
    if (value.is_text()) return text_literal(value.as<std::string>());
    return format_value_by_type(value);
}

std::string bigquery_dialect::format_value_by_type(const Value& value) const {
    if (value.is_null()) return "NULL";
    if (value.is<bool>()) return value.as<bool>() ? "TRUE" : "FALSE";
    if (value.is<int64_t>()) return std::to_string(value.as<int64_t>());
    if (value.is<uint64_t>()) return std::to_string(value.as<uint64_t>());
    if (value.is<double>()) {
        double d = value.as<double>();
        if (std::isnan(d)) return "NULL";
        if (std::isinf(d)) return d > 0 ? "CAST('inf' AS FLOAT64)" : "CAST('-inf' AS FLOAT64)";
        // A whole float keeps its point, so that it stays a FLOAT64.
        return py_float_repr(d);
    }
    if (value.is_text()) return text_literal(value.as<std::string>());
    if (value.is<Date>()) return "DATE " + text_literal(value.as<Date>().text);
    if (value.is<Timestamp>()) {
        const auto& stamp = value.as<Timestamp>();
        return (stamp.tz.empty() ? "DATETIME " : "TIMESTAMP ") + text_literal(stamp.text);
    }
    if (value.is<Bytes>()) {
        static const char* hex = "0123456789abcdef";
        std::string digits;
        for (unsigned char c : value.as<Bytes>().data) {
            digits += hex[c >> 4];
            digits += hex[c & 15];
        }
        return format_bytes_literal(digits);
    }
    // A span is its nanoseconds, as a column of spans holds them.
    if (value.is<Timedelta>()) return std::to_string(value.as<Timedelta>().ns);
    if (value.is<Interval>()) return interval_literal(value.as<Interval>());
    if (value.is<Opaque>() && value.as<Opaque>().type_name == "Decimal") {
        if (auto literal = decimal_literal(value.as<Opaque>().text)) return *literal;
    }
    if (value.is_list()) return array_literal(value);
    // A list no ARRAY holds (items of several kinds, missing ones) goes as the JSON text an
    // upload made of it, into the JSON column its lists are stored in.
    if (value.is<Opaque>() && value.as<Opaque>().type_name == "JSONDocument") {
        return "JSON " + text_literal(value.as<Opaque>().text);
    }
    if (value.is<Opaque>() && value.as<Opaque>().type_name == "time") {
        // A time of day is str() of Python's time, HH:MM:SS with its microseconds where they are
        // not 0, which GoogleSQL's TIME literal reads; a time with a zone has no BigQuery value.
        const std::string& text = value.as<Opaque>().text;
        if (is_time_of_day_text(text)) return "TIME " + text_literal(text);
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "BigQuery holds times of day without a zone only (its TIME): cannot write the time " + text);
    }
    raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
          "Cannot write a value of type " + value.kind_name() + " into BigQuery SQL: " + value.python_str());
}

std::optional<std::string> bigquery_dialect::decimal_literal(const std::string& text) {
    // str() of a Decimal: a sign, digits with a point, an exponent; "NaN" and "Infinity" have no
    // BigQuery value. The digits are written out plainly, as NUMERIC's text reads them.
    size_t i = 0;
    std::string sign;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) sign = text[i++] == '-' ? "-" : "";
    std::string digits;
    int64_t point = -1;
    for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
        if (text[i] == '.') {
            if (point >= 0) return std::nullopt;
            point = static_cast<int64_t>(digits.size());
        } else {
            digits += text[i];
        }
    }
    if (digits.empty()) return std::nullopt;
    int64_t scale = point < 0 ? 0 : static_cast<int64_t>(digits.size()) - point;
    if (i < text.size()) {
        if (text[i] != 'E' && text[i] != 'e') return std::nullopt;
        try {
            size_t used = 0;
            const int64_t exponent = std::stoll(text.substr(i + 1), &used);
            if (i + 1 + used != text.size() || exponent > 100 || exponent < -100) return std::nullopt;
            scale -= exponent;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (scale < 0) {
        digits.append(static_cast<size_t>(-scale), '0');
        scale = 0;
    }
    if (static_cast<int64_t>(digits.size()) <= scale) digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
    const int64_t whole_digits = static_cast<int64_t>(digits.size()) - scale;
    std::string plain = sign + digits.substr(0, static_cast<size_t>(whole_digits));
    if (scale > 0) plain += "." + digits.substr(static_cast<size_t>(whole_digits));
    // NUMERIC holds 29 digits before the point and 9 after it, BIGNUMERIC 38 and 38.
    if (whole_digits <= 29 && scale <= 9) return "NUMERIC '" + plain + "'";
    if (whole_digits <= 38 && scale <= 38) return "BIGNUMERIC '" + plain + "'";
    return std::nullopt;
}

std::string bigquery_dialect::array_literal(const Value& values) const {
    std::vector<std::string> items;
    for (const auto& item : values.items()) {
        // A BigQuery array holds no NULL, and an array of arrays is no BigQuery value.
        if (item.is_null() || item.is_list()) {
            raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                  "BigQuery holds arrays of values that are neither missing nor lists only, not " + values.python_repr());
        }
        items.push_back(format_value_by_type(item));
    }
    // An empty array has no items to give it a type: GoogleSQL gives the untyped [] the array
    // type its place asks for (an upload's column of lists of texts, numbers or booleans).
    return "[" + join(items, ", ") + "]";
}

std::string bigquery_dialect::format_bytes_literal(const std::string& hex_digits) const {
    return "FROM_HEX(" + text_literal(hex_digits) + ")";
}

std::vector<std::string> bigquery_dialect::generate_string_values_from_values(const Value& values) const {
    if (!values.is_list()) {
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "Expected a list of values, got " + values.kind_name());
    }
    std::vector<std::string> out;
    for (const auto& value : values.items()) {
        if (value.is_null()) {
            out.emplace_back("na");
        } else if (value.is<Date>()) {
            out.push_back(value.as<Date>().text + " 00:00:00");
        } else if (value.is<Timestamp>()) {
            out.push_back(value.as<Timestamp>().text.substr(0, 19));
        } else {
            out.push_back(value.python_str());
        }
    }
    return out;
}

std::string bigquery_dialect::format_name_cast_to_type(const std::string& name, const std::string&) const {
    return format_name(name);
}

std::string bigquery_dialect::generate_rename_columns_command(const std::string& input_query,
        const std::vector<std::string>& input_column_names, const std::string& input_order_column_name,
        const Value& column_name_renames, const std::vector<std::string>& original_row_labels_column_names,
        const std::string& result_order_column_name) const {
    if (!column_name_renames.is<Mapping>()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "The column renames must be a mapping, got " + column_name_renames.kind_name());
    }
    const auto& renames = column_name_renames.as<Mapping>();
    auto renamed_to = [&](const std::string& name) -> const Value* {
        for (size_t i = 0; i < renames.keys.size(); ++i) {
            if (renames.keys[i].is_text() && renames.keys[i].text() == name) return &renames.values[i];
        }
        return nullptr;
    };
    std::vector<std::string> names = original_row_labels_column_names;
    names.insert(names.end(), input_column_names.begin(), input_column_names.end());
    std::vector<std::string> columns;
    for (const auto& name : names) {
        const Value* new_name = renamed_to(name);
        columns.push_back(new_name == nullptr ? format_name(name)
                                              : format_name(name) + " AS " + format_name(new_name->python_str()));
    }
    columns.push_back(format_name(input_order_column_name) + " AS " + format_name(result_order_column_name));
    return "SELECT " + join(columns, ", ") + " FROM (" + input_query + ")";
}

}  // namespace marlix
