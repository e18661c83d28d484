// Statements of the Snowflake engine connection that differ from the PostgreSQL family's.

#include "dialects/snowflake/snowflake_dialect.h"

namespace marlix {

// The family's probe reads PostgreSQL's catalogue (to_regclass, pg_attribute); Snowflake has
// neither, so each column is scanned as the base dialect writes it.
std::string snowflake_dialect::generate_null_presence_probe(
    const std::string& table_name, const std::vector<std::string>& column_names,
    const std::optional<std::vector<std::string>>& nan_column_names) const {
    return SQLDialect::generate_null_presence_probe(table_name, column_names, nan_column_names);
}

}  // namespace marlix
