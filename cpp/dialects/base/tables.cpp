// Table references and reads: the row-numbered temporary copy, the read statements, the
// derived-table form of a query and the test that tells a query from a table name.

#include <algorithm>
#include <cctype>
#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

// The row number is taken in the SELECT that reads the source, so a query keeps the order in
// which it delivers its rows (a table, the order in which the database reads it).
std::string SQLDialect::generate_create_temp_table_with_rowid_command(const std::string& temp_table_name,
                                                                      const std::string& sql_query) const {
    // A query goes into FROM in parentheses as a derived table, while anything else is formatted
    // as a table name, so is_query_like decides how the text is read.
    std::string source = is_query_like(sql_query) ? generate_subselect_expression(sql_query) : format_table_name(sql_query);
    // ROW_NUMBER counts from 1, so taking 1 off makes the order column run from 0 to the row count
    // less 1. The skipfooter filter and the default row labels in generate_read_table_command rely
    // on this.
    return "CREATE TEMP TABLE " + format_table_name(temp_table_name) + " AS SELECT *,  ROW_NUMBER() OVER () -1  AS " +
           format_name(std::string(order_column)) + " FROM " + source;
}

// Builds a one-row query of 1 or 0 flags without aliases: first a null flag for each of
// column_names, then a NaN flag for each of nan_column_names. The result is read by position, so
// the order of the items must hold, and at least one name is needed to fill the SELECT list.
std::string SQLDialect::generate_null_presence_probe(
    const std::string& table_name, const std::vector<std::string>& column_names,
    const std::optional<std::vector<std::string>>& nan_column_names) const {
    const std::string table = format_table_name(table_name);
    std::vector<std::string> items;
    for (const auto& name : column_names) {
        items.push_back("CASE WHEN EXISTS (SELECT 1 FROM " + table + " WHERE " + format_name(name) +
                        " IS NULL) THEN 1 ELSE 0 END");
    }
    for (const auto& name : nan_column_names.value_or(std::vector<std::string>{})) {
        // NaN equals NaN here, as it does where it is ordered above every number.
        items.push_back("CASE WHEN EXISTS (SELECT 1 FROM " + table + " WHERE " + format_name(name) +
                        " = 'NaN'::FLOAT) THEN 1 ELSE 0 END");
    }
    return "SELECT " + join(items, ", ");
}

std::string SQLDialect::generate_read_table_command(const std::string& table_name,
                                                    const std::optional<std::vector<std::string>>& column_list,
                                                    int64_t skipfooter) const {
    std::string table = format_table_name(table_name);
    std::string filter;
    // Keeps the rows whose position is below the row count less skipfooter: with 10 rows and a
    // skipfooter of 3, positions 0 to 6 stay. Zero or a negative number adds no filter.
    if (skipfooter > 0) {
        std::string filter_column = column_list ? std::string(order_column) : std::string(row_labels_column);
        filter = "WHERE (" + format_name(filter_column) + "\n            < (SELECT COUNT(*) AS COUNT_MARLIX FROM " +
                 table + ")\n             - " + std::to_string(skipfooter) + ")";
    }
    if (!column_list) return "SELECT * FROM " + table + " " + filter;
    std::vector<std::string> items = format_names_list(*column_list);
    // The order column is read even when the caller did not list it, and the check keeps it from
    // being selected twice.
    if (!contains_name(*column_list, order_column)) items.push_back(format_name(std::string(order_column)));
    if (!contains_name(*column_list, row_labels_column)) {
        // Default row labels are the row positions.
        items.push_back(format_name(std::string(order_column)) + "\n                        AS " +
                        format_name(std::string(row_labels_column)));
    }
    return "SELECT " + join(items, ", ") + " FROM " + table + " " + filter;
}

// The row labels column is added without a check, so column_names should not hold it already,
// while the order column is added only when absent.
std::string SQLDialect::generate_read_sp_temp_table(const std::string& table_name,
                                                    const std::vector<std::string>& column_names,
                                                    const std::string& row_labels_column_name) const {
    std::vector<std::string> items = format_names_list(column_names);
    items.push_back(format_name(row_labels_column_name));
    if (!contains_name(column_names, order_column)) items.push_back(format_name(std::string(order_column)));
    return "SELECT " + join(items, ", ") + " FROM " + format_table_name(table_name);
}

namespace {

// The literal rows of a query: a list of rows, each a list of SQL literal texts.
std::vector<std::vector<std::string>> literal_rows(const Value& rows) {
    std::vector<std::vector<std::string>> out;
    if (!rows.is_list()) {
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "Expected a list of rows, got " + rows.kind_name());
    }
    for (const auto& row : rows.items()) {
        std::vector<std::string> items;
        for (const auto& item : row.items()) items.push_back(item.text());
        out.push_back(std::move(items));
    }
    return out;
}

}  // namespace

// Rows, alias and columns are joined as they stand, so callers must pass finished literals and
// quoted names. Rows (1, 'a') and (2, 'b') with alias T and columns X, Y give (VALUES (1, 'a'),
// (2, 'b')) AS T(X, Y).
std::string SQLDialect::values_table(const std::vector<std::vector<std::string>>& rows, const std::string& alias,
                                     const std::vector<std::string>& columns) const {
    std::vector<std::string> texts;
    for (const auto& row : rows) texts.push_back("(" + join(row, ", ") + ")");
    return "(VALUES " + join(texts, ", ") + ") AS " + alias + "(" + join(columns, ", ") + ")";
}

std::string SQLDialect::generate_literal_rows_query(const Value& rows, const std::vector<std::string>& column_names) const {
    return "SELECT * FROM " + values_table(literal_rows(rows), "MARLIX_ROWS", format_names_list(column_names));
}

std::string SQLDialect::generate_subselect_expression(const std::string& input_sql) const {
    return "(" + input_sql + ")";
}

// The parentheses make this a scalar subquery that can stand inside a larger expression.
std::string SQLDialect::generate_row_count_subquery(const std::string& table) const {
    const std::string source = is_query_like(table) ? generate_subselect_expression(table) : format_table_name(table);
    return "(SELECT COUNT(*) FROM " + source + ")";
}

// The place of nulls is always spelled out because engines differ in their default for it.
std::string SQLDialect::generate_order_by_item(const std::string& quoted_column, bool ascending, bool na_last) const {
    return quoted_column + (ascending ? " ASC" : " DESC") + (na_last ? " NULLS LAST" : " NULLS FIRST");
}

// Without an ELSE, rows where the column has a value get NULL, so this key orders only the rows
// where it is missing.
std::string SQLDialect::generate_order_key_where_missing(const std::string& quoted_value,
                                                         const std::string& quoted_column) const {
    return "CASE WHEN " + quoted_column + " IS NULL THEN " + quoted_value + " END";
}

// Positions count from 0 in list order. A null or a value outside the list matches no WHEN and
// gives NULL; an empty list returns NULL directly, since a CASE needs at least one WHEN.
std::string SQLDialect::generate_category_position(const std::string& quoted_column, const Value& categories) const {
    if (!categories.is_list() || categories.items().empty()) return "NULL";
    std::string position = "CASE " + quoted_column;
    const auto& items = categories.items();
    for (size_t i = 0; i < items.size(); ++i) {
        position += " WHEN " + format_value_by_type(items[i]) + " THEN " + std::to_string(i);
    }
    return position + " END";
}

// The inverse of generate_category_position: both must be given the same list in the same order. A
// position outside the list gives NULL.
std::string SQLDialect::generate_category_at_position(const std::string& position, const Value& categories) const {
    if (!categories.is_list() || categories.items().empty()) return "NULL";
    std::string category = "CASE " + position;
    const auto& items = categories.items();
    for (size_t i = 0; i < items.size(); ++i) {
        category += " WHEN " + std::to_string(i) + " THEN " + format_value_by_type(items[i]);
    }
    return category + " END";
}

// A limit of 5 and an offset of 10 give LIMIT 5 OFFSET 10. A negative limit becomes LIMIT 0, no
// limit leaves that part out, and with no positive offset either the clause is empty.
std::string SQLDialect::generate_limit_offset_clause(std::optional<int64_t> limit, int64_t offset) const {
    std::string clause;
    if (limit) clause = "LIMIT " + std::to_string(std::max<int64_t>(*limit, 0));
    if (offset > 0) clause += std::string(clause.empty() ? "" : " ") + "OFFSET " + std::to_string(offset);
    return clause;
}

bool SQLDialect::is_query_like(const std::string& table_or_query) const {
    std::string_view text = table_or_query;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // The cast matters because isspace is undefined for negative values, which bytes of UTF-8
        // text can be where char is signed.
        if (std::isspace(static_cast<unsigned char>(c)) || c == '(') {
            ++i;
        } else if (text.substr(i, 2) == "--") {
            size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else if (text.substr(i, 2) == "/*") {
            size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            break;
        }
    }
    // Digits and underscores belong to the word, so a table called WITH_TAX or SELECTED is
    // compared whole and not taken for a query.
    size_t end = i;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    std::string keyword = to_upper_ascii(text.substr(i, end - i));
    return keyword == "SELECT" || keyword == "WITH";
}

}  // namespace marlix
