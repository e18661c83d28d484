// The .dt fields DuckDB writes in its own form; it reads the PostgreSQL family's others as
// PostgreSQL does.

#include "dialects/base/internal.h"
#include "dialects/duckdb/duckdb_dialect.h"

namespace marlix {

using namespace sql_dialect_detail;

// A TIMESTAMP_NS column keeps nanoseconds, which the cast to TIMESTAMP would drop; DuckDB's
// nanosecond field counts the whole minute.
std::string duckdb_dialect::generate_dt_nanosecond(const Value& params_list) const {
    const auto& items = map_parameters(params_list);
    const std::string reading =
        items.size() < 2 || items[1].is_null() ? map_column(params_list) : wall_clock(params_list);
    return "CAST(nanosecond(CAST(" + reading + " AS TIMESTAMP_NS)) % 1000 AS INTEGER)";
}

}  // namespace marlix
