// Redshift's reductions across the columns of a row.

#include <cmath>

#include "dialects/postgres/support.h"
#include "dialects/redshift/redshift_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// Past this many columns the forms below, whose text grows with the square of the count,
// give way to the family's.
constexpr size_t kMostColumnsInline = 32;

std::string as_double(const std::string& column) { return "CAST(" + column + " AS DOUBLE PRECISION)"; }

// The sum of the row's present values, as doubles, a missing one counted as 0.
std::string present_sum(const std::vector<std::string>& columns) {
    std::vector<std::string> terms;
    for (const auto& column : columns) terms.push_back("COALESCE(" + as_double(column) + ", 0)");
    return "(" + join(terms, " + ") + ")";
}

std::string present_count(const std::vector<std::string>& columns) {
    std::vector<std::string> present;
    for (const auto& column : columns) present.push_back("CASE WHEN " + column + " IS NULL THEN 0 ELSE 1 END");
    return "(" + join(present, " + ") + ")";
}

}  // namespace

std::optional<std::string> redshift_dialect::row_wise_reduce_expression(const std::vector<std::string>& quoted_columns,
                                                                        const Value& function,
                                                                        const Value& params_list) const {
    // The family reads a row's values as a table of their own, (VALUES ...) in a subquery
    // over the row; Redshift has no VALUES table and refuses most correlated subqueries, so
    // the statistics are written out over the columns, as pandas takes them: the mean is the
    // sum over the count, the variance the mean square deviation from it with `ddof`
    // degrees of freedom taken off.
    if (quoted_columns.empty() || quoted_columns.size() > kMostColumnsInline || !function.is<FunctionId>() ||
        function.as<FunctionId>().kind != EnumKind::REDUCE_FUNCTION) {
        return postgres_dialect::row_wise_reduce_expression(quoted_columns, function, params_list);
    }
    const auto member = static_cast<REDUCE_FUNCTION>(function.as<FunctionId>().number);
    const std::string n = present_count(quoted_columns);
    switch (member) {
        case REDUCE_FUNCTION::COUNT_UNIQUE_INCLUDING_NULL:
        case REDUCE_FUNCTION::COUNT_UNIQUE_EXCLUDING_NULL: {
            // A present value counts where no column before it holds an equal one; missing
            // values count once when asked to.
            std::vector<std::string> firsts;
            for (size_t i = 0; i < quoted_columns.size(); ++i) {
                std::string seen;
                for (size_t j = 0; j < i; ++j) {
                    seen += " OR COALESCE(" + quoted_columns[i] + " = " + quoted_columns[j] + ", FALSE)";
                }
                firsts.push_back("CASE WHEN " + quoted_columns[i] + " IS NULL" + seen + " THEN 0 ELSE 1 END");
            }
            std::string count = "(" + join(firsts, " + ");
            if (member == REDUCE_FUNCTION::COUNT_UNIQUE_INCLUDING_NULL) {
                count += " + CASE WHEN " + n + " < " + std::to_string(quoted_columns.size()) + " THEN 1 ELSE 0 END";
            }
            return count + ")";
        }
        case REDUCE_FUNCTION::MEAN:
            return "CASE WHEN " + n + " > 0 THEN " + present_sum(quoted_columns) + " / " + n + " END";
        case REDUCE_FUNCTION::VARIANCE:
        case REDUCE_FUNCTION::STANDARD_DEVIATION:
        case REDUCE_FUNCTION::SEM: {
            int64_t ddof = 1;
            if (const Value* option = pg_family::keyword_option(params_list, "ddof")) {
                const double value = option->is_number() ? option->to_double() : NAN;
                if (!(std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e9)) {
                    return postgres_dialect::row_wise_reduce_expression(quoted_columns, function, params_list);
                }
                ddof = static_cast<int64_t>(value);
            }
            const std::string mean = "(" + present_sum(quoted_columns) + " / " + n + ")";
            std::vector<std::string> squares;
            for (const auto& column : quoted_columns) {
                const std::string deviation = "(" + as_double(column) + " - " + mean + ")";
                squares.push_back("COALESCE(" + deviation + " * " + deviation + ", 0)");
            }
            const std::string freedom = "(" + n + " - " + std::to_string(ddof) + ")";
            std::string variance = "CASE WHEN " + freedom + " > 0 THEN (" + join(squares, " + ") + ") / " + freedom + " END";
            if (member == REDUCE_FUNCTION::VARIANCE) return variance;
            if (member == REDUCE_FUNCTION::STANDARD_DEVIATION) return "SQRT(" + variance + ")";
            return "SQRT(" + variance + ") / SQRT(" + n + ")";
        }
        default:
            return postgres_dialect::row_wise_reduce_expression(quoted_columns, function, params_list);
    }
}

}  // namespace marlix
