// Pieces of the join statements that every dialect writing one shares.

#include <algorithm>

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/errors.h"
#include "model/text.h"

namespace marlix::sql_dialect_detail {

namespace {

const std::string kRowLabelsColumn = "_MARLIX_ROW_LABELS_";
const std::string kJoinedRows = "JOINED_ROWS";

std::string text(const SQLDialect& dialect, const std::string& value) { return dialect.format_value(Value(value)); }

}  // namespace

std::string merge_indicator_column(const SQLDialect& dialect, const std::string& how, const std::string& L,
                                   const std::string& R) {
    const std::string both = text(dialect, "both");
    std::string clause;
    if (how == "left") {
        clause = "CASE WHEN " + R + " IS NULL THEN " + text(dialect, "left_only") + " ELSE " + both + " END";
    } else if (how == "right") {
        clause = "CASE WHEN " + L + " IS NULL THEN " + text(dialect, "right_only") + " ELSE " + both + " END";
    } else if (how == "outer") {
        clause = "CASE WHEN " + L + " IS NULL THEN " + text(dialect, "right_only") + " WHEN " + R + " IS NULL THEN " +
                 text(dialect, "left_only") + " ELSE " + both + " END";
    } else if (how == "inner") {
        clause = both;
    } else {
        raise_not_implemented(ErrorCode::POSTGRES_JOIN_INDICATOR_UNSUPPORTED_JOIN_TYPE,
                              "Marlix Internal Error: Indicator Clause only supported for left joins currently");
    }
    return clause + " AS " + dialect.format_name("_merge");
}

void add_join_label_columns(const SQLDialect& dialect, const std::vector<std::string>& label_names,
                            const std::vector<std::string>& quoted_left_keys,
                            const std::vector<std::string>& quoted_right_keys, const std::string& how,
                            std::vector<std::string>& inner_columns, std::vector<std::string>& label_columns) {
    for (size_t i = 0; i < label_names.size(); ++i) {
        const std::string name = dialect.format_name(label_names[i]);
        const bool keyed = i < quoted_left_keys.size() && i < quoted_right_keys.size();
        std::string value = "LEFT_TABLE." + name;
        if (keyed && how == "right") {
            value = "RIGHT_TABLE." + quoted_right_keys[i];
        } else if (keyed && how == "outer") {
            value = "COALESCE(LEFT_TABLE." + quoted_left_keys[i] + ", RIGHT_TABLE." + quoted_right_keys[i] + ")";
        }
        inner_columns.push_back(value + " AS " + name);
        label_columns.push_back(name);
    }
}

std::string join_result_statement(const SQLDialect& dialect, const std::vector<std::string>& select_list,
                                  const std::string& L, const std::string& R, const std::string& indicator_clause,
                                  const std::string& order_expression, const std::string& result_order,
                                  const std::vector<std::string>& label_columns, const std::string& rows,
                                  int64_t first_row, std::optional<int64_t> row_count) {
    std::vector<std::string> outer_columns = dialect.format_names_list(select_list);
    outer_columns.push_back(L);
    outer_columns.push_back(R);
    if (!indicator_clause.empty()) outer_columns.push_back(indicator_clause);
    outer_columns.push_back(order_expression + " AS " + result_order);
    if (label_columns.empty()) {
        outer_columns.push_back(order_expression + " AS " + dialect.format_name(kRowLabelsColumn));
    } else {
        for (const auto& label : label_columns) outer_columns.push_back(label);
    }
    const std::string statement = "SELECT " + join(outer_columns, ", ") + " FROM (" + rows + ") AS " + kJoinedRows;
    if (!row_count) return statement;
    // The rows at the positions asked for; the others, when numbered at all, are left out.
    std::vector<std::string> bounds;
    if (first_row > 0) bounds.push_back(result_order + " >= " + std::to_string(first_row));
    bounds.push_back(result_order + " < " + std::to_string(first_row + std::max<int64_t>(*row_count, 0)));
    return "SELECT * FROM (" + statement + ") AS " + kJoinedRows + " WHERE " + join(bounds, " AND ");
}

std::pair<std::vector<std::string>, std::string> asof_conditions_and_rank(
    const SQLDialect& dialect, const std::vector<std::string>& left_on, const std::vector<std::string>& right_on,
    const std::optional<std::vector<std::string>>& left_by, const std::optional<std::vector<std::string>>& right_by,
    bool has_tolerance, bool allow_exact_matches, const std::string& direction,
    const std::string& right_order_column_name, const AsofForms& forms) {
    if (direction != "backward" && direction != "forward" && direction != "nearest") {
        raise_not_implemented(ErrorCode::MERGE_OPTION_NOT_IMPLEMENTED, "merge_asof() with direction " + direction);
    }
    if (left_on.size() != 1 || right_on.size() != 1) {
        raise_not_implemented(ErrorCode::MERGE_OPTION_NOT_IMPLEMENTED, "merge_asof() takes one key on each side");
    }
    const std::string lk = "LEFT_TABLE." + dialect.format_name(left_on[0]);
    const std::string rk = "RIGHT_TABLE." + dialect.format_name(right_on[0]);
    const std::string R = dialect.format_name(right_order_column_name);

    // Right rows that qualify: equal by-columns (missing matches missing, as in pandas), a key on
    // the side of the search, and within the tolerance (a distance equal to it matches).
    std::vector<std::string> conditions;
    const std::vector<std::string> no_names;
    const auto& lby = left_by ? *left_by : no_names;
    const auto& rby = right_by ? *right_by : no_names;
    for (size_t i = 0; i < std::min(lby.size(), rby.size()); ++i) {
        conditions.push_back(forms.by_match(dialect.format_name(lby[i]), dialect.format_name(rby[i])));
    }
    const bool backward = direction == "backward", forward = direction == "forward";
    if (backward) conditions.push_back(rk + (allow_exact_matches ? " <= " : " < ") + lk);
    if (forward) conditions.push_back(rk + (allow_exact_matches ? " >= " : " > ") + lk);
    if (!backward && !forward) {
        conditions.push_back(rk + " IS NOT NULL");
        if (!allow_exact_matches) conditions.push_back(rk + " <> " + lk);
    }
    if (has_tolerance) {
        if (!forward) conditions.push_back(rk + " >= " + forms.moved_by_tolerance(lk, false));
        if (!backward) conditions.push_back(rk + " <= " + forms.moved_by_tolerance(lk, true));
    }

    // The one right row each left row takes: the nearest key; among equal keys the last right
    // row searching backward and the first searching forward; nearest prefers the row behind.
    std::string rank;
    if (backward) {
        rank = rk + " DESC, RIGHT_TABLE." + R + " DESC";
    } else if (forward) {
        rank = rk + " ASC, RIGHT_TABLE." + R + " ASC";
    } else {
        const std::string behind = "(" + rk + " <= " + lk + ")";
        rank = forms.distance(lk, rk) + " ASC, CASE WHEN " + behind + " THEN 0 ELSE 1 END, CASE WHEN " + behind +
               " THEN RIGHT_TABLE." + R + " END DESC" + forms.desc_nulls_last + ", RIGHT_TABLE." + R + " ASC";
    }
    return {conditions, rank};
}

std::string asof_join_statement(const SQLDialect& dialect, const std::string& left_node_query,
                                const std::vector<std::string>& left_node_columns,
                                const std::string& right_node_query,
                                const std::vector<std::string>& right_node_columns,
                                const std::string& left_order_column_name, const std::string& right_order_column_name,
                                const std::string& result_order_column_name,
                                const std::vector<std::string>& conditions, const std::string& rank) {
    const std::string L = dialect.format_name(left_order_column_name);
    const std::string R = dialect.format_name(right_order_column_name);
    // Every right column: pandas keeps a right key or by-column whose name differs from its
    // left partner's, and the plan above drops the others.
    std::vector<std::string> outer = dialect.format_names_list(left_node_columns);
    for (const auto& name : dialect.format_names_list(right_node_columns)) outer.push_back(name);
    const bool order_listed =
        std::find(left_node_columns.begin(), left_node_columns.end(), left_order_column_name) != left_node_columns.end();
    if (!order_listed) outer.push_back(L);
    if (std::find(left_node_columns.begin(), left_node_columns.end(), kRowLabelsColumn) == left_node_columns.end()) {
        outer.push_back(L + " AS " + dialect.format_name(kRowLabelsColumn));
    }
    outer.push_back(L + " AS " + dialect.format_name(result_order_column_name));

    std::vector<std::string> candidate_columns;
    for (const auto& name : dialect.format_names_list(left_node_columns)) candidate_columns.push_back("LEFT_TABLE." + name);
    if (!order_listed) candidate_columns.push_back("LEFT_TABLE." + L);
    std::vector<std::string> right_columns = dialect.format_names_list(right_node_columns);
    right_columns.push_back(R);
    for (const auto& name : right_columns) candidate_columns.push_back("RIGHT_TABLE." + name);
    const std::string rank_name = dialect.format_name("_MARLIX_ASOF_RANK_");
    const std::string candidates = "SELECT " + join(candidate_columns, ", ") +
                                   ", ROW_NUMBER() OVER (PARTITION BY LEFT_TABLE." + L + " ORDER BY " + rank + ") AS " +
                                   rank_name + " FROM (" + left_node_query + ") AS LEFT_TABLE LEFT JOIN (SELECT " +
                                   join(right_columns, ", ") + " FROM " +
                                   dialect.generate_subselect_expression(right_node_query) + ") AS RIGHT_TABLE ON " +
                                   join(conditions, " AND ");
    return "SELECT " + join(outer, ", ") + " FROM (" + candidates + ") AS " + kJoinedRows + " WHERE " + rank_name +
           " = 1";
}

std::string union_all_statement(const SQLDialect& dialect, const std::vector<UnionAllData>& node_data_list,
                                const std::vector<std::string>& column_names,
                                const std::vector<std::string>& row_labels_column_names,
                                const std::string& order_column_name, const NamedDTypes& new_dtypes) {
    // A column of objects in the result that is of another dtype in some input would need a
    // type that holds any value, which the family's databases do not have.
    for (const auto& data : node_data_list) {
        for (size_t i = 0; i < data.dtypes.size(); ++i) {
            for (size_t j = 0; j < new_dtypes.size(); ++j) {
                if (new_dtypes.names[j] == data.dtypes.names[i] && new_dtypes.dtypes[j].kind == 'O' &&
                    data.dtypes.dtypes[i].kind != 'O') {
                    raise_not_implemented(dialect.not_built_code(),
                                          "Marlix Internal Error: " + dialect.dialect_display_name() +
                                              " cannot stack a column of objects on a column of " +
                                              data.dtypes.dtypes[i].name);
                }
            }
        }
    }
    std::vector<std::string> wanted(column_names.begin(), column_names.end());
    std::sort(wanted.begin(), wanted.end());
    const auto shown = [](const std::vector<std::string>& names) {
        std::vector<std::string> quoted;
        for (const auto& name : names) quoted.push_back("'" + name + "'");
        return "{" + join(quoted, ", ") + "}";
    };
    std::vector<std::string> trailing = row_labels_column_names;
    trailing.push_back(order_column_name);
    const std::string trailing_clause = join(dialect.format_names_list(trailing), ", ");
    std::vector<std::string> subqueries;
    for (size_t i = 0; i < node_data_list.size(); ++i) {
        std::vector<std::string> have(node_data_list[i].dtypes.names.begin(), node_data_list[i].dtypes.names.end());
        std::sort(have.begin(), have.end());
        if (have != wanted) {
            raise_runtime_error(ErrorCode::POSTGRES_UNION_ALL_COLUMN_NAME_MISMATCH,
                                "Internal error: node in union has set of column names " + shown(have) +
                                    " that are not the same as final column names " + shown(wanted));
        }
        std::vector<std::string> items = dialect.format_names_list(column_names);
        items.push_back(trailing_clause);
        subqueries.push_back("\n                SELECT\n                    " + join(items, ", ") +
                             ",\n                    " + std::to_string(i) + " AS " + dialect.format_name("_TABLE_ORDER_") +
                             "\n                FROM\n                    " +
                             dialect.generate_subselect_expression(node_data_list[i].sql) + "\n            ");
    }
    return join(subqueries, " UNION ALL ");
}

}  // namespace marlix::sql_dialect_detail
