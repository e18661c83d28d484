// The monotonicity check: each value against the one before it, the answer over a column,
// and the one statement that answers for a column.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using sql_dialect_detail::python_truth;

std::string SQLDialect::generate_monotonic_intermediate(const Value& increasing, const std::string& lag_val_column_name,
                                                        const std::string& column_name) const {
    std::string l = format_name(lag_val_column_name);
    std::string v = format_name(column_name);
    std::string comparison = python_truth(increasing) ? " <= " : " >= ";
    return "\n            CASE\n                WHEN\n                (\n                    " + l + " IS NULL OR\n                    " +
           l + "\n                    " + comparison + "\n                    " + v +
           "\n                )\n                THEN " + format_value(Value(true)) + "\n                ELSE " + format_value(Value(false)) +
           "\n            END\n        ";
}

// A missing value anywhere breaks monotonicity in pandas; the comparison with the previous
// row alone would let a missing first value through.
std::string SQLDialect::generate_monotonic_flag(const Value& increasing, const std::string& lag_val_column_name,
                                                const std::string& column_name) const {
    return "CASE WHEN " + format_name(column_name) + " IS NULL THEN " + format_value(Value(false)) + " ELSE " +
           generate_monotonic_intermediate(increasing, lag_val_column_name, column_name) + " END";
}

// Over no rows the aggregate is missing; pandas calls an empty column monotonic.
std::string SQLDialect::generate_monotonic_answer(const std::string& flag_column_name) const {
    return "COALESCE(" +
           generate_reduction_column_transformation(Value(function_id(REDUCE_FUNCTION::LOGICAL_AND)),
                                                    format_name(flag_column_name), Value(), Value(), std::nullopt,
                                                    std::nullopt) +
           ", " + format_value(Value(true)) + ")";
}

// Equal neighbours keep a column monotonic, a missing value makes it not monotonic, and an
// empty column is monotonic.
std::string SQLDialect::generate_monotonicity_command(const std::string& column_name, bool increasing,
                                                      const std::string& input_node_sql,
                                                      const std::string& input_order_column_name,
                                                      const std::string& order_column_name,
                                                      const std::vector<std::string>& row_labels_column_names,
                                                      const std::string& result_column_name) const {
    const std::string column = format_name(column_name);
    const std::string previous = format_name("_MARLIX_PREVIOUS_");
    const std::string in_order = "CASE WHEN " + previous + " IS NULL OR " + column + (increasing ? " >= " : " <= ") +
                                 previous + " THEN 1 ELSE 0 END";
    std::string labels;
    for (const auto& name : row_labels_column_names) labels += ", 0 AS " + format_name(name);
    return "\n        SELECT\n            0 AS " + format_name(order_column_name) + labels +
           ",\n            CASE WHEN COUNT(*) = COUNT(" + column + ") AND MIN(" + in_order +
           ") = 1 OR COUNT(*) = 0 THEN " + format_value(Value(true)) + " ELSE " + format_value(Value(false)) + " END AS " + format_name(result_column_name) +
           "\n        FROM (\n            SELECT " + column + ", LAG(" + column + ", 1) OVER (ORDER BY " +
           format_name(input_order_column_name) + ") AS " + previous + "\n            FROM " +
           generate_subselect_expression(input_node_sql) + "\n        ) AS " + format_name("_MARLIX_MONOTONIC_") +
           "\n        ";
}

}  // namespace marlix
