// The statement that numbers the rows of a union: by input, then by each input's own order.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

std::string SQLDialect::generate_reassign_order_post_union_command(const std::vector<std::string>& column_names,
                                                                   const std::string& input_node_sql) const {
    std::string o = format_name(std::string(order_column));
    std::string l = format_name(std::string(row_labels_column));
    std::string t = format_name("_TABLE_ORDER_");
    // A union of frames without columns selects the order and labels alone: PostgreSQL refuses
    // the trailing comma of an empty list.
    std::string columns = column_names.empty() ? "" : ",\n                " + join(format_names_list(column_names), ", ");
    return "\n            SELECT\n                " + o + " AS\n                " + l +
           ",\n                ROW_NUMBER() OVER (\n                    ORDER BY " + t + ",\n                    " + o +
           ") -1\n                    AS " + o + columns + "\n            FROM " + generate_subselect_expression(input_node_sql) +
           "\n        ";
}

}  // namespace marlix
