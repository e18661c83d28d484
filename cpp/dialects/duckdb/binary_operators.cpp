// DuckDB forms of the pieces of binary operations that differ from the PostgreSQL family's.
// DuckDB computes doubles as IEEE does (infinities, signed zeros, NaN), as NumPy does.

#include "dialects/duckdb/duckdb_dialect.h"
#include "model/text.h"

namespace marlix {

std::string duckdb_dialect::generate_division(const std::string& dividend, const std::string& divisor) const {
    return dividend + " / " + divisor;
}

// A double that rounds past float32's range fails the cast, and only then is it the infinity
// of its sign; a missing value stays missing (its sign is missing too).
std::string duckdb_dialect::generate_float32_result(const std::string& expression) const {
    return "COALESCE(TRY_CAST(" + expression + " AS REAL), CAST(SIGN(" + expression +
           ") AS REAL) * CAST('Infinity' AS REAL))";
}

std::string duckdb_dialect::truncated_integer_quotient(const std::string& dividend, const std::string& divisor) const {
    return "(" + dividend + " // " + divisor + ")";
}

// DuckDB's % is C's fmod, exact; NumPy moves a remainder whose sign differs from the divisor's
// by the divisor, and gives a zero remainder the divisor's sign.
std::string duckdb_dialect::generate_modulo(const std::string& dividend, const std::string& divisor) const {
    const std::string remainder = "(" + dividend + " % " + divisor + ")";
    return "CASE WHEN " + remainder + " <> 0 AND (" + remainder + " < 0) <> (" + divisor + " < 0) THEN " + remainder +
           " + " + divisor + " ELSE ABS(" + remainder + ") * SIGN(" + divisor + ") END";
}

// DuckDB's POW gives C's answers; only a missing value to the power 0, or 1 to a missing power,
// is 1 in pandas where SQL keeps it missing.
std::string duckdb_dialect::generate_power(const std::string& base, const std::string& exponent) const {
    return "CASE WHEN " + exponent + " = 0 OR " + base + " = 1 THEN 1.0 ELSE POW(" + base + ", " + exponent + ") END";
}

// DuckDB's square root is NaN below zero, as NumPy's is.
std::string duckdb_dialect::generate_square_root(const std::string& expression) const {
    return "SQRT(" + expression + ")";
}

// DuckDB's & and | are PostgreSQL's; its ^ is a power and # nothing: exclusive or is XOR().
std::string duckdb_dialect::integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const {
    return "XOR(" + op_1 + ", " + op_2 + ")";
}

}  // namespace marlix

namespace marlix {

// The matrix product through DuckDB's UNPIVOT and PIVOT. Missing values stay cells (INCLUDE
// NULLS), so that a missing factor leaves its product missing, as NumPy's NaN does.
std::string duckdb_dialect::generate_simple_unpivot(const std::string& input_node_query,
                                                    const std::vector<std::string>& input_query_cols,
                                                    bool transposed) const {
    const std::string cols = join(format_names_list(input_query_cols), ", ");
    const std::string order = "_MARLIX_ROW_NUMBER_";
    if (!transposed) {
        return "SELECT " + order + " AS R, C, V FROM (" + input_node_query + ") UNPIVOT INCLUDE NULLS (V FOR C IN (" +
               cols + "))";
    }
    return "SELECT R, " + order + " AS C, V FROM (" + input_node_query + ") UNPIVOT INCLUDE NULLS (V FOR R IN (" +
           cols + "))";
}

// The side holding a column name casts it to an integer, so that the left column meets the
// right row; a product row read from a transposed left operand is numbered as an integer too.
std::string duckdb_dialect::generate_serialized_dot_product_from_unpivot(const std::string& left_table,
                                                                         const std::string& right_table,
                                                                         bool transposed_left,
                                                                         bool transposed_right) const {
    const std::string left_part = transposed_left ? "WHERE  LEFT_TABLE.C = " : "WHERE  CAST(LEFT_TABLE.C AS INTEGER) = ";
    const std::string right_part = transposed_right ? "CAST(RIGHT_TABLE.R AS INTEGER) " : "RIGHT_TABLE.R ";
    const std::string row = transposed_left ? "CAST(LEFT_TABLE.R AS INTEGER)" : "LEFT_TABLE.R";
    return "SELECT " + row + " AS R, RIGHT_TABLE.C AS C, " + summed_products("LEFT_TABLE.V * RIGHT_TABLE.V") +
           " AS V FROM (" + left_table + ") AS LEFT_TABLE, (" + right_table + ") AS RIGHT_TABLE " +
           left_part + right_part + "GROUP BY " + row + ", RIGHT_TABLE.C";
}

// PIVOT names each new column after its value in the IN list, given here as text literals. An
// empty list would have DuckDB read the values first in a statement of its own, which cannot see
// the names the statement's WITH gives: a product of no columns takes the grouped form.
std::string duckdb_dialect::generate_dot_product_matrix(const std::string& input_query,
                                                        const std::vector<std::string>& output_columns) const {
    if (output_columns.empty()) return cell_products_as_frame(input_query, output_columns);
    std::vector<std::string> values;
    values.reserve(output_columns.size());
    for (const auto& name : output_columns) values.push_back(format_value(Value(name)) + " AS " + format_name(name));
    return "WITH MATMUL AS (" + input_query +
           ") PIVOT ( SELECT R AS \"_MARLIX_ROW_NUMBER_\", \"_MARLIX_ROW_NUMBER_\" AS \"_MARLIX_ROW_LABELS_\", "
           "CAST(C AS VARCHAR) AS C, V FROM MATMUL ) ON C IN (" +
           join(values, ", ") + ") USING FIRST(V)";
}

}  // namespace marlix
