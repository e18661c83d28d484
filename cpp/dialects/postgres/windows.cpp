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

namespace {

const Value* record_entry(const Value& kwargs, std::string_view key) {
    return sql_dialect_detail::option_entry(kwargs, key);
}

}  // namespace

// --- Window functions over the row order ------------------------------------------------------
//
// Every expression orders the rows by `order_by`, the ORDER BY list of the input's row order
// (the reserved order column when none is given); the frames count rows, so gaps in the order
// values do not matter.

namespace {

// The entry `key` of the window options, or nullptr when it is absent or None.
const Value* window_option(const Value& agg_kwargs, std::string_view key) { return record_entry(agg_kwargs, key); }

bool truth_option(const Value& agg_kwargs, std::string_view key) {
    const Value* entry = window_option(agg_kwargs, key);
    return entry && sql_dialect_detail::python_truth(*entry);
}

std::string as_double(const std::string& expression) { return "CAST(" + expression + " AS DOUBLE PRECISION)"; }

// The logarithm of 2**40: a product of whole numbers up to that size comes back exactly from
// the sum of the logarithms of its factors (rounded), one beyond it may not.
constexpr const char* kLogOfExactProducts = "27.72588722239781";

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

// NumPy's running product rounds after each factor, in the row order, which no aggregate
// repeats; it is exact wherever no step rounds. Each finite nonzero factor is an odd whole
// number m times a power of two: while the product of the m's stays below 2**40 (or one
// factor alone has m above 1), their logarithms give it back once rounded, and the power of
// two that scales it to the product's logarithm makes the product exact, as long as no partial
// product can leave the normal range (the sums of the logarithms above and below 0 bound
// them). A product beyond the range is an infinity where no partial one could fall below it
// first; zeros and infinities give their IEEE answers (the sign counting -0.0). Any other row
// is refused rather than answered approximately.
std::string postgres_dialect::running_float_product(const std::string& x, const std::string& over) const {
    // Typed doubles: decimal constants would make the arithmetic decimal, which has no -0.0.
    const std::string two = as_double("2");
    const std::string ln2 = "LN(" + two + ")";
    const std::string infinity = "CAST('Infinity' AS DOUBLE PRECISION)";
    const std::string magnitude = "CASE WHEN " + x + " <> 0 AND ABS(" + x + ") < " + infinity + " THEN ABS(" + x + ") END";
    // A magnitude well inside the range as a whole number below 2**55, by a power of two that
    // the logarithm estimates to within one; its odd part is m.
    const std::string inside = "CASE WHEN ABS(" + x + ") BETWEEN 1e-280 AND 1e280 THEN ABS(" + x + ") END";
    const std::string whole =
        "CAST(" + inside + " * POW(" + two + ", 53 - FLOOR(LN(" + inside + ") / " + ln2 + ")) AS BIGINT)";
    const std::string odd = as_double(whole) + " / " + as_double("(" + whole + " & (-" + whole + "))");

    const auto running = [&](const std::string& aggregate) { return aggregate + over; };
    const std::string negatives =
        running("COUNT(CASE WHEN " + x + " < 0 OR (" + x + " = 0 AND CAST(" + x + " AS TEXT) LIKE '-%') THEN 1 END)");
    const std::string sign = "CASE WHEN MOD(" + negatives + ", 2) = 0 THEN " + as_double("1") + " ELSE " +
                             as_double("-1") + " END";
    const std::string zeros = running("COUNT(CASE WHEN " + x + " = 0 THEN 1 END)") + " > 0";
    const std::string infinities = running("COUNT(CASE WHEN ABS(" + x + ") = " + infinity + " THEN 1 END)") + " > 0";
    const std::string logarithm = "LN(" + magnitude + ")";
    const std::string logarithms = running("SUM(" + logarithm + ")");
    const std::string no_overflow = "COALESCE(" + running("SUM(GREATEST(" + logarithm + ", 0))") + ", 0) < 709";
    const std::string no_underflow = "COALESCE(" + running("SUM(LEAST(" + logarithm + ", 0))") + ", 0) > -708";
    const std::string uneven = running("COUNT(CASE WHEN " + odd + " > 1 THEN 1 END)");
    const std::string odd_logarithms = running("SUM(LN(" + odd + "))");
    const std::string exact = no_overflow + " AND " + no_underflow + " AND " + running("COUNT(" + magnitude + ")") +
                              " = " + running("COUNT(" + inside + ")") + " AND (" + uneven + " <= 1 OR " +
                              odd_logarithms + " < " + kLogOfExactProducts + ")";
    const std::string odd_product = "CASE WHEN " + uneven + " <= 1 THEN " + running("MAX(" + odd + ")") +
                                    " ELSE ROUND(EXP(" + odd_logarithms + ")) END";
    // The power of two is a normal or subnormal double: the product is normal and below 2**53.
    const std::string scale = "ROUND((" + logarithms + " - " + odd_logarithms + ") / " + ln2 + ")";
    const std::string product = odd_product + " * POW(" + two + ", " + scale + ")";
    const std::string refused =
        as_double(refusal_where(x + " IS NOT NULL", "cumprod() of floats whose running product NumPy rounds is not supported"));
    return "CASE WHEN " + zeros + " AND " + infinities + " THEN CAST('NaN' AS DOUBLE PRECISION)" +
           " WHEN " + infinities + " THEN CASE WHEN " + no_underflow + " THEN " + sign + " * " + infinity + " ELSE " +
           refused + " END WHEN " + zeros + " THEN CASE WHEN " + no_overflow + " THEN " + sign + " * " + as_double("0") +
           " ELSE " + refused + " END WHEN " + logarithms + " > 710 THEN CASE WHEN " + no_underflow + " THEN " + sign +
           " * " + infinity + " ELSE " + refused + " END WHEN " + running("COUNT(" + magnitude + ")") + " = 1 THEN " +
           sign + " * " + running("MAX(" + magnitude + ")") + " WHEN " + exact + " THEN " + sign + " * " + product +
           " ELSE " + refused + " END";
}

namespace {

}  // namespace

std::string postgres_dialect::running_window_value(const std::string& aggregate, const std::string& column,
                                                   const std::string& over, const Value& agg_kwargs) const {
    if (aggregate == "PROD" && truth_option(agg_kwargs, "whole_numbers")) {
        // A product of whole numbers as its sign (the parity of the negative values so
        // far) times the exponential of the sum of the logarithms of the magnitudes, any
        // zero so far making it 0. pandas multiplies whole numbers exactly (wrapping
        // around past 64 bits); the sum of logarithms is exact only for small products,
        // and a larger one is refused rather than answered approximately.
        const std::string sign = "CASE WHEN MOD(COUNT(CASE WHEN " + column + " < 0 THEN 1 END)" + over +
                                 ", 2) = 0 THEN 1 ELSE -1 END";
        const std::string logarithms = "SUM(LN(" + as_double("ABS(NULLIF(" + column + ", 0))") + "))" + over;
        const std::string zeros = "COUNT(CASE WHEN " + column + " = 0 THEN 1 END)" + over + " > 0";
        const std::string too_large = "NOT " + zeros + " AND " + logarithms + " > " + kLogOfExactProducts;
        return "CASE WHEN " + too_large + " THEN " +
               as_double(refusal_where(too_large, "cumprod() of whole numbers whose product passes 2**40 is not supported")) +
               " WHEN " + zeros + " THEN 0 ELSE ROUND(" + sign + " * EXP(" + logarithms + ")) END";
    }
    if (aggregate == "PROD") return running_float_product(as_double(column), over);
    return aggregate + "(" + column + ")" + over;
}

// Where the family's window aggregates differ from the base's, as pandas computes them, in
// plain PostgreSQL that DuckDB runs as well. (They pass over `numeric`: the plan refuses these
// aggregates of a column that is not numeric before they are written.)
const postgres_dialect::WindowTable& postgres_dialect::window_functions() const {
    static const WindowTable table = [this] {
        WindowTable rows;
        rows[WindowAggregate::Sum] = [](const SQLDialect&, const WindowCall& call) -> std::string {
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
