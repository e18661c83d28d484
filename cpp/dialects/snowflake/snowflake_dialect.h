#pragma once
// The dialect of Snowflake. It extends the base dialect and states only where Snowflake's SQL
// differs from it.

#include <optional>
#include <string>
#include <vector>

#include "dialects/base/sql_dialect.h"

namespace marlix {

class snowflake_dialect : public SQLDialect {
public:
    std::string dialect_display_name() const override { return "Snowflake"; }

    // The engine's probe of which columns of a table hold a missing value (engine_statements.cpp).
    std::string generate_null_presence_probe(const std::string& table_name, const std::vector<std::string>& column_names,
                                             const std::optional<std::vector<std::string>>& nan_column_names) const override;
};

}  // namespace marlix
