// The SQL Server dialect: set membership and the row predicate of dropna.

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

std::string as_bit(const std::string& predicate) {
    return "CASE WHEN " + predicate + " THEN CAST(1 AS BIT) ELSE CAST(0 AS BIT) END";
}

}  // namespace

// A bit: whether the value is one of the values; a missing value only where they hold one.
std::string mssql_dialect::generate_isin_collection_expression(const std::string& column_name, const DType& column_type,
                                                               const Value& values) const {
    const IsinLiterals isin = isin_literals(column_type, values);
    const std::string quoted = format_name(column_name);
    const std::string missing = quoted + " IS NULL";
    if (isin.literals.empty()) return isin.look_for_null ? as_bit(missing) : generate_false_constant();
    const std::string present = quoted + " IN (" + join(isin.literals, ", ") + ")";
    return as_bit(isin.look_for_null ? "(" + present + " OR " + missing + ")" : present);
}

std::string mssql_dialect::generate_dataframe_isin_series(const std::string& column_name) const {
    return as_bit(format_name(column_name) + " = " + format_name("_MARLIX_ISIN_VALUES_"));
}

std::string mssql_dialect::generate_dataframe_isin_dataframe(const std::string& column_name) const {
    return as_bit(format_name(column_name + "_isin_left") + " = " + format_name(column_name + "_isin_right"));
}

std::string mssql_dialect::generate_drop_na_rows_predicate(const std::string& how, std::optional<int64_t> thresh,
                                                           const std::optional<std::vector<std::string>>& columns) const {
    if (!columns || columns->empty()) return thresh && *thresh > 0 ? "WHERE 1 = 0" : "WHERE 1 = 1";
    std::vector<std::string> terms;
    if (thresh) {
        for (const auto& column : *columns) terms.push_back("IIF(" + format_name(column) + " IS NULL, 0, 1)");
        return "WHERE " + join(terms, " + ") + " >= " + std::to_string(*thresh);
    }
    for (const auto& column : *columns) terms.push_back(format_name(column) + " IS NOT NULL");
    return "WHERE " + join(terms, how == "any" ? " AND " : " OR ");
}

}  // namespace marlix
