// DuckDB's casts: strptime parsing, numbers as timestamps, texts of numbers and datetimes, and
// a timestamp as a date.

#include <cmath>
#include <cstdio>
#include "dialects/duckdb/duckdb_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// "%Y-%m-%d %H:%M:%S.%f" of a wall-clock reading in nanoseconds since the epoch.
std::string wall_time_text(int64_t wall_ns) {
    int64_t micros = wall_ns / 1000 - (wall_ns % 1000 < 0 ? 1 : 0);
    int64_t days = micros / 86400000000LL - (micros % 86400000000LL < 0 ? 1 : 0);
    int64_t micros_of_day = micros - days * 86400000000LL;
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%06lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(micros_of_day / 3600000000LL),
                  static_cast<long long>((micros_of_day / 60000000LL) % 60),
                  static_cast<long long>((micros_of_day / 1000000LL) % 60),
                  static_cast<long long>(micros_of_day % 1000000LL));
    return buffer;
}

// Microseconds in one `unit` of pandas' to_datetime.
double micros_per_unit(const std::string& unit) {
    if (unit == "D") return 86400000000.0;
    if (unit == "s") return 1000000.0;
    if (unit == "ms") return 1000.0;
    return 1.0;
}

}  // namespace

// --- casts and datetime formats ---------------------------------------------------------------

std::string duckdb_dialect::format_datetime_format(const std::string& time_column,
                                                   const std::string& datetime_format) const {
    // A text the format cannot read fails as a cast, as every other value a cast cannot
    // convert does (strptime itself would raise another kind of error).
    const std::string quoted = format_name(time_column);
    return "COALESCE(try_strptime(" + quoted + ", " + text_literal(datetime_format) + ")::DATETIME, CAST(CASE WHEN " +
           quoted + " IS NOT NULL THEN 'no datetime of the format: ' || " + quoted + " END AS DATETIME))";
}

std::string duckdb_dialect::pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const {
    // DuckDB's strptime reads pandas' directives as they are; its %f takes up to six
    // fractional digits as pandas' does.
    return pandas_format;
}

std::string duckdb_dialect::epoch_nanoseconds(const std::string& quoted_column) const {
    return "epoch_ns(" + quoted_column + ")";
}

std::string duckdb_dialect::generate_datetime_from_epoch_nanoseconds(const std::string& expression,
                                                                     const DType& dtype) const {
    // A wall-clock datetime keeps every nanosecond, as pandas does; DuckDB's zoned datetimes
    // hold microseconds, counted from the epoch as an instant.
    if (!dtype.is_datetime_tz()) return "make_timestamp_ns(CAST(TRUNC(" + expression + ") AS BIGINT))";
    return "(TIMESTAMPTZ '1970-01-01 00:00:00+00' + to_microseconds(CAST(TRUNC((" + expression +
           ") / 1000) AS BIGINT)))";
}

std::string duckdb_dialect::generate_number_to_datetime_cast(const std::string& column_name,
                                                             const std::string& column_type,
                                                             const Value& options) const {
    const Value* unit_option = pg_family::keyword_option(options, "unit");
    std::string unit = (unit_option && unit_option->is_text()) ? unit_option->text() : "ns";
    if (unit == "ns") return nanoseconds_to_datetime(column_name, column_type, options);

    std::string origin_term = "'epoch'::TIMESTAMP";
    if (const Value* origin = pg_family::keyword_option(options, "origin"); origin && !origin->is_null()) {
        if (origin->is<int64_t>() || origin->is<double>() || origin->is<uint64_t>()) {
            // pandas counts a numeric origin in the conversion's own unit.
            double micros = origin->to_double() * micros_per_unit(unit);
            origin_term = "make_timestamp(" + std::to_string(std::llround(micros)) + "::BIGINT)";
        } else if (origin->is<Timestamp>()) {
            origin_term = "strptime('" + wall_time_text(origin->as<Timestamp>().wall_ns) + "', '%Y-%m-%d %H:%M:%S.%f')";
        } else if (origin->is<Date>()) {
            origin_term = "strptime('" + wall_time_text(int64_t{origin->as<Date>().days} * 86400000000000LL) +
                          "', '%Y-%m-%d %H:%M:%S.%f')";
        } else if (!(origin->is_text() && origin->text() == "unix")) {
            origin_term = format_value(*origin) + "::TIMESTAMP";
        }
    }

    const std::string quoted = format_name(column_name);
    std::string term = quoted;
    if (column_type == "float") {
        pg_family::warn_user("Truncating nanoseconds since DuckDB does not support nanosecond precision.");
        if (unit == "us") {
            term = "FLOOR(" + term + ")";
        } else if (unit == "s" || unit == "ms") {
            term = "FLOOR(" + term + " * " + (unit == "s" ? "1000000.0" : "1000.0") + ")";
            unit = "us";
        } else if (unit == "D") {
            // Fractional days: whole days, then seconds, then microseconds. Counts are
            // 64-bit, so epoch milliseconds and dates after 2038 fit.
            const std::string decimal = "(" + quoted + " - FLOOR(" + quoted + "))";
            const std::string days = "FLOOR(" + quoted + ")";
            const std::string seconds = "(" + decimal + " * 86400)";
            const std::string micros = "FLOOR((" + seconds + " - FLOOR(" + seconds + "))*1e6)";
            return "(" + origin_term + " + TO_DAYS(" + days + "::BIGINT) + TO_SECONDS(" + seconds +
                   "::BIGINT) + TO_MICROSECONDS(" + micros + "::BIGINT))::TIMESTAMP";
        }
    }
    std::string function = "TO_MICROSECONDS(";
    if (unit == "D") function = "TO_DAYS(";
    else if (unit == "s") function = "TO_SECONDS(";
    else if (unit == "ms") function = "TO_MILLISECONDS(";
    return "(" + origin_term + " + " + function + term + "::BIGINT))::TIMESTAMP";
}

std::string duckdb_dialect::nanoseconds_to_datetime(const std::string& column_name, const std::string& column_type,
                                                     const Value& options) const {
    // DuckDB's nanosecond timestamps keep the whole count, as pandas does.
    const std::string quoted = format_name(column_name);
    std::string count = column_type == "float" ? "FLOOR(" + quoted + ")::BIGINT" : quoted + "::BIGINT";
    if (const Value* origin = pg_family::keyword_option(options, "origin"); origin && !origin->is_null()) {
        if (origin->is<int64_t>() || origin->is<double>() || origin->is<uint64_t>()) {
            count = "(" + count + " + " + std::to_string(std::llround(origin->to_double())) + "::BIGINT)";
        } else if (origin->is<Timestamp>() || origin->is<Date>()) {
            count = "(" + count + " + epoch_ns((" + format_value(*origin) + ")::TIMESTAMP_NS))";
        } else if (!(origin->is_text() && origin->text() == "unix")) {
            count = "(" + count + " + epoch_ns(" + format_value(*origin) + "::TIMESTAMP_NS))";
        }
    }
    return "make_timestamp_ns(" + count + ")";
}

std::string duckdb_dialect::float_text(const std::string& quoted_column) const {
    // DuckDB writes a double as Python's repr does.
    return "CAST(" + quoted_column + " AS VARCHAR)";
}

std::string duckdb_dialect::datetime_text(const std::string& quoted, const DatetimeTextShape& shape) const {
    // DuckDB's %g is the milliseconds, %f the microseconds.
    if (shape.dates_only) return "strftime(" + quoted + ", '%Y-%m-%d')";
    const std::string fraction = shape.digits == 6 ? ".%f" : shape.digits == 3 ? ".%g" : "";
    return "strftime(" + quoted + ", '%Y-%m-%d %H:%M:%S" + fraction + "')";
}

std::string duckdb_dialect::integer_from_text(const std::string& quoted_text) const {
    // DuckDB would round "1.5" to 2; Python's int() reads whole numbers only, so any other
    // text is made to fail the cast.
    return "CAST(CASE WHEN regexp_full_match(" + quoted_text + ", '\\s*[-+]?[0-9]+\\s*') THEN " + quoted_text +
           " ELSE 'invalid literal for int(): ' || " + quoted_text + " END AS BIGINT)";
}

std::string duckdb_dialect::timestamp_from_text_or_null(const std::string& column_name,
                                                         const std::optional<std::string>& format) const {
    if (format) return "try_strptime(" + format_name(column_name) + ", " + text_literal(*format) + ")::TIMESTAMP";
    return "TRY_CAST(" + format_name(column_name) + " AS TIMESTAMP)";
}

std::string duckdb_dialect::generate_pandas_timestamp_to_date(const Value& timestamp) const {
    if (timestamp.is<Timestamp>()) {
        const auto& ts = timestamp.as<Timestamp>();
        return (ts.tz.empty() ? "TIMESTAMP " : "TIMESTAMPTZ ") + text_literal(ts.text);
    }
    return "TIMESTAMP " + format_value(timestamp);
}

}  // namespace marlix

namespace marlix {

// Counted as month boundaries from January 1970: DuckDB's grouping trusts the value ranges of
// EXTRACT(YEAR ...) * 12 + EXTRACT(MONTH ...) too far and overflows its table of groups.
std::string duckdb_dialect::month_ordinal(const std::string& reading) const {
    return "(date_diff('month', TIMESTAMP '1970-01-01 00:00:00', " + reading + ") + " + std::to_string(1970 * 12) + ")";
}

}  // namespace marlix
