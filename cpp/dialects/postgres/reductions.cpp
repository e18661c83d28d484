// The PostgreSQL-family dialect: the aggregate expression that reduces one column to one
// value, for the column-wise reductions, the group-by aggregations and the monotonicity
// check.
//
// Every expression gives pandas' answer for the same values: missing values are skipped,
// deviations and the covariance are sample ones (ddof=1), quantiles interpolate linearly
// between neighbours, skew and kurtosis carry pandas' bias corrections, and no values give
// what pandas gives an empty Series (0 for a sum and the counts, 1 for a product, "" for a
// concatenation, True for all, False for any, NaN for the statistics). Every expression is
// plain PostgreSQL that DuckDB runs as well.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dialects/base/internal.h"
#include "dialects/postgres/postgres_dialect.h"
#include "dialects/postgres/support.h"
#include "model/text.h"

namespace marlix {

namespace {

using Reduction = postgres_dialect::Reduction;
using sql_dialect_detail::reduction_of;

std::string function_text_of(const Value& function) {
    return function.is<FunctionId>() ? function_text(function.as<FunctionId>()) : function.python_str();
}

// The second column of a reduction of two columns.
const std::string& other_column(const postgres_dialect::ReductionCall& call) {
    if (!call.other_col) {
        raise_runtime_error(ErrorCode::REDUCE_NODE_MISSING_OTHER_COLUMN,
                            "Reduce node must have a second column for the " + function_text_of(call.function) +
                                " reduce function.");
    }
    return *call.other_col;
}

// A finite number in its shortest decimal form. Only a finite number has one; anything else
// would not be a number in the SQL text.
std::string number_literal(const Value& number, const std::string& what) {
    if (number.is<int64_t>()) return std::to_string(number.as<int64_t>());
    if (number.is<uint64_t>()) return std::to_string(number.as<uint64_t>());
    if (number.is<double>() && std::isfinite(number.as<double>())) return py_float_repr(number.as<double>());
    raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                     what + " must be a finite number, got " + number.kind_name() + " " + number.python_str());
}

std::string percentile_literal(const Value& percentile) {
    return number_literal(percentile, "The percentile of a quantile");
}

// The option `name` of a reduction's parameters: a mapping from option names to their
// values, each option absent or none when the reduction takes its default.
const Value* reduction_option(const Value& params_list, std::string_view name) {
    if (!params_list.is<Mapping>()) return nullptr;
    const Mapping& options = params_list.as<Mapping>();
    for (size_t i = 0; i < options.keys.size(); ++i) {
        if (options.keys[i].is_text() && options.keys[i].text() == name && !options.values[i].is_null()) {
            return &options.values[i];
        }
    }
    return nullptr;
}

// The delta degrees of freedom of a deviation, a variance or a covariance; pandas' default is 1.
std::optional<std::string> ddof_option(const Value& params_list) {
    const Value* ddof = reduction_option(params_list, "ddof");
    if (!ddof) return std::nullopt;
    std::string text = number_literal(*ddof, "ddof");
    if (text == "1") return std::nullopt;
    return text;
}


// A quantile that picks a value of the sorted non-missing values (from the family's ordered
// array of them), or interpolates between two (see SQLDialect::sorted_value_quantile).
std::string array_picked_quantile(const SQLDialect& dialect, const std::string& c, double q,
                                  const std::string& interpolation, bool of_groups) {
    const std::string sorted = "(ARRAY_AGG(" + c + " ORDER BY " + c + ") FILTER (WHERE " + c + " IS NOT NULL))";
    return dialect.sorted_value_quantile("COUNT(" + c + ")", q, interpolation, of_groups, [&](const std::string& index) {
        return sorted + "[CAST(" + index + " AS BIGINT) + 1]";
    });
}

}  // namespace

std::string postgres_dialect::with_min_count(const std::string& reduction, const std::string& formatted_col,
                                             const Value& params_list) {
    // pandas' min_count: fewer non-missing values than that make the sum or product missing.
    const Value* min_count = reduction_option(params_list, "min_count");
    if (!min_count) return reduction;
    std::string count = number_literal(*min_count, "min_count");
    if (min_count->to_double() <= 0) return reduction;
    return "CASE WHEN COUNT(" + formatted_col + ") >= " + count + " THEN " + reduction + " END";
}

std::string postgres_dialect::variance_with_ddof(const std::string& population, const std::string& count,
                                                 const std::string& ddof) {
    if (ddof == "0") return population;
    return "CASE WHEN " + count + " - " + ddof + " > 0 THEN " + population + " * " + count + " / (" + count + " - " +
           ddof + ") END";
}

std::string postgres_dialect::finite_or_null(const std::string& formatted_col) {
    return "CASE WHEN " + formatted_col +
           " IN (CAST('Infinity' AS DOUBLE PRECISION), CAST('-Infinity' AS DOUBLE PRECISION)) THEN NULL ELSE " +
           formatted_col + " END";
}

std::string postgres_dialect::pair_count(const std::string& formatted_col, const std::string& formatted_other_col) {
    return "REGR_COUNT(" + formatted_other_col + ", " + formatted_col + ")";
}

std::string postgres_dialect::generate_unnested_values(const std::vector<std::string>& values) const {
    return "UNNEST(ARRAY[" + join(values, ", ") + "])";
}

std::string postgres_dialect::generate_spread_over_rows_command(const std::string& source,
                                                                const std::vector<std::string>& names,
                                                                const std::vector<std::string>& values,
                                                                int64_t row_count) const {
    std::vector<std::string> items;
    for (size_t i = 0; i < names.size(); ++i) {
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(i * row_count);
        const std::vector<std::string> slots(first, first + row_count);
        const bool missing = std::all_of(slots.begin(), slots.end(), [](const std::string& v) { return v == "NULL"; });
        items.push_back((missing ? "NULL" : generate_unnested_values(slots)) + " AS " + names[i]);
    }
    return "SELECT " + join(items, ", ") + " FROM (" + source + ") AS " + format_name("_MARLIX_REDUCTIONS_");
}

std::string postgres_dialect::with_min_periods(const std::string& reduction, const std::string& formatted_col,
                                               const std::string& formatted_other_col, const Value& params_list) {
    // pandas' min_periods: fewer pairs of values than that make the statistic missing.
    const Value* min_periods = reduction_option(params_list, "min_periods");
    if (!min_periods) return reduction;
    std::string periods = number_literal(*min_periods, "min_periods");
    if (min_periods->to_double() <= 1) return reduction;
    return "CASE WHEN " + pair_count(formatted_col, formatted_other_col) + " >= " + periods + " THEN " + reduction +
           " END";
}

std::string postgres_dialect::generate_tagged_value(const std::string& expression, const DType& dtype) const {
    const std::string tag = text_literal("_marlix_python_object_type");
    if (dtype.is_datetime()) {
        std::string zone = dtype.is_datetime_tz() ? text_literal(dtype.tz) : "NULL";
        // pandas turns the mean or the quantile of the nanoseconds back into a datetime by
        // dropping the fraction.
        return json_object_function() + "(" + tag + ", 'pandas.Timestamp', 'data', CAST(TRUNC(" + expression +
               ") AS BIGINT), 'tz', " + zone + ")";
    }
    if (dtype.is_float()) {
        // JSON has no infinity and no negative zero: a float goes as its text, marked.
        return json_object_function() + "(" + tag + ", 'value', 'data', CAST(" + expression +
               " AS TEXT), 'float', TRUE)";
    }
    return json_object_function() + "(" + tag + ", 'value', 'data', " + expression + ")";
}

// pandas compares the values of an object column one by one: numbers (booleans among them) by
// value, whole numbers exactly and a float through its double; None and NaN as one missing value;
// any other value (a text, a Timestamp) with one of its own kind, which its tagged record tells.
std::string postgres_dialect::generate_equal_values_of_several_kinds(const std::string& lhs,
                                                                     const std::string& rhs) const {
    const auto parts = [this](const std::string& expression) {
        const std::string record = tagged_record(expression);
        const std::string data = "(" + record + " ->> 'data')";
        const auto holds = [](const std::string& condition) { return "COALESCE(" + condition + ", FALSE)"; };
        const std::string value = "(" + record + " ->> '_marlix_python_object_type') = 'value'";
        const std::string float_tag = value + " AND (" + record + " ->> 'float') = 'true'";
        const std::string is_float = holds(float_tag);
        const std::string boolean = holds(value + " AND " + tagged_data_is(record, true));
        const std::string whole = "(" + boolean + " OR " + holds(value + " AND " + tagged_data_is(record, false)) +
                                  " AND NOT " + is_float + ")";
        const std::string number = "(" + whole + " OR " + is_float + ")";
        const std::string truth = " WHEN " + boolean + " THEN CASE WHEN " + data + " = 'true' THEN 1 ELSE 0 END";
        return TaggedCellParts{
            record,
            "(" + expression + " IS NULL OR " + holds(value + " AND " + data + " IS NULL") + " OR " +
                holds(float_tag + " AND LOWER(" + data + ") = 'nan'") + ")",
            whole,
            number,
            "CASE" + truth + " WHEN " + whole + " THEN CAST(" + data + " AS " + exact_whole_number_type() + ") END",
            "CASE" + truth + " WHEN " + number + " THEN CAST(" + data + " AS DOUBLE PRECISION) END",
        };
    };
    return equal_tagged_cells(parts(lhs), parts(rhs));
}

std::pair<std::optional<std::string>, std::optional<std::string>> postgres_dialect::concatenation_parameters(
        const Value& params_list) {
    return sql_dialect_detail::concatenation_parameters(params_list);
}

// The quoted order column that an order-dependent reduction needs: pandas joins and lists
// values in row order, which an aggregate keeps only when it is told the order.
const std::string& postgres_dialect::required_order_column(const std::optional<std::string>& formatted_order_col,
                                                            const Value& function) {
    if (!formatted_order_col) {
        raise_not_implemented(ErrorCode::REDUCTION_NEEDS_ROW_ORDER,
                              function_text_of(function) +
                                  " follows the order of the rows, and no order column was given for it");
    }
    return *formatted_order_col;
}

std::string postgres_dialect::reduction_central_moments(const std::string& formatted_col, int power) const {
    // pandas takes the moments in two passes, the mean first and then the sums of the powers
    // of the deviations from it; the one-pass power sums lose every digit when the mean is
    // large beside the spread. The values are gathered once and read twice.
    std::string value = format_name("_MARLIX_VALUE_");
    std::string deviation = format_name("_MARLIX_DEVIATION_");
    std::string powers = deviation;
    for (int i = 1; i < power; ++i) powers += " * " + deviation;
    return "SELECT CAST(COUNT(" + deviation + ") AS DOUBLE PRECISION) AS " + format_name("_MARLIX_N_") + ", SUM(" +
           deviation + " * " + deviation + ") AS " + format_name("_MARLIX_M2_") + ", SUM(" + powers + ") AS " +
           format_name("_MARLIX_MK_") + " FROM (SELECT " + value + " - AVG(" + value + ") OVER () AS " + deviation +
           " FROM UNNEST(ARRAY_AGG(CAST(" + formatted_col + " AS DOUBLE PRECISION)) FILTER (WHERE " + formatted_col +
           " IS NOT NULL)) AS " + format_name("_MARLIX_VALUES_") + "(" + value + ")) AS " +
           format_name("_MARLIX_DEVIATIONS_");
}

std::string postgres_dialect::skew_of_moments(const std::string& n, const std::string& m2, const std::string& m3) {
    // pandas' adjusted Fisher-Pearson skew: none under three values, 0 when the deviations
    // vanish (below 1e-14, as pandas rounds them away).
    return "CASE WHEN " + n + " < 3 THEN NULL WHEN ABS(" + m2 + ") < 1e-14 OR ABS(" + m3 + ") < 1e-14 THEN 0 ELSE " +
           n + " * SQRT(" + n + " - 1) / (" + n + " - 2) * (" + m3 + " / (" + m2 + " * SQRT(" + m2 + "))) END";
}

std::string postgres_dialect::kurtosis_of_moments(const std::string& n, const std::string& m2, const std::string& m4) {
    // pandas' bias-corrected excess kurtosis: none under four values, 0 when the deviations
    // vanish (below 1e-14, as pandas rounds them away).
    std::string numerator = n + " * (" + n + " + 1) * (" + n + " - 1) * " + m4;
    std::string denominator = "(" + n + " - 2) * (" + n + " - 3) * " + m2 + " * " + m2;
    return "CASE WHEN " + n + " < 4 THEN NULL WHEN ABS(" + denominator + ") < 1e-14 THEN 0 ELSE (CASE WHEN ABS(" +
           numerator + ") < 1e-14 THEN 0 ELSE " + numerator + " END) / (" + denominator + ") - 3 * (" + n + " - 1) * (" +
           n + " - 1) / ((" + n + " - 2) * (" + n + " - 3)) END";
}

std::optional<std::string> postgres_dialect::settled_by_first_row(const Value& function,
                                                                 const std::string& quoted_column,
                                                                 const std::string& input_rows) const {
    const std::optional<Reduction> reduction = reduction_of(function);
    // A missing value settles nothing, as the aggregates skip it: the WHERE drops its row.
    if (reduction == Reduction::LogicalOr) {
        return "EXISTS (SELECT 1 FROM " + input_rows + " WHERE " + quoted_column + ")";
    }
    if (reduction == Reduction::LogicalAnd) {
        return "NOT EXISTS (SELECT 1 FROM " + input_rows + " WHERE NOT " + quoted_column + ")";
    }
    return std::nullopt;
}

std::optional<std::string> postgres_dialect::settled_by_first_rows_or_one_pass(
        const Value& function, const std::vector<std::string>& column_names, const std::string& input_node_sql) const {
    const std::optional<Reduction> reduction = reduction_of(function);
    if (reduction != Reduction::LogicalOr && reduction != Reduction::LogicalAnd) return std::nullopt;
    const bool any = reduction == Reduction::LogicalOr;
    // The first rows settle every column they hold a deciding value of; the pass over every
    // row runs only when a column is left unsettled (the planner runs an uncorrelated
    // subquery at its first use), and aggregates only the rows that decide some column.
    constexpr int kFirstRows = 1000;
    const std::string aggregate = any ? "BOOL_OR(" : "BOOL_AND(";
    std::vector<std::string> aggregates, deciding, items = {"0 AS " + format_name("_MARLIX_ROW_NUMBER_"),
                                                            "0 AS " + format_name("_MARLIX_ROW_LABELS_")};
    const std::string first = format_name("_MARLIX_FIRST_ROWS_");
    const std::string every = format_name("_MARLIX_EVERY_ROW_");
    for (const auto& name : column_names) {
        const std::string quoted = format_name(name);
        aggregates.push_back(aggregate + quoted + ") AS " + quoted);
        deciding.push_back(any ? quoted : "NOT " + quoted);
        items.push_back("CASE WHEN " + (any ? "" : std::string("NOT ")) + first + "." + quoted + " THEN " +
                        (any ? "TRUE" : "FALSE") + " ELSE COALESCE((SELECT " + quoted + " FROM " + every + "), " +
                        (any ? "FALSE" : "TRUE") + ") END AS " + quoted);
    }
    const std::string input_rows = generate_subselect_expression(input_node_sql);
    return "WITH " + first + " AS (SELECT " + join(aggregates, ", ") + " FROM (SELECT * FROM " + input_rows +
           " LIMIT " + std::to_string(kFirstRows) + ") AS " + format_name("_MARLIX_FIRST_") + "), " + every +
           " AS (SELECT " + join(aggregates, ", ") + " FROM " + input_rows + " WHERE " + join(deciding, " OR ") +
           ") SELECT " + join(items, ", ") + " FROM " + first;
}

void postgres_dialect::raise_unwritten_reduction(const Value& function) const {
    raise_runtime_error(ErrorCode::POSTGRES_COLUMN_WISE_REDUCE_INVALID_FUNCTION,
                        "Internal error: cannot execute column-wise reduce function " + function_text_of(function));
}

// Where the family's reductions differ from the base's: pandas' answer for the same values, in
// plain PostgreSQL that DuckDB runs as well.
const postgres_dialect::ReductionTable& postgres_dialect::reductions() const {
    static const ReductionTable table = [this] {
        ReductionTable rows;
        rows[Reduction::Sum] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            // pandas' sum of no values is 0. The zero is an untyped literal so that it takes
            // the sum's own type, a number or an interval. pandas sums from 0.0 (PostgreSQL
            // from the first value): a sum of negative zeros is 0.0.
            return with_min_count("COALESCE(SUM(" + call.c + ") + '0', '0')", call.c, call.params_list);
        };
        rows[Reduction::Unique] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            // The distinct values, a missing one included, in the order of their first row.
            const std::string& order = required_order_column(call.order_col, call.function);
            std::string value = dialect.format_name("_MARLIX_VALUE_");
            std::string position = dialect.format_name("_MARLIX_POSITION_");
            return "(SELECT ARRAY_AGG(" + value + " ORDER BY " + position + ") FROM (SELECT " + value + ", MIN(" +
                   position + ") AS " + position + " FROM UNNEST(ARRAY_AGG(" + call.c + " ORDER BY " + order +
                   ")) WITH ORDINALITY AS " + dialect.format_name("_MARLIX_VALUES_") + "(" + value + ", " + position +
                   ") GROUP BY " + value + ") AS " + dialect.format_name("_MARLIX_FIRST_POSITIONS_") + ")";
        };
        {
            const ReductionWriter writer = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
                // The most frequent value and how often it occurs, as pandas' describe finds them
                // from value_counts: missing values left out, equally frequent values in the
                // order of their first row.
                const std::string& order = required_order_column(call.order_col, call.function);
                std::string value = dialect.format_name("_MARLIX_VALUE_");
                std::string position = dialect.format_name("_MARLIX_POSITION_");
                std::string answer = call.reduction == Reduction::MostFrequent ? value : "COUNT(*)";
                return "(SELECT " + answer + " FROM UNNEST(ARRAY_AGG(" + call.c + " ORDER BY " + order + ") FILTER (WHERE " + call.c +
                       " IS NOT NULL)) WITH ORDINALITY AS " + dialect.format_name("_MARLIX_VALUES_") + "(" + value + ", " +
                       position + ") GROUP BY " + value + " ORDER BY COUNT(*) DESC, MIN(" + position + ") LIMIT 1)";
            };
            rows[Reduction::MostFrequent] = writer;
            rows[Reduction::MostFrequentCount] = writer;
        }
        rows[Reduction::Median] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            if (call.function.as<FunctionId>().kind == EnumKind::REDUCE_FUNCTION) {
                // NumPy's median is the mean of the middle values, a sum that starts from
                // 0.0: a zero median is never -0.0. (A group's median is one of its values,
                // as it is.)
                return "(" + pg_family::median_of_middle_values(call.c) + " + CAST(0 AS DOUBLE PRECISION))";
            }
            return pg_family::median_of_middle_values(call.c);
        };
        rows[Reduction::Mode] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            // Of equally frequent values the first in sort order, the first that pandas' mode lists.
            return "MODE() WITHIN GROUP (ORDER BY " + call.c + ")";
        };
        rows[Reduction::StandardDeviation] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            std::optional<std::string> ddof = ddof_option(call.params_list);
            if (!ddof) return "STDDEV(" + call.c + ")";
            const auto& family = static_cast<const postgres_dialect&>(dialect);
            return "SQRT(" + variance_with_ddof(family.population_variance(call.c), "COUNT(" + call.c + ")", *ddof) + ")";
        };
        rows[Reduction::Kurtosis] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            return "(SELECT " +
                   kurtosis_of_moments(dialect.format_name("_MARLIX_N_"), dialect.format_name("_MARLIX_M2_"),
                                       dialect.format_name("_MARLIX_MK_")) +
                   " FROM (" + static_cast<const postgres_dialect&>(dialect).reduction_central_moments(call.c, 4) + ") AS " +
                   dialect.format_name("_MARLIX_MOMENTS_") + ")";
        };
        rows[Reduction::Sem] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            std::optional<std::string> ddof = ddof_option(call.params_list);
            if (!ddof) return "STDDEV(" + call.c + ")/SQRT(COUNT(" + call.c + "))";
            const auto& family = static_cast<const postgres_dialect&>(dialect);
            return "SQRT(" + variance_with_ddof(family.population_variance(call.c), "COUNT(" + call.c + ")", *ddof) + ")/SQRT(COUNT(" + call.c +
                   "))";
        };
        rows[Reduction::Skew] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            return "(SELECT " +
                   skew_of_moments(dialect.format_name("_MARLIX_N_"), dialect.format_name("_MARLIX_M2_"),
                                   dialect.format_name("_MARLIX_MK_")) +
                   " FROM (" + static_cast<const postgres_dialect&>(dialect).reduction_central_moments(call.c, 3) + ") AS " +
                   dialect.format_name("_MARLIX_MOMENTS_") + ")";
        };
        rows[Reduction::Variance] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            std::optional<std::string> ddof = ddof_option(call.params_list);
            if (!ddof) return "VARIANCE(" + call.c + ")";
            const auto& family = static_cast<const postgres_dialect&>(dialect);
            return variance_with_ddof(family.population_variance(call.c), "COUNT(" + call.c + ")", *ddof);
        };
        {
            const ReductionWriter writer = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
                // pandas pairs only finite values in a correlation, an infinity left out as a
                // missing value is; in a covariance only where the frame holds a missing value
                // (else NumPy's covariance takes every value), which the "finite" option says.
                // A "finite" option of false says the values are finite already.
                const Value* finite = reduction_option(call.params_list, "finite");
                bool finite_only = finite && finite->is<bool>() ? finite->as<bool>() : call.reduction == Reduction::Corr;
                std::string x = finite_only ? finite_or_null(call.c) : call.c;
                std::string y = finite_only ? finite_or_null(other_column(call)) : other_column(call);
                std::string statistic = (call.reduction == Reduction::Corr ? "CORR(" : "COVAR_SAMP(") + y + "," + x + ")";
                if (call.reduction == Reduction::Corr && x == y) {
                    // pandas divides a column's sum of squared deviations by the square root of its
                    // square, exactly 1, where the database's formula may miss by a unit in the last
                    // place; rounded, it is 1 too, and missing or NaN as it was.
                    statistic = "ROUND(" + statistic + ")";
                }
                return with_min_periods(statistic, x, y, call.params_list);
            };
            rows[Reduction::Corr] = writer;
            rows[Reduction::Cov] = writer;
        }
        rows[Reduction::Prod] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            // The sign times the exponential of the summed logarithms, taken in NUMERIC with
            // forty decimals so that the product is exact to the last digit of a double (the
            // product of whole numbers is whole). No values make it 1, as in pandas; beyond the
            // range of a double it is infinite or 0. A zero makes it a zero of the product's
            // sign (-0.0 counts as negative), or NaN beside an infinity, as IEEE multiplies.
            std::string log_sum = "SUM(LN(CAST(ABS(NULLIF(" + call.c + ", 0)) AS NUMERIC) * 1." + std::string(40, '0') + "))";
            std::string sign = "CASE WHEN MOD(COUNT(CASE WHEN " + call.c + " < 0 OR (" + call.c + " = 0 AND CAST(" + call.c +
                               " AS TEXT) LIKE '-%') THEN 1 END), 2) = 0 THEN 1 ELSE -1 END";
            std::string infinite = "COUNT(CASE WHEN ABS(CAST(" + call.c + " AS DOUBLE PRECISION)) = CAST('Infinity' AS DOUBLE PRECISION) THEN 1 END)";
            return with_min_count("CASE WHEN COUNT(CASE WHEN " + call.c + " = 0 THEN 1 END) > 0 THEN CASE WHEN " + infinite +
                                      " > 0 THEN CAST('NaN' AS DOUBLE PRECISION) ELSE " + sign +
                                      " * CAST(0 AS DOUBLE PRECISION) END WHEN COUNT(" + call.c + ") = 0 THEN 1 ELSE " + sign +
                                      " * CASE WHEN " + log_sum + " >= 709.782712893384 THEN CAST('Infinity' AS DOUBLE PRECISION) WHEN " +
                                      log_sum + " < -745.1332191019412 THEN CAST(0 AS DOUBLE PRECISION) ELSE CAST(EXP(" + log_sum +
                                      ") AS DOUBLE PRECISION) END END",
                                  call.c, call.params_list);
        };
        rows[Reduction::LogicalOr] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            return "COALESCE(BOOL_OR(" + call.c + "), FALSE)";
        };
        rows[Reduction::LogicalAnd] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            return "COALESCE(BOOL_AND(" + call.c + "), TRUE)";
        };
        rows[Reduction::Percentile] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            if (call.percentile.is<Null>() && call.percentile.as<Null>().kind == NullKind::None) {
                raise_runtime_error(ErrorCode::POSTGRES_REDUCE_NODE_MISSING_PERCENTILE,
                                    "Reduce node must have a percentile value for the PERCENTILE reduce function.");
            }
            {
                std::string interpolation = "linear";
                if (const Value* option = reduction_option(call.params_list, "interpolation")) interpolation = option->text();
                // The database's own interpolation, unless the values are whole numbers too
                // large for a double to hold exactly (datetimes as nanoseconds), which NumPy
                // interpolates from the two neighbours.
                const Value* from_neighbours = reduction_option(call.params_list, "from_neighbours");
                if (interpolation == "linear" && !(from_neighbours && from_neighbours->is<bool>() && from_neighbours->as<bool>())) {
                    bool of_groups = call.function.as<FunctionId>().kind == EnumKind::GROUPBY_FUNCTIONS;
                    std::string interpolated =
                        "PERCENTILE_CONT(" + percentile_literal(call.percentile) + ") WITHIN GROUP (ORDER BY " + call.c + ")";
                    // NumPy adds the weighted difference to the value a quantile falls on, so
                    // -0.0 there is 0.0 (a group's quantile is the value itself).
                    if (!of_groups) interpolated = "(" + interpolated + " + CAST(0 AS DOUBLE PRECISION))";
                    return pg_family::with_infinite_neighbours(call.c, call.percentile.to_double(), of_groups, interpolated,
                                                              "CAST('Infinity' AS DOUBLE PRECISION)",
                                                              "CAST('-Infinity' AS DOUBLE PRECISION)");
                }
                if (interpolation != "linear" && interpolation != "lower" && interpolation != "higher" &&
                    interpolation != "nearest" && interpolation != "midpoint") {
                    raise_value_error(ErrorCode::REDUCTION_OPTION_NOT_VALID,
                                      "interpolation must be one of 'linear', 'lower', 'higher', 'midpoint' or "
                                      "'nearest', got '" + interpolation + "'");
                }
                percentile_literal(call.percentile);
                return array_picked_quantile(dialect, call.c, call.percentile.to_double(), interpolation,
                                             call.function.as<FunctionId>().kind == EnumKind::GROUPBY_FUNCTIONS);
            }
        };
        rows[Reduction::StrCat] = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
            if (call.params_list.is<Null>()) {
                raise_runtime_error(ErrorCode::POSTGRES_REDUCE_NODE_MISSING_PARAMS_LIST,
                                    "Reduce node must have a params_list value for the STR_CAT reduce function.");
            }
            auto [separator, na_rep] = concatenation_parameters(call.params_list);
            const std::string& order = required_order_column(call.order_col, call.function);
            std::string missing = na_rep ? static_cast<const postgres_dialect&>(dialect).text_literal(*na_rep) : "NULL";
            // ARRAY_TO_STRING leaves out the values that stay missing; no values join to "".
            return "COALESCE(ARRAY_TO_STRING(ARRAY_AGG(COALESCE(" + call.c + "," + missing + ") ORDER BY " + order +
                   ")," + static_cast<const postgres_dialect&>(dialect).text_literal(separator.value_or("")) + "), '')";
        };
        {
            const ReductionWriter writer = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
                // pandas' first and last of a group are its first and last values that are not
                // missing, in row order.
                const std::string& order = required_order_column(call.order_col, call.function);
                std::string direction = call.reduction == Reduction::First ? "" : " DESC";
                return "(ARRAY_AGG(" + call.c + " ORDER BY " + order + direction + ") FILTER (WHERE " + call.c + " IS NOT NULL))[1]";
            };
            rows[Reduction::First] = writer;
            rows[Reduction::Last] = writer;
        }
        {
            const ReductionWriter writer = []([[maybe_unused]] const SQLDialect& dialect, const ReductionCall& call) -> std::string {
                // The row label (the second column) of the first row, in row order, that holds the
                // smallest or largest value; missing values are passed over.
                const std::string& order = required_order_column(call.order_col, call.function);
                std::string direction = call.reduction == Reduction::IdxMin ? " ASC" : " DESC";
                return "(ARRAY_AGG(" + other_column(call) + " ORDER BY " + call.c + direction + ", " + order + ") FILTER (WHERE " + call.c +
                       " IS NOT NULL))[1]";
            };
            rows[Reduction::IdxMin] = writer;
            rows[Reduction::IdxMax] = writer;
        }
        return extended_reductions(SQLDialect::reductions(), rows);
    }();
    return table;
}

}  // namespace marlix
