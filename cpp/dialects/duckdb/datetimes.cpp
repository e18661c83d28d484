// The .dt fields DuckDB writes in its own form; it reads the PostgreSQL family's others as
// PostgreSQL does.

#include "dialects/base/internal.h"
#include "dialects/duckdb/duckdb_dialect.h"

namespace marlix {

using namespace sql_dialect_detail;

// A TIMESTAMP_NS column keeps nanoseconds, which the cast to TIMESTAMP would drop; DuckDB's
// nanosecond field counts the whole minute.
std::string duckdb_dialect::generate_dt_nanosecond(const Value& params_list) const {
    const auto& items = map_parameters(params_list);
    const std::string reading =
        items.size() < 2 || items[1].is_null() ? map_column(params_list) : wall_clock(params_list);
    return "CAST(nanosecond(CAST(" + reading + " AS TIMESTAMP_NS)) % 1000 AS INTEGER)";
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

std::string duckdb_dialect::generate_datetime_plus_timedelta(const std::string& datetime_sql,
                                                             const std::string& timedelta_sql) const {
    return datetime_sql + " + to_microseconds(" + timedelta_sql + ")";
}

std::string duckdb_dialect::generate_datetime_minus_timedelta(const std::string& left_sql,
                                                              const std::string& right_sql) const {
    return left_sql + " - to_microseconds(" + right_sql + ")";
}

// DATESUB counts from its first timestamp to its second: l less r.
std::string duckdb_dialect::generate_datetime_minus_datetime(const std::string& left_sql,
                                                             const std::string& right_sql) const {
    return "DATESUB('microseconds', " + right_sql + ", " + left_sql + ")";
}

}  // namespace marlix
