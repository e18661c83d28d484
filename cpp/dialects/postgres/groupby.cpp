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
using sql_dialect_detail::function_of;
using sql_dialect_detail::keyword;
using sql_dialect_detail::keyword_lists;
using sql_dialect_detail::keyword_truth;
using sql_dialect_detail::map_keys;

}  // namespace

std::vector<std::string> postgres_dialect::group_order_keys(const std::vector<std::string>& group_by_columns,
                                                            const Value& aggregation_function_kwargs) const {
    return sql_dialect_detail::group_order_keys(*this, group_by_columns, aggregation_function_kwargs);
}

std::string postgres_dialect::generate_groupby_nth_predicate(const std::string& by, const std::string& order_column,
                                                             const std::vector<int64_t>& n,
                                                             const std::optional<std::string>& source) const {
    return nth_rows_marked_in_source(by, order_column, n, source);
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

std::string postgres_dialect::generate_grouped_statement(const std::string& input_query,
        const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
        const std::vector<std::string>& group_by_columns, const std::string& input_order_column_name,
        const std::string& result_order_column_name, bool sort_by_group_keys,
        const Value& aggregation_function_kwargs, bool dropna_groupby_keys,
        const std::optional<std::string>& other_col_id) const {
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
    const std::optional<std::string> listed = lists_distinct_values_of_pairs()
                                                  ? sql_dialect_detail::lone_unique_column(aggregation_function_map,
                                                                                           group_by_columns)
                                                  : std::nullopt;
    const bool distinct_pairs = listed.has_value();
    if (distinct_pairs) {
        // One column's distinct values per group in two aggregates: the first row of each
        // distinct (keys, value) pair, then each group's values ordered by it. A missing value
        // is one pair of its own, as pandas lists it once.
        std::string position = format_name("_MARLIX_POSITION_");
        source = "(" + sql_dialect_detail::distinct_pairs(source, where, keys, format_name(*listed), {}, order, position) +
                 ") AS " + format_name("_MARLIX_FIRST_ROWS_");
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
                reduced = ordered_list_of_values(column, order);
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
            if (extreme) reduced = extreme_refused_beside_missing(reduced, column, name, aggregation_function_kwargs);
            if (float_sum && !keyword_lists(aggregation_function_kwargs, "finite_sums", name)) {
                // pandas' compensated sum (NaN is missing to NumPy's floats, a value of pandas'
                // nullable ones), where an infinity may meet it.
                reduced = sql_dialect_detail::compensated_float_sum(reduced, column, order, infinity_literal(), nan_literal());
            }
            if (keyword_lists(aggregation_function_kwargs, "single_precision", name)) {
                reduced = generate_float32_result(reduced);
            }
            select_items.push_back(reduced + " AS " + column);
        } else if (contains_name(group_by_columns, name)) {
            select_items.push_back(column);
        }
    }
    if (keyword_truth(aggregation_function_kwargs, "unnumbered", false)) {
        // For a reader in any order, which reads no group's position: no window numbers them all.
        select_items.push_back("0 AS " + format_name(result_order_column_name));
    } else if (!sort_by_group_keys && !keys.empty() &&
               keyword_truth(aggregation_function_kwargs, "missing_keys_last", false)) {
        // pandas counts the missing values of its masked arrays after the values, which keep
        // the order they are first met in.
        std::vector<std::string> items;
        for (const std::string& key : keys) items.push_back("CASE WHEN " + key + " IS NULL THEN 1 ELSE 0 END");
        items.push_back(first_row);
        select_items.push_back("ROW_NUMBER() OVER (ORDER BY " + join(items, ", ") + ") AS " +
                               format_name(result_order_column_name));
    } else if (sort_by_group_keys && keys.size() == 1 &&
               keyword_truth(aggregation_function_kwargs, "ordered_by_key", false)) {
        // For a reader that only compares the groups' order values: the one key, which holds
        // no missing value, orders them as their numbers would, with no window over them all.
        select_items.push_back(keys[0] + " AS " + format_name(result_order_column_name));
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

std::string postgres_dialect::generate_wrapped_to_int64(const std::string& expression) const {
    return sql_dialect_detail::wrapped_to_int64(expression);
}

}  // namespace marlix
