// The aggregation statements in portable SQL: each column reduced by the dialect's own
// aggregate (generate_reduction_column_transformation), down the whole input or by groups.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

std::string sql_dialect_detail::with_windows(const SQLDialect& dialect, const std::string& input,
                                             const std::vector<std::string>& windows) {
    if (windows.empty()) return input;
    return "SELECT *, " + join(windows, ", ") + " FROM (" + input + ") AS " + dialect.format_name("_MARLIX_WINDOWED_");
}

std::string sql_dialect_detail::window_column(const SQLDialect& dialect, size_t n) {
    return dialect.format_name("_MARLIX_WINDOW_" + std::to_string(n) + "_");
}

namespace {

}  // namespace

// A variance, deviation, standard error, skew or kurtosis, which a shift of the values leaves as
// it is: where the dialect centres values below its aggregates, the reduction reads them centred
// (a column added to the input as a window), so that its sums over values far from zero keep
// their digits.
std::optional<std::string> SQLDialect::centred_operand(const Value& function, const std::string& column,
                                                       const std::vector<std::string>& partition) const {
    if (!function.is<FunctionId>()) return std::nullopt;
    const FunctionId& f = function.as<FunctionId>();
    const bool spread = f.is(REDUCE_FUNCTION::VARIANCE) || f.is(REDUCE_FUNCTION::STANDARD_DEVIATION) ||
                        f.is(REDUCE_FUNCTION::SEM) || f.is(GROUPBY_FUNCTIONS::VAR) || f.is(GROUPBY_FUNCTIONS::STD) ||
                        f.is(GROUPBY_FUNCTIONS::SEM) || f.is(REDUCE_FUNCTION::SKEW) ||
                        f.is(REDUCE_FUNCTION::KURTOSIS) || f.is(GROUPBY_FUNCTIONS::SKEW);
    return spread ? generate_centred_value(column, partition) : std::nullopt;
}

std::string SQLDialect::mean_centred(const std::string& expression, const std::vector<std::string>& partition) const {
    const std::string x = "CAST(" + expression + " AS " + groupby_float_type() + ")";
    return x + " - AVG(" + x + ") OVER (" + (partition.empty() ? "" : "PARTITION BY " + join(partition, ", ")) + ")";
}

std::string SQLDialect::generate_column_wise_reduce_node_command(const Value& function,
        const std::vector<std::string>& labels_to_apply_over, const std::string& input_node_sql,
        const Value& percentile, const Value& params_list, std::optional<int64_t> other_col_id,
        const std::optional<std::string>& input_order_column_name) const {
    std::vector<std::string> items = {"MIN(0) AS " + format_name(std::string(order_column)),
                                      "MIN(0) AS " + format_name(std::string(row_labels_column))};
    const std::string order = format_name(input_order_column_name.value_or(std::string(order_column)));
    std::vector<std::string> windows;
    if (other_col_id) {
        return paired_column_wise_reduction(function, labels_to_apply_over, input_node_sql, percentile, params_list,
                                            *other_col_id, order, std::move(items));
    }
    for (const auto& name : labels_to_apply_over) {
        const std::string quoted = format_name(name);
        // A reduction taken as a window over all rows holds its value on each of them.
        if (auto window = windowed_reduction(function, quoted, percentile, params_list, {}, order, std::nullopt)) {
            const std::string column = window_column(*this, windows.size());
            windows.push_back(*window + " AS " + column);
            items.push_back("MIN(" + column + ") AS " + quoted);
            continue;
        }
        std::string operand = quoted;
        if (auto centred = centred_operand(function, quoted, {})) {
            operand = window_column(*this, windows.size());
            windows.push_back(*centred + " AS " + operand);
        }
        const auto sum_of = [&](const std::string& summed) {
            return generate_reduction_column_transformation(function, summed, percentile, params_list, std::nullopt, order);
        };
        // 64-bit integers summed as a group's are, where the caller names them.
        std::optional<std::string> wrapped;
        if (function.is<FunctionId>() && function.as<FunctionId>().is(REDUCE_FUNCTION::SUM) &&
            option_lists(params_list, "whole_number_sums", name)) {
            wrapped = wrapped_whole_number_sum(operand, sum_of);
        }
        items.push_back((wrapped ? *wrapped : sum_of(operand)) + " AS " + quoted);
    }
    return "SELECT " + join(items, ", ") + " FROM " +
           generate_subselect_expression(with_windows(*this, input_node_sql, windows));
}

// Each column's correlation or covariance with one of them. Where the dialect takes a pair's
// statistic from sums of products of values centred below the aggregates, every column is
// centred once, the second one too, and each pair reads the centred values; a dialect that
// centres no values (its CORR and COVAR_SAMP centre them themselves) pairs the columns as they are.
std::string SQLDialect::paired_column_wise_reduction(const Value& function, const std::vector<std::string>& labels,
                                                     const std::string& input_node_sql, const Value& percentile,
                                                     const Value& params_list, int64_t other_col_id,
                                                     const std::string& order, std::vector<std::string> items) const {
    if (other_col_id < 0 || static_cast<size_t>(other_col_id) >= labels.size()) {
        raise(ExceptionKind::Index, ErrorCode::REDUCE_NODE_OTHER_COLUMN_OUT_OF_RANGE, "list index out of range");
    }
    const std::string& other_name = labels[static_cast<size_t>(other_col_id)];
    std::vector<std::string> windows;
    std::vector<std::string> operands;
    for (const auto& name : labels) {
        const auto centred = generate_centred_value(format_name(name), {});
        if (!centred) {
            operands.push_back(format_name(name));
            continue;
        }
        operands.push_back(window_column(*this, windows.size()));
        windows.push_back(*centred + " AS " + operands.back());
    }
    const std::string& other = operands[static_cast<size_t>(other_col_id)];
    Mapping options = params_list.is<Mapping>() ? params_list.as<Mapping>() : Mapping{};
    if (!windows.empty()) {
        options.keys.push_back(Value{"centred"});
        options.values.push_back(Value{true});
    }
    const Value pair_params{std::move(options)};
    items.push_back("MIN(" + std::to_string(other_col_id) + ") AS " + format_name("_MARLIX_AGG_OTHER_COL_ID_"));
    items.push_back("MIN(" + format_value(Value{other_name}) + ") AS " + format_name("_MARLIX_AGG_OTHER_COL_"));
    for (size_t i = 0; i < labels.size(); ++i) {
        items.push_back(generate_reduction_column_transformation(function, operands[i], percentile, pair_params,
                                                                 other, order) +
                        " AS " + format_name(labels[i]));
    }
    return "SELECT " + join(items, ", ") + " FROM " +
           generate_subselect_expression(with_windows(*this, input_node_sql, windows));
}

std::string SQLDialect::generate_groupby_command(const std::string& input_query,
        const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
        const std::vector<std::string>& group_by_columns, const std::string& input_order_column_name,
        const std::string& result_order_column_name, bool sort_by_group_keys, const Value&,
        const Value& aggregation_function_kwargs, bool dropna_groupby_keys,
        const std::optional<std::string>& other_col_id) const {
    std::vector<std::string> items;
    std::optional<std::string> paired;
    if (other_col_id) {
        // The column each aggregated column is paired with (a correlation, a covariance), and
        // which it is, for the caller to read back.
        std::vector<std::string> aggregated;
        if (aggregation_function_map.is<Mapping>()) {
            for (const auto& key : aggregation_function_map.as<Mapping>().keys) {
                if (key.is_text()) aggregated.push_back(key.text());
            }
        }
        const size_t position = static_cast<size_t>(std::stoll(*other_col_id));
        if (position >= aggregated.size()) {
            raise_value_error(ErrorCode::GROUPBY_OPTION_NOT_IMPLEMENTED,
                              "groupby() paired column " + *other_col_id + " is not among the aggregated columns");
        }
        paired = format_name(aggregated[position]);
        items.push_back("MIN(" + std::to_string(position) + ") AS " + format_name("_MARLIX_AGG_OTHER_COL_ID_"));
        items.push_back("MIN(" + format_value(Value{aggregated[position]}) + ") AS " + format_name("_MARLIX_AGG_OTHER_COL_"));
    }
    const std::vector<std::string> keys = format_names_list(group_by_columns);
    const std::string order = format_name(input_order_column_name);
    std::string where;
    if (dropna_groupby_keys && !keys.empty()) {
        std::vector<std::string> present;
        for (const auto& key : keys) present.push_back(key + " IS NOT NULL");
        where = " WHERE " + join(present, " AND ");
    }
    std::vector<std::string> windows, window_keys;
    for (const auto& name : input_column_names) {
        const std::string column = format_name(name);
        const Value* function = option_value(aggregation_function_map, name);
        if (function && function->is<FunctionId>()) {
            Value reduction = *function;
            Value percentile{Null{}};
            std::optional<std::string> other = paired;
            if (function->as<FunctionId>().is(GROUPBY_FUNCTIONS::QUANTILE)) {
                const Value* q = option_value(aggregation_function_kwargs, "q");
                percentile = q ? *q : Value{0.5};
            } else if (function->as<FunctionId>().is(GROUPBY_FUNCTIONS::IDXMIN) ||
                       function->as<FunctionId>().is(GROUPBY_FUNCTIONS::IDXMAX)) {
                // The row labels the arg-min and arg-max report, named by the caller.
                const Value* labels = option_value(aggregation_function_kwargs, "label_column");
                if (!labels || !labels->is_text()) {
                    raise_value_error(ErrorCode::GROUPBY_OPTION_NOT_IMPLEMENTED,
                                      "groupby() idxmin and idxmax need the column of the row labels");
                }
                other = format_name(labels->text());
            }
            if (function->as<FunctionId>().is(GROUPBY_FUNCTIONS::NUNIQUE)) {
                // pandas' default is dropna=True: missing values are not counted.
                const Value* dropna = option_value(aggregation_function_kwargs, "dropna");
                const bool excluding = !dropna || python_truth(*dropna);
                reduction = Value{FunctionId{EnumKind::REDUCE_FUNCTION,
                                             static_cast<int>(excluding ? REDUCE_FUNCTION::COUNT_UNIQUE_EXCLUDING_NULL
                                                                        : REDUCE_FUNCTION::COUNT_UNIQUE_INCLUDING_NULL)}};
            }
            const FunctionId& id = function->as<FunctionId>();
            const Value* extremes = option_value(aggregation_function_kwargs, "category_extremes");
            const Value* categories = extremes ? option_value(*extremes, name) : nullptr;
            const bool extreme = id.is(GROUPBY_FUNCTIONS::MIN) || id.is(GROUPBY_FUNCTIONS::MAX);
            const bool over_positions =
                categories && (extreme || id.is(GROUPBY_FUNCTIONS::IDXMIN) || id.is(GROUPBY_FUNCTIONS::IDXMAX));
            // Categories compare by their positions, which the database may not hold them in
            // (text, say): an extreme position is read back as its category.
            const std::string operand = over_positions ? generate_category_position(column, *categories) : column;
            std::optional<std::string> numbered;
            if (id.is(GROUPBY_FUNCTIONS::QUANTILE) && numbers_group_quantiles()) {
                numbered = quantile_from_numbered_values(reduction, operand, percentile, aggregation_function_kwargs,
                                                         keys, true);
            }
            std::string reduced;
            if (over_positions && extreme) {
                reduced = generate_category_at_position(
                    generate_reduction_column_transformation(reduction, operand, percentile, aggregation_function_kwargs,
                                                             other, order),
                    *categories);
            } else if (numbered) {
                // Held in one row of the group, the others none.
                const std::string window_name = window_column(*this, windows.size());
                windows.push_back(*numbered + " AS " + window_name);
                reduced = "MIN(" + window_name + ")";
            } else if (auto window = windowed_reduction(reduction, operand, percentile, aggregation_function_kwargs, keys, order, other)) {
                // Constant within each group: a grouping key more when there are groups (no
                // aggregate needed, whatever its type), else the one value of all rows.
                const std::string window_name = window_column(*this, windows.size());
                windows.push_back(*window + " AS " + window_name);
                if (keys.empty()) {
                    reduced = "MIN(" + window_name + ")";
                } else {
                    window_keys.push_back(window_name);
                    reduced = window_name;
                }
            } else {
                std::string reduced_operand = operand;
                if (auto centred = centred_operand(reduction, column, keys)) {
                    reduced_operand = window_column(*this, windows.size());
                    windows.push_back(*centred + " AS " + reduced_operand);
                }
                const auto sum_of = [&](const std::string& summed) {
                    return generate_reduction_column_transformation(reduction, summed, percentile,
                                                                    aggregation_function_kwargs, other, order);
                };
                std::optional<std::string> wrapped;
                if (id.is(GROUPBY_FUNCTIONS::SUM) && option_lists(aggregation_function_kwargs, "whole_number_sums", name)) {
                    wrapped = wrapped_whole_number_sum(reduced_operand, sum_of);
                }
                reduced = wrapped ? *wrapped : sum_of(reduced_operand);
            }
            if (over_positions && !extreme) {
                // pandas finds no arg-min of categories that are all missing (of floats it answers NaN).
                reduced = "CASE WHEN " +
                          refusal_where("COUNT(" + operand + ") = 0",
                                        "idxmin() and idxmax() of categories that are all missing are not supported") +
                          " IS NULL THEN " + reduced + " END";
            }
            if (extreme) reduced = extreme_refused_beside_missing(reduced, column, name, aggregation_function_kwargs);
            const std::optional<std::string> infinity = groupby_infinity_literal();
            if (infinity && (id.is(GROUPBY_FUNCTIONS::SUM) || id.is(GROUPBY_FUNCTIONS::MEAN)) &&
                option_lists(aggregation_function_kwargs, "compensated_sums", name) &&
                !option_lists(aggregation_function_kwargs, "finite_sums", name)) {
                // pandas' compensated sum where an infinity may meet it; NaN is infinity less
                // infinity, as IEEE gives it.
                reduced = sql_dialect_detail::compensated_float_sum(reduced, column, order, *infinity,
                                                                    "(" + *infinity + " - " + *infinity + ")");
            }
            if (option_lists(aggregation_function_kwargs, "single_precision", name)) reduced = generate_float32_result(reduced);
            items.push_back(reduced + " AS " + column);
        } else if (contains_name(group_by_columns, name)) {
            items.push_back(column);
        }
    }
    const std::string result_order = format_name(result_order_column_name);
    if (keyword_truth(aggregation_function_kwargs, "unnumbered", false)) {
        // For a reader in any order, which reads no group's position: no window numbers them all.
        items.push_back("0 AS " + result_order);
    } else if (keys.empty() ||
               (!sort_by_group_keys && !keyword_truth(aggregation_function_kwargs, "missing_keys_last", false))) {
        // Groups in the order of their first row.
        items.push_back("MIN(" + order + ") AS " + result_order);
    } else if (!sort_by_group_keys) {
        // pandas counts the missing values of its masked arrays after the values, which keep
        // the order they are first met in.
        std::vector<std::string> by;
        for (const auto& key : keys) by.push_back("CASE WHEN " + key + " IS NULL THEN 1 ELSE 0 END");
        by.push_back("MIN(" + order + ")");
        items.push_back("ROW_NUMBER() OVER (ORDER BY " + join(by, ", ") + ") - 1 AS " + result_order);
    } else {
        // pandas sorts a missing key after every other, and keys of categories by their
        // categories' order; positions count from 0.
        std::vector<std::string> by;
        for (const auto& key : group_order_keys(*this, group_by_columns, aggregation_function_kwargs)) {
            by.push_back(generate_order_by_item(key, true, true));
        }
        items.push_back("ROW_NUMBER() OVER (ORDER BY " + join(by, ", ") + ") - 1 AS " + result_order);
    }
    std::string statement =
        "SELECT " + join(items, ", ") + " FROM " + generate_subselect_expression(with_windows(*this, input_query, windows)) + where;
    if (!keys.empty()) {
        std::vector<std::string> grouping = keys;
        grouping.insert(grouping.end(), window_keys.begin(), window_keys.end());
        statement += " GROUP BY " + join(grouping, ", ");
    }
    return statement;
}

std::string SQLDialect::generate_spread_over_rows_command(const std::string& source,
                                                          const std::vector<std::string>& names,
                                                          const std::vector<std::string>& values,
                                                          int64_t row_count) const {
    const std::string position = format_name("_MARLIX_STACK_POSITION_");
    std::vector<std::string> items;
    for (size_t i = 0; i < names.size(); ++i) {
        std::vector<std::string> branches;
        for (int64_t k = 0; k < row_count; ++k) {
            const std::string& value = values.at(i * row_count + k);
            if (value != "NULL") branches.push_back("WHEN " + std::to_string(k) + " THEN " + value);
        }
        items.push_back((branches.empty() ? "NULL" : "CASE " + position + " " + join(branches, " ") + " END") + " AS " +
                        names[i]);
    }
    std::vector<std::string> positions;
    for (int64_t k = 0; k < row_count; ++k) positions.push_back("SELECT " + std::to_string(k) + " AS " + position);
    return "SELECT " + join(items, ", ") + " FROM (" + source + ") AS " + format_name("_MARLIX_REDUCTIONS_") +
           " CROSS JOIN (" + join(positions, " UNION ALL ") + ") AS " + format_name("_MARLIX_ROW_NUMBERS_");
}

}  // namespace marlix
