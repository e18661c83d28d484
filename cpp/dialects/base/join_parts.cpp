// The join statement, and the pieces of the join statements that every dialect writing one
// shares.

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

bool key_holds_no_missing_value(const std::string& key_dtype) {
    return key_dtype == "bool" || key_dtype.rfind("int", 0) == 0;
}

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
    // An equal key is the nearest even where the distance is NaN (an infinity's to itself).
    std::string rank;
    if (backward) {
        rank = rk + " DESC, RIGHT_TABLE." + R + " DESC";
    } else if (forward) {
        rank = rk + " ASC, RIGHT_TABLE." + R + " ASC";
    } else {
        const std::string behind = "(" + rk + " <= " + lk + ")";
        rank = "CASE WHEN " + rk + " = " + lk + " THEN 0 ELSE 1 END, " + forms.distance(lk, rk) + " ASC, CASE WHEN " + behind + " THEN 0 ELSE 1 END, " +
               forms.descending_nulls_last("CASE WHEN " + behind + " THEN RIGHT_TABLE." + R + " END") + ", RIGHT_TABLE." +
               R + " ASC";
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

// --- the join statement ------------------------------------------------------------------------

namespace marlix {

namespace {

const std::string kOrderColumn = "_MARLIX_ROW_NUMBER_";
using sql_dialect_detail::kJoinedRows;
using sql_dialect_detail::kRowLabelsColumn;
const std::string kGroupOfLeft = "_MARLIX_LEFT_KEY_GROUP_";
const std::string kGroupOfRight = "_MARLIX_RIGHT_KEY_GROUP_";
const std::string kFirstLeftRow = "_MARLIX_FIRST_LEFT_ROW_";

// The name of a join's `i`-th order key after its order column, where it carries them as
// columns (the plan names them alike: `key_order_column_names`).
std::string key_order_column_name(size_t i) { return "_MARLIX_ORDER_KEY_" + std::to_string(i) + "_"; }

// The joined inputs by name: a join reads an input in several places (an outer join, missing
// keys matched apart, the first rows wanted), and each input's own statement written at each
// place would multiply a plan's text, and the database's work, by every join below it.
const std::string kLeftRows = "MARLIX_LEFT_ROWS";
const std::string kRightRows = "MARLIX_RIGHT_ROWS";

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Whether an input combines rows of several inputs of its own (a join, a union): written out at
// each place it is read, its text and work would grow with every join above it. Rows read from
// one table are written out: a planner estimates a join of them from the table's statistics,
// which it has none of for rows a WITH holds. (Text that only looks like a join is named, which
// is as right, if slower.)
bool combines_inputs(const std::string& query) {
    return query.find(" JOIN ") != std::string::npos || query.find(" UNION ") != std::string::npos;
}

// `statement`, written over the inputs' names, with an input read in one place (or of one
// table's rows, or where `may_name` is false) written there and one read in several named once
// in a WITH. The statement is read for the names before any input goes in: an input's own text
// may read names of the same spelling, its own.
std::string with_inputs_named_once(const std::string& statement, const std::string& left_query,
                                   const std::string& right_query, bool may_name) {
    const std::string left_reader = "SELECT * FROM " + kLeftRows;
    const std::string right_reader = "SELECT * FROM " + kRightRows;
    const bool name_left = may_name && occurrences(statement, left_reader) > 1 && combines_inputs(left_query);
    const bool name_right = may_name && occurrences(statement, right_reader) > 1 && combines_inputs(right_query);
    std::string written;
    for (size_t at = 0; at < statement.size();) {
        const auto left_at = name_left ? std::string::npos : statement.find(left_reader, at);
        const auto right_at = name_right ? std::string::npos : statement.find(right_reader, at);
        const auto next = std::min(left_at, right_at);
        if (next == std::string::npos) {
            written += statement.substr(at);
            break;
        }
        written += statement.substr(at, next - at);
        written += next == left_at ? left_query : right_query;
        at = next + (next == left_at ? left_reader : right_reader).size();
    }
    std::vector<std::string> named;
    if (name_left) named.push_back(kLeftRows + " AS (" + left_query + ")");
    if (name_right) named.push_back(kRightRows + " AS (" + right_query + ")");
    return named.empty() ? written : "WITH " + join(named, ", ") + " " + written;
}

std::vector<std::string> mapped_keys(const std::vector<std::string>& keys, const std::string& order_column_name) {
    std::vector<std::string> mapped;
    mapped.reserve(keys.size());
    for (const auto& key : keys) mapped.push_back(key == kOrderColumn ? order_column_name : key);
    return mapped;
}

std::string dtype_of_pair(const std::optional<std::vector<std::string>>& key_dtypes, size_t i) {
    return key_dtypes && i < key_dtypes->size() ? (*key_dtypes)[i] : std::string();
}

}  // namespace

std::string SQLDialect::join_key_condition(const std::string& left_key, const std::string& right_key,
                                           bool nulls_equal, const std::string& key_dtype) const {
    const std::string l = "LEFT_TABLE." + left_key;
    const std::string r = "RIGHT_TABLE." + right_key;
    // Plain equality where no key can be missing, which a database hashes and estimates from
    // the columns' statistics; else two missing keys match each other, as in pandas' merge.
    if (!nulls_equal || sql_dialect_detail::key_holds_no_missing_value(key_dtype)) return "(" + l + " = " + r + ")";
    return "(" + l + " = " + r + " OR (" + l + " IS NULL AND " + r + " IS NULL))";
}

std::string SQLDialect::last_keys_near_the_end(
    const std::function<std::string(const std::string&, const std::string&)>& last_keys, const std::string& left_query,
    const std::string& right_query, const std::vector<std::string>& key_names, const std::vector<std::string>& left_keys,
    const std::vector<std::string>& right_keys, const std::vector<std::string>& grouped_keys,
    const std::vector<std::string>& left_conditions, const std::vector<std::string>& right_conditions,
    const std::optional<std::vector<std::string>>& key_dtypes, bool plain_keys, const std::string& left_order,
    int64_t wanted) const {
    const std::string left = "(" + left_query + ") AS LEFT_TABLE";
    const std::string right = "(" + right_query + ") AS RIGHT_TABLE";
    // A key matched by a condition no planner hashes would compare every left row with every
    // row of the window.
    if (!plain_keys) return last_keys(left, right);
    std::vector<std::string> key_matches;
    for (size_t i = 0; i < key_names.size(); ++i) {
        key_matches.push_back(join_key_condition(key_names[i], key_names[i], false, dtype_of_pair(key_dtypes, i)));
    }
    // A key's first left row is its least order value, so every key whose first left row is
    // among the last left rows has a row there: the keys of that window whose first left row
    // lies in it are all such keys, found from the window's keys alone. Each key with a partner
    // makes at least one row, so `wanted` of them, or every key where the window holds the
    // whole left input, hold the last rows. Otherwise the whole left input is grouped, its
    // inputs joined to a row that exists only then: a planner reads no input of a join whose
    // other input is empty. The window is a few times the rows wanted, for keys whose left
    // rows repeat or meet no partner.
    const int64_t window = std::max<int64_t>(wanted * 4, 1000);
    const std::string first_left = format_name(kFirstLeftRow);
    const std::string named = named_query_keyword();
    const std::string names = join(key_names, ", ");
    const std::string window_rows = "MARLIX_LAST_LEFT_ROWS";
    const std::string since = "MARLIX_KEYS_SINCE";
    const std::string partnered = "MARLIX_PARTNERED_KEYS";
    const std::string enough = "(SELECT COUNT(*) FROM " + partnered + ") >= " + std::to_string(wanted) +
                               " OR (SELECT COUNT(*) FROM " + window_rows + ") < " + std::to_string(window);
    const auto only_short = [&](const std::string& query, const std::string& alias) {
        return "(SELECT MARLIX_GATED.* FROM (" + query + ") AS MARLIX_GATED INNER JOIN (SELECT 1 AS " +
               format_name("_MARLIX_SHORT_") + " WHERE NOT (" + enough + ")) AS MARLIX_SHORT ON 1 = 1) AS " + alias;
    };
    return "WITH " + window_rows + " AS " + named + "(SELECT " + join(left_keys, ", ") + ", LEFT_TABLE." + left_order +
           " AS " + first_left + " FROM " + left + " ORDER BY LEFT_TABLE." + left_order + " DESC " +
           generate_limit_offset_clause(window, 0) + "), " + since + " AS " + named + "(SELECT " +
           join(left_keys, ", ") + ", MIN(LEFT_TABLE." + left_order + ") AS " + first_left + " FROM " + left +
           " WHERE EXISTS (SELECT 1 FROM " + window_rows + " AS RIGHT_TABLE WHERE " + join(left_conditions, " AND ") +
           ") GROUP BY " + join(grouped_keys, ", ") + " HAVING MIN(LEFT_TABLE." + left_order + ") >= (SELECT MIN(" +
           first_left + ") FROM " + window_rows + ")), " + partnered + " AS " + named + "(SELECT LEFT_TABLE.* FROM " +
           since + " AS LEFT_TABLE WHERE EXISTS (SELECT 1 FROM (SELECT " + join(right_keys, ", ") + " FROM " + right +
           " WHERE EXISTS (SELECT 1 FROM " + window_rows + " AS LEFT_TABLE WHERE " + join(right_conditions, " AND ") +
           ")) AS RIGHT_TABLE WHERE " + join(key_matches, " AND ") + ")) SELECT " + names + " FROM (SELECT " + names +
           " FROM " + partnered + " ORDER BY " + first_left + " DESC " + generate_limit_offset_clause(wanted, 0) +
           ") AS MARLIX_KEYS WHERE " + enough + " UNION ALL SELECT " + names + " FROM (" +
           last_keys(only_short(left_query, "LEFT_TABLE"), only_short(right_query, "RIGHT_TABLE")) + ") AS MARLIX_KEYS";
}

std::string SQLDialect::join_keyword(const std::string& how) {
    return to_upper_ascii(how == "outer" ? std::string("full outer") : how);
}

std::string SQLDialect::rows_without_partner_probe(
    const std::string& left_node_query, const std::string& right_node_query, const std::vector<std::string>& left_on,
    const std::vector<std::string>& right_on, bool left_rows, bool right_rows, bool nulls_equal,
    const std::optional<std::vector<std::string>>& key_dtypes, const std::string& no_keys,
    const std::function<std::string(const std::string&)>& found) const {
    std::vector<std::string> conditions;
    for (size_t i = 0; i < std::min(left_on.size(), right_on.size()); ++i) {
        conditions.push_back(
            join_key_condition(format_name(left_on[i]), format_name(right_on[i]), nulls_equal, dtype_of_pair(key_dtypes, i)));
    }
    const std::string condition = conditions.empty() ? no_keys : join(conditions, " AND ");
    const std::string left = "(" + left_node_query + ") AS LEFT_TABLE";
    const std::string right = "(" + right_node_query + ") AS RIGHT_TABLE";
    // Each side's flag: whether one of its rows has no partner on the other side.
    const auto flag = [&](bool asked, const std::string& rows, const std::string& partners, const std::string& name) {
        const std::string unpartnered =
            "SELECT 1 FROM " + rows + " WHERE NOT EXISTS (SELECT 1 FROM " + partners + " WHERE " + condition + ")";
        const std::string value = asked ? "CASE WHEN " + (found ? found(unpartnered) : "EXISTS (" + unpartnered + ")") +
                                              " THEN 1 ELSE 0 END"
                                        : std::string("0");
        return value + " AS " + format_name(name);
    };
    return "SELECT " + flag(left_rows, left, right, "LEFT_ROWS_WITHOUT_PARTNER") + ", " +
           flag(right_rows, right, left, "RIGHT_ROWS_WITHOUT_PARTNER");
}

std::string SQLDialect::same_unique_labels_probe(
    const std::string& left_node_query, const std::string& right_node_query, const std::string& left_label,
    const std::string& right_label, const std::string& left_order, const std::string& right_order,
    const std::function<std::string(const std::string&, const std::string&)>& labels_differ) const {
    const std::string K = format_name("_MARLIX_LABEL_");
    const std::string P = format_name("_MARLIX_POSITION_");
    const auto positioned = [&](const std::string& query, const std::string& label, const std::string& order,
                                const std::string& alias) {
        return "(SELECT " + format_name(label) + " AS " + K + ", ROW_NUMBER() OVER (ORDER BY " + format_name(order) +
               ") AS " + P + " FROM (" + query + ") AS MARLIX_INPUT) AS " + alias;
    };
    // Each test stops at the first row that answers it; the positions are paired by a plain
    // equality, which a full join may use.
    const std::string empty = "NOT EXISTS (SELECT 1 FROM (" + left_node_query +
                              ") AS MARLIX_ANY_ROW) OR NOT EXISTS (SELECT 1 FROM (" + right_node_query +
                              ") AS MARLIX_ANY_ROW)";
    const std::string differ = "EXISTS (SELECT 1 FROM " + positioned(left_node_query, left_label, left_order, "LEFT_TABLE") +
                               " FULL OUTER JOIN " + positioned(right_node_query, right_label, right_order, "RIGHT_TABLE") +
                               " ON LEFT_TABLE." + P + " = RIGHT_TABLE." + P + " WHERE LEFT_TABLE." + P +
                               " IS NULL OR RIGHT_TABLE." + P + " IS NULL OR " +
                               labels_differ("LEFT_TABLE." + K, "RIGHT_TABLE." + K) + ")";
    const std::string repeated = "EXISTS (SELECT 1 FROM (" + left_node_query + ") AS MARLIX_INPUT GROUP BY " +
                                 format_name(left_label) + " HAVING COUNT(*) > 1)";
    return "SELECT CASE WHEN " + empty + " THEN 1 WHEN " + differ + " THEN 0 WHEN " + repeated +
           " THEN 0 ELSE 1 END AS " + format_name("KEEPS_ROW_ORDER");
}

std::string SQLDialect::generate_same_unique_labels_probe(const std::string& left_node_query,
                                                          const std::string& right_node_query,
                                                          const std::string& left_label, const std::string& right_label,
                                                          const std::string& left_order,
                                                          const std::string& right_order) const {
    return same_unique_labels_probe(left_node_query, right_node_query, left_label, right_label, left_order, right_order,
                                    [](const std::string& l, const std::string& r) { return l + " IS DISTINCT FROM " + r; });
}

std::string SQLDialect::joined_rows(const std::string& columns, const std::string& left_node_query,
                                    const std::string& right_node_query, const std::string& how,
                                    const std::string& condition, const std::string& left_order) const {
    const std::string left = "(" + left_node_query + ") AS LEFT_TABLE";
    const std::string right = "(" + right_node_query + ") AS RIGHT_TABLE";
    if (how == "outer" && !full_joins_on_any_condition()) {
        // The left join, then the right rows that found no partner.
        return "SELECT " + columns + " FROM " + left + " LEFT JOIN " + right + " ON " + condition +
               " UNION ALL SELECT " + columns + " FROM " + right + " LEFT JOIN " + left + " ON " + condition +
               " WHERE LEFT_TABLE." + left_order + " IS NULL";
    }
    return "SELECT " + columns + " FROM " + left + " " + join_keyword(how) + " JOIN " + right +
           (how == "cross" ? std::string() : " ON " + condition);
}

std::string SQLDialect::joined_rows_matching_missing_keys(
    const std::string& columns, const std::string& left_node_query, const std::string& right_node_query,
    const std::string& how, const std::string& equal_condition, const std::string& missing_condition,
    const std::string& left_key, const std::string& right_key, const std::string& left_order) const {
    const std::string left = "(" + left_node_query + ") AS LEFT_TABLE";
    const std::string right = "(" + right_node_query + ") AS RIGHT_TABLE";
    const auto select = [&](const std::string& from, const std::string& keyword, const std::string& to,
                            const std::string& condition, const std::string& where) {
        return "SELECT " + columns + " FROM " + from + " " + keyword + " JOIN " + to + " ON " + condition +
               (where.empty() ? std::string() : " WHERE " + where);
    };
    const auto both = [](const std::string& a, const std::string& b) { return b.empty() ? a : a + " AND " + b; };
    // A row whose key is missing finds its partners among the rows whose key is missing, and
    // only there; every other row among those of an equal key.
    const auto kept_apart = [&](const std::string& from, const std::string& keyword, const std::string& to,
                                const std::string& key, const std::string& where) {
        return select(from, keyword, to, equal_condition, both(key + " IS NOT NULL", where)) + " UNION ALL " +
               select(from, keyword, to, missing_condition, both(key + " IS NULL", where));
    };
    if (how == "inner") {
        return select(left, "INNER", right, equal_condition, "") + " UNION ALL " +
               select(left, "INNER", right, missing_condition, "");
    }
    if (how == "left") return kept_apart(left, "LEFT", right, left_key, "");
    if (how == "right") return kept_apart(left, "RIGHT", right, right_key, "");
    // Outer: the left join, then the right rows that found no partner.
    return kept_apart(left, "LEFT", right, left_key, "") + " UNION ALL " +
           kept_apart(right, "LEFT", left, right_key, "LEFT_TABLE." + left_order + " IS NULL");
}

std::string SQLDialect::join_key_order_array(const std::vector<std::pair<std::string, bool>>&) const {
    raise_not_implemented(not_built_code(), "Marlix Internal Error: " + dialect_display_name() +
                                                " orders no join by arrays of its keys");
}

std::string SQLDialect::generate_join_command(
    const std::vector<std::string>& select_list, const std::string& left_input_query,
    const std::string& right_input_query, const std::string& how, const std::vector<std::string>& left_on,
    const std::vector<std::string>& right_on, const std::string& left_order_column_name,
    const std::string& right_order_column_name, const std::string& result_order_column_name,
    const std::optional<std::vector<std::string>>& db_index_column_name, bool indicator, bool nulls_equal,
    int64_t first_row, std::optional<int64_t> row_count,
    const std::optional<std::vector<std::string>>& key_dtypes, bool in_any_order, bool in_key_order,
    bool left_in_key_order, bool right_in_key_order, bool from_end,
    const std::optional<std::vector<std::string>>& left_order_keys,
    const std::optional<std::vector<std::string>>& right_order_keys) const {
    const std::string left_node_query = "SELECT * FROM " + kLeftRows;
    const std::string right_node_query = "SELECT * FROM " + kRightRows;
    const auto left_keys = mapped_keys(left_on, left_order_column_name);
    const auto right_keys = mapped_keys(right_on, right_order_column_name);
    const std::string L = format_name(left_order_column_name);
    const std::string R = format_name(right_order_column_name);
    const std::string RES = format_name(result_order_column_name);

    std::vector<std::string> conditions;
    std::vector<std::string> quoted_left_keys, quoted_right_keys;
    // The first pair of keys that may both be missing and match then, matched apart (see
    // `matches_missing_keys_apart`); the others keep their conditions.
    std::optional<size_t> apart;
    for (size_t i = 0; i < std::min(left_keys.size(), right_keys.size()); ++i) {
        quoted_left_keys.push_back(format_name(left_keys[i]));
        quoted_right_keys.push_back(format_name(right_keys[i]));
        const std::string dtype = dtype_of_pair(key_dtypes, i);
        conditions.push_back(join_key_condition(quoted_left_keys.back(), quoted_right_keys.back(), nulls_equal, dtype));
        if (!apart && nulls_equal && how != "cross" && matches_missing_keys_apart() &&
            conditions.back() != join_key_condition(quoted_left_keys.back(), quoted_right_keys.back(), false, dtype)) {
            apart = i;
        }
    }
    const auto with_pair_apart = [&](const std::string& pair_condition) {
        std::vector<std::string> replaced = conditions;
        replaced[*apart] = pair_condition;
        return join(replaced, " AND ");
    };
    // The joined rows of `columns` over the inputs, the pair apart where there is one.
    const auto rows_of = [&](const std::string& columns, const std::string& left_input,
                             const std::string& right_input, const std::string& kind) {
        if (!apart) return joined_rows(columns, left_input, right_input, kind, join(conditions, " AND "), L);
        const std::string l = "LEFT_TABLE." + quoted_left_keys[*apart];
        const std::string r = "RIGHT_TABLE." + quoted_right_keys[*apart];
        return joined_rows_matching_missing_keys(columns, left_input, right_input, kind,
                                                 with_pair_apart("(" + l + " = " + r + ")"),
                                                 with_pair_apart("(" + l + " IS NULL AND " + r + " IS NULL)"), l, r,
                                                 L);
    };

    const std::string indicator_clause =
        indicator ? sql_dialect_detail::merge_indicator_column(*this, how, L, R) : std::string();

    // The columns of the joined rows: the data columns, both order columns and the row-label
    // copies, which are the only names both inputs may share.
    std::vector<std::string> inner_columns = format_names_list(select_list);
    inner_columns.push_back(L);
    inner_columns.push_back(R);
    std::vector<std::string> label_columns;
    if (db_index_column_name) {
        sql_dialect_detail::add_join_label_columns(*this, *db_index_column_name, quoted_left_keys, quoted_right_keys,
                                                   how, inner_columns, label_columns);
    }
    // The keys travel under names of their own, for the grouping below: a key may be a
    // row-label column, which both inputs may name alike.
    const bool grouped = (how == "inner" || how == "outer") && !quoted_left_keys.empty();
    const bool on_positions = left_keys.size() == 1 && right_keys.size() == 1 &&
                              left_keys[0] == left_order_column_name && right_keys[0] == right_order_column_name;
    // Ordered by its keys as columns (`left_order_keys` given), each input's order keys after
    // its order column travel under names of their own: both inputs may name theirs alike.
    const bool by_key_columns = in_key_order && !row_count && !on_positions && how != "outer" &&
                                left_order_keys.has_value() && right_order_keys.has_value();
    std::vector<std::string> left_parts{L}, right_parts{R};
    if (by_key_columns) {
        const auto carried = [&](const std::vector<std::string>& keys, const std::string& side,
                                 std::vector<std::string>& parts) {
            for (size_t i = 0; i < keys.size(); ++i) {
                parts.push_back(format_name("_MARLIX_" + side + "_ORDER_KEY_" + std::to_string(i + 1) + "_"));
                inner_columns.push_back(side + "_TABLE." + format_name(keys[i]) + " AS " + parts.back());
            }
        };
        carried(*left_order_keys, "LEFT", left_parts);
        carried(*right_order_keys, "RIGHT", right_parts);
    }

    // Where only the first rows are wanted, the join may read only the input rows they come
    // from (`joins_read_only_first_rows`), and the rows it numbers are the first rows of the
    // whole join in its order. A left or cross join's first n rows come from the first n left
    // rows, a right join's from the first n right rows (each such row makes at least one). An
    // inner join's rows come in groups of one key, by the key's first appearance among the left
    // rows that have a partner: the first n joined rows in the left order hold the keys of the
    // first groups, which make at least n rows, so the left rows of those keys suffice. An outer
    // join keeps every left row in such groups and puts the right rows without a partner after
    // them, grouped the same way by their keys' first appearance on the right: the left rows of
    // the keys of the first n left rows, the right rows of those keys, and the right rows of the
    // keys of the first n right rows without a partner suffice (the last are needed only when
    // the left has fewer than n rows, and otherwise come after the first n).
    //
    // `from_end` asks for the last n rows instead: the rows the join makes of the input rows they
    // come from, numbered in its order, of which the last n are the last n of the whole join (the
    // rows before them are left in). A left or cross join's come from the last n left rows, a
    // right join's from the last n right rows; an inner join's from the keys of its last groups:
    // the n keys with a partner whose first left rows come last make at least n rows, one group
    // each. An outer join has no such form.
    std::string left_query = left_node_query, right_query = right_node_query;
    // Whether the right input has no rows, asked of the whole input where only some of its
    // rows are joined.
    std::string right_is_empty = "COUNT(" + R + ") OVER () = 0";
    if (row_count && on_positions) {
        // Joined on positions, the rows keep their inputs' order values: no position to cut at.
        raise_runtime_error(ErrorCode::QUERY_TREE_CLASS_METHOD_NOT_IMPLEMENTED,
                            "Marlix Internal Error: a join on positions is cut by its order values");
    }
    // Whether only the rows of the leading keys are joined (a head of the merge).
    bool leading_keys_only = false;
    if (from_end && (!row_count || !joins_read_only_first_rows() || how == "outer" || (how == "inner" && !grouped))) {
        raise_runtime_error(ErrorCode::QUERY_TREE_CLASS_METHOD_NOT_IMPLEMENTED,
                            "Marlix Internal Error: the last rows of a join are read from its inputs' last rows only "
                            "for a cut of a left, right, cross or keyed inner join");
    }
    if (row_count && joins_read_only_first_rows()) {
        const int64_t wanted = first_row + std::max<int64_t>(*row_count, 0);
        const auto first_rows = [&](const std::string& query, const std::string& order) {
            return "SELECT * FROM (" + query + ") AS MARLIX_FIRST_ROWS ORDER BY " + order +
                   (from_end ? " DESC " : " ") + generate_limit_offset_clause(wanted, 0);
        };
        if (how == "left" || how == "cross") {
            left_query = first_rows(left_node_query, L);
        } else if (how == "right") {
            right_query = first_rows(right_node_query, R);
        } else if ((how == "inner" || how == "outer") && grouped) {
            // Keys are matched to the leading keys with missing keys equal, so that rows of a
            // missing key stay among those of an outer join.
            const bool leading_nulls_equal = nulls_equal || how == "outer";
            std::vector<std::string> leading_keys, leading_key_names, key_conditions;
            std::vector<std::string> right_leading_keys, right_key_conditions;
            for (size_t i = 0; i < quoted_left_keys.size(); ++i) {
                leading_key_names.push_back(format_name("_MARLIX_LEADING_KEY_" + std::to_string(i) + "_"));
                leading_keys.push_back("LEFT_TABLE." + quoted_left_keys[i] + " AS " + leading_key_names.back());
                right_leading_keys.push_back("RIGHT_TABLE." + quoted_right_keys[i] + " AS " + leading_key_names.back());
                key_conditions.push_back(join_key_condition(quoted_left_keys[i], leading_key_names.back(),
                                                            leading_nulls_equal, dtype_of_pair(key_dtypes, i)));
                right_key_conditions.push_back(join_key_condition(leading_key_names.back(), quoted_right_keys[i],
                                                                  leading_nulls_equal, dtype_of_pair(key_dtypes, i)));
            }
            leading_keys_only = true;
            // Whether every key is matched by plain equality, which a planner hashes.
            bool plain_keys = true;
            for (size_t i = 0; i < quoted_left_keys.size(); ++i) {
                plain_keys = plain_keys && (!leading_nulls_equal ||
                                            sql_dialect_detail::key_holds_no_missing_value(dtype_of_pair(key_dtypes, i)));
            }
            const std::string left = "(" + left_node_query + ") AS LEFT_TABLE";
            const std::string right = "(" + right_node_query + ") AS RIGHT_TABLE";
            const std::string limit = generate_limit_offset_clause(wanted, 0);
            // From the end, the keys of the last groups: of the left rows that have a partner,
            // grouped by key, those whose first left row comes last (a grouping reads each left
            // row once, where a test of each row for an earlier one of its key would compare the
            // rows of a key with one another).
            const std::string first_left = format_name(kFirstLeftRow);
            std::vector<std::string> grouped_keys;
            for (const auto& key : quoted_left_keys) grouped_keys.push_back("LEFT_TABLE." + key);
            const auto last_keys = [&](const std::string& left_input, const std::string& right_input) {
                return "SELECT " + join(leading_key_names, ", ") + " FROM (SELECT " + join(leading_keys, ", ") +
                       ", MIN(LEFT_TABLE." + L + ") AS " + first_left + " FROM " + left_input +
                       " WHERE EXISTS (SELECT 1 FROM " + right_input + " WHERE " + join(conditions, " AND ") +
                       ") GROUP BY " + join(grouped_keys, ", ") + ") AS MARLIX_KEYS ORDER BY " + first_left + " DESC " +
                       limit;
            };
            const std::string leading_rows =
                how == "inner" && from_end
                    ? last_keys_near_the_end(last_keys, left_node_query, right_node_query, leading_key_names,
                                             leading_keys, right_leading_keys, grouped_keys, key_conditions,
                                             right_key_conditions, key_dtypes, plain_keys, L, wanted)
                    : how == "inner" ? "SELECT " + join(leading_key_names, ", ") + " FROM (" +
                                           rows_of(join(leading_keys, ", ") + ", LEFT_TABLE." + L, left_node_query,
                                                   right_node_query, "inner") +
                                           ") AS MARLIX_PARTNERED ORDER BY " + L + " " + limit
                                     : "SELECT " + join(leading_keys, ", ") + " FROM " + left + " ORDER BY LEFT_TABLE." +
                                           L + " " + limit;
            left_query = "SELECT LEFT_TABLE.* FROM " + left + " INNER JOIN (SELECT DISTINCT " +
                         join(leading_key_names, ", ") + " FROM (" + leading_rows +
                         ") AS MARLIX_LEADING_ROWS) AS RIGHT_TABLE ON " + join(key_conditions, " AND ");
            if (how == "outer") {
                const std::string partnered = "SELECT RIGHT_TABLE.* FROM " + right + " WHERE EXISTS (SELECT 1 FROM (" +
                                              left_query + ") AS LEFT_TABLE WHERE " + join(conditions, " AND ") + ")";
                const std::string leading_alone = "SELECT " + join(right_leading_keys, ", ") + " FROM " + right +
                                                  " WHERE NOT EXISTS (SELECT 1 FROM " + left + " WHERE " +
                                                  join(conditions, " AND ") + ") ORDER BY RIGHT_TABLE." + R + " " + limit;
                const std::string alone = "SELECT RIGHT_TABLE.* FROM " + right + " INNER JOIN (SELECT DISTINCT " +
                                          join(leading_key_names, ", ") + " FROM (" + leading_alone +
                                          ") AS MARLIX_LEADING_ROWS) AS LEFT_TABLE ON " +
                                          join(right_key_conditions, " AND ");
                right_query = partnered + " UNION ALL " + alone;
                right_is_empty = "NOT EXISTS (SELECT 1 FROM (" + right_node_query + ") AS MARLIX_ANY_ROW)";
            }
        }
    }
    std::vector<std::string> left_key_copies, right_key_copies, left_key_groups, right_key_groups;
    if (grouped) {
        for (size_t i = 0; i < quoted_left_keys.size(); ++i) {
            left_key_copies.push_back(format_name("_MARLIX_LEFT_KEY_" + std::to_string(i) + "_"));
            right_key_copies.push_back(format_name("_MARLIX_RIGHT_KEY_" + std::to_string(i) + "_"));
            inner_columns.push_back("LEFT_TABLE." + quoted_left_keys[i] + " AS " + left_key_copies.back());
            inner_columns.push_back("RIGHT_TABLE." + quoted_right_keys[i] + " AS " + right_key_copies.back());
            left_key_groups.push_back(join_key_group(left_key_copies.back(), dtype_of_pair(key_dtypes, i)));
            right_key_groups.push_back(join_key_group(right_key_copies.back(), dtype_of_pair(key_dtypes, i)));
        }
    }
    std::string rows = rows_of(join(inner_columns, ", "), left_query, right_query, how);
    // An inner join groups its rows of one key together, the keys by their first left row.
    // Where every key can be matched by a hashed equality and is grouped as it stands, each
    // left row takes its key's first row from a grouping of the left rows joined back to them
    // (the left rows of a key that has a partner are all joined): a window partitioning every
    // joined row by its key costs far more, and keeps a later filter from reaching the inputs.
    // Whether the rows were so made; `as_partitioned` asks that each key group as a window
    // partition would (`join_key_group`) where the window form is what the grouping replaces.
    //
    // `ranked` numbers the groups by their first left rows in place of those rows' order values:
    // where the left rows are ordered by arrays of their own keys and the joined rows' order
    // value is an array too, the group's first left row beside the row's own would double the
    // array at every join of a chain.
    const auto with_first_left_rows = [&](bool as_partitioned, bool ranked) {
        if (!grouped || how != "inner") return false;
        const std::string G = format_name(kGroupOfLeft);
        std::vector<std::string> first_keys, first_conditions;
        for (size_t i = 0; i < quoted_left_keys.size(); ++i) {
            const std::string dtype = dtype_of_pair(key_dtypes, i);
            const std::string own = "MARLIX_KEYED." + quoted_left_keys[i];
            const std::string first_key = format_name("_MARLIX_FIRST_KEY_" + std::to_string(i) + "_");
            const std::string first = "MARLIX_FIRST." + first_key;
            first_keys.push_back(quoted_left_keys[i] + " AS " + first_key);
            // A left row of a missing key meets no partner unless missing keys match.
            const bool plain = !nulls_equal || sql_dialect_detail::key_holds_no_missing_value(dtype);
            const bool grouped_alike = !as_partitioned || join_key_group(quoted_left_keys[i], dtype) == quoted_left_keys[i];
            if (!(plain || !matches_missing_keys_apart()) || !grouped_alike) {
                return false;
            }
            first_conditions.push_back(plain ? "(" + own + " = " + first + ")" : generate_equal_null_predicate(own, first, ""));
        }
        const std::string left_with_first =
            "SELECT MARLIX_KEYED.*, MARLIX_FIRST." + G + " FROM (" + left_query + ") AS MARLIX_KEYED INNER JOIN (SELECT " +
            join(first_keys, ", ") + ", " + (ranked ? "ROW_NUMBER() OVER (ORDER BY MIN(" + L + "))" : "MIN(" + L + ")") +
            " AS " + G + " FROM (" + left_query + ") AS MARLIX_KEYED GROUP BY " +
            join(quoted_left_keys, ", ") + ") AS MARLIX_FIRST ON " + join(first_conditions, " AND ");
        rows = rows_of(join(inner_columns, ", ") + ", LEFT_TABLE." + G, left_with_first, right_query, how);
        return true;
    };

    // pandas' order of the merged rows: a left join keeps the left rows' order and a right
    // join the right rows'; an inner join keeps the left keys in the order they first appear
    // and groups the rows of one key together; an outer join does the same and puts the right
    // rows without a partner last, by their keys' first appearance on the right.
    std::string order_expression;
    // Ordered by its keys (`orders_joins_by_key_arrays`), a row's order value is the array of
    // the keys that order it, each side's order value as one element or, where that side is
    // ordered by its keys too, as its own array: arrays compare element by element, so a later
    // sort, a comparison or the fetch puts the rows in pandas' order with no window numbering
    // every joined row. A side without a partner has no order value; the other side's, which
    // no other row shares, orders it.
    const bool by_keys = in_key_order && !row_count && !on_positions && how != "outer" && orders_joins_by_key_arrays();
    // The order keys as columns: the order value the first, the others after it under the
    // names `key_order_column_name` gives, in the order that compares the rows as pandas
    // orders the kind of join (as the arrays below hold them). An inner join's groups come by
    // their first left rows: a left row's order value, or, where the left rows are ordered by
    // several keys, each key of the group's first row (a window within each key's partition,
    // where a number of the groups would sort every joined row).
    std::vector<std::string> order_parts;
    if (by_key_columns && how == "right") {
        order_parts = right_parts;
        order_parts.insert(order_parts.end(), left_parts.begin(), left_parts.end());
    } else if (by_key_columns && grouped) {
        std::vector<std::string> firsts;
        for (size_t i = 0; i < left_parts.size(); ++i) {
            firsts.push_back(format_name("_MARLIX_FIRST_LEFT_KEY_" + std::to_string(i) + "_"));
        }
        std::vector<std::string> windows;
        const std::string partition = "PARTITION BY " + join(left_key_groups, ", ");
        if (left_parts.size() == 1) {
            windows.push_back("MIN(" + L + ") OVER (" + partition + ") AS " + firsts[0]);
        } else {
            for (size_t i = 0; i < left_parts.size(); ++i) {
                windows.push_back("FIRST_VALUE(" + left_parts[i] + ") OVER (" + partition + " ORDER BY " +
                                  join(left_parts, ", ") + ") AS " + firsts[i]);
            }
        }
        rows = "SELECT *, " + join(windows, ", ") + " FROM (" + rows + ") AS " + kJoinedRows;
        order_parts = firsts;
        order_parts.insert(order_parts.end(), left_parts.begin(), left_parts.end());
        order_parts.insert(order_parts.end(), right_parts.begin(), right_parts.end());
    } else if (by_key_columns) {
        order_parts = left_parts;
        order_parts.insert(order_parts.end(), right_parts.begin(), right_parts.end());
    }
    if (by_key_columns) {
        order_expression = order_parts[0];
    } else if (in_any_order && !row_count) {
        // Asked for by a reader that does not follow the rows' order (a sum, a count): the rows
        // are not numbered, which would cost a window over every joined row. Where every row
        // has a left row, its left order value stands in: a planner reorders a chain of joins
        // through projections of bare columns, and a constant column between them stops it.
        order_expression = how == "inner" || how == "left" || how == "cross" ? L : "CAST(0 AS " + bigint_type() + ")";
        // Such a reader reads no label either: an inner join's carry its right row's order
        // value, so that its left and right order values both reach a reader that orders a few
        // of its rows as the numbered join would (a sort's first rows, which find each key's
        // first left row for those rows alone).
        if (how == "inner" && label_columns.empty()) label_columns.push_back(R + " AS " + format_name(kRowLabelsColumn));
    } else if (by_keys && how == "right") {
        order_expression = join_key_order_array({{R, right_in_key_order}, {L, left_in_key_order}});
    } else if (by_keys && grouped) {
        const std::string G = format_name(kGroupOfLeft);
        if (!finds_first_left_rows_by_grouping() || !with_first_left_rows(false, left_in_key_order)) {
            const std::string first = left_in_key_order ? format_name(kFirstLeftRow) : G;
            rows = "SELECT *, MIN(" + L + ") OVER (PARTITION BY " + join(left_key_groups, ", ") + ") AS " + first +
                   " FROM (" + rows + ") AS " + kJoinedRows;
            if (left_in_key_order) {
                // The groups numbered by their first left rows, as the grouping above does.
                rows = "SELECT *, DENSE_RANK() OVER (ORDER BY " + first + ") AS " + G + " FROM (" + rows + ") AS " +
                       kJoinedRows;
            }
        }
        order_expression = join_key_order_array({{G, false}, {L, left_in_key_order}, {R, right_in_key_order}});
    } else if (by_keys) {
        order_expression = join_key_order_array({{L, left_in_key_order}, {R, right_in_key_order}});
    } else if (on_positions) {
        order_expression = "COALESCE(" + L + ", " + R + ")";
    } else if (how == "right") {
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + R + ", " + L + ") - 1";
    } else if (grouped && how == "inner" && finds_first_left_rows_by_grouping() && !leading_keys_only &&
               with_first_left_rows(true, false)) {
        // Over the few rows of the leading keys the window costs less than reading them twice.
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + format_name(kGroupOfLeft) + ", " + L + ", " + R + ") - 1";
    } else if (grouped) {
        const std::string G = format_name(kGroupOfLeft);
        const std::string GR = format_name(kGroupOfRight);
        // pandas groups nothing when one input of an outer join has no rows.
        const std::string right_rows = how == "outer" ? right_is_empty + " OR " : std::string();
        std::string grouping = "SELECT *, CASE WHEN " + right_rows + L + " IS NULL THEN NULL ELSE MIN(" + L +
                               ") OVER (PARTITION BY " + join(left_key_groups, ", ") + ", " + missing_flag(L) +
                               ") END AS " + G;
        std::string order_by = G;
        if (how == "outer") {
            grouping += ", CASE WHEN COUNT(" + L + ") OVER () = 0 THEN NULL ELSE MIN(" + R + ") OVER (PARTITION BY " +
                        join(right_key_groups, ", ") + ", " + missing_flag(L) + ") END AS " + GR;
            order_by = ascending_nulls_last(G) + ", " + GR;
        }
        rows = grouping + " FROM (" + rows + ") AS " + kJoinedRows;
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + order_by + ", " + L + ", " + R + ") - 1";
    } else {
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + L + ", " + R + ") - 1";
    }

    if ((by_keys || by_key_columns) && label_columns.empty()) {
        // Rows ordered by their keys have no positions to label them by: their reader reads no label.
        label_columns.push_back("CAST(0 AS " + bigint_type() + ") AS " + format_name(kRowLabelsColumn));
    }
    for (size_t i = 1; i < order_parts.size(); ++i) {
        label_columns.push_back(order_parts[i] + " AS " + format_name(key_order_column_name(i)));
    }
    return with_inputs_named_once(
        sql_dialect_detail::join_result_statement(*this, select_list, L, R, indicator_clause, order_expression, RES,
                                                  label_columns, rows, first_row,
                                                  from_end ? std::nullopt : row_count),
        left_input_query, right_input_query, names_joined_inputs());
}

std::string SQLDialect::generate_join_asof_command(
    const std::string& left_node_query, const std::vector<std::string>& left_node_columns,
    const std::string& right_node_query, const std::vector<std::string>& right_node_columns,
    const std::vector<std::string>& left_on, const std::vector<std::string>& right_on,
    const std::optional<std::vector<std::string>>& left_by, const std::optional<std::vector<std::string>>& right_by,
    const Value& tolerance, bool allow_exact_matches, const std::string& direction,
    const std::string& left_order_column_name, const std::string& right_order_column_name,
    const std::string& result_order_column_name, const std::string& key_dtype) const {
    const sql_dialect_detail::AsofForms forms{
        [this](const std::string& l, const std::string& r) { return join_key_condition(l, r, true); },
        [&](const std::string& key, bool later) { return asof_moved_key(key, later, tolerance); },
        [&](const std::string& lk, const std::string& rk) { return asof_key_distance(lk, rk, tolerance, key_dtype); },
        [this](const std::string& expr) { return descending_nulls_last(expr); }};
    const auto [conditions, rank] = sql_dialect_detail::asof_conditions_and_rank(
        *this, left_on, right_on, left_by, right_by, !tolerance.is_null(), allow_exact_matches, direction,
        right_order_column_name, forms);
    return sql_dialect_detail::asof_join_statement(*this, left_node_query, left_node_columns, right_node_query,
                                                   right_node_columns, left_order_column_name, right_order_column_name,
                                                   result_order_column_name, conditions, rank);
}

std::string SQLDialect::timedelta_literal(const Timedelta& span) const {
    const int64_t micros = span.ns / 1000;
    const uint64_t magnitude = micros < 0 ? 0 - static_cast<uint64_t>(micros) : static_cast<uint64_t>(micros);
    std::string fraction = std::to_string(magnitude % 1000000);
    fraction.insert(0, 6 - fraction.size(), '0');
    return "INTERVAL '" + std::string(micros < 0 ? "-" : "") + std::to_string(magnitude / 1000000) + "." + fraction +
           "' SECOND";
}

std::string SQLDialect::asof_moved_key(const std::string& key, bool later, const Value& tolerance) const {
    const std::string span =
        tolerance.is<Timedelta>() ? timedelta_literal(tolerance.as<Timedelta>()) : format_value(tolerance);
    return key + (later ? " + " : " - ") + span;
}

std::string SQLDialect::asof_key_distance(const std::string& left_key, const std::string& right_key,
                                          const Value&, const std::string&) const {
    return "ABS(" + left_key + " - " + right_key + ")";
}

}  // namespace marlix
