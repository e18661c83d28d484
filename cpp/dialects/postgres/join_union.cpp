// The join statement of the PostgreSQL family: two inputs joined on key pairs, numbered in the
// row order pandas gives a merge.

#include <algorithm>

#include "dialects/base/internal.h"
#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

const std::string kOrderColumn = "_MARLIX_ROW_NUMBER_";
const std::string kRowLabelsColumn = "_MARLIX_ROW_LABELS_";
const std::string kJoinedRows = "JOINED_ROWS";
const std::string kRowsWithoutPartner = "ROWS_WITHOUT_PARTNER";
const std::string kGroupOfLeft = "_MARLIX_LEFT_KEY_GROUP_";
const std::string kGroupOfRight = "_MARLIX_RIGHT_KEY_GROUP_";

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
// one table are written out: PostgreSQL estimates a join of them from the table's statistics,
// which it has none of for rows a WITH holds. (Text that only looks like a join is named, which
// is as right, if slower.)
bool combines_inputs(const std::string& query) {
    return query.find(" JOIN ") != std::string::npos || query.find(" UNION ") != std::string::npos;
}

// `statement`, written over the inputs' names, with an input read in one place (or of one
// table's rows) written there and one read in several named once in a WITH. The statement is
// read for the names before any input goes in: an input's own text may read names of the same
// spelling, its own.
std::string with_inputs_named_once(const std::string& statement, const std::string& left_query,
                                   const std::string& right_query) {
    const std::string left_reader = "SELECT * FROM " + kLeftRows;
    const std::string right_reader = "SELECT * FROM " + kRightRows;
    const bool name_left = occurrences(statement, left_reader) > 1 && combines_inputs(left_query);
    const bool name_right = occurrences(statement, right_reader) > 1 && combines_inputs(right_query);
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

}  // namespace

std::string postgres_dialect::join_key_condition(const std::string& left_key, const std::string& right_key,
                                                 bool nulls_equal, const std::string& key_dtype) const {
    const std::string l = "LEFT_TABLE." + left_key;
    const std::string r = "RIGHT_TABLE." + right_key;
    // Keys of integers or booleans on both sides hold no missing value: plain equality, which
    // the planner estimates from the columns' statistics (a NULL-safe form it cannot, and may
    // then choose a nested loop over the whole inputs).
    const bool holds_no_missing_value = key_dtype == "bool" || (key_dtype.rfind("int", 0) == 0);
    if (!nulls_equal || holds_no_missing_value) return "(" + l + " = " + r + ")";
    // Two missing keys match each other, as in pandas' merge; keys of a known common type in a
    // form PostgreSQL can hash or merge.
    if (!key_dtype.empty() && pg_family::find_type(type_map(), key_dtype)) {
        return generate_equal_null_predicate(l, r, key_dtype);
    }
    return "(" + l + " = " + r + " OR (" + l + " IS NULL AND " + r + " IS NULL))";
}

std::string postgres_dialect::generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                                            const std::string& dtype) const {
    if (const auto db_type =
            dtype.empty() ? std::nullopt : pg_family::find_type(type_map(), dtype)) {
        return "(ARRAY[CAST(" + lhs + " AS " + *db_type + ")] = ARRAY[CAST(" + rhs + " AS " + *db_type + ")])";
    }
    return SQLDialect::generate_equal_null_predicate(lhs, rhs, dtype);
}

namespace {

std::string dtype_of_pair(const std::optional<std::vector<std::string>>& key_dtypes, size_t i) {
    return key_dtypes && i < key_dtypes->size() ? (*key_dtypes)[i] : std::string();
}

}  // namespace

std::string postgres_dialect::joined_rows(const std::string& columns, const std::string& left_node_query,
                                          const std::string& right_node_query, const std::string& how,
                                          const std::string& condition, const std::string& left_order) const {
    const std::string left = "(" + left_node_query + ") AS LEFT_TABLE";
    const std::string right = "(" + right_node_query + ") AS RIGHT_TABLE";
    if (how == "outer") {
        // PostgreSQL runs a full join only on conditions it can hash or merge, and the
        // condition that matches missing keys is neither: the left join, then the right rows
        // that found no partner.
        return "SELECT " + columns + " FROM " + left + " LEFT JOIN " + right + " ON " + condition +
               " UNION ALL SELECT " + columns + " FROM " + right + " LEFT JOIN " + left + " ON " + condition +
               " WHERE LEFT_TABLE." + left_order + " IS NULL";
    }
    return "SELECT " + columns + " FROM " + left + " " + join_keyword(how) + " JOIN " + right +
           (how == "cross" ? std::string() : " ON " + condition);
}

std::string postgres_dialect::joined_rows_matching_missing_keys(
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

std::string postgres_dialect::join_keyword(const std::string& how) {
    return to_upper_ascii(how == "outer" ? std::string("full outer") : how);
}

std::string postgres_dialect::generate_join_command(
    const std::vector<std::string>& select_list, const std::string& left_input_query,
    const std::string& right_input_query, const std::string& how, const std::vector<std::string>& left_on,
    const std::vector<std::string>& right_on, const std::string& left_order_column_name,
    const std::string& right_order_column_name, const std::string& result_order_column_name,
    const std::optional<std::vector<std::string>>& db_index_column_name, bool indicator, bool nulls_equal,
    int64_t first_row, std::optional<int64_t> row_count,
    const std::optional<std::vector<std::string>>& key_dtypes, bool in_any_order, bool in_key_order,
    bool left_in_key_order, bool right_in_key_order) const {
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

    // Where only the first rows are wanted, the join reads only the input rows they come from,
    // and the rows it numbers are the first rows of the whole join in its order. A left or
    // cross join's first n rows come from the first n left rows, a right join's from the first
    // n right rows (each such row makes at least one). An inner join's rows come in groups of
    // one key, by the key's first appearance among the left rows that have a partner: the
    // first n joined rows in the left order hold the keys of the first groups, which make at
    // least n rows, so the left rows of those keys suffice. An outer join keeps every left row
    // in such groups and puts the right rows without a partner after them, grouped the same way
    // by their keys' first appearance on the right: the left rows of the keys of the first n
    // left rows, the right rows of those keys, and the right rows of the keys of the first n
    // right rows without a partner suffice (the last are needed only when the left has fewer
    // than n rows, and otherwise come after the first n).
    std::string left_query = left_node_query, right_query = right_node_query;
    // Whether the right input has no rows, asked of the whole input where only some of its
    // rows are joined.
    std::string right_is_empty = "COUNT(" + R + ") OVER () = 0";
    if (row_count && on_positions) {
        // Joined on positions, the rows keep their inputs' order values: no position to cut at.
        raise_runtime_error(ErrorCode::QUERY_TREE_CLASS_METHOD_NOT_IMPLEMENTED,
                            "Marlix Internal Error: a join on positions is cut by its order values");
    }
    if (row_count) {
        const int64_t wanted = first_row + std::max<int64_t>(*row_count, 0);
        const auto first_rows = [&](const std::string& query, const std::string& order) {
            return "SELECT * FROM (" + query + ") AS MARLIX_FIRST_ROWS ORDER BY " + order + " " +
                   generate_limit_offset_clause(wanted, 0);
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
            const std::string left = "(" + left_node_query + ") AS LEFT_TABLE";
            const std::string right = "(" + right_node_query + ") AS RIGHT_TABLE";
            const std::string limit = generate_limit_offset_clause(wanted, 0);
            const std::string leading_rows =
                how == "inner" ? "SELECT " + join(leading_key_names, ", ") + " FROM (" +
                                     rows_of(join(leading_keys, ", ") + ", LEFT_TABLE." + L, left_node_query,
                                             right_node_query, "inner") +
                                     ") AS MARLIX_PARTNERED ORDER BY " + L + " " + limit
                               : "SELECT " + join(leading_keys, ", ") + " FROM " + left + " ORDER BY LEFT_TABLE." + L +
                                     " " + limit;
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
    std::vector<std::string> left_key_copies, right_key_copies;
    if (grouped) {
        for (size_t i = 0; i < quoted_left_keys.size(); ++i) {
            left_key_copies.push_back(format_name("_MARLIX_LEFT_KEY_" + std::to_string(i) + "_"));
            right_key_copies.push_back(format_name("_MARLIX_RIGHT_KEY_" + std::to_string(i) + "_"));
            inner_columns.push_back("LEFT_TABLE." + quoted_left_keys[i] + " AS " + left_key_copies.back());
            inner_columns.push_back("RIGHT_TABLE." + quoted_right_keys[i] + " AS " + right_key_copies.back());
        }
    }
    std::string rows = rows_of(join(inner_columns, ", "), left_query, right_query, how);

    // pandas' order of the merged rows: a left join keeps the left rows' order and a right
    // join the right rows'; an inner join keeps the left keys in the order they first appear
    // and groups the rows of one key together; an outer join does the same and puts the right
    // rows without a partner last, by their keys' first appearance on the right.
    std::string order_expression;
    // Ordered by its keys, a row's order value is the array of the keys that order it, each
    // side's order value as one element or, where that side is ordered by its keys too, as its
    // own array: arrays compare element by element, so a later sort, a comparison or the fetch
    // puts the rows in pandas' order with no window numbering every joined row. A side without
    // a partner has no order value; the other side's, which no other row shares, orders it.
    const bool by_keys = in_key_order && !row_count && !on_positions && how != "outer" && orders_joins_by_key_arrays();
    const auto key_part = [&](const std::string& order, bool keyed) {
        return keyed ? "COALESCE(" + order + ", CAST(ARRAY[] AS BIGINT[]))" : "ARRAY[CAST(COALESCE(" + order + ", 0) AS BIGINT)]";
    };
    const auto key_array = [&](const std::vector<std::pair<std::string, bool>>& parts) {
        std::string array = key_part(parts[0].first, parts[0].second);
        for (size_t i = 1; i < parts.size(); ++i) array = "ARRAY_CAT(" + array + ", " + key_part(parts[i].first, parts[i].second) + ")";
        return array;
    };
    if (in_any_order && !row_count) {
        // Asked for by a reader that does not follow the rows' order (a sum, a count): the rows
        // are not numbered, which would cost a window over every joined row.
        order_expression = "CAST(0 AS BIGINT)";
    } else if (by_keys && how == "right") {
        order_expression = key_array({{R, right_in_key_order}, {L, left_in_key_order}});
    } else if (by_keys && grouped) {
        // The rows of one key together, the keys by their first left row. Where every key can be
        // matched by a hashed equality, each left row takes its key's first row from a grouping
        // of the left rows joined back to them: a window partitioning every joined row by its
        // key costs far more, and keeps a later filter from reaching the inputs.
        const std::string G = format_name(kGroupOfLeft);
        std::vector<std::string> first_keys, first_conditions;
        bool hashed = true;
        for (size_t i = 0; i < quoted_left_keys.size(); ++i) {
            const std::string own = "MARLIX_KEYED." + quoted_left_keys[i];
            const std::string first = "MARLIX_FIRST." + format_name("_MARLIX_FIRST_KEY_" + std::to_string(i) + "_");
            first_keys.push_back(quoted_left_keys[i] + " AS " + first.substr(std::string("MARLIX_FIRST.").size()));
            // A left row of a missing key meets no partner unless missing keys match.
            const std::string dtype = dtype_of_pair(key_dtypes, i);
            const bool plain = !nulls_equal || dtype == "bool" || dtype.rfind("int", 0) == 0;
            hashed = hashed && (plain || !matches_missing_keys_apart());
            first_conditions.push_back(plain ? "(" + own + " = " + first + ")" : generate_equal_null_predicate(own, first, ""));
        }
        if (hashed) {
            const std::string left_with_first =
                "SELECT MARLIX_KEYED.*, MARLIX_FIRST." + G + " FROM (" + left_query + ") AS MARLIX_KEYED INNER JOIN (SELECT " +
                join(first_keys, ", ") + ", MIN(" + L + ") AS " + G + " FROM (" + left_query + ") AS MARLIX_KEYED GROUP BY " +
                join(quoted_left_keys, ", ") + ") AS MARLIX_FIRST ON " + join(first_conditions, " AND ");
            rows = rows_of(join(inner_columns, ", ") + ", LEFT_TABLE." + G, left_with_first, right_query, how);
        } else {
            rows = "SELECT *, MIN(" + L + ") OVER (PARTITION BY " + join(left_key_copies, ", ") + ") AS " + G + " FROM (" +
                   rows + ") AS " + kJoinedRows;
        }
        order_expression = key_array({{G, left_in_key_order}, {L, left_in_key_order}, {R, right_in_key_order}});
    } else if (by_keys) {
        order_expression = key_array({{L, left_in_key_order}, {R, right_in_key_order}});
    } else if (on_positions) {
        order_expression = "COALESCE(" + L + ", " + R + ")";
    } else if (how == "right") {
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + R + ", " + L + ") - 1";
    } else if (grouped) {
        const std::string G = format_name(kGroupOfLeft);
        const std::string GR = format_name(kGroupOfRight);
        // pandas groups nothing when one input of an outer join has no rows.
        const std::string right_rows = how == "outer" ? right_is_empty + " OR " : std::string();
        const std::string left_rows = "COUNT(" + L + ") OVER () = 0 OR ";
        std::string grouping = "SELECT *, CASE WHEN " + right_rows + L + " IS NULL THEN NULL ELSE MIN(" + L +
                               ") OVER (PARTITION BY " + join(left_key_copies, ", ") + ", " + L + " IS NULL) END AS " + G;
        std::string order_by = G;
        if (how == "outer") {
            grouping += ", CASE WHEN " + left_rows + "FALSE THEN NULL ELSE MIN(" + R + ") OVER (PARTITION BY " +
                        join(right_key_copies, ", ") + ", " + L + " IS NULL) END AS " + GR;
            order_by = G + " NULLS LAST, " + GR;
        }
        rows = grouping + " FROM (" + rows + ") AS " + kJoinedRows;
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + order_by + ", " + L + ", " + R + ") - 1";
    } else {
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + L + ", " + R + ") - 1";
    }

    if (by_keys && label_columns.empty()) {
        // Rows ordered by their keys have no positions to label them by: their reader reads no label.
        label_columns.push_back("CAST(0 AS BIGINT) AS " + format_name(kRowLabelsColumn));
    }
    return with_inputs_named_once(
        sql_dialect_detail::join_result_statement(*this, select_list, L, R, indicator_clause, order_expression, RES,
                                                  label_columns, rows, first_row, row_count),
        left_input_query, right_input_query);
}

std::string postgres_dialect::generate_rows_without_partner_probe(const std::string& left_node_query,
                                                                 const std::string& right_node_query,
                                                                 const std::vector<std::string>& left_on,
                                                                 const std::vector<std::string>& right_on,
                                                                 bool left_rows, bool right_rows, bool nulls_equal,
                                                                 const std::optional<std::vector<std::string>>& key_dtypes) const {
    std::vector<std::string> conditions;
    for (size_t i = 0; i < std::min(left_on.size(), right_on.size()); ++i) {
        conditions.push_back(
            join_key_condition(format_name(left_on[i]), format_name(right_on[i]), nulls_equal, dtype_of_pair(key_dtypes, i)));
    }
    const std::string condition = conditions.empty() ? std::string("TRUE") : join(conditions, " AND ");
    const std::string left = "(" + left_node_query + ") AS LEFT_TABLE";
    const std::string right = "(" + right_node_query + ") AS RIGHT_TABLE";
    // Each test counts the rows without a partner: asked whether one exists, PostgreSQL plans
    // to stop at the first and pairs every row with every other when there is none, while a
    // count is planned as one hashed anti-join.
    const auto flag = [&](bool asked, const std::string& rows, const std::string& partners, const std::string& name) {
        const std::string value = asked ? "CASE WHEN (SELECT COUNT(*) FROM (SELECT 1 FROM " + rows +
                                              " WHERE NOT EXISTS (SELECT 1 FROM " + partners + " WHERE " + condition +
                                              ")) AS " + kRowsWithoutPartner + ") > 0 THEN 1 ELSE 0 END"
                                        : std::string("0");
        return value + " AS " + format_name(name);
    };
    return "SELECT " + flag(left_rows, left, right, "LEFT_ROWS_WITHOUT_PARTNER") + ", " +
           flag(right_rows, right, left, "RIGHT_ROWS_WITHOUT_PARTNER");
}

std::string postgres_dialect::generate_same_unique_labels_probe(const std::string& left_node_query,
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
    // Each test stops at the first row that answers it; the positions are paired by a plain
    // equality, which a full join may use on PostgreSQL.
    const std::string empty = "NOT EXISTS (SELECT 1 FROM (" + left_node_query +
                              ") AS MARLIX_ANY_ROW) OR NOT EXISTS (SELECT 1 FROM (" + right_node_query +
                              ") AS MARLIX_ANY_ROW)";
    const std::string differ = "EXISTS (SELECT 1 FROM " + positioned(left_node_query, left_label, left_order, "LEFT_TABLE") +
                               " FULL OUTER JOIN " + positioned(right_node_query, right_label, right_order, "RIGHT_TABLE") +
                               " ON LEFT_TABLE." + P + " = RIGHT_TABLE." + P + " WHERE LEFT_TABLE." + P +
                               " IS NULL OR RIGHT_TABLE." + P + " IS NULL OR LEFT_TABLE." + K +
                               " IS DISTINCT FROM RIGHT_TABLE." + K + ")";
    const std::string repeated = "EXISTS (SELECT 1 FROM (" + left_node_query + ") AS MARLIX_INPUT GROUP BY " +
                                 format_name(left_label) + " HAVING COUNT(*) > 1)";
    return "SELECT CASE WHEN " + empty + " THEN 1 WHEN " + differ + " THEN 0 WHEN " + repeated +
           " THEN 0 ELSE 1 END AS " + format_name("KEEPS_ROW_ORDER");
}

}  // namespace marlix

namespace marlix {

std::string postgres_dialect::generate_union_all_query(const std::vector<UnionAllData>& node_data_list,
                                                       const std::vector<std::string>& column_names,
                                                       const std::vector<std::string>& row_labels_column_names,
                                                       const std::string& order_column_name,
                                                       const NamedDTypes& new_dtypes) const {
    return sql_dialect_detail::union_all_statement(*this, node_data_list, column_names, row_labels_column_names,
                                                   order_column_name, new_dtypes);
}

}  // namespace marlix

namespace marlix {

std::string postgres_dialect::generate_join_asof_command(
    const std::string& left_node_query, const std::vector<std::string>& left_node_columns,
    const std::string& right_node_query, const std::vector<std::string>& right_node_columns,
    const std::vector<std::string>& left_on, const std::vector<std::string>& right_on,
    const std::optional<std::vector<std::string>>& left_by, const std::optional<std::vector<std::string>>& right_by,
    const Value& tolerance, bool allow_exact_matches, const std::string& direction,
    const std::string& left_order_column_name, const std::string& right_order_column_name,
    const std::string& result_order_column_name) const {
    const sql_dialect_detail::AsofForms forms{
        [this](const std::string& l, const std::string& r) { return join_key_condition(l, r, true); },
        [&](const std::string& key, bool later) { return key + (later ? " + " : " - ") + format_value(tolerance); },
        [](const std::string& lk, const std::string& rk) { return "GREATEST(" + lk + " - " + rk + ", " + rk + " - " + lk + ")"; },
        " NULLS LAST"};
    const auto [conditions, rank] = sql_dialect_detail::asof_conditions_and_rank(
        *this, left_on, right_on, left_by, right_by, !tolerance.is_null(), allow_exact_matches, direction,
        right_order_column_name, forms);
    return sql_dialect_detail::asof_join_statement(*this, left_node_query, left_node_columns, right_node_query,
                                                   right_node_columns, left_order_column_name, right_order_column_name,
                                                   result_order_column_name, conditions, rank);
}

}  // namespace marlix
