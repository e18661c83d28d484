// Redshift's forms of literal tables, of a table's cells listed as rows, and of category codes.

#include "dialects/redshift/redshift_dialect.h"
#include "model/text.h"

namespace marlix {

std::string redshift_dialect::generate_category_list_object(const std::string& column_name,
                                                            const Value& category_list) const {
    // A value outside the list (or missing) is code -1, as pandas gives it.
    const std::string position = generate_category_position(format_name(column_name), category_list);
    return json_object_function() + "('_marlix_category', COALESCE(" + position + ", -1))";
}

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

// The family crosses each row with a LATERAL list of its cells; Redshift has neither, so each
// row is crossed with the list of column names, and the cell picked by name.
std::string redshift_dialect::generate_simple_unpivot(const std::string& input_node_query,
                                                      const std::vector<std::string>& input_query_cols,
                                                      bool transposed) const {
    return cells_picked_by_column_name(input_node_query, input_query_cols, transposed);
}

}  // namespace marlix
