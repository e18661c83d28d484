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

namespace {

// The window aggregates by the names the plan gives them.
std::optional<postgres_dialect::WindowAggregate> window_aggregate_named(const std::string& name) {
    using A = postgres_dialect::WindowAggregate;
    static const std::map<std::string, A> names = {
        {"COUNT", A::Count},       {"SUM", A::Sum},    {"AVG", A::Mean}, {"MIN", A::Min},   {"MAX", A::Max},
        {"VARIANCE", A::Variance}, {"STDDEV", A::Std}, {"SEM", A::Sem},  {"CORR", A::Corr}, {"COV", A::Cov},
    };
    const auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

// The variance of `x` over the window with `call.ddof` delta degrees of freedom, `n` values.
std::string window_variance(const postgres_dialect::WindowCall& call, const std::string& x, const std::string& n) {
    if (call.ddof == 1) return "VAR_SAMP(" + x + ")" + call.over;
    return "VAR_POP(" + x + ")" + call.over + " * " + n + " / (" + n + " - " + std::to_string(call.ddof) + ")";
}

}  // namespace

std::string postgres_dialect::framed_window_value(const std::string& op, const std::string& column, const std::string& over,
                                                  int64_t min_periods, int64_t ddof, bool numeric,
                                                  const std::optional<std::string>& other_col) const {
    const std::optional<WindowAggregate> aggregate = window_aggregate_named(op);
    const WindowTable& table = window_functions();
    const auto writer = aggregate ? table.find(*aggregate) : table.end();
    if (writer == table.end()) {
        raise_not_implemented(ErrorCode::POSTGRES_WINDOW_FUNCTION_NOT_IMPLEMENTED,
                              "Window aggregation " + op + " over a window function is not implemented yet.");
    }
    return writer->second(*this, {*aggregate, op, column, as_double(column), over, "COUNT(" + column + ")" + over,
                                  min_periods, ddof, numeric, other_col});
}

// The aggregates of rolling and expanding windows, as pandas computes them, in plain
// PostgreSQL that DuckDB runs as well.
const postgres_dialect::WindowTable& postgres_dialect::window_functions() const {
    static const WindowTable table = [] {
        WindowTable rows;
        rows[WindowAggregate::Count] = [](const postgres_dialect&, const WindowCall& call) -> std::string {
            // pandas counts the rows of the frame, missing or not, against the minimum.
            return when("COUNT(*)" + call.over + " >= " + std::to_string(call.min_periods), as_double(call.count));
        };
        rows[WindowAggregate::Sum] = [](const postgres_dialect&, const WindowCall& call) -> std::string {
            // pandas takes a window whose values are all equal as its last value times their
            // count: its sign of zero (a sum from 0.0 loses -0.0), and ten 0.1 make 1.0.
            const std::string& value = call.value;
            const std::string largest = "MAX(" + value + ")" + call.over;
            const std::string sum = "CASE WHEN MIN(" + value + ")" + call.over + " = " + largest +
                                    " THEN COALESCE(LAST_VALUE(" + value + ")" + call.over + ", " + largest + ") * " +
                                    call.count + " ELSE SUM(" + value + ")" + call.over + " END";
            // The sum of no values is 0 once no value is required.
            return when(call.count + " >= " + std::to_string(call.min_periods),
                        call.min_periods == 0 ? "COALESCE(" + sum + ", 0)" : sum);
        };
        {
            const WindowWriter extreme = [](const postgres_dialect&, const WindowCall& call) -> std::string {
                return when(call.count + " >= " + std::to_string(call.min_periods),
                            as_double(call.op + "(" + call.column + ")" + call.over));
            };
            rows[WindowAggregate::Mean] = extreme;
            rows[WindowAggregate::Min] = extreme;
            rows[WindowAggregate::Max] = extreme;
        }
        {
            const WindowWriter spread = [](const postgres_dialect&, const WindowCall& call) -> std::string {
                const std::string result = window_variance(call, call.value, call.count);
                return when(call.count + " >= " + std::to_string(call.min_periods) + " AND " + call.count + " > " +
                                std::to_string(call.ddof),
                            call.aggregate == WindowAggregate::Variance ? result : "SQRT(" + result + ")");
            };
            rows[WindowAggregate::Variance] = spread;
            rows[WindowAggregate::Std] = spread;
        }
        rows[WindowAggregate::Sem] = [](const postgres_dialect&, const WindowCall& call) -> std::string {
            if (!call.numeric) return "NULL";
            // pandas divides the standard deviation (always of one degree of freedom, with the
            // infinities left out as missing) by the square root of the count, infinities
            // counted, less `ddof`.
            const std::string& value = call.value;
            const std::string ddof_text = std::to_string(call.ddof);
            const std::string finite = "CASE WHEN " + value + " = CAST('Infinity' AS DOUBLE PRECISION) OR " + value +
                                       " = CAST('-Infinity' AS DOUBLE PRECISION) THEN NULL ELSE " + value + " END";
            const std::string finite_count = "COUNT(" + finite + ")" + call.over;
            return when(finite_count + " >= " + std::to_string(call.min_periods) + " AND " + finite_count +
                            " > 1 AND " + call.count + " > " + ddof_text,
                        "STDDEV_SAMP(" + finite + ")" + call.over + " / SQRT(" + call.count + " - " + ddof_text + ")");
        };
        {
            const WindowWriter paired = [](const postgres_dialect& dialect, const WindowCall& call) -> std::string {
                if (!call.other_col) {
                    raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                                      call.op + " of a window needs a second column");
                }
                if (!call.numeric) return "NULL";
                const std::string& value = call.value;
                const std::string& over = call.over;
                const std::string other = as_double(dialect.format_name(*call.other_col));
                // Only the rows where both values are present count, as pandas pairs them.
                const std::string pairs = "REGR_COUNT(" + value + ", " + other + ")" + over;
                if (call.aggregate == WindowAggregate::Corr) {
                    return when(pairs + " >= " + std::to_string(call.min_periods) + " AND " + pairs + " > 1",
                                "CORR(" + value + ", " + other + ")" + over);
                }
                // pandas' covariance of a window, in its own steps, so that its rounding is
                // pandas': the mean of the products less the product of the means, times
                // n / (n - ddof). Each mean is a sum over the count of pairs, or the value itself
                // where every value of the window is that value. n = ddof gives an infinity, or
                // NaN (missing) for 0.
                const std::string ddof_text = std::to_string(call.ddof);
                const std::string x = "CASE WHEN " + other + " IS NOT NULL THEN " + value + " END";
                const std::string y = "CASE WHEN " + value + " IS NOT NULL THEN " + other + " END";
                const auto mean = [&](const std::string& v) {
                    const std::string largest = "MAX(" + v + ")" + over;
                    return "CASE WHEN MIN(" + v + ")" + over + " = " + largest + " THEN " + largest + " ELSE SUM(" +
                           v + ")" + over + " / " + pairs + " END";
                };
                const std::string spread =
                    "(" + mean("(" + value + " * " + other + ")") + " - " + mean(x) + " * " + mean(y) + ")";
                const std::string present = pairs + " >= " + std::to_string(std::max<int64_t>(call.min_periods, 1));
                const std::string scaled = spread + " * (" + as_double(pairs) + " / (" + pairs + " - " + ddof_text + "))";
                if (call.ddof < 1) return when(present, scaled);
                return "CASE WHEN NOT " + present + " THEN NULL WHEN " + pairs + " = " + ddof_text +
                       " THEN CASE WHEN " + spread + " <> 0 THEN " + spread +
                       " * CAST('Infinity' AS DOUBLE PRECISION) END ELSE " + scaled + " END";
            };
            rows[WindowAggregate::Corr] = paired;
            rows[WindowAggregate::Cov] = paired;
        }
        return rows;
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
