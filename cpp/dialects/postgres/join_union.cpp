// The PostgreSQL family's join forms: keys that match when both are missing in a form
// PostgreSQL can hash or merge, joins ordered by arrays of their keys, and the probes a merge
// asks before it.

#include <algorithm>

#include "dialects/base/internal.h"
#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

const std::string kRowsWithoutPartner = "ROWS_WITHOUT_PARTNER";

}  // namespace

std::string postgres_dialect::join_key_condition(const std::string& left_key, const std::string& right_key,
                                                 bool nulls_equal, const std::string& key_dtype) const {
    // Two missing keys match each other, as in pandas' merge; keys of a known common type in a
    // form PostgreSQL can hash or merge (the base's OR of two tests it can neither).
    if (nulls_equal && !sql_dialect_detail::key_holds_no_missing_value(key_dtype) && !key_dtype.empty() &&
        pg_family::find_type(type_map(), key_dtype)) {
        return generate_equal_null_predicate("LEFT_TABLE." + left_key, "RIGHT_TABLE." + right_key, key_dtype);
    }
    return SQLDialect::join_key_condition(left_key, right_key, nulls_equal, key_dtype);
}

std::string postgres_dialect::generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                                            const std::string& dtype) const {
    if (const auto db_type =
            dtype.empty() ? std::nullopt : pg_family::find_type(type_map(), dtype)) {
        return "(ARRAY[CAST(" + lhs + " AS " + *db_type + ")] = ARRAY[CAST(" + rhs + " AS " + *db_type + ")])";
    }
    return SQLDialect::generate_equal_null_predicate(lhs, rhs, dtype);
}

std::string postgres_dialect::join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const {
    const auto key_part = [](const std::pair<std::string, bool>& part) {
        return part.second ? "COALESCE(" + part.first + ", CAST(ARRAY[] AS BIGINT[]))"
                           : "ARRAY[CAST(COALESCE(" + part.first + ", 0) AS BIGINT)]";
    };
    std::string array = key_part(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) array = "ARRAY_CAT(" + array + ", " + key_part(parts[i]) + ")";
    return array;
}

std::string postgres_dialect::generate_rows_without_partner_probe(const std::string& left_node_query,
                                                                 const std::string& right_node_query,
                                                                 const std::vector<std::string>& left_on,
                                                                 const std::vector<std::string>& right_on,
                                                                 bool left_rows, bool right_rows, bool nulls_equal,
                                                                 const std::optional<std::vector<std::string>>& key_dtypes) const {
    // Each test counts the rows without a partner: asked whether one exists, PostgreSQL plans
    // to stop at the first and pairs every row with every other when there is none, while a
    // count is planned as one hashed anti-join.
    return rows_without_partner_probe(
        left_node_query, right_node_query, left_on, right_on, left_rows, right_rows, nulls_equal, key_dtypes, "TRUE",
        [](const std::string& rows) { return "(SELECT COUNT(*) FROM (" + rows + ") AS " + kRowsWithoutPartner + ") > 0"; });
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

std::string postgres_dialect::asof_key_distance(const std::string& left_key, const std::string& right_key,
                                                const Value&, const std::string&) const {
    return "GREATEST(" + left_key + " - " + right_key + ", " + right_key + " - " + left_key + ")";
}

}  // namespace marlix
