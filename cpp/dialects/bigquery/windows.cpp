// The BigQuery dialect: the windows GoogleSQL spells its own way.

#include "dialects/base/internal.h"
#include "dialects/bigquery/bigquery_dialect.h"

namespace marlix {

// Where GoogleSQL's window aggregates differ from the base's, as pandas computes them.
const SQLDialect::WindowTable& bigquery_dialect::window_functions() const {
    static const WindowTable table = extended_window_functions(SQLDialect::window_functions(), []() -> WindowTable {
        // pandas' spreads of another ddof than 1 rescale the population variance.
        const WindowWriter spread = [](const SQLDialect& dialect, const WindowCall& call) -> std::string {
            if (call.ddof == 1) return sample_window_spread(dialect, call);
            if (!call.numeric) return "NULL";
            return rescaled_window_spread(call, "VAR_POP");
        };
        // Only the rows where both values are present count, as pandas pairs them (GoogleSQL has
        // no REGR_COUNT). COUNT of a value present in those rows alone, as the emulator's
        // translation of a windowed COUNTIF does not run.
        const WindowWriter paired = [](const SQLDialect& dialect, const WindowCall& call) -> std::string {
            if (!call.numeric) return "NULL";
            if (!call.other_col) {
                raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, call.op + " of a window needs a second column");
            }
            const std::string& value = call.value;
            const std::string other = dialect.generate_float_result(dialect.format_name(*call.other_col));
            return paired_window_statistic(
                dialect, call, other,
                "COUNT(IF(" + value + " IS NOT NULL AND " + other + " IS NOT NULL, 1, NULL))" + call.over,
                "IF(" + other + " IS NOT NULL, " + value + ", NULL)", "IF(" + value + " IS NOT NULL, " + other + ", NULL)",
                "CAST('inf' AS FLOAT64)");
        };
        return {
            {WindowAggregate::Variance, spread},
            {WindowAggregate::Std, spread},
            // The standard error leaves the infinities out of the deviation, as pandas does.
            {WindowAggregate::Sem, [](const SQLDialect& dialect, const WindowCall& call) -> std::string {
                 if (!call.numeric) return "NULL";
                 return window_standard_error(dialect, call, "IF(IS_INF(" + call.value + "), NULL, " + call.value + ")");
             }},
            {WindowAggregate::Corr, paired},
            {WindowAggregate::Cov, paired},
        };
    }());
    return table;
}

std::string bigquery_dialect::generate_with_cross_join_col_exp(const std::string& col, const Value& kwargs) const {
    const auto reduced = [this](REDUCE_FUNCTION function, const std::string& values, const Value& q) {
        return generate_reduction_column_transformation(Value{FunctionId{EnumKind::REDUCE_FUNCTION, static_cast<int>(function)}},
                                                        values, q, Value{}, std::nullopt, std::nullopt);
    };
    const sql_dialect_detail::CrossJoinForms forms{
        "FLOAT64", [](const std::string& condition) { return "COUNTIF(" + condition + ")"; },
        [reduced](const std::string& values, const std::string&, const Value& q) {
            return reduced(REDUCE_FUNCTION::PERCENTILE, values, q);
        },
        [reduced](const std::string& values) { return reduced(REDUCE_FUNCTION::MEDIAN, values, Value{}); }};
    return sql_dialect_detail::cross_join_window_column(*this, col, kwargs, forms);
}

}  // namespace marlix
