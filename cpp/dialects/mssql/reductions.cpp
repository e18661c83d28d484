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

enum class Reduction { Sum, Count, CountUniqueIncludingNull, CountUniqueExcludingNull, Mean, StandardDeviation, Sem, Variance, Min, Max, LogicalOr, LogicalAnd, Size };

std::optional<Reduction> reduction_of(const Value& function) {
    if (!function.is<FunctionId>()) return std::nullopt;
    const FunctionId& f = function.as<FunctionId>();
    if (f.kind == EnumKind::REDUCE_FUNCTION) {
        switch (static_cast<REDUCE_FUNCTION>(f.number)) {
            case REDUCE_FUNCTION::SUM: return Reduction::Sum;
            case REDUCE_FUNCTION::COUNT: return Reduction::Count;
            case REDUCE_FUNCTION::COUNT_UNIQUE_INCLUDING_NULL: return Reduction::CountUniqueIncludingNull;
            case REDUCE_FUNCTION::COUNT_UNIQUE_EXCLUDING_NULL: return Reduction::CountUniqueExcludingNull;
            case REDUCE_FUNCTION::MEAN: return Reduction::Mean;
            case REDUCE_FUNCTION::STANDARD_DEVIATION: return Reduction::StandardDeviation;
            case REDUCE_FUNCTION::SEM: return Reduction::Sem;
            case REDUCE_FUNCTION::VARIANCE: return Reduction::Variance;
            case REDUCE_FUNCTION::MIN: return Reduction::Min;
            case REDUCE_FUNCTION::MAX: return Reduction::Max;
            case REDUCE_FUNCTION::LOGICAL_OR: return Reduction::LogicalOr;
            case REDUCE_FUNCTION::LOGICAL_AND: return Reduction::LogicalAnd;
            default: return std::nullopt;
        }
    }
    if (f.kind == EnumKind::GROUPBY_FUNCTIONS) {
        switch (static_cast<GROUPBY_FUNCTIONS>(f.number)) {
            case GROUPBY_FUNCTIONS::SUM: return Reduction::Sum;
            case GROUPBY_FUNCTIONS::COUNT: return Reduction::Count;
            case GROUPBY_FUNCTIONS::MEAN: return Reduction::Mean;
            case GROUPBY_FUNCTIONS::STD: return Reduction::StandardDeviation;
            case GROUPBY_FUNCTIONS::SEM: return Reduction::Sem;
            case GROUPBY_FUNCTIONS::VAR: return Reduction::Variance;
            case GROUPBY_FUNCTIONS::MIN: return Reduction::Min;
            case GROUPBY_FUNCTIONS::MAX: return Reduction::Max;
            case GROUPBY_FUNCTIONS::ANY: return Reduction::LogicalOr;
            case GROUPBY_FUNCTIONS::ALL: return Reduction::LogicalAnd;
            case GROUPBY_FUNCTIONS::SIZE: return Reduction::Size;
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// The option `name` of a reduction's parameters, or nullptr when absent or None.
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

std::string as_float(const std::string& expression) { return "CAST(" + expression + " AS FLOAT)"; }

}  // namespace

std::string mssql_dialect::generate_reduction_column_transformation(const Value& function,
        const std::string& formatted_col, const Value& percentile, const Value& params_list,
        const std::optional<std::string>&, const std::optional<std::string>&) const {
    const std::string& c = formatted_col;
    const std::optional<Reduction> reduction = reduction_of(function);
    if (!reduction) {
        const std::string name = function.is<FunctionId>() ? function_text(function.as<FunctionId>()) : function.python_str();
        raise_not_implemented(not_built_code(), "Marlix Internal Error: SQL Server reduction " + name + " not implemented");
    }
    // Deviations with another ddof than 1 need the population variance scaled: not built.
    if (const Value* ddof = reduction_option(params_list, "ddof"); ddof && !(ddof->is<int64_t>() && ddof->as<int64_t>() == 1)) {
        raise_not_implemented(not_built_code(), "Marlix Internal Error: SQL Server ddof other than 1 not implemented");
    }
    if (reduction_option(params_list, "min_count")) {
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
    }
    raise_not_implemented(not_built_code(), "Marlix Internal Error: SQL Server reduction not implemented");
}

}  // namespace marlix
