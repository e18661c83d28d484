// PostgreSQL-family forms of the pieces of binary operations that differ from the default
// dialect's.

#include "dialects/postgres/postgres_dialect.h"

namespace marlix {

std::string postgres_dialect::generate_false_if_null(const std::string& condition) const {
    return "COALESCE(" + condition + ", FALSE)";
}

// || keeps a missing operand missing, as pandas' string addition does.
std::string postgres_dialect::generate_string_concat(const std::string& left, const std::string& right) const {
    return "(" + left + " || " + right + ")";
}

namespace {

std::string double_constant(const std::string& text) { return "CAST('" + text + "' AS DOUBLE PRECISION)"; }

}  // namespace

// PostgreSQL refuses division by zero, where pandas gives infinity of the dividend's sign or
// NaN, and divides integers with truncation, where pandas gives a float.
std::string postgres_dialect::generate_division(const std::string& dividend, const std::string& divisor) const {
    return "CASE WHEN " + divisor + " = 0 THEN CASE WHEN " + dividend + " > 0 THEN " + double_constant("Infinity") +
           " WHEN " + dividend + " < 0 THEN " + double_constant("-Infinity") + " ELSE " + double_constant("NaN") +
           " END ELSE CAST(" + dividend + " AS DOUBLE PRECISION) / " + divisor + " END";
}

std::string postgres_dialect::generate_bitwise_and(const std::string& op_1, const std::string& op_2) const {
    return "(" + op_1 + " & " + op_2 + ")";
}

std::string postgres_dialect::generate_bitwise_or(const std::string& op_1, const std::string& op_2) const {
    return "(" + op_1 + " | " + op_2 + ")";
}

// PostgreSQL spells exclusive or "#".
std::string postgres_dialect::generate_bitwise_xor(const std::string& op_1, const std::string& op_2) const {
    return "(" + op_1 + " # " + op_2 + ")";
}

// pandas' power follows IEEE: anything to the power 0, and 1 to any power, is 1 even where a
// value is missing; PostgreSQL refuses a negative base with a fractional exponent (NaN in
// pandas) and zero to a negative power (infinity in pandas).
std::string postgres_dialect::generate_power(const std::string& base, const std::string& exponent) const {
    return "CASE WHEN " + exponent + " = 0 OR " + base + " = 1 THEN 1.0 WHEN " + base + " < 0 AND " + exponent +
           " <> FLOOR(" + exponent + ") THEN " + double_constant("NaN") + " WHEN " + base + " = 0 AND " + exponent +
           " < 0 THEN " + double_constant("Infinity") + " ELSE POWER(" + base + ", " + exponent + ") END";
}

// PostgreSQL's REPEAT takes an INTEGER count and does not narrow a BIGINT by itself.
std::string postgres_dialect::generate_string_repeat(const std::string& text, const std::string& count) const {
    return "REPEAT(" + text + ", CAST(" + count + " AS INTEGER))";
}

}  // namespace marlix
