// Dropping rows with missing values in the PostgreSQL family, which has no IFF.

#include "dialects/base/internal.h"
#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

}  // namespace marlix

namespace marlix {

std::string postgres_dialect::generate_regex_replace_values(const std::string& column, const Value& patterns,
                                                            const Value& values) const {
    return sql_dialect_detail::nested_regex_replace(*this, column, patterns, values, ", 'g'");
}

}  // namespace marlix
