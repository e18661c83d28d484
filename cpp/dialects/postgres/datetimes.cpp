// The .dt flags of the PostgreSQL family, and datetime arithmetic. The fields and time-zone
// maps are the base dialect's, read from its wall clock. DuckDB reads every form here as
// PostgreSQL does.

#include <array>

#include "dialects/base/internal.h"
#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

namespace {

std::string extract(std::string_view part, const std::string& clock) {
    return "EXTRACT(" + std::string(part) + " FROM " + clock + ")";
}

// A flag pandas gives as False for a missing value.
std::string flag(const std::string& condition) { return "COALESCE(" + condition + ", FALSE)"; }

}  // namespace

std::string postgres_dialect::generate_dt_is_month_start(const Value& params_list) const {
    return flag(extract("DAY", wall_clock(params_list)) + " = 1");
}

// The last day of a month is the one whose next day is the first.
std::string postgres_dialect::generate_dt_is_month_end(const Value& params_list) const {
    return flag(extract("DAY", wall_clock(params_list) + " + INTERVAL '1 day'") + " = 1");
}

std::string postgres_dialect::generate_dt_is_quarter_start(const Value& params_list) const {
    const std::string clock = wall_clock(params_list);
    return flag(extract("DAY", clock) + " = 1 AND " + extract("MONTH", clock) + " IN (1, 4, 7, 10)");
}

std::string postgres_dialect::generate_dt_is_quarter_end(const Value& params_list) const {
    const std::string clock = wall_clock(params_list);
    return flag(extract("DAY", clock + " + INTERVAL '1 day'") + " = 1 AND " + extract("MONTH", clock) +
                " IN (3, 6, 9, 12)");
}

std::string postgres_dialect::generate_dt_is_year_start(const Value& params_list) const {
    const std::string clock = wall_clock(params_list);
    return flag(extract("MONTH", clock) + " = 1 AND " + extract("DAY", clock) + " = 1");
}

std::string postgres_dialect::generate_dt_is_year_end(const Value& params_list) const {
    const std::string clock = wall_clock(params_list);
    return flag(extract("MONTH", clock) + " = 12 AND " + extract("DAY", clock) + " = 31");
}

// --- datetime arithmetic -------------------------------------------------------------------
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

Value postgres_dialect::generate_timedelta_to_datetime_addend(const Value& timedelta) const {
    if (!timedelta.is<Timedelta>())
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "Cannot write a value of type " + timedelta.kind_name() + " as a time span: " + timedelta.python_str());
    return Value(timedelta.as<Timedelta>().ns);
}

std::string postgres_dialect::generate_scalar_timestamp_for_subtraction(const Value& timestamp) const {
    return scalar_literal(timestamp, false);
}

}  // namespace marlix
