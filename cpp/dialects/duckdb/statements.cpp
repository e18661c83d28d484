// The length of a list as DuckDB counts it.

#include "dialects/duckdb/duckdb_dialect.h"

namespace marlix {

// DuckDB's CARDINALITY counts in an unsigned UBIGINT, which overflows below zero (the most
// list items less one of empty lists); ARRAY_LENGTH counts in a BIGINT.
std::string duckdb_dialect::generate_list_length(const std::string& list_expression) const {
    return "ARRAY_LENGTH(" + list_expression + ")";
}

}  // namespace marlix
