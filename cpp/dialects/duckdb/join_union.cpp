// DuckDB's join conditions: a hashable form of keys that match when both are missing; the
// lists that order a join by its keys.

#include "dialects/base/internal.h"
#include "dialects/duckdb/duckdb_dialect.h"
#include "model/text.h"

namespace marlix {

std::string duckdb_dialect::join_key_condition(const std::string& left_key, const std::string& right_key,
                                               bool nulls_equal, const std::string& key_dtype) const {
    // A plain equality where no key can be missing, as the base writes it: DuckDB filters the
    // other side's scan by the keys it hashed for an equality (not for IS NOT DISTINCT FROM).
    const bool missing_keys_meet = nulls_equal && !sql_dialect_detail::key_holds_no_missing_value(key_dtype);
    return "(LEFT_TABLE." + left_key + (missing_keys_meet ? " IS NOT DISTINCT FROM " : " = ") + "RIGHT_TABLE." +
           right_key + ")";
}

// DuckDB hashes IS NOT DISTINCT FROM, which PostgreSQL compares as one-element arrays instead.
std::string duckdb_dialect::generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                                          const std::string&) const {
    return lhs + " IS NOT DISTINCT FROM " + rhs;
}

std::string duckdb_dialect::join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const {
    std::vector<std::string> lists, keys;
    const auto close_keys = [&] {
        if (!keys.empty()) lists.push_back("[" + join(keys, ", ") + "]");
        keys.clear();
    };
    for (const auto& [column, is_list] : parts) {
        if (is_list) {
            close_keys();
            lists.push_back("COALESCE(" + column + ", CAST([] AS BIGINT[]))");
        } else {
            keys.push_back("CAST(COALESCE(" + column + ", 0) AS BIGINT)");
        }
    }
    close_keys();
    return lists.size() == 1 ? lists[0] : "LIST_CONCAT(" + join(lists, ", ") + ")";
}

}  // namespace marlix
