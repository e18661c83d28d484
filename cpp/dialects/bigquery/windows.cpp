// The BigQuery dialect: the windows GoogleSQL spells its own way.

#include "dialects/base/internal.h"
#include "dialects/bigquery/bigquery_dialect.h"

namespace marlix {

std::string bigquery_dialect::generate_pct_change(const std::string& column_name, int64_t periods,
                                                  const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    return "(IEEE_DIVIDE(" + column + ", " + row_away(column, periods, order) + ") - 1)";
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
