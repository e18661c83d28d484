// Datetime arithmetic. Spans arrive as nanoseconds; PostgreSQL intervals hold microseconds.

#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

// --- datetime arithmetic and array elements ----------------------------------------------
// Spans arrive as nanoseconds; PostgreSQL intervals hold microseconds.

std::string postgres_dialect::generate_datetime_plus_timedelta(const std::string& datetime_sql,
                                                               const std::string& timedelta_sql) const {
    return "(" + datetime_sql + " + (" + timedelta_sql + ") / 1000 * INTERVAL '1 microsecond')";
}

std::string postgres_dialect::generate_datetime_minus_timedelta(const std::string& left_sql,
                                                                const std::string& right_sql) const {
    return "(" + left_sql + " - (" + right_sql + ") / 1000 * INTERVAL '1 microsecond')";
}

std::string postgres_dialect::generate_datetime_minus_datetime(const std::string& left_sql,
                                                               const std::string& right_sql) const {
    return "ROUND(EXTRACT(EPOCH FROM (" + left_sql + ") - (" + right_sql + ")) * 1000000000)::BIGINT";
}

}  // namespace marlix
