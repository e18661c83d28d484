// The PostgreSQL-family dialect: construction, type map, fixed statements, datetime
// arithmetic, array elements, metadata probes and the statements it refuses.

#include "dialects/postgres_dialect.h"

#include "model/text.h"

namespace marlix {

namespace {

// Each constant is a single bit, so several flags travel in one integer and are picked out with &.
// The values have to equal those of Python's re module: IGNORECASE with DOTALL, for example, is 2
// + 16 = 18.
constexpr int64_t kIgnoreCase = 2;  // re.IGNORECASE
constexpr int64_t kMultiline = 8;   // re.MULTILINE
constexpr int64_t kDotAll = 16;     // re.DOTALL

// Takes a finished message, whereas not_built() builds its own from the dialect and operation
// names; both raise the same error code. The noreturn mark lets methods with a return type end in
// this call without a return statement, so raise_not_implemented() must always throw.
[[noreturn]] void refuse(const std::string& message) {
    raise_not_implemented(ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED, message);
}

// Snowflake's staging and session statements have no PostgreSQL counterpart; the Snowflake
// dialect writes them itself.
[[noreturn]] void refuse_snowflake_statement(const std::string& statement) {
    // The argument is placed in the text as it stands: "PUT" gives "Marlix Internal Error:
    // PostgreSQL PUT not implemented".
    refuse("Marlix Internal Error: PostgreSQL " + statement + " not implemented");
}

}  // namespace

// Turns the flag bits into a string of option letters that is never empty and starts with the case
// letter, "i" or "c". For flags = 10 the test against 2 gives "i", the test against 8 adds "m" and
// the test against 16 adds nothing, so the result is "im". Other bits are ignored: 32 alone gives
// "c".
std::string regex_params(int64_t flags) {
    if (flags == 0) return "c";
    std::string letters = (flags & kIgnoreCase) ? "i" : "c";
    if (flags & kMultiline) letters += "m";
    if (flags & kDotAll) letters += "s";
    return letters;
}

// Each constructed object draws its own value from new_uuid4_hex(), so anything built on salt_
// should not be expected to agree between two dialect objects.
postgres_dialect::postgres_dialect() : obfuscate_(false), salt_(pg_family::new_uuid4_hex()) {}

// The map is built on the first call and then shared. Keys are exact spellings, which is why
// "int64" and "Int64" both appear. uint64 goes to NUMERIC(20) because its maximum,
// 18446744073709551615, has 20 digits and exceeds the BIGINT maximum of 9223372036854775807;
// uint32 still fits BIGINT.
const pg_family::TypeMap& postgres_dialect::pandas_type_to_postgres_type_map() {
    // float64 and int64 keep their precision (DOUBLE PRECISION, BIGINT); "date" is any
    // datetime, which PostgreSQL calls TIMESTAMP. Every dtype that a database hands back
    // has an entry, so a frame read from the database can be written back.
    static const pg_family::TypeMap map = {
        {"bool", "BOOLEAN"},
        {"date", "TIMESTAMP"},
        {"datetime64[ms]", "TIMESTAMP"},
        {"datetime64[ns]", "TIMESTAMP"},
        {"datetime", "TIMESTAMP"},
        {"float", "DOUBLE PRECISION"},
        {"float64", "DOUBLE PRECISION"},
        {"int", "BIGINT"},
        {"int8", "BIGINT"},
        {"int16", "BIGINT"},
        {"int32", "BIGINT"},
        {"int64", "BIGINT"},
        {"uint8", "BIGINT"},
        {"str", "TEXT"},
        {"object", "TEXT"},
        {"float32", "REAL"},
        {"datetime64[us]", "TIMESTAMP"},
        {"datetime64[s]", "TIMESTAMP"},
        {"uint16", "BIGINT"},
        {"uint32", "BIGINT"},
        {"uint64", "NUMERIC(20)"},
        {"Int8", "BIGINT"},
        {"Int16", "BIGINT"},
        {"Int32", "BIGINT"},
        {"Int64", "BIGINT"},
        {"UInt8", "BIGINT"},
        {"UInt16", "BIGINT"},
        {"UInt32", "BIGINT"},
        {"UInt64", "NUMERIC(20)"},
        {"Float32", "REAL"},
        {"Float64", "DOUBLE PRECISION"},
        {"boolean", "BOOLEAN"},
        {"string", "TEXT"},
        {"timedelta64[ns]", "INTERVAL"},
        {"timedelta64[us]", "INTERVAL"},
        {"timedelta64[ms]", "INTERVAL"},
        {"timedelta64[s]", "INTERVAL"},
    };
    // The reference stays valid after the return because the map is static.
    return map;
}

// The map has no key for datetimes with a time zone, so TIMESTAMPTZ is passed beside it as a
// separate argument. The result is optional and must be checked before use.
std::optional<std::string> postgres_dialect::postgres_type_for(const DType& dtype) const {
    return pg_family::column_type_for(pandas_type_to_postgres_type_map(), dtype, "TIMESTAMPTZ");
}

// The common end of the methods in unbuilt.cpp. The display name comes from the object, not from a
// fixed "PostgreSQL", so the message names the dialect in use.
void postgres_dialect::not_built(std::string_view operation) const {
    raise_not_built(ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED, dialect_display_name(), operation);
}

// --- fixed statements ---------------------------------------------------------------------

std::string postgres_dialect::generate_get_current_database_command() const { return "SELECT CURRENT_DATABASE()"; }

// PostgreSQL answers NULL when no schema on the search path exists, so the caller should be ready
// for a null result.
std::string postgres_dialect::generate_get_current_schema_command() const { return "SELECT CURRENT_SCHEMA()"; }

// Reports "USE ROLE", the same text as generate_use_role_command, so the message alone does not
// show which of the two was called.
std::string postgres_dialect::generate_use_admin_role_command() const { refuse_snowflake_statement("USE ROLE"); }

// Numbers rows 0, 1, 2 and so on. MINVALUE 0 is needed beside START WITH 0, because an ascending
// sequence has a default minimum of 1 and PostgreSQL rejects a start below it. GENERATED ALWAYS
// makes a plain INSERT that supplies its own value for the column fail.
std::optional<std::string> postgres_dialect::generate_autoincrement_type() const {
    return std::string("bigint GENERATED ALWAYS AS IDENTITY (START WITH 0 MINVALUE 0)");
}

std::string postgres_dialect::generate_abort_detached_queries_command() const {
    refuse_snowflake_statement("ABORT_DETACHED_QUERY");
}

// --- datetime arithmetic and array elements ----------------------------------------------
// Spans arrive as nanoseconds; PostgreSQL intervals hold microseconds.

std::string postgres_dialect::generate_datetime_plus_timedelta(const std::string& datetime_sql,
                                                               const std::string& timedelta_sql) const {
    // Dividing by 1000 turns nanoseconds into microseconds before the interval is scaled:
    // 90000000000 becomes 90000000, which is 90 seconds. With an integer span the division drops
    // the remainder, so 1500 adds 1 microsecond. The inner parentheses make the division apply to
    // the whole span expression, not just its last term.
    return "(" + datetime_sql + " + (" + timedelta_sql + ") / 1000 * INTERVAL '1 microsecond')";
}

std::string postgres_dialect::generate_datetime_minus_timedelta(const std::string& left_sql,
                                                                const std::string& right_sql) const {
    // The right side is a span in nanoseconds, not a datetime; two datetimes go to
    // generate_datetime_minus_datetime. Integer division cuts toward zero, so a span of -1500
    // counts as -1 microsecond.
    return "(" + left_sql + " - (" + right_sql + ") / 1000 * INTERVAL '1 microsecond')";
}

std::string postgres_dialect::generate_datetime_minus_datetime(const std::string& left_sql,
                                                               const std::string& right_sql) const {
    // The difference becomes seconds with a fraction, then nanoseconds: 1.5 seconds gives
    // 1500000000, a span the two methods above accept. ROUND settles any leftover fraction before
    // the cast. BIGINT holds about 292 years of nanoseconds, and a longer difference makes the
    // cast fail.
    return "ROUND(EXTRACT(EPOCH FROM (" + left_sql + ") - (" + right_sql + ")) * 1000000000)::BIGINT";
}

// Writes n expressions, the i-th giving element i of the array as text, or NULL where the array is
// too short. Just the first label is used. An array of two elements with n = 3 yields its two
// elements and then NULL.
std::vector<std::string> postgres_dialect::generate_map_column_expressions(
    const std::vector<std::string>& labels_to_apply_over, int64_t n) const {
    std::vector<std::string> expressions;
    // Must come before front(), which is undefined on an empty vector.
    if (labels_to_apply_over.empty()) return expressions;
    const std::string& array = labels_to_apply_over.front();
    const std::string pad12 = "\n            ";
    const std::string pad16 = "\n                ";
    // The length test uses i and the subscript i + 1: for i = 0 it asks for a length above 0 and
    // reads [1]. COALESCE is there because ARRAY_LENGTH gives NULL for an empty array. When n is
    // zero or negative the loop does not run and the list stays empty.
    for (int64_t i = 0; i < n; ++i) {
        // PostgreSQL arrays count from 1.
        expressions.push_back(pad12 + "CASE WHEN COALESCE(ARRAY_LENGTH(" + array + ", 1), 0)>" + std::to_string(i) +
                              pad16 + "THEN (" + array + ")[" + std::to_string(i + 1) + "]::TEXT" + pad16 +
                              "ELSE NULL END" + pad12);
    }
    return expressions;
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

// The text ends in a semicolon, so it is a complete statement and cannot be nested in another
// query. The alias on the derived table is needed because older PostgreSQL servers reject a
// subquery in FROM without one.
std::string postgres_dialect::generate_select_count_star_statement(const std::string& table) const {
    if (is_query_like(table)) return "SELECT COUNT(*) FROM (" + format_table_name(table) + ") AS MARLIX_INPUT;";
    // A table reference cannot stand in parentheses.
    return "SELECT COUNT(*) FROM " + format_table_name(table) + " AS MARLIX_INPUT;";
}

std::string postgres_dialect::generate_read_table_metadata_statement(const std::string& table_or_query) const {
    // Query text needs its derived-table form here: PostgreSQL's table reference leaves it bare.
    if (is_query_like(table_or_query)) return "SELECT * FROM " + generate_subselect_expression(table_or_query) + " LIMIT 1";
    // LIMIT 1 keeps the probe small, and an empty table still reports its columns, so callers must
    // not count on getting a row.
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

// Calls refuse() directly because the reason differs from that of the Snowflake statements, and it
// names the dialect through dialect_display_name().
std::string postgres_dialect::generate_find_last_altered_time_command(const std::string&, const std::string&,
                                                                      const std::string&) const {
    refuse("There is no reliable way to get the last modified time on " + dialect_display_name());
}

// Shares its message with generate_downsample_index_command, so the text does not tell which of
// the two was reached.
std::string postgres_dialect::generate_downsample_command(const std::string&, const Offset&, const Value&, const Value&,
                                                          double) const {
    refuse("Marlix Internal Error: PostgreSQL downsample not implemented");
}

std::string postgres_dialect::generate_downsample_index_command(const std::string&, const Offset&, const Value&,
                                                                const Value&) const {
    refuse("Marlix Internal Error: PostgreSQL downsample not implemented");
}

std::string postgres_dialect::generate_upsample_command(const std::string&, const Offset&, const Value&, const Value&,
                                                        double, double) const {
    refuse("Marlix Internal Error: PostgreSQL upsample not implemented");
}

// The arguments go unread, so the refusal is the same whether or not the optional first one is
// set.
std::string postgres_dialect::generate_pivot_command(const std::optional<std::string>&, const std::string&,
                                                     const std::string&, const Value&, const std::string&,
                                                     const std::string&, const Value&, bool) const {
    refuse("Marlix Internal Error: PostgreSQL pivot not implemented");
}

}  // namespace marlix
