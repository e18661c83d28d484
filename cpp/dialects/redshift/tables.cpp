// Redshift's forms of literal tables.

#include "dialects/redshift/redshift_dialect.h"
#include "model/text.h"

namespace marlix {

std::string redshift_dialect::values_table(const std::vector<std::vector<std::string>>& rows, const std::string& alias,
                                           const std::vector<std::string>& columns) const {
    // The first select names the columns; UNION ALL keeps the rows and their order of
    // listing is not relied on.
    std::vector<std::string> selects;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::string> items;
        for (size_t c = 0; c < rows[r].size(); ++c) {
            items.push_back(r == 0 && c < columns.size() ? rows[r][c] + " AS " + columns[c] : rows[r][c]);
        }
        selects.push_back("SELECT " + join(items, ", "));
    }
    return "(" + join(selects, " UNION ALL ") + ") AS " + alias;
}

}  // namespace marlix
