// Redshift's probes of a table's contents.

#include "dialects/postgres/support.h"
#include "dialects/redshift/redshift_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// The null-presence probe's tests of `table` as select items, and the WITH they read: one scan
// for a missing value in any column comes before the scans column by column, which run only
// where it finds one.
struct MissingValueTests {
    std::string with;
    std::vector<std::string> items;
};

MissingValueTests missing_value_tests(const redshift_dialect& dialect, const std::string& table,
                                      const std::vector<std::string>& column_names,
                                      const std::optional<std::vector<std::string>>& nan_column_names) {
    std::vector<std::string> tests;
    for (const auto& name : column_names) tests.push_back(dialect.format_name(name) + " IS NULL");
    for (const auto& name : nan_column_names.value_or(std::vector<std::string>{})) {
        tests.push_back(dialect.format_name(name) + " = CAST('NaN' AS DOUBLE PRECISION)");
    }
    MissingValueTests found;
    for (const auto& test : tests) {
        found.items.push_back("CASE WHEN EXISTS (SELECT 1 FROM " + table + " WHERE " + test + ") THEN 1 ELSE 0 END");
    }
    if (found.items.size() < 2) return found;
    for (auto& item : found.items) item = "CASE WHEN (SELECT found FROM MARLIX_ANY_MISSING) THEN " + item + " ELSE 0 END";
    found.with = "WITH MARLIX_ANY_MISSING AS (SELECT EXISTS (SELECT 1 FROM " + table + " WHERE " + join(tests, " OR ") +
                 ") AS found) ";
    return found;
}

}  // namespace

std::string redshift_dialect::generate_null_presence_probe(
    const std::string& table_name, const std::vector<std::string>& column_names,
    const std::optional<std::vector<std::string>>& nan_column_names) const {
    const auto tests = missing_value_tests(*this, format_table_name(table_name), column_names, nan_column_names);
    return tests.with + "SELECT " + join(tests.items, ", ");
}

// One row: whether the table has a row, then a flag per test (1 where the column holds what it
// looks for), then the table's columns, all NULL (joined on FALSE: the client describes them
// without a row of theirs read).
std::string redshift_dialect::generate_read_probe(const std::string& table_name,
                                                  const std::vector<std::string>& column_names,
                                                  const std::optional<std::vector<std::string>>& nan_column_names,
                                                  const std::optional<std::vector<std::string>>& bounded_column_names,
                                                  double) const {
    if (bounded_column_names && !bounded_column_names->empty()) {
        pg_family::refuse("Redshift's read probe tests no magnitude of a column's values");
    }
    const std::string table = format_table_name(table_name);
    auto tests = missing_value_tests(*this, table, column_names, nan_column_names);
    std::vector<std::string> items = {"CASE WHEN EXISTS (SELECT 1 FROM " + table + ") THEN 1 ELSE 0 END"};
    items.insert(items.end(), tests.items.begin(), tests.items.end());
    for (size_t i = 0; i < items.size(); ++i) items[i] += " AS " + format_name("_MARLIX_FOUND_" + std::to_string(i));
    return tests.with + "SELECT * FROM (SELECT " + join(items, ", ") + ") AS MARLIX_FOUND LEFT JOIN (" +
           generate_read_table_metadata_statement(table_name) + ") AS MARLIX_COLUMNS ON " + generate_false_constant();
}

}  // namespace marlix
