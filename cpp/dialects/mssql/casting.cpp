// The SQL Server dialect: astype() casts. The casts written are those whose T-SQL gives
// pandas' answer as it stands; every other pair of types is refused with the not-built error.

#include <map>
#include <optional>
#include <string_view>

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

// The nanoseconds of a datetime unit of pandas' to_datetime and astype.
std::optional<int64_t> nanoseconds_per(const std::string& unit) {
    if (unit == "D") return 86400000000000;
    if (unit == "s") return 1000000000;
    if (unit == "ms") return 1000000;
    if (unit == "us") return 1000;
    if (unit == "ns") return 1;
    return std::nullopt;
}

// The places (from 1) of the fields of a pandas format in a text it reads with every field
// zero-padded: a year of four digits, and two for the month, day, hour, minute and second; a
// fraction of a second, of as many digits as the text has, ends the format. None for a
// format of other letters, or without a year, month and day.
std::optional<std::map<char, size_t>> padded_fields(const std::string& format) {
    std::map<char, size_t> places;
    size_t place = 1;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            if (std::string_view("/-:., T").find(format[i]) == std::string_view::npos) return std::nullopt;
            ++place;
            continue;
        }
        if (i + 1 == format.size()) return std::nullopt;
        const char letter = format[++i];
        if (letter == 'f' && i + 1 == format.size() && !places.count('f')) {
            places['f'] = place;
            continue;
        }
        if (std::string_view("YmdHMS").find(letter) == std::string_view::npos || places.count(letter)) return std::nullopt;
        places[letter] = place;
        place += letter == 'Y' ? 4 : 2;
    }
    if (!places.count('Y') || !places.count('m') || !places.count('d')) return std::nullopt;
    return places;
}

// The rest of a text from the place of its fraction of a second.
std::string fraction_of(const std::string& quoted, size_t place) {
    return "SUBSTRING(" + quoted + ", " + std::to_string(place) + ", LEN(" + quoted + " + N'x'))";
}

// The LIKE pattern of the texts a format reads with every field zero-padded.
std::string format_shape(const std::string& format) {
    std::string shape;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char letter = format[++i];
            // A fraction's digits, which vary in number, are checked apart.
            shape += letter == 'Y' ? "[0-9][0-9][0-9][0-9]" : letter == 'f' ? "[0-9]%" : "[0-9][0-9]";
        } else {
            shape += format[i];
        }
    }
    return shape;
}

}  // namespace

// T-SQL has no format letters (CONVERT's styles name the order of a date's fields only, and
// read more shapes than a format): the fields are taken from their places in the text, and a
// format of other letters is refused here.
std::string mssql_dialect::pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const {
    if (!padded_fields(pandas_format)) {
        raise_not_implemented(ErrorCode::TO_DATETIME_OPTION_NOT_IMPLEMENTED,
                              "to_datetime() with the format " + pandas_format + " is not supported yet on SQL Server");
    }
    return pandas_format;
}

// The origin counts start from: the epoch, a timestamp, or a number of the unit after the
// epoch (as pandas reads a numeric origin); none for another kind of origin.
std::optional<mssql_dialect::CountOrigin> mssql_dialect::count_origin(const Value& options) {
    const Value* origin = has_option(options, "origin") ? sql_dialect_detail::option_value(options, "origin") : nullptr;
    if (origin == nullptr || (origin->is_text() && origin->text() == "unix")) return CountOrigin{};
    if (origin->is<Timestamp>()) return CountOrigin{*origin, std::nullopt};
    if (origin->is<int64_t>() || origin->is<double>()) return CountOrigin{std::nullopt, *origin};
    return std::nullopt;
}

// The datetimes `count` units of `per` nanoseconds after the origin, as pandas reads whole
// numbers and floats (a float's fraction of a nanosecond dropped toward zero; NaN is NaT).
// DATETIME2 holds 100 nanoseconds: a count finer than that is refused where it occurs, not cut.
std::string mssql_dialect::datetime_from_count(const std::string& quoted, bool is_float, int64_t per,
                                               const Value& options) const {
    const CountOrigin origin = *count_origin(options);
    const std::string units = origin.units ? "(" + quoted + " + " + scalar_literal(*origin.units) + ")" : quoted;
    // A float's whole units and its fraction apart, as pandas counts them: the product of the
    // whole float with the unit would round to the float's 53 bits.
    const std::string whole = "CAST(" + units + " AS BIGINT)";
    std::string ns = whole + " * " + std::to_string(per);
    if (is_float) {
        ns = "(" + ns + " + CAST((" + units + " - CAST(" + whole + " AS FLOAT)) * " + std::to_string(per) +
             " AS BIGINT))";
    }
    if (per < 100) {
        ns = "(" + ns + " + COALESCE(CAST(CASE WHEN " + ns + " % 100 <> 0 THEN " +
             text_literal(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED,
                                        "A count of nanoseconds that is no whole number of 100 nanoseconds, which "
                                        "SQL Server's DATETIME2 cannot hold, is not supported")) +
             " END AS BIGINT), 0))";
    }
    const std::string base = origin.timestamp ? "CAST(" + scalar_literal(*origin.timestamp) + " AS DATETIME2)"
                                              : "CAST('1970-01-01' AS DATETIME2)";
    return plus_nanoseconds(base, ns);
}

// pandas writes a column of datetimes in one shape: the date alone where every value falls on
// midnight, else the digits of a second the most precise value needs (none, 3 or 6). CONVERT's
// style 121 is ISO's "yyyy-mm-dd hh:mi:ss.fffffff" for a DATETIME2 whatever LANGUAGE and
// DATEFORMAT say: its start, cut after the date, the seconds or the digits needed.
std::string mssql_dialect::datetime_text(const std::string& quoted, const std::string& column,
                                         const Value& options) const {
    const Value* shapes = has_option(options, "datetime_text") ? sql_dialect_detail::option_value(options, "datetime_text")
                                                               : nullptr;
    const Value* shape = shapes ? sql_dialect_detail::option_value(*shapes, column) : nullptr;
    if (!shape || !shape->is_list() || shape->items().size() != 2) {
        raise_runtime_error(ErrorCode::ASTYPE_FROM_TYPE_NOT_SUPPORTED,
                            "Marlix Internal Error: no text shape given for the datetimes of '" + column + "'");
    }
    const auto& items = shape->items();
    const bool dates_only = items[0].is<bool>() ? items[0].as<bool>() : items[0].to_int64() != 0;
    const int64_t digits = items[1].to_int64();
    if (digits != 0 && digits != 3 && digits != 6) not_built("the text of datetimes with nanoseconds");
    const int64_t length = dates_only ? 10 : digits == 0 ? 19 : 20 + digits;
    return "LEFT(CONVERT(NVARCHAR(27), " + quoted + ", 121), " + std::to_string(length) + ")";
}

std::string mssql_dialect::generate_datetime_text_shape_query(const std::string& input_node_sql,
                                                              const std::string& column_name) const {
    const std::string c = format_name(column_name);
    // The microseconds of the second alone (SQL Server's part is that; the modulo keeps it so
    // where a reading of the part counts the seconds too).
    const std::string micros = "(DATEPART(MICROSECOND, " + c + ") % 1000000)";
    return "SELECT COALESCE(MIN(CASE WHEN " + c + " IS NULL OR CAST(" + c + " AS TIME) = CAST('00:00:00' AS TIME) " +
           "THEN 1 ELSE 0 END), 1) AS dates_only, COALESCE(MAX(CASE WHEN DATEPART(NANOSECOND, " + c +
           ") % 1000 <> 0 THEN 9 WHEN " + micros + " % 1000 <> 0 THEN 6 WHEN " + micros +
           " <> 0 THEN 3 ELSE 0 END), 0) AS digits FROM " + generate_subselect_expression(input_node_sql);
}

namespace {

}  // namespace

std::vector<std::string> mssql_dialect::generate_casted_columns(const std::vector<std::string>& column_names,
                                                                const NamedDTypes& cast_from_map,
                                                                const NamedDTypes& cast_to_map,
                                                                const Value& options) const {
    // errors="raise" is every cast's own behaviour: a value that does not convert fails;
    // "coerce" is carried out by the casts of text to datetimes alone.
    const std::optional<std::string> errors = text_option(options, "errors");
    const bool coerce = errors == std::optional<std::string>("coerce");
    if (has_option(options, "errors") && errors != "raise" && !coerce) {
        raise_not_implemented(not_built_code(), "Marlix Internal Error: SQL Server astype() with errors not implemented");
    }
    const std::optional<std::string> format = text_option(options, "format");
    if (format) pandas_datetime_format_to_db_datetime_format(*format);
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
            // A missing value stays missing for a nullable target; a missing truth value has no
            // NumPy integer (pandas raises), and fails as a value that does not convert.
            expression = "CAST(" + quoted + " AS BIGINT)";
            if (from == "bool" && !nullable) {
                expression = "CASE WHEN " + quoted + " IS NULL THEN CAST(N'" + kNotConvertible + " ' + COALESCE(CAST(" +
                             quoted + " AS NVARCHAR(1)), N'None') AS BIGINT) ELSE " + expression + " END";
            }
        } else if (to == "int" && from == "float" && !nullable) {
            // astype(int) truncates toward zero, as NumPy does; NaN has no integer, and fails as
            // pandas fails: the cast of a text that names it (built from the row's value, so
            // that it runs only for that row; SQL Server's floats hold no infinity).
            expression = "CASE WHEN " + quoted + " IS NULL THEN CAST(IIF(" + quoted + " IS NULL, N'" +
                         kNonFiniteToInteger + " NaN', NULL) AS BIGINT) ELSE CAST(IIF(" + quoted + " < 0, CEILING(" +
                         quoted + "), FLOOR(" + quoted + ")) AS BIGINT) END";
        } else if (to == "int" && from == "float" && nullable && source->is_extension) {
            // pandas' nullable floats become its nullable integers truncated toward zero.
            expression = "CAST(IIF(" + quoted + " < 0, CEILING(" + quoted + "), FLOOR(" + quoted + ")) AS BIGINT)";
        } else if (to == "int" && from == "float" && nullable) {
            // pandas' nullable integers keep a missing value missing and take whole numbers
            // only: a fraction fails as a value that does not convert.
            expression = "CASE WHEN " + quoted + " IS NULL THEN NULL WHEN " + quoted + " = FLOOR(" + quoted +
                         ") THEN CAST(" + quoted + " AS BIGINT) ELSE CAST(N'" + kNotConvertible + " ' + CAST(" +
                         quoted + " AS NVARCHAR(30)) AS BIGINT) END";
        } else if (to == "bool" && from == "bool") {
            expression = quoted;
        } else if (to == "bool" && (from == "int" || from == "float")) {
            // Truth as NumPy reads it: zero is false, anything else (NaN too) true; a nullable
            // target keeps a missing value missing, and so does a whole number, which holds no
            // NaN (booleans read as numbers come back so).
            const bool keeps_missing = nullable || from == "int";
            expression = std::string("CAST(CASE ") + (keeps_missing ? "WHEN " + quoted + " IS NULL THEN NULL " : "") +
                         "WHEN " + quoted + " = 0 THEN 0 ELSE 1 END AS BIT)";
        } else if ((to == "int" || to == "float") && from == "str" && !nullable) {
            // A number read from its text, blanks around it allowed, as Python's int() and
            // float() read it. Any other text fails as pandas fails, and so does None made a
            // whole number (NaN as a float); SQL Server would read a blank text as 0.
            const std::string type = to == "int" ? "BIGINT" : column_type(*target);
            const std::string number = "TRY_CAST(" + quoted + " AS " + type + ")";
            // The failing cast is to a whole number: SQL Server's message names the text it could
            // not make one, never one it could not make a float.
            const std::string failure =
                std::string("CAST(N'") + kNotConvertible + " ' + COALESCE(" + quoted + ", N'None') AS BIGINT)";
            expression = "CASE WHEN LEN(LTRIM(" + quoted + ")) > 0 AND " + number + " IS NOT NULL THEN " + number +
                         (to == "float" ? " WHEN " + quoted + " IS NULL THEN NULL" : "") + " ELSE " +
                         (to == "int" ? failure : "CAST(" + failure + " AS " + type + ")") + " END";
        } else if (to == "bool" && from == "date" && !source->is_datetime_tz() && !nullable) {
            // NumPy's truth of a datetime is that of its count from the epoch: only the epoch
            // itself is false, NaT (the smallest count) true.
            expression = "CAST(CASE WHEN " + quoted + " = CAST('1970-01-01' AS DATETIME2) THEN 0 ELSE 1 END AS BIT)";
        } else if (to == "bool" && from == "str" && !source->is_extension && !nullable) {
            // NumPy's truth of a Python object: an empty text and None are false (LEN ignores
            // trailing blanks, which the 'x' keeps).
            expression = "CAST(CASE WHEN LEN(" + quoted + " + N'x') > 1 THEN 1 ELSE 0 END AS BIT)";
        } else if (to == "str" && from == "str") {
            // str() of a missing value is its name; the nullable text dtype keeps it missing.
            expression = nullable ? quoted : "COALESCE(" + quoted + ", N'None')";
        } else if (to == "str" && (from == "int" || from == "bool")) {
            const std::string text = from == "int" ? "CAST(" + quoted + " AS NVARCHAR(MAX))"
                                                   : "CASE WHEN " + quoted + " = 1 THEN N'True' WHEN " + quoted +
                                                         " = 0 THEN N'False' END";
            // str() of a missing value is its name; the nullable text dtype keeps it missing.
            expression = nullable ? text : "COALESCE(" + text + ", N'None')";
        } else if (to == "str" && from == "float") {
            // Python writes a float as the shortest digits that read back as it; SQL Server 2017
            // has no such text: CONVERT's styles give 6, 8, 16 or 17 digits (STR and FORMAT fixed
            // counts too), so any other text would differ from pandas' for most floats.
            raise_not_implemented(ErrorCode::ASTYPE_FROM_TYPE_NOT_SUPPORTED,
                                  "Casting from " + source->name + " to " + target->name +
                                      " is not supported on SQL Server 2017, which writes no float as the "
                                      "shortest digits that read back as it");
        } else if (to == "str" && from == "date" && !source->is_datetime_tz()) {
            const std::string text = datetime_text(quoted, column, options);
            expression = nullable ? text : "COALESCE(" + text + ", N'NaT')";
        } else if (to == "date" && from == "str" && !target->is_datetime_tz() && !nullable) {
            // DATETIME2 reads ISO 8601 text whatever DATEFORMAT and LANGUAGE say. A text it
            // cannot read is missing under errors="coerce", and otherwise fails as pandas fails:
            // the cast of a text that names it.
            // With a format, the fields are put in ISO's order (a missing time is midnight).
            std::string text = quoted;
            if (format) {
                const auto places = *padded_fields(*format);
                const auto field = [&](char letter, size_t width) {
                    const auto found = places.find(letter);
                    return found == places.end() ? std::string("N'00'")
                                                 : "SUBSTRING(" + quoted + ", " + std::to_string(found->second) + ", " +
                                                       std::to_string(width) + ")";
                };
                text = field('Y', 4) + " + N'-' + " + field('m', 2) + " + N'-' + " + field('d', 2) + " + N' ' + " +
                       field('H', 2) + " + N':' + " + field('M', 2) + " + N':' + " + field('S', 2);
                if (places.count('f')) text += " + N'.' + " + fraction_of(quoted, places.at('f'));
            }
            const std::string reading = "TRY_CAST(" + text + " AS DATETIME2)";
            // The failing cast is to a whole number: SQL Server's message names the text it could
            // not make a number, never one it could not make a datetime.
            expression = coerce ? reading
                                : "CASE WHEN " + quoted + " IS NULL OR " + reading + " IS NOT NULL THEN " + reading +
                                      " ELSE DATEADD(DAY, CAST(N'" + kNotConvertible + " ' + " + quoted +
                                      " AS INT), CAST('1900-01-01' AS DATETIME2)) END";
            if (format) {
                // pandas also reads fields that are not zero-padded: a text of another shape than
                // the format's with every field zero-padded is refused where it occurs, never read
                // otherwise than pandas reads it.
                const std::string refusal = "DATEADD(DAY, CAST(IIF(" + quoted + " IS NULL, NULL, " +
                                            text_literal(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED,
                                                                       "to_datetime() of a text of another shape than "
                                                                       "its format, its fields zero-padded, is not "
                                                                       "supported")) +
                                            ") AS INT), CAST('1970-01-01' AS DATETIME2))";
                const auto places = *padded_fields(*format);
                std::string shaped = quoted + " COLLATE Latin1_General_100_BIN2 LIKE " +
                                     text_literal(format_shape(*format)) + " ESCAPE N'!'";
                if (places.count('f')) {
                    // Digits to the end, seven at most, which DATETIME2 holds (LEN leaves out
                    // trailing blanks: one more character is counted and taken off).
                    const std::string fraction = fraction_of(quoted, places.at('f'));
                    shaped += " AND LEN(" + fraction + " + N'x') <= 8 AND NOT (" + fraction +
                              " COLLATE Latin1_General_100_BIN2 LIKE N'%[^0-9]%' ESCAPE N'!')";
                }
                expression = "CASE WHEN " + quoted + " IS NULL OR (" + shaped + ") THEN " + expression + " ELSE " +
                             refusal + " END";
            }
        } else if (to == "date" && from == "date" &&
                   (source->name == target->name || (!source->is_datetime_tz() && !target->is_datetime_tz()))) {
            expression = datetime_in_unit(quoted, *source, *target);
        } else if (to == "int" && from == "date" && !source->is_datetime_tz() && !nullable) {
            // Counts of the dtype's unit since the epoch; NaT is the smallest int64, as NumPy
            // stores it.
            expression = "COALESCE(" + datetime_count_of_unit(quoted, *source) + ", -9223372036854775807 - 1)";
        } else if (to == "date" && (from == "int" || from == "float") && !target->is_datetime_tz() &&
                   nanoseconds_per(text_option(options, "unit").value_or(target->unit)) && count_origin(options)) {
            expression = datetime_from_count(quoted, from == "float",
                                             *nanoseconds_per(text_option(options, "unit").value_or(target->unit)),
                                             options);
        } else {
            refuse(source->name, target->name);
        }
        expressions.push_back(expression);
    }
    return expressions;
}

}  // namespace marlix
