// The pandas offset conversions: rule code to SQL unit and length, and the end of the period
// that holds a timestamp.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"

namespace marlix {

using namespace sql_dialect_detail;

namespace {

// Turns pandas offsets into a SQL unit with a count, or into a number of seconds, and moves a
// timestamp to the last day of the period around it. Both offset conversions look up their unit
// through unit_of, which raises under the caller's own error code when the rule code is absent or
// unknown. The period function works apart from them, on unit names and on days counted from
// 1970-01-01.
struct OffsetUnit {
    const char* name;
    int64_t seconds;
    int64_t average_seconds;
};

// The first test that holds decides; pandas 2.0's rule codes ("S", "T", "H", "D", "W-SUN",
// "M", "Q-DEC", "A-DEC", ...).
const OffsetUnit* classify(const std::string& rule_code) {
    // The first length is an upper one: 31 days for a month, three times that for a quarter, 366
    // days for a year. The second is a mean, with 365 days for a year. Being static, the entries
    // outlive the call that returns their address.
    static const OffsetUnit second{"second", 1, 1}, minute{"minute", 60, 60}, hour{"hour", 3600, 3600},
        day{"day", 86400, 86400}, week{"week", 604800, 604800}, month{"month", 2678400, 2628288},
        quarter{"quarter", 8035200, 7884864}, year{"year", 31622400, 31536000};
    if (rule_code == "S") return &second;
    if (rule_code == "T") return &minute;
    if (rule_code == "H") return &hour;
    if (rule_code == "D") return &day;
    // Weeks, quarters and years are known by their first letter, so a suffix as in "W-SUN" plays
    // no part, whereas "M" must match whole: "MS" finds no unit. An empty code falls through to
    // nullptr.
    char first = rule_code.empty() ? '\0' : rule_code[0];
    if (first == 'W') return &week;
    if (rule_code == "M") return &month;
    if (first == 'Q') return &quarter;
    if (first == 'A' || first == 'Y') return &year;
    return nullptr;
}

const OffsetUnit& unit_of(const Offset& offset, ErrorCode no_rule_code, ErrorCode cannot_handle) {
    if (!offset.rule_code) {
        raise_not_implemented(no_rule_code, "Marlix Internal Error: Cannot handle offset rule code " + offset.text);
    }
    const OffsetUnit* unit = classify(*offset.rule_code);
    if (!unit) raise_not_implemented(cannot_handle, "Marlix Internal Error: Cannot handle offset unit " + offset.text);
    return *unit;
}

// The day before the first of the next month, which spares a table of month lengths and a
// leap-year test. December has to step into January of the next year.
int64_t last_day_of_month(int64_t year, int month) {
    return month == 12 ? days_from_civil(year + 1, 1, 1) - 1 : days_from_civil(year, month + 1, 1) - 1;
}

}  // namespace

std::pair<int64_t, std::string> pandas_offset_to_n_and_sql_unit(const Offset& offset) {
    const OffsetUnit& unit =
        unit_of(offset, ErrorCode::CANNOT_CONVERT_PANDAS_OFFSET_TO_N_AND_SQL_UNIT_BECAUSE_NO_RULE_CODE,
                ErrorCode::CANNOT_CONVERT_PANDAS_OFFSET_TO_N_AND_SQL_UNIT_BECAUSE_CANNOT_HANDLE_RULE_CODE);
    return {offset.n, unit.name};
}

int64_t pandas_offset_to_seconds(const Offset& offset, bool average_seconds) {
    const OffsetUnit& unit = unit_of(offset, ErrorCode::CANNOT_CONVERT_PANDAS_OFFSET_TO_SECONDS_BECAUSE_NO_RULE_CODE,
                                     ErrorCode::CANNOT_CONVERT_PANDAS_OFFSET_TO_SECONDS_BECAUSE_CANNOT_HANDLE_RULE_CODE);
    // Two months ("M", n = 2) give 5356800 seconds, or 5256576 by the average.
    return offset.n * (average_seconds ? unit.average_seconds : unit.seconds);
}

std::string pandas_start_val_to_end_period(const Value& start_val, const std::string& unit) {
    int64_t wall_ns = 0;
    if (start_val.is<Timestamp>()) {
        wall_ns = start_val.as<Timestamp>().wall_ns;
    } else if (start_val.is<Date>()) {
        wall_ns = static_cast<int64_t>(start_val.as<Date>().days) * 86400LL * 1000000000LL;
    } else {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "Expected a timestamp, got " + start_val.kind_name() + " " + start_val.python_str());
    }
    int64_t days = floor_days(wall_ns);
    CivilDate date = civil_from_days(days);
    int64_t end = days;
    if (unit == "week") {
        // Adding 7 before the second remainder keeps days before 1970 in range: day -4 gives -1,
        // then 6, a Sunday.
        int64_t weekday = ((days + 3) % 7 + 7) % 7;  // Monday is 0; 1970-01-01 was a Thursday
        end = days + (6 - weekday);                  // weeks end on Sunday
    } else if (unit == "month") {
        end = last_day_of_month(date.year, date.month);
    } else if (unit == "quarter") {
        // Integer division finds the quarter's last month: May gives 4 / 3 * 3 + 3 = 6, hence June
        // 30.
        end = last_day_of_month(date.year, (date.month - 1) / 3 * 3 + 3);
    } else if (unit == "year") {
        end = days_from_civil(date.year, 12, 31);
    }
    // Only the date moves; the time of day stays that of the start value. Units without a branch
    // above, such as "day" or "hour", keep the date too.
    return format_date(end) + " " + format_time_of_day(wall_ns);
}

}  // namespace marlix
