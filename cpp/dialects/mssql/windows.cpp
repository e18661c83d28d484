// The SQL Server dialect: the windows through a self cross join.
//
// T-SQL's PERCENTILE_CONT is a window function only, never an aggregate of a GROUP BY, so every
// aggregate of a window's rows is a window over the rows joined to the current one, and the
// joined row of the current row with itself is kept. A WITH cannot stand inside a derived
// table, and an ORDER BY only with TOP there: the numbered input is written where it is read
// and the rows come in no order. There is no GREATEST before SQL Server 2022 nor MOD, and
// POWER keeps its base's type (a decimal loses its digits): the base is a float first.

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/errors.h"

namespace marlix {

std::string mssql_dialect::generate_with_cross_join_col_exp(const std::string& col, const Value& kwargs) const {
    const auto percentile = [](const std::string& values, const std::string& q_text) {
        return "PERCENTILE_CONT(" + q_text + ") WITHIN GROUP (ORDER BY CAST(" + values + " AS FLOAT))";
    };
    sql_dialect_detail::CrossJoinForms forms{
        "FLOAT", [this](const std::string& condition) { return count_where(condition); },
        [percentile](const std::string& values, const std::string& q_text, const Value&) {
            return percentile(values, q_text);
        },
        [percentile](const std::string& values) { return percentile(values, "0.5"); }};
    forms.over_window = [](const std::string& aggregate, const std::string& partition) {
        return aggregate + " OVER (PARTITION BY " + partition + ")";
    };
    forms.at_least_zero = [](const std::string& value) { return "IIF(" + value + " < 0, 0E0, " + value + ")"; };
    forms.remainder = [this](const std::string& dividend, const std::string& divisor) {
        return remainder(dividend, divisor);
    };
    forms.power = [this](const std::string& base, const std::string& exponent) {
        return generate_power(base, exponent);
    };
    return sql_dialect_detail::cross_join_window_column(*this, col, kwargs, forms);
}

// Where T-SQL's window aggregates differ from the base's: pandas' spreads of another ddof than
// 1 rescale the population variance (VARP, which takes a ROWS frame), and its standard error of
// the mean is the sample deviation over the square root of n - ddof. T-SQL's floats hold no
// infinity, which pandas would leave out of the deviation.
const SQLDialect::WindowTable& mssql_dialect::window_functions() const {
    static const WindowTable table = extended_window_functions(SQLDialect::window_functions(), []() -> WindowTable {
        const WindowWriter spread = [](const SQLDialect& dialect, const WindowCall& call) -> std::string {
            if (call.ddof == 1) return sample_window_spread(dialect, call);
            if (!call.numeric) return "NULL";
            return rescaled_window_spread(call, "VARP");
        };
        return {
            {WindowAggregate::Variance, spread},
            {WindowAggregate::Std, spread},
            {WindowAggregate::Sem, [](const SQLDialect& dialect, const WindowCall& call) -> std::string {
                 if (!call.numeric) return "NULL";
                 return window_standard_error(dialect, call, call.value);
             }},
        };
    }());
    return table;
}

std::string mssql_dialect::generate_with_cross_join_full_command(
    const std::string& input_node_sql, const std::vector<std::string>& column_names,
    const std::vector<std::string>& column_expressions, const std::string& order_column_name,
    const std::vector<std::string>& row_labels_column_names, const Value& kwargs) const {
    return sql_dialect_detail::cross_join_window_statement(*this, input_node_sql, column_names, column_expressions,
                                                           order_column_name, row_labels_column_names, kwargs, true);
}

// A failed cast of the coded message to a whole number carries it (SQL Server names the text it
// could not convert to INT, never one to FLOAT); missing where the condition fails.
std::string mssql_dialect::refusal_where(const std::string& condition, std::string_view message) const {
    return "CAST(IIF(" + condition + ", " + text_literal(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED, message)) +
           ", NULL) AS INT)";
}

std::string mssql_dialect::running_window_value(const std::string& aggregate, const std::string& column,
                                                const std::string& over, const Value& agg_kwargs) const {
    if (aggregate != "PROD") return SQLDialect::running_window_value(aggregate, column, over, agg_kwargs);
    const Value* whole = sql_dialect_detail::option_entry(agg_kwargs, "whole_numbers");
    if (whole && sql_dialect_detail::python_truth(*whole)) return running_whole_product(column, over);
    return running_float_product_without_infinity("CAST(" + column + " AS FLOAT)", over);
}

namespace {

// The logarithm of 2**40: a product of factors whose odd parts multiply to below it comes back
// exactly from the sum of their logarithms, rounded.
constexpr const char* kLogOfExactProducts = "27.72588722239781";

}  // namespace

// The base's product of whole numbers in T-SQL: the parity of the negative values so far, the
// sum of the logarithms of the magnitudes (LOG is T-SQL's natural logarithm), any zero making
// it 0; a product past 2**40 is refused rather than answered approximately.
std::string mssql_dialect::running_whole_product(const std::string& column, const std::string& over) const {
    const std::string sign = "IIF(COUNT(CASE WHEN " + column + " < 0 THEN 1 END)" + over + " % 2 = 0, 1, -1)";
    const std::string logarithms = "SUM(LOG(CAST(ABS(NULLIF(" + column + ", 0)) AS FLOAT)))" + over;
    const std::string zeros = "COUNT(CASE WHEN " + column + " = 0 THEN 1 END)" + over + " > 0";
    const std::string too_large = "NOT " + zeros + " AND " + logarithms + " > " + kLogOfExactProducts;
    return "CASE WHEN " + too_large + " THEN CAST(" +
           refusal_where(too_large, "cumprod() of whole numbers whose product passes 2**40 is not supported") +
           " AS FLOAT) WHEN " + zeros + " THEN 0 ELSE ROUND(" + sign + " * EXP(" + logarithms + "), 0) END";
}

// The base's exact running product of doubles (running_float_product) where the floats hold
// no infinity: a product past the largest float, which NumPy makes infinite, is refused, as is
// every product NumPy rounds. The sign is that of the negative values so far (whether SQL
// Server keeps a zero's sign is not known here). A power of two below the normal range is
// taken in two steps: T-SQL's floats are stated to hold normal numbers only.
std::string mssql_dialect::running_float_product_without_infinity(const std::string& x, const std::string& over) const {
    const auto running = [&](const std::string& aggregate) { return aggregate + over; };
    const std::string log2 = "LOG(CAST(2 AS FLOAT))";
    const std::string magnitude = "CASE WHEN " + x + " <> 0 THEN ABS(" + x + ") END";
    const std::string inside = "CASE WHEN ABS(" + x + ") BETWEEN 1e-280 AND 1e280 THEN ABS(" + x + ") END";
    const std::string whole = "CAST(" + inside + " * POWER(CAST(2 AS FLOAT), 53 - FLOOR(LOG(" + inside + ") / " + log2 +
                              ")) AS BIGINT)";
    const std::string odd = "CAST(" + whole + " AS FLOAT) / CAST((" + whole + " & (-" + whole + ")) AS FLOAT)";
    const std::string sign = "IIF(" + running("COUNT(CASE WHEN " + x + " < 0 THEN 1 END)") + " % 2 = 0, 1E0, -1E0)";
    const std::string zeros = running("COUNT(CASE WHEN " + x + " = 0 THEN 1 END)") + " > 0";
    const std::string logarithm = "LOG(" + magnitude + ")";
    const std::string logarithms = running("SUM(" + logarithm + ")");
    const std::string no_overflow = "COALESCE(" + running("SUM(IIF(" + logarithm + " > 0, " + logarithm + ", 0))") + ", 0) < 709";
    const std::string no_underflow = "COALESCE(" + running("SUM(IIF(" + logarithm + " < 0, " + logarithm + ", 0))") + ", 0) > -708";
    const std::string uneven = running("COUNT(CASE WHEN " + odd + " > 1 THEN 1 END)");
    const std::string odd_logarithms = running("SUM(LOG(" + odd + "))");
    const std::string exact = no_overflow + " AND " + no_underflow + " AND " + running("COUNT(" + magnitude + ")") +
                              " = " + running("COUNT(" + inside + ")") + " AND (" + uneven + " <= 1 OR " +
                              odd_logarithms + " < " + kLogOfExactProducts + ")";
    const std::string odd_product = "CASE WHEN " + uneven + " <= 1 THEN " + running("MAX(" + odd + ")") +
                                    " ELSE ROUND(EXP(" + odd_logarithms + "), 0) END";
    const std::string scale = "ROUND((" + logarithms + " - " + odd_logarithms + ") / " + log2 + ", 0)";
    const std::string product = "IIF(" + scale + " < 0, " + odd_product + " * POWER(2E0, " + scale + " + 53) * POWER(2E0, -53), " +
                                odd_product + " * POWER(2E0, " + scale + "))";
    const std::string refused =
        "CAST(" + refusal_where(x + " IS NOT NULL", "cumprod() of floats whose running product NumPy rounds or makes "
                                                    "infinite is not supported") + " AS FLOAT)";
    return "CASE WHEN " + zeros + " THEN CASE WHEN " + no_overflow + " THEN " + sign + " * 0E0 ELSE " + refused +
           " END WHEN " + logarithms + " > 709 THEN " + refused + " WHEN " + running("COUNT(" + magnitude + ")") +
           " = 1 THEN " + sign + " * " + running("MAX(" + magnitude + ")") + " WHEN " + exact + " THEN " + sign + " * " +
           product + " ELSE " + refused + " END";
}

}  // namespace marlix
