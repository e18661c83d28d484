// New row labels held in memory, joined to the rows by their order.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

// Written in BigQuery's form (an array of typed structs); no engine of the system uses it.
std::string SQLDialect::generate_new_row_labels_columns_command(const std::vector<std::string>& new_row_label_column_names,
                                                                const std::vector<std::string>& column_names,
                                                                const std::string& input_node_sql,
                                                                const Value& new_row_labels) const {
    if (new_row_label_column_names.size() > 1) {
        raise_not_implemented(ErrorCode::GENERIC_SQL_MULTI_INDEX_JOIN_NOT_SUPPORTED,
                              "Marlix Internal Error: Multiindex joins are not supported yet");
    }
    std::string n = format_name(new_row_label_column_names.at(0));
    std::string o = format_name(std::string(order_column));
    std::vector<std::string> left_columns;
    for (const auto& col : column_names) left_columns.push_back("LEFT_TABLE." + format_name(col));
    std::vector<std::string> pairs;
    if (const Mapping* labels = mapping_or_none(new_row_labels, "new row labels")) {
        for (size_t i = 0; i < labels->keys.size(); ++i) {
            pairs.push_back("(" + format_value_by_type(labels->keys[i]) + ", " + format_value_by_type(labels->values[i]) +
                            ")");
        }
    }
    return "\n            SELECT\n                LEFT_TABLE." + o + ",\n                RIGHT_TABLE." + n + ", " +
           join(left_columns, ", ") + "\n            FROM (" + input_node_sql +
           ") AS LEFT_TABLE\n            INNER JOIN (\n                SELECT\n                    _ROW_ORDER_VALS_,\n"
           "                    " +
           n + "\n                FROM\n                   UNNEST([STRUCT<_ROW_ORDER_VALS_ INT64,\n                        " +
           n + " INT64>" + join(pairs, ", ") + "])\n            ) AS RIGHT_TABLE\n            ON LEFT_TABLE." + o +
           " = RIGHT_TABLE._ROW_ORDER_VALS_\n        ";
}

}  // namespace marlix
