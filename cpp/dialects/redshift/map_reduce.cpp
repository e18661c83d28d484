// Redshift's reductions across the columns of a row.

#include <cmath>

#include "dialects/base/internal.h"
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

using pg_family::present_count;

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
        case REDUCE_FUNCTION::SKEW:
        case REDUCE_FUNCTION::KURTOSIS: {
            // The sums of the powers of the deviations from the row's mean, as down a column.
            const std::string count = "CAST(" + n + " AS DOUBLE PRECISION)";
            const std::string mean = "(" + present_sum(quoted_columns) + " / " + n + ")";
            const int power = member == REDUCE_FUNCTION::SKEW ? 3 : 4;
            std::vector<std::string> squares;
            std::vector<std::string> powers;
            for (const auto& column : quoted_columns) {
                const std::string deviation = "(" + as_double(column) + " - " + mean + ")";
                std::string product = deviation;
                for (int i = 1; i < power; ++i) product += " * " + deviation;
                squares.push_back("COALESCE(" + deviation + " * " + deviation + ", 0)");
                powers.push_back("COALESCE(" + product + ", 0)");
            }
            const std::string m2 = "(" + join(squares, " + ") + ")";
            const std::string mk = "(" + join(powers, " + ") + ")";
            return member == REDUCE_FUNCTION::SKEW ? skew_of_moments(count, m2, mk) : kurtosis_of_moments(count, m2, mk);
        }
        case REDUCE_FUNCTION::MEDIAN:
        case REDUCE_FUNCTION::PERCENTILE: {
            // The row's values sorted by comparing every pair of columns. The median is the
            // mean of the middle values, in doubles, from 0.0 as NumPy sums (never -0.0); a
            // quantile interpolates linearly as NumPy does, from the nearer of the two values
            // it falls between, their difference taken exactly (whole numbers too large for a
            // double, datetimes as nanoseconds, keep their digits).
            if (quoted_columns.size() > pg_family::kMostColumnsSorted) break;
            if (member == REDUCE_FUNCTION::MEDIAN) {
                const std::string lower = as_double(pg_family::sorted_value(quoted_columns, "FLOOR((" + n + " - 1) / 2.0)"));
                const std::string upper = as_double(pg_family::sorted_value(quoted_columns, "CEIL((" + n + " - 1) / 2.0)"));
                return "((" + lower + " + " + upper + ") / 2 + CAST(0 AS DOUBLE PRECISION))";
            }
            const Value* interpolation = pg_family::keyword_option(params_list, "interpolation");
            if (interpolation && !interpolation->is_text()) break;
            const Value* percentile = pg_family::keyword_option(params_list, "percentile");
            const double q = percentile && percentile->is_number() ? percentile->to_double() : NAN;
            if (!(q >= 0 && q <= 1)) break;
            if (interpolation && interpolation->text() != "linear") {
                if (auto picked = pg_family::row_picked_quantile(*this, quoted_columns, params_list)) return *picked;
                break;
            }
            // NumPy is handed the percentage and divides it by 100 again.
            const std::string position = "(CAST(" + n + " - 1 AS DOUBLE PRECISION) * CAST(" +
                                         py_float_repr((q * 100.0) / 100.0) + " AS DOUBLE PRECISION))";
            const std::string floor = "FLOOR(" + position + ")";
            const std::string fraction = "(" + position + " - " + floor + ")";
            const std::string lower = pg_family::sorted_value(quoted_columns, floor);
            const std::string upper = pg_family::sorted_value(quoted_columns, "LEAST(" + floor + " + 1, " + n + " - 1)");
            const std::string difference = "CAST(" + upper + " - " + lower + " AS DOUBLE PRECISION)";
            return "CASE WHEN " + fraction + " >= 0.5 THEN " + as_double(upper) + " - " + difference + " * (1 - " +
                   fraction + ") ELSE " + as_double(lower) + " + " + difference + " * " + fraction + " END";
        }
        default:
            break;
    }
    return postgres_dialect::row_wise_reduce_expression(quoted_columns, function, params_list);
}

std::optional<std::string> redshift_dialect::centred_operand(const Value& function, const std::string& column,
                                                             const std::vector<std::string>& partition) const {
    if (!function.is<FunctionId>()) return std::nullopt;
    const FunctionId& id = function.as<FunctionId>();
    if (!id.is(REDUCE_FUNCTION::SKEW) && !id.is(REDUCE_FUNCTION::KURTOSIS)) return std::nullopt;
    return mean_centred(column, partition);
}

std::optional<std::string> redshift_dialect::windowed_reduction(const Value& function, const std::string& column,
                                                                const Value& percentile, const Value& params_list,
                                                                const std::vector<std::string>& partition,
                                                                const std::string& order,
                                                                const std::optional<std::string>& other) const {
    // The family picks a quantile's values from an ordered ARRAY_AGG, which Redshift lacks, and
    // its PERCENTILE_CONT interpolates linearly in doubles only. A frame's or a series'
    // quantile only: a group-by reads no window here.
    if (auto window = quantile_from_numbered_values(function, column, percentile, params_list, partition)) return window;
    return postgres_dialect::windowed_reduction(function, column, percentile, params_list, partition, order, other);
}

}  // namespace marlix
