// Resampling: the bucket of each datetime and the label of each bucket, the series of bucket
// numbers that gives empty buckets their rows, and the time-of-day filter.
//
// The caller works out with pandas where the buckets start and how wide they are, as whole
// numbers of one ordinal (nanoseconds, days or months of a clock reading); the SQL only
// divides. DuckDB reads every form here as PostgreSQL does, its integer division aside.

#include "dialects/postgres/postgres_dialect.h"
#include "model/errors.h"
#include "model/text.h"

namespace marlix {

namespace {

// Months from year 0 to January 1970.
constexpr int64_t kEpochMonth = 1970 * 12;

std::string number(int64_t value) { return std::to_string(value); }

// `base + bucket * step` as a BIGINT expression.
std::string ordinal_of_bucket(const std::string& bucket, int64_t base, int64_t step) {
    return "(" + number(base) + " + CAST(" + bucket + " AS BIGINT) * " + number(step) + ")";
}

}  // namespace

std::string postgres_dialect::clock_reading(const std::string& quoted_column, const DType& dtype) const {
    if (!dtype.is_datetime_tz()) return quoted_column;
    return "(" + quoted_column + " AT TIME ZONE " + text_literal(dtype.tz) + ")";
}

std::string postgres_dialect::generate_downsample_command(const std::string&, const Offset&, const Value&, const Value&,
                                                          double) const {
    pg_family::refuse("Marlix Internal Error: PostgreSQL downsample not implemented");
}

std::string postgres_dialect::generate_downsample_index_command(const std::string&, const Offset&, const Value&,
                                                                const Value&) const {
    pg_family::refuse("Marlix Internal Error: PostgreSQL downsample not implemented");
}

std::string postgres_dialect::generate_upsample_command(const std::string&, const Offset&, const Value&, const Value&,
                                                        double, double) const {
    pg_family::refuse("Marlix Internal Error: PostgreSQL upsample not implemented");
}

std::string postgres_dialect::generate_resample_bucket(const std::string& quoted_column, const DType& dtype,
                                                       const std::string& ordinal, int64_t origin, int64_t step) const {
    if (step <= 0) raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "a resample step must be positive");
    const std::string reading = clock_reading(quoted_column, dtype);
    // The databases keep whole microseconds: a bucket from origin o holds the same readings as
    // one from the first whole microsecond at or after o.
    if ((ordinal == "instant" || ordinal == "wall") && step % 1000 == 0) {
        const int64_t origin_micros = origin / 1000 + (origin % 1000 > 0 ? 1 : 0);
        const bool zoned = ordinal == "instant" && dtype.is_datetime_tz();
        if (auto bucket = binned_bucket(ordinal == "instant" ? quoted_column : reading, zoned, origin_micros, step / 1000)) {
            return *bucket;
        }
    }
    std::string value;
    if (ordinal == "instant") {
        value = epoch_nanoseconds(quoted_column);
    } else if (ordinal == "wall") {
        value = epoch_nanoseconds(reading);
    } else if (ordinal == "day") {
        value = "(CAST(" + reading + " AS DATE) - DATE '1970-01-01')";
    } else if (ordinal == "month") {
        value = month_ordinal(reading);
    } else {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "unknown resample ordinal: " + ordinal);
    }
    return integer_quotient("CAST(" + value + " AS BIGINT) - " + number(origin), number(step));
}

std::optional<std::string> postgres_dialect::binned_bucket(const std::string& reading, bool zoned, int64_t origin_micros,
                                                          int64_t step_micros) const {
    // date_bin places the reading by integer arithmetic on its microseconds; the bin's start
    // less the origin is then a whole number of steps, which a double holds exactly for any
    // count of buckets a result can have (the conversion of every reading to a NUMERIC of
    // nanoseconds costs several times more).
    const std::string epoch = zoned ? "TIMESTAMPTZ '1970-01-01 00:00:00+00'" : "TIMESTAMP '1970-01-01 00:00:00'";
    const std::string origin = "(" + epoch + " + " + microseconds_interval(number(origin_micros)) + ")";
    const std::string stride = "INTERVAL '" + number(step_micros) + " microseconds'";
    return "CAST(ROUND(date_part('epoch', date_bin(" + stride + ", " + reading + ", " + origin + ") - " + origin +
           ") * 1000000 / " + number(step_micros) + ") AS BIGINT)";
}

std::string postgres_dialect::generate_resample_label(const std::string& bucket, const DType& dtype,
                                                      const std::string& ordinal, int64_t base, int64_t step) const {
    const std::string at = ordinal_of_bucket(bucket, base, step);
    if (ordinal == "instant") return generate_datetime_from_epoch_nanoseconds(at, dtype);
    std::string reading;
    if (ordinal == "wall") {
        // Whole microseconds, as both databases keep a zoned reading.
        reading = "(TIMESTAMP '1970-01-01 00:00:00' + " + microseconds_interval("CAST(TRUNC(" + at + " / 1000) AS BIGINT)") + ")";
    } else if (ordinal == "day") {
        reading = "(TIMESTAMP '1970-01-01 00:00:00' + " + at + " * INTERVAL '1 day')";
    } else if (ordinal == "month_end") {
        // Midnight of the month's last day: the first day of the next month, less a day.
        reading = "(TIMESTAMP '1970-01-01 00:00:00' + (" + at + " + " + number(1 - kEpochMonth) +
                  ") * INTERVAL '1 month' - INTERVAL '1 day')";
    } else {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "unknown resample ordinal: " + ordinal);
    }
    if (!dtype.is_datetime_tz()) return reading;
    return "(" + reading + " AT TIME ZONE " + text_literal(dtype.tz) + ")";
}

std::string postgres_dialect::generate_integer_series_query(int64_t count,
                                                            const std::vector<std::string>& column_names) const {
    std::string select;
    for (const std::string& name : column_names) {
        if (!select.empty()) select += ", ";
        select += "CAST(series_number AS BIGINT) AS " + format_name(name);
    }
    return "SELECT " + select + " FROM generate_series(0, " + number(count - 1) + ") AS series(series_number)";
}

std::string postgres_dialect::month_ordinal(const std::string& reading) const {
    return "(CAST(EXTRACT(YEAR FROM " + reading + ") AS BIGINT) * 12 + CAST(EXTRACT(MONTH FROM " + reading +
           ") AS BIGINT) - 1)";
}

std::string postgres_dialect::generate_time_of_day_filter(const std::string& column_name, const DType& dtype,
                                                          int64_t start_micros, int64_t end_micros, bool include_start,
                                                          bool include_end) const {
    const std::string reading = clock_reading(format_name(column_name), dtype);
    // The microseconds field counts the seconds too. pandas reads NaT's time of day as -1
    // microsecond, before every time: kept by a range that wraps around midnight, by no other.
    const std::string micros = "COALESCE(CAST(EXTRACT(HOUR FROM " + reading +
                               ") AS BIGINT) * 3600000000 + CAST(EXTRACT(MINUTE FROM " + reading +
                               ") AS BIGINT) * 60000000 + CAST(EXTRACT(MICROSECONDS FROM " + reading +
                               ") AS BIGINT), -1)";
    const std::string after_start = micros + (include_start ? " >= " : " > ") + number(start_micros);
    const std::string before_end = micros + (include_end ? " <= " : " < ") + number(end_micros);
    // pandas keeps the times outside the day's range when the range wraps around midnight.
    const std::string join = start_micros <= end_micros ? " AND " : " OR ";
    return " WHERE (" + after_start + join + before_end + ") ";
}

}  // namespace marlix
