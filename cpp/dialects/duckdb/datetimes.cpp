// The .dt fields DuckDB writes in its own form; it reads the PostgreSQL family's others as
// PostgreSQL does.

#include "dialects/base/internal.h"
#include "dialects/duckdb/duckdb_dialect.h"

namespace marlix {

using namespace sql_dialect_detail;

// pandas' Timestamp.max and Timestamp.min are the largest and smallest 64-bit counts of
// nanoseconds, which a TIMESTAMP_NS holds as its infinities: those read as the instants pandas
// means, to the microsecond (the nanoseconds are read apart).
namespace {
constexpr const char* kLastNanosecondInstant = "TIMESTAMP '2262-04-11 23:47:16.854775'";
constexpr const char* kFirstNanosecondInstant = "TIMESTAMP '1677-09-21 00:12:43.145224'";

std::string finite_instant(const std::string& column, const std::string& otherwise) {
    return "CASE WHEN isinf(" + column + ") THEN CASE WHEN " + column + " > TIMESTAMP '1970-01-01' THEN " +
           kLastNanosecondInstant + " ELSE " + kFirstNanosecondInstant + " END ELSE " + otherwise + " END";
}
}  // namespace

std::string duckdb_dialect::wall_clock(const Value& params_list) const {
    const std::string clock = postgres_dialect::wall_clock(params_list);
    const auto& items = map_parameters(params_list);
    if (items.size() >= 2 && !items[1].is_null()) return clock;
    return finite_instant(map_column(params_list), clock);
}

const SQLDialect::DatetimeFieldTable& duckdb_dialect::datetime_fields() const {
    static const DatetimeFieldTable table = extended_datetime_fields(postgres_dialect::datetime_fields(), {
        // A TIMESTAMP_NS column keeps nanoseconds, which the cast to TIMESTAMP would drop; DuckDB's
        // nanosecond field counts the whole minute.
        {DatetimeField::Nanosecond, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            const auto& self = static_cast<const duckdb_dialect&>(dialect);
            const auto& items = map_parameters(params_list);
            const bool naive = items.size() < 2 || items[1].is_null();
            const std::string reading = naive ? map_column(params_list) : self.wall_clock(params_list);
            const std::string field = "CAST(nanosecond(CAST(" + reading + " AS TIMESTAMP_NS)) % 1000 AS INTEGER)";
            if (!naive) return field;
            // The nanoseconds of Timestamp.max and Timestamp.min (see `finite_instant`).
            const std::string& column = map_column(params_list);
            return "CASE WHEN isinf(" + column + ") THEN CASE WHEN " + column + " > TIMESTAMP '1970-01-01' THEN 807 ELSE 193 END ELSE " +
                   field + " END";
        }},
    });
    return table;
}

// --- datetime arithmetic, in whole microseconds -------------------------------------------

namespace {
const Timedelta& span_of(const Value& timedelta) {
    if (!timedelta.is<Timedelta>())
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "Cannot write a value of type " + timedelta.kind_name() + " as a time span: " + timedelta.python_str());
    return timedelta.as<Timedelta>();
}
}  // namespace

// Rounded towards minus infinity, as pandas' floor division by one microsecond.
Value duckdb_dialect::generate_timedelta_to_datetime_addend(const Value& timedelta) const {
    const int64_t ns = span_of(timedelta).ns;
    return Value(ns / 1000 - (ns % 1000 < 0 ? 1 : 0));
}

// DuckDB reads the text where a timestamp is expected.
std::string duckdb_dialect::generate_scalar_timestamp_for_subtraction(const Value& timestamp) const {
    return "'" + (timestamp.is<Timestamp>() ? timestamp.as<Timestamp>().text : timestamp.python_str()) + "'";
}

// An infinite timestamp (pandas' Timestamp.max or Timestamp.min, see `finite_instant`) stays
// infinite under DuckDB's arithmetic, where pandas' overflows or moves it: refused.
std::string duckdb_dialect::finite_arithmetic(const std::string& datetime_sql, const std::string& result) const {
    return "CASE WHEN isinf(" + datetime_sql + ") THEN " +
           value_refusal("Arithmetic with Timestamp.max or Timestamp.min, which DuckDB holds as an infinite "
                         "timestamp, is not supported") +
           " ELSE " + result + " END";
}

std::string duckdb_dialect::generate_datetime_plus_timedelta(const std::string& datetime_sql,
                                                             const std::string& timedelta_sql) const {
    return finite_arithmetic(datetime_sql, datetime_sql + " + to_microseconds(" + timedelta_sql + ")");
}

std::string duckdb_dialect::generate_datetime_minus_timedelta(const std::string& left_sql,
                                                              const std::string& right_sql) const {
    return finite_arithmetic(left_sql, left_sql + " - to_microseconds(" + right_sql + ")");
}

// DATESUB counts from its first timestamp to its second: l less r.
std::string duckdb_dialect::generate_datetime_minus_datetime(const std::string& left_sql,
                                                             const std::string& right_sql) const {
    return "DATESUB('microseconds', " + right_sql + ", " + left_sql + ")";
}

}  // namespace marlix
