// DuckDB's table references and the literals it writes its own way.

#include <cmath>
#include "dialects/duckdb/duckdb_dialect.h"
#include "model/text.h"

namespace marlix {

// --- identifiers and literals ---------------------------------------------------------------

std::string duckdb_dialect::format_table_name(const std::string& table_or_query) const {
    if (is_query_like(table_or_query)) return "(" + table_or_query + ")";
    std::vector<std::string> parts;
    for (const auto& part : split(table_or_query, '.')) parts.push_back(quote_doubling(part, '"'));
    return join(parts, ".");
}

std::string duckdb_dialect::interval_literal(const Interval& interval) const {
    // The keys the DuckDB connection looks for when it turns a fetched struct back into an Interval.
    return "{_marlix_python_object_type: 'pandas.Interval', 'data': {'left': " + format_value_by_type(*interval.left) +
           ", 'right': " + format_value_by_type(*interval.right) +
           ", 'closed': " + format_value_by_type(Value(interval.closed)) + "}}";
}

std::string duckdb_dialect::array_literal(const Value& values) const {
    if (!values.is_list()) return format_value_by_type(values);
    std::vector<std::string> items;
    for (const auto& item : values.items()) items.push_back(format_value_by_type(item));
    return "[" + join(items, ", ") + "]";
}

std::string duckdb_dialect::format_bytes_literal(const std::string& hex_digits) const {
    return "from_hex(" + text_literal(hex_digits) + ")";
}

}  // namespace marlix
