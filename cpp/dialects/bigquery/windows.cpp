// The BigQuery dialect: the windows GoogleSQL spells its own way.

#include "dialects/base/internal.h"
#include "dialects/bigquery/bigquery_dialect.h"

namespace marlix {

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
