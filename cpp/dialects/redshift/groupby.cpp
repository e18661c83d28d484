// Redshift's group-by aggregates that pick one row of each group (the first or last value,
// or the label of the smallest or largest one) through the family's windows, its moments
// without arrays, and a group's distinct values as the tagged record of a list.

#include "dialects/base/internal.h"
#include "dialects/redshift/redshift_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

[[noreturn]] void refuse_a_list_of_values(const std::string& why) {
    raise_not_implemented(ErrorCode::REDSHIFT_LIST_RESULT_NOT_SUPPORTED,
                          "unique() answers with a list of values, and Amazon Redshift has no arrays to hold one "
                          "(ARRAY_AGG is among the PostgreSQL functions it lacks): " + why);
}

// The key under which the group-by hands each distinct-values aggregate to the reduction.
constexpr std::string_view kListedValues = "_marlix_listed_values";

}  // namespace

std::string redshift_dialect::ordered_list_of_values(const std::string&, const std::string&) const {
    // Never asked for: the distinct values are listed by the unique() reduction (see
    // lists_distinct_values_of_pairs).
    refuse_a_list_of_values("a list of the distinct pairs is not built");
}

std::string redshift_dialect::generate_groupby_command(const std::string& input_query,
        const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
        const std::vector<std::string>& group_by_columns, const std::string& input_order_column_name,
        const std::string& result_order_column_name, bool sort_by_group_keys, const Value& aggregation_function_args,
        const Value& aggregation_function_kwargs, bool dropna_groupby_keys,
        const std::optional<std::string>& other_col_id) const {
    // One column's distinct values alone are listed from its distinct (keys, value) pairs,
    // grouped below the list: no window over every row, which a distributed warehouse runs
    // badly. Beside other aggregates, which read the rows the pairs fold, each value's first
    // row is marked by a ROW_NUMBER over the keys and the value instead.
    const std::optional<std::string> lone =
        other_col_id ? std::nullopt : sql_dialect_detail::lone_unique_column(aggregation_function_map, group_by_columns);
    const std::string position_name = "_MARLIX_POSITION_";
    std::vector<std::string> first_rows;
    std::vector<std::string> names = input_column_names;
    Mapping aggregates;
    const std::vector<std::string> keys = format_names_list(group_by_columns);
    const std::string order = format_name(input_order_column_name);
    std::string pairs;
    for (const auto& [name, dtype] :
         sql_dialect_detail::unique_aggregates(aggregation_function_map, aggregation_function_kwargs)) {
        if (!dtype) not_built("generate_groupby_command");
        // OBJECT takes no datetime, and the tagged records of other kinds (categories,
        // dates, decimals, bytes, spans) are not written here.
        if (!dtype->is_bool() && !dtype->is_integer() && !dtype->is_float() && !dtype->is_string() &&
            !dtype->is_datetime()) {
            refuse_a_list_of_values("the values of " + dtype->name + " are not listed");
        }
        const std::string column = format_name(name);
        // Redshift compares texts without their trailing blanks ('a' equals 'a '), which
        // pandas tells apart: texts are told apart by their bytes' count too, and by code
        // points whatever the column's collation.
        std::vector<std::string> identity;
        if (dtype->is_string()) identity = {generate_text_in_code_point_order(column), "OCTET_LENGTH(" + column + ")"};
        const std::string tagged =
            generate_tagged_value(dtype->is_datetime() ? generate_epoch_nanoseconds(column) : column, *dtype);
        std::string listed = tagged;
        std::string listed_order = format_name(position_name);
        if (lone) {
            pairs = sql_dialect_detail::distinct_pairs(generate_subselect_expression(input_query), "", keys, column,
                                                       identity, order, listed_order);
        } else {
            const std::string flag_name = "_MARLIX_FIRST_ROW_" + std::to_string(first_rows.size()) + "_";
            const std::string flag = format_name(flag_name);
            std::vector<std::string> partition = keys;
            if (identity.empty()) {
                partition.push_back(column);
            } else {
                partition.insert(partition.end(), identity.begin(), identity.end());
            }
            first_rows.push_back("ROW_NUMBER() OVER (PARTITION BY " + join(partition, ", ") + " ORDER BY " + order +
                                 ") AS " + flag);
            names.push_back(flag_name);
            listed = "CASE WHEN " + flag + " = 1 THEN " + tagged + " END";
            listed_order = order;
        }
        // LISTAGG passes over the NULL of every row but the first of each value. Its
        // result, and JSON_PARSE's text, are VARCHAR(MAX): a group whose list is longer
        // than 65535 bytes fails, which the connection reports with its code.
        aggregates.keys.push_back(Value{column});
        aggregates.values.push_back(Value{
            "JSON_PARSE(" + text_literal("{\"_marlix_python_object_type\": \"value\", \"data\": [") +
            " || COALESCE(LISTAGG(" + listed + ", ',') WITHIN GROUP (ORDER BY " + listed_order + "), '') || ']}')"});
    }
    if (aggregates.keys.empty()) {
        return postgres_dialect::generate_groupby_command(input_query, input_column_names, aggregation_function_map,
                                                          group_by_columns, input_order_column_name,
                                                          result_order_column_name, sort_by_group_keys,
                                                          aggregation_function_args, aggregation_function_kwargs,
                                                          dropna_groupby_keys, other_col_id);
    }
    Mapping kwargs;
    if (aggregation_function_kwargs.is<Mapping>()) kwargs = aggregation_function_kwargs.as<Mapping>();
    kwargs.keys.push_back(Value{std::string(kListedValues)});
    kwargs.values.push_back(Value{aggregates});
    if (lone) {
        // The pairs' first rows order the values within each group, and the groups.
        std::vector<std::string> paired = group_by_columns;
        paired.push_back(*lone);
        return postgres_dialect::generate_groupby_command(pairs, paired, aggregation_function_map, group_by_columns,
                                                          position_name, result_order_column_name, sort_by_group_keys,
                                                          aggregation_function_args, Value{kwargs},
                                                          dropna_groupby_keys, other_col_id);
    }
    const std::string marked = "SELECT *, " + join(first_rows, ", ") + " FROM " +
                               generate_subselect_expression(input_query);
    // The marks pass through the windows that pick a group's row as columns of the input.
    return postgres_dialect::generate_groupby_command(marked, names, aggregation_function_map, group_by_columns,
                                                      input_order_column_name, result_order_column_name,
                                                      sort_by_group_keys, aggregation_function_args, Value{kwargs},
                                                      dropna_groupby_keys, other_col_id);
}

namespace {

// The family's reductions, which those of Redshift extend.
const postgres_dialect::ReductionTable* family_reductions = nullptr;

}  // namespace

template <postgres_dialect::Reduction reduction>
std::string redshift_dialect::picked_value(const SQLDialect& dialect, const ReductionCall& call) {
    if (is_picked_column(call.c)) return "ANY_VALUE(" + call.c + ")";
    return family_reductions->at(reduction)(dialect, call);
}

template <postgres_dialect::Reduction reduction>
std::string redshift_dialect::moment_statistic(const SQLDialect&, const ReductionCall& call) {
    // The family gathers the values into an array to take the deviations from their mean in a
    // second pass; Redshift has no arrays, so the sums of the deviations' powers are expanded
    // from the sums of the values' powers, in one pass. (Rounding can leave the second a hair
    // below zero, which it cannot be.)
    const std::string x = "CAST(" + call.c + " AS DOUBLE PRECISION)";
    const std::string n = "CAST(COUNT(" + call.c + ") AS DOUBLE PRECISION)";
    if (is_picked_column(call.c)) {
        // A group's column of deviations from its mean, taken by a window over the group
        // before grouping: the two passes of the family, without the array.
        return skew_of_moments(n, "SUM(" + x + " * " + x + ")", "SUM(" + x + " * " + x + " * " + x + ")");
    }
    const auto sum_of_power = [&](int power) {
        std::string product = x;
        for (int i = 1; i < power; ++i) product += " * " + x;
        return "SUM(" + product + ")";
    };
    const std::string s1 = sum_of_power(1);
    const std::string s2 = sum_of_power(2);
    const std::string m2 = "GREATEST(" + s2 + " - " + s1 + " * " + s1 + " / " + n + ", 0)";
    if (reduction == Reduction::Skew) {
        const std::string m3 = "(" + sum_of_power(3) + " - 3 * " + s1 + " * " + s2 + " / " + n + " + 2 * " + s1 +
                               " * " + s1 + " * " + s1 + " / (" + n + " * " + n + "))";
        return skew_of_moments(n, m2, m3);
    }
    const std::string m4 = "(" + sum_of_power(4) + " - 4 * " + s1 + " * " + sum_of_power(3) + " / " + n + " + 6 * " +
                           s1 + " * " + s1 + " * " + s2 + " / (" + n + " * " + n + ") - 3 * " + s1 + " * " + s1 +
                           " * " + s1 + " * " + s1 + " / (" + n + " * " + n + " * " + n + "))";
    return kurtosis_of_moments(n, m2, m4);
}


template <postgres_dialect::Reduction reduction>
std::string redshift_dialect::most_frequent(const SQLDialect& dialect, const ReductionCall& call) {
    // The column already holds the answer in every row (of its group).
    if (is_most_frequent_column(call.c)) return "ANY_VALUE(" + call.c + ")";
    return family_reductions->at(reduction)(dialect, call);
}

std::string redshift_dialect::joined_texts(const SQLDialect& dialect, const ReductionCall& call) {
    if (call.params_list.is<Null>()) return family_reductions->at(Reduction::StrCat)(dialect, call);
    auto [separator, na_rep] = concatenation_parameters(call.params_list);
    const std::string& order = required_order_column(call.order_col, call.function);
    const std::string sep = separator.value_or("");
    std::string value = call.c;
    if (na_rep) value = "COALESCE(" + value + ", " + dialect.format_value(Value{*na_rep}) + ")";
    // LISTAGG passes over empty texts, which pandas joins: each value goes with the separator
    // before it (an empty item is then an empty value without one, which adds nothing), and the
    // first separator is cut off after. Missing values stay out, as pandas leaves them out.
    if (sep.empty()) {
        return "COALESCE(LISTAGG(" + value + ") WITHIN GROUP (ORDER BY " + order + "), '')";
    }
    int64_t characters = 0;
    for (unsigned char c : sep) characters += (c & 0xC0) != 0x80;
    return "COALESCE(SUBSTRING(LISTAGG(" + dialect.format_value(Value{sep}) + " || " + value +
           ") WITHIN GROUP (ORDER BY " + order + "), " + std::to_string(characters + 1) + "), '')";
}

std::string redshift_dialect::picked_quantile(const SQLDialect& dialect, const ReductionCall& call) {
    // One row of the group holds the answer, the others none.
    if (is_picked_column(call.c)) return "MIN(" + call.c + ")";
    return family_reductions->at(Reduction::Percentile)(dialect, call);
}

std::string redshift_dialect::listed_values(const SQLDialect&, const ReductionCall& call) {
    const Value* aggregates = sql_dialect_detail::option_value(call.params_list, kListedValues);
    const Value* aggregate = aggregates ? sql_dialect_detail::option_value(*aggregates, call.c) : nullptr;
    if (!aggregate || !aggregate->is_text()) refuse_a_list_of_values("only a group-by's are listed");
    return aggregate->text();
}

const postgres_dialect::ReductionTable& redshift_dialect::reductions() const {
    // A picked value is the same in every row of its group (see above): any row's is the
    // answer. A column not picked that way keeps the family's form, which Redshift refuses.
    static const ReductionTable table = [this] {
        // Read once, before the rows that forward to it.
        family_reductions = &postgres_dialect::reductions();
        return extended_reductions(*family_reductions, {
            {Reduction::First, &picked_value<Reduction::First>},
            {Reduction::Last, &picked_value<Reduction::Last>},
            {Reduction::IdxMin, &picked_value<Reduction::IdxMin>},
            {Reduction::IdxMax, &picked_value<Reduction::IdxMax>},
            {Reduction::Percentile, &picked_quantile},
            {Reduction::Skew, &moment_statistic<Reduction::Skew>},
            {Reduction::Kurtosis, &moment_statistic<Reduction::Kurtosis>},
            {Reduction::Unique, &listed_values},
            {Reduction::StrCat, &joined_texts},
            {Reduction::MostFrequent, &most_frequent<Reduction::MostFrequent>},
            {Reduction::MostFrequentCount, &most_frequent<Reduction::MostFrequentCount>},
        });
    }();
    return table;
}

}  // namespace marlix
