// The SQL Server dialect: instants read on a zone's clock, and wall-clock readings localised.
//
// AT TIME ZONE (SQL Server 2016+) names zones by Windows' names (sys.time_zone_info), not by
// the IANA names pandas holds. A fixed offset (UTC, "Etc/GMT+5") is exact with SWITCHOFFSET and
// TODATETIMEOFFSET. An IANA zone is read through the Windows zone that the Unicode CLDR's
// windowsZones table maps it to, and only where the two keep the same rules: Windows keeps one
// set of rules for every year before its first recorded change, so a zone is answered for the
// readings from the year both have agreed since (a reading before it fails with the refusal's
// code where it is read); the other zones are refused.

#include <optional>

#include "dialects/mssql/mssql_dialect.h"
#include "model/errors.h"

namespace marlix {

namespace {

struct WindowsZone {
    std::string_view iana;
    std::string_view windows;
    // The first year from which the Windows zone's rules are the IANA zone's (0: every year).
    int agrees_from;
    // How far the zone's clock moves at a change of its daylight-saving time, in minutes (0: it keeps none).
    int change_minutes;
};

// The rows of CLDR's windowsZones (territory "001") for the zones served, with the IANA aliases
// pandas users meet. The years: the United States' rules of 2007, the European Union's of 1996
// (the United Kingdom's end of summer time with it), Australia's of 2008 (from 2009 on, whole
// seasons of them), China's last summer time in 1991, Japan's in 1951 and India's last change of
// offset in 1945.
constexpr WindowsZone kWindowsZones[] = {
    {"America/New_York", "Eastern Standard Time", 2007, 60},
    {"US/Eastern", "Eastern Standard Time", 2007, 60},
    {"America/Chicago", "Central Standard Time", 2007, 60},
    {"US/Central", "Central Standard Time", 2007, 60},
    {"America/Denver", "Mountain Standard Time", 2007, 60},
    {"US/Mountain", "Mountain Standard Time", 2007, 60},
    {"America/Los_Angeles", "Pacific Standard Time", 2007, 60},
    {"US/Pacific", "Pacific Standard Time", 2007, 60},
    {"Europe/London", "GMT Standard Time", 1996, 60},
    {"Europe/Paris", "Romance Standard Time", 1996, 60},
    {"Europe/Berlin", "W. Europe Standard Time", 1996, 60},
    {"Asia/Kolkata", "India Standard Time", 1946, 0},
    {"Asia/Calcutta", "India Standard Time", 1946, 0},
    {"Asia/Shanghai", "China Standard Time", 1992, 0},
    {"Asia/Tokyo", "Tokyo Standard Time", 1952, 0},
    {"Australia/Sydney", "AUS Eastern Standard Time", 2009, 60},
    {"Australia/Lord_Howe", "Lord Howe Standard Time", 2009, 30},
};

const WindowsZone* windows_zone(const std::string& zone) {
    for (const auto& row : kWindowsZones) {
        if (row.iana == zone) return &row;
    }
    return nullptr;
}

// The offset "+hh:mm" of a zone of one fixed offset: UTC, or "Etc/GMT-5" (five hours east; the
// IANA sign is the reverse of the offset's).
std::optional<std::string> fixed_offset(const std::string& zone) {
    if (zone == "UTC" || zone == "Etc/UTC" || zone == "Etc/GMT") return "+00:00";
    const std::string prefix = "Etc/GMT";
    if (zone.size() < prefix.size() + 2 || zone.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const char sign = zone[prefix.size()];
    const std::string digits = zone.substr(prefix.size() + 1);
    if ((sign != '+' && sign != '-') || digits.empty() || digits.size() > 2 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int hours = std::stoi(digits);
    if (hours > 14) return std::nullopt;
    return std::string(sign == '+' ? "-" : "+") + (hours < 10 ? "0" : "") + std::to_string(hours) + ":00";
}

}  // namespace

[[noreturn]] void mssql_dialect::refuse_zone(const std::string& zone) const {
    raise_not_implemented(ErrorCode::TIME_ZONE_NOT_SUPPORTED,
                          "Marlix Internal Error: the time zone " + zone +
                              ", which SQL Server names by no Windows zone of the same rules, is not supported");
}

// `value` as it is, or a failure with the refusal's code where it lies before `year` (on the
// clock `value` is written on: the years chosen hold no change of the zone near their start).
std::string mssql_dialect::from_year(const std::string& value, const std::string& zone, int year, bool instant) const {
    if (year <= 0) return value;
    const std::string start = std::to_string(year) + "-01-01";
    const std::string limit =
        instant ? "CAST('" + start + "T00:00:00+00:00' AS DATETIMEOFFSET)" : "CAST('" + start + "' AS DATETIME2)";
    const std::string refusal = text_literal(
        coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED, "A datetime before " + std::to_string(year) + " in " + zone +
                                                              ", where SQL Server's Windows zone keeps other rules "
                                                              "than pandas' IANA zone, is not supported"));
    // The cast's operand is no constant, so no optimizer folds it before a row asks for it.
    return "DATEADD(MINUTE, COALESCE(CAST(CASE WHEN " + value + " < " + limit + " THEN " + refusal +
           " END AS INT), 0), " + value + ")";
}

std::string mssql_dialect::zone_clock(const std::string& instant, const std::string& zone) const {
    if (auto offset = fixed_offset(zone)) {
        // UTC keeps AT TIME ZONE, which names it so too.
        if (*offset == "+00:00") return "CAST((" + instant + " AT TIME ZONE 'UTC') AS DATETIME2)";
        return "CAST(SWITCHOFFSET(" + instant + ", '" + *offset + "') AS DATETIME2)";
    }
    const WindowsZone* row = windows_zone(zone);
    if (row == nullptr) refuse_zone(zone);
    return "CAST((" + from_year(instant, zone, row->agrees_from, true) + " AT TIME ZONE '" +
           std::string(row->windows) + "') AS DATETIME2)";
}

std::string mssql_dialect::wall_reading(const std::string& quoted_column, const DType& dtype) const {
    return dtype.is_datetime_tz() ? zone_clock(quoted_column, dtype.tz) : quoted_column;
}

// AT TIME ZONE gives a reading the clock skips the offset after the change, and one it shows
// twice the offset before it; pandas refuses both by default, and so does this: a reading is
// skipped where its instant reads otherwise, and shown twice where the instant a change's
// length away reads the same.
std::string mssql_dialect::zone_localized(const std::string& reading, const std::string& zone, bool strict) const {
    if (auto offset = fixed_offset(zone)) return "TODATETIMEOFFSET(" + reading + ", '" + *offset + "')";
    const WindowsZone* row = windows_zone(zone);
    if (row == nullptr) refuse_zone(zone);
    const std::string name = "'" + std::string(row->windows) + "'";
    const std::string instant = "(" + from_year(reading, zone, row->agrees_from, false) + " AT TIME ZONE " + name + ")";
    if (!strict || row->change_minutes == 0) return instant;
    const auto reads = [&](const std::string& at) { return "CAST((" + at + " AT TIME ZONE " + name + ") AS DATETIME2)"; };
    const auto failure = [&](const std::string& what) {
        // The connection reads the failed cast back as pandas' ValueError.
        return "DATEADD(MINUTE, CAST(" + text_literal("a value that does not convert: " + what + " time in " + zone + ": ") +
               " + CAST(" + reading + " AS NVARCHAR(19)) AS INT), " + instant + ")";
    };
    const std::string minutes = std::to_string(row->change_minutes);
    return "CASE WHEN " + reads(instant) + " <> " + reading + " THEN " + failure("nonexistent") + " WHEN " +
           reads("DATEADD(MINUTE, " + minutes + ", " + instant + ")") + " = " + reading + " OR " +
           reads("DATEADD(MINUTE, -" + minutes + ", " + instant + ")") + " = " + reading + " THEN " +
           failure("ambiguous") + " ELSE " + instant + " END";
}

}  // namespace marlix
