// Snowflake: the aggregate expression that reduces one column, in Snowflake's own aggregates.
// Missing values are skipped; no values give what pandas gives an empty Series (0 for a sum,
// 1 for a product).

#include <cmath>

#include "dialects/snowflake/snowflake_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

std::string function_text_of(const Value& function) {
    return function.is<FunctionId>() ? function_text(function.as<FunctionId>()) : function.python_str();
}

// The option `name` of a reduction's parameters, when given and not none.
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

std::string number_literal(const Value& number, const std::string& what) {
    if (number.is<int64_t>()) return std::to_string(number.as<int64_t>());
    if (number.is<uint64_t>()) return std::to_string(number.as<uint64_t>());
    if (number.is<double>() && std::isfinite(number.as<double>())) return py_float_repr(number.as<double>());
    raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                     what + " must be a finite number, got " + number.kind_name() + " " + number.python_str());
}

using VarianceWithDdof = std::string (*)(const std::string& population, const std::string& count,
                                          const std::string& ddof);

// A deviation or variance with pandas' delta degrees of freedom (default 1); `scaled` writes
// the variance of another ddof.
std::string with_ddof(const std::string& sample, const std::string& population, const std::string& c,
                      const Value& params_list, VarianceWithDdof scaled) {
    const Value* ddof = reduction_option(params_list, "ddof");
    if (!ddof) return sample + "(" + c + ")";
    const std::string text = number_literal(*ddof, "ddof");
    if (text == "1") return sample + "(" + c + ")";
    if (text == "0") return population + "(" + c + ")";
    // Another ddof scales the population variance by n / (n - ddof).
    const std::string variance = scaled("VAR_POP(" + c + ")", "COUNT(" + c + ")", text);
    return population == "VAR_POP" ? variance : "SQRT(" + variance + ")";
}

bool any_of(const FunctionId& f, std::initializer_list<REDUCE_FUNCTION> reduce,
            std::initializer_list<GROUPBY_FUNCTIONS> groupby) {
    for (auto m : reduce) {
        if (f.is(m)) return true;
    }
    for (auto m : groupby) {
        if (f.is(m)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> snowflake_dialect::row_wise_reduce_expression(const std::vector<std::string>& quoted_columns,
                                                                         const Value& function,
                                                                         const Value& params_list) const {
    if (!quoted_columns.empty() && function.is<FunctionId>()) {
        const FunctionId& f = function.as<FunctionId>();
        if (f.is(REDUCE_FUNCTION::MIN)) return "LEAST_IGNORE_NULLS(" + join(quoted_columns, ",") + ")";
        if (f.is(REDUCE_FUNCTION::MAX)) return "GREATEST_IGNORE_NULLS(" + join(quoted_columns, ",") + ")";
    }
    return postgres_dialect::row_wise_reduce_expression(quoted_columns, function, params_list);
}

std::string snowflake_dialect::generate_reduction_column_transformation(const Value& function,
        const std::string& formatted_col, const Value& percentile, const Value& params_list,
        const std::optional<std::string>& formatted_other_col,
        const std::optional<std::string>& formatted_order_col) const {
    const std::string& c = formatted_col;
    auto refuse = [&]() -> std::string {
        raise_runtime_error(ErrorCode::POSTGRES_COLUMN_WISE_REDUCE_INVALID_FUNCTION,
                            "Internal error: cannot execute column-wise reduce function " + function_text_of(function));
    };
    if (!function.is<FunctionId>()) return refuse();
    const FunctionId& f = function.as<FunctionId>();
    auto other = [&]() -> const std::string& {
        if (!formatted_other_col) {
            raise_runtime_error(ErrorCode::REDUCE_NODE_MISSING_OTHER_COLUMN,
                                "Reduce node must have a second column for the " + function_text_of(function) +
                                    " reduce function.");
        }
        return *formatted_other_col;
    };
    using R = REDUCE_FUNCTION;
    using G = GROUPBY_FUNCTIONS;
    // The answer already stands in every row (of its group), written there by a window.
    if ((any_of(f, {R::MOST_FREQUENT, R::MOST_FREQUENT_COUNT}, {}) && is_most_frequent_column(c)) ||
        (any_of(f, {}, {G::IDXMIN, G::IDXMAX}) && is_picked_column(c))) {
        return "ANY_VALUE(" + c + ")";
    }
    if (any_of(f, {R::SUM}, {G::SUM})) return with_min_count("COALESCE(SUM(" + c + "), 0)", c, params_list);
    if (f.is(R::BOOL_COUNT)) return "COALESCE(COUNT_IF(" + c + "), 0)";
    if (any_of(f, {R::COUNT}, {G::COUNT})) return "COUNT(" + c + ")";
    // Distinct counts as counts, which are 0 over no rows: a missing value counts as one more
    // value where there is one.
    if (f.is(R::COUNT_UNIQUE_INCLUDING_NULL)) {
        return "(COUNT(DISTINCT " + c + ") + IFF(COUNT(*) > COUNT(" + c + "), 1, 0))";
    }
    if (f.is(R::COUNT_UNIQUE_EXCLUDING_NULL)) return "COUNT(DISTINCT " + c + ")";
    if (f.is(G::UNIQUE)) {
        // pandas lists the distinct values in the order they are first met, a missing one
        // among them; ARRAY_UNIQUE_AGG (and ARRAY_DISTINCT) keep no order and the former drops
        // missing values. The group's values in row order, missing ones as the JSON null, are
        // walked once, each kept unless already kept (ARRAY_CONTAINS finds a JSON null).
        const std::string& order = required_order_column(formatted_order_col, function);
        return "REDUCE(" + ordered_list_of_values(c, order) +
               ", ARRAY_CONSTRUCT(), (marlix_kept, marlix_value) -> IFF(ARRAY_CONTAINS(marlix_value, marlix_kept), "
               "marlix_kept, ARRAY_APPEND(marlix_kept, marlix_value)))";
    }
    if (any_of(f, {R::MEAN}, {G::MEAN})) return "AVG(" + c + ")";
    if (any_of(f, {R::MEDIAN}, {G::MEDIAN})) return "MEDIAN(" + c + ")";
    if (f.is(R::MODE)) return "MODE(" + c + ")";
    if (any_of(f, {R::STANDARD_DEVIATION}, {G::STD})) return with_ddof("STDDEV", "STDDEV_POP", c, params_list, &variance_with_ddof);
    // Snowflake's SKEW and KURTOSIS are NULL over values that are all the same, where pandas'
    // are 0 (from three values on, four for the kurtosis).
    if (f.is(R::KURTOSIS)) return "IFF(COUNT(" + c + ") >= 4 AND MIN(" + c + ") = MAX(" + c + "), 0, KURTOSIS(" + c + "))";
    if (any_of(f, {R::SEM}, {G::SEM})) {
        return with_ddof("STDDEV", "STDDEV_POP", c, params_list, &variance_with_ddof) + "/SQRT(COUNT(" + c + "))";
    }
    if (any_of(f, {R::SKEW}, {G::SKEW})) {
        return "IFF(COUNT(" + c + ") >= 3 AND MIN(" + c + ") = MAX(" + c + "), 0, SKEW(" + c + "))";
    }
    if (any_of(f, {R::VARIANCE}, {G::VAR})) return with_ddof("VARIANCE", "VAR_POP", c, params_list, &variance_with_ddof);
    if (any_of(f, {R::CORR}, {G::CORR})) return "CORR(" + other() + "," + c + ")";
    if (any_of(f, {R::COV}, {G::COV})) return "COVAR_SAMP(" + other() + "," + c + ")";
    if (any_of(f, {R::MIN}, {G::MIN})) return "MIN(" + c + ")";
    if (any_of(f, {R::MAX}, {G::MAX})) return "MAX(" + c + ")";
    if (any_of(f, {R::PROD}, {G::PROD})) {
        // The product as a sign and the exponential of the sum of the logarithms: a zero makes
        // it 0 (the logarithm of zero is an error), and no values make it 1.
        return with_min_count("IFF(COUNT_IF(" + c + " = 0) > 0, 0, COALESCE(IFF((COUNT_IF(" + c +
                                  " < 0) % 2) = 0, 1, -1) * EXP(SUM(LN(ABS(NULLIF(" + c + ", 0))))), 1))",
                              c, params_list);
    }
    if (any_of(f, {R::LOGICAL_OR}, {G::ANY})) return "COALESCE(BOOLOR_AGG(" + c + "), FALSE)";
    if (any_of(f, {R::LOGICAL_AND}, {G::ALL})) return "COALESCE(BOOLAND_AGG(" + c + "), TRUE)";
    if (any_of(f, {R::PERCENTILE}, {G::QUANTILE})) {
        if (percentile.is_null()) {
            raise_runtime_error(ErrorCode::POSTGRES_REDUCE_NODE_MISSING_PERCENTILE,
                                "Reduce node must have a percentile value for the PERCENTILE reduce function.");
        }
        // PERCENTILE_CONT interpolates linearly: pandas' other interpolations are refused
        // rather than answered linearly.
        const Value* interpolation = reduction_option(params_list, "interpolation");
        const std::string chosen = interpolation && interpolation->is_text() ? interpolation->text() : "linear";
        if (chosen != "linear" && chosen != "lower" && chosen != "higher" && chosen != "nearest" && chosen != "midpoint") {
            raise_value_error(ErrorCode::REDUCTION_OPTION_NOT_VALID,
                              "interpolation must be one of 'linear', 'lower', 'higher', 'midpoint' or 'nearest', got '" +
                                  chosen + "'");
        }
        if (chosen != "linear") {
            raise_not_implemented(ErrorCode::MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED,
                                  "quantile() with interpolation='" + chosen + "' is not implemented on Snowflake");
        }
        return "PERCENTILE_CONT(" + number_literal(percentile, "The percentile of a quantile") +
               ") WITHIN GROUP (ORDER BY " + c + ")";
    }
    if (f.is(R::STR_CAT)) {
        if (params_list.is_null()) {
            raise_runtime_error(ErrorCode::POSTGRES_REDUCE_NODE_MISSING_PARAMS_LIST,
                                "Reduce node must have a params_list value for the STR_CAT reduce function.");
        }
        const auto [separator, na_rep] = concatenation_parameters(params_list);
        // pandas joins the values in row order.
        const std::string& order = required_order_column(formatted_order_col, function);
        return "ARRAY_TO_STRING(ARRAY_AGG(IFNULL(" + c + "," + (na_rep ? text_literal(*na_rep) : "NULL") +
               ")) WITHIN GROUP (ORDER BY " + order + ")," + text_literal(separator.value_or("")) + ")";
    }
    if (any_of(f, {}, {G::FIRST, G::LAST})) {
        // pandas' first and last of a group are its first and last values that are not
        // missing, in row order: a missing value has no order key, which MIN_BY and MAX_BY skip.
        const std::string& order = required_order_column(formatted_order_col, function);
        return std::string(f.is(G::FIRST) ? "MIN_BY(" : "MAX_BY(") + c + ", IFF(" + c + " IS NULL, NULL, " + order +
               "))";
    }
    if (f.is(G::NOOP)) return c;
    if (f.is(G::SIZE)) return "COUNT(*)";
    if (f.is(R::CONSTANT_ZERO)) return "COALESCE(SUM(0), 0)";
    return refuse();
}

}  // namespace marlix
