// The BigQuery dialect: counts, probes, CREATE / INSERT / DROP statements, the last-change query
// and the session temporary tables of long sub-queries and row-id filters.

#include <algorithm>

#include "dialects/base/internal.h"
#include "dialects/bigquery/bigquery_dialect.h"
#include "dialects/postgres/support.h"
#include "model/text.h"

namespace marlix {

namespace {

constexpr std::string_view kLogger = "marlix.engines.bigquery.bigquery_dialect";
const std::string kRowLabelsColumn = "_MARLIX_ROW_LABELS_";
const std::string kTempRowIdColumn = "_MARLIX_TEMP_ROW_ID_";
// Row ids per statement of a row-id table.
constexpr size_t kValueSize = 2000;

// A multi-line statement: each line after its own indentation, the text beginning with a line
// break and ending with one and `indent` blanks.
std::string layout(const std::vector<std::pair<int, std::string>>& lines, int indent) {
    std::string out;
    for (const auto& [line_indent, text] : lines) out += "\n" + std::string(static_cast<size_t>(line_indent), ' ') + text;
    return out + "\n" + std::string(static_cast<size_t>(indent), ' ');
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The project that runs the query is BigQuery's database, the session's default dataset its
// schema (NULL where none is set).
std::string bigquery_dialect::generate_get_current_database_command() const { return "SELECT @@project_id"; }

std::string bigquery_dialect::generate_get_current_schema_command() const { return "SELECT @@dataset_id"; }

// A category's code as the tagged JSON the fetch reads: its position in the list, -1 for a value
// outside it or a missing one, as pandas gives it.
std::string bigquery_dialect::generate_category_list_object(const std::string& column_name,
                                                            const Value& category_list) const {
    const std::string position = generate_category_position(format_name(column_name), category_list);
    return "JSON_OBJECT('_marlix_category', COALESCE(" + position + ", -1))";
}

// The codes of categories in the order of their values: the dense rank among the distinct ones.
std::string bigquery_dialect::generate_category_object(const std::string& column_name) const {
    return "JSON_OBJECT('_marlix_category', DENSE_RANK() OVER (ORDER BY " + format_name(column_name) + ") - 1)";
}

std::string bigquery_dialect::generate_select_count_star_statement(const std::string& table) const {
    return "SELECT COUNT(*) FROM " + format_table_name(table);
}

std::string bigquery_dialect::generate_read_table_metadata_statement(const std::string& table_or_query) const {
    return "SELECT * FROM " + format_table_name(table_or_query) + " LIMIT 1";
}

std::string bigquery_dialect::values_table(const std::vector<std::vector<std::string>>& rows, const std::string& alias,
                                          const std::vector<std::string>& columns) const {
    std::vector<std::string> structs;
    for (const auto& row : rows) {
        std::vector<std::string> fields;
        for (size_t i = 0; i < row.size() && i < columns.size(); ++i) fields.push_back(row[i] + " AS " + columns[i]);
        structs.push_back("STRUCT(" + join(fields, ", ") + ")");
    }
    return "(SELECT * FROM UNNEST([" + join(structs, ", ") + "])) AS " + alias;
}

std::string bigquery_dialect::generate_literal_rows_query(const Value& rows,
                                                          const std::vector<std::string>& column_names) const {
    std::vector<std::string> structs;
    for (const auto& row : rows.items()) {
        std::vector<std::string> fields;
        const auto& items = row.items();
        for (size_t i = 0; i < items.size() && i < column_names.size(); ++i) {
            fields.push_back(items[i].text() + " AS " + format_name(column_names[i]));
        }
        structs.push_back("STRUCT(" + join(fields, ", ") + ")");
    }
    return "SELECT * FROM UNNEST([" + join(structs, ", ") + "])";
}

std::string bigquery_dialect::generate_limit_offset_clause(std::optional<int64_t> limit, int64_t offset) const {
    if (offset > 0 && !limit) return "LIMIT 9223372036854775807 OFFSET " + std::to_string(offset);
    return SQLDialect::generate_limit_offset_clause(limit, offset);
}

std::string bigquery_dialect::generate_create_table_command(
    const std::string& table_name, const std::vector<std::string>& column_names, const std::vector<DType>& column_types,
    const std::string& order_column_name, const std::optional<DType>& order_column_type, bool is_temp,
    bool is_global_temp, bool for_csv) const {
    const std::string head = (is_temp && !is_global_temp && !for_csv) ? "CREATE TEMPORARY TABLE " : "CREATE TABLE ";
    std::vector<std::string> columns;
    const size_t count = std::min(column_names.size(), column_types.size());
    for (size_t i = 0; i < count; ++i) {
        // A table of the user's has its columns named by what the user reads them by: a name
        // BigQuery holds as no column name is refused, never written under a name of the
        // system's (as the system's own tables are, by format_name).
        if (!is_temp && !holds_column_name(column_names[i])) {
            raise_not_implemented(ErrorCode::BIGQUERY_COLUMN_NAME_NOT_HELD,
                                  "BigQuery holds no column named " + py_str_repr(column_names[i]) +
                                      ": its column names take letters, marks, numbers, underscores, dashes, blanks "
                                      "and & % = + : ' < > # | only, up to 300 characters, and none starts with "
                                      "_TABLE_, _FILE_, _PARTITION, _ROW_TIMESTAMP, __ROOT__ or _COLIDENTIFIER (nor "
                                      "_MARLIX_NAME_ or _MARLIX_DIGEST_, which stand for names it does not hold)");
        }
        auto type = bigquery_type_for(column_types[i]);
        if (!type) {
            MarlixException error(ExceptionKind::Runtime, ErrorCode::BIGQUERY_CREATE_TABLE_FAILED,
                                  "Create table failed possibly because column types are not mapped correctly");
            error.with_cause(ExceptionKind::Key, column_types[i].name);
            throw error;
        }
        columns.push_back(format_name(column_names[i]) + " " + *type);
    }
    const bool order_among_columns = contains(column_names, order_column_name);
    if ((is_temp || is_global_temp) && !order_among_columns) {
        if (!order_column_name.empty()) columns.push_back(format_name(order_column_name) + " BIGINT");
        if (!contains(column_names, kRowLabelsColumn)) columns.push_back(format_name(kRowLabelsColumn) + " BIGINT");
    } else if (!order_column_name.empty() && !order_among_columns) {
        std::optional<std::string> type;
        if (order_column_type) type = bigquery_type_for(*order_column_type);
        if (!type) {
            raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                  "No BigQuery type for the order column '" + order_column_name + "'");
        }
        columns.push_back(format_name(order_column_name) + " " + *type);
    }
    // An upload is an ordinary table of the dataset that BigQuery removes an hour after it is made.
    const std::string expiry =
        for_csv ? "OPTIONS (expiration_timestamp=TIMESTAMP_ADD(\n                CURRENT_TIMESTAMP(), INTERVAL 1 HOUR))" : "";
    return head + format_table_name(table_name) + " ( " + join(columns, ", ") + " ) " + expiry;
}

std::string bigquery_dialect::generate_drop_table_command(const std::string& table_name) const {
    return "DROP TABLE " + format_table_name(table_name);
}

std::string bigquery_dialect::generate_insert_rows_command(const std::string& table_name,
                                                           const std::vector<std::string>& column_names,
                                                           const std::vector<std::string>& row_labels_column_names,
                                                           bool index, const std::optional<std::string>& index_label,
                                                           const std::string& input_query) const {
    std::vector<std::string> targets;
    for (const auto& name : column_names) {
        if (!contains(row_labels_column_names, name)) targets.push_back(format_name(name));
    }
    std::vector<std::string> selected = targets;
    if (index) {
        if (index_label && !index_label->empty() && row_labels_column_names.size() == 1) {
            targets.push_back(format_name(*index_label));
            selected.push_back(format_name(row_labels_column_names.front()) + " AS " + format_name(*index_label));
        } else {
            for (const auto& label : format_names_list(row_labels_column_names)) {
                targets.push_back(label);
                selected.push_back(label);
            }
        }
    }
    return "INSERT INTO " + format_table_name(table_name) + " (" + join(targets, ", ") + ") SELECT " +
           join(selected, ", ") + " FROM (" + input_query + ")";
}

std::string bigquery_dialect::generate_find_last_altered_time_command(const std::string& database_name,
                                                                      const std::string& schema_name,
                                                                      const std::string& table_name) const {
    std::vector<std::string> parts = split(table_name, '.');
    if (parts.size() == 1 && !schema_name.empty()) parts.insert(parts.begin(), schema_name);
    if (parts.size() == 2 && !database_name.empty()) parts.insert(parts.begin(), database_name);
    if (parts.size() < 2 || parts.size() > 3) {
        raise_value_error(ErrorCode::BIGQUERY_GET_LAST_TABLE_UPDATE_TIME_HAD_ERRORS,
                          "need a table name qualified by its dataset (dataset.table or project.dataset.table): " +
                              table_name);
    }
    const std::string table = parts.back();
    parts.pop_back();
    std::vector<std::string> dataset;
    for (const auto& part : parts) dataset.push_back(format_name(part));
    return "SELECT MAX(last_modified_time) FROM " + join(dataset, ".") +
           ".INFORMATION_SCHEMA.PARTITIONS WHERE table_name = " + text_literal(table);
}

std::pair<std::string, std::string> bigquery_dialect::generate_temp_table_for_subquery(
    const std::string& temp_table_name, const std::string& query) const {
    pg_family::log_debug(kLogger, "BigQuery dialect " + temp_table_name);
    const std::string table = format_table_name(temp_table_name);
    return {layout({{12, "CREATE TEMP TABLE " + table + " AS"}, {12, "(" + query + ")"}}, 12),
            layout({{12, "SELECT * FROM " + table}}, 12)};
}

std::vector<std::string> bigquery_dialect::generate_create_temp_table_for_wherein(const std::string& temp_table_name,
                                                                                  const Value& rowids) const {
    pg_family::log_debug(kLogger, "BigQuery dialect " + temp_table_name);
    if (!rowids.is_list() || rowids.items().empty()) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "A row-id table needs at least one row id");
    }
    const auto& ids = rowids.items();
    auto values_of = [&](size_t begin, size_t end) {
        std::vector<std::string> values;
        for (size_t i = begin; i < end; ++i) values.push_back(format_value_by_type(ids[i]));
        // UNNEST of an array literal is GoogleSQL's list of rows.
        return "UNNEST([" + join(values, ", ") + "])";
    };
    const std::string table = format_table_name(temp_table_name);
    const std::string column = format_name(kTempRowIdColumn);
    std::vector<std::string> statements;
    statements.push_back(layout({{12, "CREATE TEMP TABLE " + table + " AS SELECT"},
                                 {12, column + " FROM " + values_of(0, std::min(kValueSize, ids.size())) + " AS"},
                                 {13, column}},
                                12));
    for (size_t begin = kValueSize; begin < ids.size(); begin += kValueSize) {
        statements.push_back(layout({{16, "INSERT INTO " + table},
                                     {16, "SELECT " + column + " FROM"},
                                     {16, values_of(begin, std::min(begin + kValueSize, ids.size())) + " AS"},
                                     {16, column}},
                                    16));
    }
    statements.push_back(layout({{12, "SELECT " + column}, {12, "FROM " + table}}, 12));
    pg_family::log_debug(kLogger, "BigQuery dialect return array size " + std::to_string(statements.size()));
    return statements;
}

}  // namespace marlix
