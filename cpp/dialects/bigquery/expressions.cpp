// The BigQuery dialect: the pieces of expressions that GoogleSQL spells otherwise than standard SQL.

#include "dialects/bigquery/bigquery_dialect.h"
#include "model/text.h"

namespace marlix {

std::string bigquery_dialect::generate_float_result(const std::string& expression) const {
    return "CAST(" + expression + " AS FLOAT64)";
}

std::string bigquery_dialect::generate_float32_result(const std::string& expression) const {
    return "CAST(" + expression + " AS FLOAT64)";
}

std::string bigquery_dialect::generate_null_if_nan(const std::string& expression) const {
    return "IF(IS_NAN(" + expression + "), NULL, " + expression + ")";
}

std::string bigquery_dialect::generate_bitwise_and(const std::string& op_1, const std::string& op_2) const {
    return "((" + op_1 + ") & (" + op_2 + "))";
}

std::string bigquery_dialect::generate_bitwise_or(const std::string& op_1, const std::string& op_2) const {
    return "((" + op_1 + ") | (" + op_2 + "))";
}

std::string bigquery_dialect::generate_bitwise_xor(const std::string& op_1, const std::string& op_2) const {
    return "((" + op_1 + ") ^ (" + op_2 + "))";
}

std::string bigquery_dialect::generate_refused_if_nan(const std::string& expression, const std::string& message) const {
    return "IF(IS_NAN(" + expression + "), ERROR(" + text_literal(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED, message)) +
           "), " + expression + ")";
}

std::string bigquery_dialect::generate_finite_or_null(const std::string& formatted_col) const {
    return "IF(IS_INF(" + formatted_col + "), NULL, " + formatted_col + ")";
}

std::string bigquery_dialect::generate_list_length(const std::string& list_expression) const {
    return "ARRAY_LENGTH(" + list_expression + ")";
}

std::string bigquery_dialect::generate_null_presence_probe(
    const std::string& table_name, const std::vector<std::string>& column_names,
    const std::optional<std::vector<std::string>>& nan_column_names) const {
    const std::string table = format_table_name(table_name);
    std::vector<std::string> items;
    for (const auto& name : column_names) {
        items.push_back("IF(EXISTS (SELECT 1 FROM " + table + " WHERE " + format_name(name) + " IS NULL), 1, 0)");
    }
    for (const auto& name : nan_column_names.value_or(std::vector<std::string>{})) {
        items.push_back("IF(EXISTS (SELECT 1 FROM " + table + " WHERE IS_NAN(" + format_name(name) + ")), 1, 0)");
    }
    return "SELECT " + join(items, ", ");
}

}  // namespace marlix
