// The SQL Server forms of the reshaping statements' group aggregates.

#include "dialects/mssql/mssql_dialect.h"

namespace marlix {

std::string mssql_dialect::count_where(const std::string& condition) const {
    return "SUM(CASE WHEN " + condition + " THEN 1 ELSE 0 END)";
}

std::string mssql_dialect::value_of_the_row_where(const std::string& value, const std::string& condition) const {
    return "MAX(CASE WHEN " + condition + " THEN " + value + " END)";
}

}  // namespace marlix
