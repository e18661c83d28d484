// The SQL Server dialect: its join forms (the base writes the join statement), the probes a
// merge asks before it and the as-of merge.
//
// T-SQL differs from the base here in three ways: a WITH cannot stand inside a derived table,
// so each input is written where it is read; a predicate is not a value, so a partition by "is
// missing" is one by IIF(..., 1, 0); and there is no NULLS LAST. The base's key match (an OR
// of two tests) serves, as IS DISTINCT FROM came only in SQL Server 2022, and a full join runs
// on any condition, so an outer join is one FULL OUTER JOIN.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/errors.h"
#include "model/text.h"

namespace marlix {

std::string mssql_dialect::generate_join_command(
    const std::vector<std::string>& select_list, const std::string& left_node_query,
    const std::string& right_node_query, const std::string& how, const std::vector<std::string>& left_on,
    const std::vector<std::string>& right_on, const std::string& left_order_column_name,
    const std::string& right_order_column_name, const std::string& result_order_column_name,
    const std::optional<std::vector<std::string>>& db_index_column_name, bool indicator, bool nulls_equal,
    int64_t first_row, std::optional<int64_t> row_count, const std::optional<std::vector<std::string>>& key_dtypes,
    bool in_any_order, bool in_key_order, bool left_in_key_order, bool right_in_key_order, bool from_end,
    const std::optional<std::vector<std::string>>& left_order_keys,
    const std::optional<std::vector<std::string>>& right_order_keys) const {
    // T-SQL has no other join: the keyword would name none.
    if (how != "inner" && how != "left" && how != "right" && how != "outer" && how != "cross") {
        raise_not_implemented(not_built_code(), "Marlix Internal Error: SQL Server join how=" + how + " not implemented");
    }
    return SQLDialect::generate_join_command(select_list, left_node_query, right_node_query, how, left_on, right_on,
                                             left_order_column_name, right_order_column_name,
                                             result_order_column_name, db_index_column_name, indicator, nulls_equal,
                                             first_row, row_count, key_dtypes, in_any_order, in_key_order,
                                             left_in_key_order, right_in_key_order, from_end, left_order_keys,
                                             right_order_keys);
}

std::string mssql_dialect::last_keys_near_the_end(
    const std::function<std::string(const std::string&, const std::string&)>& last_keys, const std::string& left_query,
    const std::string& right_query, const std::vector<std::string>&, const std::vector<std::string>&,
    const std::vector<std::string>&, const std::vector<std::string>&, const std::vector<std::string>&,
    const std::vector<std::string>&, const std::optional<std::vector<std::string>>&, bool, const std::string&,
    int64_t) const {
    return last_keys("(" + left_query + ") AS LEFT_TABLE", "(" + right_query + ") AS RIGHT_TABLE");
}

// T-SQL has no arrays: each order value is shifted to be non-negative (in a decimal wide enough
// for every BIGINT) and written in 20 digits, so that the texts compare as the tuples of values;
// a key that is itself such a text comes as it is. A missing value comes only after a part that
// no other row shares (a row without a partner), where it decides nothing: it is written as no
// digits. The usual collations compare texts by language rules, a binary one by code point.
std::string mssql_dialect::join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const {
    const std::string shift = std::to_string(static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1);
    std::vector<std::string> texts;
    for (const auto& [column, is_text] : parts) {
        texts.push_back(is_text ? "COALESCE(" + column + ", '')"
                                : "COALESCE(RIGHT('" + std::string(20, '0') + "' + CAST(CAST(" + column +
                                      " AS DECIMAL(20, 0)) + CAST(" + shift +
                                      " AS DECIMAL(20, 0)) AS VARCHAR(20)), 20), '')");
    }
    return "(" + join(texts, " + ") + ") COLLATE Latin1_General_BIN2";
}

std::string mssql_dialect::missing_flag(const std::string& column) const {
    return "IIF(" + column + " IS NULL, 1, 0)";
}

std::string mssql_dialect::ascending_nulls_last(const std::string& column) const {
    return missing_flag(column) + ", " + column;
}

std::string mssql_dialect::generate_rows_without_partner_probe(const std::string& left_node_query,
                                                              const std::string& right_node_query,
                                                              const std::vector<std::string>& left_on,
                                                              const std::vector<std::string>& right_on,
                                                              bool left_rows, bool right_rows, bool nulls_equal,
                                                              const std::optional<std::vector<std::string>>& key_dtypes) const {
    // T-SQL has no boolean literal.
    return rows_without_partner_probe(left_node_query, right_node_query, left_on, right_on, left_rows, right_rows,
                                      nulls_equal, key_dtypes, "1 = 1");
}

std::string mssql_dialect::generate_same_unique_labels_probe(const std::string& left_node_query,
                                                             const std::string& right_node_query,
                                                             const std::string& left_label,
                                                             const std::string& right_label,
                                                             const std::string& left_order,
                                                             const std::string& right_order) const {
    // T-SQL has no IS DISTINCT FROM before SQL Server 2022.
    return same_unique_labels_probe(left_node_query, right_node_query, left_label, right_label, left_order, right_order,
                                    [this](const std::string& l, const std::string& r) {
                                        return "NOT " + generate_equal_null_predicate(l, r, "");
                                    });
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

std::string mssql_dialect::asof_moved_key(const std::string& key, bool later, const Value& tolerance) const {
    if (!tolerance.is<Timedelta>()) return SQLDialect::asof_moved_key(key, later, tolerance);
    const int64_t ns = tolerance.as<Timedelta>().ns;
    return moved_time(key, later ? ns : -ns);
}

std::string mssql_dialect::asof_key_distance(const std::string& left_key, const std::string& right_key,
                                             const Value& tolerance, const std::string& key_dtype) const {
    // T-SQL subtracts no times: their distance is DATEDIFF_BIG's count of nanoseconds, exact
    // for DATETIME2's 100 nanoseconds and for a DATETIMEOFFSET's instants whatever their offsets.
    const bool of_times = tolerance.is<Timedelta>() || key_dtype.rfind("datetime64", 0) == 0;
    if (!of_times && tolerance.is_null() && key_dtype.empty()) {
        raise_not_implemented(not_built_code(), "Marlix Internal Error: SQL Server merge_asof() nearest on keys "
                                                "of an unknown dtype without a tolerance not implemented");
    }
    if (!of_times) return SQLDialect::asof_key_distance(left_key, right_key, tolerance, key_dtype);
    return "ABS(DATEDIFF_BIG(NANOSECOND, " + right_key + ", " + left_key + "))";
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
