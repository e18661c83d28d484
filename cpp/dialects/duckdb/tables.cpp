// DuckDB's tables: reads of loaded tables, temporary tables and sequences, CREATE TABLE, the
// statements that load CSV files, Parquet files and registered frames, and category codes as
// struct literals.

#include <algorithm>
#include "dialects/duckdb/duckdb_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

const std::string kOrderColumn = "_MARLIX_ROW_NUMBER_";
const std::string kRowLabelsColumn = "_MARLIX_ROW_LABELS_";
const std::string kTempRowIdColumn = "_MARLIX_TEMP_ROW_ID_";
// DuckDB writes its row-id table in batches of this many ids, whatever the configured limit.
constexpr size_t kValueSize = 2000;

bool is_remote_path(const std::string& path) {
    size_t scheme_end = path.find("://");
    return scheme_end != std::string::npos && to_lower_ascii(path.substr(0, scheme_end)) != "file";
}

}  // namespace

// --- reading loaded tables ------------------------------------------------------------------

std::string duckdb_dialect::generate_read_table_command(const std::string& table_name,
                                                        const std::optional<std::vector<std::string>>& column_list,
                                                        int64_t skipfooter) const {
    const std::string table = format_table_name(table_name);
    const std::string footer = " < (SELECT COUNT(*) FROM " + table + ") - " + std::to_string(skipfooter) + ")";
    if (!column_list) {
        if (skipfooter <= 0) return "SELECT * FROM " + table;
        return "SELECT * FROM " + table + " WHERE (" + format_name(kRowLabelsColumn) + footer;
    }

    // The tables read here are the system's own, loaded once and never deleted from: their row
    // ids run 0, 1, ... in load order, so the row id is the row's position as it stands.
    std::vector<std::string> selected = format_names_list(*column_list);
    auto listed = [&](const std::string& name) {
        return std::find(column_list->begin(), column_list->end(), name) != column_list->end();
    };
    if (!listed(kOrderColumn)) selected.push_back("rowid AS " + format_name(kOrderColumn));
    if (!listed(kRowLabelsColumn)) selected.push_back("rowid AS\n                    " + format_name(kRowLabelsColumn));
    std::string statement = "SELECT " + join(selected, ", ") + " FROM " + table;
    if (skipfooter > 0) statement += " WHERE (rowid" + footer;
    return statement;
}

// --- temporary tables and sequences -----------------------------------------------------------

std::string duckdb_dialect::generate_create_temp_table_with_rowid_command(const std::string& temp_table_name,
                                                                          const std::string& sql_query) const {
    if (is_query_like(sql_query)) return SQLDialect::generate_create_temp_table_with_rowid_command(temp_table_name, sql_query);
    // rowid has gaps after a DELETE; the copy numbers its rows densely from 0 in rowid order.
    return "CREATE TEMP TABLE " + format_table_name(temp_table_name) +
           " AS SELECT * , ROW_NUMBER() OVER (ORDER BY rowid) - 1 AS " + format_name(kOrderColumn) + " FROM " +
           format_table_name(sql_query);
}

std::string duckdb_dialect::generate_create_temp_table_in_order_command(const std::string& temp_table_name,
                                                                        const std::string& sql_query) const {
    // The copy keeps the rows in the order the source delivers them, and its own row ids then
    // number them 0, 1, ...: it needs no order column, and no window numbers its rows.
    const std::string source = is_query_like(sql_query) ? sql_query : "SELECT * FROM " + format_table_name(sql_query);
    return "CREATE TEMP TABLE " + format_table_name(temp_table_name) + " AS " + source;
}

namespace {

// The row-order probe's items: the table's row count, and how many of its row ids are at least
// that count (then that it is read in place, and whether its storage may change from outside). Row ids are distinct and not negative, so none at or above the count means they
// are exactly 0 to count - 1: the row id is the position. Both counts read only the table's
// metadata when nothing was deleted, and the second skips every row group below the count.
std::string rows_beyond_count(const std::string& table) {
    return " FROM " + table + " WHERE rowid >= (SELECT COUNT(*) FROM " + table + ")";
}

// How many attached databases a writer outside this process may change: a local DuckDB file is
// locked against every other writing process, and an in-memory database has none.
std::string shared_storage_item() {
    return "(SELECT COUNT(*) FROM duckdb_databases() WHERE type <> 'duckdb' OR path LIKE 'md:%' OR path LIKE "
           "'%://%')";
}

std::vector<std::string> row_order_items(const std::string& table) {
    return {"(SELECT COUNT(*) FROM " + table + ") AS row_count",
            "(SELECT COUNT(*)" + rows_beyond_count(table) + ") AS beyond_count", "TRUE AS in_place",
            shared_storage_item() + " > 0 AS shared_storage"};
}

// The test of each column: whether it holds a NULL (or, for the NaN columns, a NaN). DuckDB
// answers each from the column's statistics where they rule the value out, and skips the blocks
// whose statistics do; it orders NaN above every number, so an equality with the constant is
// answered from them too.
std::vector<std::string> missing_value_conditions(const duckdb_dialect& dialect,
                                                  const std::vector<std::string>& column_names,
                                                  const std::optional<std::vector<std::string>>& nan_column_names) {
    std::vector<std::string> conditions;
    for (const auto& name : column_names) conditions.push_back(dialect.format_name(name) + " IS NULL");
    for (const auto& name : nan_column_names.value_or(std::vector<std::string>{})) {
        conditions.push_back(dialect.format_name(name) + " = CAST('NaN' AS DOUBLE PRECISION)");
    }
    return conditions;
}

// Whether DuckDB hands the rows of a query without ORDER BY over in the order its tables hold
// them (its `preserve_insertion_order` setting), LIMIT included: true or false.
std::string keeps_insertion_order_item() { return "current_setting('preserve_insertion_order')"; }

}  // namespace

std::string duckdb_dialect::generate_row_order_probe(const std::string& table_name) const {
    return "SELECT " + join(row_order_items(format_table_name(table_name)), ", ");
}

std::string duckdb_dialect::generate_null_presence_probe(
    const std::string& table_name, const std::vector<std::string>& column_names,
    const std::optional<std::vector<std::string>>& nan_column_names) const {
    // One flag per column: 1 where the column holds the value its test looks for.
    const std::string table = format_table_name(table_name);
    std::vector<std::string> items;
    for (const auto& condition : missing_value_conditions(*this, column_names, nan_column_names)) {
        items.push_back("CASE WHEN EXISTS (SELECT 1 FROM " + table + " WHERE " + condition + ") THEN 1 ELSE 0 END");
    }
    return "SELECT " + join(items, ", ");
}

std::string duckdb_dialect::generate_read_probe(const std::string& table_name,
                                                const std::vector<std::string>& column_names,
                                                const std::optional<std::vector<std::string>>& nan_column_names,
                                                const std::optional<std::vector<std::string>>& bounded_column_names,
                                                double magnitude_bound) const {
    // Rows of (fact, value, setting): (0, the row count, whether DuckDB keeps insertion order),
    // (1, how many row ids are at least the count, whether an attached database may change from
    // outside) -- see `row_order_items` and `shared_storage_item` -- then
    // (2 + i, 1, NULL) for each column test i that found its value, and no row for the others.
    // The tests of the bounded columns come after the missing-value tests: each finds a value
    // beyond `magnitude_bound` in magnitude, an infinity among them (NaN, which DuckDB orders
    // above the infinity, is not one). DuckDB answers them from the columns' statistics too.
    // A union of small queries: DuckDB plans the items of one select list as a cross product of
    // their subqueries, which costs it more than the union (about 0.5 ms per column test).
    const std::string table = format_table_name(table_name);
    std::vector<std::string> parts = {
        "SELECT 0, COUNT(*), " + keeps_insertion_order_item() + " FROM " + table,
        "SELECT 1, COUNT(*), " + shared_storage_item() + " > 0" + rows_beyond_count(table)};
    auto conditions = missing_value_conditions(*this, column_names, nan_column_names);
    for (const auto& name : bounded_column_names.value_or(std::vector<std::string>{})) {
        const std::string column = format_name(name);
        conditions.push_back("ABS(" + column + ") > " + format_value(Value{magnitude_bound}) + " AND " + column +
                             " <= " + infinity_literal());
    }
    for (size_t i = 0; i < conditions.size(); ++i) {
        parts.push_back("(SELECT " + std::to_string(2 + i) + ", 1, NULL FROM " + table + " WHERE " + conditions[i] +
                        " LIMIT 1)");
    }
    return join(parts, " UNION ALL ");
}

std::string duckdb_dialect::generate_shared_storage_probe() const {
    return "SELECT " + shared_storage_item() + ", " + keeps_insertion_order_item();
}

std::string duckdb_dialect::generate_physical_row_id() const { return "rowid"; }

std::string duckdb_dialect::generate_row_id_bound(int64_t storage_unit) const {
    // Row ids count rows; a unit of storage here is a vector of 2048 of them.
    return std::to_string(storage_unit * 2048);
}

std::vector<std::string> duckdb_dialect::generate_create_temp_table_for_wherein(const std::string& temp_table_name,
                                                                                const Value& rowids) const {
    pg_family::log_debug(logger_name(), "DuckDB dialect " + temp_table_name);
    if (!rowids.is_list() || rowids.items().empty()) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "A row-id table needs at least one row id");
    }
    const auto& ids = rowids.items();
    const std::string table = format_table_name(temp_table_name);
    const std::string column = format_name(kTempRowIdColumn);
    const std::string pad12 = "\n            ";
    const std::string pad16 = "\n                ";

    std::vector<std::string> statements;
    statements.push_back(pad12 + "CREATE TEMP TABLE " + table + " AS SELECT" + pad12 + column + " FROM VALUES " +
                         rowid_values_text(ids, 0, std::min(kValueSize, ids.size())) + " AS" + pad12 + " TEMPVAL(" +
                         column + ")" + pad12);
    for (size_t begin = kValueSize; begin < ids.size(); begin += kValueSize) {
        const size_t end = std::min(begin + kValueSize, ids.size());
        statements.push_back(pad16 + "INSERT INTO " + table + pad16 + "SELECT " + column + " FROM" + pad16 + "VALUES " +
                             rowid_values_text(ids, begin, end) + "  AS" + pad16 + "TEMPVAL(" + column + ")" + pad16);
    }
    statements.push_back(pad12 + "SELECT " + column + pad12 + "FROM " + table + pad12);
    pg_family::log_debug(logger_name(), "DuckDB dialect return array size " + std::to_string(statements.size()));
    return statements;
}

std::string duckdb_dialect::generate_temporary_sequence(const std::string& sequence_name) const {
    return "CREATE TEMPORARY SEQUENCE " + format_table_name(sequence_name) + " MINVALUE 0";
}

std::string duckdb_dialect::generate_drop_sequence_command(const std::string& sequence_name) const {
    return "DROP SEQUENCE " + format_table_name(sequence_name);
}

// --- tables and loading ---------------------------------------------------------------------

std::string duckdb_dialect::generate_create_table_command(
    const std::string& table_name, const std::vector<std::string>& column_names, const std::vector<DType>& column_types,
    const std::string& order_column_name, const std::optional<DType>& order_column_type, bool is_temp,
    bool is_global_temp, bool) const {
    const std::string table = format_table_name(table_name);
    const std::string keyword = (is_temp && !is_global_temp) ? "CREATE TEMPORARY TABLE " : "CREATE TABLE ";
    std::vector<std::string> columns;
    const size_t count = std::min(column_names.size(), column_types.size());
    for (size_t i = 0; i < count; ++i) {
        columns.push_back(
            format_name(column_names[i]) + " " +
            mapped_column_type(sql_type_for(column_types[i]), column_types[i], ErrorCode::DUCKDB_CREATE_TABLE_FAILED));
    }
    // A temporary table gets no order column: DuckDB's loads number rows by rowid.
    if (!is_temp && !is_global_temp && !order_column_name.empty()) {
        std::optional<std::string> type;
        if (order_column_type) type = postgres_type_for(*order_column_type);
        if (!type) raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "No SQL type for the type of the column '" + order_column_name + "'");
        columns.push_back(format_name(order_column_name) + " " + *type);
    }
    return keyword + " " + table + " ( " + join(columns, ", ") + " )";
}

std::string duckdb_dialect::generate_create_table_for_sp_command(const std::string&, const std::vector<std::string>&,
                                                                 const std::vector<DType>&, const std::string&,
                                                                 const std::optional<DType>&) const {
    // The family's statement numbers rows with an identity column, which DuckDB does not have.
    raise_not_implemented(ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED,
                          "Marlix Internal Error: DuckDB has no identity columns for stored-procedure result tables");
}

std::string duckdb_dialect::generate_load_table_from_csv_command(
    const std::string& file_path, const std::string& table_name, const std::vector<std::string>& column_names,
    const std::vector<DType>& column_types, const std::string& sep, const Value& header, const Value& date_format,
    const Value& na_values, const std::string& on_bad_lines) const {
    std::vector<std::string> layout;
    const size_t count = std::min(column_names.size(), column_types.size());
    for (size_t i = 0; i < count; ++i) {
        auto type = sql_type_for(column_types[i]);
        if (!type) {
            raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                  "No SQL type for the type '" + column_types[i].name + "'");
        }
        layout.push_back(text_literal(format_name(column_names[i])) + " :\n                    " + text_literal(*type));
    }
    std::string skip;
    if (header.is<int64_t>()) skip = ", SKIP = " + std::to_string(header.as<int64_t>() + 1);
    std::string null_option;
    if (na_values.is_list()) {
        std::vector<std::string> markers;
        for (const auto& marker : na_values.items()) markers.push_back(text_literal(marker.python_str()));
        null_option = ", NULLSTR = [" + join(markers, ", ") + "]";
    } else if (!na_values.is_null()) {
        null_option = ", NULLSTR = " + text_literal(na_values.python_str());
    }
    const std::string bad_lines = on_bad_lines == "error" ? "" : ", IGNORE_ERRORS = True";
    // Without a date format DuckDB detects timestamps itself.
    std::string timestamp_format;
    if (!date_format.is_null()) timestamp_format = ", timestampformat=" + text_literal(date_format.python_str());
    return "INSERT INTO " + format_table_name(table_name) + "(" + join(format_names_list(column_names), ", ") +
           ") (SELECT * FROM READ_CSV(" + text_literal(file_path) + timestamp_format + ", DELIM = " + text_literal(sep) +
           " " + skip + " , HEADER = FALSE " + null_option + "  " + bad_lines + " , COLUMNS = {" + join(layout, ", ") +
           "}))";
}

std::string duckdb_dialect::generate_copy_into_table_parquet_command(const std::string& table_name,
                                                                     const std::vector<std::string>& column_names,
                                                                     const std::vector<std::string>& files,
                                                                     bool hive_partitioning) const {
    const std::string columns = join(format_names_list(column_names), ",");
    std::vector<std::string> paths;
    bool remote = false;
    for (const auto& file : files) {
        paths.push_back(text_literal(file));
        remote = remote || is_remote_path(file);
    }
    const std::string insert = "INSERT INTO " + format_table_name(table_name) + " ( " + columns + " )  FROM ( SELECT " +
                               columns + " FROM read_parquet([" + join(paths, ", ") +
                               "], hive_partitioning=" + py_bool_text(hive_partitioning) + ") )";
    // The extension that reads remote files is fetched only when a file is remote, so that
    // local files load without a network.
    return remote ? "INSTALL httpfs; LOAD httpfs; " + insert : insert;
}

std::string duckdb_dialect::generate_create_table_from_dataframe(
    const std::string& table_name, const std::string& dataframe_name,
    const std::vector<std::string>& json_column_names) const {
    // A frame's text column is VARCHAR to DuckDB: the JSON ones are cast, so that the fetch reads
    // them as JSON.
    std::vector<std::string> as_json;
    for (const auto& name : json_column_names) as_json.push_back("CAST(" + format_name(name) + " AS JSON) AS " + format_name(name));
    const std::string replaced = as_json.empty() ? "" : " REPLACE (" + join(as_json, ", ") + ")";
    return "CREATE TEMPORARY TABLE " + format_table_name(table_name) + " AS SELECT *" + replaced + " FROM " +
           format_table_name(dataframe_name);
}

std::string duckdb_dialect::generate_create_table_from_df_command(const std::string& table_name,
                                                                  const std::string& df_name, bool temp) const {
    return std::string("CREATE ") + (temp ? "TEMPORARY" : "") + " TABLE " + format_table_name(table_name) +
           "\n            AS SELECT * FROM " + format_table_name(df_name);
}

// --- category codes ---------------------------------------------------------------------------

std::string duckdb_dialect::generate_category_list_object(const std::string& column_name,
                                                          const Value& category_list) const {
    if (category_list.is_list() && category_list.items().empty()) return "{'_marlix_category': -1 }";
    // DuckDB's ARRAY_POSITION counts from 1 and gives NULL for a value outside the list.
    return "{'_marlix_category': IFNULL(ARRAY_POSITION(" + array_literal(category_list) + ", " +
           format_name(column_name) + "), 0) - 1 }";
}

std::string duckdb_dialect::generate_category_object(const std::string& column_name) const {
    return "{'_marlix_category': DENSE_RANK() OVER (ORDER BY " + format_name(column_name) + ") - 1}";
}

}  // namespace marlix
