// The SQL Server dialect: each group's distinct values (group-by unique).
//
// T-SQL has no array and no ordered distinct aggregate: STRING_AGG (SQL Server 2017) joins the
// tagged JSON text of each distinct value in the order of its first row in the group (the
// distinct pairs' first rows, or the rows a ROW_NUMBER over the keys and the value marks, past
// whose others STRING_AGG passes). The cell is the tagged record of a JSON array, which the
// fetch reads back as the list of values.

#include "dialects/base/internal.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// The key under which the group-by hands each distinct-values aggregate to the reduction.
constexpr std::string_view kUniqueAggregates = "_marlix_unique_aggregates";

}  // namespace

std::string mssql_dialect::generate_groupby_command(const std::string& input_query,
        const std::vector<std::string>& input_column_names, const Value& aggregation_function_map,
        const std::vector<std::string>& group_by_columns, const std::string& input_order_column_name,
        const std::string& result_order_column_name, bool sort_by_group_keys, const Value& aggregation_function_args,
        const Value& aggregation_function_kwargs, bool dropna_groupby_keys,
        const std::optional<std::string>& other_col_id) const {
    // One column's distinct values alone are joined from its distinct (keys, value) pairs,
    // grouped below the list, each at its first row: no window over every row. Beside other
    // aggregates, which read the rows the pairs fold, the first rows are marked by the window.
    const std::optional<std::string> lone =
        other_col_id ? std::nullopt : sql_dialect_detail::lone_unique_column(aggregation_function_map, group_by_columns);
    const std::string position_name = "_MARLIX_POSITION_";
    std::vector<std::string> first_rows;
    Mapping aggregates;
    const std::vector<std::string> keys = format_names_list(group_by_columns);
    const std::string order = format_name(input_order_column_name);
    std::string pairs;
    for (const auto& [name, dtype] :
         sql_dialect_detail::unique_aggregates(aggregation_function_map, aggregation_function_kwargs)) {
        if (!dtype) not_built("generate_groupby_command");
        const std::string column = format_name(name);
        // Texts that differ in case or in trailing blanks are equal under SQL Server's usual
        // collations, and distinct values to pandas: texts are told apart by their bytes.
        const std::string identity = dtype->is_string() ? text_bytes(column) : column;
        std::string listed = "CAST(" +
                             generate_tagged_value(dtype->is_datetime() ? generate_epoch_nanoseconds(column) : column,
                                                   *dtype) +
                             " AS NVARCHAR(MAX))";
        std::string listed_order = format_name(position_name);
        if (lone) {
            std::vector<std::string> told_apart;
            if (dtype->is_string()) told_apart.push_back(identity);
            pairs = sql_dialect_detail::distinct_pairs("(" + input_query + ") AS " + format_name("_MARLIX_ROWS_"), "",
                                                       keys, column, told_apart, order, listed_order);
        } else {
            const std::string flag = format_name("_MARLIX_FIRST_ROW_" + std::to_string(first_rows.size()) + "_");
            std::vector<std::string> partition = keys;
            partition.push_back(identity);
            first_rows.push_back("ROW_NUMBER() OVER (PARTITION BY " + join(partition, ", ") + " ORDER BY " + order +
                                 ") AS " + flag);
            listed = "IIF(" + flag + " = 1, " + listed + ", NULL)";
            listed_order = order;
        }
        // A cast to NVARCHAR(MAX): STRING_AGG of shorter texts stops at 8000 bytes.
        aggregates.keys.push_back(Value{column});
        aggregates.values.push_back(Value{
            text_literal("{\"_marlix_python_object_type\": \"value\", \"data\": [") + " + COALESCE(STRING_AGG(" +
            listed + ", N',') WITHIN GROUP (ORDER BY " + listed_order + "), N'') + N']}'"});
    }
    if (aggregates.keys.empty()) {
        return SQLDialect::generate_groupby_command(input_query, input_column_names, aggregation_function_map,
                                                    group_by_columns, input_order_column_name, result_order_column_name,
                                                    sort_by_group_keys, aggregation_function_args,
                                                    aggregation_function_kwargs, dropna_groupby_keys, other_col_id);
    }
    Mapping kwargs;
    if (aggregation_function_kwargs.is<Mapping>()) kwargs = aggregation_function_kwargs.as<Mapping>();
    kwargs.keys.push_back(Value{std::string(kUniqueAggregates)});
    kwargs.values.push_back(Value{aggregates});
    if (lone) {
        // The pairs' first rows order the values within each group, and the groups.
        std::vector<std::string> paired = group_by_columns;
        paired.push_back(*lone);
        return SQLDialect::generate_groupby_command(pairs, paired, aggregation_function_map, group_by_columns,
                                                    position_name, result_order_column_name, sort_by_group_keys,
                                                    aggregation_function_args, Value{kwargs}, dropna_groupby_keys,
                                                    other_col_id);
    }
    const std::string marked = "SELECT *, " + join(first_rows, ", ") + " FROM (" + input_query + ") AS " +
                               format_name("_MARLIX_FIRST_ROWS_");
    return SQLDialect::generate_groupby_command(marked, input_column_names, aggregation_function_map, group_by_columns,
                                                input_order_column_name, result_order_column_name, sort_by_group_keys,
                                                aggregation_function_args, Value{kwargs}, dropna_groupby_keys,
                                                other_col_id);
}

std::optional<std::string> mssql_dialect::unique_aggregate(const Value& function, const std::string& formatted_col,
                                                           const Value& params_list) const {
    if (!sql_dialect_detail::is_unique_function(function)) return std::nullopt;
    const Value* aggregates = sql_dialect_detail::option_value(params_list, kUniqueAggregates);
    const Value* aggregate = aggregates ? sql_dialect_detail::option_value(*aggregates, formatted_col) : nullptr;
    if (!aggregate || !aggregate->is_text()) return std::nullopt;
    return aggregate->text();
}

// As PostgreSQL's: the rows kept are those whose position in their group is one of n, marked
// in a sub-select of the source.
std::string mssql_dialect::generate_groupby_nth_predicate(const std::string& by, const std::string& order_column,
                                                          const std::vector<int64_t>& n,
                                                          const std::optional<std::string>& source) const {
    return nth_rows_marked_in_source(by, order_column, n, source);
}

}  // namespace marlix
