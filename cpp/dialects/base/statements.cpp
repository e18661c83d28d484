// Statements the connections run for themselves: their own transactions, the first row of a
// query, the value of the row before, the length of a list and the longest list of a column,
// and row numbers from a given one, in standard SQL.

#include "dialects/base/sql_dialect.h"

namespace marlix {

std::string SQLDialect::generate_begin_transaction_command() const { return "BEGIN TRANSACTION"; }

std::string SQLDialect::generate_commit_command() const { return "COMMIT"; }

std::string SQLDialect::generate_rollback_command() const { return "ROLLBACK"; }

std::string SQLDialect::generate_first_row_query(const std::string& input_query, const std::string& select_items) const {
    return "WITH INNER_QUERY AS (" + input_query + ") SELECT " + select_items + " FROM INNER_QUERY " +
           generate_limit_offset_clause(1, 0);
}

std::string SQLDialect::generate_previous_row_value(const std::string& quoted_column,
                                                    const std::string& quoted_order_column) const {
    const std::string indent(12, ' ');
    return "\n" + indent + "LAG(" + quoted_column + ", 1)\n" + indent + "OVER (\n" + indent + "    ORDER BY " +
           quoted_order_column + "\n" + indent + ")\n" + indent;
}

std::string SQLDialect::generate_rename_table_command(const std::string& table_name,
                                                     const std::string& new_name) const {
    return "ALTER TABLE " + format_table_name(table_name) + " RENAME TO " + format_name(new_name);
}

std::string SQLDialect::generate_list_length(const std::string& list_expression) const {
    return "CARDINALITY(" + list_expression + ")";
}

std::string SQLDialect::generate_most_list_items_query(const std::string& list_expression,
                                                       const std::string& input_query) const {
    return "SELECT MAX(COALESCE(" + generate_list_length(list_expression) + ", 1)) - 1 FROM " +
           generate_subselect_expression(input_query);
}

std::string SQLDialect::generate_row_number_from(const std::string& quoted_order_column, int64_t first_number) const {
    return "CAST(ROW_NUMBER() OVER (ORDER BY " + quoted_order_column + ") + " + std::to_string(first_number - 1) +
           " AS BIGINT)";
}

}  // namespace marlix
