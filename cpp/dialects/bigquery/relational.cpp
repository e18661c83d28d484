// The BigQuery dialect: rows of several inputs stacked (concat along the rows), and the aggregates
// of a pivot's cells.

#include <algorithm>

#include "dialects/bigquery/bigquery_dialect.h"
#include "model/text.h"

namespace marlix {

std::string bigquery_dialect::generate_union_all_query(const std::vector<UnionAllData>& node_data_list,
                                                       const std::vector<std::string>& column_names,
                                                       const std::vector<std::string>& row_labels_column_names,
                                                       const std::string& order_column_name,
                                                       const NamedDTypes& new_dtypes) const {
    // UNION ALL takes a common supertype of each column (INT64 under FLOAT64); a column of
    // objects over one of another dtype would need a type that holds any value.
    std::vector<std::string> wanted(column_names.begin(), column_names.end());
    std::sort(wanted.begin(), wanted.end());
    for (const auto& data : node_data_list) {
        std::vector<std::string> have(data.dtypes.names.begin(), data.dtypes.names.end());
        std::sort(have.begin(), have.end());
        if (have != wanted) {
            raise_runtime_error(ErrorCode::POSTGRES_UNION_ALL_COLUMN_NAME_MISMATCH,
                                "Internal error: node in union has set of column names {" + join(have, ", ") +
                                    "} that are not the same as final column names {" + join(wanted, ", ") + "}");
        }
        for (size_t i = 0; i < data.dtypes.size(); ++i) {
            for (size_t j = 0; j < new_dtypes.size(); ++j) {
                if (new_dtypes.names[j] == data.dtypes.names[i] && new_dtypes.dtypes[j].kind == 'O' &&
                    data.dtypes.dtypes[i].kind != 'O') {
                    raise_not_implemented(not_built_code(), "Marlix Internal Error: BigQuery cannot stack a column of objects on a column of " +
                                                                data.dtypes.dtypes[i].name);
                }
            }
        }
    }
    std::vector<std::string> items = format_names_list(column_names);
    for (const auto& name : row_labels_column_names) items.push_back(format_name(name));
    items.push_back(format_name(order_column_name));
    // Each input's position orders its rows after those of the inputs before it.
    std::vector<std::string> selects;
    for (size_t i = 0; i < node_data_list.size(); ++i) {
        selects.push_back("SELECT " + join(items, ", ") + ", " + std::to_string(i) + " AS " + format_name("_TABLE_ORDER_") +
                          " FROM " + generate_subselect_expression(node_data_list[i].sql));
    }
    return join(selects, " UNION ALL ");
}

std::string bigquery_dialect::count_where(const std::string& condition) const {
    return "COUNTIF(" + condition + ")";
}

std::string bigquery_dialect::value_of_the_row_where(const std::string& value, const std::string& condition) const {
    return "ANY_VALUE(IF(" + condition + ", " + value + ", NULL))";
}

}  // namespace marlix

// The BigQuery dialect: joins, the probe of rows without a partner and the as-of merge.

#include "dialects/base/internal.h"

namespace marlix {

namespace {

const std::string kJoinedRows = "JOINED_ROWS";
const std::string kRowsWithoutPartner = "ROWS_WITHOUT_PARTNER";
const std::string kGroupOfLeft = "_MARLIX_LEFT_KEY_GROUP_";
const std::string kGroupOfRight = "_MARLIX_RIGHT_KEY_GROUP_";

std::string dtype_of_pair(const std::optional<std::vector<std::string>>& key_dtypes, size_t i) {
    return key_dtypes && i < key_dtypes->size() ? (*key_dtypes)[i] : std::string();
}

bool is_float_dtype(const std::string& dtype) { return to_lower_ascii(dtype).rfind("float", 0) == 0; }

}  // namespace

std::string bigquery_dialect::key_match(const std::string& l, const std::string& r, bool nulls_equal,
                                        const std::string& key_dtype) const {
    const bool holds_no_missing_value = key_dtype == "bool" || key_dtype.rfind("int", 0) == 0;
    if (!nulls_equal || holds_no_missing_value) return "(" + l + " = " + r + ")";
    // Two missing keys match, as in pandas' merge: one NULL-safe equality, which BigQuery also
    // takes as the key equality an outer join needs (an OR of two conditions it refuses there).
    return "(" + generate_equal_null_predicate(l, r, key_dtype) + ")";
}

std::string bigquery_dialect::generate_join_command(
    const std::vector<std::string>& select_list, const std::string& left_node_query,
    const std::string& right_node_query, const std::string& how, const std::vector<std::string>& left_on,
    const std::vector<std::string>& right_on, const std::string& left_order_column_name,
    const std::string& right_order_column_name, const std::string& result_order_column_name,
    const std::optional<std::vector<std::string>>& db_index_column_name, bool indicator, bool nulls_equal,
    int64_t first_row, std::optional<int64_t> row_count, const std::optional<std::vector<std::string>>& key_dtypes,
    bool in_any_order, bool, bool, bool) const {
    const auto mapped = [](const std::vector<std::string>& keys, const std::string& order) {
        std::vector<std::string> out;
        for (const auto& key : keys) out.push_back(key == sql_dialect_detail::order_column ? order : key);
        return out;
    };
    const auto left_keys = mapped(left_on, left_order_column_name);
    const auto right_keys = mapped(right_on, right_order_column_name);
    const std::string L = format_name(left_order_column_name);
    const std::string R = format_name(right_order_column_name);

    std::vector<std::string> conditions, quoted_left_keys, quoted_right_keys;
    for (size_t i = 0; i < std::min(left_keys.size(), right_keys.size()); ++i) {
        quoted_left_keys.push_back(format_name(left_keys[i]));
        quoted_right_keys.push_back(format_name(right_keys[i]));
        conditions.push_back(key_match("LEFT_TABLE." + quoted_left_keys.back(), "RIGHT_TABLE." + quoted_right_keys.back(),
                                       nulls_equal, dtype_of_pair(key_dtypes, i)));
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
    // The keys travel under names of their own for the grouping below (a key may be a row-label
    // column, which both inputs may name alike). BigQuery partitions by no FLOAT64: a float key
    // groups by its text, with -0.0 made 0.0 first, as pandas matches them.
    std::vector<std::string> left_key_groups, right_key_groups;
    if (grouped) {
        for (size_t i = 0; i < quoted_left_keys.size(); ++i) {
            const std::string lc = format_name("_MARLIX_LEFT_KEY_" + std::to_string(i) + "_");
            const std::string rc = format_name("_MARLIX_RIGHT_KEY_" + std::to_string(i) + "_");
            inner_columns.push_back("LEFT_TABLE." + quoted_left_keys[i] + " AS " + lc);
            inner_columns.push_back("RIGHT_TABLE." + quoted_right_keys[i] + " AS " + rc);
            const bool by_text = is_float_dtype(dtype_of_pair(key_dtypes, i));
            left_key_groups.push_back(by_text ? "CAST(" + lc + " + 0.0 AS STRING)" : lc);
            right_key_groups.push_back(by_text ? "CAST(" + rc + " + 0.0 AS STRING)" : rc);
        }
    }
    const std::string left = "(" + left_node_query + ") AS LEFT_TABLE";
    const std::string right = "(" + right_node_query + ") AS RIGHT_TABLE";
    const std::string keyword = how == "outer" ? std::string("FULL OUTER") : to_upper_ascii(how);
    std::string rows = "SELECT " + join(inner_columns, ", ") + " FROM " + left + " " + keyword + " JOIN " + right +
                       (how == "cross" ? std::string() : " ON " + (conditions.empty() ? std::string("TRUE") : join(conditions, " AND ")));

    // pandas' order of the merged rows (a left join the left rows', a right join the right
    // rows', an inner or outer join the rows of one key together by the key's first left row,
    // an outer join's right rows without a partner last). GoogleSQL orders no arrays or
    // structs, so the rows are numbered where their order is read.
    std::string order_expression;
    if (in_any_order && !row_count) {
        order_expression = "CAST(0 AS INT64)";
    } else if (on_positions) {
        order_expression = "COALESCE(" + L + ", " + R + ")";
    } else if (how == "right") {
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + R + ", " + L + ") - 1";
    } else if (grouped) {
        const std::string G = format_name(kGroupOfLeft);
        const std::string GR = format_name(kGroupOfRight);
        // pandas groups nothing when one input of an outer join has no rows.
        const std::string right_rows = how == "outer" ? "COUNT(" + R + ") OVER () = 0 OR " : std::string();
        std::string grouping = "SELECT *, CASE WHEN " + right_rows + L + " IS NULL THEN NULL ELSE MIN(" + L +
                               ") OVER (PARTITION BY " + join(left_key_groups, ", ") + ", " + L + " IS NULL) END AS " + G;
        std::string order_by = G;
        if (how == "outer") {
            grouping += ", CASE WHEN COUNT(" + L + ") OVER () = 0 THEN NULL ELSE MIN(" + R + ") OVER (PARTITION BY " +
                        join(right_key_groups, ", ") + ", " + L + " IS NULL) END AS " + GR;
            order_by = G + " NULLS LAST, " + GR;
        }
        rows = grouping + " FROM (" + rows + ") AS " + kJoinedRows;
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + order_by + ", " + L + ", " + R + ") - 1";
    } else {
        order_expression = "ROW_NUMBER() OVER (ORDER BY " + L + ", " + R + ") - 1";
    }
    return sql_dialect_detail::join_result_statement(*this, select_list, L, R, indicator_clause, order_expression,
                                                     format_name(result_order_column_name), label_columns, rows,
                                                     first_row, row_count);
}

std::string bigquery_dialect::generate_rows_without_partner_probe(
    const std::string& left_node_query, const std::string& right_node_query, const std::vector<std::string>& left_on,
    const std::vector<std::string>& right_on, bool left_rows, bool right_rows, bool nulls_equal,
    const std::optional<std::vector<std::string>>& key_dtypes) const {
    std::vector<std::string> conditions;
    for (size_t i = 0; i < std::min(left_on.size(), right_on.size()); ++i) {
        conditions.push_back(key_match("LEFT_TABLE." + format_name(left_on[i]), "RIGHT_TABLE." + format_name(right_on[i]),
                                       nulls_equal, dtype_of_pair(key_dtypes, i)));
    }
    const std::string condition = conditions.empty() ? std::string("TRUE") : join(conditions, " AND ");
    const std::string left = "(" + left_node_query + ") AS LEFT_TABLE";
    const std::string right = "(" + right_node_query + ") AS RIGHT_TABLE";
    // Each side's flag: whether one of its rows has no partner on the other side.
    const auto flag = [&](bool asked, const std::string& rows, const std::string& partners, const std::string& name) {
        const std::string value = asked ? "CASE WHEN EXISTS (SELECT 1 FROM " + rows + " WHERE NOT EXISTS (SELECT 1 FROM " +
                                              partners + " WHERE " + condition + ")) THEN 1 ELSE 0 END"
                                        : std::string("0");
        return value + " AS " + format_name(name);
    };
    return "SELECT " + flag(left_rows, left, right, "LEFT_ROWS_WITHOUT_PARTNER") + ", " +
           flag(right_rows, right, left, "RIGHT_ROWS_WITHOUT_PARTNER");
}

std::string bigquery_dialect::generate_join_asof_command(
    const std::string& left_node_query, const std::vector<std::string>& left_node_columns,
    const std::string& right_node_query, const std::vector<std::string>& right_node_columns,
    const std::vector<std::string>& left_on, const std::vector<std::string>& right_on,
    const std::optional<std::vector<std::string>>& left_by, const std::optional<std::vector<std::string>>& right_by,
    const Value& tolerance, bool allow_exact_matches, const std::string& direction,
    const std::string& left_order_column_name, const std::string& right_order_column_name,
    const std::string& result_order_column_name) const {
    if (!tolerance.is_null() && !tolerance.is<int64_t>() && !tolerance.is<double>() && !tolerance.is<Timedelta>()) {
        raise_not_implemented(ErrorCode::MERGE_OPTION_NOT_IMPLEMENTED,
                              "merge_asof() with a tolerance of " + tolerance.python_str() + " on BigQuery");
    }
    // A span of time moves a DATETIME or TIMESTAMP key by an INTERVAL of whole microseconds, the
    // keys' own unit: rounded down, it bounds keys of whole microseconds as the span does.
    const auto moved = [&](const std::string& key, bool later) {
        const std::string sign = later ? " + " : " - ";
        if (!tolerance.is<Timedelta>()) return key + sign + format_value(tolerance);
        const int64_t ns = tolerance.as<Timedelta>().ns;
        const int64_t micros = ns / 1000 - (ns % 1000 < 0 ? 1 : 0);
        return key + sign + "INTERVAL " + std::to_string(micros) + " MICROSECOND";
    };
    const sql_dialect_detail::AsofForms forms{
        [this](const std::string& l, const std::string& r) {
            return key_match("LEFT_TABLE." + l, "RIGHT_TABLE." + r, true, "");
        },
        moved,
        // Keys of time (which a span of tolerance tells) differ by an INTERVAL, which has no ABS:
        // their distance in microseconds.
        [&](const std::string& lk, const std::string& rk) {
            if (!tolerance.is<Timedelta>()) return "ABS(" + lk + " - " + rk + ")";
            return "ABS(UNIX_MICROS(CAST(" + lk + " AS TIMESTAMP)) - UNIX_MICROS(CAST(" + rk + " AS TIMESTAMP)))";
        },
        " NULLS LAST"};
    const auto [conditions, rank] = sql_dialect_detail::asof_conditions_and_rank(
        *this, left_on, right_on, left_by, right_by, !tolerance.is_null(), allow_exact_matches, direction,
        right_order_column_name, forms);
    return sql_dialect_detail::asof_join_statement(*this, left_node_query, left_node_columns, right_node_query,
                                                   right_node_columns, left_order_column_name, right_order_column_name,
                                                   result_order_column_name, conditions, rank);
}

}  // namespace marlix
