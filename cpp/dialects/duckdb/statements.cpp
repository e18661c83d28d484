// Lists and the family's statements that DuckDB writes otherwise.

#include "dialects/duckdb/duckdb_dialect.h"

namespace marlix {

// DuckDB's CARDINALITY is the size of a map; a list's is ARRAY_LENGTH.
std::string duckdb_dialect::generate_list_length(const std::string& list_expression) const {
    return "ARRAY_LENGTH(" + list_expression + ")";
}

// DuckDB has no empty select list; its engine uploads by its own loader and never asks.
std::string duckdb_dialect::generate_insert_default_rows_command(const std::string&, int64_t) const {
    not_built("generate_insert_default_rows_command");
}

}  // namespace marlix
