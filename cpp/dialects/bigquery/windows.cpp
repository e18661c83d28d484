// The BigQuery dialect: the windows GoogleSQL spells its own way.

#include "dialects/base/internal.h"
#include "dialects/bigquery/bigquery_dialect.h"

namespace marlix {

namespace {

std::string when(const std::string& condition, const std::string& expression) {
    return "CASE WHEN " + condition + " THEN " + expression + " END";
}

}  // namespace

std::string bigquery_dialect::framed_window_value(const std::string& op, const std::string& column, const std::string& over,
                                                  int64_t min_periods, int64_t ddof, bool numeric,
                                                  const std::optional<std::string>& other_col) const {
    const bool spread = (op == "VARIANCE" || op == "STDDEV") && ddof != 1;
    if (!spread && op != "SEM" && op != "CORR" && op != "COV") {
        return SQLDialect::framed_window_value(op, column, over, min_periods, ddof, numeric, other_col);
    }
    if (!numeric) return "NULL";
    const std::string value = generate_float_result(column);
    const std::string count = "COUNT(" + column + ")" + over;
    const std::string periods = std::to_string(min_periods);
    const std::string ddof_text = std::to_string(ddof);
    if (spread) {
        // pandas' variance of `ddof` degrees of freedom: the population variance rescaled.
        const std::string variance = "VAR_POP(" + value + ")" + over + " * " + count + " / (" + count + " - " + ddof_text + ")";
        return when(count + " >= " + periods + " AND " + count + " > " + ddof_text,
                    op == "VARIANCE" ? variance : "SQRT(" + variance + ")");
    }
    if (op == "SEM") {
        // pandas divides the standard deviation (of one degree of freedom, the infinities left
        // out as missing) by the square root of the count, infinities counted, less `ddof`.
        const std::string finite = "IF(IS_INF(" + value + "), NULL, " + value + ")";
        const std::string finite_count = "COUNT(" + finite + ")" + over;
        return when(finite_count + " >= " + periods + " AND " + finite_count + " > 1 AND " + count + " > " + ddof_text,
                    "STDDEV_SAMP(" + finite + ")" + over + " / SQRT(" + count + " - " + ddof_text + ")");
    }
    if (!other_col) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, op + " of a window needs a second column");
    }
    const std::string other = generate_float_result(format_name(*other_col));
    // Only the rows where both values are present count, as pandas pairs them (GoogleSQL has no
    // REGR_COUNT). COUNT of a value present in those rows alone, as the emulator's translation
    // of a windowed COUNTIF does not run.
    const std::string pairs = "COUNT(IF(" + value + " IS NOT NULL AND " + other + " IS NOT NULL, 1, NULL))" + over;
    if (op == "CORR") return when(pairs + " >= " + periods + " AND " + pairs + " > 1", "CORR(" + value + ", " + other + ")" + over);
    // pandas' covariance of a window in its own steps, so that it rounds as pandas does: the
    // mean of the products less the product of the means, times n / (n - ddof); each mean is a
    // sum over the count of pairs, or the value itself where every value of the window is it.
    // n = ddof gives an infinity, or NaN (missing) for 0.
    const std::string x = "IF(" + other + " IS NOT NULL, " + value + ", NULL)";
    const std::string y = "IF(" + value + " IS NOT NULL, " + other + ", NULL)";
    const auto mean = [&](const std::string& v) {
        const std::string largest = "MAX(" + v + ")" + over;
        return "CASE WHEN MIN(" + v + ")" + over + " = " + largest + " THEN " + largest + " ELSE SUM(" + v + ")" + over +
               " / " + pairs + " END";
    };
    const std::string spread_of_pairs = "(" + mean("(" + value + " * " + other + ")") + " - " + mean(x) + " * " + mean(y) + ")";
    const std::string present = pairs + " >= " + std::to_string(std::max<int64_t>(min_periods, 1));
    const std::string scaled =
        spread_of_pairs + " * (" + generate_float_result(pairs) + " / (" + pairs + " - " + ddof_text + "))";
    if (ddof < 1) return when(present, scaled);
    return "CASE WHEN NOT " + present + " THEN NULL WHEN " + pairs + " = " + ddof_text + " THEN CASE WHEN " +
           spread_of_pairs + " <> 0 THEN " + spread_of_pairs + " * CAST('inf' AS FLOAT64) END ELSE " + scaled + " END";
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
