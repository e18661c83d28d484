// Redshift's probes of a table's contents.

#include "dialects/redshift/redshift_dialect.h"
#include "model/text.h"

namespace marlix {

std::string redshift_dialect::generate_null_presence_probe(
    const std::string& table_name, const std::vector<std::string>& column_names,
    const std::optional<std::vector<std::string>>& nan_column_names) const {
    // One scan for a missing value in any column comes before the scans column by column,
    // which run only where it finds one.
    const std::string table = format_table_name(table_name);
    std::vector<std::string> tests;
    for (const auto& name : column_names) tests.push_back(format_name(name) + " IS NULL");
    for (const auto& name : nan_column_names.value_or(std::vector<std::string>{})) {
        tests.push_back(format_name(name) + " = CAST('NaN' AS DOUBLE PRECISION)");
    }
    std::vector<std::string> items;
    for (const auto& test : tests) {
        items.push_back("CASE WHEN EXISTS (SELECT 1 FROM " + table + " WHERE " + test + ") THEN 1 ELSE 0 END");
    }
    if (items.size() < 2) return "SELECT " + join(items, ", ");
    for (auto& item : items) item = "CASE WHEN (SELECT found FROM MARLIX_ANY_MISSING) THEN " + item + " ELSE 0 END";
    return "WITH MARLIX_ANY_MISSING AS (SELECT EXISTS (SELECT 1 FROM " + table + " WHERE " + join(tests, " OR ") +
           ") AS found) SELECT " + join(items, ", ");
}

}  // namespace marlix
