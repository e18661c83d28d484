// The .dt fields and time-zone maps, and datetime arithmetic.
//
// A naive datetime column holds wall-clock readings (TIMESTAMP); a zoned one holds instants
// (TIMESTAMPTZ) and its dtype names the zone pandas shows them in. A field of a zoned column is
// read from the clock of that zone, which the map's parameter list names after the column, so
// the session's own time zone never counts. DuckDB reads every form here as PostgreSQL does.

#include <array>

#include "dialects/base/internal.h"
#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

namespace {

// The zone named after the column in a map's parameter list, or nullptr for a naive column.
const Value* column_zone(const Value& params_list, size_t position) {
    const auto& items = map_parameters(params_list);
    if (items.size() <= position || items[position].is_null()) return nullptr;
    return &items[position];
}

std::string integer(const std::string& expr) { return "CAST(" + expr + " AS INTEGER)"; }

std::string extract(std::string_view part, const std::string& clock) {
    return "EXTRACT(" + std::string(part) + " FROM " + clock + ")";
}

// A flag pandas gives as False for a missing value.
std::string flag(const std::string& condition) { return "COALESCE(" + condition + ", FALSE)"; }

std::string names_by_number(const std::string& number, const std::string_view* names, size_t count, int first) {
    std::string out = "CASE " + number;
    for (size_t k = 0; k < count; ++k) {
        out += " WHEN " + std::to_string(first + static_cast<int>(k)) + " THEN '" + std::string(names[k]) + "'";
    }
    return out + " END";
}

}  // namespace

std::string postgres_dialect::wall_clock(const Value& params_list) const {
    const std::string& col = map_column(params_list);
    const Value* zone = column_zone(params_list, 1);
    if (zone == nullptr) return "CAST(" + col + " AS TIMESTAMP)";
    return "(" + col + " AT TIME ZONE " + format_template_value(*zone) + ")";
}

// PostgreSQL keeps microseconds: no value has nanoseconds.
std::string postgres_dialect::generate_dt_nanosecond(const Value& params_list) const {
    return integer("CASE WHEN " + map_column(params_list) + " IS NULL THEN NULL ELSE 0 END");
}

// The microseconds field counts the seconds too.
std::string postgres_dialect::generate_dt_microsecond(const Value& params_list) const {
    return integer("CAST(" + extract("MICROSECONDS", wall_clock(params_list)) + " AS BIGINT) % 1000000");
}

// The seconds field holds the fraction too.
std::string postgres_dialect::generate_dt_second(const Value& params_list) const {
    return integer("FLOOR(" + extract("SECOND", wall_clock(params_list)) + ")");
}

std::string postgres_dialect::generate_dt_minute(const Value& params_list) const {
    return integer(extract("MINUTE", wall_clock(params_list)));
}

std::string postgres_dialect::generate_dt_hour(const Value& params_list) const {
    return integer(extract("HOUR", wall_clock(params_list)));
}

std::string postgres_dialect::generate_dt_day(const Value& params_list) const {
    return integer(extract("DAY", wall_clock(params_list)));
}

// pandas counts Monday as 0, the ISO day less one.
std::string postgres_dialect::generate_dt_dayofweek(const Value& params_list) const {
    return integer(extract("ISODOW", wall_clock(params_list))) + " - 1";
}

std::string postgres_dialect::generate_dt_day_name(const Value& params_list) const {
    static constexpr std::string_view names[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                 "Friday", "Saturday", "Sunday"};
    return names_by_number(integer(extract("ISODOW", wall_clock(params_list))), names, 7, 1);
}

std::string postgres_dialect::generate_dt_dayofyear(const Value& params_list) const {
    return integer(extract("DOY", wall_clock(params_list)));
}

std::string postgres_dialect::generate_dt_week(const Value& params_list) const {
    return integer(extract("WEEK", wall_clock(params_list)));
}

std::string postgres_dialect::generate_dt_month(const Value& params_list) const {
    return integer(extract("MONTH", wall_clock(params_list)));
}

std::string postgres_dialect::generate_dt_month_name(const Value& params_list) const {
    static constexpr std::string_view names[] = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
    return names_by_number(integer(extract("MONTH", wall_clock(params_list))), names, 12, 1);
}

std::string postgres_dialect::generate_dt_quarter(const Value& params_list) const {
    return integer(extract("QUARTER", wall_clock(params_list)));
}

std::string postgres_dialect::generate_dt_year(const Value& params_list) const {
    return integer(extract("YEAR", wall_clock(params_list)));
}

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

// The list holds the column, the target zone (None: naive UTC readings) and, for a zoned
// column, the zone it is shown in. A zoned column holds instants, which a new zone leaves as
// they are: only its dtype changes.
std::string postgres_dialect::generate_dt_tz_convert(const Value& params_list) const {
    const std::string& col = map_column(params_list);
    if (column_zone(params_list, 1) == nullptr) return "(" + col + " AT TIME ZONE 'UTC')";
    return col;
}

// Localising reads each wall-clock reading in the zone. pandas refuses a reading that the
// zone's clock skips (nonexistent) or shows twice (ambiguous) by default, and so does the
// query: such a value fails as a conversion would. The zone's offsets a day before and a day
// after the reading are the two that can meet at it.
std::string postgres_dialect::generate_dt_tz_localize(const Value& params_list) const {
    const std::string& col = map_column(params_list);
    const Value* zone = column_zone(params_list, 1);
    if (zone == nullptr) {
        const Value* shown_in = column_zone(params_list, 2);
        if (shown_in == nullptr) return "CAST(" + col + " AS TIMESTAMP)";
        // Dropping the zone keeps the readings of the zone the column is shown in.
        return "(" + col + " AT TIME ZONE " + format_template_value(*shown_in) + ")";
    }
    const std::string z = format_template_value(*zone);
    const std::string clock = "CAST(" + col + " AS TIMESTAMP)";
    const std::string instant = "(" + clock + " AT TIME ZONE " + z + ")";
    auto reading_in_zone = [&](const std::string& instant_expr) { return "(" + instant_expr + " AT TIME ZONE " + z + ")"; };
    auto offset_at = [&](const std::string& instant_expr) {
        return "(" + reading_in_zone(instant_expr) + " - (" + instant_expr + " AT TIME ZONE 'UTC'))";
    };
    const std::string before = offset_at("(" + instant + " - INTERVAL '24 hours')");
    const std::string after = offset_at("(" + instant + " + INTERVAL '24 hours')");
    auto shows = [&](const std::string& offset) {
        return reading_in_zone("((" + clock + " - " + offset + ") AT TIME ZONE 'UTC')") + " = " + clock;
    };
    auto failure = [&](std::string_view what) {
        return "CAST(" + format_template_value(Value(std::string(what) + " in " + zone->text() + ": ")) +
               " || CAST(" + clock + " AS VARCHAR) AS TIMESTAMPTZ)";
    };
    return "CASE WHEN " + reading_in_zone(instant) + " <> " + clock + " THEN " + failure("nonexistent time") +
           " WHEN " + before + " <> " + after + " AND " + shows(before) + " AND " + shows(after) + " THEN " +
           failure("ambiguous time") + " ELSE " + instant + " END";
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
