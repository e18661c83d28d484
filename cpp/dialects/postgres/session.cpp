// Session, staging and metadata statements. Snowflake's staging and session statements have
// no PostgreSQL counterpart: the family refuses them and the Snowflake dialect writes them.

#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

[[noreturn]] void refuse_snowflake_statement(const std::string& statement) {
    pg_family::refuse("Marlix Internal Error: PostgreSQL " + statement + " not implemented");
}

}  // namespace

// --- fixed statements ---------------------------------------------------------------------

std::string postgres_dialect::generate_get_current_database_command() const { return "SELECT CURRENT_DATABASE()"; }

std::string postgres_dialect::generate_get_current_schema_command() const { return "SELECT CURRENT_SCHEMA()"; }

std::string postgres_dialect::generate_use_admin_role_command() const { refuse_snowflake_statement("USE ROLE"); }

std::string postgres_dialect::generate_abort_detached_queries_command() const {
    refuse_snowflake_statement("ABORT_DETACHED_QUERY");
}

// --- staging, session and metadata statements ---------------------------------------------

std::string postgres_dialect::generate_put_command(const std::string&, const std::string&) const {
    refuse_snowflake_statement("PUT");
}

std::string postgres_dialect::generate_get_command(const std::string&, const std::string&) const {
    refuse_snowflake_statement("GET");
}

std::string postgres_dialect::generate_copy_into_table_command(const std::string&, const std::vector<std::string>&,
                                                               const std::vector<DType>&, const std::string&,
                                                               const Value&, const Value&, const Value&,
                                                               const std::string&) const {
    refuse_snowflake_statement("COPY INTO");
}

std::string postgres_dialect::generate_select_count_star_statement(const std::string& table) const {
    if (is_query_like(table)) return "SELECT COUNT(*) FROM (" + format_table_name(table) + ") AS MARLIX_INPUT;";
    // A table reference cannot stand in parentheses.
    return "SELECT COUNT(*) FROM " + format_table_name(table) + " AS MARLIX_INPUT;";
}

namespace {

// What a table's contents are a function of (see `generate_row_order_probe`).
std::string table_version(const std::string& regclass) {
    return "CASE WHEN pg_current_xact_id_if_assigned() IS NULL THEN " + regclass +
           "::oid::text || ' ' || CURRENT_USER || ' ' || pg_current_snapshot()::text END";
}

}  // namespace

std::string postgres_dialect::generate_table_version_probe(const std::string& table_name) const {
    return "SELECT " + table_version("to_regclass(" + format_value(Value(format_table_name(table_name))) + ")") +
           " AS version";
}

std::string postgres_dialect::generate_row_order_probe(const std::string& table_name) const {
    // One row: no count (PostgreSQL keeps none), no gap test, whether the name is an ordinary
    // table or a materialized view without parts of its own, what the table's contents are a
    // function of, and its rows a page. Two reads that see the same snapshot of committed transactions, as
    // the same role and outside a transaction that wrote, see the same rows of the same
    // table: no write can commit without moving the snapshot. Inside a transaction that
    // wrote, the version is NULL: its own later writes leave the snapshot as it is.
    const std::string regclass = "to_regclass(" + format_value(Value(format_table_name(table_name))) + ")";
    return "SELECT NULL::BIGINT AS row_count, NULL::BIGINT AS beyond_count, "
           "COALESCE((SELECT relkind IN ('r', 'm') AND NOT relhassubclass FROM pg_class WHERE oid = " +
           regclass +
           "), FALSE) AS in_place, " +
           table_version(regclass) + " AS version, "
           // The rows a page as the statistics last found them, where they found any: how many
           // pages a run of the first rows reads first.
           "(SELECT CASE WHEN relpages > 0 AND reltuples > 0 THEN reltuples / relpages END FROM pg_class WHERE oid = " +
           regclass + ") AS rows_per_page, MARLIX_TEXT_ORDER.*, "
           // Whether the table has a row, which reads its first page: pandas places a merge's key
           // columns by whether its left frame has rows, and a count would read every page.
           "EXISTS (SELECT 1 FROM " + format_table_name(table_name) + ") AS has_rows, "
           // The columns declared NOT NULL, from the catalogue: a test for a missing value in
           // one of them needs no scan, and no statement of its own.
           "COALESCE((SELECT ARRAY_AGG(attname::TEXT) FROM pg_attribute WHERE attrelid = " +
           regclass + " AND attnum > 0 AND NOT attisdropped AND attnotnull), ARRAY[]::TEXT[]) AS not_null"
           " FROM (" + generate_text_order_probe(table_name) + ") AS MARLIX_TEXT_ORDER";
}

std::string postgres_dialect::generate_text_order_probe(const std::string& table_name) const {
    // Text is read in code point order unless its collation is "C" or the database's default
    // where that orders by code point (it puts "Z" before "a", as no collation of a language
    // does). Other collations that order by code point ("POSIX", "C.utf8") are read as "C" too:
    // two columns of collations other than the default could not be compared.
    const std::string regclass = "to_regclass(" + format_value(Value(format_table_name(table_name))) + ")";
    const std::string by_code_point = "'Z' < 'a'";
    return "SELECT COALESCE((SELECT ARRAY_AGG(a.attname::TEXT) FROM pg_attribute AS a "
           "JOIN pg_collation AS c ON c.oid = a.attcollation WHERE a.attrelid = " +
           regclass +
           " AND a.attnum > 0 AND NOT a.attisdropped AND NOT CASE WHEN c.collprovider = 'd' THEN " + by_code_point +
           " ELSE c.collprovider = 'c' AND c.collname = 'C' END), "
           "ARRAY[]::TEXT[]) AS unordered_text, " +
           by_code_point + " AS default_in_code_point_order";
}

std::string postgres_dialect::generate_text_in_code_point_order(const std::string& quoted_column) const {
    return quoted_column + " COLLATE \"C\"";
}

std::string postgres_dialect::uploaded_values_type(const std::string& kind) const {
    // psycopg reads each of these types back as the Python objects uploaded: bytes, Decimals
    // (each with its own scale), dates and lists (from JSONB).
    static const std::vector<std::pair<std::string_view, std::string_view>> types = {
        {"bytes", "BYTEA"}, {"decimals", "NUMERIC"}, {"dates", "DATE"}, {"lists", "JSONB"}, {"text", "TEXT"}};
    for (const auto& [name, type] : types) {
        if (name == kind) return std::string(type);
    }
    raise(ExceptionKind::Value, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
          "No column type for uploaded values of the kind '" + kind + "'");
}

std::string postgres_dialect::generate_null_presence_probe(
    const std::string& table_name, const std::vector<std::string>& column_names,
    const std::optional<std::vector<std::string>>& nan_column_names) const {
    // A column declared NOT NULL holds none and is not read: the test of the catalogue comes
    // first, and the scan runs only when it fails. One scan for a missing value in any column
    // comes before the scans column by column, which run only where it finds one: a table
    // without missing values is read once, not once per column (PostgreSQL evaluates each
    // uncorrelated sub-query only when its value is first needed, and a CTE read more than once
    // only once).
    const std::string table = format_table_name(table_name);
    const std::string regclass = "to_regclass(" + format_value(Value(table)) + ")";
    std::vector<std::string> tests;
    std::vector<std::string> items;
    for (const auto& name : column_names) {
        const std::string test = format_name(name) + " IS NULL";
        tests.push_back(test);
        items.push_back("CASE WHEN COALESCE((SELECT attnotnull FROM pg_attribute WHERE attrelid = " + regclass +
                        " AND attname = " + format_value(Value(name)) + "), FALSE) THEN 0 WHEN EXISTS (SELECT 1 FROM " +
                        table + " WHERE " + test + ") THEN 1 ELSE 0 END");
    }
    for (const auto& name : nan_column_names.value_or(std::vector<std::string>{})) {
        const std::string test = format_name(name) + " = CAST('NaN' AS DOUBLE PRECISION)";
        tests.push_back(test);
        items.push_back("CASE WHEN EXISTS (SELECT 1 FROM " + table + " WHERE " + test + ") THEN 1 ELSE 0 END");
    }
    if (items.size() < 2) return "SELECT " + join(items, ", ");
    for (auto& item : items) item = "CASE WHEN (SELECT found FROM MARLIX_ANY_MISSING) THEN " + item + " ELSE 0 END";
    return "WITH MARLIX_ANY_MISSING AS (SELECT EXISTS (SELECT 1 FROM " + table + " WHERE " + join(tests, " OR ") +
           ") AS found) SELECT " + join(items, ", ");
}

std::string postgres_dialect::generate_physical_row_id() const { return "ctid"; }

std::string postgres_dialect::generate_physical_row_id_as_number(const std::string& row_id) const {
    const std::string address = "(CAST(CAST(" + row_id + " AS TEXT) AS POINT))";
    return "(CAST(" + address + "[0] AS BIGINT) * 65536 + CAST(" + address + "[1] AS BIGINT))";
}

std::string postgres_dialect::generate_isin_present_query_expression(const std::string& column_name,
                                                                   const std::string& values_query,
                                                                   const std::string& values_column_name) const {
    // The values under a name of their own, so that the column's name reaches the row tested.
    const std::string value = format_name("_MARLIX_ISIN_VALUE_");
    return "EXISTS (SELECT 1 FROM (SELECT " + format_name(values_column_name) + " AS " + value + " FROM (" +
           values_query + ") AS MARLIX_VALUES) AS MARLIX_VALUES WHERE " + value + " = " + format_name(column_name) + ")";
}

std::string postgres_dialect::generate_row_id_bound(int64_t storage_unit) const {
    // The first address of a page: every row of the pages before it has a smaller one.
    return "'(" + std::to_string(storage_unit) + ",0)'::tid";
}

std::string postgres_dialect::generate_read_table_metadata_statement(const std::string& table_or_query) const {
    // Query text needs its derived-table form here: PostgreSQL's table reference leaves it bare.
    if (is_query_like(table_or_query)) return "SELECT * FROM " + generate_subselect_expression(table_or_query) + " LIMIT 1";
    return "SELECT * FROM " + format_table_name(table_or_query) + " LIMIT 1";
}

std::string postgres_dialect::generate_use_warehouse_command(const std::string&) const {
    refuse_snowflake_statement("USE WAREHOUSE");
}

std::string postgres_dialect::generate_use_database_command(const std::string&) const {
    refuse_snowflake_statement("USE DATABASE");
}

std::string postgres_dialect::generate_use_schema_command(const std::string&) const {
    refuse_snowflake_statement("USE SCHEMA");
}

std::string postgres_dialect::generate_use_role_command(const std::string&) const { refuse_snowflake_statement("USE ROLE"); }

std::string postgres_dialect::generate_query_timeout_command(const Value&) const {
    refuse_snowflake_statement("STATEMENT_TIMEOUT_IN_SECONDS");
}

std::string postgres_dialect::generate_find_last_altered_time_command(const std::string&, const std::string&,
                                                                      const std::string&) const {
    pg_family::refuse("There is no reliable way to get the last modified time on " + dialect_display_name());
}

}  // namespace marlix
