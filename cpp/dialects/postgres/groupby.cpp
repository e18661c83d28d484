// The PostgreSQL family's group-by statements: one row per group (the aggregates), every
// input row with a value computed within its group (the windows), and the rows each group
// keeps (head and tail). DuckDB shares them.
//
// pandas' conventions hold throughout: a group is the rows of equal keys, missing keys
// included unless dropna asks to leave them out; groups come in the order of their keys or,
// without sorting, of their first row; within a group rows keep the input's order.

#include "dialects/base/internal.h"
#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

using sql_dialect_detail::contains_name;

const std::string kGroupPosition = "_MARLIX_GROUP_POSITION_";
const std::string kGroupPositionFromEnd = "_MARLIX_GROUP_POSITION_FROM_END_";
const std::string kGroupFirstRow = "_MARLIX_GROUP_FIRST_ROW_";

// The entry `key` of a keyword mapping, or nullptr when it is absent or None.
const Value* keyword(const Value& kwargs, std::string_view key) {
    if (!kwargs.is<Mapping>()) return nullptr;
    const Mapping& entries = kwargs.as<Mapping>();
    for (size_t i = 0; i < entries.keys.size(); ++i) {
        if (entries.keys[i].is_text() && entries.keys[i].text() == key && !entries.values[i].is_null()) {
            return &entries.values[i];
        }
    }
    return nullptr;
}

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

}  // namespace

std::vector<std::string> postgres_dialect::group_order_keys(const std::vector<std::string>& group_by_columns,
                                                            const Value& aggregation_function_kwargs) const {
    const Value* categories = keyword(aggregation_function_kwargs, "key_categories");
    std::vector<std::string> keys;
    for (const std::string& name : group_by_columns) {
        const Value* of_key = categories ? keyword(*categories, name) : nullptr;
        if (!of_key || !of_key->is_list() || of_key->items().empty()) {
            keys.push_back(format_name(name));
            continue;
        }
        // A missing key matches no category and stays missing, to sort last.
        keys.push_back(generate_category_position(format_name(name), *of_key));
    }
    return keys;
}

std::string postgres_dialect::generate_groupby_result_order_expr(const std::vector<std::string>& group_by_columns,
                                                                 const std::string& input_order_column_name,
                                                                 const std::string& result_order_column_name,
                                                                 bool sort_by_group_keys) const {
    if (!sort_by_group_keys) {
        // Groups in the order of their first row: that row's order value orders them, with
        // no numbering of the groups.
        return input_order_column_name + " AS " + result_order_column_name;
    }
    std::vector<std::string> items;
    // pandas sorts a missing key after every other. The keys of two groups differ, so they
    // order the groups alone; the first row's order value only orders the one group of no keys.
    for (const std::string& key : group_by_columns) items.push_back(generate_order_by_item(key, true, true));
    if (items.empty()) items.push_back(input_order_column_name);
    return "ROW_NUMBER() OVER (ORDER BY " + join(items, ", ") + ") AS " + result_order_column_name;
}

std::string postgres_dialect::generate_groupby_command(const std::string& input_query,
        const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
        const std::vector<std::string>& group_by_columns, const std::string& input_order_column_name,
        const std::string& result_order_column_name, bool sort_by_group_keys,
        const Value& /*aggregation_function_args*/, const Value& aggregation_function_kwargs,
        bool dropna_groupby_keys, const std::optional<std::string>& other_col_id) const {
    std::vector<std::string> select_items;
    std::optional<std::string> formatted_other_col;
    if (other_col_id) {
        size_t position = static_cast<size_t>(std::stoll(*other_col_id));
        std::vector<std::string> keys = map_keys(aggregation_function_map);
        if (position >= keys.size()) {
            raise_value_error(ErrorCode::GROUPBY_OPTION_NOT_IMPLEMENTED,
                              "groupby() paired column " + *other_col_id + " is not among the aggregated columns");
        }
        formatted_other_col = format_name(keys[position]);
        // The position is written as the number it was read as, never as the text handed in.
        select_items.push_back("MIN(" + std::to_string(position) + ") AS " + format_name("_MARLIX_AGG_OTHER_COL_ID_"));
        select_items.push_back("MIN(" + text_literal(keys[position]) + ") AS " + format_name("_MARLIX_AGG_OTHER_COL_"));
    }
    std::string order = format_name(input_order_column_name);
    std::vector<std::string> keys = format_names_list(group_by_columns);
    std::string source = generate_subselect_expression(input_query);
    std::string where;
    if (dropna_groupby_keys && !keys.empty()) {
        std::vector<std::string> present;
        for (const std::string& key : keys) present.push_back(key + " IS NOT NULL");
        where = " WHERE " + join(present, " AND ");
    }
    std::string first_row = "MIN(" + order + ")";
    std::vector<std::string> aggregated = map_keys(aggregation_function_map);
    bool distinct_pairs = aggregated.size() == 1 &&
                          all_functions_are(aggregation_function_map, {GROUPBY_FUNCTIONS::UNIQUE}) &&
                          !contains_name(group_by_columns, aggregated[0]);
    if (distinct_pairs) {
        // One column's distinct values per group in two aggregates: the first row of each
        // distinct (keys, value) pair, then each group's values ordered by it. A missing value
        // is one pair of its own, as pandas lists it once.
        std::string value = format_name(aggregated[0]);
        std::string position = format_name("_MARLIX_POSITION_");
        std::vector<std::string> inner = keys;
        inner.push_back(value);
        source = "(SELECT " + join(inner, ",") + ", " + first_row + " AS " + position + " FROM " + source + where +
                 " GROUP BY " + join(inner, ",") + ") AS " + format_name("_MARLIX_FIRST_ROWS_");
        where.clear();
        first_row = "MIN(" + position + ")";
        order = position;
    }
    for (const std::string& name : input_column_names) {
        std::string column = format_name(name);
        if (const FunctionId* function = function_of(aggregation_function_map, name)) {
            Value reduction{*function};
            Value percentile{Null{}};
            if (function->is(GROUPBY_FUNCTIONS::NUNIQUE)) {
                reduction = Value{FunctionId{EnumKind::REDUCE_FUNCTION,
                                             static_cast<int>(keyword_truth(aggregation_function_kwargs, "dropna", true)
                                                                  ? REDUCE_FUNCTION::COUNT_UNIQUE_EXCLUDING_NULL
                                                                  : REDUCE_FUNCTION::COUNT_UNIQUE_INCLUDING_NULL)}};
            } else if (function->is(GROUPBY_FUNCTIONS::QUANTILE)) {
                const Value* q = keyword(aggregation_function_kwargs, "q");
                percentile = q ? *q : Value{0.5};
            }
            std::optional<std::string> other = formatted_other_col;
            if (function->is(GROUPBY_FUNCTIONS::IDXMIN) || function->is(GROUPBY_FUNCTIONS::IDXMAX)) {
                // The row labels the arg-min and arg-max report, named by the caller.
                const Value* labels = keyword(aggregation_function_kwargs, "label_column");
                if (!labels || !labels->is_text()) {
                    raise_value_error(ErrorCode::GROUPBY_OPTION_NOT_IMPLEMENTED,
                                      "groupby() idxmin and idxmax need the column of the row labels");
                }
                other = format_name(labels->text());
            }
            const Value* extremes = keyword(aggregation_function_kwargs, "category_extremes");
            const Value* categories = extremes ? keyword(*extremes, name) : nullptr;
            bool extreme = function->is(GROUPBY_FUNCTIONS::MIN) || function->is(GROUPBY_FUNCTIONS::MAX);
            bool over_positions = categories && (extreme || function->is(GROUPBY_FUNCTIONS::IDXMIN) ||
                                                 function->is(GROUPBY_FUNCTIONS::IDXMAX));
            // Categories compare by their positions, which the database may not hold them in
            // (text, say): an extreme position is read back as its category.
            std::string operand = over_positions ? generate_category_position(column, *categories) : column;
            const bool float_sum = (function->is(GROUPBY_FUNCTIONS::SUM) || function->is(GROUPBY_FUNCTIONS::MEAN)) &&
                                   keyword_lists(aggregation_function_kwargs, "compensated_sums", name);
            const std::optional<std::string> exact_sum = float_sum ? exact_float_sum(column) : std::nullopt;
            std::string reduced;
            if (distinct_pairs) {
                reduced = "ARRAY_AGG(" + column + " ORDER BY " + order + ")";
            } else if (exact_sum && function->is(GROUPBY_FUNCTIONS::SUM)) {
                // As the family's sum: 0 for no values, from 0.0 (never -0.0).
                reduced = with_min_count("COALESCE(" + *exact_sum + " + '0', '0')", column, aggregation_function_kwargs);
            } else if (exact_sum) {
                // pandas' group mean is its compensated sum over the count.
                reduced = "(" + *exact_sum + " / NULLIF(COUNT(" + column + "), 0))";
            } else {
                reduced = generate_reduction_column_transformation(reduction, operand, percentile,
                                                                   aggregation_function_kwargs, other, order);
            }
            if (over_positions && extreme) reduced = generate_category_at_position(reduced, *categories);
            if (over_positions && !extreme) {
                // pandas finds no arg-min of categories that are all missing (of floats it answers NaN).
                reduced = "CASE WHEN " +
                          refusal_where("COUNT(" + operand + ") = 0",
                                        "idxmin() and idxmax() of categories that are all missing are not supported") +
                          " IS NULL THEN " + reduced + " END";
            }
            if (float_sum) {
                // pandas adds a group's floats with a running compensation, which an infinite
                // value makes NaN: a value after the first infinite one makes the sum NaN
                // (missing to NumPy's floats, a value of pandas' nullable ones).
                reduced = "CASE WHEN MIN(CASE WHEN ABS(" + column + ") = " + infinity_literal() + " THEN " + order +
                          " END) < MAX(CASE WHEN " + column + " IS NOT NULL THEN " + order + " END) THEN " +
                          nan_literal() + " ELSE " + reduced + " END";
            }
            if (keyword_lists(aggregation_function_kwargs, "single_precision", name)) {
                reduced = generate_float32_result(reduced);
            }
            select_items.push_back(reduced + " AS " + column);
        } else if (contains_name(group_by_columns, name)) {
            select_items.push_back(column);
        }
    }
    if (!sort_by_group_keys && !keys.empty() && keyword_truth(aggregation_function_kwargs, "missing_keys_last", false)) {
        // pandas counts the missing values of its masked arrays after the values, which keep
        // the order they are first met in.
        std::vector<std::string> items;
        for (const std::string& key : keys) items.push_back("CASE WHEN " + key + " IS NULL THEN 1 ELSE 0 END");
        items.push_back(first_row);
        select_items.push_back("ROW_NUMBER() OVER (ORDER BY " + join(items, ", ") + ") AS " +
                               format_name(result_order_column_name));
    } else {
        select_items.push_back(generate_groupby_result_order_expr(group_order_keys(group_by_columns,
                                                                                   aggregation_function_kwargs),
                                                                  first_row, format_name(result_order_column_name),
                                                                  sort_by_group_keys));
    }
    std::string statement = "SELECT " + join(select_items, ",") + " FROM " + source + where;
    if (!keys.empty()) statement += " GROUP BY " + join(keys, ",");
    return statement;
}

std::string postgres_dialect::generate_groupby_window_command(const std::string& input_query,
        const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
        const std::vector<std::string>& group_by_columns, const std::vector<std::string>& row_labels_column_names,
        const std::string& input_order_column_name, const Value& /*aggregation_function_args*/,
        const Value& aggregation_function_kwargs, const std::optional<std::string>& other_col_id,
        bool dropna_groupby_keys, bool sort_by_group_keys) const {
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
                for (const std::string& key : group_order_keys(group_by_columns, aggregation_function_kwargs)) {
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
            if (function->is(GROUPBY_FUNCTIONS::CUMSUM) &&
                keyword_lists(aggregation_function_kwargs, "compensated_sums", name)) {
                // pandas' running compensation turns NaN at an infinite value: every value
                // after one is NaN, which is missing to pandas.
                running = "CASE WHEN MAX(ABS(" + column + ")) OVER (" + partition + "ORDER BY " + order +
                          " ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING) = " + infinity_literal() + " THEN " +
                          "NULL ELSE " + running + " END";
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
            std::string value = "CAST(" + column + " AS DOUBLE PRECISION)";
            std::string other = "CAST(" + away + " AS DOUBLE PRECISION)";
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

std::string postgres_dialect::generate_groupby_view_command(const std::string& input_query,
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
