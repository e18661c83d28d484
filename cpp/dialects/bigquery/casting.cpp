// The BigQuery dialect: the per-column casts of astype and to_datetime, numbers to timestamps,
// truth values and the single-column cast.

#include <algorithm>
#include <optional>

#include "dialects/bigquery/bigquery_dialect.h"
#include "dialects/postgres/support.h"
#include "dialects/base/internal.h"
#include "model/text.h"

namespace marlix {

using sql_dialect_detail::cast_kind;

namespace {

bool is_integer_type(const std::string& type) {
    static const std::vector<std::string> types = {"INT", "INT64", "SMALLINT", "INTEGER", "BIGINT", "TINYINT", "BYTEINT"};
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Microseconds in one `unit` of pandas' to_datetime.
int64_t unit_microseconds(const std::string& unit) {
    if (unit == "D") return 86400000000LL;
    if (unit == "h") return 3600000000LL;
    if (unit == "m") return 60000000;
    if (unit == "s") return 1000000;
    if (unit == "ms") return 1000;
    return 1;
}

// The microseconds within the second of a DATETIME. GoogleSQL's EXTRACT(MICROSECOND ...) is
// below a million already; the emulator's counts the whole seconds of the minute too.
std::string microseconds_of_second(const std::string& datetime) {
    return "MOD(EXTRACT(MICROSECOND FROM " + datetime + "), 1000000)";
}

}  // namespace

std::string bigquery_dialect::generate_scalar_timestamp_for_subtraction(const Value& timestamp) const {
    // TIMESTAMP_ADD and TIMESTAMP_DIFF take TIMESTAMP operands (a DATETIME is another type).
    if (timestamp.is<Timestamp>()) return "TIMESTAMP " + text_literal(timestamp.as<Timestamp>().text);
    if (timestamp.is<Date>()) return "TIMESTAMP " + text_literal(timestamp.as<Date>().text);
    if (timestamp.is_text()) return "TIMESTAMP " + text_literal(timestamp.as<std::string>());
    raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
          "Expected a timestamp, got " + timestamp.kind_name() + ": " + timestamp.python_str());
}

std::string bigquery_dialect::generate_number_to_datetime_cast(const std::string& column_name,
                                                               const std::string& column_type,
                                                               const Value& kwargs) const {
    const Value* unit_option = pg_family::keyword_option(kwargs, "unit");
    std::string unit = (unit_option && unit_option->is_text()) ? unit_option->as<std::string>() : "ns";
    if (unit == "ns" && column_type == "float") {
        // BigQuery keeps microseconds: nanoseconds since the epoch would be truncated.
        raise_value_error(ErrorCode::BIGQUERY_DOES_NOT_SUPPORT_FLOAT_DATETIME_CONVERSION,
                          "BigQuery does not support nanoseconds.");
    }
    const Value* origin_option = pg_family::keyword_option(kwargs, "origin");
    const bool unix_origin = origin_option == nullptr || (origin_option->is_text() && origin_option->as<std::string>() == "unix");
    const std::string column = format_name(column_name);
    // The count of microseconds the column's value stands for, a whole number.
    std::string micros;
    if (unit == "ns") {
        // BigQuery keeps microseconds: whole microseconds are exact, a count with nanoseconds
        // beyond them is refused as the statement runs.
        micros = "IF(MOD(" + column + ", 1000) = 0, DIV(" + column + ", 1000), ERROR(" +
                 text_literal(coded_message(ErrorCode::BIGQUERY_DOES_NOT_SUPPORT_FLOAT_DATETIME_CONVERSION,
                                            "BigQuery keeps microseconds: nanoseconds beyond a whole microsecond are not supported")) +
                 "))";
    } else if (column_type == "float") {
        pg_family::warn_user("Truncating nanoseconds since BigQuery does not support nanosecond precision.");
        micros = "CAST(FLOOR(" + column + " * " + std::to_string(unit_microseconds(unit)) + ".0) AS INT64)";
    } else {
        micros = unit == "us" ? column : column + " * " + std::to_string(unit_microseconds(unit));
    }
    // The datetimes of to_datetime are naive: DATETIME readings in UTC.
    if (unix_origin) return "DATETIME(TIMESTAMP_MICROS(" + micros + "))";
    std::string base;
    if (origin_option->is<int64_t>()) {
        // pandas reads a numeric origin in the unit of the values.
        base = "TIMESTAMP_MICROS(" + std::to_string(origin_option->as<int64_t>()) + " * " +
               std::to_string(unit_microseconds(unit)) + ")";
    } else if (origin_option->is<double>()) {
        base = "TIMESTAMP_MICROS(CAST(FLOOR(" + py_float_repr(origin_option->as<double>()) + " * " +
               std::to_string(unit_microseconds(unit)) + ".0) AS INT64))";
    } else {
        base = generate_scalar_timestamp_for_subtraction(*origin_option);
    }
    return "DATETIME(TIMESTAMP_ADD(" + base + ", INTERVAL " + micros + " MICROSECOND))";
}

std::vector<std::string> bigquery_dialect::generate_casted_columns(const std::vector<std::string>& column_names,
                                                                   const NamedDTypes& cast_from_map,
                                                                   const NamedDTypes& cast_to_map,
                                                                   const Value& kwargs) const {
    std::vector<std::string> out;
    for (const auto& name : column_names) {
        const std::string column = format_name(name);
        const DType* to = cast_to_map.find(name);
        const DType* from_dtype = cast_from_map.find(name);
        if (to != nullptr && cast_kind(*to) == "category") {
            // The categories are the frame's dtype; the values stay as they are, except that a
            // value outside categories the caller gave is missing, as in pandas.
            const Value* given = pg_family::keyword_option(kwargs, "categories");
            const Value* categories = given ? pg_family::keyword_option(*given, name) : nullptr;
            if (!categories) {
                out.push_back(column);
            } else {
                out.push_back("CASE WHEN " +
                              generate_isin_collection_expression(name, from_dtype ? *from_dtype : *to, *categories) +
                              " THEN " + column + " END");
            }
            continue;
        }
        if (to == nullptr) {
            out.push_back(column);
            continue;
        }
        const std::string from = from_dtype ? cast_kind(*from_dtype) : "";
        const std::string to_kind = cast_kind(*to);
        if (to->kind == 'U' || to->name == "string") {
            // str() of each value, as NumPy's text dtype and pandas' string dtype hold it.
            std::optional<pg_family::DatetimeTextShape> shape;
            if (from == "date") {
                if (!from_dtype->tz.empty()) {
                    raise_not_implemented(ErrorCode::ASTYPE_FROM_TYPE_NOT_SUPPORTED,
                                          "Text of datetimes with a time zone is not supported on BigQuery yet");
                }
                shape = pg_family::datetime_text_shape(kwargs, name);
            }
            out.push_back(python_text(column, from, to->is_extension, shape));
            continue;
        }
        if (to_kind == "bool" && from != "bool") {
            // Truthiness as Python's bool(), where GoogleSQL's CAST takes only the texts 'true'
            // and 'false': NaN is true, None and the empty text false, a datetime false at
            // the epoch alone (NaT, the smallest int64 to NumPy, true).
            if (from == "int") out.push_back("(" + column + " <> 0)");
            else if (from == "float") out.push_back("COALESCE(" + column + " <> 0, TRUE)");
            else if (from == "str") out.push_back("COALESCE(LENGTH(" + column + ") > 0, FALSE)");
            else if (from == "date") out.push_back("COALESCE(" + generate_epoch_nanoseconds(column) + " <> 0, TRUE)");
            else raise_not_implemented(ErrorCode::ASTYPE_FROM_TYPE_NOT_SUPPORTED,
                                       "Casting from desired column type is not supported yet");
            continue;
        }
        auto target = bigquery_type_for(*to);
        if (!target) {
            raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                  "No BigQuery type for the type '" + to->name + "'");
        }
        if (from == "float" && is_integer_type(*target) && to->is_extension && from_dtype->is_extension) {
            // pandas' nullable floats become its nullable integers truncated toward zero.
            out.push_back("CAST(TRUNC(" + column + ") AS " + *target + ")");
        } else if (from == "float" && is_integer_type(*target) && to->is_extension) {
            // A nullable target keeps a missing value (NaN too) missing, and pandas refuses a
            // fraction or an infinity: its cast fails on a text that holds no whole number.
            out.push_back("CASE WHEN IS_NAN(" + column + ") THEN NULL WHEN " + column + " = TRUNC(" + column +
                          ") AND NOT IS_INF(" + column + ") THEN CAST(" + column + " AS " + *target + ") WHEN " + column +
                          " IS NOT NULL THEN CAST(CONCAT('fraction ', CAST(" + column + " AS STRING)) AS " + *target +
                          ") END");
        } else if (from == "float" && is_integer_type(*target)) {
            // pandas truncates toward zero, and refuses NaN, a missing value and an infinity:
            // the cast fails on a text that names it, which the connection reads back as
            // pandas' error.
            const std::string value = "COALESCE(" + column + ", CAST('nan' AS FLOAT64))";
            out.push_back("IF(IS_INF(" + value + ") OR IS_NAN(" + value + "), CAST(CONCAT('non-finite value ', CAST(" +
                          value + " AS STRING)) AS " + *target + "), CAST(TRUNC(" + column + ") AS " + *target + "))");
        } else if ((from == "float" || from == "int") && to_kind == "date") {
            // astype counts the numbers in the target dtype's unit (nanoseconds for a plain
            // datetime64), to_datetime in its own `unit`.
            const Value* unit = pg_family::keyword_option(kwargs, "unit");
            std::vector<Value> keys = {Value(std::string("unit"))};
            std::vector<Value> values = {unit && unit->is_text() ? *unit
                                                                 : Value(to->unit.empty() ? std::string("ns") : to->unit)};
            if (const Value* origin = pg_family::keyword_option(kwargs, "origin")) {
                keys.push_back(Value(std::string("origin")));
                values.push_back(*origin);
            }
            out.push_back(generate_number_to_datetime_cast(name, from, Value(Mapping{keys, values})));
        } else if (from == "str" && to_kind == "date") {
            out.push_back(datetime_from_text(column, *target, kwargs));
        } else if (from == "date" && is_integer_type(*target)) {
            // pandas counts a datetime's units since the epoch (an instant's in UTC), NaT as
            // the smallest int64, as NumPy stores it; GoogleSQL casts no DATETIME or TIMESTAMP
            // to INT64.
            out.push_back("COALESCE(" + datetime_count_of_unit(column, *from_dtype) + ", -9223372036854775807 - 1)");
        } else if (from == "date" && to_kind == "date") {
            out.push_back("CAST(" + datetime_in_unit(column, *from_dtype, *to) + " AS " + *target + ")");
        } else if (from == "bool" && is_integer_type(*target) && !to->is_extension) {
            // A missing truth value has no NumPy integer (pandas raises): its cast fails on a
            // text that holds no number.
            out.push_back("IF(" + column + " IS NULL, CAST(COALESCE(CAST(" + column + " AS STRING), 'None') AS " +
                          *target + "), CAST(" + column + " AS " + *target + "))");
        } else if (from == "bool" && to_kind == "str") {
            // pandas writes True and False, and an object keeps a missing value missing.
            out.push_back(python_text(column, from, /*nullable=*/true, std::nullopt));
        } else {
            out.push_back("CAST(" + column + " AS " + *target + ")");
        }
    }
    return out;
}

std::string bigquery_dialect::datetime_from_text(const std::string& column, const std::string& type,
                                                 const Value& kwargs) const {
    // errors='coerce' makes a text that is no datetime missing, as GoogleSQL's SAFE forms do;
    // a format (in PARSE_DATETIME's elements, see datetime_format_letter) is read by it.
    const Value* errors = pg_family::keyword_option(kwargs, "errors");
    const bool coerce = errors && errors->is_text() && errors->as<std::string>() == "coerce";
    const Value* format = pg_family::keyword_option(kwargs, "format");
    if (!format || !format->is_text()) {
        return std::string(coerce ? "SAFE_CAST(" : "CAST(") + column + " AS " + type + ")";
    }
    return std::string(coerce ? "SAFE.PARSE_DATETIME(" : "PARSE_DATETIME(") + text_literal(format->as<std::string>()) +
           ", " + column + ")";
}

// The seconds followed by their fraction (pandas' %S.%f, one to six digits) are PARSE_DATETIME's
// %E*S, the seconds with a fraction of any precision; the rest of the format is translated letter
// by letter, where a %f elsewhere is refused.
std::string bigquery_dialect::pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const {
    static constexpr std::string_view seconds_and_fraction = "%S.%f";
    std::string out;
    size_t from = 0;
    for (size_t at = pandas_format.find(seconds_and_fraction); at != std::string::npos;
         at = pandas_format.find(seconds_and_fraction, from)) {
        out += SQLDialect::pandas_datetime_format_to_db_datetime_format(pandas_format.substr(from, at - from)) + "%E*S";
        from = at + seconds_and_fraction.size();
    }
    return out + SQLDialect::pandas_datetime_format_to_db_datetime_format(pandas_format.substr(from));
}

// PARSE_DATETIME reads strftime's elements. It has none for the fraction of a second alone
// (%E*S reads the seconds with it, above) nor for a zone a DATETIME could hold: those two are
// refused.
std::string_view bigquery_dialect::datetime_format_letter(char letter) const {
    switch (letter) {
        case 'm': return "%m";
        case 'd': return "%d";
        case 'y': return "%y";
        case 'Y': return "%Y";
        case 'H': return "%H";
        case 'M': return "%M";
        case 'S': return "%S";
        default: return {};
    }
}

std::string bigquery_dialect::python_text(const std::string& column, const std::string& from, bool nullable,
                                          const std::optional<pg_family::DatetimeTextShape>& shape) const {
    std::string text;
    if (from == "float") {
        // GoogleSQL names the special values its own way and may leave ".0" off a whole number,
        // which Python's str() of a float always writes.
        const std::string cast = "CAST(" + column + " AS STRING)";
        text = "CASE WHEN IS_NAN(" + column + ") THEN 'nan' WHEN " + column + " = CAST('inf' AS FLOAT64) THEN 'inf' WHEN " +
               column + " = CAST('-inf' AS FLOAT64) THEN '-inf' WHEN REGEXP_CONTAINS(" + cast + ", '^-?[0-9]+$') THEN " +
               cast + " || '.0' ELSE " + cast + " END";
    } else if (from == "bool") {
        // Not IF(column, ...): its condition takes a missing value as false, which would write
        // a missing truth value as 'False' where it stays missing (then named below).
        text = "CASE WHEN " + column + " THEN 'True' WHEN NOT " + column + " THEN 'False' END";
    } else if (from == "int") {
        text = "CAST(" + column + " AS STRING)";
    } else if (from == "str") {
        text = column;
    } else if (from == "date" && shape) {
        // The column's one shape: the date alone, or the time with as many digits of a second
        // as its most precise value needs, written from the microseconds (the emulator's
        // FORMAT_DATETIME reads no %E3S or %E6S).
        text = "FORMAT_DATETIME('" + std::string(shape->dates_only ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S") + "', " + column + ")";
        if (!shape->dates_only && shape->digits > 0) {
            const std::string micros = microseconds_of_second(column);
            const std::string fraction = shape->digits == 3 ? "DIV(" + micros + ", 1000)" : micros;
            text += " || '.' || LPAD(CAST(" + fraction + " AS STRING), " + std::to_string(shape->digits) + ", '0')";
        }
    } else {
        raise_not_implemented(ErrorCode::ASTYPE_FROM_TYPE_NOT_SUPPORTED,
                              "Casting from desired column type is not supported yet");
    }
    // str() of a missing value is its name; the nullable text dtype keeps it missing.
    if (nullable) return text;
    return "COALESCE(" + text + ", " + (from == "float" ? "'nan'" : from == "date" ? "'NaT'" : "'None'") + ")";
}

std::string bigquery_dialect::generate_datetime_text_shape_query(const std::string& input_node_sql,
                                                                 const std::string& column_name) const {
    // GoogleSQL truncates a DATETIME with DATETIME_TRUNC and reads the microseconds within
    // its second with EXTRACT(MICROSECOND ...); the base's DATE_TRUNC('day', ...) and
    // EXTRACT(MICROSECONDS ...) are PostgreSQL's.
    const std::string value = "CAST(" + format_name(column_name) + " AS DATETIME)";
    const std::string micros = microseconds_of_second(value);
    return "SELECT COALESCE(MIN(IF(" + value + " IS NULL OR " + value + " = DATETIME_TRUNC(" + value +
           ", DAY), 1, 0)), 1) AS dates_only, COALESCE(MAX(CASE WHEN MOD(" + micros + ", 1000) <> 0 THEN 6 WHEN " +
           micros + " <> 0 THEN 3 ELSE 0 END), 0) AS digits FROM " + generate_subselect_expression(input_node_sql);
}

std::string bigquery_dialect::generate_truthy_bool_expression(const std::string& column_name,
                                                              const DType& column_type) const {
    std::string falsy;
    if (column_type.is_string() || column_type.kind == 'O') {
        // Python's truth value of a text: only the empty text is false.
        falsy = "LENGTH(" + column_name + ") = 0";
    } else if ((column_type.is_numeric() && !column_type.is_bool()) || column_type.is_timedelta()) {
        // A span is its nanoseconds: the zero span is false.
        falsy = column_name + " = 0";
    } else if (column_type.is_datetime()) {
        // pandas counts the epoch as false: a naive reading is a DATETIME, a zoned one a TIMESTAMP.
        falsy = column_name + " = " +
                (column_type.tz.empty() ? "DATETIME '1970-01-01 00:00:00'" : "TIMESTAMP '1970-01-01 00:00:00+00'");
    } else {
        falsy = column_name + " IS FALSE";
    }
    return "\n            IF(" + column_name + " IS NULL OR " + falsy + ", false, true)\n            ";
}

std::string bigquery_dialect::generate_cast_to_type_command(const std::string& col, const std::string& cast_type) const {
    DType dtype;
    dtype.name = cast_type;
    auto type = bigquery_type_for(dtype);
    if (!type) raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "No BigQuery type for '" + cast_type + "'");
    return "CAST(" + format_name(col) + " AS " + *type + ")";
}

// A bare NULL is an INT64 to GoogleSQL: a union of it with another type's column fails.
std::string bigquery_dialect::generate_typed_null(const DType& dtype) const {
    auto type = bigquery_type_for(dtype);
    if (!type) raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "No BigQuery type for the type '" + dtype.name + "'");
    return "CAST(NULL AS " + *type + ")";
}

}  // namespace marlix
