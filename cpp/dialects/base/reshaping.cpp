// Reshaping expressions and statements: the bins of cut and the indicator columns of
// get-dummies.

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
                                                     const std::string& prefix_sep) const {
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
    // column's missing values.
    std::vector<std::string> dummies;
    for (const auto& value : unique_vals.items()) {
        std::string condition = value.is_null() ? formatted_column + " IS NULL"
                                                : formatted_column + " = " + format_value_by_type(value);
        dummies.push_back("CASE WHEN " + condition + " THEN TRUE ELSE FALSE\n        END AS " +
                          format_name(prefix + prefix_sep + column_name_from_value(value)));
    }
    std::string query = "\n        SELECT ";
    if (!non_dummy_cols_list.empty()) query += join(non_dummy_cols_list, ",") + ", ";
    query += order_fragment;
    if (!row_label_items.empty()) query += ",\n        " + join(row_label_items, ", ");
    if (!dummies.empty()) query += ", " + join(dummies, ", ");
    return query + "\n        FROM " + generate_subselect_expression(input_node_query) + "\n        ";
}

}  // namespace marlix
