// Snowflake: files put into a table's own stage and loaded from it, and results unloaded
// into the user's stage, fetched and removed.
//
// The tables and files named here are the system's own (a table "MARLIX_" and ten upper-case
// letters, a file of ten lower-case letters and ".gz"): they are written bare and any other
// name is refused. Paths, separators, markers and formats are string literals.

#include "dialects/snowflake/snowflake_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// A file of the user's stage that the system named: letters, digits, "_", "-" and ".".
const std::string& generated_file_name(const std::string& name) {
    bool plain = !name.empty() && name[0] != '.';
    for (char c : name) {
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == '.');
    }
    if (!plain) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                          "A staged file must be named by the system, got " + py_str_repr(name));
    }
    return name;
}

// A path of the user's stage: "~/" and such a file name.
std::string user_stage_path(const std::string& stage_path) {
    if (!starts_with(stage_path, "~/")) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                          "A staged file must lie in the user's stage (~/), got " + py_str_repr(stage_path));
    }
    return "@~/" + generated_file_name(stage_path.substr(2));
}

}  // namespace

std::string snowflake_dialect::generate_put_command(const std::string& file_path, const std::string& table_name) const {
    return "PUT " + text_literal("file://" + replace_all(file_path, "\\", "/")) + " @%" +
           generated_name(table_name, "table");
}

std::string snowflake_dialect::generate_get_command(const std::string& stage_path, const std::string& local_path) const {
    return "GET " + user_stage_path(stage_path) + " " + text_literal("file://" + replace_all(local_path, "\\", "/")) +
           ";";
}

std::string snowflake_dialect::generate_remove_file_from_staging_command(const std::string& stage_path) const {
    return "REMOVE " + user_stage_path(stage_path);
}

std::string snowflake_dialect::generate_copy_into_table_command(const std::string& table_name,
                                                                const std::vector<std::string>& column_names,
                                                                const std::vector<DType>& column_types,
                                                                const std::string& sep, const Value& header,
                                                                const Value& date_format, const Value& na_values,
                                                                const std::string& on_bad_lines) const {
    const std::string& table = generated_name(table_name, "table");
    // The header row and every line before it are skipped; no header skips none.
    int64_t skip_header = 0;
    if (header.is<int64_t>()) skip_header = header.as<int64_t>() + 1;
    std::vector<std::string> items;
    for (size_t i = 0; i < column_types.size(); ++i) {
        const std::string position = "$" + std::to_string(i + 1);
        items.push_back(get_database_type_for_pandas_type(column_types[i].name) == "BOOLEAN"
                            ? "TO_BOOLEAN(" + position + ")"
                            : position);
    }
    // The missing-value markers: the empty field, and the text or texts given.
    std::vector<std::string> markers;
    if (na_values.is_list()) {
        for (const auto& marker : na_values.items()) markers.push_back(text_literal(marker.python_str()));
    } else if (!na_values.is_null()) {
        markers.push_back(text_literal(na_values.python_str()));
    }
    markers.push_back("''");
    // A line whose fields do not match the columns fails the load (Snowflake's default), as
    // pandas' read fails, unless the caller asked to skip bad lines.
    const bool skip_bad_lines = on_bad_lines == "skip";
    std::string date_format_option;
    if (!date_format.is_null()) date_format_option = " DATE_FORMAT=" + text_literal(date_format.python_str());
    return "COPY INTO " + table + " ( " + join(format_names_list(column_names), ", ") + " )  FROM ( SELECT " +
           join(items, ", ") + " FROM @%" + table + " ) purge = true file_format = (type = csv NULL_IF=(" +
           join(markers, ", ") + ") FIELD_OPTIONALLY_ENCLOSED_BY='\"' FIELD_DELIMITER=" + text_literal(sep) +
           date_format_option + " SKIP_HEADER=" + std::to_string(skip_header) +
           (skip_bad_lines ? " ERROR_ON_COLUMN_COUNT_MISMATCH = FALSE) ON_ERROR=CONTINUE" : ") ");
}

std::string snowflake_dialect::generate_copy_into_stage_command(const std::vector<std::string>& columns_list,
                                                                const std::string& query, const std::string& file_name,
                                                                const std::string& sep, const Value& header,
                                                                const Value& date_format,
                                                                const std::string& na_rep) const {
    const std::string input_sql_query = "SELECT " + join(format_names_list(columns_list), ",") + " FROM (" + query + ")";
    const std::string null_if = na_rep.empty() ? "NULL_IF = ''" : "NULL_IF = (" + text_literal(na_rep) + ")";
    std::string date_format_fragment;
    if (!date_format.is_null() && !(date_format.is_text() && date_format.text().empty())) {
        date_format_fragment = "DATE_FORMAT = " + text_literal(date_format.python_str());
    }
    // A header is written for true or for a non-empty list of labels.
    bool with_header = false;
    if (header.is<bool>()) {
        with_header = header.as<bool>();
    } else if (header.is_list()) {
        with_header = !header.items().empty();
    }
    const std::string header_fragment = with_header ? " HEADER = TRUE " : "";
    const std::string indent = "\n            ";
    const std::string file_format_fragment = "FILE_FORMAT = (TYPE = csv " + null_if + indent +
                                             "COMPRESSION='gzip'" + indent + "FIELD_DELIMITER=" + text_literal(sep) +
                                             " FIELD_OPTIONALLY_ENCLOSED_BY='\"'" + indent + date_format_fragment + ")";
    return "COPY INTO @~/" + generated_file_name(file_name) + " FROM (" + input_sql_query + ")" + indent +
           file_format_fragment + " " + header_fragment + indent + "MAX_FILE_SIZE = 5000000000 SINGLE = TRUE";
}

std::string snowflake_dialect::generate_copy_into_table_parquet_command(const std::string& table_name,
                                                                        const std::vector<std::string>& column_names,
                                                                        const std::vector<std::string>&,
                                                                        bool hive_partitioning) const {
    // The files are the ones put into the table's stage before; their paths are not read here.
    if (hive_partitioning) {
        raise_not_implemented(ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED,
                              "Marlix Internal Error: Snowflake read_parquet with hive partitioning not implemented");
    }
    const std::string& table = generated_name(table_name, "table");
    const std::vector<std::string> formatted_cols = format_names_list(column_names);
    std::vector<std::string> fields;
    for (const auto& name : formatted_cols) fields.push_back("$1:" + name);
    return "COPY INTO " + table + " ( " + join(formatted_cols, ",") + " )  FROM ( SELECT " + join(fields, ",") +
           " FROM @%" + table + " ) FILE_FORMAT=(TYPE=PARQUET COMPRESSION=AUTO) PURGE=TRUE ON_ERROR=ABORT_STATEMENT";
}

}  // namespace marlix
