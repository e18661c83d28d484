// The BigQuery dialect: rows of several inputs stacked (concat along the rows), and the aggregates
// of a pivot's cells.

#include <algorithm>

#include "dialects/bigquery/bigquery_dialect.h"
#include "model/text.h"

namespace marlix {

std::string bigquery_dialect::generate_union_all_query(const std::vector<UnionAllData>& node_data_list,
                                                       const std::vector<std::string>& column_names,
                                                       const std::vector<std::string>& row_labels_column_names,
                                                       const std::string& order_column_name,
                                                       const NamedDTypes& new_dtypes) const {
    // UNION ALL takes a common supertype of each column (INT64 under FLOAT64); a column of
    // objects over one of another dtype would need a type that holds any value.
    std::vector<std::string> wanted(column_names.begin(), column_names.end());
    std::sort(wanted.begin(), wanted.end());
    for (const auto& data : node_data_list) {
        std::vector<std::string> have(data.dtypes.names.begin(), data.dtypes.names.end());
        std::sort(have.begin(), have.end());
        if (have != wanted) {
            raise_runtime_error(ErrorCode::POSTGRES_UNION_ALL_COLUMN_NAME_MISMATCH,
                                "Internal error: node in union has set of column names {" + join(have, ", ") +
                                    "} that are not the same as final column names {" + join(wanted, ", ") + "}");
        }
        for (size_t i = 0; i < data.dtypes.size(); ++i) {
            for (size_t j = 0; j < new_dtypes.size(); ++j) {
                if (new_dtypes.names[j] == data.dtypes.names[i] && new_dtypes.dtypes[j].kind == 'O' &&
                    data.dtypes.dtypes[i].kind != 'O') {
                    raise_not_implemented(not_built_code(), "Marlix Internal Error: BigQuery cannot stack a column of objects on a column of " +
                                                                data.dtypes.dtypes[i].name);
                }
            }
        }
    }
    std::vector<std::string> items = format_names_list(column_names);
    for (const auto& name : row_labels_column_names) items.push_back(format_name(name));
    items.push_back(format_name(order_column_name));
    // Each input's position orders its rows after those of the inputs before it.
    std::vector<std::string> selects;
    for (size_t i = 0; i < node_data_list.size(); ++i) {
        selects.push_back("SELECT " + join(items, ", ") + ", " + std::to_string(i) + " AS " + format_name("_TABLE_ORDER_") +
                          " FROM " + generate_subselect_expression(node_data_list[i].sql));
    }
    return join(selects, " UNION ALL ");
}

std::string bigquery_dialect::count_where(const std::string& condition) const {
    return "COUNTIF(" + condition + ")";
}

std::string bigquery_dialect::value_of_the_row_where(const std::string& value, const std::string& condition) const {
    return "ANY_VALUE(IF(" + condition + ", " + value + ", NULL))";
}

}  // namespace marlix
