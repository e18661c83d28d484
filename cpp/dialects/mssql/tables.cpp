// The SQL Server dialect: metadata and environment statements, temporary tables, and table
// creation, insertion and removal.

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

const std::string kTempRowIdColumn = "_MARLIX_TEMP_ROW_ID_";
// A VALUES list holds at most 1000 rows.
constexpr size_t kValuesRows = 1000;

// The column type of a table of values. SELECT ... INTO would take the type of the first
// rows' literals (INT for small whole numbers, NVARCHAR as long as the longest first text),
// which the later rows may not fit.
std::string values_column_type(const std::vector<Value>& values) {
    const auto all = [&](auto test) { return std::all_of(values.begin(), values.end(), test); };
    if (all([](const Value& v) { return v.is_text(); })) return "NVARCHAR(MAX)";
    if (all([](const Value& v) { return v.is_number(); }) &&
        std::any_of(values.begin(), values.end(), [](const Value& v) { return v.is<double>(); })) {
        return "FLOAT";
    }
    return "BIGINT";
}

// The words at the top level of a query (outside parentheses, quoted texts and names, and
// comments), upper-cased, with the place each begins at.
std::vector<std::pair<size_t, std::string>> top_level_words(const std::string& q) {
    std::vector<std::pair<size_t, std::string>> words;
    int depth = 0;
    const auto word_character = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' || c == '$';
    };
    for (size_t i = 0; i < q.size(); ++i) {
        const char c = q[i];
        if (c == '\'' || c == '"' || c == '[') {
            // A doubled closing character stands for itself.
            const char close = c == '[' ? ']' : c;
            for (++i; i < q.size(); ++i) {
                if (q[i] != close) continue;
                if (i + 1 < q.size() && q[i + 1] == close) {
                    ++i;
                } else {
                    break;
                }
            }
        } else if (c == '-' && i + 1 < q.size() && q[i + 1] == '-') {
            i = q.find('\n', i);
            if (i == std::string::npos) break;
        } else if (c == '/' && i + 1 < q.size() && q[i + 1] == '*') {
            // T-SQL's block comments nest.
            int open = 1;
            for (i += 2; i < q.size() && open > 0; ++i) {
                if (q.compare(i, 2, "/*") == 0) ++open, ++i;
                else if (q.compare(i, 2, "*/") == 0) --open, ++i;
            }
            --i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (word_character(c)) {
            size_t end = i;
            while (end < q.size() && word_character(q[end])) ++end;
            if (depth == 0) {
                std::string word = q.substr(i, end - i);
                for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                words.emplace_back(i, word);
            }
            i = end - 1;
        }
    }
    return words;
}

// A query's last ORDER BY at its top level: the query before it and the keys after it, where
// nothing but the keys follows (no OFFSET, FETCH or FOR, which let it stand in a derived table).
std::optional<std::pair<std::string, std::string>> order_by_of(const std::string& q) {
    const auto words = top_level_words(q);
    for (size_t k = words.size(); k-- > 1;) {
        if (words[k].second != "BY" || words[k - 1].second != "ORDER") continue;
        for (size_t later = k + 1; later < words.size(); ++later) {
            const std::string& w = words[later].second;
            if (w == "OFFSET" || w == "FETCH" || w == "FOR" || w == "OPTION") return std::nullopt;
        }
        std::string keys = q.substr(words[k].first + 2);
        while (!keys.empty() && (std::isspace(static_cast<unsigned char>(keys.back())) || keys.back() == ';')) keys.pop_back();
        keys.erase(0, keys.find_first_not_of(" \t\r\n"));
        // A line comment among the keys ends before the window's closing parenthesis.
        if (keys.find("--") != std::string::npos) keys += "\n";
        return std::make_pair(q.substr(0, words[k - 1].first), keys);
    }
    return std::nullopt;
}

}  // namespace

void mssql_dialect::require_temp_name(const std::string& name) const {
    if (name.empty() || name[0] != '#') {
        raise(ExceptionKind::Runtime, ErrorCode::MSSQL_TEMP_TABLE_NAME_FORMAT_ERROR,
              "MSSQL Temp Table names must start with '#': " + name);
    }
}

std::string mssql_dialect::generate_get_current_database_command() const { return "SELECT DB_NAME()"; }

std::string mssql_dialect::generate_get_current_schema_command() const { return "SELECT SCHEMA_NAME()"; }

std::string mssql_dialect::generate_select_count_star_statement(const std::string& table) const {
    const std::string source = is_query_like(table) ? generate_subselect_expression(table) : format_table_name(table);
    return "SELECT COUNT_BIG(*) AS COUNT_MARLIX FROM " + source;
}

std::string mssql_dialect::generate_row_count_subquery(const std::string& table) const {
    const std::string source = is_query_like(table) ? generate_subselect_expression(table) : format_table_name(table);
    return "(SELECT COUNT_BIG(*) FROM " + source + ")";
}

// The columns a query would return, without running it. The statement is a text literal
// inside the probe, so its quotes are doubled once more.
std::string mssql_dialect::generate_read_table_metadata_statement(const std::string& table_or_query) const {
    const std::string source =
        is_query_like(table_or_query) ? generate_subselect_expression(table_or_query) : format_table_name(table_or_query);
    return "SELECT name, system_type_name FROM sys.dm_exec_describe_first_result_set(" +
           text_literal("SELECT * FROM " + source) + ", NULL, 0) ORDER BY column_ordinal";
}

std::string mssql_dialect::generate_find_last_altered_time_command(const std::string& database_name,
                                                                   const std::string& schema_name,
                                                                   const std::string& table_name) const {
    std::string qualified;
    if (!database_name.empty()) qualified += format_name(database_name) + ".";
    if (!schema_name.empty()) qualified += format_name(schema_name) + ".";
    else if (!database_name.empty()) qualified += ".";
    qualified += format_table_name(table_name);
    return "SELECT modify_date FROM sys.tables WHERE object_id = OBJECT_ID(" + text_literal(qualified) + ")";
}

std::string mssql_dialect::generate_use_database_command(const std::string& database_name) const {
    return "USE " + format_name(database_name);
}

// Floats hold no NaN here: only missing values are looked for.
std::string mssql_dialect::generate_null_presence_probe(const std::string& table_name,
                                                        const std::vector<std::string>& column_names,
                                                        const std::optional<std::vector<std::string>>&) const {
    const std::string table = format_table_name(table_name);
    std::vector<std::string> items;
    for (const auto& name : column_names) {
        items.push_back("CASE WHEN EXISTS (SELECT 1 FROM " + table + " WHERE " + format_name(name) +
                        " IS NULL) THEN 1 ELSE 0 END");
    }
    if (items.empty()) items.emplace_back("0");
    return "SELECT " + join(items, ", ");
}

// Rows of (ordinal, name, system type, found): the description's rows of the columns (ordinals
// from 1, found NULL), then (0, NULL, NULL, whether the table has a row) and (-1 - i, NULL, NULL,
// whether column i of `column_names` holds a NULL). Each test is a row of its own, so that it is
// asked once rather than beside each described column; the rows come in no order.
std::string mssql_dialect::generate_read_probe(const std::string& table_name,
                                               const std::vector<std::string>& column_names,
                                               const std::optional<std::vector<std::string>>&,
                                               const std::optional<std::vector<std::string>>& bounded_column_names,
                                               double) const {
    if (bounded_column_names && !bounded_column_names->empty()) {
        raise_not_implemented(ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED,
                              "SQL Server's read probe tests no magnitude of a column's values");
    }
    const std::string source =
        is_query_like(table_name) ? generate_subselect_expression(table_name) : format_table_name(table_name);
    std::vector<std::string> parts = {
        "SELECT column_ordinal, name, system_type_name, CAST(NULL AS INT) AS found FROM "
        "sys.dm_exec_describe_first_result_set(" +
            text_literal("SELECT * FROM " + source) + ", NULL, 0)",
        "SELECT 0, NULL, NULL, CASE WHEN EXISTS (SELECT 1 FROM " + source + ") THEN 1 ELSE 0 END"};
    for (size_t i = 0; i < column_names.size(); ++i) {
        parts.push_back("SELECT " + std::to_string(-1 - static_cast<int64_t>(i)) +
                        ", NULL, NULL, CASE WHEN EXISTS (SELECT 1 FROM " + source + " WHERE " +
                        format_name(column_names[i]) + " IS NULL) THEN 1 ELSE 0 END");
    }
    return join(parts, " UNION ALL ");
}

// SELECT ... INTO makes the table from the query's own columns (T-SQL has no CREATE TABLE AS).
StatementPair mssql_dialect::generate_temp_table_for_subquery(const std::string& temp_table_name,
                                                              const std::string& query) const {
    require_temp_name(temp_table_name);
    const std::string table = format_table_name(temp_table_name);
    return {"SELECT * INTO " + table + " FROM " + generate_subselect_expression(query),
            "SELECT * FROM " + table};
}

// Rows numbered from 0 in the order the server reads them: a table has no other order.
std::string mssql_dialect::generate_create_temp_table_with_rowid_command(const std::string& temp_table_name,
                                                                         const std::string& sql_query) const {
    require_temp_name(temp_table_name);
    // A derived table takes no ORDER BY without TOP or OFFSET, and numbering by (SELECT NULL)
    // keeps no order: a query's rows are numbered by its own order keys, its ORDER BY left out.
    const bool query = is_query_like(sql_query);
    const auto ordered = query ? order_by_of(sql_query) : std::nullopt;
    const std::string source = !query     ? format_table_name(sql_query)
                               : ordered ? generate_subselect_expression(ordered->first)
                                         : generate_subselect_expression(sql_query);
    return "SELECT *, ROW_NUMBER() OVER (ORDER BY " + (ordered ? ordered->second : std::string("(SELECT NULL)")) + ") - 1 AS " +
           format_name(std::string(sql_dialect_detail::order_column)) + " INTO " + format_table_name(temp_table_name) +
           " FROM " + source;
}

std::vector<std::string> mssql_dialect::generate_create_temp_table_for_wherein(const std::string& temp_table_name,
                                                                               const Value& rowids) const {
    require_temp_name(temp_table_name);
    if (!rowids.is_list() || rowids.items().empty()) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "A row-id table needs at least one row id");
    }
    const auto& ids = rowids.items();
    const std::string table = format_table_name(temp_table_name);
    const std::string column = format_name(kTempRowIdColumn);
    const auto rows_of = [&](size_t begin) {
        const size_t end = std::min(begin + kValuesRows, ids.size());
        std::vector<std::string> rows;
        rows.reserve(end - begin);
        for (size_t i = begin; i < end; ++i) rows.push_back("(" + format_value_by_type(ids[i]) + ")");
        return join(rows, ", ");
    };
    // The first rows make the table (SELECT ... INTO a derived table of values), so that a
    // short list is one statement; further rows are added a thousand at a time, the most an
    // INSERT's VALUES takes.
    const std::string values = format_name("_MARLIX_VALUES_");
    std::vector<std::string> statements{"SELECT CAST(" + values + "." + column + " AS " + values_column_type(ids) + ") AS " + column + " INTO " +
                                        table + " FROM (VALUES " + rows_of(0) + ") AS " + values + "(" + column + ")"};
    for (size_t begin = kValuesRows; begin < ids.size(); begin += kValuesRows) {
        statements.push_back("INSERT INTO " + table + " (" + column + ") VALUES " + rows_of(begin));
    }
    statements.push_back("SELECT " + column + " FROM " + table);
    return statements;
}

std::string mssql_dialect::generate_create_table_command(const std::string& table_name,
                                                         const std::vector<std::string>& column_names,
                                                         const std::vector<DType>& column_types,
                                                         const std::string& order_column_name,
                                                         const std::optional<DType>& order_column_type, bool is_temp,
                                                         bool is_global_temp, bool) const {
    // A global temporary table ("##") is named by its caller.
    if (is_temp && !is_global_temp) require_temp_name(table_name);
    std::vector<std::string> columns;
    const size_t count = std::min(column_names.size(), column_types.size());
    for (size_t i = 0; i < count; ++i) {
        columns.push_back(format_name(column_names[i]) + " " + column_type(column_types[i]));
    }
    if (!order_column_name.empty()) {
        if (order_column_type) {
            columns.push_back(format_name(order_column_name) + " " + column_type(*order_column_type));
        } else if (is_temp || is_global_temp) {
            columns.push_back(format_name(order_column_name) + " " + *generate_autoincrement_type());
        } else {
            raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                  "No type given for the order column '" + order_column_name + "'");
        }
    }
    return "CREATE TABLE " + format_table_name(table_name) + " (" + join(columns, ", ") + ")";
}

// The order column is numbered by the server as rows arrive.
std::string mssql_dialect::generate_create_table_for_sp_command(const std::string& table_name,
                                                                const std::vector<std::string>& column_names,
                                                                const std::vector<DType>& column_types,
                                                                const std::string& order_column_name,
                                                                const std::optional<DType>&) const {
    std::vector<std::string> columns;
    const size_t count = std::min(column_names.size(), column_types.size());
    for (size_t i = 0; i < count; ++i) {
        columns.push_back(format_name(column_names[i]) + " " + column_type(column_types[i]));
    }
    const std::string order = order_column_name.empty() ? std::string(sql_dialect_detail::order_column) : order_column_name;
    columns.push_back(format_name(order) + " " + *generate_autoincrement_type());
    return "CREATE TABLE " + format_table_name(table_name) + " (" + join(columns, ", ") + ")";
}

// T-SQL renames a table only through sp_rename, whose new name is taken as it stands (brackets
// would become part of it).
std::string mssql_dialect::generate_rename_table_command(const std::string& table_name,
                                                         const std::string& new_name) const {
    return "EXECUTE sp_rename " + text_literal(format_table_name(table_name)) + ", " + text_literal(new_name);
}

std::string mssql_dialect::generate_drop_table_command(const std::string& table_name) const {
    return "DROP TABLE " + format_table_name(table_name);
}

// The data columns, then the row labels (under `index_label` when one names the one level)
// when `index` asks for them, from the query's rows.
std::string mssql_dialect::generate_insert_rows_command(const std::string& table_name,
                                                        const std::vector<std::string>& column_names,
                                                        const std::vector<std::string>& row_labels_column_names,
                                                        bool index, const std::optional<std::string>& index_label,
                                                        const std::string& input_query) const {
    std::vector<std::string> targets;
    std::vector<std::string> sources;
    for (const auto& name : column_names) {
        if (sql_dialect_detail::contains_name(row_labels_column_names, name)) continue;
        targets.push_back(format_name(name));
        sources.push_back(format_name(name));
    }
    if (index) {
        const bool renamed = index_label && !index_label->empty() && row_labels_column_names.size() == 1;
        for (const auto& label : row_labels_column_names) {
            targets.push_back(format_name(renamed ? *index_label : label));
            sources.push_back(format_name(label));
        }
    }
    return "INSERT INTO " + format_table_name(table_name) + " (" + join(targets, ", ") + ") SELECT " +
           join(sources, ", ") + " FROM " + generate_subselect_expression(input_query);
}

namespace {

std::string category_record(const std::string& code) {
    return "CONCAT(N'{\"_marlix_category\": ', " + code + ", N'}')";
}

}  // namespace

std::string mssql_dialect::generate_category_list_object(const std::string& column_name,
                                                         const Value& category_list) const {
    // Texts are their categories by their characters, not as the column's collation (which
    // may ignore case or accents) compares them.
    bool of_texts = category_list.is_list() && !category_list.items().empty();
    if (of_texts) {
        for (const auto& item : category_list.items()) of_texts = of_texts && item.is<std::string>();
    }
    const std::string column = format_name(column_name) + (of_texts ? " COLLATE Latin1_General_100_BIN2" : "");
    return category_record("COALESCE(" + generate_category_position(column, category_list) + ", -1)");
}

std::string mssql_dialect::generate_category_object(const std::string& column_name) const {
    // T-SQL sorts a missing value first: ranked after the others, it shifts no code.
    const std::string column = format_name(column_name);
    return category_record("CASE WHEN " + column + " IS NULL THEN -1 ELSE DENSE_RANK() OVER (ORDER BY CASE WHEN " +
                           column + " IS NULL THEN 1 ELSE 0 END, " + column + ") - 1 END");
}

}  // namespace marlix
