// Reshaping expressions and statements: the bins of cut, the indicator columns of get-dummies,
// melt (columns to rows) and pivot (rows to columns).

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using sql_dialect_detail::column_name_from_value;

namespace {

const std::vector<Value>& list_items(const Value& value, std::string_view what) {
    if (!value.is_list()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         std::string(what) + " must be a list, got " + value.kind_name());
    }
    return value.items();
}

}  // namespace

std::string SQLDialect::generate_cut_expression(const std::string& column_name, const Value& categories,
                                                const Value& bins, bool include_lowest) const {
    const auto& edges = list_items(bins, "cut() bins");
    if (edges.size() < 2) {
        raise_not_implemented(ErrorCode::CUT_BINS_LESS_THAN_2_NOT_SUPPORTED, "cut() does not support bins < 2");
    }
    const auto& labels = list_items(categories, "cut() categories");
    std::string formatted_name = format_name(column_name);
    // Values at or below the first edge (below it with include_lowest) belong to no bin, as in
    // pandas; the first branch that holds wins.
    std::vector<std::string> branches = {"WHEN " + formatted_name + (include_lowest ? " < " : " <= ") +
                                         format_value_by_type(edges[0]) + " THEN NULL"};
    for (size_t i = 1; i < edges.size() && i - 1 < labels.size(); ++i) {
        branches.push_back("WHEN " + formatted_name + " <= " + format_value_by_type(edges[i]) + " THEN " +
                           format_value_by_type(labels[i - 1]));
    }
    return "\n            CASE\n                " + join(branches, " ") + "\n                ELSE NULL\n            END\n        ";
}

std::string SQLDialect::generate_get_dummies_command(const std::vector<std::string>& non_dummy_cols,
                                                     const std::string& column, const Value& unique_vals,
                                                     const std::string& order_column_name,
                                                     const std::vector<std::string>& row_labels_column_names,
                                                     const std::vector<std::string>&,
                                                     const std::vector<std::string>&, const std::string&,
                                                     const std::string& input_node_query, const std::string& prefix,
                                                     const std::string& prefix_sep,
                                                     const std::optional<std::vector<std::string>>& dummy_column_names)
    const {
    std::string formatted_column = format_name(column);
    std::vector<std::string> non_dummy_cols_list = format_names_list(non_dummy_cols);
    std::string order_fragment = format_name(order_column_name) + " AS " + format_name(order_column_name);
    std::vector<std::string> row_label_items;
    for (const auto& c : row_labels_column_names) row_label_items.push_back(format_name(c) + " AS " + format_name(c));
    if (!unique_vals.is_list()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "get_dummies() values must be a list, got " + unique_vals.kind_name());
    }
    // Each value is compared as a literal of its own type; a missing value matches the
    // column's missing values. Columns are named by prefix, separator and value text, or by
    // the names given (one per value).
    if (dummy_column_names && dummy_column_names->size() != unique_vals.items().size()) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                          "get_dummies() needs one column name for each value");
    }
    std::vector<std::string> dummies;
    size_t position = 0;
    for (const auto& value : unique_vals.items()) {
        std::string condition = value.is_null() ? formatted_column + " IS NULL"
                                                : formatted_column + " = " + format_value_by_type(value);
        std::string name = dummy_column_names ? (*dummy_column_names)[position]
                                              : prefix + prefix_sep + column_name_from_value(value);
        ++position;
        dummies.push_back("CASE WHEN " + condition + " THEN " + format_value(Value(true)) + " ELSE " +
                          format_value(Value(false)) + "\n        END AS " + format_name(name));
    }
    std::string query = "\n        SELECT ";
    if (!non_dummy_cols_list.empty()) query += join(non_dummy_cols_list, ",") + ", ";
    query += order_fragment;
    if (!row_label_items.empty()) query += ",\n        " + join(row_label_items, ", ");
    if (!dummies.empty()) query += ", " + join(dummies, ", ");
    return query + "\n        FROM " + generate_subselect_expression(input_node_query) + "\n        ";
}

std::string SQLDialect::generate_melt_command(const std::string& input_node_query,
                                              const std::string& input_order_column_name,
                                              const std::vector<std::string>& kept_column_names,
                                              const std::vector<std::string>& value_column_names,
                                              const Value& value_labels, const std::string& var_column_name,
                                              const std::string& value_column_name,
                                              const std::string& result_order_column_name, bool row_major,
                                              bool drop_missing_values) const {
    const auto& labels = list_items(value_labels, "melt() labels");
    if (labels.size() != value_column_names.size() || labels.empty()) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                          "melt() needs one label for each of at least one value column");
    }
    // Each input row meets every value column once: the cross join with a list of the value
    // columns' positions and labels picks, per output row, one column's value.
    std::vector<std::string> items;
    for (const auto& name : kept_column_names) items.push_back("MARLIX_INPUT." + format_name(name));
    std::vector<std::vector<std::string>> rows;
    std::string choice = "CASE MARLIX_MELT.MARLIX_MELT_POSITION";
    for (size_t i = 0; i < labels.size(); ++i) {
        rows.push_back({std::to_string(i), format_value_by_type(labels[i])});
        choice += " WHEN " + std::to_string(i) + " THEN MARLIX_INPUT." + format_name(value_column_names[i]);
    }
    choice += " END";
    items.push_back("MARLIX_MELT.MARLIX_MELT_LABEL AS " + format_name(var_column_name));
    items.push_back(choice + " AS " + format_name(value_column_name));
    std::string input_order = "MARLIX_INPUT." + format_name(input_order_column_name);
    std::string order_keys = row_major ? input_order + ", MARLIX_MELT.MARLIX_MELT_POSITION"
                                       : "MARLIX_MELT.MARLIX_MELT_POSITION, " + input_order;
    items.push_back("ROW_NUMBER() OVER (ORDER BY " + order_keys + ") - 1 AS " + format_name(result_order_column_name));
    std::string query = "SELECT " + join(items, ", ") + " FROM (" + input_node_query +
                        ") AS MARLIX_INPUT CROSS JOIN " +
                        values_table(rows, "MARLIX_MELT", {"MARLIX_MELT_POSITION", "MARLIX_MELT_LABEL"});
    if (!drop_missing_values) return query;
    // The rows keep the numbers they had among all rows.
    return "SELECT * FROM (" + query + ") AS MARLIX_MELTED WHERE " + format_name(value_column_name) + " IS NOT NULL";
}

namespace {

// Rows in which every one of `names` is missing are left out.
std::string any_present_condition(const SQLDialect& dialect, const std::vector<std::string>& names) {
    if (names.empty()) return "";
    std::vector<std::string> missing;
    for (const auto& name : names) missing.push_back(dialect.format_name(name) + " IS NULL");
    return " WHERE NOT (" + join(missing, " AND ") + ")";
}

// The (quoted) pivot keys, then the rows of each key and the values present in each counted
// column.
std::vector<std::string> counts_per_key(const SQLDialect& dialect, const std::vector<std::string>& keys,
                                        const std::vector<std::string>& counted_column_names) {
    std::vector<std::string> items = keys;
    items.push_back("COUNT(*)");
    for (const auto& name : counted_column_names) items.push_back("COUNT(" + dialect.format_name(name) + ")");
    return items;
}

// Each item named by its position, as the probes of a pivot's shape are read.
std::vector<std::string> by_position(const SQLDialect& dialect, const std::vector<std::string>& items) {
    std::vector<std::string> aliased;
    for (size_t i = 0; i < items.size(); ++i) {
        aliased.push_back(items[i] + " AS " + dialect.format_name("MARLIX_PIVOT_" + std::to_string(i)));
    }
    return aliased;
}

}  // namespace

std::string SQLDialect::generate_pivot_cells_command(const std::string& input_node_query,
                                                     const std::string& input_order_column_name,
                                                     const std::vector<std::string>& grouping_column_names,
                                                     const std::vector<std::string>& pivot_column_names,
                                                     const Value& cells,
                                                     const std::vector<std::string>& kept_when_any_present,
                                                     const Value& fill_value,
                                                     const std::string& result_order_column_name,
                                                     bool missing_groups_first, bool fill_missing_values,
                                                     const Value& ranked_column_sets) const {
    // The input holds at most one row per group and pivot key, so each cell is the one value
    // of its group's row with that key, or missing (the fill value) when there is no such row.
    std::vector<std::string> groups = format_names_list(grouping_column_names);
    std::vector<std::string> items = groups;
    std::vector<std::string> outer_items = groups;
    for (const auto& cell : list_items(cells, "pivot() cells")) {
        const auto& parts = list_items(cell, "pivot() cell");
        if ((parts.size() != 3 && parts.size() != 4) || !parts[0].is_text() || !parts[2].is_text()) {
            raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                             "pivot() cell must be a source column, a key, a result column and whether the source "
                             "holds truth values");
        }
        const bool truth_values = parts.size() == 4 && parts[3].is<bool>() && parts[3].as<bool>();
        const auto& key = list_items(parts[1], "pivot() key");
        if (key.size() != pivot_column_names.size()) {
            raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                             "pivot() key must hold one value for each pivot column");
        }
        std::vector<std::string> conditions;
        for (size_t i = 0; i < key.size(); ++i) {
            conditions.push_back(format_name(pivot_column_names[i]) +
                                 (key[i].is_null() ? " IS NULL" : " = " + format_value_by_type(key[i])));
        }
        std::string value = truth_values ? truth_value_of_the_row_where(format_name(parts[0].text()), join(conditions, " AND "))
                                         : value_of_the_row_where(format_name(parts[0].text()), join(conditions, " AND "));
        if (!fill_value.is_null()) {
            // The fill value stands in for every missing cell, or only for the cells of keys
            // the group has no row for.
            value = fill_missing_values ? "COALESCE(" + value + ", " + format_value_by_type(fill_value) + ")"
                                        : "CASE WHEN " + count_where(join(conditions, " AND ")) + " > 0 THEN " + value + " ELSE " + format_value_by_type(fill_value) +
                                              " END";
        }
        items.push_back(value + " AS " + format_name(parts[2].text()));
        outer_items.push_back(format_name(parts[2].text()));
    }
    // Groups keep the order of their first row; with `missing_groups_first`, a missing key of
    // each grouping column comes before the others of its level (the rest kept as they are),
    // which numbers the groups over the grouped rows. With `ranked_column_sets`, the groups
    // with a value in any column of the first set come first, then those with one in the
    // second, and so on (each in the order above).
    std::string first_row = "MIN(" + format_name(input_order_column_name) + ")";
    const auto& column_sets = list_items(ranked_column_sets, "pivot() ranked column sets");
    // One grouping column holds one missing key at most: its group is placed first by an order
    // value below any other (the input's order values are a grouping's numbers, never
    // negative, and the others are moved one up), which numbers nothing.
    const bool one_missing_group_first = missing_groups_first && column_sets.empty() && groups.size() == 1;
    bool renumbered = (missing_groups_first || !column_sets.empty()) && !groups.empty() && !one_missing_group_first;
    if (one_missing_group_first) {
        items.push_back("CASE WHEN " + groups[0] + " IS NULL THEN 0 ELSE " + first_row + " + 1 END AS " +
                        format_name(result_order_column_name));
    } else if (renumbered) {
        std::vector<std::string> keys;
        if (!column_sets.empty()) {
            std::string rank = "CASE";
            for (size_t i = 0; i < column_sets.size(); ++i) {
                std::vector<std::string> counts;
                for (const auto& name : list_items(column_sets[i], "pivot() ranked column set")) {
                    if (!name.is_text()) {
                        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                                         "pivot() ranked column set must hold column names");
                    }
                    counts.push_back("COUNT(" + format_name(name.text()) + ")");
                }
                if (counts.empty()) continue;
                rank += " WHEN " + join(counts, " + ") + " > 0 THEN " + std::to_string(i);
            }
            rank += " ELSE " + std::to_string(column_sets.size()) + " END";
            items.push_back(rank + " AS MARLIX_FIRST_SET_PRESENT");
            keys.push_back("MARLIX_FIRST_SET_PRESENT");
        }
        for (size_t i = 0; missing_groups_first && i < groups.size(); ++i) {
            keys.push_back("CASE WHEN " + groups[i] + " IS NULL THEN 0 ELSE 1 END");
            std::string level_first = "MARLIX_LEVEL_FIRST_ROW_" + std::to_string(i);
            if (i + 1 < groups.size()) {
                std::vector<std::string> outer(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                items.push_back("MIN(" + first_row + ") OVER (PARTITION BY " + join(outer, ", ") + ") AS " +
                                level_first);
                keys.push_back(level_first);
            }
        }
        items.push_back(first_row + " AS MARLIX_FIRST_ROW");
        keys.push_back("MARLIX_FIRST_ROW");
        outer_items.push_back("ROW_NUMBER() OVER (ORDER BY " + join(keys, ", ") + ") - 1 AS " +
                              format_name(result_order_column_name));
    } else {
        items.push_back(first_row + " AS " + format_name(result_order_column_name));
    }
    std::string query = "SELECT " + join(items, ", ") + " FROM (" + input_node_query + ") AS MARLIX_INPUT" +
                        any_present_condition(*this, kept_when_any_present);
    if (!groups.empty()) query += " GROUP BY " + join(groups, ", ");
    if (renumbered) query = "SELECT " + join(outer_items, ", ") + " FROM (" + query + ") AS MARLIX_GROUPS";
    return query;
}

std::string SQLDialect::generate_pivot_shape_query(const std::string& input_node_query,
                                                   const std::vector<std::string>& grouping_column_names,
                                                   const std::vector<std::string>& pivot_column_names,
                                                   const std::vector<std::string>& counted_column_names,
                                                   const std::vector<std::string>& whole_number_checked_column_names,
                                                   const std::vector<std::string>& kept_when_any_present,
                                                   const std::string& group_size_column_name) const {
    // Per pivot key: its rows, the values present in each counted column, the values of each
    // checked column that are not whole numbers of 64 bits (NumPy makes no int64 of an
    // infinity or of a value past int64's ends) and, given a column of each group's rows, the
    // most rows of a group (a pivot refuses a pair of keys met twice); with every key, the
    // number of groups.
    std::vector<std::string> keys = format_names_list(pivot_column_names);
    std::vector<std::string> items = counts_per_key(*this, keys, counted_column_names);
    for (const auto& name : whole_number_checked_column_names) {
        std::string column = format_name(name);
        items.push_back("SUM(CASE WHEN " + column + " <> FLOOR(" + column + ") OR " + column +
                        " < " + generate_float_result("'-9223372036854775808'") + " OR " + column +
                        " >= " + generate_float_result("'9223372036854775808'") + " THEN 1 ELSE 0 END)");
    }
    if (!group_size_column_name.empty()) items.push_back("MAX(" + format_name(group_size_column_name) + ")");
    std::string groups = grouping_column_names.empty() ? "1" : join(format_names_list(grouping_column_names), ", ");
    items.push_back("(SELECT COUNT(*) FROM (SELECT DISTINCT " + groups +
                    " FROM MARLIX_PIVOT_ROWS) AS MARLIX_PIVOT_GROUPS)");
    return "WITH MARLIX_PIVOT_ROWS AS (SELECT * FROM (" + input_node_query + ") AS MARLIX_INPUT" +
           any_present_condition(*this, kept_when_any_present) + ") SELECT " + join(by_position(*this, items), ", ") +
           " FROM MARLIX_PIVOT_ROWS GROUP BY " + join(keys, ", ");
}

std::string SQLDialect::generate_pivot_labels_query(const std::string& input_node_query,
                                                    const std::vector<std::string>& grouping_column_names,
                                                    const std::vector<std::string>& pivot_column_names,
                                                    const std::vector<std::string>& counted_column_names) const {
    // Per pivot key of the rows a group takes (no key missing): its rows and the values present
    // in each counted column. One pass, grouped by the pivot keys alone.
    std::vector<std::string> keys = format_names_list(pivot_column_names);
    std::vector<std::string> present;
    for (const auto& name : grouping_column_names) present.push_back(format_name(name) + " IS NOT NULL");
    for (const auto& key : keys) present.push_back(key + " IS NOT NULL");
    return "SELECT " + join(by_position(*this, counts_per_key(*this, keys, counted_column_names)), ", ") + " FROM (" +
           input_node_query + ") AS MARLIX_INPUT WHERE " +
           join(present, " AND ") + " GROUP BY " + join(keys, ", ");
}

// Each input row once per label, in the order of the labels: a result column takes the source
// column of its label.
std::string SQLDialect::stacked_columns_statement(const std::string& input_query,
        const std::vector<std::string>& kept_column_names, const std::vector<std::string>& result_column_names,
        const Value& source_column_names, const Value& stack_labels, const std::string& label_column_name,
        const std::string& input_order_by, const std::string& result_order_column_name) const {
    if (!stack_labels.is_list() || !source_column_names.is_list() ||
        source_column_names.items().size() != stack_labels.items().size() || stack_labels.items().empty()) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                          "A stack of columns needs one list of source columns for each of its labels");
    }
    const std::string position = format_name("_MARLIX_STACK_POSITION_");
    const std::string label = format_name("_MARLIX_STACK_LABEL_");
    std::vector<std::vector<std::string>> rows;
    const auto& labels = stack_labels.items();
    for (size_t i = 0; i < labels.size(); ++i) rows.push_back({std::to_string(i), format_value(labels[i])});
    std::vector<std::string> select_items;
    for (const auto& name : kept_column_names) select_items.push_back("MARLIX_INPUT." + format_name(name));
    select_items.push_back("MARLIX_STACK." + label + " AS " + format_name(label_column_name));
    const auto& sources = source_column_names.items();
    for (size_t c = 0; c < result_column_names.size(); ++c) {
        std::string expression = "CASE MARLIX_STACK." + position;
        for (size_t i = 0; i < sources.size(); ++i) {
            if (!sources[i].is_list() || sources[i].items().size() != result_column_names.size() ||
                !sources[i].items()[c].is_text()) {
                raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                                  "A stack of columns needs a source column name for each result column");
            }
            expression += " WHEN " + std::to_string(i) + " THEN MARLIX_INPUT." + format_name(sources[i].items()[c].text());
        }
        select_items.push_back(expression + " END AS " + format_name(result_column_names[c]));
    }
    // `input_order_by` names columns of the input alone (the stack's two are reserved names);
    // the position orders the copies of each input row.
    select_items.push_back("ROW_NUMBER() OVER (ORDER BY " + input_order_by + ", MARLIX_STACK." + position + ") - 1 AS " +
                           format_name(result_order_column_name));
    return "SELECT " + join(select_items, ", ") + " FROM (" + input_query + ") AS MARLIX_INPUT CROSS JOIN " +
           values_table(rows, "MARLIX_STACK", {position, label});
}

}  // namespace marlix
