// The SQL Server dialect: the matrix product's steps, in the base's portable SQL.

#include "dialects/mssql/mssql_dialect.h"

namespace marlix {

// T-SQL has no LATERAL: each row is crossed with the list of column names and the cell picked
// by name (CROSS APPLY of a VALUES list of the row's cells would say the same, but the checks
// here cannot run it).
std::string mssql_dialect::generate_simple_unpivot(const std::string& input_node_query,
                                                   const std::vector<std::string>& input_query_cols,
                                                   bool transposed) const {
    return cells_picked_by_column_name(input_node_query, input_query_cols, transposed);
}

std::string mssql_dialect::generate_serialized_dot_product_from_unpivot(const std::string& left_table,
                                                                        const std::string& right_table, bool,
                                                                        bool) const {
    return summed_cell_products(left_table, right_table);
}

std::string mssql_dialect::generate_dot_product_matrix(const std::string& input_query,
                                                       const std::vector<std::string>& output_columns) const {
    return cell_products_as_frame(input_query, output_columns);
}

}  // namespace marlix
