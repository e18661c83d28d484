// The SQL Server dialect: set membership and the row predicate of dropna.

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

std::string as_bit(const std::string& predicate) {
    return "CASE WHEN " + predicate + " THEN CAST(1 AS BIT) ELSE CAST(0 AS BIT) END";
}

}  // namespace

// A bit: whether the value is one of the values; a missing value only where they hold one.
std::string mssql_dialect::generate_isin_collection_expression(const std::string& column_name, const DType& column_type,
                                                               const Value& values) const {
    const IsinLiterals isin = isin_literals(column_type, values);
    const std::string quoted = format_name(column_name);
    const std::string missing = quoted + " IS NULL";
    if (isin.literals.empty()) return isin.look_for_null ? as_bit(missing) : generate_false_constant();
    // Texts that differ in case or in trailing blanks are equal under SQL Server's usual
    // collations, and distinct to pandas: texts are looked for by their bytes.
    bool all_texts = values.is_list();
    if (all_texts) {
        for (const auto& value : values.items()) all_texts = all_texts && (value.is_text() || value.is_null());
    }
    std::vector<std::string> literals = isin.literals;
    std::string looked_up = quoted;
    if (all_texts) {
        for (auto& literal : literals) literal = text_bytes(literal);
        looked_up = text_bytes(quoted);
    }
    const std::string present = looked_up + " IN (" + join(literals, ", ") + ")";
    return as_bit(isin.look_for_null ? "(" + present + " OR " + missing + ")" : present);
}

std::string mssql_dialect::generate_dataframe_isin_series(const std::string& column_name) const {
    return as_bit(format_name(column_name) + " = " + format_name("_MARLIX_ISIN_VALUES_"));
}

std::string mssql_dialect::generate_dataframe_isin_dataframe(const std::string& column_name, const DType&,
                                                             const DType&) const {
    return as_bit(format_name(column_name + "_isin_left") + " = " + format_name(column_name + "_isin_right"));
}

std::string mssql_dialect::generate_drop_na_rows_predicate(const std::string& how, std::optional<int64_t> thresh,
                                                           const std::optional<std::vector<std::string>>& columns) const {
    if (!columns || columns->empty()) return thresh && *thresh > 0 ? "WHERE 1 = 0" : "WHERE 1 = 1";
    std::vector<std::string> terms;
    if (thresh) {
        for (const auto& column : *columns) terms.push_back("IIF(" + format_name(column) + " IS NULL, 0, 1)");
        return "WHERE " + join(terms, " + ") + " >= " + std::to_string(*thresh);
    }
    for (const auto& column : *columns) terms.push_back(format_name(column) + " IS NOT NULL");
    return "WHERE " + join(terms, how == "any" ? " AND " : " OR ");
}

// A bit: whether the value is among the values the query gives; a missing value is looked for
// apart, as IN over a list that holds NULL is never false.
std::string mssql_dialect::generate_isin_query_expression(const std::string& column_name, const std::string& values_query,
                                                          const std::string& values_column_name) const {
    const std::string quoted = format_name(column_name);
    const std::string value = format_name(values_column_name);
    const std::string values = "(" + values_query + ") AS MARLIX_VALUES";
    return as_bit("(" + quoted + " IS NULL AND EXISTS (SELECT 1 FROM " + values + " WHERE " + value + " IS NULL)) OR " +
                  quoted + " IN (SELECT " + value + " FROM " + values + " WHERE " + value + " IS NOT NULL)");
}

// The same bit of a column that holds no missing value.
std::string mssql_dialect::generate_isin_present_query_expression(const std::string& column_name,
                                                                  const std::string& values_query,
                                                                  const std::string& values_column_name) const {
    return as_bit(SQLDialect::generate_isin_present_query_expression(column_name, values_query, values_column_name));
}

// One bit a column, named as the column: whether dropna keeps it. Only the rows whose label is
// in `subset` count; an empty subset counts none.
std::string mssql_dialect::generate_drop_na_columns_query(const std::string& how, std::optional<int64_t> thresh,
                                                          const Value& subset, const std::string& index_name,
                                                          const std::vector<std::string>& columns) const {
    std::optional<std::string> considered;
    if (!sql_dialect_detail::is_none(subset)) {
        std::vector<std::string> labels;
        for (const auto& label : subset.items()) labels.push_back(format_value(label));
        considered = labels.empty() ? "1 = 0" : format_name(index_name) + " IN (" + join(labels, ", ") + ")";
    }
    const auto picked = [&](const std::string& expression) {
        return considered ? "CASE WHEN " + *considered + " THEN " + expression + " END" : expression;
    };
    std::vector<std::string> items;
    for (const auto& column : columns) {
        const std::string c = format_name(column);
        const std::string present = "COUNT(" + picked(c) + ")";
        const std::string kept = thresh          ? present + " >= " + std::to_string(*thresh)
                                 : how == "any" ? present + " = COUNT(" + picked("1") + ")"
                                                : present + " > 0";
        items.push_back(as_bit(kept) + " AS " + c);
    }
    return join(items, ", ");
}

// The rows whose datetime has a time of day (microseconds since midnight) in the range; a
// range whose start lies after its end wraps around midnight, as in pandas. DATEDIFF counts
// microseconds in 32 bits, too few for a day: DATEDIFF_BIG.
std::string mssql_dialect::generate_time_of_day_filter(const std::string& column_name, const DType& dtype,
                                                       int64_t start_micros, int64_t end_micros, bool include_start,
                                                       bool include_end) const {
    // A zoned datetime's time of day is its reading on its zone's clock.
    const std::string column = wall_reading(format_name(column_name), dtype);
    // pandas reads NaT's time of day as -1 microsecond, before every time: kept by a range
    // that wraps around midnight, by no other.
    const std::string micros = "COALESCE(DATEDIFF_BIG(MICROSECOND, CAST(CAST(" + column + " AS DATE) AS DATETIME2), " +
                               column + "), -1)";
    const std::string after_start = micros + (include_start ? " >= " : " > ") + std::to_string(start_micros);
    const std::string before_end = micros + (include_end ? " <= " : " < ") + std::to_string(end_micros);
    return "WHERE (" + after_start + (start_micros <= end_micros ? " AND " : " OR ") + before_end + ")";
}

}  // namespace marlix
