// Datetime literals and formats: a timestamp as a date, and pandas' datetime format letters
// as the database's; the templates of the .dt fields and time-zone maps, in Snowflake's SQL.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

std::string SQLDialect::generate_pandas_timestamp_to_date(const Value& timestamp) const {
    return "DATE(" + format_value(timestamp) + ")";
}

std::string SQLDialect::pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const {
    static constexpr std::string_view separators = "/- :.,";
    std::string out;
    for (size_t i = 0; i < pandas_format.size(); ++i) {
        char c = pandas_format[i];
        if (separators.find(c) != std::string_view::npos) {
            out += c;
            continue;
        }
        if (c == '%') continue;
        const char* translation = nullptr;
        switch (c) {
            case 'm': translation = "mm"; break;
            case 'd': translation = "dd"; break;
            case 'y': translation = "yy"; break;
            case 'Y': translation = "yyyy"; break;
            case 'H': translation = "hh24"; break;
            case 'M': translation = "mi"; break;
            case 'S': translation = "ss"; break;
            case 'f': translation = "ff9"; break;
            case 'z': translation = "TZHTZM"; break;
            default: break;
        }
        if (translation) {
            if (i == 0 || pandas_format[i - 1] != '%') {
                raise_type_error(ErrorCode::DATETIME_FORMAT_STRING_INVALID,
                                 "to_datetime() has invalid format parameter!");
            }
            out += translation;
            continue;
        }
        // Name the whole character, also when it takes several bytes.
        size_t length = 1;
        while (i + length < pandas_format.size() && (static_cast<unsigned char>(pandas_format[i + length]) & 0xC0) == 0x80) {
            ++length;
        }
        raise_not_implemented(ErrorCode::DATETIME_FORMAT_STRING_NOT_SUPPORTED,
                              pandas_format.substr(i, length) + " not yet supported in to_datetime() format parameter!");
    }
    return out;
}

// --- .dt fields and time zones ----------------------------------------------------------------
// Snowflake's one-field functions on the value cast to a timestamp; each template reads the
// column (element 0 of the list) and nothing more.

namespace {

std::string field_of(std::string_view function, const Value& params_list, std::string_view tail = "") {
    return std::string(function) + map_column(params_list) + "::timestamp)" + std::string(tail);
}

// The column and the target zone of a time-zone map; a zone the column already holds may follow.
std::pair<const std::string*, const Value*> column_and_zone(const Value& params_list) {
    const auto& items = map_parameters(params_list);
    if (items.size() != 2 && items.size() != 3) {
        raise_value_error(ErrorCode::MAP_FUNCTION_MALFORMED,
                          "Marlix Internal Error: expected 2 map function parameters, got " +
                              std::to_string(items.size()));
    }
    return {&items[0].text(), &items[1]};
}

}  // namespace

std::string SQLDialect::generate_dt_nanosecond(const Value& params_list) const {
    return field_of("DATE_PART(ns,", params_list, "%1000");
}

std::string SQLDialect::generate_dt_microsecond(const Value& params_list) const {
    return "FLOOR(" + field_of("DATE_PART(ns,", params_list, "/1000)");
}

std::string SQLDialect::generate_dt_second(const Value& params_list) const { return field_of("SECOND(", params_list); }

std::string SQLDialect::generate_dt_minute(const Value& params_list) const { return field_of("MINUTE(", params_list); }

std::string SQLDialect::generate_dt_hour(const Value& params_list) const { return field_of("HOUR(", params_list); }

std::string SQLDialect::generate_dt_day(const Value& params_list) const { return field_of("DAY(", params_list); }

std::string SQLDialect::generate_dt_dayofweek(const Value& params_list) const {
    return field_of("DAYOFWEEKISO(", params_list, "-1");
}

// DAYOFWEEK numbers Sunday 0, unlike DAYOFWEEKISO.
std::string SQLDialect::generate_dt_day_name(const Value& params_list) const {
    static constexpr std::string_view names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};
    const std::string day = "DAYOFWEEK(" + map_column(params_list) + "::timestamp)";
    std::string out;
    for (size_t k = 0; k < 7; ++k) {
        out += "IFF(" + day + (k == 0 ? " = " : "=") + std::to_string(k) + ", '" + std::string(names[k]) + "', ";
    }
    return out + "NULL" + std::string(7, ')');
}

std::string SQLDialect::generate_dt_dayofyear(const Value& params_list) const {
    return field_of("DATE_PART(dy,", params_list);
}

std::string SQLDialect::generate_dt_week(const Value& params_list) const { return field_of("WEEKISO(", params_list); }

std::string SQLDialect::generate_dt_month(const Value& params_list) const { return field_of("MONTH(", params_list); }

std::string SQLDialect::generate_dt_month_name(const Value& params_list) const {
    static constexpr std::string_view names[] = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
    const std::string month = "MONTH(" + map_column(params_list) + "::timestamp)";
    std::string out;
    for (size_t k = 1; k <= 12; ++k) {
        out += "IFF(" + month + "=" + std::to_string(k) + ", '" + std::string(names[k - 1]) + "', ";
    }
    return out + "NULL" + std::string(12, ')');
}

std::string SQLDialect::generate_dt_quarter(const Value& params_list) const {
    return field_of("DATE_PART(q,", params_list);
}

std::string SQLDialect::generate_dt_year(const Value& params_list) const { return field_of("YEAR(", params_list); }

std::string SQLDialect::generate_dt_tz_convert(const Value& params_list) const {
    auto [col, tz] = column_and_zone(params_list);
    if (tz->is_null()) return "CONVERT_TIMEZONE('UTC', " + *col + ")::TIMESTAMP_NTZ";
    return "CONVERT_TIMEZONE(" + format_template_value(*tz) + ", " + *col + ")";
}

std::string SQLDialect::generate_dt_tz_localize(const Value& params_list) const {
    auto [col, tz] = column_and_zone(params_list);
    if (tz->is_null()) return *col + "::TIMESTAMP_NTZ";
    const std::string& c = *col;
    return "TIMESTAMP_TZ_FROM_PARTS(year(" + c + "), month(" + c + "), day(" + c + "), hour(" + c + "), minute(" + c +
           "), second(" + c + "), date_part(nanosecond, " + c + "), " + format_template_value(*tz) + ")";
}

}  // namespace marlix
