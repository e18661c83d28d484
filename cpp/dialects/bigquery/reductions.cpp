// The BigQuery dialect: where GoogleSQL's aggregates that reduce one column to one value differ
// from the base's (the rows of its reduction table), and the reductions across each row. The
// base dialect's statements put the aggregates together.
//
// Each aggregate gives pandas' answer: missing values are skipped, deviations are sample ones
// unless ddof says otherwise, and no values give what pandas gives an empty Series (0 for a
// sum and the counts, True for all, False for any, "" for a concatenation, NaN for the
// statistics). GoogleSQL has no exact median or quantile aggregate: those are read from the
// sorted values (never APPROX_QUANTILES), skew and kurtosis from the central moments, the mode
// from the counts of the values. GoogleSQL has no product aggregate: the sum of the logarithms.

#include <cmath>

#include "dialects/base/internal.h"
#include "dialects/bigquery/bigquery_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

using Reduction = sql_dialect_detail::Reduction;

// A whole-number option (ddof, min_count) as its literal; any other value is not built.
std::optional<int64_t> whole_option(const Value& options, std::string_view key) {
    const Value* value = sql_dialect_detail::option_value(options, key);
    if (!value) return std::nullopt;
    if (value->is<int64_t>()) return value->as<int64_t>();
    if (value->is<bool>()) return value->as<bool>() ? 1 : 0;
    raise_not_implemented(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED,
                          "Marlix Internal Error: BigQuery " + std::string(key) + "=" + value->python_str() + " not implemented");
}

// The sample variance of the non-missing values with `ddof`: none where no degree of freedom
// is left.
std::string variance(const std::string& c, const Value& params_list) {
    const int64_t ddof = whole_option(params_list, "ddof").value_or(1);
    if (ddof == 1) return "VAR_SAMP(" + c + ")";
    if (ddof == 0) return "VAR_POP(" + c + ")";
    const std::string count = "COUNT(" + c + ")", d = std::to_string(ddof);
    return "IF(" + count + " - " + d + " > 0, VAR_POP(" + c + ") * " + count + " / (" + count + " - " + d + "), NULL)";
}

// The count of a row's present values.
std::string present_count(const std::vector<std::string>& quoted_columns) {
    if (quoted_columns.empty()) return "0";
    std::vector<std::string> present;
    for (const auto& column : quoted_columns) present.push_back("IF(" + column + " IS NULL, 0, 1)");
    return join(present, " + ");
}

// The product of the magnitudes of a column's whole numbers modulo the prime `p`, whose
// multiplicative group `g` generates: the generator raised to the sum of the values' discrete
// logarithms (read from a table), 0 where a value is a multiple of `p`. The values are cast
// safely: a column that is not of whole numbers below 2^53 never takes this form's answer.
std::string product_modulo(const std::string& c, int p, int g) {
    std::vector<std::string> powers, logarithms(p, "0");
    for (int k = 0, power = 1; k < p - 1; ++k, power = power * g % p) {
        powers.push_back(std::to_string(power));
        logarithms[power] = std::to_string(k);
    }
    const std::string residue = "MOD(SAFE_CAST(ABS(" + c + ") AS INT64), " + std::to_string(p) + ")";
    const std::string exponent = "CAST(MOD(SUM([" + join(logarithms, ", ") + "][OFFSET(" + residue + ")]), " +
                                 std::to_string(p - 1) + ") AS INT64)";
    return "IF(COUNTIF(" + residue + " = 0) > 0, 0, [" + join(powers, ", ") + "][OFFSET(" + exponent + ")])";
}

// pandas' product (GoogleSQL has no product aggregate): the sign of the negative values' count
// times the exponential of the summed logarithms of the magnitudes. A zero makes it 0 (NaN
// beside an infinity, as IEEE multiplies), no values make it 1, beyond a double's range it is
// infinite or 0 (GoogleSQL's EXP fails on an overflow).
std::string product(const std::string& c, const std::string& sign_bit_of_c) {
    const std::string sign = "IF(MOD(COUNTIF(" + c + " < 0), 2) = 0, 1, -1)";
    // A zero product's sign is that of every factor's sign bit together, -0.0 among them.
    const std::string zero = "IF(MOD(COUNTIF(" + sign_bit_of_c + "), 2) = 0, 0, CAST('-0' AS FLOAT64))";
    const std::string log_sum = "SUM(LN(ABS(NULLIF(" + c + ", 0))))";
    // Rounded to the 15 significant digits that the logarithms keep, by a power of ten that a
    // double holds.
    const std::string scale = "POW(10, 14 - FLOOR(" + log_sum + " / 2.302585092994046))";
    // A product of whole numbers below 2^53 is exact, as pandas' is: the logarithms put it
    // within a few thousand of the nearest whole number, and its remainder modulo 101 * 103
    // (from the remainders modulo each prime, by the Chinese remainder theorem) tells which.
    const std::string whole = "COUNTIF(" + c + " <> TRUNC(" + c + ")) = 0 AND " + log_sum + " < 36.7";
    // 5253 = 103 * 51 leaves 1 modulo 101, 5151 = 101 * 51 leaves 1 modulo 103.
    constexpr int modulus = 101 * 103, half = modulus / 2;
    const std::string remainder = "MOD(" + product_modulo(c, 101, 2) + " * 5253 + " + product_modulo(c, 103, 5) +
                                  " * 5151, " + std::to_string(modulus) + ")";
    const std::string near = "SAFE_CAST(ROUND(EXP(" + log_sum + ")) AS INT64)";
    const std::string exact = near + " + MOD(" + remainder + " - MOD(" + near + ", " + std::to_string(modulus) + ") + " +
                              std::to_string(modulus + half) + ", " + std::to_string(modulus) + ") - " +
                              std::to_string(half);
    const std::string magnitude = "IF(" + whole + ", " + exact + ", IF(ABS(" + log_sum + ") < 640, ROUND(EXP(" + log_sum +
                                  ") * " + scale + ") / " + scale + ", EXP(" + log_sum + ")))";
    return "CASE WHEN COUNT(" + c + ") = 0 THEN 1 WHEN COUNTIF(" + c + " = 0) > 0 THEN IF(COUNTIF(IS_INF(" + c +
           ")) > 0, CAST('NaN' AS FLOAT64), " + zero + ") WHEN " + log_sum + " >= 709.782712893384 THEN " + sign +
           " * CAST('inf' AS FLOAT64) WHEN " + log_sum + " < -745.1332191019412 THEN 0 ELSE " + sign + " * " + magnitude +
           " END";
}

// A column's sum or product, missing where fewer values than `min_count` asks for are present.
std::string with_min_count(const std::string& reduction, const std::string& c, const Value& params_list) {
    const int64_t min_count = whole_option(params_list, "min_count").value_or(0);
    if (min_count <= 0) return reduction;
    return "IF(COUNT(" + c + ") >= " + std::to_string(min_count) + ", " + reduction + ", NULL)";
}

// A row's sum or product, missing where fewer values than `min_count` asks for are present.
std::string with_row_min_count(const std::string& reduction, const std::vector<std::string>& quoted_columns,
                               const Value& params_list) {
    const int64_t min_count = whole_option(params_list, "min_count").value_or(0);
    if (min_count <= 0) return reduction;
    return "IF(" + present_count(quoted_columns) + " >= " + std::to_string(min_count) + ", " + reduction + ", NULL)";
}

// A finite number as its literal; anything else is refused.
std::string number_literal(const Value& number, const std::string& what) {
    if (number.is<int64_t>()) return std::to_string(number.as<int64_t>());
    if (number.is<double>() && std::isfinite(number.as<double>())) return py_float_repr(number.as<double>());
    raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                     what + " must be a finite number, got " + number.kind_name() + " " + number.python_str());
}

// The value at the 0-based position `position` of the column's present values in ascending
// order (none where there is no such position): the exact order statistic.
std::string nth_smallest(const std::string& c, const std::string& position) {
    return "ARRAY_AGG(" + c + " IGNORE NULLS ORDER BY " + c + ")[SAFE_OFFSET(" + position + ")]";
}

// The quantile `q` of the present values as NumPy takes it from the order statistics around
// position q * (n - 1) (see SQLDialect::sorted_value_quantile): every interpolation, and whole
// numbers past a double's exactness (datetimes as nanoseconds) from their two neighbours.
std::string quantile(const SQLDialect& dialect, const std::string& c, const Value& percentile, const Value& params_list,
                     bool of_groups) {
    if (percentile.is<Null>()) {
        raise_runtime_error(ErrorCode::POSTGRES_REDUCE_NODE_MISSING_PERCENTILE,
                            "Reduce node must have a percentile value for the PERCENTILE reduce function.");
    }
    number_literal(percentile, "The percentile of a quantile");
    std::string interpolation = "linear";
    if (const Value* option = sql_dialect_detail::option_value(params_list, "interpolation")) interpolation = option->text();
    if (interpolation != "linear" && interpolation != "lower" && interpolation != "higher" && interpolation != "nearest" &&
        interpolation != "midpoint") {
        raise_value_error(ErrorCode::REDUCTION_OPTION_NOT_VALID,
                          "interpolation must be one of 'linear', 'lower', 'higher', 'midpoint' or 'nearest', got '" +
                              interpolation + "'");
    }
    return dialect.sorted_value_quantile("COUNT(" + c + ")", percentile.to_double(), interpolation, of_groups,
                                         [&](const std::string& index) {
                                             return nth_smallest(c, "CAST(" + index + " AS INT64)");
                                         });
}

// The present values' count and the sums of the squares and of the `power`th powers of their
// deviations from their mean, taken in two passes as pandas takes them (one-pass power sums lose
// every digit where the mean is large beside the spread); `formula` reads them as n, m2 and mk.
std::string from_central_moments(const bigquery_dialect& dialect, const std::string& c, int power,
                                 const std::string& formula) {
    const std::string value = dialect.format_name("_MARLIX_VALUE_");
    const std::string deviation = dialect.format_name("_MARLIX_DEVIATION_");
    std::string powers = deviation;
    for (int i = 1; i < power; ++i) powers += " * " + deviation;
    return "(SELECT " + formula + " FROM (SELECT CAST(COUNT(" + deviation + ") AS FLOAT64) AS n, SUM(" + deviation + " * " +
           deviation + ") AS m2, SUM(" + powers + ") AS mk FROM (SELECT " + value + " - AVG(" + value + ") OVER () AS " +
           deviation + " FROM UNNEST(ARRAY_AGG(CAST(" + c + " AS FLOAT64) IGNORE NULLS)) AS " + value + ")))";
}

// The column a reduction needs beside its own (`what` names it).
const std::string& required(const SQLDialect::ReductionCall& call, const std::optional<std::string>& column,
                            const char* what) {
    if (!column) {
        raise_runtime_error(ErrorCode::POSTGRES_COLUMN_WISE_REDUCE_INVALID_FUNCTION,
                            std::string("Internal error: the reduction ") + function_text(call.function.as<FunctionId>()) +
                                " needs " + what);
    }
    return *column;
}

bool of_groups(const SQLDialect::ReductionCall& call) {
    return call.function.as<FunctionId>().kind == EnumKind::GROUPBY_FUNCTIONS;
}

const bigquery_dialect& bigquery(const SQLDialect& dialect) { return static_cast<const bigquery_dialect&>(dialect); }

// The most frequent value (MostFrequent) or how often it occurs.
template <Reduction reduction>
std::string most_frequent(const SQLDialect& dialect, const SQLDialect::ReductionCall& call) {
    const std::string value = dialect.format_name("_MARLIX_VALUE_");
    const std::string position = dialect.format_name("_MARLIX_POSITION_");
    const std::string answer = reduction == Reduction::MostFrequent ? value : "COUNT(*)";
    return "(SELECT " + answer + " FROM UNNEST(ARRAY_AGG(" + call.c + " IGNORE NULLS ORDER BY " +
           required(call, call.order_col, "the order of the rows") + ")) AS " + value + " WITH OFFSET AS " + position +
           " GROUP BY " + value + " ORDER BY COUNT(*) DESC, MIN(" + position + ") LIMIT 1)";
}

// The correlation (Corr) or covariance of the column and the second one.
template <Reduction reduction>
std::string pair_statistic(const SQLDialect& dialect, const SQLDialect::ReductionCall& call) {
    // pandas pairs only finite values in a correlation; in a covariance only where the
    // "finite" option says so.
    const Value* finite = sql_dialect_detail::option_value(call.params_list, "finite");
    const bool finite_only = finite && finite->is<bool>() ? finite->as<bool>() : reduction == Reduction::Corr;
    const std::string& y_column = required(call, call.other_col, "a second column");
    const std::string x = finite_only ? dialect.generate_finite_or_null(call.c) : call.c;
    const std::string y = finite_only ? dialect.generate_finite_or_null(y_column) : y_column;
    std::string statistic = (reduction == Reduction::Corr ? "CORR(" : "COVAR_SAMP(") + y + ", " + x + ")";
    // A column's correlation with itself is exactly 1, where the formula may miss by a unit in
    // the last place.
    if (reduction == Reduction::Corr && x == y) statistic = "ROUND(" + statistic + ")";
    const Value* min_periods = sql_dialect_detail::option_value(call.params_list, "min_periods");
    if (!min_periods) return statistic;
    const std::string periods = number_literal(*min_periods, "min_periods");
    if (min_periods->to_double() <= 1) return statistic;
    return "IF(COUNTIF(" + x + " IS NOT NULL AND " + y + " IS NOT NULL) >= " + periods + ", " + statistic + ", NULL)";
}

// The first (First) or last present value of the group in row order.
template <Reduction reduction>
std::string first_or_last(const SQLDialect&, const SQLDialect::ReductionCall& call) {
    return "ARRAY_AGG(" + call.c + " IGNORE NULLS ORDER BY " + required(call, call.order_col, "the order of the rows") +
           (reduction == Reduction::Last ? " DESC" : "") + ")[SAFE_OFFSET(0)]";
}

// The row label of the smallest (IdxMin) or largest value.
template <Reduction reduction>
std::string label_of_extreme(const SQLDialect& dialect, const SQLDialect::ReductionCall& call) {
    // The row label (the second column) of the first row, in row order, that holds the
    // smallest or largest value; missing values are passed over. The label rides in a struct,
    // so that a missing label is kept while the rows of missing values are not.
    const std::string label = dialect.format_name("_MARLIX_LABEL_");
    return "ARRAY_AGG(IF(" + call.c + " IS NULL, NULL, STRUCT(" + required(call, call.other_col, "the row labels") +
           " AS " + label + ")) IGNORE NULLS ORDER BY " + call.c + (reduction == Reduction::IdxMin ? " ASC" : " DESC") +
           ", " + required(call, call.order_col, "the order of the rows") + ")[SAFE_OFFSET(0)]." + label;
}

}  // namespace

std::string bigquery_dialect::generate_row_wise_reduce_expression(const std::vector<std::string>& input_column_names,
                                                                  const Value& function, const Value& params_list,
                                                                  const std::optional<std::vector<DType>>&) const {
    const std::vector<std::string> columns = format_names_list(input_column_names);
    const std::optional<Reduction> reduction = sql_dialect_detail::reduction_of(function);
    // The row's values as a column of their own, reduced as a column is; a row's quantile
    // takes its fraction from the option "percentile".
    const auto as_a_column = [&] {
        // A row of no values has no distinct value, and is NaN to the statistics.
        if (columns.empty() && reduction &&
            (*reduction == Reduction::CountUniqueIncludingNull || *reduction == Reduction::CountUniqueExcludingNull)) {
            return std::string("0");
        }
        if (columns.empty()) return generate_typed_null(float64_dtype());
        const std::string value = format_name("_MARLIX_ROW_VALUE_");
        const Value* percentile = sql_dialect_detail::option_value(params_list, "percentile");
        return "(SELECT " +
               generate_reduction_column_transformation(function, value, percentile ? *percentile : Value{}, params_list,
                                                        std::nullopt, std::nullopt) +
               " FROM UNNEST([" + join(columns, ", ") + "]) AS " + value + ")";
    };
    const bool of_columns = function.is<FunctionId>() && function.as<FunctionId>().kind == EnumKind::REDUCE_FUNCTION;
    const auto refuse = [&]() -> std::string {
        const std::string name = function.is<FunctionId>() ? function_text(function.as<FunctionId>()) : function.python_str();
        // A reduction without a form of its row's values is refused as the PostgreSQL family refuses it.
        raise_value_error(ErrorCode::POSTGRES_ROW_WISE_REDUCE_INVALID_FUNCTION, "Cannot execute row-wise reduce function " + name);
    };
    if (reduction && (*reduction == Reduction::Median || *reduction == Reduction::Skew ||
                      *reduction == Reduction::Kurtosis || *reduction == Reduction::Percentile)) {
        return as_a_column();
    }
    if (!reduction || !of_columns) return refuse();
    switch (*reduction) {
        case Reduction::Prod: {
            // pandas skips missing values in a row's product; a row of missing values gives 1.
            std::vector<std::string> factors;
            for (const auto& column : columns) factors.push_back("COALESCE(" + column + ", 1)");
            return with_row_min_count(columns.empty() ? "1" : join(factors, " * "), columns, params_list);
        }
        case Reduction::Sum: {
            // pandas skips missing values in a row's sum; a row of missing values sums to 0.
            std::vector<std::string> terms;
            for (const auto& column : columns) terms.push_back("COALESCE(" + column + ", 0)");
            return with_row_min_count(columns.empty() ? "0" : join(terms, " + "), columns, params_list);
        }
        case Reduction::Count: return present_count(columns);
        case Reduction::LogicalOr:
        case Reduction::LogicalAnd: {
            // Three-valued OR and AND pass over a missing operand unless it decides the row; a
            // row of no values takes the empty answer.
            const bool is_or = *reduction == Reduction::LogicalOr;
            const std::string empty = is_or ? "FALSE" : "TRUE";
            if (columns.empty()) return empty;
            return "COALESCE(" + join(columns, is_or ? " OR " : " AND ") + ", " + empty + ")";
        }
        case Reduction::ConstantZero: return "0";
        // LEAST and GREATEST give NULL beside a missing value, where pandas passes over it,
        // and the statistics are those of a column.
        case Reduction::CountUniqueIncludingNull:
        case Reduction::CountUniqueExcludingNull:
        case Reduction::Mean:
        case Reduction::StandardDeviation:
        case Reduction::Sem:
        case Reduction::Variance:
        case Reduction::Min:
        case Reduction::Max: return as_a_column();
        default: return refuse();
    }
}

std::string bigquery_dialect::generate_row_wise_reduce_node_command(const std::vector<std::string>& input_column_names,
        const std::vector<DType>&, const Value& function, const std::string& input_node_sql,
        const std::string& order_and_labels_column_strings, const std::string& result_column_name,
        const Value& params_list) const {
    return "SELECT " + order_and_labels_column_strings + ", " +
           generate_row_wise_reduce_expression(input_column_names, function, params_list, std::nullopt) + " AS " +
           format_name(result_column_name) + " FROM " + generate_subselect_expression(input_node_sql);
}

// Where GoogleSQL's reductions differ from the base's: the rows of its reduction table.
const SQLDialect::ReductionTable& bigquery_dialect::reductions() const {
    static const ReductionTable table = extended_reductions(SQLDialect::reductions(), {
        // GoogleSQL sums from the first value: adding 0 makes a sum of negative zeros 0.0, as
        // pandas' sum from 0 is; min_count makes too few values missing.
        {Reduction::Sum, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return with_min_count("COALESCE(SUM(" + call.c + ") + 0, 0)", call.c, call.params_list);
         }},
        // Missing values count as one more value when there are any: GoogleSQL's IF in place of
        // the base's CASE, as this dialect writes its other conditions.
        {Reduction::CountUniqueIncludingNull, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "(COUNT(DISTINCT " + call.c + ") + IF(COUNT(*) > COUNT(" + call.c + "), 1, 0))";
         }},
        // The deviations and variances with ddof by VAR_SAMP and VAR_POP.
        {Reduction::StandardDeviation, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "SQRT(" + variance(call.c, call.params_list) + ")";
         }},
        {Reduction::Variance, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return variance(call.c, call.params_list);
         }},
        // No values leave nothing to divide by (GoogleSQL fails a division by zero).
        {Reduction::Sem, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "SQRT(" + variance(call.c, call.params_list) + ") / SQRT(NULLIF(COUNT(" + call.c + "), 0))";
         }},
        // GoogleSQL's boolean aggregates are LOGICAL_OR and LOGICAL_AND.
        {Reduction::LogicalOr, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "COALESCE(LOGICAL_OR(" + call.c + "), FALSE)";
         }},
        {Reduction::LogicalAnd, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "COALESCE(LOGICAL_AND(" + call.c + "), TRUE)";
         }},
        // The texts joined by the separator in the order of their rows; STRING_AGG leaves out
        // the values still missing with their separators, and no values join to "".
        {Reduction::StrCat, [](const SQLDialect& dialect, const ReductionCall& call) -> std::string {
             if (call.params_list.is<Null>()) {
                 raise_runtime_error(ErrorCode::BIGQUERY_STR_CAT_REDUCE_MISSING_PARAMS_LIST,
                                     "Reduce node must have a params_list value for the STR_CAT reduce function.");
             }
             const auto [separator, na_rep] = sql_dialect_detail::concatenation_parameters(call.params_list);
             const std::string value =
                 na_rep ? "IFNULL(" + call.c + ", " + bigquery(dialect).text_literal(*na_rep) + ")" : call.c;
             const std::string order = call.order_col ? " ORDER BY " + *call.order_col : "";
             return "COALESCE(STRING_AGG(" + value + ", " + bigquery(dialect).text_literal(separator.value_or("")) +
                    order + "), '')";
         }},
        // GoogleSQL has no product aggregate: the sum of the logarithms.
        {Reduction::Prod, [](const SQLDialect& dialect, const ReductionCall& call) -> std::string {
             return with_min_count(product(call.c, bigquery(dialect).sign_bit_set(call.c)), call.c, call.params_list);
         }},
        // GoogleSQL has no exact median or quantile aggregate: both are read from the sorted
        // values (never APPROX_QUANTILES). The mean of the middle values; NumPy's mean of a
        // column sums from 0.0, so a zero median is never -0.0 (a group's median is one of its
        // values, as it is).
        {Reduction::Median, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             const std::string middle = "(COUNT(" + call.c + ") - 1) / 2";
             const std::string median = "(" + nth_smallest(call.c, "CAST(FLOOR(" + middle + ") AS INT64)") + " + " +
                                        nth_smallest(call.c, "CAST(CEIL(" + middle + ") AS INT64)") + ") / 2";
             return of_groups(call) ? median : "(" + median + " + 0.0)";
         }},
        {Reduction::Percentile, [](const SQLDialect& dialect, const ReductionCall& call) -> std::string {
             const std::string value = quantile(dialect, call.c, call.percentile, call.params_list, of_groups(call));
             return of_groups(call) ? value : "(" + value + " + 0.0)";
         }},
        // GoogleSQL has no mode aggregate: from the counts of the values. Of equally frequent
        // values the first in sort order, the first that pandas' mode lists.
        {Reduction::Mode, [](const SQLDialect& dialect, const ReductionCall& call) -> std::string {
             const std::string value = dialect.format_name("_MARLIX_VALUE_");
             return "(SELECT " + value + " FROM UNNEST(ARRAY_AGG(" + call.c + " IGNORE NULLS)) AS " + value +
                    " GROUP BY " + value + " ORDER BY COUNT(*) DESC, " + value + " LIMIT 1)";
         }},
        // The most frequent value and how often it occurs, as pandas' describe finds them from
        // value_counts: equally frequent values in the order of their first row (an array's
        // offsets in place of the family's ordinality).
        {Reduction::MostFrequent, &most_frequent<Reduction::MostFrequent>},
        {Reduction::MostFrequentCount, &most_frequent<Reduction::MostFrequentCount>},
        // Skew and kurtosis from the central moments of the values gathered in an array.
        // pandas' adjusted Fisher-Pearson skew: none under three values, 0 when the deviations
        // vanish (below 1e-14, as pandas rounds them away).
        {Reduction::Skew, [](const SQLDialect& dialect, const ReductionCall& call) -> std::string {
             return from_central_moments(bigquery(dialect), call.c, 3,
                                         "CASE WHEN n < 3 THEN NULL WHEN ABS(m2) < 1e-14 OR ABS(mk) < 1e-14 THEN 0 ELSE "
                                         "n * SQRT(n - 1) / (n - 2) * (mk / (m2 * SQRT(m2))) END");
         }},
        // pandas' bias-corrected excess kurtosis: none under four values, 0 when the deviations
        // vanish.
        {Reduction::Kurtosis, [](const SQLDialect& dialect, const ReductionCall& call) -> std::string {
             const std::string numerator = "n * (n + 1) * (n - 1) * mk", denominator = "(n - 2) * (n - 3) * m2 * m2";
             return from_central_moments(bigquery(dialect), call.c, 4,
                                         "CASE WHEN n < 4 THEN NULL WHEN ABS(" + denominator +
                                             ") < 1e-14 THEN 0 ELSE (CASE WHEN ABS(" + numerator + ") < 1e-14 THEN 0 ELSE " +
                                             numerator + " END) / (" + denominator +
                                             ") - 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3)) END");
         }},
        {Reduction::Corr, &pair_statistic<Reduction::Corr>},
        {Reduction::Cov, &pair_statistic<Reduction::Cov>},
        // pandas' first and last of a group are its first and last present values in row order:
        // GoogleSQL's arrays skip missing values (IGNORE NULLS) and are read by SAFE_OFFSET.
        {Reduction::First, &first_or_last<Reduction::First>},
        {Reduction::Last, &first_or_last<Reduction::Last>},
        {Reduction::IdxMin, &label_of_extreme<Reduction::IdxMin>},
        {Reduction::IdxMax, &label_of_extreme<Reduction::IdxMax>},
        // The distinct values in the order of their first row, a missing value among them at its
        // own first row: GoogleSQL holds a NULL element inside a statement and refuses one only in
        // an array of its final result, which a fetch of lists never is (generate_fetched_lists
        // reads them as JSON, where the element is null).
        {Reduction::Unique, [](const SQLDialect& dialect, const ReductionCall& call) -> std::string {
             const std::string value = dialect.format_name("_MARLIX_VALUE_");
             const std::string position = dialect.format_name("_MARLIX_POSITION_");
             return "ARRAY(SELECT " + value + " FROM UNNEST(ARRAY_AGG(" + call.c + " ORDER BY " +
                    required(call, call.order_col, "the order of the rows") + ")) AS " + value + " WITH OFFSET AS " +
                    position + " GROUP BY " + value + " ORDER BY MIN(" + position + "))";
         }},
    });
    return table;
}


}  // namespace marlix
