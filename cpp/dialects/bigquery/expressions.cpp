// The BigQuery dialect: the pieces of expressions that GoogleSQL spells otherwise than standard SQL.

#include "dialects/base/internal.h"
#include "dialects/bigquery/bigquery_dialect.h"
#include "model/text.h"

namespace marlix {

std::string bigquery_dialect::generate_float_result(const std::string& expression) const {
    return "CAST(" + expression + " AS FLOAT64)";
}

// GoogleSQL has FLOAT64 alone: a float32 result is computed in double precision and rounded
// to single precision once, as the fetch casts it back to float32, which is NumPy's own result
// of one sum, difference, product, quotient or root of two float32 values.
std::string bigquery_dialect::generate_float32_result(const std::string& expression) const {
    return "CAST(" + expression + " AS FLOAT64)";
}

std::string bigquery_dialect::generate_float32_round(const std::string&, int64_t) const {
    // NumPy scales a float32 in single precision before it rounds (25.15f rounds to 25.2, the
    // double 25.15 to 25.1), and GoogleSQL has no rounding to single precision in between: a
    // rounded float32 would differ from pandas' at its halves.
    raise_not_implemented(ErrorCode::NARROW_FLOAT_NOT_IMPLEMENTED,
                          "BigQuery has no single-precision float (FLOAT64 alone): round() of float32 values, which "
                          "NumPy scales in single precision, is not implemented");
}

namespace {

// A missing operand (pandas' None or NaN as a literal) leaves every quotient missing: its
// comparisons with zero are NULL, which a statement need not carry.
bool is_missing_literal(const std::string& x) { return x == "NULL" || x == "(NULL)"; }

}  // namespace

std::string bigquery_dialect::generate_division(const std::string& dividend, const std::string& divisor) const {
    if (is_missing_literal(dividend) || is_missing_literal(divisor)) return "CAST(NULL AS FLOAT64)";
    // GoogleSQL refuses a division by zero where pandas gives an infinity of the quotient's sign
    // (NaN for 0 / 0); a negative zero divisor is told by its text.
    const std::string a = "CAST(" + dividend + " AS FLOAT64)";
    return "CASE WHEN " + divisor + " = 0 THEN SIGN(" + a + ") * IF(STARTS_WITH(CAST(" + divisor +
           " AS STRING), '-'), CAST('-inf' AS FLOAT64), CAST('inf' AS FLOAT64)) ELSE " + a + " / " + divisor + " END";
}

namespace {

std::string signs_differ(const std::string& a, const std::string& b) {
    return "(" + a + " < 0) <> (" + b + " < 0)";
}

}  // namespace

// An infinite dividend gives NaN, a finite one over an infinite divisor 0 or, with the signs
// apart, -1; the rest is the floor of the exact quotient.
std::string bigquery_dialect::generate_floor_division(const std::string& dividend, const std::string& divisor) const {
    if (is_missing_literal(dividend) || is_missing_literal(divisor)) return "CAST(NULL AS FLOAT64)";
    return "CASE WHEN " + float_is_infinite(dividend) + " AND " + divisor + " <> 0 THEN " + float_nan_literal() +
           " WHEN " + float_is_infinite(divisor) + " AND " + dividend + " <> 0 AND " + signs_differ(dividend, divisor) +
           " THEN -1 ELSE " +
           exact_float_floor_quotient(dividend, divisor, "FLOOR(" + generate_division(dividend, divisor) + ")") + " END";
}

// A missing literal operand leaves the remainder missing; the rest is the family's (float_remainder).
std::string bigquery_dialect::generate_modulo(const std::string& dividend, const std::string& divisor) const {
    if (is_missing_literal(dividend) || is_missing_literal(divisor)) return "CAST(NULL AS FLOAT64)";
    return float_remainder(dividend, divisor);
}

std::string bigquery_dialect::generate_power(const std::string& base, const std::string& exponent) const {
    return "CASE WHEN " + exponent + " = 0 OR " + base + " = 1 THEN 1.0 ELSE POWER(" + base + ", " + exponent + ") END";
}

std::string bigquery_dialect::generate_null_if_nan(const std::string& expression) const {
    return "IF(IS_NAN(" + expression + "), NULL, " + expression + ")";
}

std::string bigquery_dialect::integer_bitwise_and(const std::string& op_1, const std::string& op_2) const {
    return "((" + op_1 + ") & (" + op_2 + "))";
}

std::string bigquery_dialect::integer_bitwise_or(const std::string& op_1, const std::string& op_2) const {
    return "((" + op_1 + ") | (" + op_2 + "))";
}

std::string bigquery_dialect::integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const {
    return "((" + op_1 + ") ^ (" + op_2 + "))";
}

std::string bigquery_dialect::generate_refused_if_nan(const std::string& expression, const std::string& message) const {
    return "IF(IS_NAN(" + expression + "), ERROR(" + text_literal(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED, message)) +
           "), " + expression + ")";
}

std::string bigquery_dialect::refusal_where(const std::string& condition, std::string_view message) const {
    return "IF(" + condition + ", ERROR(" + text_literal(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED, message)) +
           "), NULL)";
}

std::string bigquery_dialect::sign_bit_set(const std::string& x) const {
    return "(" + x + " < 0 OR (" + x + " = 0 AND STARTS_WITH(CAST(" + x + " AS STRING), '-')))";
}

std::string bigquery_dialect::generate_finite_or_null(const std::string& formatted_col) const {
    return "IF(IS_INF(" + formatted_col + "), NULL, " + formatted_col + ")";
}

std::string bigquery_dialect::generate_list_length(const std::string& list_expression) const {
    return "ARRAY_LENGTH(" + list_expression + ")";
}

std::string bigquery_dialect::generate_fetched_lists(const std::string& quoted_column) const {
    return "TO_JSON(" + quoted_column + ")";
}

std::string bigquery_dialect::generate_null_presence_probe(
    const std::string& table_name, const std::vector<std::string>& column_names,
    const std::optional<std::vector<std::string>>& nan_column_names) const {
    const std::string table = format_table_name(table_name);
    std::vector<std::string> items;
    for (const auto& name : column_names) {
        items.push_back("IF(EXISTS (SELECT 1 FROM " + table + " WHERE " + format_name(name) + " IS NULL), 1, 0)");
    }
    for (const auto& name : nan_column_names.value_or(std::vector<std::string>{})) {
        items.push_back("IF(EXISTS (SELECT 1 FROM " + table + " WHERE IS_NAN(" + format_name(name) + ")), 1, 0)");
    }
    return "SELECT " + join(items, ", ");
}

// --- datetime fields -----------------------------------------------------------------------

std::string bigquery_dialect::wall_clock(const Value& params_list) const {
    // A naive column is a DATETIME, its own wall clock; an instant is read as the DATETIME of the
    // zone the parameter list names after the column (GoogleSQL's AT TIME ZONE stands inside an
    // EXTRACT only).
    const auto& items = sql_dialect_detail::map_parameters(params_list);
    const std::string& column = items[0].text();
    if (items.size() < 2 || items[1].is_null()) return column;
    return "DATETIME(" + column + ", " + format_template_value(items[1]) + ")";
}

namespace {

std::string extracted(std::string_view part, const std::string& clock) {
    return "EXTRACT(" + std::string(part) + " FROM " + clock + ")";
}

// Whether the reading is the first day of a month (or, with `last`, the last one), of one of
// the `months` where they are named; False for a missing reading, as pandas answers.
std::string calendar_flag(const std::string& clock, bool last, std::string_view months) {
    const std::string day = last ? extracted("DAY", "DATETIME_ADD(" + clock + ", INTERVAL 1 DAY)")
                                 : extracted("DAY", clock);
    std::string condition = day + " = 1";
    if (!months.empty()) condition += " AND " + extracted("MONTH", clock) + " IN (" + std::string(months) + ")";
    return "COALESCE(" + condition + ", FALSE)";
}

}  // namespace

const SQLDialect::DatetimeFieldTable& bigquery_dialect::datetime_fields() const {
    static const DatetimeFieldTable table = extended_datetime_fields(SQLDialect::datetime_fields(), {
        // GoogleSQL's parts are MICROSECOND, DAYOFWEEK (Sunday 1) and DAYOFYEAR, and its WEEK
        // starts on Sunday; pandas counts Monday as day 0 and weeks as ISO does.
        {DatetimeField::Microsecond, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return "MOD(" + extracted("MICROSECOND", static_cast<const bigquery_dialect&>(dialect).wall_clock(params_list)) + ", 1000000)";
        }},
        {DatetimeField::DayOfWeek, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return "MOD(" + extracted("DAYOFWEEK", static_cast<const bigquery_dialect&>(dialect).wall_clock(params_list)) + " + 5, 7)";
        }},
        {DatetimeField::DayName, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return "FORMAT_DATETIME('%A', " + static_cast<const bigquery_dialect&>(dialect).wall_clock(params_list) + ")";
        }},
        {DatetimeField::DayOfYear, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return extracted("DAYOFYEAR", static_cast<const bigquery_dialect&>(dialect).wall_clock(params_list));
        }},
        // The calendar flags, False for a missing value; the last day of a period is the one
        // whose next day starts a month.
        {DatetimeField::IsMonthStart, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return calendar_flag(static_cast<const bigquery_dialect&>(dialect).wall_clock(params_list), false, "");
        }},
        {DatetimeField::IsMonthEnd, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return calendar_flag(static_cast<const bigquery_dialect&>(dialect).wall_clock(params_list), true, "");
        }},
        {DatetimeField::IsQuarterStart, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return calendar_flag(static_cast<const bigquery_dialect&>(dialect).wall_clock(params_list), false, "1, 4, 7, 10");
        }},
        {DatetimeField::IsQuarterEnd, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return calendar_flag(static_cast<const bigquery_dialect&>(dialect).wall_clock(params_list), true, "3, 6, 9, 12");
        }},
        {DatetimeField::IsYearStart, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return calendar_flag(static_cast<const bigquery_dialect&>(dialect).wall_clock(params_list), false, "1");
        }},
        {DatetimeField::IsYearEnd, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            return calendar_flag(static_cast<const bigquery_dialect&>(dialect).wall_clock(params_list), true, "12");
        }},
        {DatetimeField::Week, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            // The ISO week as FORMAT_DATETIME's %V writes it, which the emulator reads as BigQuery does.
            return "CAST(FORMAT_DATETIME('%V', " + static_cast<const bigquery_dialect&>(dialect).wall_clock(params_list) +
                   ") AS INT64)";
        }},
        // GoogleSQL has no AT TIME ZONE outside EXTRACT: an instant's readings in a zone are
        // DATETIME(instant, zone), a zone's reading an instant by TIMESTAMP(reading, zone).
        {DatetimeField::TzConvert, [](const SQLDialect&, const Value& params_list) -> std::string {
            const auto& items = sql_dialect_detail::map_parameters(params_list);
            const std::string& col = items[0].text();
            // A zoned column holds instants, which a new zone leaves as they are; no zone gives
            // the naive readings of UTC.
            if (items.size() < 2 || items[1].is_null()) return "DATETIME(" + col + ", 'UTC')";
            return col;
        }},
        {DatetimeField::TzLocalize, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            const auto& items = sql_dialect_detail::map_parameters(params_list);
            const std::string& col = items[0].text();
            if (items.size() < 2 || items[1].is_null()) {
                // Dropping the zone keeps the readings of the zone the column is shown in.
                if (items.size() < 3 || items[2].is_null()) return col;
                return "DATETIME(" + col + ", " + dialect.format_template_value(items[2]) + ")";
            }
            const std::string z = dialect.format_template_value(items[1]);
            const std::string instant = "TIMESTAMP(" + col + ", " + z + ")";
            // pandas refuses a reading the zone's clock skips (TIMESTAMP moves it) or shows twice
            // (the zone's offsets a day before and after differ, and both show it); the query
            // fails on such a value as a conversion would, naming it.
            auto offset_at = [&](const std::string& at) {
                return "DATETIME_DIFF(DATETIME(" + at + ", " + z + "), DATETIME(" + at + ", 'UTC'), MICROSECOND)";
            };
            const std::string before = offset_at("TIMESTAMP_SUB(" + instant + ", INTERVAL 24 HOUR)");
            const std::string after = offset_at("TIMESTAMP_ADD(" + instant + ", INTERVAL 24 HOUR)");
            auto shows = [&](const std::string& offset) {
                return "DATETIME(TIMESTAMP(DATETIME_SUB(" + col + ", INTERVAL " + offset + " MICROSECOND)), " + z +
                       ") = " + col;
            };
            auto failure = [&](std::string_view what) {
                return "TIMESTAMP_MICROS(CAST(CONCAT(" +
                       dialect.format_template_value(Value(std::string(what) + " in " + items[1].text() + ": ")) + ", CAST(" +
                       col + " AS STRING)) AS INT64))";
            };
            return "CASE WHEN DATETIME(" + instant + ", " + z + ") <> " + col + " THEN " +
                   failure("nonexistent time") + " WHEN " + before + " <> " + after + " AND " + shows(before) + " AND " +
                   shows(after) + " THEN " + failure("ambiguous time") + " ELSE " + instant + " END";
        }},
    });
    return table;
}

// --- time ------------------------------------------------------------------------------------

std::string bigquery_dialect::generate_epoch_nanoseconds(const std::string& quoted_column) const {
    // A DATETIME is read in UTC, as pandas reads a naive datetime's nanoseconds.
    return "(UNIX_MICROS(CAST(" + quoted_column + " AS TIMESTAMP)) * 1000)";
}

std::string bigquery_dialect::generate_time_of_day_filter(const std::string& column_name, const DType& dtype,
                                                          int64_t start_micros, int64_t end_micros, bool include_start,
                                                          bool include_end) const {
    // A zoned datetime is read on its zone's clock; a naive one is that clock's reading already.
    const std::string column = format_name(column_name);
    const std::string reading = dtype.is_datetime_tz() ? "DATETIME(" + column + ", " + text_literal(dtype.tz) + ")" : column;
    // pandas reads NaT's time of day as -1 microsecond, before every time: kept by a range
    // that wraps around midnight, by no other.
    const std::string micros =
        "COALESCE(DATETIME_DIFF(" + reading + ", DATETIME_TRUNC(" + reading + ", DAY), MICROSECOND), -1)";
    const std::string after_start = micros + (include_start ? " >= " : " > ") + std::to_string(start_micros);
    const std::string before_end = micros + (include_end ? " <= " : " < ") + std::to_string(end_micros);
    // pandas keeps the times outside the day's range when the range wraps around midnight.
    const std::string join = start_micros <= end_micros ? " AND " : " OR ";
    return " WHERE (" + after_start + join + before_end + ") ";
}

Value bigquery_dialect::generate_timedelta_to_datetime_addend(const Value& timedelta) const {
    if (!timedelta.is<Timedelta>()) {
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "Cannot write a value of type " + timedelta.kind_name() + " as a time span: " + timedelta.python_str());
    }
    // A span is its nanoseconds, as a span column holds them (a span literal may meet one).
    return Value(timedelta.as<Timedelta>().ns);
}

namespace {

// A span's nanoseconds as an INTERVAL of whole microseconds (BigQuery's finest unit), rounded
// down as pandas' floor division by one microsecond is (DIV rounds towards zero).
std::string microsecond_interval(const std::string& nanoseconds) {
    const std::string ns = "(" + nanoseconds + ")";
    return "INTERVAL (DIV(" + ns + ", 1000) - IF(MOD(" + ns + ", 1000) < 0, 1, 0)) MICROSECOND";
}

}  // namespace

std::string bigquery_dialect::generate_datetime_plus_timedelta(const std::string& datetime_sql,
                                                               const std::string& timedelta_sql) const {
    return "(" + datetime_sql + " + " + microsecond_interval(timedelta_sql) + ")";
}

std::string bigquery_dialect::generate_datetime_minus_timedelta(const std::string& left_sql,
                                                                const std::string& right_sql) const {
    return "(" + left_sql + " - " + microsecond_interval(right_sql) + ")";
}

std::string bigquery_dialect::generate_datetime_minus_datetime(const std::string& left_sql,
                                                               const std::string& right_sql) const {
    // The span in nanoseconds as the difference of the two epochs' (a DATETIME less a DATETIME
    // and a TIMESTAMP less a TIMESTAMP alike; GoogleSQL's own difference is an INTERVAL).
    return "(" + generate_epoch_nanoseconds(left_sql) + " - " + generate_epoch_nanoseconds(right_sql) + ")";
}

std::string bigquery_dialect::generate_date_plus_days(const std::string& date_sql, int64_t days) const {
    return "DATE_ADD(" + date_sql + ", INTERVAL " + std::to_string(days) + " DAY)";
}

std::string bigquery_dialect::generate_days_between_dates(const std::string& left_sql,
                                                          const std::string& right_sql) const {
    return "DATE_DIFF(" + left_sql + ", " + right_sql + ", DAY)";
}

std::string bigquery_dialect::generate_tagged_value(const std::string& expression, const DType& dtype) const {
    const std::string tag = text_literal("_marlix_python_object_type");
    if (dtype.is_datetime()) {
        const std::string zone = dtype.is_datetime_tz() ? text_literal(dtype.tz) : "NULL";
        // pandas turns the mean or the quantile of the nanoseconds back into a datetime by
        // dropping the fraction.
        return "JSON_OBJECT(" + tag + ", 'pandas.Timestamp', 'data', CAST(TRUNC(" + expression + ") AS INT64), 'tz', " +
               zone + ")";
    }
    if (dtype.is_float()) {
        // JSON has no infinity and no negative zero: a float goes as its text, marked.
        return "JSON_OBJECT(" + tag + ", 'value', 'data', CAST(" + expression + " AS STRING), 'float', TRUE)";
    }
    return "JSON_OBJECT(" + tag + ", 'value', 'data', " + expression + ")";
}

}  // namespace marlix
