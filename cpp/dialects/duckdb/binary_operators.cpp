// DuckDB forms of the pieces of binary operations that differ from the PostgreSQL family's.

#include "dialects/duckdb/duckdb_dialect.h"

namespace marlix {

std::string duckdb_dialect::generate_division(const std::string& dividend, const std::string& divisor) const {
    return dividend + " / " + divisor;
}

}  // namespace marlix
