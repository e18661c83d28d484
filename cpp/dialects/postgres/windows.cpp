// Window aggregates that one SQL window function cannot give (gaussian-weighted windows;
// rolling and expanding median, quantile, rank, skew and kurtosis), computed by joining the
// input with itself: the first view stands for the current row, the second for the rows of
// its window, and each output column aggregates the window rows of one current row.
//
// The rows are placed in their window by a dense position numbered inside the statement
// (ROW_NUMBER() - 1 in row order), never by order values, which have gaps after a filter.

#include <algorithm>
#include <cmath>

#include "dialects/base/internal.h"
#include "dialects/postgres/postgres_dialect.h"
#include "model/errors.h"
#include "model/text.h"

namespace marlix {

// --- Window functions over the row order ------------------------------------------------------
//
// Every expression orders the rows by `order_by`, the ORDER BY list of the input's row order
// (the reserved order column when none is given); the frames count rows, so gaps in the order
// values do not matter.

namespace {

std::string as_double(const std::string& expression) { return "CAST(" + expression + " AS DOUBLE PRECISION)"; }

std::string when(const std::string& condition, const std::string& expression) {
    return "CASE WHEN " + condition + " THEN " + expression + " END";
}

}  // namespace

std::string postgres_dialect::refusal_where(const std::string& condition, std::string_view message) const {
    // PostgreSQL has no function that fails on purpose: a failed cast of the coded message
    // carries it. The cast's operand is no constant, so the planner cannot fold it.
    return "CAST(CASE WHEN " + condition + " THEN " + text_literal(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED, message)) +
           " END AS DOUBLE PRECISION)";
}

// Where the family's window aggregates differ from the base's, as pandas computes them, in
// plain PostgreSQL that DuckDB runs as well. (They pass over `numeric`: the plan refuses these
// aggregates of a column that is not numeric before they are written.)
const postgres_dialect::WindowTable& postgres_dialect::window_functions() const {
    static const WindowTable table = [this] {
        WindowTable rows;
        // AVG of the values as they are: of whole numbers PostgreSQL averages exactly, as a
        // NUMERIC, and the mean is made a double after.
        rows[WindowAggregate::Mean] = [](const SQLDialect&, const WindowCall& call) -> std::string {
            return when(call.count + " >= " + std::to_string(call.min_periods),
                        as_double("AVG(" + call.column + ")" + call.over));
        };
        {
            // The family's spreads of another ddof than 1 rescale the population variance.
            const WindowWriter spread = [](const SQLDialect&, const WindowCall& call) -> std::string {
                if (call.ddof != 1) return rescaled_window_spread(call, "VAR_POP");
                const std::string result = "VAR_SAMP(" + call.value + ")" + call.over;
                return when(call.count + " >= " + std::to_string(call.min_periods) + " AND " + call.count + " > 1",
                            call.aggregate == WindowAggregate::Variance ? result : "SQRT(" + result + ")");
            };
            rows[WindowAggregate::Variance] = spread;
            rows[WindowAggregate::Std] = spread;
        }
        // The standard error leaves the infinities out of the deviation, as pandas does.
        rows[WindowAggregate::Sem] = [](const SQLDialect& dialect, const WindowCall& call) -> std::string {
            if (!call.numeric) return "NULL";
            const std::string& value = call.value;
            return window_standard_error(dialect, call,
                                         "CASE WHEN " + value + " = CAST('Infinity' AS DOUBLE PRECISION) OR " + value +
                                             " = CAST('-Infinity' AS DOUBLE PRECISION) THEN NULL ELSE " + value + " END");
        };
        {
            // Only the rows where both values are present count, as pandas pairs them.
            const WindowWriter paired = [](const SQLDialect& dialect, const WindowCall& call) -> std::string {
                if (!call.other_col) {
                    raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                                      call.op + " of a window needs a second column");
                }
                if (!call.numeric) return "NULL";
                const std::string& value = call.value;
                const std::string other = as_double(dialect.format_name(*call.other_col));
                return paired_window_statistic(dialect, call, other, "REGR_COUNT(" + value + ", " + other + ")" + call.over,
                                               "CASE WHEN " + other + " IS NOT NULL THEN " + value + " END",
                                               "CASE WHEN " + value + " IS NOT NULL THEN " + other + " END",
                                               "CAST('Infinity' AS DOUBLE PRECISION)");
            };
            rows[WindowAggregate::Corr] = paired;
            rows[WindowAggregate::Cov] = paired;
        }
        return extended_window_functions(SQLDialect::window_functions(), rows);
    }();
    return table;
}

std::string postgres_dialect::generate_diff(const std::string& column_name, int64_t periods,
                                            const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    return as_double("(" + column + " - " + row_away(column, periods, order) + ")");
}

std::string postgres_dialect::generate_pct_change(const std::string& column_name, int64_t periods,
                                                  const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    // The division writes pandas' answer for a zero divisor (an infinity, or NaN for 0 / 0).
    return "(" + generate_division(as_double(column), as_double(row_away(column, periods, order))) + " - 1)";
}

std::string postgres_dialect::generate_shift(const std::string& column_name, int64_t periods, const Value& fill_value,
                                             const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    if (periods == 0) return column;
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    const std::string fill = fill_value.is_null() ? "" : format_value(fill_value);
    return row_away(column, periods, order, fill);
}

std::string postgres_dialect::generate_stack_columns_command(const std::string& input_query,
        const std::vector<std::string>& kept_column_names, const std::vector<std::string>& result_column_names,
        const Value& source_column_names, const Value& stack_labels, const std::string& label_column_name,
        const std::string& input_order_by, const std::string& result_order_column_name) const {
    return stacked_columns_statement(input_query, kept_column_names, result_column_names, source_column_names,
                                     stack_labels, label_column_name, input_order_by, result_order_column_name);
}

std::string postgres_dialect::generate_with_cross_join_col_exp(const std::string& col, const Value& kwargs) const {
    const sql_dialect_detail::CrossJoinForms forms{
        "DOUBLE PRECISION", [this](const std::string& condition) { return count_where(condition); },
        [](const std::string& values, const std::string& q_text, const Value&) {
            return "PERCENTILE_CONT(" + q_text + ") WITHIN GROUP (ORDER BY " + values + ")";
        },
        [](const std::string& values) { return pg_family::median_of_middle_values(values); }};
    return sql_dialect_detail::cross_join_window_column(*this, col, kwargs, forms);
}
}  // namespace marlix
