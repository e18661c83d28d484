// The PostgreSQL-family dialect: the per-column casts of astype and to_datetime, the
// timestamp parse and the single-column cast.

#include "dialects/postgres/postgres_dialect.h"
#include "dialects/base/internal.h"
#include "model/text.h"

namespace marlix {

using sql_dialect_detail::cast_kind;

namespace {

// The text whose failed cast to a whole number names NaN or an infinity (the connection
// reads it back from the database's message).
constexpr const char* kNonFiniteToInteger = "non-finite value";

// `text` (a text that fails a cast to a whole number, to report a value that has none)
// after the text literal `prefix`, in a form the planner leaves to the rows: PostgreSQL works
// out a cast of a constant text as it plans, and would fail a statement over no rows whose
// column is a constant there (a whole column made missing). CONCAT is no immutable function,
// so it is not worked out before a row reaches it.
std::string text_read_per_row(const std::string& prefix, const std::string& text) {
    return "CONCAT(" + prefix + ", " + text + ")";
}

[[noreturn]] void raise_unmapped_type(const std::string& type_name) {
    raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
          "No SQL type for the type '" + type_name + "'");
}

}  // namespace

std::string postgres_dialect::format_datetime_format(const std::string& time_column,
                                                     const std::string& datetime_format) const {
    // TO_TIMESTAMP answers with a zoned timestamp; without a zone in the format the value is
    // a wall-clock time, as pandas reads it.
    std::string parse = "TO_TIMESTAMP(" + format_name(time_column) + ", " + text_literal(datetime_format) + ")";
    if (contains(to_upper_ascii(datetime_format), "TZH")) return parse;
    return parse + "::TIMESTAMP";
}

std::string postgres_dialect::epoch_nanoseconds(const std::string& quoted_column) const {
    return "ROUND(EXTRACT(EPOCH FROM " + quoted_column + ") * 1000000000)::BIGINT";
}

std::string postgres_dialect::generate_datetime_from_epoch_nanoseconds(const std::string& expression,
                                                                       const DType& dtype) const {
    // PostgreSQL's datetimes hold microseconds: the nanoseconds' whole microseconds, added to
    // the epoch as an interval of microseconds alone, which no calendar day or zone bends.
    std::string epoch = dtype.is_datetime_tz() ? "TIMESTAMPTZ '1970-01-01 00:00:00+00'" : "TIMESTAMP '1970-01-01 00:00:00'";
    return "(" + epoch + " + CAST(TRUNC((" + expression + ") / 1000) AS BIGINT) * INTERVAL '1 microsecond')";
}

namespace {

std::optional<std::string> text_option(const Value& options, std::string_view key) {
    const Value* value = pg_family::keyword_option(options, key);
    if (value && value->is_text()) return value->text();
    return std::nullopt;
}

// The interval of one `unit` of pandas' to_datetime.
std::string unit_interval(const std::string& unit) {
    if (unit == "D") return "INTERVAL '1 day'";
    if (unit == "s") return "INTERVAL '1 second'";
    if (unit == "ms") return "INTERVAL '1 millisecond'";
    return "INTERVAL '1 microsecond'";
}

// The unit numbers are counted in: the "unit" option, else the target dtype's own unit.
std::string number_unit(const DType& target, const Value& options) {
    if (auto unit = text_option(options, "unit")) return *unit;
    return target.unit.empty() ? "ns" : target.unit;
}

}  // namespace

std::string postgres_dialect::generate_number_to_datetime_cast(const std::string& column_name,
                                                               const std::string& column_type,
                                                               const Value& options) const {
    const std::string unit = text_option(options, "unit").value_or("ns");
    std::string count = format_name(column_name) + (column_type == "float" ? "" : "::NUMERIC");
    std::string origin = "TIMESTAMP 'epoch'";
    if (const Value* value = pg_family::keyword_option(options, "origin"); value && !value->is_null()) {
        if (value->is<int64_t>() || value->is<double>() || value->is<uint64_t>()) {
            // pandas counts a numeric origin in the conversion's own unit.
            count = "(" + count + " + " + format_value(*value) + ")";
        } else if (value->is<Timestamp>() || value->is<Date>()) {
            origin = "(" + format_value(*value) + ")::TIMESTAMP";
        } else if (!(value->is_text() && value->text() == "unix")) {
            origin = format_value(*value) + "::TIMESTAMP";
        }
    }
    // PostgreSQL's timestamps hold microseconds: a count of nanoseconds that is no whole number
    // of them (pandas reads 1 as 1970-01-01 00:00:00.000000001) is refused, not cut.
    if (unit == "ns") {
        const std::string micros = "FLOOR(" + count + " / 1000)";
        count = "(" + micros + " + COALESCE(" +
                refusal_where(count + " <> " + micros + " * 1000",
                              "A count of nanoseconds that is no whole number of microseconds, which PostgreSQL's "
                              "timestamps cannot hold, is not supported") +
                ", 0))";
    }
    return "(" + origin + " + " + count + "::DOUBLE PRECISION * " + unit_interval(unit) + ")";
}

std::string postgres_dialect::float_text(const std::string& quoted) const {
    // PostgreSQL writes the shortest digits that read back as the same double, as Python
    // does, but names the special values its own way, leaves ".0" off whole numbers and
    // turns to an exponent one power of ten earlier (1e+15, where Python writes
    // 1000000000000000.0).
    const std::string text = quoted + "::TEXT";
    const std::string mantissa = "SPLIT_PART(" + text + ", 'e', 1)";
    const std::string digits = "REPLACE(REPLACE(" + mantissa + ", '-', ''), '.', '')";
    const std::string padded = "RPAD(" + digits + ", 16, '0')";
    return "CASE WHEN " + quoted + " = 'NaN'::DOUBLE PRECISION THEN 'nan' WHEN " + quoted +
           " = 'Infinity'::DOUBLE PRECISION THEN 'inf' WHEN " + quoted +
           " = '-Infinity'::DOUBLE PRECISION THEN '-inf' WHEN " + text + " LIKE '%e+15' THEN CASE WHEN " + quoted +
           " < 0 THEN '-' ELSE '' END || LEFT(" + padded + ", 16) || '.' || COALESCE(NULLIF(SUBSTRING(" + padded +
           " FROM 17), ''), '0') WHEN " + text + " ~ '^-?[0-9]+$' THEN " + text + " || '.0' ELSE " + text + " END";
}

std::string postgres_dialect::datetime_text(const std::string& quoted, const DatetimeTextShape& shape) const {
    if (shape.dates_only) return "TO_CHAR(" + quoted + ", 'YYYY-MM-DD')";
    const std::string fraction = shape.digits == 6 ? ".US" : shape.digits == 3 ? ".MS" : "";
    return "TO_CHAR(" + quoted + ", 'YYYY-MM-DD HH24:MI:SS" + fraction + "')";
}

std::string postgres_dialect::integer_from_text(const std::string& quoted) const {
    // PostgreSQL reads a whole number with blanks around it, as Python's int() does, and
    // refuses every other text.
    return "CAST(" + quoted + " AS BIGINT)";
}

std::string postgres_dialect::timestamp_from_text_or_null(const std::string&, const std::optional<std::string>&) const {
    raise_not_implemented(ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED,
                          "Marlix Internal Error: " + dialect_display_name() +
                              " has no cast that gives NULL for text that is no timestamp (errors='coerce')");
}

std::vector<std::string> postgres_dialect::generate_casted_columns(const std::vector<std::string>& column_names,
                                                                   const NamedDTypes& cast_from_map,
                                                                   const NamedDTypes& cast_to_map,
                                                                   const Value& options) const {
    const std::optional<std::string> format = text_option(options, "format");
    const bool coerce = text_option(options, "errors") == std::optional<std::string>("coerce");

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
        const DType* source = cast_from_map.find(column);
        if (to == "category") {
            // The categories are the frame's dtype; the values stay as they are, except that a
            // value outside categories the caller gave is missing, as in pandas.
            const Value* given = pg_family::keyword_option(options, "categories");
            const Value* categories = given ? pg_family::keyword_option(*given, column) : nullptr;
            if (!categories) {
                expressions.push_back(quoted);
            } else {
                const std::string known = generate_isin_collection_expression(column, source ? *source : *target, *categories);
                expressions.push_back("CASE WHEN " + known + " THEN " + quoted + " END");
            }
            continue;
        }
        if (!source) raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                           "No current type for the column '" + column + "'");
        const std::string from = cast_kind(*source);
        // A pandas extension dtype (Int64, Float64, string, boolean) keeps a missing value
        // missing; NumPy's dtypes follow NumPy's conversions of NaN and None.
        const bool nullable = target->is_extension;

        std::string expression;
        if (to == "str") {
            std::string text;
            if (from == "float") {
                // Whole numbers a missing row made floats (reindex) may still be held as such:
                // a double is written as one. A 32-bit float keeps its own shortest digits.
                const bool single = source->name == "float32" || source->name == "Float32";
                text = float_text(single ? quoted : generate_float_result(quoted));
            } else if (from == "bool") text = "CASE WHEN " + quoted + " THEN 'True' WHEN NOT " + quoted + " THEN 'False' END";
            else if (from == "int") text = "CAST(" + quoted + " AS TEXT)";
            else if (from == "str") text = quoted;
            else if (from == "date") text = datetime_text(quoted, pg_family::datetime_text_shape(options, column));
            else raise_not_implemented(ErrorCode::ASTYPE_FROM_TYPE_NOT_SUPPORTED,
                                       "Casting from desired column type is not supported yet");
            // str() of a missing value is its name; the nullable text dtype keeps it missing.
            const std::string missing = from == "float" ? "'nan'" : from == "date" ? "'NaT'" : "'None'";
            expression = nullable ? text : "COALESCE(" + text + ", " + missing + ")";
        } else if (to == "int") {
            if (from == "int") {
                expression = quoted + "::BIGINT";
            } else if (from == "bool") {
                // A missing truth value has no integer (pandas raises), and fails as a text
                // that holds no number; a nullable target keeps it missing.
                expression = quoted + "::INTEGER::BIGINT";
                if (!nullable) {
                    expression = "CASE WHEN " + quoted + " IS NULL THEN " +
                                 integer_from_text(text_read_per_row("''", "COALESCE(" + quoted + "::TEXT, 'None')")) +
                                 " ELSE " + expression + " END";
                }
            } else if (from == "float") {
                // astype(int) truncates toward zero, as NumPy does. A missing, infinite or
                // (for a nullable target) fractional value fails the cast, as it does in
                // pandas: NaN has no integer.
                const std::string nan = "'NaN'::DOUBLE PRECISION";
                if (nullable && source->is_extension) {
                    // pandas' nullable floats become its nullable integers truncated toward
                    // zero, as NumPy's floats become NumPy's integers.
                    expression = "TRUNC(" + quoted + ")::BIGINT";
                } else if (nullable) {
                    // A fraction fails as a text that holds no whole number: PostgreSQL's failed
                    // cast of NaN would read as a result out of range.
                    expression = "CASE WHEN " + quoted + " = TRUNC(" + quoted + ") THEN TRUNC(" + quoted +
                                 ")::BIGINT WHEN " + quoted + " IS NOT NULL THEN CAST(" +
                                 text_read_per_row("'fraction '", quoted + "::TEXT") + " AS BIGINT) END";
                } else {
                    // PostgreSQL reports NaN and an infinity made whole numbers as any number
                    // out of range; the text cast names them (and, built from the row's value,
                    // runs only for that row).
                    const std::string value = "COALESCE(" + quoted + ", " + nan + ")";
                    expression = "CASE WHEN " + value + " IN (" + nan + ", 'Infinity'::DOUBLE PRECISION, " +
                                 "'-Infinity'::DOUBLE PRECISION) THEN CAST(" +
                                 text_read_per_row("'" + std::string(kNonFiniteToInteger) + " '", value + "::TEXT") +
                                 " AS BIGINT) ELSE TRUNC(" + quoted + ")::BIGINT END";
                }
            } else if (from == "str") {
                // A missing value has no integer either (pandas raises); a nullable target
                // keeps it missing.
                expression = integer_from_text(nullable ? quoted : text_read_per_row("''", "COALESCE(" + quoted + ", 'None')"));
            } else if (from == "date") {
                // Counts of the dtype's unit since the epoch; NaT is the smallest int64, as
                // NumPy stores it.
                expression = "COALESCE(" + datetime_count_of_unit(quoted, *source) + ", -9223372036854775807 - 1)";
            } else {
                raise_not_implemented(ErrorCode::ASTYPE_FROM_TYPE_NOT_SUPPORTED,
                                      "Casting from desired column type is not supported yet");
            }
        } else if (to == "float") {
            const std::string db_type = target->name == "float32" || target->name == "Float32" ? "REAL" : "DOUBLE PRECISION";
            if (from == "bool") expression = quoted + "::INTEGER::" + db_type;
            else if (from == "int" || from == "float" || from == "str") expression = "CAST(" + quoted + " AS " + db_type + ")";
            else raise_not_implemented(ErrorCode::ASTYPE_FROM_TYPE_NOT_SUPPORTED,
                                       "Casting from desired column type is not supported yet");
        } else if (to == "bool") {
            // Truthiness as Python's bool(): NaN is true, None and the empty text false. A
            // datetime is its nanoseconds since the epoch, as NumPy holds it (NaT the smallest
            // int64, true).
            if (from == "bool") expression = quoted;
            else if (from == "int") expression = "(" + quoted + " <> 0)";
            else if (from == "float") expression = "COALESCE(" + quoted + " <> 0, TRUE)";
            else if (from == "str") expression = "COALESCE(LENGTH(" + quoted + ") > 0, FALSE)";
            else if (from == "date") expression = "COALESCE(" + epoch_nanoseconds(quoted) + " <> 0, TRUE)";
            else raise_not_implemented(ErrorCode::ASTYPE_FROM_TYPE_NOT_SUPPORTED,
                                       "Casting from desired column type is not supported yet");
        } else if (to == "date") {
            if (from == "date") {
                expression = datetime_in_unit(quoted, *source, *target);
            } else if (from == "str") {
                if (coerce) expression = timestamp_from_text_or_null(column, format);
                else expression = format ? format_datetime_format(column, *format) : quoted + "::TIMESTAMP";
            } else if (from == "int" || from == "float") {
                std::vector<Value> keys = {Value(std::string("unit"))};
                std::vector<Value> values = {Value(number_unit(*target, options))};
                if (const Value* origin = pg_family::keyword_option(options, "origin")) {
                    keys.push_back(Value(std::string("origin")));
                    values.push_back(*origin);
                }
                expression = generate_number_to_datetime_cast(column, from, Value(Mapping{keys, values}));
            } else {
                raise_not_implemented(ErrorCode::ASTYPE_FROM_TYPE_NOT_SUPPORTED,
                                      "Casting from desired column type is not supported yet");
            }
        } else {
            raise_not_implemented(ErrorCode::ASTYPE_TO_TYPE_NOT_SUPPORTED, "Casting to desired type is not supported yet");
        }
        expressions.push_back(std::move(expression));
    }
    return expressions;
}

std::string postgres_dialect::generate_cast_to_type_command(const std::string& col, const std::string& cast_type) const {
    auto db_type = pg_family::find_type(type_map(), cast_type);
    if (!db_type) raise_unmapped_type(cast_type);
    return "CAST(" + format_name(col) + " AS " + *db_type + ")";
}

std::string postgres_dialect::generate_typed_null(const DType& dtype) const {
    // A bare NULL that a derived table hands on is text to PostgreSQL: a union of it with a
    // timestamp, a boolean or an interval fails.
    auto db_type = sql_type_for(dtype);
    if (!db_type) raise_unmapped_type(dtype.name);
    return "CAST(NULL AS " + *db_type + ")";
}

}  // namespace marlix
