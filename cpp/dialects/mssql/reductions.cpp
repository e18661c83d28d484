// The SQL Server dialect: the aggregate that reduces one column to one value.
//
// Each aggregate gives pandas' answer: missing values are skipped, deviations are sample ones
// (ddof=1), no values give what pandas gives an empty Series (0 for a sum and the counts, NaN
// for the statistics). AVG of whole numbers truncates on SQL Server, so the mean is taken of
// floats. What T-SQL cannot give exactly (a product, a median as an aggregate, correlations)
// is refused.

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

using Reduction = sql_dialect_detail::Reduction;
using sql_dialect_detail::reduction_of;


std::string as_float(const std::string& expression) { return "CAST(" + expression + " AS FLOAT)"; }

}  // namespace

std::string mssql_dialect::generate_reduction_column_transformation(const Value& function,
        const std::string& formatted_col, const Value& percentile, const Value& params_list,
        const std::optional<std::string>&, const std::optional<std::string>&) const {
    const std::string& c = formatted_col;
    const std::optional<Reduction> reduction = reduction_of(function);
    const std::string name = function.is<FunctionId>() ? function_text(function.as<FunctionId>()) : function.python_str();
    if (!reduction) {
        raise_not_implemented(not_built_code(), "Marlix Internal Error: SQL Server reduction " + name + " not implemented");
    }
    // Deviations with another ddof than 1 need the population variance scaled: not built.
    if (const Value* ddof = sql_dialect_detail::option_value(params_list, "ddof"); ddof && !(ddof->is<int64_t>() && ddof->as<int64_t>() == 1)) {
        raise_not_implemented(not_built_code(), "Marlix Internal Error: SQL Server ddof other than 1 not implemented");
    }
    if (sql_dialect_detail::option_value(params_list, "min_count")) {
        raise_not_implemented(not_built_code(), "Marlix Internal Error: SQL Server min_count not implemented");
    }
    (void)percentile;
    switch (*reduction) {
        case Reduction::Sum: return "COALESCE(SUM(" + c + "), 0)";
        case Reduction::Count: return "COUNT_BIG(" + c + ")";
        case Reduction::Size: return "COUNT_BIG(*)";
        // Missing values count as one more value when there are any.
        case Reduction::CountUniqueIncludingNull:
            return "(COUNT_BIG(DISTINCT " + c + ") + IIF(COUNT_BIG(*) > COUNT_BIG(" + c + "), 1, 0))";
        case Reduction::CountUniqueExcludingNull: return "COUNT_BIG(DISTINCT " + c + ")";
        case Reduction::Mean: return "AVG(" + as_float(c) + ")";
        case Reduction::StandardDeviation: return "STDEV(" + as_float(c) + ")";
        case Reduction::Variance: return "VAR(" + as_float(c) + ")";
        case Reduction::Sem: return "STDEV(" + as_float(c) + ") / SQRT(COUNT_BIG(" + c + "))";
        case Reduction::Min: return "MIN(" + c + ")";
        case Reduction::Max: return "MAX(" + c + ")";
        // Bits take no MAX or MIN: the truth of each value as 1 or 0, missing ones skipped.
        case Reduction::LogicalOr: return "CAST(COALESCE(MAX(CASE WHEN " + c + " <> 0 THEN 1 WHEN " + c + " = 0 THEN 0 END), 0) AS BIT)";
        case Reduction::LogicalAnd: return "CAST(COALESCE(MIN(CASE WHEN " + c + " <> 0 THEN 1 WHEN " + c + " = 0 THEN 0 END), 1) AS BIT)";
        case Reduction::BoolCount:
        case Reduction::StrCat:
        case Reduction::ConstantZero: break;
    }
    raise_not_implemented(not_built_code(), "Marlix Internal Error: SQL Server reduction " + name + " not implemented");
}

}  // namespace marlix
