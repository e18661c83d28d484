// Snowflake: pivot tables through Snowflake's PIVOT, and the matrix product of two frames
// through UNPIVOT, a join of the cells and PIVOT again.

#include <cerrno>
#include <cstdlib>

#include "dialects/snowflake/snowflake_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

constexpr const char* kOrderColumn = "_MARLIX_ROW_NUMBER_";

// The column name pandas gives the pivot value: "na" for a missing one, a datetime as
// "%Y-%m-%d %H:%M:%S", any other value as its text.
std::string column_name_from_value(const Value& value) {
    if (value.is_null()) return "na";
    if (value.is<Date>()) return value.as<Date>().text + " 00:00:00";
    if (value.is<Timestamp>()) return value.as<Timestamp>().text.substr(0, 19);
    return value.python_str();
}

bool refused_in_pivot(const Value& aggfunc) {
    if (!aggfunc.is<FunctionId>()) return false;
    const FunctionId& f = aggfunc.as<FunctionId>();
    return f.is(GROUPBY_FUNCTIONS::NUNIQUE) || f.is(GROUPBY_FUNCTIONS::PROD) || f.is(GROUPBY_FUNCTIONS::SIZE) ||
           f.is(GROUPBY_FUNCTIONS::FIRST) || f.is(GROUPBY_FUNCTIONS::LAST);
}

}  // namespace

std::string snowflake_dialect::generate_pivot_command(const std::optional<std::string>& grouping_column_name,
                                                      const std::string& pivot_column_name,
                                                      const std::string& values_column_name,
                                                      const Value& unique_values, const std::string& input_node_query,
                                                      const std::string& input_node_order_column_name,
                                                      const Value& aggfunc,
                                                      bool add_qualifier_to_new_column_names) const {
    if (refused_in_pivot(aggfunc)) {
        raise_not_implemented(ErrorCode::SNOWFLAKE_PIVOT_UNSUPPORTED_AGGREGATION_FUNCTION,
                              "pivot_table() with aggregation function " + function_text(aggfunc.as<FunctionId>()) +
                                  " not supported yet");
    }
    if (!unique_values.is_list()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "The pivot values must be a list, got " + unique_values.kind_name());
    }
    const std::string values_column = format_name(values_column_name);
    // PIVOT takes one aggregate function of the column: the sum and the truth tests without
    // the defaults the reductions give them for no values (a missing cell stays missing).
    std::string aggregation_call;
    if (aggfunc.is<FunctionId>() && aggfunc.as<FunctionId>().is(GROUPBY_FUNCTIONS::SUM)) {
        aggregation_call = "SUM(" + values_column + ")";
    } else if (aggfunc.is<FunctionId>() && aggfunc.as<FunctionId>().is(GROUPBY_FUNCTIONS::ANY)) {
        aggregation_call = "BOOLOR_AGG(" + values_column + ")";
    } else if (aggfunc.is<FunctionId>() && aggfunc.as<FunctionId>().is(GROUPBY_FUNCTIONS::ALL)) {
        aggregation_call = "BOOLAND_AGG(" + values_column + ")";
    } else {
        aggregation_call = generate_reduction_column_transformation(aggfunc, values_column, Value(), Value(),
                                                                    std::nullopt, std::nullopt);
    }
    const std::string prefix = add_qualifier_to_new_column_names ? values_column_name + "_" : "";

    // One new column for each value, under the column name pandas gives it: the alias list
    // of the pivot names it so.
    std::vector<std::string> column_expressions;
    std::vector<std::string> final_names;
    std::vector<std::string> literals;
    for (const auto& value : unique_values.items()) {
        const std::string name = prefix + column_name_from_value(value);
        column_expressions.push_back(format_name(name) + " as " + format_name(name));
        final_names.push_back(format_name(name));
        literals.push_back(format_value(value));
    }
    const std::string pivot_column = format_name(pivot_column_name);

    if (!grouping_column_name) {
        std::vector<std::string> alias_names = {pivot_column};
        alias_names.insert(alias_names.end(), final_names.begin(), final_names.end());
        return "\n            SELECT\n                " + pivot_column + ",\n            " + pivot_column + " AS " +
               kOrderColumn + ", \n                " + join(column_expressions, ", ") +
               "\n            FROM (\n                WITH _MARLIX_PIVOT_GB_ AS (\n                SELECT\n                    " +
               values_column + ",\n                    " + format_name(input_node_order_column_name) +
               ",\n                    " + pivot_column + "\n                FROM (\n                    " +
               input_node_query +
               "\n                )\n            )\n                SELECT\n                    *\n                FROM\n"
               "                    _MARLIX_PIVOT_GB_\n                    PIVOT(\n                        " +
               aggregation_call + "\n                        FOR " + pivot_column + " in (\n                        " +
               join(literals, ", ") + ")\n                    )\n                AS P(\n                    " +
               join(alias_names, ", ") + "\n                )\n            )\n        ";
    }

    const std::string grouping_column = format_name(*grouping_column_name);
    const std::string pivot_fragment = pivot_column_name != *grouping_column_name ? ", " + pivot_column : "";
    return "\n            SELECT\n                " + grouping_column + " AS " + grouping_column +
           ",\n                ROW_NUMBER() OVER (\n                    ORDER BY " + grouping_column +
           ") -1\n                AS " + kOrderColumn + ",\n                " + join(column_expressions, ", ") +
           "\n            FROM (\n                WITH _MARLIX_PIVOT_GB_ AS (\n                    SELECT\n"
           "                        " +
           values_column + ",\n                        " + grouping_column + "\n                        " +
           pivot_fragment + "\n                    FROM (\n                        " + input_node_query +
           "\n                    )\n                )\n                SELECT\n                    *\n"
           "                FROM\n                    _MARLIX_PIVOT_GB_\n                    PIVOT(\n"
           "                        " +
           aggregation_call + "\n                        FOR " + pivot_column + " in (\n                        " +
           join(literals, ", ") + ")\n                    )\n                AS P(\n                    " +
           grouping_column + ",\n                    " + join(final_names, ", ") +
           "\n                )\n            )\n        ";
}

std::string snowflake_dialect::generate_simple_unpivot(const std::string& input_node_query,
                                                       const std::vector<std::string>& input_query_cols,
                                                       bool transposed) const {
    const std::string columns = join(format_names_list(input_query_cols), ", ");
    // UNPIVOT drops a missing cell unless told to keep it, and a product over a missing value
    // is missing in pandas (the upload stores a NaN as NULL).
    if (!transposed) {
        return std::string("\n                SELECT ") + kOrderColumn + " AS R, C, V\n                FROM (" +
               input_node_query + ")\n                UNPIVOT INCLUDE NULLS (V FOR C IN (" + columns + "))\n            ";
    }
    return std::string("\n                SELECT R, ") + kOrderColumn + " AS C, V\n                FROM (" +
           input_node_query + ")\n                UNPIVOT INCLUDE NULLS (V FOR R IN (" + columns + "))\n            ";
}

std::string snowflake_dialect::generate_serialized_dot_product_from_unpivot(const std::string& left_table,
                                                                            const std::string& right_table,
                                                                            bool transposed_left,
                                                                            bool transposed_right) const {
    const std::string where_clause =
        std::string(transposed_left ? "WHERE  LEFT_TABLE.C = " : "WHERE  TO_NUMBER(LEFT_TABLE.C) = ") +
        (transposed_right ? "TO_NUMBER(RIGHT_TABLE.R) " : "RIGHT_TABLE.R ");
    return "\n        SELECT LEFT_TABLE.R AS R, RIGHT_TABLE.C AS C,\n        " + summed_products("LEFT_TABLE.V * RIGHT_TABLE.V") +
           " AS V\n"
           "        FROM (" +
           left_table + ") AS LEFT_TABLE,\n            (" + right_table + ") AS RIGHT_TABLE\n        " + where_clause +
           "\n        GROUP BY LEFT_TABLE.R, RIGHT_TABLE.C\n        ";
}

// PIVOT takes at least one value: a product of no columns takes the grouped form.
std::string snowflake_dialect::generate_dot_product_matrix(const std::string& input_query,
                                                           const std::vector<std::string>& output_columns) const {
    if (output_columns.empty()) return cell_products_as_frame(input_query, output_columns);
    std::vector<std::string> numbers;
    for (const auto& name : output_columns) {
        // The output columns are the positions of the right operand's columns.
        errno = 0;
        char* end = nullptr;
        long long number = std::strtoll(name.c_str(), &end, 10);
        if (name.empty() || *end != '\0' || errno != 0) {
            raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                              "invalid literal for int() with base 10: " + py_str_repr(name));
        }
        numbers.push_back(std::to_string(number));
    }
    return std::string("\n        SELECT R AS \"") + kOrderColumn + "\",\n        \"" + kOrderColumn +
           "\" AS \"_MARLIX_ROW_LABELS_\",\n        " + join(format_names_list(output_columns), ", ") +
           "\n        FROM\n        (" + input_query + ") AS MATMUL\n        PIVOT(SUM(MATMUL.V) FOR MATMUL.C IN (" +
           join(numbers, ", ") + ")) AS P\n        ";
}

}  // namespace marlix
