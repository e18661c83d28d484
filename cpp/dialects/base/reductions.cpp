// The default dialect: the reductions as a table keyed by the reduction, and its rows of the
// standard aggregates that most databases spell alike.
//
// Each row gives pandas' answer for the same values: missing values are skipped, and no values
// give what pandas gives an empty Series (0 for a sum and the counts, NaN for the statistics).
// A child dialect extends the table by the rows its database writes otherwise, and by those
// the base has no standard form for.

#include <cstdlib>

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

std::string function_text_of(const Value& function) {
    return function.is<FunctionId>() ? function_text(function.as<FunctionId>()) : function.python_str();
}

}  // namespace

std::string SQLDialect::generate_reduction_column_transformation(const Value& function,
        const std::string& formatted_col, const Value& percentile, const Value& params_list,
        const std::optional<std::string>& formatted_other_col,
        const std::optional<std::string>& formatted_order_col) const {
    const std::optional<Reduction> reduction = sql_dialect_detail::reduction_of(function);
    const ReductionTable& table = reductions();
    const auto row = reduction ? table.find(*reduction) : table.end();
    if (row == table.end() || row->second == nullptr) refuse_reduction(function);
    return row->second(*this, {*reduction, function, formatted_col, percentile, params_list, formatted_other_col,
                               formatted_order_col});
}

void SQLDialect::refuse_reduction(const Value& function) const {
    raise_unwritten_reduction(function);
    std::abort();  // raise_unwritten_reduction raises
}

void SQLDialect::raise_unwritten_reduction(const Value& function) const {
    raise_not_implemented(not_built_code(), "Marlix Internal Error: " + dialect_display_name() + " reduction " +
                                                function_text_of(function) + " not implemented");
}

const SQLDialect::ReductionTable& SQLDialect::reductions() const {
    static const ReductionTable table = {
        // pandas' sum of no values is 0; min_count makes a sum of fewer present values missing
        // (0 or less asks nothing).
        {Reduction::Sum, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             const std::string sum = "COALESCE(SUM(" + call.c + "), 0)";
             const Value* min_count = sql_dialect_detail::option_value(call.params_list, "min_count");
             if (!min_count || !min_count->is_number() || min_count->to_int64() <= 0) return sum;
             return "CASE WHEN COUNT(" + call.c + ") >= " + std::to_string(min_count->to_int64()) + " THEN " + sum +
                    " END";
         }},
        {Reduction::BoolCount, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "COUNT(CASE WHEN " + call.c + " THEN 1 END)";
         }},
        {Reduction::Count, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "COUNT(" + call.c + ")";
         }},
        // Missing values count as one more value when there are any.
        {Reduction::CountUniqueIncludingNull, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "(COUNT(DISTINCT " + call.c + ") + CASE WHEN COUNT(*) > COUNT(" + call.c + ") THEN 1 ELSE 0 END)";
         }},
        {Reduction::CountUniqueExcludingNull, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "COUNT(DISTINCT " + call.c + ")";
         }},
        {Reduction::Mean, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "AVG(" + call.c + ")";
         }},
        {Reduction::Min, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "MIN(" + call.c + ")";
         }},
        {Reduction::Max, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "MAX(" + call.c + ")";
         }},
        {Reduction::Noop, [](const SQLDialect&, const ReductionCall& call) -> std::string { return call.c; }},
        {Reduction::Size, [](const SQLDialect&, const ReductionCall&) -> std::string { return "COUNT(*)"; }},
        // An aggregate, so that no rows still give one 0.
        {Reduction::ConstantZero, [](const SQLDialect&, const ReductionCall&) -> std::string {
             return "COALESCE(SUM(0), 0)";
         }},
    };
    return table;
}

}  // namespace marlix
