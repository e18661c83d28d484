// DuckDB's join conditions: a hashable form of keys that match when both are missing.

#include "dialects/duckdb/duckdb_dialect.h"

namespace marlix {

std::string duckdb_dialect::join_key_condition(const std::string& left_key, const std::string& right_key,
                                               bool nulls_equal, const std::string&) const {
    return "(LEFT_TABLE." + left_key + (nulls_equal ? " IS NOT DISTINCT FROM " : " = ") + "RIGHT_TABLE." +
           right_key + ")";
}

// DuckDB hashes IS NOT DISTINCT FROM, which PostgreSQL compares as one-element arrays instead.
std::string duckdb_dialect::generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                                          const std::string&) const {
    return lhs + " IS NOT DISTINCT FROM " + rhs;
}

}  // namespace marlix
