// Dropping rows with missing values in the PostgreSQL family, which has no IFF.

#include "dialects/base/internal.h"
#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

std::string postgres_dialect::generate_drop_na_rows_predicate(
        const std::string& how, std::optional<int64_t> thresh,
        const std::optional<std::vector<std::string>>& columns) const {
    if (!thresh || !columns || columns->empty()) return SQLDialect::generate_drop_na_rows_predicate(how, thresh, columns);
    std::vector<std::string> terms;
    for (const auto& column : *columns) terms.push_back("CASE WHEN " + format_name(column) + " IS NULL THEN 0 ELSE 1 END");
    return "WHERE " + join(terms, " + ") + " >= " + std::to_string(*thresh);
}

}  // namespace marlix

namespace marlix {

std::string postgres_dialect::generate_regex_replace_values(const std::string& column, const Value& patterns,
                                                            const Value& values) const {
    return sql_dialect_detail::nested_regex_replace(*this, column, patterns, values, ", 'g'");
}

}  // namespace marlix
