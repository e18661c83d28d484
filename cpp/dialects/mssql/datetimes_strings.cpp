// The SQL Server dialect: the templates of the .dt fields and of the prefix and suffix tests.
//
// DATEPART(weekday) and DATENAME follow the session's DATEFIRST and LANGUAGE settings: the
// day of the week is counted from a Monday (1900-01-01) instead, and the names are pandas'
// English ones. Text compares equal under the usual collations when it differs in case or in
// trailing blanks; the affix tests compare the UTF-16 bytes of the texts instead.

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

using sql_dialect_detail::map_column;
using sql_dialect_detail::map_parameters;

// The column's wall-clock reading: a zoned column (DATETIMEOFFSET) on the clock of the zone it
// is shown in (zones.cpp).
std::string clock(const SQLDialect& dialect, const Value& params_list) {
    const auto& items = map_parameters(params_list);
    const std::string& column = map_column(params_list);
    if (items.size() < 2 || items[1].is_null()) return column;
    if (!items[1].is_text()) {
        raise_not_implemented(ErrorCode::TIME_ZONE_NOT_SUPPORTED,
                              "Marlix Internal Error: SQL Server fields of a zone given by no name not implemented");
    }
    return static_cast<const mssql_dialect&>(dialect).zone_clock(column, items[1].text());
}

std::string part(const char* name, const SQLDialect& dialect, const Value& params_list) {
    return "DATEPART(" + std::string(name) + ", " + clock(dialect, params_list) + ")";
}

// Monday 0 ... Sunday 6, whatever DATEFIRST says.
std::string day_of_week(const std::string& column) {
    return "((DATEDIFF(day, CAST('1900-01-01' AS DATE), " + column + ") % 7 + 7) % 7)";
}

// The name at the value's place (from `first`) in `names`.
std::string named(const std::string& value, int first, const std::vector<std::string>& names) {
    std::string out = "CASE " + value;
    for (size_t i = 0; i < names.size(); ++i) out += " WHEN " + std::to_string(first + static_cast<int>(i)) + " THEN N'" + names[i] + "'";
    return out + " END";
}

// A bit of a test that is false where the reading is missing, as pandas' fields of NaT are.
std::string bit_of(const std::string& test) { return "IIF(" + test + ", CAST(1 AS BIT), CAST(0 AS BIT))"; }

std::string month_end(const SQLDialect& d, const Value& p) {
    const std::string reading = clock(d, p);
    return "CAST(" + reading + " AS DATE) = EOMONTH(" + reading + ")";
}

}  // namespace

// Where T-SQL differs from the base: it reads a field with DATEPART (it has no EXTRACT), and
// it adds the tests of a period's first and last day, which the base does not write.
const SQLDialect::DatetimeFieldTable& mssql_dialect::datetime_fields() const {
    static const DatetimeFieldTable table = extended_datetime_fields(SQLDialect::datetime_fields(), {
        {DatetimeField::Nanosecond, [](const SQLDialect& d, const Value& p) { return "(" + part("nanosecond", d, p) + " % 1000)"; }},
        {DatetimeField::Microsecond, [](const SQLDialect& d, const Value& p) { return part("microsecond", d, p); }},
        {DatetimeField::Second, [](const SQLDialect& d, const Value& p) { return part("second", d, p); }},
        {DatetimeField::Minute, [](const SQLDialect& d, const Value& p) { return part("minute", d, p); }},
        {DatetimeField::Hour, [](const SQLDialect& d, const Value& p) { return part("hour", d, p); }},
        {DatetimeField::Day, [](const SQLDialect& d, const Value& p) { return part("day", d, p); }},
        {DatetimeField::DayOfWeek, [](const SQLDialect& d, const Value& p) { return day_of_week(clock(d, p)); }},
        {DatetimeField::DayName, [](const SQLDialect& d, const Value& p) {
             return named(day_of_week(clock(d, p)), 0,
                          {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"});
         }},
        {DatetimeField::DayOfYear, [](const SQLDialect& d, const Value& p) { return part("dayofyear", d, p); }},
        // pandas' week is the ISO week.
        {DatetimeField::Week, [](const SQLDialect& d, const Value& p) { return part("iso_week", d, p); }},
        {DatetimeField::Month, [](const SQLDialect& d, const Value& p) { return part("month", d, p); }},
        {DatetimeField::MonthName, [](const SQLDialect& d, const Value& p) {
             return named(part("month", d, p), 1, {"January", "February", "March", "April", "May", "June", "July",
                                                "August", "September", "October", "November", "December"});
         }},
        {DatetimeField::Quarter, [](const SQLDialect& d, const Value& p) { return part("quarter", d, p); }},
        {DatetimeField::Year, [](const SQLDialect& d, const Value& p) { return part("year", d, p); }},
        {DatetimeField::IsMonthStart, [](const SQLDialect& d, const Value& p) { return bit_of(part("day", d, p) + " = 1"); }},
        {DatetimeField::IsMonthEnd, [](const SQLDialect& d, const Value& p) { return bit_of(month_end(d, p)); }},
        {DatetimeField::IsQuarterStart, [](const SQLDialect& d, const Value& p) {
             return bit_of(part("day", d, p) + " = 1 AND " + part("month", d, p) + " IN (1, 4, 7, 10)");
         }},
        {DatetimeField::IsQuarterEnd, [](const SQLDialect& d, const Value& p) {
             return bit_of(month_end(d, p) + " AND " + part("month", d, p) + " IN (3, 6, 9, 12)");
         }},
        {DatetimeField::IsYearStart, [](const SQLDialect& d, const Value& p) {
             return bit_of(part("month", d, p) + " = 1 AND " + part("day", d, p) + " = 1");
         }},
        {DatetimeField::IsYearEnd, [](const SQLDialect& d, const Value& p) {
             return bit_of(part("month", d, p) + " = 12 AND " + part("day", d, p) + " = 31");
         }},
        // A zoned column holds instants, which a new zone leaves as they are (only the dtype
        // changes); no zone gives the naive readings of UTC.
        {DatetimeField::TzConvert, [](const SQLDialect&, const Value& p) -> std::string {
            const auto& items = map_parameters(p);
            if (items.size() > 1 && !items[1].is_null()) return map_column(p);
            return "CAST((" + map_column(p) + " AT TIME ZONE 'UTC') AS DATETIME2)";
        }},
        // [column, zone or None, the zone a zoned column is shown in]: naive readings placed on a
        // zone's clock, or a zoned column's readings on its clock with the zone dropped.
        {DatetimeField::TzLocalize, [](const SQLDialect& d, const Value& p) -> std::string {
            const auto& items = map_parameters(p);
            const std::string& column = map_column(p);
            const auto& dialect = static_cast<const mssql_dialect&>(d);
            if (items.size() > 1 && items[1].is_text()) return dialect.zone_localized(column, items[1].text(), true);
            if (items.size() > 2 && items[2].is_text()) return dialect.zone_clock(column, items[2].text());
            return column;
        }},
    });
    return table;
}

// [column, prefix or tuple of prefixes, na]: missing where the text is, else a bit.
std::string mssql_dialect::affix_test(const Value& params_list, bool prefix) const {
    const auto& a = map_parameters(params_list);
    const char* op = prefix ? "str.startswith()" : "str.endswith()";
    // pandas puts `na` where the text is missing; True or False become a bit.
    std::string missing = "NULL";
    if (a.size() > 2 && a[2].is<bool>()) missing = a[2].as<bool>() ? "CAST(1 AS BIT)" : "CAST(0 AS BIT)";
    if (a.size() < 2 || (a.size() > 2 && !a[2].is_null() && !a[2].is<bool>())) {
        raise_not_implemented(not_built_code(), std::string("Marlix Internal Error: SQL Server ") + op +
                                                    " with na other than True, False or a missing value not implemented");
    }
    const std::string& c = map_column(params_list);
    std::vector<Value> affixes = a[1].is_list() ? a[1].items() : std::vector<Value>{a[1]};
    std::vector<std::string> tests;
    for (const auto& affix : affixes) {
        if (!affix.is_text()) {
            raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                             std::string("expected a string or tuple, not ") + affix.kind_name());
        }
        const std::string literal = format_template_value(affix);
        // LEN counts the trailing blanks of the affix only with a character after them.
        const std::string length = "(LEN(" + literal + " + N'x') - 1)";
        const std::string piece = std::string(prefix ? "LEFT(" : "RIGHT(") + c + ", " + length + ")";
        tests.push_back(text_bytes(piece) + " = " + text_bytes(literal));
    }
    const std::string test = tests.empty() ? "1 = 0" : join(tests, " OR ");
    return "CASE WHEN " + c + " IS NULL THEN " + missing + " WHEN " + test + " THEN CAST(1 AS BIT) ELSE CAST(0 AS BIT) END";
}

std::string mssql_dialect::generate_str_startswith(const Value& params_list) const { return affix_test(params_list, true); }

std::string mssql_dialect::generate_str_endswith(const Value& params_list) const { return affix_test(params_list, false); }

// A DATE and a number are not added in T-SQL: DATEADD. DATEDIFF counts the day boundaries
// crossed, which between two DATEs are the whole days.
std::string mssql_dialect::generate_date_plus_days(const std::string& date_sql, int64_t days) const {
    return "DATEADD(day, " + std::to_string(days) + ", " + date_sql + ")";
}

std::string mssql_dialect::generate_days_between_dates(const std::string& left_sql, const std::string& right_sql) const {
    return "DATEDIFF(day, " + right_sql + ", " + left_sql + ")";
}

std::string mssql_dialect::generate_epoch_nanoseconds(const std::string& quoted_column) const {
    return "DATEDIFF_BIG(NANOSECOND, CAST('1970-01-01' AS DATETIME2), " + quoted_column + ")";
}

// `ns` nanoseconds (a whole number, either sign) after `base`. DATEADD takes a 32-bit count,
// so the span goes as days, seconds and the nanoseconds left; T-SQL's / and % keep the
// dividend's sign, which DATEADD takes as a step back. Each quotient is written as a division
// that leaves no remainder, which reads the same whether '/' truncates or not.
std::string mssql_dialect::plus_nanoseconds(const std::string& base, const std::string& ns) const {
    const std::string count_ns = "CAST(" + ns + " AS BIGINT)";
    const std::string in_day = "(" + count_ns + " % 86400000000000)";
    const auto count = [](const std::string& part) { return "CAST(" + part + " AS INT)"; };
    return "DATEADD(NANOSECOND, " + count(in_day + " % 1000000000") + ", DATEADD(SECOND, " +
           count(truncated_integer_quotient(in_day, "1000000000")) + ", DATEADD(DAY, " +
           count(truncated_integer_quotient(count_ns, "86400000000000")) + ", " + base + ")))";
}

// The whole nanoseconds of `expression` (CAST drops a float's fraction toward zero, as pandas
// does) after the epoch.
std::string mssql_dialect::generate_datetime_from_epoch_nanoseconds(const std::string& expression,
                                                                    const DType& dtype) const {
    const std::string reading = plus_nanoseconds("CAST('1970-01-01' AS DATETIME2)", expression);
    // A zoned result is the instant of that reading in UTC.
    return dtype.is_datetime_tz() ? "TODATETIMEOFFSET(" + reading + ", '+00:00')" : reading;
}

// --- datetime arithmetic ---------------------------------------------------------------------
// Spans are whole nanoseconds (BIGINT). T-SQL has no interval type: a span moves a datetime by
// DATEADD, which keeps a DATETIMEOFFSET's offset (a fixed span moves an instant the same on
// every clock, as in pandas), and DATEDIFF_BIG counts the nanoseconds between two readings
// (between two DATETIMEOFFSETs, between their instants in UTC). DATETIME2 holds the years 1 to
// 9999: a result beyond pandas' nanoseconds is refused where the connection reads it back.

Value mssql_dialect::generate_timedelta_to_datetime_addend(const Value& timedelta) const {
    if (!timedelta.is<Timedelta>()) {
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "Cannot write a value of type " + timedelta.kind_name() + " as a time span: " + timedelta.python_str());
    }
    return Value(timedelta.as<Timedelta>().ns);
}

std::string mssql_dialect::generate_scalar_timestamp_for_subtraction(const Value& timestamp) const {
    return scalar_literal(timestamp);
}

std::string mssql_dialect::generate_datetime_plus_timedelta(const std::string& datetime_sql,
                                                            const std::string& timedelta_sql) const {
    return plus_nanoseconds(datetime_sql, "(" + timedelta_sql + ")");
}

std::string mssql_dialect::generate_datetime_minus_timedelta(const std::string& left_sql,
                                                             const std::string& right_sql) const {
    return plus_nanoseconds(left_sql, "-(" + right_sql + ")");
}

std::string mssql_dialect::generate_datetime_minus_datetime(const std::string& left_sql,
                                                            const std::string& right_sql) const {
    return "DATEDIFF_BIG(NANOSECOND, " + right_sql + ", " + left_sql + ")";
}

// T-SQL has no DATE() function: a cast.
std::string mssql_dialect::generate_pandas_timestamp_to_date(const Value& timestamp) const {
    return "CAST(" + scalar_literal(timestamp) + " AS DATE)";
}

}  // namespace marlix
