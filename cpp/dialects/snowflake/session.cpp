// Snowflake: the session set-up, the USE statements, the open transaction, the one-row probe,
// the row count and the time a table was last altered.

#include <cmath>

#include "dialects/snowflake/snowflake_dialect.h"
#include "model/text.h"

namespace marlix {

std::string snowflake_dialect::generate_get_current_database_command() const { return "SELECT CURRENT_DATABASE()"; }

std::string snowflake_dialect::generate_get_current_schema_command() const { return "SELECT CURRENT_SCHEMA()"; }

// CURRENT_TRANSACTION() is the id of the session's open transaction, NULL outside one (a
// session holds one transaction at most).
std::string snowflake_dialect::generate_open_transaction_count_probe() const {
    return "SELECT IFF(CURRENT_TRANSACTION() IS NULL, 0, 1)";
}

std::string snowflake_dialect::generate_query_timeout_command(const Value& query_timeout) const {
    // A whole number of seconds; anything else is not a time-out.
    std::string seconds;
    if (query_timeout.is<int64_t>() || query_timeout.is<uint64_t>()) {
        seconds = query_timeout.python_str();
    } else if (query_timeout.is<double>() && std::isfinite(query_timeout.as<double>()) &&
               query_timeout.as<double>() == std::floor(query_timeout.as<double>())) {
        seconds = std::to_string(static_cast<int64_t>(query_timeout.as<double>()));
    } else {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                          "A query time-out must be a whole number of seconds, got " + query_timeout.python_str());
    }
    return "ALTER SESSION SET STATEMENT_TIMEOUT_IN_SECONDS=" + seconds;
}

// The tag is a text: a double-quoted one would be an identifier.
std::string snowflake_dialect::generate_query_tag_command() const { return "ALTER SESSION SET QUERY_TAG='MARLIX QUERY'"; }

std::string snowflake_dialect::generate_abort_detached_queries_command() const {
    return "ALTER SESSION SET ABORT_DETACHED_QUERY=TRUE;";
}

std::string snowflake_dialect::generate_use_warehouse_command(const std::string& warehouse_name) const {
    return "USE WAREHOUSE " + format_name(warehouse_name) + ";";
}

std::string snowflake_dialect::generate_use_database_command(const std::string& database_name) const {
    return "USE DATABASE " + format_name(database_name) + ";";
}

std::string snowflake_dialect::generate_use_schema_command(const std::string& schema_name) const {
    return "USE SCHEMA " + format_name(schema_name) + ";";
}

std::string snowflake_dialect::generate_use_role_command(const std::string& role_name) const {
    return "USE ROLE " + format_name(role_name) + ";";
}

std::string snowflake_dialect::generate_use_admin_role_command() const { return "USE ROLE SYSADMIN;"; }

std::string snowflake_dialect::generate_read_table_metadata_statement(const std::string& table_or_query) const {
    return "SELECT * FROM " + format_table_name(table_or_query) + " LIMIT 1";
}

std::string snowflake_dialect::generate_select_count_star_statement(const std::string& table) const {
    return "SELECT COUNT(*) FROM " + format_table_name(table) + ";";
}

std::string snowflake_dialect::generate_find_last_altered_time_command(const std::string& database_name,
                                                                       const std::string& schema_name,
                                                                       const std::string& table_name) const {
    // Equality with literals, not LIKE: an "_" in a name would match other tables, and the
    // first row found could be another table's time.
    return "SELECT LAST_ALTERED FROM INFORMATION_SCHEMA.\"TABLES\" WHERE TABLE_CATALOG = " +
           text_literal(database_name) + " AND TABLE_SCHEMA = " + text_literal(schema_name) +
           " AND TABLE_NAME = " + text_literal(table_name);
}

}  // namespace marlix
