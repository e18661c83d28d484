// The SQL Server dialect: where T-SQL's aggregates that reduce one column to one value differ
// from the base's (the rows of its reduction table), and the reductions across each row.
//
// Each aggregate gives pandas' answer: missing values are skipped, deviations are sample ones
// (ddof=1), no values give what pandas gives an empty Series (0 for a sum and the counts, NaN
// for the statistics). AVG of whole numbers truncates on SQL Server, so the mean is taken of
// floats. T-SQL has no correlation or covariance aggregate: they are written from sums of the
// products of values centred below the aggregates, and refused where the values are not.

#include <algorithm>
#include <cmath>

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/errors.h"
#include "model/text.h"

namespace marlix {

namespace {

using Reduction = sql_dialect_detail::Reduction;


std::string as_float(const std::string& expression) { return "CAST(" + expression + " AS FLOAT)"; }

// The natural logarithm of the largest float (DBL_MAX).
constexpr const char* kLogLargestFloat = "709.782712893384";

std::optional<REDUCE_FUNCTION> reduce_member(const Value& function) {
    if (!function.is<FunctionId>() || function.as<FunctionId>().kind != EnumKind::REDUCE_FUNCTION) return std::nullopt;
    return static_cast<REDUCE_FUNCTION>(function.as<FunctionId>().number);
}

// The number of the row's values that are present.
std::string present_count(const std::vector<std::string>& quoted_columns) {
    if (quoted_columns.empty()) return "0";
    std::vector<std::string> present;
    for (const auto& column : quoted_columns) present.push_back("IIF(" + column + " IS NULL, 0, 1)");
    return join(present, " + ");
}

// A row's sum or product, missing when the row holds fewer values than `min_count` asks for.
std::string with_row_min_count(const std::string& reduction, const std::vector<std::string>& quoted_columns,
                               const Value& params_list) {
    const Value* min_count = sql_dialect_detail::option_value(params_list, "min_count");
    if (!min_count || min_count->to_int64() <= 0) return reduction;
    return "CASE WHEN " + present_count(quoted_columns) + " >= " + std::to_string(min_count->to_int64()) + " THEN " +
           reduction + " END";
}

// A column's reduction, missing when fewer values than `min_count` asks for are present.
std::string with_min_count_of(const std::string& reduction, const std::string& c, const Value& params_list) {
    const Value* min_count = sql_dialect_detail::option_value(params_list, "min_count");
    if (!min_count || !min_count->is_number() || min_count->to_int64() <= 0) return reduction;
    return "CASE WHEN COUNT(" + c + ") >= " + std::to_string(min_count->to_int64()) + " THEN " + reduction + " END";
}

// pandas' product: the sign of the negative values' count times the exponential of the summed
// logarithms (T-SQL has no product aggregate); a zero makes it 0, no values make it 1, and the
// product of whole numbers is whole, so it is rounded to one where no value has a fraction. A
// product past the largest float is infinite in pandas, where EXP stops with an error on SQL
// Server, whose floats hold no infinity: `past_largest` is the refusal that such a product gives.
std::string product(const std::string& c, const std::string& log_magnitude, const std::string& past_largest) {
    const std::string x = as_float(c);
    const std::string sign = "(CASE WHEN COUNT(CASE WHEN " + c + " < 0 THEN 1 END) % 2 = 0 THEN 1 ELSE -1 END)";
    const std::string magnitude = "EXP(" + log_magnitude + ")";
    const std::string whole = "MAX(ABS(" + x + " - ROUND(" + x + ", 0))) = 0";
    return "CASE WHEN COUNT(" + c + ") = 0 THEN 1 WHEN COUNT(CASE WHEN " + c + " = 0 THEN 1 END) > 0 THEN 0 WHEN " +
           log_magnitude + " > " + kLogLargestFloat + " THEN " + past_largest + " WHEN " + whole + " THEN " + sign +
           " * ROUND(" + magnitude + ", 0) ELSE " + sign + " * " + magnitude + " END";
}

// pandas' bias-corrected skew (power 3) or excess kurtosis (power 4) from the sums of the
// values' powers: the central sums M2, M3 and M4 are S2 - S1^2/n, S3 - 3 S1 S2/n + 2 S1^3/n^2
// and S4 - 4 S1 S3/n + 6 S1^2 S2/n^2 - 3 S1^4/n^3. None under 3 (4) values; sums below 1e-14
// count as 0, as pandas rounds them away, and a vanishing spread gives 0. The reduce and group-by
// statements hand it the values centred on their mean (generate_centred_value), so that the
// power sums of values far from zero beside their spread keep their digits.
std::string moment_statistic(const std::string& c, int power) {
    const std::string x = as_float(c);
    const std::string n = "CAST(COUNT(" + c + ") AS FLOAT)";
    const auto sum = [&](int k) {
        std::string term = x;
        for (int i = 1; i < k; ++i) term += " * " + x;
        return "SUM(" + term + ")";
    };
    const std::string s1 = sum(1), s2 = sum(2), s3 = sum(3);
    const std::string m2 = "(" + s2 + " - " + s1 + " * " + s1 + " / " + n + ")";
    const std::string m3 = "(" + s3 + " - 3 * " + s1 + " * " + s2 + " / " + n + " + 2 * POWER(" + s1 + ", 3) / POWER(" + n + ", 2))";
    if (power == 3) {
        return "CASE WHEN COUNT(" + c + ") < 3 THEN NULL WHEN ABS(" + m2 + ") < 1e-14 OR ABS(" + m3 +
               ") < 1e-14 THEN 0 ELSE " + n + " * SQRT(" + n + " - 1) / (" + n + " - 2) * " + m3 + " / POWER(" + m2 +
               ", 1.5) END";
    }
    const std::string m4 = "(" + sum(4) + " - 4 * " + s1 + " * " + s3 + " / " + n + " + 6 * " + s1 + " * " + s1 + " * " + s2 +
                           " / POWER(" + n + ", 2) - 3 * POWER(" + s1 + ", 4) / POWER(" + n + ", 3))";
    const std::string numerator = n + " * (" + n + " + 1) * (" + n + " - 1) * " + m4;
    const std::string denominator = "(" + n + " - 2) * (" + n + " - 3) * " + m2 + " * " + m2;
    return "CASE WHEN COUNT(" + c + ") < 4 THEN NULL WHEN ABS(" + denominator + ") < 1e-14 THEN 0 ELSE (CASE WHEN ABS(" +
           numerator + ") < 1e-14 THEN 0 ELSE " + numerator + " END) / (" + denominator + ") - 3 * POWER(" + n + " - 1, 2) / ((" + n +
           " - 2) * (" + n + " - 3)) END";
}

// Whether the quoted column is one generate_most_frequent_source adds (a name the frame holds
// already is given more leading underscores).
bool is_most_frequent_column(const std::string& quoted_column) {
    size_t start = quoted_column.rfind('[', 0) == 0 ? 1 : 0;
    while (start < quoted_column.size() && quoted_column[start] == '_') ++start;
    return to_upper_ascii(quoted_column.substr(start)).rfind("MARLIX_TOP_", 0) == 0;
}

// pandas' correlation (corr true) or covariance of the pairs of present values of the quoted
// columns `c` and `d`, from the sums of their products: exact for values shifted by any centre,
// and free of cancellation for values centred near their means, which the stacked reductions
// give it (generate_centred_value). A covariance divides by the pairs less ddof (1 unless
// asked), a correlation is clipped to [-1, 1] and a column's with itself is 1; too few pairs
// (min_periods, or too few for the statistic) or no spread give a missing value.
std::string pair_statistic(const std::string& c, const std::string& d, bool corr, const Value& params_list) {
    const std::string x = as_float(c), y = as_float(d);
    const std::string pairs = "COUNT(CASE WHEN " + c + " IS NOT NULL AND " + d + " IS NOT NULL THEN 1 END)";
    const std::string n = "CAST(" + pairs + " AS FLOAT)";
    const std::string px = "CASE WHEN " + d + " IS NOT NULL THEN " + x + " END";
    const std::string py = "CASE WHEN " + c + " IS NOT NULL THEN " + y + " END";
    const std::string sx = "SUM(" + px + ")", sy = "SUM(" + py + ")";
    const auto central = [&](const std::string& a, const std::string& b, const std::string& sa, const std::string& sb) {
        return "(SUM(" + a + " * " + b + ") - " + sa + " * " + sb + " / NULLIF(" + n + ", 0))";
    };
    const std::string cxy = central(x, y, sx, sy);
    int64_t least = 1;
    if (const Value* periods = sql_dialect_detail::option_value(params_list, "min_periods"); periods && periods->is_number()) {
        least = std::max<int64_t>(least, periods->to_int64());
    }
    std::string statistic;
    if (corr) {
        const std::string vx = central(px, px, sx, sx);
        if (c == d) {
            statistic = "CASE WHEN " + vx + " > 0 THEN CAST(1 AS FLOAT) END";
        } else {
            const std::string spread = "(" + vx + " * " + central(py, py, sy, sy) + ")";
            const std::string r = "(" + cxy + " / SQRT(" + spread + "))";
            statistic = "CASE WHEN " + spread + " > 0 THEN IIF(" + r + " > 1, CAST(1 AS FLOAT), IIF(" + r +
                        " < -1, CAST(-1 AS FLOAT), " + r + ")) END";
        }
    } else {
        int64_t ddof = 1;
        if (const Value* given = sql_dialect_detail::option_value(params_list, "ddof"); given && given->is<int64_t>()) {
            ddof = given->as<int64_t>();
        }
        const std::string freedom = "(" + n + " - " + std::to_string(ddof) + ")";
        statistic = "CASE WHEN " + freedom + " > 0 THEN " + cxy + " / " + freedom + " END";
    }
    return "CASE WHEN " + pairs + " >= " + std::to_string(least) + " THEN " + statistic + " END";
}

bool is_any(const Value& function, REDUCE_FUNCTION reduce, GROUPBY_FUNCTIONS groupby) {
    return function.is<FunctionId>() && (function.as<FunctionId>().is(reduce) || function.as<FunctionId>().is(groupby));
}

std::string function_text_of(const Value& function) {
    return function.is<FunctionId>() ? function_text(function.as<FunctionId>()) : function.python_str();
}

// Another whole ddof than 1 scales the population variance: n / (n - ddof), missing where no
// degree of freedom is left, as in pandas; none for ddof 1.
std::optional<std::string> scaled_variance(const SQLDialect::ReductionCall& call) {
    const Value* ddof = sql_dialect_detail::option_value(call.params_list, "ddof");
    if (!ddof || (ddof->is<int64_t>() && ddof->as<int64_t>() == 1)) return std::nullopt;
    if (!ddof->is<int64_t>()) {
        raise_not_implemented(ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED,
                              "Marlix Internal Error: SQL Server ddof other than a whole number not implemented");
    }
    const std::string n = "COUNT_BIG(" + call.c + ")", d = std::to_string(ddof->as<int64_t>());
    return "CASE WHEN " + n + " - " + d + " > 0 THEN VARP(" + as_float(call.c) + ") * " + n + " / (" + n + " - " + d +
           ") END";
}

// describe's most frequent value or its count, read back from the column that
// generate_most_frequent_source wrote into every row (of the group).
std::string read_most_frequent(const SQLDialect& dialect, const SQLDialect::ReductionCall& call) {
    if (!is_most_frequent_column(call.c)) {
        raise_not_implemented(dialect.not_built_code(), "Marlix Internal Error: SQL Server reduction " +
                                                            function_text_of(call.function) +
                                                            " of a column not written by the most frequent source");
    }
    return "MIN(" + call.c + ")";
}

// The correlation or covariance of a column's values centred below the aggregates
// (generate_centred_value) and the second column's.
std::string centred_pair_statistic(const SQLDialect& dialect, const SQLDialect::ReductionCall& call) {
    const Value* centred = sql_dialect_detail::option_value(call.params_list, "centred");
    if (call.function.as<FunctionId>().kind != EnumKind::REDUCE_FUNCTION) dialect.refuse_reduction(call.function);
    if (!call.other_col || !centred || !sql_dialect_detail::python_truth(*centred)) {
        raise_not_implemented(dialect.not_built_code(), "Marlix Internal Error: SQL Server reduction " +
                                                            function_text_of(call.function) +
                                                            " of values not centred not implemented");
    }
    return pair_statistic(call.c, *call.other_col, call.reduction == Reduction::Corr, call.params_list);
}

}  // namespace

std::optional<std::string> mssql_dialect::windowed_reduction(const Value& function, const std::string& column,
                                                             const Value& percentile, const Value& params_list,
                                                             const std::vector<std::string>& partition,
                                                             const std::string& order,
                                                             const std::optional<std::string>& other) const {
    if (!function.is<FunctionId>()) return std::nullopt;
    const FunctionId& f = function.as<FunctionId>();
    const std::string over = partition.empty() ? "" : "PARTITION BY " + join(partition, ", ");
    // pandas' first and last of a group are its first and last values present, in row order.
    if (f.is(GROUPBY_FUNCTIONS::FIRST) || f.is(GROUPBY_FUNCTIONS::LAST)) {
        const std::string direction = f.is(GROUPBY_FUNCTIONS::LAST) ? " DESC" : "";
        return "FIRST_VALUE(" + column + ") OVER (" + over + (over.empty() ? "" : " ") + "ORDER BY IIF(" + column +
               " IS NULL, 1, 0), " + order + direction + ")";
    }
    // The row label of the first row, in row order, holding the smallest (largest) value; a
    // group without values has none.
    if ((f.is(GROUPBY_FUNCTIONS::IDXMIN) || f.is(GROUPBY_FUNCTIONS::IDXMAX)) && other) {
        const std::string direction = f.is(GROUPBY_FUNCTIONS::IDXMAX) ? " DESC" : "";
        return "IIF(COUNT(" + column + ") OVER (" + over + ") = 0, NULL, FIRST_VALUE(" + *other + ") OVER (" + over +
               (over.empty() ? "" : " ") + "ORDER BY IIF(" + column + " IS NULL, 1, 0), " + column + direction + ", " +
               order + "))";
    }
    const bool median = is_any(function, REDUCE_FUNCTION::MEDIAN, GROUPBY_FUNCTIONS::MEDIAN);
    if (!median && !is_any(function, REDUCE_FUNCTION::PERCENTILE, GROUPBY_FUNCTIONS::QUANTILE)) return std::nullopt;
    // Only the linear interpolation of numbers is PERCENTILE_CONT's; whole numbers past a
    // double's exactness (datetimes) and the other interpolations of a frame or a series number
    // the values in order, as the group-by statement numbers a group's (numbers_group_quantiles).
    if (auto window = quantile_from_numbered_values(function, column, percentile, params_list, partition)) return window;
    if (const Value* interpolation = sql_dialect_detail::option_value(params_list, "interpolation");
        interpolation && !(interpolation->is_text() && interpolation->text() == "linear")) {
        return std::nullopt;
    }
    if (const Value* neighbours = sql_dialect_detail::option_value(params_list, "from_neighbours");
        neighbours && sql_dialect_detail::python_truth(*neighbours)) {
        return std::nullopt;
    }
    std::string fraction = "0.5";
    if (!median) {
        if (!percentile.is_number() || !std::isfinite(percentile.to_double())) return std::nullopt;
        fraction = py_float_repr(percentile.to_double());
    }
    const std::string interpolated =
        "PERCENTILE_CONT(" + fraction + ") WITHIN GROUP (ORDER BY " + as_float(column) + ") OVER (" + over + ")";
    // NumPy adds the weighted difference to the value a quantile of a frame or a series falls on,
    // so -0.0 there is 0.0 (a group's quantile is the value itself).
    const bool of_groups = function.is<FunctionId>() && function.as<FunctionId>().kind == EnumKind::GROUPBY_FUNCTIONS;
    return of_groups ? interpolated : "(" + interpolated + " + CAST(0 AS FLOAT))";
}

std::string mssql_dialect::generate_reduction_column_transformation(const Value& function,
        const std::string& formatted_col, const Value& percentile, const Value& params_list,
        const std::optional<std::string>& formatted_other_col, const std::optional<std::string>& formatted_order_col) const {
    // Only a sum and a product are written with min_count: another reduction asked for one is
    // refused rather than answered without it.
    const Value* min_count = sql_dialect_detail::option_value(params_list, "min_count");
    if (min_count && min_count->is_number() && min_count->to_int64() > 0 &&
        !is_any(function, REDUCE_FUNCTION::SUM, GROUPBY_FUNCTIONS::SUM) &&
        !is_any(function, REDUCE_FUNCTION::PROD, GROUPBY_FUNCTIONS::PROD)) {
        raise_not_implemented(not_built_code(),
                              "Marlix Internal Error: SQL Server min_count of " + function_text_of(function) + " not implemented");
    }
    return SQLDialect::generate_reduction_column_transformation(function, formatted_col, percentile, params_list,
                                                                formatted_other_col, formatted_order_col);
}

// Where T-SQL's reductions differ from the base's: the rows of its reduction table. T-SQL's
// COUNT is a 32-bit INT, which a large table overflows: every count is COUNT_BIG.
const SQLDialect::ReductionTable& mssql_dialect::reductions() const {
    static const ReductionTable table = extended_reductions(SQLDialect::reductions(), {
        {Reduction::Count, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "COUNT_BIG(" + call.c + ")";
         }},
        {Reduction::Size, [](const SQLDialect&, const ReductionCall&) -> std::string { return "COUNT_BIG(*)"; }},
        // Missing values count as one more value when there are any.
        {Reduction::CountUniqueIncludingNull, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "(COUNT_BIG(DISTINCT " + call.c + ") + IIF(COUNT_BIG(*) > COUNT_BIG(" + call.c + "), 1, 0))";
         }},
        {Reduction::CountUniqueExcludingNull, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "COUNT_BIG(DISTINCT " + call.c + ")";
         }},
        // AVG of whole numbers truncates on SQL Server: the mean is taken of floats.
        {Reduction::Mean, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "AVG(" + as_float(call.c) + ")";
         }},
        // T-SQL spells the sample deviation and variance STDEV and VAR, of floats.
        {Reduction::StandardDeviation, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             const std::optional<std::string> scaled = scaled_variance(call);
             return scaled ? "SQRT(" + *scaled + ")" : "STDEV(" + as_float(call.c) + ")";
         }},
        {Reduction::Variance, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             const std::optional<std::string> scaled = scaled_variance(call);
             return scaled ? *scaled : "VAR(" + as_float(call.c) + ")";
         }},
        {Reduction::Sem, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             const std::optional<std::string> scaled = scaled_variance(call);
             return (scaled ? "SQRT(" + *scaled + ")" : "STDEV(" + as_float(call.c) + ")") + " / SQRT(COUNT_BIG(" +
                    call.c + "))";
         }},
        // Bits take no MAX or MIN: the truth of each value as 1 or 0, missing ones skipped.
        {Reduction::LogicalOr, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "CAST(COALESCE(MAX(CASE WHEN " + call.c + " <> 0 THEN 1 WHEN " + call.c + " = 0 THEN 0 END), 0) AS BIT)";
         }},
        {Reduction::LogicalAnd, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "CAST(COALESCE(MIN(CASE WHEN " + call.c + " <> 0 THEN 1 WHEN " + call.c + " = 0 THEN 0 END), 1) AS BIT)";
         }},
        // A bit is no predicate: the true values are those equal to 1.
        {Reduction::BoolCount, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "COUNT_BIG(CASE WHEN " + call.c + " = 1 THEN 1 END)";
         }},
        // T-SQL sums a literal 0 as an INT: a BIGINT zero, as the counts are.
        {Reduction::ConstantZero, [](const SQLDialect&, const ReductionCall&) -> std::string {
             return "COALESCE(SUM(CAST(0 AS BIGINT)), 0)";
         }},
        // str.cat(): the texts joined in row order by STRING_AGG (SQL Server 2017), which passes
        // over the values that stay missing; no values join to "". Its input is made
        // NVARCHAR(MAX): a shorter one stops at 8000 bytes.
        {Reduction::StrCat, [](const SQLDialect& dialect, const ReductionCall& call) -> std::string {
             const auto& mssql = static_cast<const mssql_dialect&>(dialect);
             if (!call.order_col) mssql.refuse_reduction(call.function);
             const auto [separator, na_rep] = sql_dialect_detail::concatenation_parameters(call.params_list);
             const std::string value = na_rep ? "COALESCE(" + call.c + ", " + mssql.text_literal(*na_rep) + ")" : call.c;
             return "COALESCE(STRING_AGG(CAST(" + value + " AS NVARCHAR(MAX)), " +
                    mssql.text_literal(separator.value_or("")) + ") WITHIN GROUP (ORDER BY " + *call.order_col +
                    "), N'')";
         }},
        // T-SQL has no array to gather a column's values in: describe's most frequent value and
        // its count already stand in every row (of the group), written by
        // generate_most_frequent_source.
        {Reduction::MostFrequent, &read_most_frequent},
        {Reduction::MostFrequentCount, &read_most_frequent},
        // T-SQL has no correlation or covariance aggregate: only values centred below the
        // aggregates keep their digits in the sums of products; a group's is not built.
        {Reduction::Corr, &centred_pair_statistic},
        {Reduction::Cov, &centred_pair_statistic},
        // T-SQL has no product aggregate: the sum of the logarithms.
        {Reduction::Prod, [](const SQLDialect& dialect, const ReductionCall& call) -> std::string {
             const std::string log_magnitude = "SUM(LOG(ABS(NULLIF(" + as_float(call.c) + ", 0))))";
             // The cast's operand is no constant, so no optimizer folds it before a group asks
             // for it.
             const std::string past_largest =
                 "CAST(CAST(CASE WHEN " + log_magnitude + " > " + kLogLargestFloat + " THEN " +
                 static_cast<const mssql_dialect&>(dialect).text_literal(coded_message(
                     ErrorCode::STR_VALUE_NOT_SUPPORTED, "A product past the largest float, which pandas makes infinite "
                                                         "and SQL Server's floats cannot hold, is not supported")) +
                 " END AS BIGINT) AS FLOAT)";
             return with_min_count_of(product(call.c, log_magnitude, past_largest), call.c, call.params_list);
         }},
        // T-SQL has neither skew nor kurtosis, nor an array for the family's two passes: both
        // from the sums of the values' powers.
        {Reduction::Skew, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return moment_statistic(call.c, 3);
         }},
        {Reduction::Kurtosis, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return moment_statistic(call.c, 4);
         }},
        // The distinct values of a group, which generate_groupby_command wrote for the column.
        {Reduction::Unique, [](const SQLDialect& dialect, const ReductionCall& call) -> std::string {
             const auto& mssql = static_cast<const mssql_dialect&>(dialect);
             if (auto distinct_values = mssql.unique_aggregate(call.function, call.c, call.params_list)) {
                 return *distinct_values;
             }
             mssql.refuse_reduction(call.function);
         }},
    });
    return table;
}

std::string mssql_dialect::generate_row_wise_reduce_expression(const std::vector<std::string>& input_column_names,
                                                               const Value& function, const Value& params_list,
                                                               const std::optional<std::vector<DType>>&) const {
    const std::vector<std::string> columns = format_names_list(input_column_names);
    const std::optional<REDUCE_FUNCTION> member = reduce_member(function);
    const std::string name = function.is<FunctionId>() ? function_text(function.as<FunctionId>()) : function.python_str();
    if (!member) {
        raise_value_error(ErrorCode::POSTGRES_ROW_WISE_REDUCE_INVALID_FUNCTION,
                          "Cannot execute row-wise reduce function " + name);
    }
    // The row's values as a one-column table, reduced by the column reduction of this dialect:
    // T-SQL has no LEAST or GREATEST before SQL Server 2022, and the statistics need the
    // values as rows.
    const auto over_row_values = [&](const std::string& empty, const Value& percentile) {
        if (columns.empty()) return empty;
        std::vector<std::string> rows;
        for (const auto& column : columns) rows.push_back("(" + column + ")");
        const std::string value = format_name("_MARLIX_ROW_VALUE_");
        return "(SELECT " +
               generate_reduction_column_transformation(function, value, percentile, params_list, std::nullopt,
                                                        std::nullopt) +
               " FROM (VALUES " + join(rows, ", ") + ") AS " + format_name("_MARLIX_ROW_VALUES_") + "(" + value + "))";
    };
    // A quantile is a window only: taken over the row's values, then read from the one that
    // holds it (a constant window holds it in every row).
    const auto quantile_of_row = [&](const Value& percentile) {
        if (columns.empty()) return generate_typed_null(float64_dtype());
        std::vector<std::string> rows;
        for (const auto& column : columns) rows.push_back("(" + column + ")");
        const std::string value = format_name("_MARLIX_ROW_VALUE_");
        const std::optional<std::string> window =
            windowed_reduction(function, value, percentile, params_list, {}, value, std::nullopt);
        if (!window) {
            raise_not_implemented(not_built_code(),
                                  "Marlix Internal Error: SQL Server row-wise reduction " + name + " not implemented");
        }
        const std::string quantile = format_name("_MARLIX_ROW_QUANTILE_");
        return "(SELECT MIN(" + quantile + ") FROM (SELECT " + *window + " AS " + quantile + " FROM (VALUES " +
               join(rows, ", ") + ") AS " + format_name("_MARLIX_ROW_VALUES_") + "(" + value + ")) AS " +
               format_name("_MARLIX_ROW_QUANTILES_") + ")";
    };
    switch (*member) {
        case REDUCE_FUNCTION::MEDIAN: return quantile_of_row(Value());
        case REDUCE_FUNCTION::PERCENTILE: {
            const Value* fraction = sql_dialect_detail::option_value(params_list, "percentile");
            return quantile_of_row(fraction ? *fraction : Value());
        }
        case REDUCE_FUNCTION::SKEW:
        case REDUCE_FUNCTION::KURTOSIS: return over_row_values(generate_typed_null(float64_dtype()), Value());
        case REDUCE_FUNCTION::COUNT_UNIQUE_INCLUDING_NULL:
        case REDUCE_FUNCTION::COUNT_UNIQUE_EXCLUDING_NULL: return over_row_values("0", Value());
        case REDUCE_FUNCTION::MIN:
        case REDUCE_FUNCTION::MAX:
        case REDUCE_FUNCTION::MEAN:
        case REDUCE_FUNCTION::STANDARD_DEVIATION:
        case REDUCE_FUNCTION::VARIANCE:
        case REDUCE_FUNCTION::SEM: return over_row_values(generate_typed_null(float64_dtype()), Value());
        case REDUCE_FUNCTION::SUM: {
            // pandas skips missing values in a row's sum; a row of missing values sums to 0.
            // T-SQL adds in the operands' type and fails past its range: the sum starts from
            // a BIGINT zero, so narrow integers add as 64-bit ones, as pandas sums them.
            if (columns.empty()) return with_row_min_count("0", columns, params_list);
            std::vector<std::string> terms = {"CAST(0 AS BIGINT)"};
            for (const auto& column : columns) terms.push_back("COALESCE(" + column + ", 0)");
            return with_row_min_count(join(terms, " + "), columns, params_list);
        }
        case REDUCE_FUNCTION::PROD: {
            if (columns.empty()) return with_row_min_count("1", columns, params_list);
            std::vector<std::string> factors;
            for (const auto& column : columns) factors.push_back("COALESCE(" + column + ", 1)");
            return with_row_min_count(join(factors, " * "), columns, params_list);
        }
        case REDUCE_FUNCTION::COUNT: return present_count(columns);
        case REDUCE_FUNCTION::LOGICAL_OR:
        case REDUCE_FUNCTION::LOGICAL_AND: {
            // Truth values are bits, and a predicate is no value: a row decides any() by a
            // true value and all() by a false one; missing values decide nothing, and a row
            // with no values takes the empty answer (False for any, True for all).
            const bool is_or = *member == REDUCE_FUNCTION::LOGICAL_OR;
            if (columns.empty()) return is_or ? "CAST(0 AS BIT)" : "CAST(1 AS BIT)";
            std::vector<std::string> deciding;
            for (const auto& column : columns) deciding.push_back(column + (is_or ? " <> 0" : " = 0"));
            return std::string("CAST(CASE WHEN ") + join(deciding, " OR ") + (is_or ? " THEN 1 ELSE 0" : " THEN 0 ELSE 1") +
                   " END AS BIT)";
        }
        default: break;
    }
    // A reduction with no row-wise form (the mode, a product of the rows' values...) is refused
    // as the PostgreSQL family refuses it.
    raise_value_error(ErrorCode::POSTGRES_ROW_WISE_REDUCE_INVALID_FUNCTION, "Cannot execute row-wise reduce function " + name);
}

std::string mssql_dialect::generate_row_wise_reduce_node_command(const std::vector<std::string>& input_column_names,
        const std::vector<DType>&, const Value& function, const std::string& input_node_sql,
        const std::string& order_and_labels_column_strings, const std::string& result_column_name,
        const Value& params_list) const {
    return "SELECT " + order_and_labels_column_strings + ", " +
           generate_row_wise_reduce_expression(input_column_names, function, params_list, std::nullopt) + " AS " +
           format_name(result_column_name) + " FROM " + generate_subselect_expression(input_node_sql);
}

std::optional<std::string> mssql_dialect::generate_centred_value(const std::string& expression,
                                                                  const std::vector<std::string>& partition) const {
    return mean_centred(expression, partition);
}

std::string mssql_dialect::generate_pair_count(const std::string& formatted_col,
                                               const std::string& formatted_other_col) const {
    return "COUNT(CASE WHEN " + formatted_col + " IS NOT NULL AND " + formatted_other_col + " IS NOT NULL THEN 1 END)";
}

std::string mssql_dialect::generate_most_frequent_source(const std::string& source,
                                                         const std::vector<std::string>& columns,
                                                         const std::vector<std::string>& tops,
                                                         const std::vector<std::string>& counts,
                                                         const std::string& order, const std::vector<std::string>& keys,
                                                         const std::vector<DType>& dtypes) const {
    // Each row is given how often its value occurs and the first row that holds it; then the
    // row that sorts first (a value before a missing one, more frequent first, the earlier first
    // row first) lends its value and count to every row (of its group), as pandas' describe
    // reads them from value_counts. Texts are told apart by their bytes: the collation may find
    // texts that differ in case equal, and '=' ignores trailing blanks, where pandas counts them
    // apart. A bit is carried as a TINYINT: the reduction reads the value back with MIN, which
    // takes no bit.
    const std::string group = keys.empty() ? "" : "PARTITION BY " + join(keys, ", ") + " ";
    const std::string whole = " ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING";
    std::vector<std::string> tallies, picks;
    for (size_t i = 0; i < columns.size() && i < tops.size() && i < counts.size(); ++i) {
        const std::string& c = columns[i];
        const std::optional<std::string> type = i < dtypes.size() ? mssql_type_for(dtypes[i]) : std::nullopt;
        const std::string identity = type == "NVARCHAR(MAX)" ? text_bytes(c) : c;
        const std::string value = type == "BIT" ? "CAST(" + c + " AS TINYINT)" : c;
        const std::string partition = "PARTITION BY " + join(keys, ", ") + (keys.empty() ? "" : ", ") + identity;
        const std::string tally = format_name("_MARLIX_TALLY_" + std::to_string(i) + "_");
        const std::string first = format_name("_MARLIX_FIRST_" + std::to_string(i) + "_");
        tallies.push_back("COUNT_BIG(*) OVER (" + partition + ") AS " + tally);
        tallies.push_back("MIN(" + order + ") OVER (" + partition + ") AS " + first);
        const std::string ordering =
            "OVER (" + group + "ORDER BY IIF(" + c + " IS NULL, 1, 0), " + tally + " DESC, " + first + whole + ")";
        picks.push_back("FIRST_VALUE(" + value + ") " + ordering + " AS " + tops[i]);
        picks.push_back("FIRST_VALUE(CASE WHEN " + c + " IS NOT NULL THEN " + tally + " END) " + ordering + " AS " + counts[i]);
    }
    const std::string tallied = "SELECT *, " + join(tallies, ", ") + " FROM " + source;
    return "SELECT *, " + join(picks, ", ") + " FROM " + generate_subselect_expression(tallied);
}

namespace {

// The text a tagged record of `tag` begins with, up to its data.
std::string tagged_record_start(const std::string& tag) {
    return "{\"_marlix_python_object_type\": \"" + tag + "\", \"data\": ";
}

}  // namespace

// SQL Server 2017 has no JSON_OBJECT (it came in 2022): the tagged record is written as its JSON
// text, which the fetch reads back. A float goes as CONVERT's style 3, its 17 significant digits
// (every float its own text); a text through STRING_ESCAPE's JSON rules; a missing value as null.
std::string mssql_dialect::generate_tagged_value(const std::string& expression, const DType& dtype) const {
    std::string tag = "value", data, more;
    if (dtype.is_datetime()) {
        tag = "pandas.Timestamp";
        // CAST drops the fraction of the nanoseconds toward zero, as pandas does.
        data = "CAST(CAST(" + expression + " AS BIGINT) AS NVARCHAR(20))";
        std::string zone;
        for (char c : dtype.tz) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) not_built("generate_tagged_value");
            zone += c;
        }
        more = std::string(", \"tz\": ") + (dtype.is_datetime_tz() ? "\"" + zone + "\"" : "null");
    } else if (dtype.is_float()) {
        data = "N'\"' + CONVERT(NVARCHAR(30), " + expression + ", 3) + N'\"'";
        more = ", \"float\": true";
    } else if (dtype.is_bool()) {
        data = "CASE WHEN " + expression + " = 1 THEN N'true' WHEN " + expression + " = 0 THEN N'false' END";
    } else if (dtype.is_integer()) {
        data = "CAST(" + expression + " AS NVARCHAR(20))";
    } else if (dtype.is_categorical && dtype.categories_dtype.rfind("interval", 0) == 0) {
        // An interval is held as its tagged record's text already: the record goes in as it is.
        data = expression;
    } else if (dtype.is_string()) {
        data = "N'\"' + STRING_ESCAPE(" + expression + ", 'json') + N'\"'";
    } else {
        not_built("generate_tagged_value");
    }
    // Under a binary collation: two tagged values compare equal only as the same text (the
    // database's usual collation would take texts differing in case for equal).
    return "CONCAT(" + text_literal(tagged_record_start(tag)) + ", COALESCE(" + data + ", N'null'), " +
           text_literal(more + "}") + ") COLLATE Latin1_General_100_BIN2";
}

std::string mssql_dialect::generate_equal_values_of_several_kinds(const std::string& lhs,
                                                                  const std::string& rhs) const {
    const std::string start = tagged_record_start("value");
    const std::string data_at = std::to_string(start.size() + 1);
    const std::string float_end = ", \"float\": true}";
    const auto parts = [&](const std::string& record) {
        const std::string value = "LEFT(" + record + ", " + std::to_string(start.size()) + ") = " + text_literal(start);
        const std::string first = "SUBSTRING(" + record + ", " + data_at + ", 1)";
        const std::string is_float = "(" + value + " AND RIGHT(" + record + ", " + std::to_string(float_end.size()) +
                                     ") = " + text_literal(float_end) + ")";
        const std::string truth = record + " = " + text_literal(start + "true}");
        const std::string boolean = "(" + truth + " OR " + record + " = " + text_literal(start + "false}") + ")";
        // A whole number's text begins with a digit or its sign; a float's and a text's with a quote.
        const std::string whole = "(" + boolean + " OR " + value + " AND (" + first + " = N'-' OR " + first +
                                  " BETWEEN N'0' AND N'9'))";
        const std::string number = "(" + whole + " OR " + is_float + ")";
        const std::string data = "JSON_VALUE(" + record + ", '$.data')";
        const std::string as_truth = " WHEN " + boolean + " THEN CASE WHEN " + truth + " THEN 1 ELSE 0 END";
        // SQL Server floats hold no NaN: a missing value is NULL or the record of null.
        return TaggedCellParts{
            record,
            "(" + record + " IS NULL OR " + record + " = " + text_literal(start + "null}") + ")",
            whole,
            number,
            "CASE" + as_truth + " WHEN " + whole + " THEN CAST(" + data + " AS DECIMAL(38, 0)) END",
            "CASE" + as_truth + " WHEN " + number + " THEN CAST(" + data + " AS FLOAT) END",
        };
    };
    return equal_tagged_cells(parts(lhs), parts(rhs));
}

std::optional<std::string> mssql_dialect::wrapped_whole_number_sum(
    const std::string& operand, const std::function<std::string(const std::string&)>& sum) const {
    return sql_dialect_detail::wrapped_to_int64(sum("CAST(" + operand + " AS DECIMAL(19, 0))"));
}

}  // namespace marlix
