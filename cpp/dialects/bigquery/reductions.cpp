// The BigQuery dialect: the aggregate that reduces one column to one value, and the reductions
// across each row, in GoogleSQL. The base dialect's statements put the aggregates together.
//
// Each aggregate gives pandas' answer: missing values are skipped, deviations are sample ones
// unless ddof says otherwise, and no values give what pandas gives an empty Series (0 for a
// sum and the counts, True for all, False for any, "" for a concatenation, NaN for the
// statistics). GoogleSQL has no exact median or product as an aggregate: those are refused.

#include "dialects/base/internal.h"
#include "dialects/bigquery/bigquery_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

using Reduction = sql_dialect_detail::Reduction;
using sql_dialect_detail::reduction_of;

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

}  // namespace

std::string bigquery_dialect::generate_row_wise_reduce_expression(const std::vector<std::string>& input_column_names,
                                                                  const Value& function, const Value& params_list) const {
    const std::vector<std::string> columns = format_names_list(input_column_names);
    const std::optional<Reduction> reduction =
        function.is<FunctionId>() && function.as<FunctionId>().kind == EnumKind::REDUCE_FUNCTION ? reduction_of(function)
                                                                                                 : std::nullopt;
    if (!reduction || *reduction == Reduction::StrCat || *reduction == Reduction::BoolCount) {
        const std::string name = function.is<FunctionId>() ? function_text(function.as<FunctionId>()) : function.python_str();
        raise_not_implemented(not_built_code(), "Marlix Internal Error: BigQuery row-wise reduction " + name + " not implemented");
    }
    switch (*reduction) {
        case Reduction::Sum: {
            // pandas skips missing values in a row's sum; a row of missing values sums to 0.
            std::vector<std::string> terms;
            for (const auto& column : columns) terms.push_back("COALESCE(" + column + ", 0)");
            const std::string sum = columns.empty() ? "0" : join(terms, " + ");
            const int64_t min_count = whole_option(params_list, "min_count").value_or(0);
            if (min_count <= 0) return sum;
            return "IF(" + present_count(columns) + " >= " + std::to_string(min_count) + ", " + sum + ", NULL)";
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
        default: {
            // The row's values as a column of their own: LEAST and GREATEST give NULL beside
            // a missing value, where pandas passes over it, and the statistics are those of a
            // column.
            if (columns.empty()) return "NULL";
            const std::string value = format_name("_MARLIX_ROW_VALUE_");
            return "(SELECT " +
                   generate_reduction_column_transformation(function, value, Value{}, params_list, std::nullopt, std::nullopt) +
                   " FROM UNNEST([" + join(columns, ", ") + "]) AS " + value + ")";
        }
    }
}

std::string bigquery_dialect::generate_row_wise_reduce_node_command(const std::vector<std::string>& input_column_names,
        const std::vector<DType>&, const Value& function, const std::string& input_node_sql,
        const std::string& order_and_labels_column_strings, const std::string& result_column_name,
        const Value& params_list) const {
    return "SELECT " + order_and_labels_column_strings + ", " +
           generate_row_wise_reduce_expression(input_column_names, function, params_list) + " AS " +
           format_name(result_column_name) + " FROM " + generate_subselect_expression(input_node_sql);
}

std::string bigquery_dialect::generate_reduction_column_transformation(const Value& function,
        const std::string& formatted_col, const Value&, const Value& params_list,
        const std::optional<std::string>&, const std::optional<std::string>& formatted_order_col) const {
    const std::string& c = formatted_col;
    const std::optional<Reduction> reduction = reduction_of(function);
    if (!reduction) {
        const std::string name = function.is<FunctionId>() ? function_text(function.as<FunctionId>()) : function.python_str();
        raise_not_implemented(not_built_code(), "Marlix Internal Error: BigQuery reduction " + name + " not implemented");
    }
    switch (*reduction) {
        case Reduction::Sum: {
            // pandas sums from 0 (a sum of negative zeros is 0.0); min_count makes too few
            // values missing.
            const std::string sum = "COALESCE(SUM(" + c + ") + 0, 0)";
            const int64_t min_count = whole_option(params_list, "min_count").value_or(0);
            if (min_count <= 0) return sum;
            return "IF(COUNT(" + c + ") >= " + std::to_string(min_count) + ", " + sum + ", NULL)";
        }
        case Reduction::BoolCount: return "COUNTIF(" + c + ")";
        case Reduction::Count: return "COUNT(" + c + ")";
        case Reduction::Size: return "COUNT(*)";
        // Missing values count as one more value when there are any.
        case Reduction::CountUniqueIncludingNull:
            return "(COUNT(DISTINCT " + c + ") + IF(COUNT(*) > COUNT(" + c + "), 1, 0))";
        case Reduction::CountUniqueExcludingNull: return "COUNT(DISTINCT " + c + ")";
        case Reduction::Mean: return "AVG(" + c + ")";
        case Reduction::StandardDeviation: return "SQRT(" + variance(c, params_list) + ")";
        case Reduction::Variance: return variance(c, params_list);
        case Reduction::Sem: return "SQRT(" + variance(c, params_list) + ") / SQRT(COUNT(" + c + "))";
        case Reduction::Min: return "MIN(" + c + ")";
        case Reduction::Max: return "MAX(" + c + ")";
        case Reduction::LogicalOr: return "COALESCE(LOGICAL_OR(" + c + "), FALSE)";
        case Reduction::LogicalAnd: return "COALESCE(LOGICAL_AND(" + c + "), TRUE)";
        case Reduction::StrCat: {
            // The texts joined in the order of their rows.
            const std::string order = formatted_order_col ? " ORDER BY " + *formatted_order_col : "";
            return "COALESCE(STRING_AGG(" + c + ", ''" + order + "), '')";
        }
        case Reduction::ConstantZero: return "0";
    }
    raise_not_implemented(not_built_code(), "Marlix Internal Error: BigQuery reduction not implemented");
}

}  // namespace marlix
