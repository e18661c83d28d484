#pragma once
// The dialect of Snowflake. It extends the base dialect and states only where Snowflake's SQL
// differs from it.

#include <string>

#include "dialects/base/sql_dialect.h"

namespace marlix {

class snowflake_dialect : public SQLDialect {
public:
    std::string dialect_display_name() const override { return "Snowflake"; }
};

}  // namespace marlix
