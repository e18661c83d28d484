// The SQL Server dialect: the statements the connection runs for itself.

#include "dialects/mssql/mssql_dialect.h"

namespace marlix {

// T-SQL names the transaction in its COMMIT and ROLLBACK; the base's bare forms are also read,
// but the spelt-out ones say which statement closes which.
std::string mssql_dialect::generate_commit_command() const { return "COMMIT TRANSACTION"; }

std::string mssql_dialect::generate_rollback_command() const { return "ROLLBACK TRANSACTION"; }

// The id of the transaction a statement runs in (SQL Server 2016 and later).
std::string mssql_dialect::generate_transaction_id_probe() const { return "SELECT CURRENT_TRANSACTION_ID()"; }

// The session's count of open transactions: whether the user has one open, and whether the
// server opened one for a statement (implicit transactions, the client's default).
std::string mssql_dialect::generate_open_transaction_count_probe() const { return "SELECT @@TRANCOUNT"; }

// OBJECT_ID of the table's quoted name: NULL where there is no such table.
std::string mssql_dialect::generate_table_exists_probe(const std::string& table_name) const {
    return "SELECT OBJECT_ID(" + format_value(Value(format_table_name(table_name))) + ")";
}

// OFFSET ... FETCH needs an ORDER BY, which the first row read has none of: TOP.
std::string mssql_dialect::generate_first_row_query(const std::string& input_query,
                                                    const std::string& select_items) const {
    return "SELECT TOP 1 " + select_items + " FROM (" + input_query + ") AS INNER_QUERY";
}

}  // namespace marlix
