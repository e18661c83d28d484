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

}  // namespace

// A zoned column's wall-clock reading needs AT TIME ZONE, which names Windows' zones, not the
// IANA names pandas holds: only a naive column (its reading is its instant) is binned here.
void mssql_dialect::refuse_zoned_resample(const DType& dtype) const {
    if (dtype.is_datetime_tz()) not_built("resampling of a zoned datetime");
}

// The operands are never negative (the origin lies at or below every ordinal), so the floor of
// the quotient is the truncated one: what is left once the remainder is taken away divides exactly.
std::string mssql_dialect::generate_resample_bucket(const std::string& quoted_column, const DType& dtype,
                                                    const std::string& ordinal, int64_t origin, int64_t step) const {
    if (step <= 0) raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "a resample step must be positive");
    refuse_zoned_resample(dtype);
    std::string value;
    if (ordinal == "instant" || ordinal == "wall") {
        value = generate_epoch_nanoseconds(quoted_column);
    } else if (ordinal == "day") {
        value = "DATEDIFF_BIG(DAY, " + kEpoch + ", CAST(" + quoted_column + " AS DATE))";
    } else if (ordinal == "month") {
        value = "(CAST(YEAR(" + quoted_column + ") AS BIGINT) * 12 + MONTH(" + quoted_column + ") - 1)";
    } else {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "unknown resample ordinal: " + ordinal);
    }
    return truncated_integer_quotient("(" + value + " - " + number(origin) + ")", number(step));
}

// DATEADD takes a 32-bit count: days and months are few enough; nanoseconds go through
// generate_datetime_from_epoch_nanoseconds.
std::string mssql_dialect::generate_resample_label(const std::string& bucket, const DType& dtype,
                                                   const std::string& ordinal, int64_t base, int64_t step) const {
    refuse_zoned_resample(dtype);
    const std::string at = "(" + number(base) + " + CAST(" + bucket + " AS BIGINT) * " + number(step) + ")";
    if (ordinal == "instant" || ordinal == "wall") return generate_datetime_from_epoch_nanoseconds(at, dtype);
    if (ordinal == "day") return "DATEADD(DAY, CAST(" + at + " AS INT), " + kEpoch + ")";
    if (ordinal == "month_end") {
        // Midnight of the month's last day: the first day of the next month, less a day.
        return "DATEADD(DAY, -1, DATEADD(MONTH, CAST(" + at + " + " + number(1 - kEpochMonth) + " AS INT), " + kEpoch +
               "))";
    }
    raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "unknown resample ordinal: " + ordinal);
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
