// Snowflake's own forms of the operations whose portable text in the base dialect Snowflake
// writes otherwise: IFF, IFNULL, COUNT_IF, ::VARIANT, BITAND, QUALIFY, LAST_VALUE ... IGNORE
// NULLS, POW, the one-field datetime functions and the "ff9"/"TZHTZM" format letters.

#include "dialects/base/internal.h"
#include "dialects/snowflake/snowflake_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

// --- names, arithmetic and comparisons -----------------------------------------------------

std::string snowflake_dialect::format_name_cast_to_type(const std::string& name, const std::string& type_name) const {
    // Only "Timestamp" adds a cast; for any other type name the column is written as it is.
    if (type_name == "Timestamp") return format_name(name) + "::timestamp";
    return format_name(name);
}

std::string snowflake_dialect::integer_bitwise_and(const std::string& op_1, const std::string& op_2) const {
    // In function form the commas bound the operands, so these need no parentheses of their own,
    // as they would around an infix operator.
    return "BITAND(" + op_1 + "," + op_2 + ")";
}

std::string snowflake_dialect::integer_bitwise_or(const std::string& op_1, const std::string& op_2) const {
    return "BITOR(" + op_1 + "," + op_2 + ")";
}

std::string snowflake_dialect::integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const {
    return "BITXOR(" + op_1 + "," + op_2 + ")";
}

std::string snowflake_dialect::generate_false_if_null(const std::string& condition) const {
    // A comparison with a missing value gives NULL; here it counts as not met, so the result can
    // be negated or stored as a plain boolean.
    return "IFNULL(" + condition + ", FALSE)";
}

std::string snowflake_dialect::generate_string_concat(const std::string& left, const std::string& right) const {
    return "CONCAT(" + left + "," + right + ")";
}

// NumPy's x ** 0 and 1 ** y are 1 even where the other operand is missing; POW gives NULL.
std::string snowflake_dialect::generate_power(const std::string& base, const std::string& exponent) const {
    // With exponent 0 and a NULL base the test reads TRUE OR NULL, which is TRUE, so the answer is
    // 1.0. With a NULL base and exponent 2 it is NULL, which CASE does not take as met, and POW
    // gives NULL. Both operands appear twice in the text.
    return "CASE WHEN " + exponent + " = 0 OR " + base + " = 1 THEN 1.0 ELSE POW(" + base + "," + exponent + ") END";
}

std::string snowflake_dialect::generate_null_if_nan(const std::string& expression) const {
    // Snowflake treats NaN as equal to itself, so NULLIF can find it by plain equality.
    return "NULLIF(" + expression + ", 'NaN'::FLOAT)";
}

// --- missing values and fills --------------------------------------------------------------

namespace {

// pandas' answer over no columns: no value is missing in a row of none ("any" keeps it, a
// threshold above zero does not), and none is present ("all" drops it).
std::string drop_na_over_no_columns(const std::string& how, std::optional<int64_t> thresh) {
    // A threshold decides alone and `how` is then ignored. The count of present values is 0, so
    // the row stays only if 0 >= thresh.
    if (thresh) return *thresh <= 0 ? "WHERE TRUE" : "WHERE FALSE";
    return how == "any" ? "WHERE TRUE" : "WHERE FALSE";
}

}  // namespace

std::string snowflake_dialect::generate_drop_na_rows_predicate(const std::string& how, std::optional<int64_t> thresh,
                                                        const std::optional<std::vector<std::string>>& columns) const {
    // A missing column list is treated like an empty one. Leaving here also keeps the joins below
    // from producing a WHERE with nothing after it.
    if (!columns || columns->empty()) return drop_na_over_no_columns(how, thresh);
    std::vector<std::string> terms;
    if (thresh) {
        // Each present cell adds 1 and each NULL adds 0. With three columns, one of them NULL, and
        // a threshold of 2, the sum is 1 + 0 + 1 = 2 and the row is kept.
        for (const auto& column : *columns) terms.push_back("IFF(" + format_name(column) + " IS NULL, 0, 1)");
        return "WHERE " + join(terms, " + ") + " >= " + std::to_string(*thresh);
    }
    for (const auto& column : *columns) terms.push_back(format_name(column) + " IS NOT NULL");
    // The predicate says which rows to keep, so the words turn round: to drop rows with any NULL,
    // all columns must be present (AND); otherwise one present column is enough (OR).
    return "WHERE " + join(terms, how == "any" ? " AND " : " OR ");
}

std::string snowflake_dialect::generate_method_fill_na(const std::string& method, std::optional<int64_t> limit,
                                                const std::vector<std::string>& columns,
                                                const std::optional<std::vector<std::string>>& group_cols) const {
    std::string partition;
    if (group_cols) partition = "PARTITION BY (" + join(format_names_list(*group_cols), ",") + ")";
    // A limit of 0 counts as no limit here, the same as a missing one.
    bool limited = limit && *limit != 0;
    std::string function, frame;
    if (method == "ffill") {
        function = "LAST_VALUE(";
        // The frame ends at the current row, so a present value is the last in its own frame and
        // stays. With limit 2 the frame is the row and the two before it: the third NULL in a run
        // finds no value and stays NULL.
        frame = limited ? std::to_string(*limit) + " PRECEDING AND 0 FOLLOWING" : "UNBOUNDED PRECEDING AND CURRENT ROW";
    } else if (method == "bfill") {
        function = "FIRST_VALUE(";
        // The mirror image of ffill: the frame starts at the current row and FIRST_VALUE takes the
        // nearest present value at or after it.
        frame = limited ? "0 PRECEDING AND " + std::to_string(*limit) + " FOLLOWING" : "CURRENT ROW AND UNBOUNDED FOLLOWING";
    } else {
        raise_value_error(ErrorCode::GENERIC_SQL_FILLNA_INVALID_METHOD,
                          "received method from fillna that is not ffill or bfill");
    }
    // First and last have a meaning only in a fixed row order, so the window is sorted by the
    // frame's order column.
    std::string order = format_name(std::string(order_column));
    std::vector<std::string> items;
    for (const auto& column : columns) {
        std::string n = format_name(column);
        // IGNORE NULLS makes the window function step over missing cells; without it a NULL row
        // would simply get its own NULL back. Each result takes the name of the column it fills,
        // so the select list keeps its labels.
        items.push_back("\n                " + function + n + ") IGNORE NULLS\n                OVER (\n                    " +
                        partition + "\n                    ORDER BY " + order + "\n                    ROWS BETWEEN " +
                        frame + "\n                )\n                AS " + n + "\n                ");
    }
    return join(items, ", ");
}

std::string snowflake_dialect::generate_value_dict_fill_na(const std::string& label, const Value& value_dict,
                                                    std::optional<int64_t> limit,
                                                    const std::optional<std::vector<std::string>>& group_cols,
                                                    bool upcast_to_object) const {
    const Value* value = fill_value_of(value_dict, label);
    std::string l = format_name(label);
    // A column with no fill value is returned as it is, without the VARIANT cast even when
    // `upcast_to_object` is set.
    if (!value) return l;
    std::string v = format_value(*value) + (upcast_to_object ? "::VARIANT" : "");
    // With the upcast both arguments of IFNULL are made VARIANT, since the column and the fill
    // value may have types that do not agree.
    if (!limit) return "IFNULL(" + l + (upcast_to_object ? "::VARIANT" : "") + "," + v + ")";
    std::string partition;
    if (group_cols) partition = " PARTITION BY (" + join(format_names_list(*group_cols), ",") + ")";
    // The running count takes in the current row, so a NULL is filled while it is among the first
    // `limit` NULLs of its partition, consecutive or not. For NULL, 5, NULL, NULL and limit 2 the
    // counts are 1, 1, 2, 3: the first and third rows are filled and the fourth stays NULL. A
    // limit of 0 fills nothing, unlike in generate_method_fill_na.
    return "\n                IFF(\n                        COUNT_IF(" + l +
           " IS NULL)\n                        OVER (\n                            " + partition +
           "\n                            ORDER BY " + format_name(std::string(order_column)) +
           "\n                            ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW\n                        ) <= " +
           std::to_string(*limit) + "\n                    AND\n                        " + l +
           " IS NULL,\n                    " + v + ",\n                    " + l + ")\n                ";
}

// --- isin ----------------------------------------------------------------------------------

std::string snowflake_dialect::generate_isin_collection_expression(const std::string& column_name, const DType& column_type,
                                                            const Value& values) const {
    // Numbers compare by value in the parent's IN list; VARIANT equality may hold a FLOAT's
    // -2.0 and a NUMBER's -2 apart.
    if (column_type.is_float() || column_type.is_integer()) {
        return SQLDialect::generate_isin_collection_expression(column_name, column_type, values);
    }
    const IsinLiterals isin = isin_literals(column_type, values);
    std::vector<std::string> items = isin.literals;
    // ARRAY_CONTAINS matches a NULL column value to a NULL element, so a missing value is found
    // only when the list asks for it.
    if (isin.look_for_null) items.push_back("NULL");
    // ARRAY_CONTAINS takes the value it looks for as a VARIANT, hence the cast. For a NULL value
    // and an array without NULL it gives NULL, which IFNULL turns into FALSE.
    return "\n                IFNULL(\n                    ARRAY_CONTAINS(\n                        " + format_name(column_name) +
           "::variant,\n                        ARRAY_CONSTRUCT(" + join(items, ", ") +
           ")\n                    ),\n                    FALSE\n                )\n            ";
}

std::string snowflake_dialect::generate_dataframe_isin_series(const std::string& column_name) const {
    // The query around this must supply the other side under the name _MARLIX_ISIN_VALUES_. A NULL
    // on either side makes the comparison NULL, and so FALSE.
    return "\n            IFNULL(\n                " + format_name(column_name) + "::variant =\n                    " +
           format_name("_MARLIX_ISIN_VALUES_") + ",\n                FALSE\n            )\n        ";
}

// Two numbers compare by value, as in the parent; a VARIANT holds a FLOAT's 0.0 apart from a NUMBER's
// 0. Columns of other kinds (objects of mixed values) compare as VARIANTs, which Snowflake takes
// whatever each holds.
std::string snowflake_dialect::generate_dataframe_isin_dataframe(const std::string& column_name,
                                                                 const DType& column_type,
                                                                 const DType& values_type) const {
    const auto number = [](const DType& dtype) { return dtype.is_float() || dtype.is_integer(); };
    // Both sides must be numbers for the parent's form; a number against any other kind is
    // compared as VARIANT.
    if (number(column_type) && number(values_type)) {
        return postgres_dialect::generate_dataframe_isin_dataframe(column_name, column_type, values_type);
    }
    // The two sides are told apart by suffix: column "a" is read as "a_isin_left" and
    // "a_isin_right". Two missing values do not match, as NULL = NULL is NULL and becomes FALSE.
    return "\n            IFNULL(\n                " + format_name(column_name + "_isin_left") + "::variant =\n                    " +
           format_name(column_name + "_isin_right") + "::variant,\n                FALSE\n            )\n        ";
}

// --- group-by nth, head and tail: QUALIFY ---------------------------------------------------

std::string snowflake_dialect::generate_groupby_nth_predicate(const std::string& by, const std::string& order_column_sql,
                                                              const std::vector<int64_t>& n,
                                                              const std::optional<std::string>&) const {
    // QUALIFY filters on window functions after they are computed, so a row's place in its group
    // can be tested without a subquery.
    return qualify_nth_clause(by, order_column_sql, n);
}

std::string snowflake_dialect::generate_groupby_head_predicate(const std::string& by, const std::string& order_column,
                                                               int64_t n) const {
    // Head and tail share one clause; the last argument is true for head and false for tail.
    return qualify_head_or_tail_clause(by, order_column, n, true);
}

std::string snowflake_dialect::generate_groupby_tail_predicate(const std::string& by, const std::string& order_column,
                                                               int64_t n) const {
    return qualify_head_or_tail_clause(by, order_column, n, false);
}

namespace {

// `function` comes with its parenthesis open and this closes it after the cast; `tail` follows
// outside. So "DAYOFWEEKISO(" with the tail "-1" gives DAYOFWEEKISO(column::timestamp)-1.
std::string field_of(std::string_view function, const Value& params_list, std::string_view tail = "") {
    return std::string(function) + map_column(params_list) + "::timestamp)" + std::string(tail);
}

// A calendar flag of the column: `condition` with each {t} the column as a timestamp; False
// for a missing value, as pandas gives it.
std::string calendar_flag(const Value& params_list, const std::string& condition) {
    // Each {t} is replaced, so a condition may test the column several times. COALESCE goes round
    // the whole condition, so a NULL from its parts ends as FALSE.
    return "COALESCE(" + replace_all(condition, "{t}", map_column(params_list) + "::timestamp") + ", FALSE)";
}

// The column and the target zone of a time-zone map; a zone the column already holds may follow.
std::pair<const std::string*, const Value*> column_and_zone(const Value& params_list) {
    const auto& items = map_parameters(params_list);
    // Two or three parameters are accepted, but only the first two are handed on. The pair holds
    // pointers and not copies, so it is good only while the parameters live.
    if (items.size() != 2 && items.size() != 3) {
        raise_value_error(ErrorCode::MAP_FUNCTION_MALFORMED,
                          "Marlix Internal Error: expected 2 map function parameters, got " +
                              std::to_string(items.size()));
    }
    return {&items[0].text(), &items[1]};
}

}  // namespace

const SQLDialect::DatetimeFieldTable& snowflake_dialect::datetime_fields() const {
    // The table starts from the base dialect's and is built once, at the first call. That one
    // table can serve every object because the functions capture nothing: the dialect is passed in
    // at each call.
    static const DatetimeFieldTable table = extended_datetime_fields(SQLDialect::datetime_fields(), {
        {DatetimeField::Nanosecond, [](const SQLDialect&, const Value& params_list) -> std::string {
            // The ns part is the whole fraction of the second, so the remainder keeps the last
            // three digits: 123456789 gives 789.
            return field_of("DATE_PART(ns,", params_list, "%1000");
        }},
        {DatetimeField::Microsecond, [](const SQLDialect&, const Value& params_list) -> std::string {
            // The whole fraction in microseconds, milliseconds included, as pandas counts it:
            // 123456789 gives 123456. The parenthesis at the end of the tail closes FLOOR.
            return "FLOOR(" + field_of("DATE_PART(ns,", params_list, "/1000)");
        }},
        {DatetimeField::Second, [](const SQLDialect&, const Value& params_list) -> std::string {
            return field_of("SECOND(", params_list);
        }},
        {DatetimeField::Minute, [](const SQLDialect&, const Value& params_list) -> std::string {
            return field_of("MINUTE(", params_list);
        }},
        {DatetimeField::Hour, [](const SQLDialect&, const Value& params_list) -> std::string {
            return field_of("HOUR(", params_list);
        }},
        {DatetimeField::Day, [](const SQLDialect&, const Value& params_list) -> std::string {
            return field_of("DAY(", params_list);
        }},
        {DatetimeField::DayOfWeek, [](const SQLDialect&, const Value& params_list) -> std::string {
            // DAYOFWEEKISO runs from Monday 1 to Sunday 7; pandas counts from Monday 0 to Sunday
            // 6.
            return field_of("DAYOFWEEKISO(", params_list, "-1");
        }},
        // DAYOFWEEK numbers Sunday 0, unlike DAYOFWEEKISO.
        {DatetimeField::DayName, [](const SQLDialect&, const Value& params_list) -> std::string {
            static constexpr std::string_view names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                         "Thursday", "Friday", "Saturday"};
            const std::string day = "DAYOFWEEK(" + map_column(params_list) + "::timestamp)";
            std::string out;
            for (size_t k = 0; k < 7; ++k) {
                // Each turn opens one IFF and leaves its last argument to the next, so the text
                // nests seven deep. The names must stay in the order of DAYOFWEEK's numbers, as k
                // is both the number tested and the index.
                out += "IFF(" + day + (k == 0 ? " = " : "=") + std::to_string(k) + ", '" + std::string(names[k]) + "', ";
            }
            // NULL is the innermost else, reached by a missing date, since no comparison with it
            // holds. The count of closing parentheses must equal the number of IFFs opened above.
            return out + "NULL" + std::string(7, ')');
        }},
        {DatetimeField::DayOfYear, [](const SQLDialect&, const Value& params_list) -> std::string {
            return field_of("DATE_PART(dy,", params_list);
        }},
        {DatetimeField::Week, [](const SQLDialect&, const Value& params_list) -> std::string {
            // ISO weeks start on Monday and may belong to the neighbouring year: 2021-01-01 is in
            // week 53.
            return field_of("WEEKISO(", params_list);
        }},
        {DatetimeField::Month, [](const SQLDialect&, const Value& params_list) -> std::string {
            return field_of("MONTH(", params_list);
        }},
        {DatetimeField::MonthName, [](const SQLDialect&, const Value& params_list) -> std::string {
            static constexpr std::string_view names[] = {"January", "February", "March",     "April",   "May",      "June",
                                                         "July",    "August",   "September", "October", "November", "December"};
            const std::string month = "MONTH(" + map_column(params_list) + "::timestamp)";
            std::string out;
            for (size_t k = 1; k <= 12; ++k) {
                // Months count from 1 and the array from 0, hence k - 1. The nesting and the
                // closing run of twelve parentheses work as for the day names.
                out += "IFF(" + month + "=" + std::to_string(k) + ", '" + std::string(names[k - 1]) + "', ";
            }
            return out + "NULL" + std::string(12, ')');
        }},
        {DatetimeField::Quarter, [](const SQLDialect&, const Value& params_list) -> std::string {
            return field_of("DATE_PART(q,", params_list);
        }},
        {DatetimeField::Year, [](const SQLDialect&, const Value& params_list) -> std::string {
            return field_of("YEAR(", params_list);
        }},
        // The calendar flags, False for a missing value. The last day of a month is LAST_DAY's.
        {DatetimeField::IsMonthStart, [](const SQLDialect&, const Value& params_list) -> std::string {
            return calendar_flag(params_list, "DAY({t}) = 1");
        }},
        {DatetimeField::IsMonthEnd, [](const SQLDialect&, const Value& params_list) -> std::string {
            // The cast to DATE drops the time of day; without it 31 January 15:00 would differ
            // from LAST_DAY's date and not count as a month end.
            return calendar_flag(params_list, "{t}::DATE = LAST_DAY({t})");
        }},
        {DatetimeField::IsQuarterStart, [](const SQLDialect&, const Value& params_list) -> std::string {
            return calendar_flag(params_list, "DAY({t}) = 1 AND MONTH({t}) IN (1, 4, 7, 10)");
        }},
        {DatetimeField::IsQuarterEnd, [](const SQLDialect&, const Value& params_list) -> std::string {
            // The month list leaves out month ends inside a quarter: 30 June is TRUE, 30 April is
            // FALSE.
            return calendar_flag(params_list, "{t}::DATE = LAST_DAY({t}) AND MONTH({t}) IN (3, 6, 9, 12)");
        }},
        {DatetimeField::IsYearStart, [](const SQLDialect&, const Value& params_list) -> std::string {
            return calendar_flag(params_list, "MONTH({t}) = 1 AND DAY({t}) = 1");
        }},
        {DatetimeField::IsYearEnd, [](const SQLDialect&, const Value& params_list) -> std::string {
            // December has 31 days in every year, so LAST_DAY is not needed.
            return calendar_flag(params_list, "MONTH({t}) = 12 AND DAY({t}) = 31");
        }},
        {DatetimeField::TzConvert, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            auto [col, tz] = column_and_zone(params_list);
            // Converting to no zone gives UTC's clock time and then drops the zone: 10:00 +02:00
            // becomes 08:00.
            if (tz->is_null()) return "CONVERT_TIMEZONE('UTC', " + *col + ")::TIMESTAMP_NTZ";
            // The instant stays the same and only its clock time and offset change to those of the
            // target zone.
            return "CONVERT_TIMEZONE(" + dialect.format_template_value(*tz) + ", " + *col + ")";
        }},
        {DatetimeField::TzLocalize, [](const SQLDialect& dialect, const Value& params_list) -> std::string {
            auto [col, tz] = column_and_zone(params_list);
            // Localizing to no zone drops the offset but keeps the clock time: 10:00 +02:00 stays
            // 10:00, where TzConvert gives 08:00.
            if (tz->is_null()) return *col + "::TIMESTAMP_NTZ";
            const std::string& c = *col;
            // Building the value from its parts keeps the clock time and attaches the zone to it;
            // a conversion would move the hours. The nanosecond part is passed separately because
            // second() gives whole seconds, and the fraction would be lost.
            return "TIMESTAMP_TZ_FROM_PARTS(year(" + c + "), month(" + c + "), day(" + c + "), hour(" + c + "), minute(" + c +
                   "), second(" + c + "), date_part(nanosecond, " + c + "), " + dialect.format_template_value(*tz) + ")";
        }},
    });
    return table;
}

// --- datetime formats ---------------------------------------------------------------------

// Snowflake reads a fraction of up to nine digits as "ff9" and a zone offset as "TZHTZM".
std::string_view snowflake_dialect::datetime_format_letter(char letter) const {
    // Only these two letters differ from the base dialect's; every other letter is looked up
    // there.
    if (letter == 'f') return "ff9";
    if (letter == 'z') return "TZHTZM";
    return SQLDialect::datetime_format_letter(letter);
}

}  // namespace marlix
