// Statements that recompute the columns of one input: reordering, value replacement and the
// distinct values of a column.

#include <algorithm>

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

namespace {

// Pairs each name with the query at the same index to build "WITH name AS keyword(query), ...
// final_query". Names go through the dialect's format_name, while the queries are inserted as they
// are. The keyword stands directly before the bracket, so any space wanted there must be part of
// the keyword.
std::string named_queries(const SQLDialect& dialect, const std::vector<std::string>& names,
                          const std::vector<std::string>& queries, const std::string& final_query,
                          const std::string& keyword) {
    // The shorter list decides: three names with two queries give two named queries, and the third
    // name is ignored.
    const size_t count = std::min(names.size(), queries.size());
    // WITH needs at least one named query to be valid SQL, so without any the final query stands
    // alone.
    if (count == 0) return final_query;
    std::vector<std::string> named;
    named.reserve(count);
    for (size_t i = 0; i < count; ++i) named.push_back(dialect.format_name(names[i]) + " AS " + keyword + "(" + queries[i] + ")");
    return "WITH " + join(named, ", ") + " " + final_query;
}

}  // namespace

std::string SQLDialect::generate_named_queries_statement(const std::vector<std::string>& names,
                                                         const std::vector<std::string>& queries,
                                                         const std::string& final_query) const {
    return named_queries(*this, names, queries, final_query, named_query_keyword());
}

// Differs from generate_named_queries_statement only in the keyword it takes from the dialect.
std::string SQLDialect::generate_inlined_named_queries_statement(const std::vector<std::string>& names,
                                                                 const std::vector<std::string>& queries,
                                                                 const std::string& final_query) const {
    return named_queries(*this, names, queries, final_query, inlined_query_keyword());
}

// The list sets both the order and the selection: a column of the input that it leaves out is
// dropped from the result.
std::string SQLDialect::generate_reorder_columns_statement(const std::string& input_node_sql,
                                                           const std::vector<std::string>& column_list) const {
    return "SELECT " + join(format_names_list(column_list), ", ") + " from " +
           generate_subselect_expression(input_node_sql);
}

// A value that no entry maps keeps itself, as in pandas' replace.
std::string SQLDialect::generate_replace_values_statement(const std::string& input_node_sql,
                                                          const std::vector<std::string>& column_list,
                                                          const std::string& replace_values_column_name,
                                                          const Value& replace_values_dict) const {
    std::string c = format_name(replace_values_column_name);
    // Without a mapping, or with an empty one, the column is selected unchanged, since a CASE
    // needs at least one WHEN.
    std::string replacement = c;
    const Mapping* mapping = mapping_or_none(replace_values_dict, "replace() mapping");
    if (mapping && !mapping->keys.empty()) {
        std::vector<std::string> branches;
        for (size_t i = 0; i < mapping->keys.size(); ++i) {
            const Value& old_value = mapping->keys[i];
            // In SQL "= NULL" is never true, so a null key needs IS NULL to match.
            std::string test = old_value.is_null() ? c + " IS NULL" : c + " =\n                        " + format_value(old_value);
            // Every test reads the original column and the first match wins, so replacements do
            // not chain: {1: 2, 2: 3} turns 1 into 2, not 3.
            branches.push_back("WHEN " + test + " THEN " + format_value(mapping->values[i]));
        }
        // The alias gives the computed column its old name back.
        replacement = "CASE " + join(branches, "\n") + " \n\n                ELSE " + c + " END\n                AS " + c;
    }
    std::vector<std::string> items;
    for (const auto& name : column_list) items.push_back(name == replace_values_column_name ? replacement : format_name(name));
    return "SELECT " + join(items, ", ") + " FROM " + generate_subselect_expression(input_node_sql);
}

std::string SQLDialect::generate_get_unique_values(const std::string& input_node_sql,
                                                   const std::string& column_name) const {
    return "\n            SELECT DISTINCT " + format_name(column_name) + "\n            FROM\n                " +
           generate_subselect_expression(input_node_sql) + "\n            ";
}

// Gives one row even for empty input, as both columns are aggregates without GROUP BY; COALESCE
// then answers dates_only 1 and digits 0.
std::string SQLDialect::generate_datetime_text_shape_query(const std::string& input_node_sql,
                                                           const std::string& column_name) const {
    // Read at microseconds: a database's finer timestamps (DuckDB's TIMESTAMP_NS) answer these
    // tests wrongly, and the text writes no finer digits.
    const std::string quoted = "CAST(" + format_name(column_name) + " AS TIMESTAMP)";
    // MICROSECONDS includes the whole seconds: 12.345678 s reads as 12345678, and MOD leaves the
    // fraction, 345678.
    const std::string micros = "MOD(EXTRACT(MICROSECONDS FROM " + quoted + "), 1000000)";
    // One value off midnight brings MIN to 0. The finer test comes first: 345678 leaves 678 and
    // gives 6 digits, 250000 leaves 0 and gives 3, and a whole second gives 0. Missing values
    // affect neither result.
    return "SELECT COALESCE(MIN(CASE WHEN " + quoted + " IS NULL OR " + quoted + " = DATE_TRUNC('day', " + quoted +
           ") THEN 1 ELSE 0 END), 1) AS dates_only, COALESCE(MAX(CASE WHEN MOD(" + micros +
           ", 1000) <> 0 THEN 6 WHEN " + micros + " <> 0 THEN 3 ELSE 0 END), 0) AS digits FROM " +
           generate_subselect_expression(input_node_sql);
}

}  // namespace marlix
