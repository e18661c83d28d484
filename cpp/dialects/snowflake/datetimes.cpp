// Snowflake: datetime arithmetic, whose one unit of time spans is the nanosecond, and numbers
// read as datetimes as pandas' to_datetime reads them with `unit` and `origin`.

#include <cmath>

#include "dialects/snowflake/snowflake_dialect.h"
#include "model/text.h"

namespace marlix {

// The span becomes its count of nanoseconds, the unit the TIMESTAMPADD calls below are written in:
// one microsecond gives 1000.0.
Value snowflake_dialect::generate_timedelta_to_datetime_addend(const Value& timedelta) const {
    if (!timedelta.is<Timedelta>()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "Expected a Timedelta, got " + timedelta.kind_name());
    }
    return Value(static_cast<double>(timedelta.as<Timedelta>().ns));
}

std::string snowflake_dialect::generate_scalar_timestamp_for_subtraction(const Value& timestamp) const {
    if (!timestamp.is<Timestamp>()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "Expected a Timestamp, got " + timestamp.kind_name());
    }
    return text_literal(timestamp.as<Timestamp>().text);
}

std::string snowflake_dialect::generate_datetime_plus_timedelta(const std::string& datetime_sql,
                                                                const std::string& timedelta_sql) const {
    // TIMESTAMPADD takes the count before the datetime, so the operands are written in the reverse
    // of the parameters' order.
    return "TIMESTAMPADD('nanosecond', " + timedelta_sql + ", " + datetime_sql + ")";
}

std::string snowflake_dialect::generate_datetime_minus_timedelta(const std::string& left_sql,
                                                                 const std::string& right_sql) const {
    // The parentheses make the minus apply to the whole expression: a span written a + b must
    // become -(a + b), not -a + b.
    return "TIMESTAMPADD('nanosecond', -(" + right_sql + "), " + left_sql + ")";
}

std::string snowflake_dialect::generate_datetime_minus_datetime(const std::string& left_sql,
                                                                const std::string& right_sql) const {
    // TIMESTAMPDIFF counts from its second argument to its third, so the right operand goes first.
    // The result is positive when the left datetime is the later one.
    return "TIMESTAMPDIFF('nanosecond', " + right_sql + ", " + left_sql + ")";
}

std::string snowflake_dialect::asof_moved_key(const std::string& key, bool later, const Value& tolerance) const {
    if (!tolerance.is<Timedelta>()) return postgres_dialect::asof_moved_key(key, later, tolerance);
    const int64_t ns = tolerance.as<Timedelta>().ns;
    // The key moves by adding a signed count: a tolerance of 5 ns adds 5 when `later` is set and
    // -5 when it is not.
    return generate_datetime_plus_timedelta(key, std::to_string(later ? ns : -ns));
}

std::string snowflake_dialect::asof_key_distance(const std::string& left_key, const std::string& right_key,
                                                 const Value& tolerance, const std::string& key_dtype) const {
    if (!tolerance.is<Timedelta>()) return postgres_dialect::asof_key_distance(left_key, right_key, tolerance, key_dtype);
    // ABS gives the same distance whichever key is the later, in nanoseconds like the tolerance it
    // goes with.
    return "ABS(" + generate_datetime_minus_datetime(left_key, right_key) + ")";
}

// Both forms give NULL for text that cannot be read, where a plain cast would fail the whole
// query.
std::string snowflake_dialect::timestamp_from_text_or_null(const std::string& column_name,
                                                            const std::optional<std::string>& format) const {
    // The format, as the cast without errors='coerce' takes it (format_datetime_format).
    if (format) return "TRY_TO_TIMESTAMP(" + format_name(column_name) + ", " + text_literal(*format) + ")";
    return "TRY_CAST(" + format_name(column_name) + " AS TIMESTAMP)";
}

namespace {

// Nanoseconds in one of pandas' to_datetime units.
std::optional<int64_t> nanoseconds_per(const std::string& unit) {
    if (unit == "ns") return 1;
    if (unit == "us") return 1000;
    if (unit == "ms") return 1000000;
    if (unit == "s") return 1000000000;
    // The int64_t operand makes the product 64 bits wide; 60 * 1000000000 does not fit a 32-bit
    // int.
    if (unit == "m") return int64_t{60} * 1000000000;
    if (unit == "h") return int64_t{3600} * 1000000000;
    if (unit == "D") return int64_t{86400} * 1000000000;
    return std::nullopt;
}

}  // namespace

std::string snowflake_dialect::generate_number_to_datetime_cast(const std::string& column_name,
                                                                const std::string& column_type,
                                                                const Value& options) const {
    const Value* unit_option = pg_family::keyword_option(options, "unit");
    // A missing or null unit means nanoseconds.
    const std::string unit = unit_option && !unit_option->is_null() ? unit_option->python_str() : "ns";
    const auto scale = nanoseconds_per(unit);
    if (!scale) {
        raise_not_implemented(ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED,
                              "to_datetime() with unit " + py_str_repr(unit) + " is not implemented on Snowflake");
    }
    const bool is_float = column_type == "float";
    const std::string column = format_name(column_name);
    // Every unit is taken to nanoseconds, as pandas does: a fraction of a unit is kept to the
    // nanosecond, and cut toward zero below it.
    std::string nanoseconds;
    if (is_float) {
        // The product is cast to BIGINT so that TIMESTAMPADD gets a whole count. With unit "s",
        // 1.5 becomes 1500000000; with unit "ns", -0.7 becomes 0.
        nanoseconds = "CAST(TRUNC(" + column + " * " + py_float_repr(static_cast<double>(*scale)) + ") AS BIGINT)";
    } else {
        nanoseconds = *scale == 1 ? column : column + " * " + std::to_string(*scale);
    }
    // The epoch, moved by a numeric origin counted in the same unit.
    const Value* origin = pg_family::keyword_option(options, "origin");
    std::string epoch = "TO_TIMESTAMP_NTZ('1970-01-01 00:00:00')";
    // A missing origin, a null one and the text "unix" all keep 1970-01-01, so the text branch
    // below sees only other texts.
    if (origin && !origin->is_null() && !(origin->is_text() && origin->text() == "unix")) {
        if (origin->is<int64_t>()) {
            // The shift is worked out here and written as a constant: origin 10 with unit "D"
            // gives 864000000000000 nanoseconds.
            epoch = "TIMESTAMPADD('nanosecond', " + std::to_string(origin->as<int64_t>() * *scale) + ", " + epoch + ")";
        } else if (origin->is<double>() && std::isfinite(origin->as<double>())) {
            // The fraction is cut toward zero as for the column: 0.5 with unit "D" gives
            // 43200000000000.
            const double shift = std::trunc(origin->as<double>() * static_cast<double>(*scale));
            epoch = "TIMESTAMPADD('nanosecond', " + std::to_string(static_cast<int64_t>(shift)) + ", " + epoch + ")";
        } else if (origin->is<Timestamp>()) {
            epoch = "TO_TIMESTAMP_NTZ(" + text_literal(origin->as<Timestamp>().text) + ")";
        } else if (origin->is_text()) {
            epoch = "TO_TIMESTAMP_NTZ(" + text_literal(origin->text()) + ")";
        } else if (origin->is<Date>()) {
            // A Date has no time of day, so midnight is added to give the literal the same shape
            // as the default epoch.
            epoch = "TO_TIMESTAMP_NTZ(" + text_literal(origin->as<Date>().text + " 00:00:00") + ")";
        } else {
            raise_not_implemented(ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED,
                                  "to_datetime() with origin " + origin->python_repr() +
                                      " is not implemented on Snowflake");
        }
    }
    return "TIMESTAMPADD('nanosecond', " + nanoseconds + ", " + epoch + ")";
}

}  // namespace marlix
