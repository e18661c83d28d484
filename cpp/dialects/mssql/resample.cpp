// The SQL Server dialect: resampling's buckets and labels, and the series of bucket numbers.
//
// The caller works out with pandas where the buckets start and how wide they are, as whole
// numbers of one ordinal (nanoseconds, days or months of a clock reading); the SQL only divides.

#include "dialects/mssql/mssql_dialect.h"
#include "model/errors.h"

namespace marlix {

namespace {

// Months from year 0 to January 1970.
constexpr int64_t kEpochMonth = 1970 * 12;

std::string number(int64_t value) { return std::to_string(value); }

const std::string kEpoch = "CAST('1970-01-01' AS DATETIME2)";
const std::string kZonedEpoch = "CAST('1970-01-01T00:00:00+00:00' AS DATETIMEOFFSET)";

}  // namespace

// A zoned column is binned by its instants ("instant") or by its readings on its zone's clock;
// a label of a clock reading is localised back to the zone as AT TIME ZONE places it, as the
// PostgreSQL family's labels are.
// The operands are never negative (the origin lies at or below every ordinal), so the floor of
// the quotient is the truncated one: what is left once the remainder is taken away divides exactly.
std::string mssql_dialect::generate_resample_bucket(const std::string& quoted_column, const DType& dtype,
                                                    const std::string& ordinal, int64_t origin, int64_t step) const {
    if (step <= 0) raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "a resample step must be positive");
    const std::string reading = wall_reading(quoted_column, dtype);
    std::string value;
    if (ordinal == "instant" && dtype.is_datetime_tz()) {
        value = "DATEDIFF_BIG(NANOSECOND, " + kZonedEpoch + ", " + quoted_column + ")";
    } else if (ordinal == "instant" || ordinal == "wall") {
        value = generate_epoch_nanoseconds(reading);
    } else if (ordinal == "day") {
        value = "DATEDIFF_BIG(DAY, " + kEpoch + ", CAST(" + reading + " AS DATE))";
    } else if (ordinal == "month") {
        value = "(CAST(YEAR(" + reading + ") AS BIGINT) * 12 + MONTH(" + reading + ") - 1)";
    } else {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "unknown resample ordinal: " + ordinal);
    }
    return truncated_integer_quotient("(" + value + " - " + number(origin) + ")", number(step));
}

// DATEADD takes a 32-bit count: days and months are few enough; nanoseconds go through
// generate_datetime_from_epoch_nanoseconds.
std::string mssql_dialect::generate_resample_label(const std::string& bucket, const DType& dtype,
                                                   const std::string& ordinal, int64_t base, int64_t step) const {
    const std::string at = "(" + number(base) + " + CAST(" + bucket + " AS BIGINT) * " + number(step) + ")";
    if (ordinal == "instant") return generate_datetime_from_epoch_nanoseconds(at, dtype);
    std::string reading;
    if (ordinal == "wall") {
        reading = plus_nanoseconds(kEpoch, at);
    } else if (ordinal == "day") {
        reading = "DATEADD(DAY, CAST(" + at + " AS INT), " + kEpoch + ")";
    } else if (ordinal == "month_end") {
        // Midnight of the month's last day: the first day of the next month, less a day.
        reading = "DATEADD(DAY, -1, DATEADD(MONTH, CAST(" + at + " + " + number(1 - kEpochMonth) + " AS INT), " + kEpoch +
                  "))";
    } else {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "unknown resample ordinal: " + ordinal);
    }
    return dtype.is_datetime_tz() ? zone_localized(reading, dtype.tz, false) : reading;
}

// T-SQL 2017 has no series function: the numbers are put together from their decimal digits, each
// a row of a VALUES list, and those past the count left out.
std::string mssql_dialect::generate_integer_series_query(int64_t count,
                                                         const std::vector<std::string>& column_names) const {
    const std::string digits = "(VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9))";
    std::string value;
    std::string from;
    int64_t place = 1;
    for (int position = 0; place < count; ++position, place *= 10) {
        const std::string name = "d" + std::to_string(position);
        value += (value.empty() ? "" : " + ") + (place == 1 ? "" : number(place) + " * ") + name + ".d";
        from += (from.empty() ? "" : " CROSS JOIN ") + digits + " AS " + name + "(d)";
    }
    if (value.empty()) {
        // One row or none: the number 0, kept where the count asks for it.
        value = "0";
        from = "(VALUES (0)) AS d0(d)";
    }
    std::string select;
    for (const std::string& name : column_names) {
        if (!select.empty()) select += ", ";
        select += "CAST(" + value + " AS BIGINT) AS " + format_name(name);
    }
    return "SELECT " + select + " FROM " + from + " WHERE " + value + " < " + number(count);
}

}  // namespace marlix
