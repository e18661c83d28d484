// Redshift's numbered rows.

#include "dialects/redshift/redshift_dialect.h"
#include <cstdint>

#include "model/text.h"

namespace marlix {

std::string redshift_dialect::generate_integer_series_query(int64_t count,
                                                            const std::vector<std::string>& column_names) const {
    // Redshift runs generate_series on its leader node only, so a series that meets a table
    // fails: the numbers are the sums of decimal digits, one ten-row table of literals per
    // digit, cut at the count.
    std::vector<std::vector<std::string>> digits;
    for (int digit = 0; digit < 10; ++digit) digits.push_back({std::to_string(digit)});
    std::vector<std::string> tables;
    std::vector<std::string> terms;
    int64_t scale = 1;
    int position = 0;
    do {
        const std::string alias = "MARLIX_DIGITS_" + std::to_string(position);
        tables.push_back(values_table(digits, alias, {"digit"}));
        terms.push_back(scale == 1 ? alias + ".digit" : alias + ".digit * " + std::to_string(scale));
        scale *= 10;
        ++position;
    } while (scale < count && scale <= INT64_MAX / 10);
    std::vector<std::string> items;
    for (const std::string& name : column_names) items.push_back("CAST(series_number AS BIGINT) AS " + format_name(name));
    return "SELECT " + join(items, ", ") + " FROM (SELECT " + join(terms, " + ") + " AS series_number FROM " +
           join(tables, " CROSS JOIN ") + ") AS series WHERE series_number < " + std::to_string(count);
}

}  // namespace marlix
