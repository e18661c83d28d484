// The DuckDB dialect: where its reduction expressions differ from the PostgreSQL family's,
// and the zero that stands for a missing group size.

#include "dialects/duckdb/duckdb_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

bool is_member(const Value& function, REDUCE_FUNCTION member) {
    return function.is<FunctionId>() && function.as<FunctionId>().is(member);
}

bool is_member(const Value& function, GROUPBY_FUNCTIONS member) {
    return function.is<FunctionId>() && function.as<FunctionId>().is(member);
}

}  // namespace

std::string duckdb_dialect::generate_reduction_column_transformation(const Value& function,
        const std::string& formatted_col, const Value& percentile, const Value& params_list,
        const std::optional<std::string>& formatted_other_col,
        const std::optional<std::string>& formatted_order_col) const {
    const std::string& c = formatted_col;
    if (is_member(function, GROUPBY_FUNCTIONS::PROD) || is_member(function, REDUCE_FUNCTION::PROD)) {
        // DuckDB multiplies the values one by one, as pandas does; no values give 1.
        return with_min_count("COALESCE(PRODUCT(" + c + "), 1)", c, params_list);
    }
    if (is_member(function, GROUPBY_FUNCTIONS::FIRST) || is_member(function, GROUPBY_FUNCTIONS::LAST)) {
        // The value at the first or last order value among the values that are not missing;
        // DuckDB finds it without collecting the group's values.
        const std::string& order = required_order_column(formatted_order_col, function);
        std::string pick = is_member(function, GROUPBY_FUNCTIONS::FIRST) ? "ARG_MIN(" : "ARG_MAX(";
        return pick + c + ", " + order + ") FILTER (WHERE " + c + " IS NOT NULL)";
    }
    if (is_member(function, REDUCE_FUNCTION::MOST_FREQUENT)) {
        // DuckDB's MODE passes over missing values and keeps, of equally frequent values, the
        // first it is given: in row order, the first met, as pandas' describe picks its top.
        // A plain aggregate: a sub-query per column made DuckDB's planning grow faster than
        // the number of columns.
        const std::string& order = required_order_column(formatted_order_col, function);
        return "MODE(" + c + " ORDER BY " + order + ")";
    }
    if (is_member(function, REDUCE_FUNCTION::MOST_FREQUENT_COUNT)) {
        // How often the most frequent value occurs: the largest count of the values' histogram,
        // which leaves missing values out; none when there are no values.
        return "CAST(LIST_MAX(MAP_VALUES(HISTOGRAM(" + c + "))) AS BIGINT)";
    }
    if (is_member(function, REDUCE_FUNCTION::STR_CAT)) {
        if (params_list.is<Null>()) {
            raise_runtime_error(ErrorCode::DUCKDB_STR_CAT_REDUCE_MISSING_PARAMS_LIST,
                                "Reduce node must have a params_list value for the STR_CAT reduce function.");
        }
        auto [separator, na_rep] = concatenation_parameters(params_list);
        const std::string& order = required_order_column(formatted_order_col, function);
        std::string missing = na_rep ? text_literal(*na_rep) : "NULL";
        std::string sep = text_literal(separator.value_or(""));
        // STRING_AGG passes over the values that stay missing; no values join to "".
        return "COALESCE(STRING_AGG(CASE WHEN " + c + " IS NULL THEN " + missing + " ELSE " + c + " END, " + sep +
               " ORDER BY " + order + "), '')";
    }
    return postgres_dialect::generate_reduction_column_transformation(function, formatted_col, percentile, params_list,
                                                                      formatted_other_col, formatted_order_col);
}

std::string duckdb_dialect::generate_replace_nan_with_0(const std::string& col) const {
    return "COALESCE(" + format_name(col) + ", 0)";
}

}  // namespace marlix
