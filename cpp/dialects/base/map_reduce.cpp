// Element-wise map functions: the dispatch from a map function to its template, the map-node
// statement, and the count and null-test templates.

#include <algorithm>
#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

// Turns a map function identifier into the SQL template of its operation, which
// generate_map_node_command can then apply column by column. An empty optional means that there is
// no template here for this value: it is no map function, or it is one that the switch leaves out.
// That differs from a refusal, which require_answered handles before a template is chosen, so a
// caller must test the result before using it.
std::optional<std::string> SQLDialect::generate_map_function(const Value& function, const Value& params_list) const {
    // The kind has to be tested as well as the type, because a FunctionId carries only a kind and
    // a number. The switch below casts that number to MAP_FUNCTION, so an identifier of another
    // kind with the same number would silently select an unrelated operation. The type test comes
    // first since as<FunctionId>() relies on it.
    if (!function.is<FunctionId>() || function.as<FunctionId>().kind != EnumKind::MAP_FUNCTION) return std::nullopt;
    // The operation a member dispatches to is "generate_" and the member's name in lower case;
    // one this dialect refuses is refused here too.
    require_answered("generate_" + to_lower_ascii(function_name(function.as<FunctionId>())));
    // The refusal check above runs ahead of the switch, so it also covers members that end in an
    // empty optional. A new member needs its own case here: with the default label present, a
    // compiler's usual switch warning does not report a missing one, and the function would just
    // come back without a template.
    switch (static_cast<MAP_FUNCTION>(function.as<FunctionId>().number)) {
        // The parameter list is handed on unread, here and in the other cases, so checking its
        // length and types is left to the chosen method.
        case MAP_FUNCTION::COUNT: return generate_count(params_list);
        case MAP_FUNCTION::ISNA: return generate_isna(params_list);
        case MAP_FUNCTION::NOTNA: return generate_notna(params_list);
        case MAP_FUNCTION::dt_nanosecond: return generate_dt_nanosecond(params_list);
        case MAP_FUNCTION::dt_microsecond: return generate_dt_microsecond(params_list);
        case MAP_FUNCTION::dt_second: return generate_dt_second(params_list);
        case MAP_FUNCTION::dt_minute: return generate_dt_minute(params_list);
        case MAP_FUNCTION::dt_hour: return generate_dt_hour(params_list);
        case MAP_FUNCTION::dt_day: return generate_dt_day(params_list);
        case MAP_FUNCTION::dt_dayofweek: return generate_dt_dayofweek(params_list);
        case MAP_FUNCTION::dt_day_name: return generate_dt_day_name(params_list);
        case MAP_FUNCTION::dt_dayofyear: return generate_dt_dayofyear(params_list);
        case MAP_FUNCTION::dt_week: return generate_dt_week(params_list);
        case MAP_FUNCTION::dt_month: return generate_dt_month(params_list);
        case MAP_FUNCTION::dt_month_name: return generate_dt_month_name(params_list);
        case MAP_FUNCTION::dt_quarter: return generate_dt_quarter(params_list);
        case MAP_FUNCTION::dt_year: return generate_dt_year(params_list);
        case MAP_FUNCTION::dt_strftime: return generate_dt_strftime(params_list);
        case MAP_FUNCTION::dt_text: return generate_dt_text(params_list);
        case MAP_FUNCTION::dt_tz_convert: return generate_dt_tz_convert(params_list);
        case MAP_FUNCTION::dt_tz_localize: return generate_dt_tz_localize(params_list);
        case MAP_FUNCTION::str_center: return generate_str_center(params_list);
        case MAP_FUNCTION::str_contains: return generate_str_contains(params_list);
        case MAP_FUNCTION::str_count: return generate_str_count(params_list);
        case MAP_FUNCTION::str_encode: return generate_str_encode(params_list);
        case MAP_FUNCTION::str_decode: return generate_str_decode(params_list);
        case MAP_FUNCTION::str_endswith: return generate_str_endswith(params_list);
        case MAP_FUNCTION::str_capitalize: return generate_str_capitalize(params_list);
        case MAP_FUNCTION::str_find: return generate_str_find(params_list);
        case MAP_FUNCTION::str_findall: return generate_str_findall(params_list);
        case MAP_FUNCTION::str_fullmatch: return generate_str_fullmatch(params_list);
        case MAP_FUNCTION::str_get: return generate_str_get(params_list);
        case MAP_FUNCTION::str_isalnum: return generate_str_isalnum(params_list);
        case MAP_FUNCTION::str_isalpha: return generate_str_isalpha(params_list);
        case MAP_FUNCTION::str_isdecimal: return generate_str_isdecimal(params_list);
        case MAP_FUNCTION::str_isdigit: return generate_str_isdigit(params_list);
        case MAP_FUNCTION::str_isnumeric: return generate_str_isnumeric(params_list);
        case MAP_FUNCTION::str_isspace: return generate_str_isspace(params_list);
        case MAP_FUNCTION::str_istitle: return generate_str_istitle(params_list);
        case MAP_FUNCTION::str_isupper: return generate_str_isupper(params_list);
        case MAP_FUNCTION::str_islower: return generate_str_islower(params_list);
        case MAP_FUNCTION::str_len: return generate_str_len(params_list);
        case MAP_FUNCTION::str_lower: return generate_str_lower(params_list);
        case MAP_FUNCTION::str_title: return generate_str_title(params_list);
        case MAP_FUNCTION::str_upper: return generate_str_upper(params_list);
        case MAP_FUNCTION::str_split: return generate_str_split(params_list);
        case MAP_FUNCTION::str_rsplit: return generate_str_rsplit(params_list);
        case MAP_FUNCTION::str_join: return generate_str_join(params_list);
        case MAP_FUNCTION::str_rfind: return generate_str_rfind(params_list);
        case MAP_FUNCTION::str_ljust: return generate_str_ljust(params_list);
        case MAP_FUNCTION::str_strip: return generate_str_strip(params_list);
        case MAP_FUNCTION::str_lstrip: return generate_str_lstrip(params_list);
        case MAP_FUNCTION::str_rstrip: return generate_str_rstrip(params_list);
        case MAP_FUNCTION::str_match: return generate_str_match(params_list);
        case MAP_FUNCTION::str_removeprefix: return generate_str_removeprefix(params_list);
        case MAP_FUNCTION::str_removesuffix: return generate_str_removesuffix(params_list);
        case MAP_FUNCTION::str_repeat: return generate_str_repeat(params_list);
        case MAP_FUNCTION::str_replace: return generate_str_replace(params_list);
        case MAP_FUNCTION::str_rjust: return generate_str_rjust(params_list);
        case MAP_FUNCTION::str_slice: return generate_str_slice(params_list);
        case MAP_FUNCTION::str_slice_replace: return generate_str_slice_replace(params_list);
        case MAP_FUNCTION::str_startswith: return generate_str_startswith(params_list);
        case MAP_FUNCTION::str_swapcase: return generate_str_swapcase(params_list);
        case MAP_FUNCTION::str_translate: return generate_str_translate(params_list);
        case MAP_FUNCTION::str_wrap: return generate_str_wrap(params_list);
        case MAP_FUNCTION::str_zfill: return generate_str_zfill(params_list);
        case MAP_FUNCTION::str_list_len: return generate_str_list_len(params_list);
        case MAP_FUNCTION::str_list_get: return generate_str_list_get(params_list);
        case MAP_FUNCTION::str_list_join: return generate_str_list_join(params_list);
        case MAP_FUNCTION::str_list_slice: return generate_str_list_slice(params_list);
        case MAP_FUNCTION::dt_is_month_start: return generate_dt_is_month_start(params_list);
        case MAP_FUNCTION::dt_is_month_end: return generate_dt_is_month_end(params_list);
        case MAP_FUNCTION::dt_is_quarter_start: return generate_dt_is_quarter_start(params_list);
        case MAP_FUNCTION::dt_is_quarter_end: return generate_dt_is_quarter_end(params_list);
        case MAP_FUNCTION::dt_is_year_start: return generate_dt_is_year_start(params_list);
        case MAP_FUNCTION::dt_is_year_end: return generate_dt_is_year_end(params_list);
        // Planned elsewhere: str.cat as a reduction, partition by its own builders.
        case MAP_FUNCTION::str_cat:
        case MAP_FUNCTION::str_partition:
        case MAP_FUNCTION::str_rpartition:
        // Also takes a number that matches no member, since the cast above does no range check.
        default: return std::nullopt;
    }
}

// Builds a SELECT that keeps every column of all_columns, in that order and under its own name,
// and replaces the value of those listed in labels_to_apply_over. The one template in function_sql
// is filled afresh for each mapped column. With columns a and b, label b and the template of
// generate_isna, a is selected as it stands and b becomes (b IS NULL) AS b, with both names as
// format_name writes them. A label that is not in all_columns has no effect and raises nothing.
std::string SQLDialect::generate_map_node_command(const std::string& function_sql,
                                                  const std::vector<std::string>& labels_to_apply_over,
                                                  const std::vector<std::string>& all_columns,
                                                  const std::string& input_node_sql) const {
    std::vector<std::string> column_selects;
    for (const auto& col : all_columns) {
        std::string name = format_name(col);
        // Labels are compared in their raw form, before format_name, so both lists must spell a
        // column the same way.
        bool mapped = std::find(labels_to_apply_over.begin(), labels_to_apply_over.end(), col) !=
                      labels_to_apply_over.end();
        // The template receives the formatted name, the same text by which an unmapped column is
        // selected.
        std::string value = mapped ? fill_map_template(function_sql, name) : name;
        // The alias is what keeps a mapped column's name: without it the database would name the
        // expression itself, and an outer statement could no longer refer to the column by its
        // label.
        column_selects.push_back(value + "\n                 AS " + name);
    }
    return "\n            SELECT\n                " + join(column_selects, ", ") + "\n            FROM " +
           generate_subselect_expression(input_node_sql) + "\n        ";
}

// Gives a 0 or 1 for each row and does no aggregation itself. The values 5, NULL, 7 become 1, 0,
// 1, whose sum 2 is the number of non-null values. The ELSE branch makes the result non-null for
// every row.
std::string SQLDialect::generate_count(const Value& params_list) const {
    return "CASE WHEN " + map_column(params_list) + " IS NULL THEN 0 ELSE 1 END";
}

// The test itself, never missing: a CASE around it costs the database a branch per row.
std::string SQLDialect::generate_isna(const Value& params_list) const {
    // The parentheses keep the test whole inside a larger expression. In PostgreSQL, IS binds more
    // loosely than a comparison, so x = a IS NULL would be read as (x = a) IS NULL.
    return "(" + map_column(params_list) + " IS NULL)";
}

// The complement of generate_isna: for a scalar column exactly one of the two is true in each row,
// and neither yields NULL. It is written as its own test, so no NOT has to be wrapped around the
// other template.
std::string SQLDialect::generate_notna(const Value& params_list) const {
    return "(" + map_column(params_list) + " IS NOT NULL)";
}

}  // namespace marlix
