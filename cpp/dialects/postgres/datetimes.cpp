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

// The calendar flags, False for a missing value.
const SQLDialect::DatetimeFieldTable& postgres_dialect::datetime_fields() const {
    static const DatetimeFieldTable table = extended_datetime_fields(SQLDialect::datetime_fields(), {
        {DatetimeField::IsMonthStart, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            const auto& self = static_cast<const postgres_dialect&>(dialect);
            return flag(extract("DAY", self.wall_clock(params_list)) + " = 1");
        }},
        // The last day of a month is the one whose next day is the first.
        {DatetimeField::IsMonthEnd, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            const auto& self = static_cast<const postgres_dialect&>(dialect);
            return flag(extract("DAY", self.wall_clock(params_list) + " + INTERVAL '1 day'") + " = 1");
        }},
        {DatetimeField::IsQuarterStart, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            const auto& self = static_cast<const postgres_dialect&>(dialect);
            const std::string clock = self.wall_clock(params_list);
            return flag(extract("DAY", clock) + " = 1 AND " + extract("MONTH", clock) + " IN (1, 4, 7, 10)");
        }},
        {DatetimeField::IsQuarterEnd, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            const auto& self = static_cast<const postgres_dialect&>(dialect);
            const std::string clock = self.wall_clock(params_list);
            return flag(extract("DAY", clock + " + INTERVAL '1 day'") + " = 1 AND " + extract("MONTH", clock) +
                        " IN (3, 6, 9, 12)");
        }},
        {DatetimeField::IsYearStart, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            const auto& self = static_cast<const postgres_dialect&>(dialect);
            const std::string clock = self.wall_clock(params_list);
            return flag(extract("MONTH", clock) + " = 1 AND " + extract("DAY", clock) + " = 1");
        }},
        {DatetimeField::IsYearEnd, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            const auto& self = static_cast<const postgres_dialect&>(dialect);
            const std::string clock = self.wall_clock(params_list);
            return flag(extract("MONTH", clock) + " = 12 AND " + extract("DAY", clock) + " = 31");
        }},
    });
    return table;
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

// A DATE plus or minus an integer is a DATE, and one DATE less another the integer days between.
std::string postgres_dialect::generate_date_plus_days(const std::string& date_sql, int64_t days) const {
    return "(" + date_sql + (days < 0 ? " - " : " + ") + std::to_string(days < 0 ? -days : days) + ")";
}

std::string postgres_dialect::generate_days_between_dates(const std::string& left_sql,
                                                          const std::string& right_sql) const {
    return "(" + left_sql + " - " + right_sql + ")";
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
