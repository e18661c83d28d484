// PostgreSQL-family forms of the pieces of binary operations that differ from the default
// dialect's. Arithmetic follows NumPy's IEEE answers (infinities, signed zeros, NaN) where
// PostgreSQL would raise instead; a NaN result is left for the caller, who makes it missing.

#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

std::string double_constant(const std::string& text) { return "CAST('" + text + "' AS DOUBLE PRECISION)"; }

const std::string& infinity() {
    static const std::string text = double_constant("Infinity");
    return text;
}

const std::string& nan() {
    static const std::string text = double_constant("NaN");
    return text;
}

std::string as_double(const std::string& x) { return "CAST(" + x + " AS DOUBLE PRECISION)"; }

std::string is_infinite(const std::string& x) { return "ABS(" + x + ") = " + infinity(); }

std::string is_finite(const std::string& x) { return "ABS(" + x + ") < " + infinity(); }

// A zero's sign shows only in its text ("-0").
std::string is_negative_zero(const std::string& x) { return "CAST(" + x + " AS TEXT) LIKE '-%'"; }

std::string is_odd_integer(const std::string& x) {
    return "(" + x + " = FLOOR(" + x + ") AND FLOOR(" + x + " / 2) * 2 <> " + x + ")";
}

std::string signs_differ(const std::string& a, const std::string& b) {
    return "(" + a + " < 0) <> (" + b + " < 0)";
}

}  // namespace

// PostgreSQL refuses division by zero, where pandas gives an infinity signed by both operands
// (a zero divisor keeps its sign) or NaN for 0/0, and divides integers with truncation, where
// pandas gives a float. SIGN(0) times infinity is NaN, as 0/0 is.
std::string postgres_dialect::generate_division(const std::string& dividend, const std::string& divisor) const {
    return "CASE WHEN " + divisor + " = 0 THEN SIGN(" + as_double(dividend) + ") * CASE WHEN " +
           is_negative_zero(divisor) + " THEN -" + infinity() + " ELSE " + infinity() + " END ELSE " +
           as_double(dividend) + " / " + divisor + " END";
}

// NumPy's floor division: an infinite dividend gives NaN, a finite one over an infinite divisor
// gives 0 or, with the signs apart, -1; the rest is the floor of the exact quotient.
std::string postgres_dialect::generate_floor_division(const std::string& dividend, const std::string& divisor) const {
    return "CASE WHEN " + is_infinite(dividend) + " AND " + divisor + " <> 0 THEN " + nan() + " WHEN " +
           is_infinite(divisor) + " AND " + dividend + " <> 0 AND " + signs_differ(dividend, divisor) +
           " THEN -1 ELSE " +
           exact_float_floor_quotient(dividend, divisor, "FLOOR(" + generate_division(dividend, divisor) + ")") + " END";
}

// NumPy's remainder: PostgreSQL's MOD takes no double precision (float_remainder).
std::string postgres_dialect::generate_modulo(const std::string& dividend, const std::string& divisor) const {
    return float_remainder(dividend, divisor);
}

// PostgreSQL refuses the square root of a negative number, NaN in NumPy.
std::string postgres_dialect::generate_square_root(const std::string& expression) const {
    return "CASE WHEN " + expression + " < 0 THEN " + nan() + " ELSE SQRT(" + expression + ") END";
}

// Both databases find NaN equal to itself; the refusal is missing where the value is no NaN.
std::string postgres_dialect::generate_refused_if_nan(const std::string& expression, const std::string& message) const {
    return "COALESCE(" + refusal_where("(" + expression + ") = " + nan(), message) + ", " + expression + ")";
}

// PostgreSQL spells exclusive or "#".
std::string postgres_dialect::integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const {
    return "(" + op_1 + " # " + op_2 + ")";
}

// In two's complement ~a is -1 - a, which no value of a's type takes past its range, and which
// NUMERIC takes too.
std::string postgres_dialect::integer_bitwise_negation(const std::string& op) const {
    return "(-1 - " + format_name(op) + ")";
}

// pandas' power follows C's pow: anything to the power 0, and 1 to any power, is 1 even where a
// value is missing; a finite negative base with a fractional exponent is NaN, while -inf to it is
// inf or 0; zero to a negative power is an infinity; a result beyond the double range is an
// infinity or a zero. PostgreSQL raises in each of those cases instead. Whether the result
// overflows is read from the logarithm of the base, compared by division so that nothing in the
// test itself can overflow; the logarithm's argument and divisor are kept away from zero, since
// PostgreSQL may evaluate a constant branch of a CASE before choosing it (and GREATEST skips a
// missing value, which is why missing operands are answered first).
std::string postgres_dialect::generate_power(const std::string& base, const std::string& exponent) const {
    const std::string& b = base;
    const std::string& e = exponent;
    const std::string log_base = "LN(GREATEST(ABS(" + b + "), " + double_constant("4.9406564584124654e-324") + "))";
    const std::string log_size = "GREATEST(ABS(" + log_base + "), " + double_constant("1e-300") + ")";
    const std::string growth = e + " * SIGN(" + log_base + ")";
    const std::string negative_odd = "(" + b + " < 0 AND " + is_odd_integer(e) + ")";
    return "CASE WHEN " + e + " = 0 OR " + b + " = 1 THEN 1.0 WHEN " + b + " IS NULL OR " + e + " IS NULL THEN NULL"
           " WHEN " + b + " < 0 AND " + is_finite(b) + " AND " + is_finite(e) + " AND " + e + " <> FLOOR(" + e +
           ") THEN " + nan() +
           " WHEN " + b + " = -" + infinity() + " AND " + e + " <> FLOOR(" + e + ") THEN POWER(ABS(" + b + "), " + e + ")"
           " WHEN " + b + " = 0 AND " + e + " < 0 THEN CASE WHEN " + is_negative_zero(b) + " AND " +
           is_odd_integer(e) + " THEN -" + infinity() + " ELSE " + infinity() + " END"
           " WHEN " + b + " = 0 OR ABS(" + b + ") = 1 THEN POWER(" + b + ", " + e + ")"
           " WHEN " + growth + " > 709.782712893 / " + log_size + " THEN CASE WHEN " + negative_odd + " THEN -" +
           infinity() + " ELSE " + infinity() + " END"
           " WHEN " + growth + " < -744.4 / " + log_size + " THEN CASE WHEN " + negative_odd +
           " THEN CAST('-0' AS DOUBLE PRECISION) ELSE 0.0 END"
           " ELSE POWER(" + b + ", " + e + ") END";
}

// PostgreSQL's DIV keeps the operands' own type (NUMERIC stays NUMERIC).
std::string postgres_dialect::truncated_integer_quotient(const std::string& dividend, const std::string& divisor) const {
    return "DIV(" + dividend + ", " + divisor + ")";
}

// PostgreSQL's REPEAT takes an INTEGER count and does not narrow a BIGINT by itself.
std::string postgres_dialect::generate_string_repeat(const std::string& text, const std::string& count) const {
    return "REPEAT(" + text + ", CAST(" + count + " AS INTEGER))";
}

}  // namespace marlix

namespace marlix {

// The matrix product. An operand's cells are its rows crossed with a list of (row, column,
// value) triples, one per data column: the row is the order value (a position), the column the
// column's name (a position written as text); a transposed operand swaps the two. Missing
// values stay cells, so that a missing factor leaves its product missing, as NumPy's NaN does.
std::string postgres_dialect::generate_simple_unpivot(const std::string& input_node_query,
                                                      const std::vector<std::string>& input_query_cols,
                                                      bool transposed) const {
    const std::string order = format_name("_MARLIX_ROW_NUMBER_");
    std::vector<std::string> cells;
    cells.reserve(input_query_cols.size());
    for (const auto& name : input_query_cols) {
        const std::string text = format_value(Value(name));
        cells.push_back("(" + (transposed ? text + ", " + order : order + ", " + text) + ", " + format_name(name) + ")");
    }
    const std::string names = transposed ? "R_NAME, C_ORDER, V" : "R_ORDER, C_NAME, V";
    const std::string row = transposed ? "CAST(MARLIX_CELLS.R_NAME AS BIGINT)" : "MARLIX_CELLS.R_ORDER";
    const std::string column = transposed ? "CAST(MARLIX_CELLS.C_ORDER AS BIGINT)" : "CAST(MARLIX_CELLS.C_NAME AS BIGINT)";
    return "SELECT " + row + " AS R, " + column + " AS C, MARLIX_CELLS.V AS V FROM (" + input_node_query +
           ") AS MARLIX_OPERAND CROSS JOIN LATERAL (VALUES " + join(cells, ", ") + ") AS MARLIX_CELLS(" + names + ")";
}

std::string postgres_dialect::generate_serialized_dot_product_from_unpivot(const std::string& left_table,
                                                                           const std::string& right_table,
                                                                           bool /*transposed_left*/,
                                                                           bool /*transposed_right*/) const {
    return summed_cell_products(left_table, right_table);
}

std::string postgres_dialect::generate_dot_product_matrix(const std::string& input_query,
                                                          const std::vector<std::string>& output_columns) const {
    return cell_products_as_frame(input_query, output_columns);
}

}  // namespace marlix
