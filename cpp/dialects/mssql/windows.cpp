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

}  // namespace marlix
