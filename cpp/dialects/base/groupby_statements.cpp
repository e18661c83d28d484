// The group-by statements that keep every input row (a value computed within the row's group)
// or some rows of each group (head, tail, nth), which every dialect here writes alike: rows are
// numbered in a sub-select and the numbers compared outside it, with no QUALIFY.
//
// pandas' conventions hold throughout: a group is the rows of equal keys, missing keys
// included unless dropna asks to leave them out; groups come in the order of their keys or,
// without sorting, of their first row; within a group rows keep the input's order.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix::sql_dialect_detail {

namespace {

const std::string kGroupPosition = "_MARLIX_GROUP_POSITION_";
const std::string kGroupPositionFromEnd = "_MARLIX_GROUP_POSITION_FROM_END_";
const std::string kGroupFirstRow = "_MARLIX_GROUP_FIRST_ROW_";

}  // namespace

// A group-by's keyword is an option like any other.
const Value* keyword(const Value& kwargs, std::string_view key) { return option_value(kwargs, key); }

bool keyword_truth(const Value& kwargs, std::string_view key, bool absent) {
    const Value* entry = keyword(kwargs, key);
    if (!entry) return absent;
    if (entry->is<bool>()) return entry->as<bool>();
    if (entry->is_number()) return entry->to_double() != 0;
    return true;
}

// Whether the keyword `key` lists `name`.
bool keyword_lists(const Value& kwargs, std::string_view key, const std::string& name) {
    const Value* entry = keyword(kwargs, key);
    if (!entry || !entry->is_list()) return false;
    for (const Value& item : entry->items()) {
        if (item.is_text() && item.text() == name) return true;
    }
    return false;
}

// The group-by function the map gives `name`, or nullptr when the column is not computed.
const FunctionId* function_of(const Value& aggregation_function_map, const std::string& name) {
    if (!aggregation_function_map.is<Mapping>()) return nullptr;
    const Mapping& entries = aggregation_function_map.as<Mapping>();
    for (size_t i = 0; i < entries.keys.size(); ++i) {
        if (entries.keys[i].is_text() && entries.keys[i].text() == name && entries.values[i].is<FunctionId>()) {
            return &entries.values[i].as<FunctionId>();
        }
    }
    return nullptr;
}

std::vector<std::string> map_keys(const Value& aggregation_function_map) {
    std::vector<std::string> keys;
    if (!aggregation_function_map.is<Mapping>()) return keys;
    for (const Value& key : aggregation_function_map.as<Mapping>().keys) {
        if (key.is_text()) keys.push_back(key.text());
    }
    return keys;
}

bool all_functions_are(const Value& aggregation_function_map, std::initializer_list<GROUPBY_FUNCTIONS> members) {
    if (!aggregation_function_map.is<Mapping>()) return false;
    const Mapping& entries = aggregation_function_map.as<Mapping>();
    if (entries.values.empty()) return false;
    for (const Value& value : entries.values) {
        if (!value.is<FunctionId>()) return false;
        bool found = false;
        for (GROUPBY_FUNCTIONS member : members) found = found || value.as<FunctionId>().is(member);
        if (!found) return false;
    }
    return true;
}


std::vector<std::string> group_order_keys(const SQLDialect& dialect, const std::vector<std::string>& group_by_columns,
                                          const Value& aggregation_function_kwargs) {
    const Value* categories = keyword(aggregation_function_kwargs, "key_categories");
    std::vector<std::string> keys;
    for (const std::string& name : group_by_columns) {
        const Value* of_key = categories ? keyword(*categories, name) : nullptr;
        if (!of_key || !of_key->is_list() || of_key->items().empty()) {
            keys.push_back(dialect.format_name(name));
            continue;
        }
        // A missing key matches no category and stays missing, to sort last.
        keys.push_back(dialect.generate_category_position(dialect.format_name(name), *of_key));
    }
    return keys;
}

std::optional<std::string> unnumbered_groups_order(const Value& aggregation_function_kwargs, const std::string& result_order,
                                                   const std::string& bigint_type) {
    if (!keyword_truth(aggregation_function_kwargs, "in_any_order", false)) return std::nullopt;
    return "CAST(0 AS " + bigint_type + ") AS " + result_order;
}

}  // namespace marlix::sql_dialect_detail

namespace marlix {

using namespace sql_dialect_detail;

std::string SQLDialect::generate_groupby_window_command(const std::string& input_query,
        const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
        const std::vector<std::string>& group_by_columns, const std::vector<std::string>& row_labels_column_names,
        const std::string& input_order_column_name, const Value& /*aggregation_function_args*/,
        const Value& aggregation_function_kwargs, const std::optional<std::string>& other_col_id,
        bool dropna_groupby_keys, bool sort_by_group_keys) const {
    const std::optional<std::string> infinity = groupby_infinity_literal();
    const std::string float_type = groupby_float_type();
    if (other_col_id) {
        raise_not_implemented(ErrorCode::GROUPBY_OPTION_NOT_IMPLEMENTED,
                              "groupby() of paired columns row by row has not been implemented yet");
    }
    std::vector<std::string> keys = format_names_list(group_by_columns);
    std::string order = format_name(input_order_column_name);
    std::string partition = keys.empty() ? "" : "PARTITION BY " + join(keys, ",") + " ";
    // A row whose key is missing belongs to no group when dropna is on: its value is missing.
    std::string missing_key;
    if (dropna_groupby_keys && !keys.empty()) {
        std::vector<std::string> absent;
        for (const std::string& key : keys) absent.push_back(key + " IS NULL");
        missing_key = join(absent, " OR ");
    }
    auto within_groups = [&](const std::string& expression) {
        if (missing_key.empty()) return expression;
        return "CASE WHEN " + missing_key + " THEN NULL ELSE " + expression + " END";
    };
    bool numbers_groups_by_first_row = false;
    std::vector<std::string> select_items;
    for (const std::string& name : input_column_names) {
        if (contains_name(row_labels_column_names, name)) continue;
        std::string column = format_name(name);
        const FunctionId* function = function_of(aggregation_function_map, name);
        if (!function) {
            select_items.push_back(column);
            continue;
        }
        std::string expression;
        if (function->is(GROUPBY_FUNCTIONS::CUMCOUNT) && keyword_truth(aggregation_function_kwargs, "whole_group", false)) {
            // The group's other rows, before and after this one (rows that repeat one another).
            expression = "COUNT(*) OVER (" + partition + ") - 1";
        } else if (function->is(GROUPBY_FUNCTIONS::CUMCOUNT)) {
            bool ascending = keyword_truth(aggregation_function_kwargs, "ascending", true);
            expression = "ROW_NUMBER() OVER (" + partition + "ORDER BY " + order + (ascending ? "" : " DESC") + ") - 1";
        } else if (function->is(GROUPBY_FUNCTIONS::NGROUP)) {
            // Groups numbered from 0 in the order of their keys or of their first row; the
            // groups of a missing key, which get no number, come last.
            std::vector<std::string> items;
            if (!missing_key.empty()) items.push_back("CASE WHEN " + missing_key + " THEN 1 ELSE 0 END");
            if (sort_by_group_keys) {
                for (const std::string& key : group_order_keys(*this, group_by_columns, aggregation_function_kwargs)) {
                    items.push_back(generate_order_by_item(key, true, true));
                }
            } else {
                items.push_back(format_name(kGroupFirstRow));
                numbers_groups_by_first_row = true;
            }
            expression = items.empty() ? "0" : "DENSE_RANK() OVER (ORDER BY " + join(items, ", ") + ") - 1";
        } else if (function->is(GROUPBY_FUNCTIONS::CUMSUM) || function->is(GROUPBY_FUNCTIONS::CUMMIN) ||
                   function->is(GROUPBY_FUNCTIONS::CUMMAX)) {
            // A missing value stays missing and the running value passes over it.
            std::string aggregate = function->is(GROUPBY_FUNCTIONS::CUMSUM)   ? "SUM("
                                    : function->is(GROUPBY_FUNCTIONS::CUMMIN) ? "MIN("
                                                                              : "MAX(";
            std::string running = aggregate + column + ") OVER (" + partition + "ORDER BY " + order +
                                  " ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)";
            if (infinity && function->is(GROUPBY_FUNCTIONS::CUMSUM) &&
                keyword_lists(aggregation_function_kwargs, "compensated_sums", name)) {
                // pandas' running compensation turns NaN at an infinite value: every value
                // after one is NaN, which is missing to pandas.
                running = "CASE WHEN MAX(ABS(" + column + ")) OVER (" + partition + "ORDER BY " + order +
                          " ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING) = " + *infinity + " THEN " +
                          "NULL ELSE " + running + " END";
            }
            if (function->is(GROUPBY_FUNCTIONS::CUMSUM) && keyword_lists(aggregation_function_kwargs, "compensated_sums", name)) {
                // pandas adds each float to a running sum that starts at 0: a group's -0.0
                // comes out as 0.0, where a database's SUM may keep the sign of its only value.
                running = "(" + running + " + " + format_value_by_type(Value{0.0}) + ")";
            }
            expression = "CASE WHEN " + column + " IS NULL THEN NULL ELSE " + running + " END";
        } else if (function->is(GROUPBY_FUNCTIONS::CUMPROD)) {
            // A running product of whole numbers is rounded where it is exact and refused beyond,
            // as for a column's own running product.
            Value window_kwargs = aggregation_function_kwargs;
            if (keyword_lists(aggregation_function_kwargs, "whole_number_products", name)) {
                Mapping options = window_kwargs.is<Mapping>() ? window_kwargs.as<Mapping>() : Mapping{};
                options.keys.push_back(Value{"whole_numbers"});
                options.values.push_back(Value{true});
                window_kwargs = Value{std::move(options)};
            }
            expression = generate_window_function(Value{*function}, name, true, std::nullopt, std::nullopt, false,
                                                  group_by_columns, Value{Null{}}, window_kwargs, std::nullopt, order);
        } else if (function->is(GROUPBY_FUNCTIONS::DIFF) || function->is(GROUPBY_FUNCTIONS::PCT_CHANGE)) {
            // The value `periods` rows earlier in the group (later, for a negative count).
            int64_t periods = 1;
            if (const Value* entry = keyword(aggregation_function_kwargs, "periods")) {
                if (entry->is<bool>() || !(entry->is<int64_t>() || entry->is<uint64_t>())) {
                    raise_type_error(ErrorCode::GROUPBY_OPTION_NOT_IMPLEMENTED,
                                     "periods must be an int. got " + entry->python_str() + " instead");
                }
                periods = entry->to_int64();
            }
            std::string away = std::string(periods < 0 ? "LEAD(" : "LAG(") + column + ", " +
                               std::to_string(periods < 0 ? -periods : periods) + ") OVER (" + partition +
                               "ORDER BY " + order + ")";
            std::string value = "CAST(" + column + " AS " + float_type + ")";
            std::string other = "CAST(" + away + " AS " + float_type + ")";
            // The division writes pandas' answer for a zero divisor (an infinity, or NaN for 0 / 0).
            expression = function->is(GROUPBY_FUNCTIONS::DIFF) ? "(" + value + " - " + other + ")"
                                                               : "(" + generate_division(value, other) + " - 1)";
        } else {
            raise_not_implemented(ErrorCode::GROUPBY_OPTION_NOT_IMPLEMENTED,
                                  "groupby() with " + function_text(*function) + " has not been implemented yet");
        }
        select_items.push_back(within_groups(expression) + " AS " + column);
    }
    for (const std::string& label : format_names_list(row_labels_column_names)) select_items.push_back(label);
    select_items.push_back(order);
    std::string source = generate_subselect_expression(input_query);
    if (numbers_groups_by_first_row) {
        source = generate_subselect_expression("SELECT *, MIN(" + order + ") OVER (" + partition + ") AS " +
                                               format_name(kGroupFirstRow) + " FROM " + source);
    }
    return "SELECT " + join(select_items, ",") + " FROM " + source;
}

std::string SQLDialect::generate_groupby_view_command(const std::string& input_query,
        const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
        const std::vector<std::string>& group_by_columns, const std::vector<std::string>& row_labels_column_names,
        const std::string& input_order_column_name, const std::string& /*result_order_column_name*/,
        bool /*sort_by_group_keys*/, const Value& /*aggregation_function_args*/,
        const Value& aggregation_function_kwargs, bool dropna_groupby_keys) const {
    bool head = all_functions_are(aggregation_function_map, {GROUPBY_FUNCTIONS::HEAD});
    bool tail = all_functions_are(aggregation_function_map, {GROUPBY_FUNCTIONS::TAIL});
    bool nth = all_functions_are(aggregation_function_map, {GROUPBY_FUNCTIONS::NTH});
    if (!head && !tail && !nth) {
        raise_not_implemented(ErrorCode::GROUPBY_OPTION_NOT_IMPLEMENTED,
                              "groupby() row selections other than head, tail and nth have not been implemented yet");
    }
    std::vector<std::string> select_items;
    for (const std::string& name : input_column_names) {
        if (!contains_name(row_labels_column_names, name)) select_items.push_back(format_name(name));
    }
    for (const std::string& label : format_names_list(row_labels_column_names)) select_items.push_back(label);
    std::string order = format_name(input_order_column_name);
    select_items.push_back(order);

    std::vector<std::string> keys = format_names_list(group_by_columns);
    std::string partition = keys.empty() ? "" : "PARTITION BY " + join(keys, ",") + " ";
    std::string position = format_name(kGroupPosition);
    std::vector<std::string> conditions;
    if (dropna_groupby_keys) {
        for (const std::string& key : keys) conditions.push_back(key + " IS NOT NULL");
    }
    if (nth) {
        // nth keeps the rows at the given positions of their groups (or a slice of them),
        // counted from 0 from the first row, or from -1 from the last, in the input's order.
        std::vector<int64_t> positions;
        const Value* entry = keyword(aggregation_function_kwargs, "n");
        auto whole = [](const Value& value) {
            if (value.is<bool>() || !(value.is<int64_t>() || value.is<uint64_t>())) {
                raise_type_error(ErrorCode::GROUPBY_OPTION_NOT_IMPLEMENTED,
                                 "Invalid index " + value.python_str() + " for nth");
            }
            return value.to_int64();
        };
        std::string from_end = format_name(kGroupPositionFromEnd);
        std::vector<std::string> kept;
        if (entry && entry->is<Mapping>()) {
            // A slice of positions: its start and its end (left out), each counted from the
            // first row, or from the last when negative, and its step, counted from the start
            // (from the group's first row where the group is shorter than a start from the end).
            const Value* start = keyword(*entry, "start");
            const Value* stop = keyword(*entry, "stop");
            const Value* step_entry = keyword(*entry, "step");
            int64_t step = step_entry ? whole(*step_entry) : 1;
            if (step < 1) {
                raise_not_implemented(ErrorCode::GROUPBY_OPTION_NOT_IMPLEMENTED,
                                      "groupby.nth() with a step of " + std::to_string(step) +
                                          " has not been implemented yet");
            }
            std::string every = " % " + std::to_string(step) + " = 0";
            std::vector<std::string> bounds;
            if (start) {
                int64_t p = whole(*start);
                bounds.push_back(p >= 0 ? position + " > " + std::to_string(p) : from_end + " <= " + std::to_string(-p));
                if (step > 1 && p >= 0) {
                    bounds.push_back("(" + position + " - " + std::to_string(p + 1) + ")" + every);
                } else if (step > 1) {
                    std::string offset = "CASE WHEN " + position + " + " + from_end + " - 1 < " + std::to_string(-p) +
                                         " THEN " + position + " - 1 ELSE " + from_end + " - " + std::to_string(-p) +
                                         " END";
                    bounds.push_back("(" + offset + ")" + every);
                }
            } else if (step > 1) {
                bounds.push_back("(" + position + " - 1)" + every);
            }
            if (stop) {
                int64_t p = whole(*stop);
                bounds.push_back(p >= 0 ? position + " <= " + std::to_string(p) : from_end + " > " + std::to_string(-p));
            }
            kept.push_back(bounds.empty() ? "1 = 1" : join(bounds, " AND "));
        } else if (entry && entry->is_list()) {
            for (const Value& item : entry->items()) positions.push_back(whole(item));
        } else if (entry) {
            positions.push_back(whole(*entry));
        }
        std::vector<std::string> forward, backward;
        for (int64_t p : positions) {
            if (p >= 0) forward.push_back(std::to_string(p + 1));
            else backward.push_back(std::to_string(-p));
        }
        if (!forward.empty()) kept.push_back(position + " IN (" + join(forward, ", ") + ")");
        if (!backward.empty()) kept.push_back(from_end + " IN (" + join(backward, ", ") + ")");
        conditions.push_back(kept.empty() ? "1 = 0" : "(" + join(kept, " OR ") + ")");
        std::string numbered = "SELECT *, ROW_NUMBER() OVER (" + partition + "ORDER BY " + order + " ASC) AS " +
                               position + ", ROW_NUMBER() OVER (" + partition + "ORDER BY " + order + " DESC) AS " +
                               from_end + " FROM " + generate_subselect_expression(input_query);
        return "SELECT " + join(select_items, ",") + " FROM " + generate_subselect_expression(numbered) + " WHERE " +
               join(conditions, " AND ");
    }

    // PostgreSQL has no QUALIFY: the rows' positions within their groups are numbered in a
    // sub-select and compared outside it. head(n) keeps the first n rows, head(-k) all but
    // the last k; tail mirrors it.
    int64_t n = 5;
    if (const Value* entry = keyword(aggregation_function_kwargs, "n")) {
        if (!entry->is<int64_t>()) {
            raise_type_error(ErrorCode::GROUPBY_OPTION_NOT_IMPLEMENTED,
                             "n must be an integer, got " + entry->python_str());
        }
        n = entry->as<int64_t>();
    }
    bool forward = (n >= 0) == head;
    std::string numbered = "SELECT *, ROW_NUMBER() OVER (" + partition + "ORDER BY " + order +
                           (forward ? " ASC" : " DESC") + ") AS " + position + " FROM " +
                           generate_subselect_expression(input_query);
    conditions.insert(conditions.begin(),
                      n >= 0 ? position + " <= " + std::to_string(n) : position + " > " + std::to_string(-n));
    return "SELECT " + join(select_items, ",") + " FROM " + generate_subselect_expression(numbered) + " WHERE " +
           join(conditions, " AND ");
}

}  // namespace marlix
