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
    const auto reduce = [&](const std::string& operand) {
        return row->second(*this, {*reduction, function, operand, percentile, params_list, formatted_other_col,
                                   formatted_order_col});
    };
    // A sum of 64-bit integers that the caller asks for as NumPy's (`whole_number_sum`), taken
    // wrapped where the database's SUM of them would fail on the overflow.
    const Value* whole = sql_dialect_detail::option_value(params_list, "whole_number_sum");
    if (*reduction == Reduction::Sum && whole && whole->is<bool>() && whole->as<bool>()) {
        if (auto wrapped = wrapped_whole_number_sum(formatted_col, reduce)) return *wrapped;
    }
    return reduce(formatted_col);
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

std::string SQLDialect::sorted_value_quantile(const std::string& count, double q, const std::string& interpolation,
                                              bool of_groups,
                                              const std::function<std::string(const std::string&)>& value_at) const {
    const std::string real = groupby_float_type();
    // NumPy is handed the percentage and divides it by 100 again.
    const double fraction = (q * 100.0) / 100.0;
    const std::string position =
        "(CAST(" + count + " - 1 AS " + real + ") * CAST(" + py_float_repr(fraction) + " AS " + real + "))";
    const std::string floor = "FLOOR(" + position + ")";
    const std::string ceiling = ceiling_of(position);
    if (interpolation == "lower") return value_at(floor);
    if (interpolation == "higher") return value_at(ceiling);
    if (interpolation == "linear") {
        // NumPy's interpolation: the neighbours' difference taken exactly, then scaled in
        // doubles, from the nearer neighbour. NumPy takes the next value also where the
        // position falls on one (a weight of 0): an infinite next value gives NaN (inf * 0).
        // pandas' own for groups reads no next value there, and elsewhere scales the difference
        // from the lower neighbour (an infinite one then gives inf + x or inf - inf, not inf * 0).
        const std::string lower = value_at(floor);
        const std::string upper = of_groups ? value_at(ceiling) : value_at(lesser_of(floor + " + 1", count + " - 1"));
        const std::string difference = "CAST(" + upper + " - " + lower + " AS " + real + ")";
        const std::string weight = "(" + position + " - " + floor + ")";
        if (of_groups) {
            return "CASE WHEN " + position + " = " + floor + " THEN CAST(" + lower + " AS " + real + ") ELSE CAST(" +
                   lower + " AS " + real + ") + " + difference + " * " + weight + " END";
        }
        return "CASE WHEN " + weight + " >= 0.5 THEN CAST(" + upper + " AS " + real + ") - " + difference +
               " * (1 - " + weight + ") ELSE CAST(" + lower + " AS " + real + ") + " + difference + " * " + weight +
               " END";
    }
    if (interpolation == "midpoint") {
        // pandas' own for groups: the value where the position falls on one, else the mean of
        // the two, each taken as a double first (two large whole numbers are never added in
        // 64 bits, nor two large doubles where the position falls on one).
        if (of_groups) {
            return "CASE WHEN " + position + " = " + floor + " THEN " + value_at(floor) + " ELSE (CAST(" +
                   value_at(floor) + " AS " + real + ") + CAST(" + value_at(ceiling) + " AS " + real + ")) / 2 END";
        }
        // NumPy interpolates with a weight of one half, or of none where the position falls on
        // a value, towards the next value even then: an infinite neighbour gives NaN
        // (inf - inf, inf * 0) or keeps the infinity, as in the linear form.
        const std::string lower = value_at(floor);
        const std::string upper = value_at(lesser_of(floor + " + 1", count + " - 1"));
        const std::string difference = "CAST(" + upper + " - " + lower + " AS " + real + ")";
        return "CASE WHEN " + position + " = " + floor + " THEN CAST(" + lower + " AS " + real + ") + " + difference +
               " * 0 ELSE CAST(" + upper + " AS " + real + ") - " + difference + " * 0.5 END";
    }
    if (of_groups) {
        // pandas' own for groups: a half-way position goes to the higher neighbour above the
        // median, to the lower one elsewhere.
        const std::string beyond = q > 0.5 ? " >= 0.5" : " > 0.5";
        return value_at("CASE WHEN " + position + " - " + floor + beyond + " THEN " + ceiling + " ELSE " + floor + " END");
    }
    // Half-way positions go to the even neighbour, as NumPy's rounding does.
    const std::string nearest = "CASE WHEN " + position + " - " + floor + " < 0.5 THEN " + floor + " WHEN " +
                                position + " - " + floor + " > 0.5 THEN " + ceiling + " ELSE " + floor + " + (" +
                                floor + " - 2 * FLOOR(" + floor + " / 2)) END";
    return value_at(nearest);
}

std::optional<std::string> SQLDialect::quantile_from_numbered_values(const Value& function, const std::string& column,
                                                                     const Value& percentile, const Value& params_list,
                                                                     const std::vector<std::string>& partition,
                                                                     bool of_groups) const {
    if (!function.is<FunctionId>() || !percentile.is_number() ||
        !(of_groups ? function.as<FunctionId>().is(GROUPBY_FUNCTIONS::QUANTILE)
                    : function.as<FunctionId>().is(REDUCE_FUNCTION::PERCENTILE))) {
        return std::nullopt;
    }
    const Value* interpolation = sql_dialect_detail::option_value(params_list, "interpolation");
    const std::string how = interpolation && interpolation->is_text() ? interpolation->text() : "linear";
    const Value* neighbours = sql_dialect_detail::option_value(params_list, "from_neighbours");
    const bool from_neighbours = neighbours && sql_dialect_detail::python_truth(*neighbours);
    const double q = percentile.to_double();
    if ((how == "linear" && !from_neighbours) || !(q >= 0 && q <= 1) ||
        (how != "linear" && how != "lower" && how != "higher" && how != "nearest" && how != "midpoint")) {
        return std::nullopt;
    }
    const std::string real = groupby_float_type();
    const std::string group = partition.empty() ? "" : "PARTITION BY " + join(partition, ", ") + " ";
    const std::string in_order = "(" + group + "ORDER BY CASE WHEN " + column + " IS NULL THEN 1 ELSE 0 END, " + column + ")";
    const std::string count = count_function() + "(" + column + ") OVER (" + group + ")";
    const std::string floor = "FLOOR(CAST(" + count + " - 1 AS " + real + ") * CAST(" +
                              py_float_repr((q * 100.0) / 100.0) + " AS " + real + "))";
    // Every position the form asks for is the floor's or the one after it.
    const std::string answer = sorted_value_quantile(count, q, how, of_groups, [&](const std::string& index) {
        return "CASE WHEN " + index + " = " + floor + " THEN " + column + " ELSE LEAD(" + column + ") OVER " +
               in_order + " END";
    });
    return "CASE WHEN ROW_NUMBER() OVER " + in_order + " - 1 = " + floor + " THEN " + answer + " END";
}

}  // namespace marlix
