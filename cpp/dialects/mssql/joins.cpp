// The SQL Server dialect: the join statement and the probes a merge asks before it, numbered in
// the row order pandas gives a merge.
//
// T-SQL differs from the base's family here in four ways: a WITH cannot stand inside a derived
// table, so each input is written where it is read; a predicate is not a value, so a partition
// by "is missing" is one by IIF(..., 1, 0) and there is no FALSE; there is no NULLS LAST; and
// IS DISTINCT FROM came in SQL Server 2022. A full join runs on any condition, so an outer join
// is one FULL OUTER JOIN.

#include <algorithm>

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/errors.h"
#include "model/text.h"

namespace marlix {

namespace {

const std::string kOrderColumn = "_MARLIX_ROW_NUMBER_";
const std::string kRowLabelsColumn = "_MARLIX_ROW_LABELS_";
const std::string kJoinedRows = "JOINED_ROWS";

std::vector<std::string> mapped_keys(const std::vector<std::string>& keys, const std::string& order_column_name) {
    std::vector<std::string> mapped;
    mapped.reserve(keys.size());
    for (const auto& key : keys) mapped.push_back(key == kOrderColumn ? order_column_name : key);
    return mapped;
}

std::string dtype_of_pair(const std::optional<std::vector<std::string>>& key_dtypes, size_t i) {
    return key_dtypes && i < key_dtypes->size() ? (*key_dtypes)[i] : std::string();
}

std::string is_missing_flag(const std::string& column) { return "IIF(" + column + " IS NULL, 1, 0)"; }

}  // namespace

std::string mssql_dialect::join_key_condition(const std::string& left_key, const std::string& right_key,
                                              bool nulls_equal, const std::string& key_dtype) const {
    // Integers and booleans hold no missing value: plain equality, which an index can serve.
    const bool holds_no_missing_value = key_dtype == "bool" || key_dtype.rfind("int", 0) == 0;
    if (!nulls_equal || holds_no_missing_value) return "(" + left_key + " = " + right_key + ")";
    // Two missing keys match each other, as in pandas' merge.
    return generate_equal_null_predicate(left_key, right_key, key_dtype);
}

std::string mssql_dialect::generate_join_command(
    const std::vector<std::string>& select_list, const std::string& left_node_query,
    const std::string& right_node_query, const std::string& how, const std::vector<std::string>& left_on,
    const std::vector<std::string>& right_on, const std::string& left_order_column_name,
    const std::string& right_order_column_name, const std::string& result_order_column_name,
    const std::optional<std::vector<std::string>>& db_index_column_name, bool indicator, bool nulls_equal,
    int64_t first_row, std::optional<int64_t> row_count, const std::optional<std::vector<std::string>>& key_dtypes,
    bool in_any_order, bool /*in_key_order*/, bool /*left_in_key_order*/, bool /*right_in_key_order*/) const {
    if (how != "inner" && how != "left" && how != "right" && how != "outer" && how != "cross") {
        raise_not_implemented(not_built_code(), "Marlix Internal Error: SQL Server join how=" + how + " not implemented");
    }
    const auto left_keys = mapped_keys(left_on, left_order_column_name);
    const auto right_keys = mapped_keys(right_on, right_order_column_name);
    const std::string L = format_name(left_order_column_name);
    const std::string R = format_name(right_order_column_name);
    const std::string RES = format_name(result_order_column_name);

    std::vector<std::string> conditions, quoted_left_keys, quoted_right_keys;
    for (size_t i = 0; i < std::min(left_keys.size(), right_keys.size()); ++i) {
        quoted_left_keys.push_back(format_name(left_keys[i]));
        quoted_right_keys.push_back(format_name(right_keys[i]));
        conditions.push_back(join_key_condition("LEFT_TABLE." + quoted_left_keys.back(),
                                                "RIGHT_TABLE." + quoted_right_keys.back(), nulls_equal,
                                                dtype_of_pair(key_dtypes, i)));
    }

    const std::string indicator_clause =
        indicator ? sql_dialect_detail::merge_indicator_column(*this, how, L, R) : std::string();

    std::vector<std::string> inner_columns = format_names_list(select_list);
    inner_columns.push_back(L);
    inner_columns.push_back(R);
    std::vector<std::string> label_columns;
    if (db_index_column_name) {
        sql_dialect_detail::add_join_label_columns(*this, *db_index_column_name, quoted_left_keys, quoted_right_keys,
                                                   how, inner_columns, label_columns);
    }
    const bool grouped = (how == "inner" || how == "outer") && !quoted_left_keys.empty();
    const bool on_positions = left_keys.size() == 1 && right_keys.size() == 1 &&
                              left_keys[0] == left_order_column_name && right_keys[0] == right_order_column_name;
    if (row_count && on_positions) {
        // Joined on positions, the rows keep their inputs' order values: no position to cut at.
        raise_runtime_error(ErrorCode::QUERY_TREE_CLASS_METHOD_NOT_IMPLEMENTED,
                            "Marlix Internal Error: a join on positions is cut by its order values");
    }
    std::vector<std::string> left_key_copies, right_key_copies;
    if (grouped) {
        for (size_t i = 0; i < quoted_left_keys.size(); ++i) {
            left_key_copies.push_back(format_name("_MARLIX_LEFT_KEY_" + std::to_string(i) + "_"));
            right_key_copies.push_back(format_name("_MARLIX_RIGHT_KEY_" + std::to_string(i) + "_"));
            inner_columns.push_back("LEFT_TABLE." + quoted_left_keys[i] + " AS " + left_key_copies.back());
            inner_columns.push_back("RIGHT_TABLE." + quoted_right_keys[i] + " AS " + right_key_copies.back());
        }
    }
    const std::string keyword = how == "outer" ? std::string("FULL OUTER") : to_upper_ascii(how);
    std::string rows = "SELECT " + join(inner_columns, ", ") + " FROM (" + left_node_query + ") AS LEFT_TABLE " +
                       keyword + " JOIN (" + right_node_query + ") AS RIGHT_TABLE" +
                       (how == "cross" ? std::string() : " ON " + join(conditions, " AND "));

    // pandas' order of the merged rows: a left join keeps the left rows' order and a right
    // join the right rows'; an inner join keeps the left keys in the order they first appear
    // and groups the rows of one key together; an outer join does the same and puts the right
    // rows without a partner last, by their keys' first appearance on the right.
    std::string order_expression;
    if (in_any_order && !row_count) {
        // Asked for by a reader that does not follow the rows' order (a sum, a count).
        order_expression = "CAST(0 AS BIGINT)";
    } else if (on_positions) {
        order_expression = "COALESCE(" + L + ", " + R + ")";
    } else if (how == "right") {
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + R + ", " + L + ") - 1";
    } else if (grouped) {
        const std::string G = format_name("_MARLIX_LEFT_KEY_GROUP_");
        const std::string GR = format_name("_MARLIX_RIGHT_KEY_GROUP_");
        // pandas groups nothing when one input of an outer join has no rows.
        const std::string right_rows = how == "outer" ? "COUNT(" + R + ") OVER () = 0 OR " : std::string();
        std::string grouping = "SELECT *, CASE WHEN " + right_rows + L + " IS NULL THEN NULL ELSE MIN(" + L +
                               ") OVER (PARTITION BY " + join(left_key_copies, ", ") + ", " + is_missing_flag(L) +
                               ") END AS " + G;
        std::string order_by = G;
        if (how == "outer") {
            grouping += ", CASE WHEN COUNT(" + L + ") OVER () = 0 THEN NULL ELSE MIN(" + R + ") OVER (PARTITION BY " +
                        join(right_key_copies, ", ") + ", " + is_missing_flag(L) + ") END AS " + GR;
            order_by = is_missing_flag(G) + ", " + G + ", " + GR;
        }
        rows = grouping + " FROM (" + rows + ") AS " + kJoinedRows;
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + order_by + ", " + L + ", " + R + ") - 1";
    } else {
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + L + ", " + R + ") - 1";
    }

    return sql_dialect_detail::join_result_statement(*this, select_list, L, R, indicator_clause, order_expression, RES,
                                                     label_columns, rows, first_row, row_count);
}

std::string mssql_dialect::generate_rows_without_partner_probe(const std::string& left_node_query,
                                                              const std::string& right_node_query,
                                                              const std::vector<std::string>& left_on,
                                                              const std::vector<std::string>& right_on,
                                                              bool left_rows, bool right_rows, bool nulls_equal,
                                                              const std::optional<std::vector<std::string>>& key_dtypes) const {
    std::vector<std::string> conditions;
    for (size_t i = 0; i < std::min(left_on.size(), right_on.size()); ++i) {
        conditions.push_back(join_key_condition("LEFT_TABLE." + format_name(left_on[i]),
                                                "RIGHT_TABLE." + format_name(right_on[i]), nulls_equal,
                                                dtype_of_pair(key_dtypes, i)));
    }
    const std::string condition = conditions.empty() ? std::string("1 = 1") : join(conditions, " AND ");
    const std::string left = "(" + left_node_query + ") AS LEFT_TABLE";
    const std::string right = "(" + right_node_query + ") AS RIGHT_TABLE";
    const auto flag = [&](bool asked, const std::string& rows, const std::string& partners, const std::string& name) {
        const std::string value = asked ? "CASE WHEN EXISTS (SELECT 1 FROM " + rows + " WHERE NOT EXISTS (SELECT 1 FROM " +
                                              partners + " WHERE " + condition + ")) THEN 1 ELSE 0 END"
                                        : std::string("0");
        return value + " AS " + format_name(name);
    };
    return "SELECT " + flag(left_rows, left, right, "LEFT_ROWS_WITHOUT_PARTNER") + ", " +
           flag(right_rows, right, left, "RIGHT_ROWS_WITHOUT_PARTNER");
}

std::string mssql_dialect::generate_same_unique_labels_probe(const std::string& left_node_query,
                                                             const std::string& right_node_query,
                                                             const std::string& left_label,
                                                             const std::string& right_label,
                                                             const std::string& left_order,
                                                             const std::string& right_order) const {
    const std::string K = format_name("_MARLIX_LABEL_");
    const std::string P = format_name("_MARLIX_POSITION_");
    const auto positioned = [&](const std::string& query, const std::string& label, const std::string& order,
                                const std::string& alias) {
        return "(SELECT " + format_name(label) + " AS " + K + ", ROW_NUMBER() OVER (ORDER BY " + format_name(order) +
               ") AS " + P + " FROM (" + query + ") AS MARLIX_INPUT) AS " + alias;
    };
    const std::string lk = "LEFT_TABLE." + K;
    const std::string rk = "RIGHT_TABLE." + K;
    const std::string empty = "NOT EXISTS (SELECT 1 FROM (" + left_node_query +
                              ") AS MARLIX_ANY_ROW) OR NOT EXISTS (SELECT 1 FROM (" + right_node_query +
                              ") AS MARLIX_ANY_ROW)";
    const std::string differ = "EXISTS (SELECT 1 FROM " + positioned(left_node_query, left_label, left_order, "LEFT_TABLE") +
                               " FULL OUTER JOIN " + positioned(right_node_query, right_label, right_order, "RIGHT_TABLE") +
                               " ON LEFT_TABLE." + P + " = RIGHT_TABLE." + P + " WHERE LEFT_TABLE." + P +
                               " IS NULL OR RIGHT_TABLE." + P + " IS NULL OR NOT " +
                               generate_equal_null_predicate(lk, rk, "") + ")";
    const std::string repeated = "EXISTS (SELECT 1 FROM (" + left_node_query + ") AS MARLIX_INPUT GROUP BY " +
                                 format_name(left_label) + " HAVING COUNT(*) > 1)";
    return "SELECT CASE WHEN " + empty + " THEN 1 WHEN " + differ + " THEN 0 WHEN " + repeated +
           " THEN 0 ELSE 1 END AS " + format_name("KEEPS_ROW_ORDER");
}

}  // namespace marlix

namespace marlix {

namespace {

// `key` moved by `nanoseconds` (negative: back): DATEADD takes a 32-bit count, so whole seconds
// and the nanoseconds left over go in one call each.
std::string moved_time(const std::string& key, int64_t nanoseconds) {
    const int64_t seconds = nanoseconds / 1000000000;
    const int64_t rest = nanoseconds % 1000000000;
    return "DATEADD(NANOSECOND, " + std::to_string(rest) + ", DATEADD(SECOND, " + std::to_string(seconds) + ", " + key +
           "))";
}

}  // namespace

std::string mssql_dialect::generate_join_asof_command(
    const std::string& left_node_query, const std::vector<std::string>& left_node_columns,
    const std::string& right_node_query, const std::vector<std::string>& right_node_columns,
    const std::vector<std::string>& left_on, const std::vector<std::string>& right_on,
    const std::optional<std::vector<std::string>>& left_by, const std::optional<std::vector<std::string>>& right_by,
    const Value& tolerance, bool allow_exact_matches, const std::string& direction,
    const std::string& left_order_column_name, const std::string& right_order_column_name,
    const std::string& result_order_column_name) const {
    if (direction != "backward" && direction != "forward" && direction != "nearest") {
        raise_not_implemented(ErrorCode::MERGE_OPTION_NOT_IMPLEMENTED, "merge_asof() with direction " + direction);
    }
    if (left_on.size() != 1 || right_on.size() != 1) {
        raise_not_implemented(ErrorCode::MERGE_OPTION_NOT_IMPLEMENTED, "merge_asof() takes one key on each side");
    }
    const bool backward = direction == "backward", forward = direction == "forward";
    const bool timed = tolerance.is<Timedelta>();
    // The distance of two keys needs their kind (DATEDIFF_BIG for times, '-' for numbers), which
    // only a tolerance tells here.
    if (!backward && !forward && tolerance.is_null()) {
        raise_not_implemented(not_built_code(),
                              "Marlix Internal Error: SQL Server merge_asof() nearest without a tolerance not implemented");
    }
    const std::string lk = "LEFT_TABLE." + format_name(left_on[0]);
    const std::string rk = "RIGHT_TABLE." + format_name(right_on[0]);
    const std::string L = format_name(left_order_column_name);
    const std::string R = format_name(right_order_column_name);

    // Right rows that qualify: equal by-columns (missing matches missing, as in pandas), a key on
    // the side of the search, and within the tolerance (a distance equal to it matches).
    std::vector<std::string> conditions;
    const std::vector<std::string> no_names;
    const auto& lby = left_by ? *left_by : no_names;
    const auto& rby = right_by ? *right_by : no_names;
    for (size_t i = 0; i < std::min(lby.size(), rby.size()); ++i) {
        conditions.push_back(
            join_key_condition("LEFT_TABLE." + format_name(lby[i]), "RIGHT_TABLE." + format_name(rby[i]), true, ""));
    }
    if (backward) conditions.push_back(rk + (allow_exact_matches ? " <= " : " < ") + lk);
    if (forward) conditions.push_back(rk + (allow_exact_matches ? " >= " : " > ") + lk);
    if (!backward && !forward) {
        conditions.push_back(rk + " IS NOT NULL");
        if (!allow_exact_matches) conditions.push_back(rk + " <> " + lk);
    }
    if (!tolerance.is_null()) {
        const int64_t ns = timed ? tolerance.as<Timedelta>().ns : 0;
        const std::string bound = timed ? std::string() : format_value(tolerance);
        if (!forward) conditions.push_back(rk + " >= " + (timed ? moved_time(lk, -ns) : lk + " - " + bound));
        if (!backward) conditions.push_back(rk + " <= " + (timed ? moved_time(lk, ns) : lk + " + " + bound));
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
        const std::string distance = timed ? "ABS(DATEDIFF_BIG(NANOSECOND, " + rk + ", " + lk + "))"
                                           : "ABS(" + lk + " - " + rk + ")";
        // DESC puts missing values last on SQL Server.
        rank = distance + " ASC, CASE WHEN " + behind + " THEN 0 ELSE 1 END, CASE WHEN " + behind +
               " THEN RIGHT_TABLE." + R + " END DESC, RIGHT_TABLE." + R + " ASC";
    }

    return sql_dialect_detail::asof_join_statement(*this, left_node_query, left_node_columns, right_node_query,
                                                   right_node_columns, left_order_column_name, right_order_column_name,
                                                   result_order_column_name, conditions, rank);
}

// A union reads as the PostgreSQL family's: each input's columns in one order, stacked by
// UNION ALL.
std::string mssql_dialect::generate_union_all_query(const std::vector<UnionAllData>& node_data_list,
                                                    const std::vector<std::string>& column_names,
                                                    const std::vector<std::string>& row_labels_column_names,
                                                    const std::string& order_column_name,
                                                    const NamedDTypes& new_dtypes) const {
    return sql_dialect_detail::union_all_statement(*this, node_data_list, column_names, row_labels_column_names,
                                                   order_column_name, new_dtypes);
}

}  // namespace marlix
