// Whole statements and clauses of the default dialect: union re-ordering, new row labels, the
// group-by nth clause, get-dummies, and the table, read, reorder and replace statements.

#include <cctype>

#include "model/text.h"
#include "sql_dialect.h"
#include "sql_dialect_internal.h"

namespace marlix {

using sql_dialect_detail::column_name_from_value;
using sql_dialect_detail::python_truth;

namespace {

constexpr std::string_view order_column = "_MARLIX_ROW_NUMBER_";
constexpr std::string_view row_labels_column = "_MARLIX_ROW_LABELS_";

bool is_none(const Value& value) { return value.is<Null>() && value.as<Null>().kind == NullKind::None; }

bool contains_name(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names) {
        if (n == name) return true;
    }
    return false;
}

const Mapping* mapping_or_none(const Value& value, std::string_view what) {
    if (is_none(value)) return nullptr;
    if (!value.is<Mapping>()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         std::string(what) + " must be a mapping, got " + value.kind_name());
    }
    return &value.as<Mapping>();
}

}  // namespace

std::string SQLDialect::generate_reassign_order_post_union_command(const std::vector<std::string>& column_names,
                                                                   const std::string& input_node_sql) const {
    std::string o = format_name(std::string(order_column));
    std::string l = format_name(std::string(row_labels_column));
    std::string t = format_name("_TABLE_ORDER_");
    return "\n            SELECT\n                " + o + " AS\n                " + l +
           ",\n                ROW_NUMBER() OVER (\n                    ORDER BY " + t + ",\n                    " + o +
           ") -1\n                    AS " + o + ",\n                " + join(format_names_list(column_names), ", ") +
           "\n            FROM " + generate_subselect_expression(input_node_sql) + "\n        ";
}

// Written in BigQuery's form (an array of typed structs); no engine of the system uses it.
std::string SQLDialect::generate_new_row_labels_columns_command(const std::vector<std::string>& new_row_label_column_names,
                                                                const std::vector<std::string>& column_names,
                                                                const std::string& input_node_sql,
                                                                const Value& new_row_labels) const {
    if (new_row_label_column_names.size() > 1) {
        raise_not_implemented(ErrorCode::GENERIC_SQL_MULTI_INDEX_JOIN_NOT_SUPPORTED,
                              "Marlix Internal Error: Multiindex joins are not supported yet");
    }
    std::string n = format_name(new_row_label_column_names.at(0));
    std::string o = format_name(std::string(order_column));
    std::vector<std::string> left_columns;
    for (const auto& col : column_names) left_columns.push_back("LEFT_TABLE." + format_name(col));
    std::vector<std::string> pairs;
    if (const Mapping* labels = mapping_or_none(new_row_labels, "new row labels")) {
        for (size_t i = 0; i < labels->keys.size(); ++i) {
            pairs.push_back("(" + format_value_by_type(labels->keys[i]) + ", " + format_value_by_type(labels->values[i]) +
                            ")");
        }
    }
    return "\n            SELECT\n                LEFT_TABLE." + o + ",\n                RIGHT_TABLE." + n + ", " +
           join(left_columns, ", ") + "\n            FROM (" + input_node_sql +
           ") AS LEFT_TABLE\n            INNER JOIN (\n                SELECT\n                    _ROW_ORDER_VALS_,\n"
           "                    " +
           n + "\n                FROM\n                   UNNEST([STRUCT<_ROW_ORDER_VALS_ INT64,\n                        " +
           n + " INT64>" + join(pairs, ", ") + "])\n            ) AS RIGHT_TABLE\n            ON LEFT_TABLE." + o +
           " = RIGHT_TABLE._ROW_ORDER_VALS_\n        ";
}

std::string SQLDialect::generate_groupby_nth_predicate(const std::string& by, const std::string& order_column_sql,
                                                       const std::vector<int64_t>& n) const {
    std::vector<std::string> neg_idx, pos_idx;
    for (int64_t position : n) {
        if (position < 0) {
            neg_idx.push_back(std::to_string(-position));
        } else {
            pos_idx.push_back(std::to_string(position + 1));
        }
    }
    auto predicate = [&](std::string_view direction, const std::string& list) {
        return "\n                ROW_NUMBER() OVER (\n                    PARTITION BY " + by +
               "\n                    ORDER BY " + order_column_sql + std::string(direction) + "\n                ) in (" +
               list + ")\n                ";
    };
    std::vector<std::string> row_predicates;
    // No position keeps no row: no row number is -1.
    if (n.empty()) row_predicates.push_back(predicate(" DESC", "-1"));
    if (!neg_idx.empty()) row_predicates.push_back(predicate(" DESC", join(neg_idx, ",")));
    if (!pos_idx.empty()) row_predicates.push_back(predicate(" ASC", join(pos_idx, ",")));
    return "\n                QUALIFY\n                    " + join(row_predicates, " OR ") + "\n                ";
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

// The row number is taken in the SELECT that reads the source, so a query keeps the order in
// which it delivers its rows (a table, the order in which the database reads it).
std::string SQLDialect::generate_create_temp_table_with_rowid_command(const std::string& temp_table_name,
                                                                      const std::string& sql_query) const {
    std::string source = is_query_like(sql_query) ? generate_subselect_expression(sql_query) : format_table_name(sql_query);
    return "CREATE TEMP TABLE " + format_table_name(temp_table_name) + " AS SELECT *,  ROW_NUMBER() OVER () -1  AS " +
           format_name(std::string(order_column)) + " FROM " + source;
}

std::string SQLDialect::generate_read_table_command(const std::string& table_name,
                                                    const std::optional<std::vector<std::string>>& column_list,
                                                    int64_t skipfooter) const {
    std::string table = format_table_name(table_name);
    std::string filter;
    if (skipfooter > 0) {
        std::string filter_column = column_list ? std::string(order_column) : std::string(row_labels_column);
        filter = "WHERE (" + format_name(filter_column) + "\n            < (SELECT COUNT(*) AS COUNT_MARLIX FROM " +
                 table + ")\n             - " + std::to_string(skipfooter) + ")";
    }
    if (!column_list) return "SELECT * FROM " + table + " " + filter;
    std::vector<std::string> items = format_names_list(*column_list);
    if (!contains_name(*column_list, order_column)) items.push_back(format_name(std::string(order_column)));
    if (!contains_name(*column_list, row_labels_column)) {
        // Default row labels are the row positions.
        items.push_back(format_name(std::string(order_column)) + "\n                        AS " +
                        format_name(std::string(row_labels_column)));
    }
    return "SELECT " + join(items, ", ") + " FROM " + table + " " + filter;
}

std::string SQLDialect::generate_read_sp_temp_table(const std::string& table_name,
                                                    const std::vector<std::string>& column_names,
                                                    const std::string& row_labels_column_name) const {
    std::vector<std::string> items = format_names_list(column_names);
    items.push_back(format_name(row_labels_column_name));
    if (!contains_name(column_names, order_column)) items.push_back(format_name(std::string(order_column)));
    return "SELECT " + join(items, ", ") + " FROM " + format_table_name(table_name);
}

std::string SQLDialect::generate_subselect_expression(const std::string& input_sql) const {
    return "(" + input_sql + ")";
}

std::string SQLDialect::generate_reorder_columns_statement(const std::string& input_node_sql,
                                                           const std::vector<std::string>& column_list) const {
    return "SELECT " + join(format_names_list(column_list), ", ") + " from " +
           generate_subselect_expression(input_node_sql);
}

// A value that no entry maps keeps itself, as in pandas' replace.
std::string SQLDialect::generate_replace_values_statement(const std::string& input_node_sql,
                                                          const std::vector<std::string>& column_list,
                                                          const std::string& replace_values_column_name,
                                                          const Value& replace_values_dict) const {
    std::string c = format_name(replace_values_column_name);
    std::string replacement = c;
    const Mapping* mapping = mapping_or_none(replace_values_dict, "replace() mapping");
    if (mapping && !mapping->keys.empty()) {
        std::vector<std::string> branches;
        for (size_t i = 0; i < mapping->keys.size(); ++i) {
            const Value& old_value = mapping->keys[i];
            std::string test = old_value.is_null() ? c + " IS NULL" : c + " =\n                        " + format_value(old_value);
            branches.push_back("WHEN " + test + " THEN " + format_value(mapping->values[i]));
        }
        replacement = "CASE " + join(branches, "\n") + " \n\n                ELSE " + c + " END\n                AS " + c;
    }
    std::vector<std::string> items;
    for (const auto& name : column_list) items.push_back(name == replace_values_column_name ? replacement : format_name(name));
    return "SELECT " + join(items, ", ") + " FROM " + generate_subselect_expression(input_node_sql);
}

std::string SQLDialect::generate_get_unique_values(const std::string& input_node_sql,
                                                   const std::string& column_name) const {
    return "\n            SELECT DISTINCT " + format_name(column_name) + "\n            FROM\n                " +
           generate_subselect_expression(input_node_sql) + "\n            ";
}

std::string SQLDialect::generate_monotonic_intermediate(const Value& increasing, const std::string& lag_val_column_name,
                                                        const std::string& column_name) const {
    std::string l = format_name(lag_val_column_name);
    std::string v = format_name(column_name);
    std::string comparison = python_truth(increasing) ? " <= " : " >= ";
    return "\n            CASE\n                WHEN\n                (\n                    " + l + " IS NULL OR\n                    " +
           l + "\n                    " + comparison + "\n                    " + v +
           "\n                )\n                THEN TRUE\n                ELSE FALSE\n            END\n        ";
}

bool SQLDialect::is_query_like(const std::string& table_or_query) const {
    std::string_view text = table_or_query;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c)) || c == '(') {
            ++i;
        } else if (text.substr(i, 2) == "--") {
            size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else if (text.substr(i, 2) == "/*") {
            size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            break;
        }
    }
    size_t end = i;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    std::string keyword = to_upper_ascii(text.substr(i, end - i));
    return keyword == "SELECT" || keyword == "WITH";
}

std::string SQLDialect::generate_method_fill_na(const std::string& method, std::optional<int64_t> limit,
                                                const std::vector<std::string>& columns,
                                                const std::optional<std::vector<std::string>>& group_cols) const {
    std::string partition;
    if (group_cols) partition = "PARTITION BY (" + join(format_names_list(*group_cols), ",") + ")";
    bool limited = limit && *limit != 0;
    std::string function, frame;
    if (method == "ffill") {
        function = "LAST_VALUE(";
        frame = limited ? std::to_string(*limit) + " PRECEDING AND 0 FOLLOWING" : "UNBOUNDED PRECEDING AND CURRENT ROW";
    } else if (method == "bfill") {
        function = "FIRST_VALUE(";
        frame = limited ? "0 PRECEDING AND " + std::to_string(*limit) + " FOLLOWING" : "CURRENT ROW AND UNBOUNDED FOLLOWING";
    } else {
        raise_value_error(ErrorCode::GENERIC_SQL_FILLNA_INVALID_METHOD,
                          "received method from fillna that is not ffill or bfill");
    }
    std::string order = format_name(std::string(order_column));
    std::vector<std::string> items;
    for (const auto& column : columns) {
        std::string n = format_name(column);
        items.push_back("\n                " + function + n + ") IGNORE NULLS\n                OVER (\n                    " +
                        partition + "\n                    ORDER BY " + order + "\n                    ROWS BETWEEN " +
                        frame + "\n                )\n                AS " + n + "\n                ");
    }
    return join(items, ", ");
}

std::string SQLDialect::generate_value_dict_fill_na(const std::string& label, const Value& value_dict,
                                                    std::optional<int64_t> limit,
                                                    const std::optional<std::vector<std::string>>& group_cols,
                                                    bool upcast_to_object) const {
    const Mapping* mapping = mapping_or_none(value_dict, "fillna() values");
    const Value* value = nullptr;
    if (mapping) {
        for (size_t i = 0; i < mapping->keys.size(); ++i) {
            if (python_equal(mapping->keys[i], Value(label))) value = &mapping->values[i];
        }
    }
    std::string l = format_name(label);
    if (!value) return l;
    std::string v = format_value(*value) + (upcast_to_object ? "::VARIANT" : "");
    if (!limit) return "IFNULL(" + l + (upcast_to_object ? "::VARIANT" : "") + "," + v + ")";
    std::string partition;
    if (group_cols) partition = " PARTITION BY (" + join(format_names_list(*group_cols), ",") + ")";
    return "\n                IFF(\n                        COUNT_IF(" + l +
           " IS NULL)\n                        OVER (\n                            " + partition +
           "\n                            ORDER BY " + format_name(std::string(order_column)) +
           "\n                            ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW\n                        ) <= " +
           std::to_string(*limit) + "\n                    AND\n                        " + l +
           " IS NULL,\n                    " + v + ",\n                    " + l + ")\n                ";
}

}  // namespace marlix
