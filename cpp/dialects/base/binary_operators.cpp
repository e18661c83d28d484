// Pieces of binary and unary operations: arithmetic, rounding, bitwise operators, never-missing
// comparisons, text joining, division, powers, negation, coalescing and null-safe equality.

#include "dialects/base/sql_dialect.h"
#include "model/text.h"

#include <charconv>
#include <functional>
#include <limits>
#include <optional>

namespace marlix {

std::string SQLDialect::generate_abs(const std::string& col) const { return "ABS(" + format_name(col) + ")"; }

// pandas rounds half to even (NumPy's rint of the value scaled by 10**decimals); SQL's ROUND
// rounds half away from zero. A tie is rounded as twice the rounded half. `narrow` makes a
// number of the precision the rounding is done in.
std::string SQLDialect::rounded_half_to_even(const std::string& value, int64_t decimals,
                                             const std::function<std::string(const std::string&)>& narrow) const {
    std::string scale = narrow("1e" + std::to_string(decimals < 0 ? -decimals : decimals));
    std::string scaled = narrow("(" + value + (decimals < 0 ? " / " : " * ") + scale + ")");
    std::string rounded = "(CASE WHEN " + scaled + " - FLOOR(" + scaled + ") = 0.5 THEN 2 * " +
                          rounded_to_whole(scaled + " / 2") + " ELSE " + rounded_to_whole(scaled) + " END)";
    return narrow("(" + rounded + (decimals < 0 ? " * " : " / ") + scale + ")");
}

std::string SQLDialect::rounded_to_whole(const std::string& value) const { return "ROUND(" + value + ")"; }

// The product n * B is kept exact as the rounded product and its error (Dekker's product of the
// halves of n and B, split at 2**27).
std::string SQLDialect::magnitude_remainder(const std::string& A, const std::string& B, const std::string& n) const {
    const std::string n_high = "(" + rounded_to_whole(n + " / 134217728") + " * 134217728)";
    const std::string n_low = "(" + n + " - " + n_high + ")";
    const std::string split = "(134217729 * " + B + ")";
    const std::string b_high = "(" + split + " - (" + split + " - " + B + "))";
    const std::string b_low = "(" + B + " - " + b_high + ")";
    const std::string product = "(" + n + " * " + B + ")";
    const std::string error = "(((" + n_high + " * " + b_high + " - " + product + ") + " + n_high + " * " + b_low +
                              " + " + n_low + " * " + b_high + ") + " + n_low + " * " + b_low + ")";
    return "((" + A + " - " + product + ") - " + error + ")";
}

// NumPy's remainder takes the divisor's sign (a zero too): NaN for a zero divisor or an infinite
// dividend; a finite dividend over an infinite divisor is itself, or the divisor when their signs
// differ. Otherwise it is C's fmod, exact, moved by the divisor where the signs differ. The fmod
// of the magnitudes A and B is A - n * B for the whole quotient n: its truncated rounded quotient
// is n or n + 1 while below 2**53, and the product n * B is kept exact (magnitude_remainder); a
// quotient beyond is refused, as is a divisor beyond 1e300 (whose halves would overflow).
std::string SQLDialect::float_remainder(const std::string& dividend, const std::string& divisor) const {
    const std::string& a = dividend;
    const std::string& b = divisor;
    const std::string real = groupby_float_type();
    const std::string A = "ABS(CAST(" + a + " AS " + real + "))";
    const std::string B = "ABS(CAST(" + b + " AS " + real + "))";
    const std::string rest = magnitude_remainder(A, B, "TRUNC(" + A + " / " + B + ")");
    const std::string too_large = "(" + A + " / " + B + " >= 9007199254740992 OR " + B + " > 1e300)";
    const std::string signs_differ = "(" + a + " < 0) <> (" + b + " < 0)";
    // The remainder of the magnitudes, then moved: B less it where the signs differ.
    auto moved = [&](const std::string& r) {
        return "CASE WHEN " + signs_differ + " AND " + r + " <> 0 THEN " + B + " - " + r + " ELSE " + r + " END";
    };
    const std::string finite = "SIGN(CAST(" + b + " AS " + real + ")) * CASE WHEN " + A + " < " + B + " THEN " +
                               moved(A) + " WHEN " + too_large + " THEN " +
                               refusal_where(too_large, "A float remainder whose quotient passes 2**53 is not supported") +
                               " WHEN " + rest + " < 0 THEN " + moved("(" + rest + " + " + B + ")") + " ELSE " +
                               moved(rest) + " END";
    // NaN goes first: where a database finds it equal to itself, it is above every number too. The
    // zero of a dividend by an infinity takes the divisor's sign as a double: a decimal literal's
    // zero (Snowflake's 0.0 is a NUMBER) has none.
    const std::string nan = float_nan_literal();
    return "CASE WHEN " + b + " = 0 OR " + float_is_infinite(a) + " OR " + float_is_nan(a) + " OR " + float_is_nan(b) +
           " THEN " + nan + " WHEN " + float_is_infinite(b) + " THEN CASE WHEN " + a + " <> 0 AND " + signs_differ +
           " THEN " + b + " ELSE " + A + " * SIGN(" + b + ") END ELSE " + finite + " END";
}

std::string SQLDialect::generate_round(const std::string& col, int64_t decimals) const {
    return rounded_half_to_even(format_name(col), decimals, [](const std::string& number) { return number; });
}

std::string SQLDialect::generate_float32_round(const std::string& col, int64_t decimals) const {
    return rounded_half_to_even(generate_float32_result(format_name(col)), decimals,
                                [this](const std::string& number) { return generate_float32_result(number); });
}

std::string SQLDialect::generate_clip(const std::string& col, const Value& lower, const Value& upper) const {
    // pandas compares each bound with the value as it was: above the upper bound gives the
    // upper bound, below the lower one the lower bound, whichever bound is the greater. A
    // missing value is neither, and stays missing.
    const std::string quoted = format_name(col);
    std::string branches;
    if (!upper.is_null()) branches += " WHEN " + quoted + " > " + format_value_by_type(upper) + " THEN " + format_value_by_type(upper);
    if (!lower.is_null()) branches += " WHEN " + quoted + " < " + format_value_by_type(lower) + " THEN " + format_value_by_type(lower);
    if (branches.empty()) return quoted;
    return "CASE" + branches + " ELSE " + quoted + " END";
}

namespace {

bool is_uint64(const DType& dtype) { return dtype.name == "uint64" || dtype.name == "UInt64"; }

// The value of a whole-number literal of at most 64 bits (digits alone), or none.
std::optional<uint64_t> whole_literal(const std::string& text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

// A uint64 held in a decimal is split at 2**32: its high half the quotient, its low half the
// remainder, each below 2**32 and so a BIGINT, whose bits the integer operator takes. The
// halves' answers join back in the decimal, exact up to 2**64 - 1. (A uint64 operand is never
// beside a negative one: NumPy refuses uint64 with int64, and makes it float64 beside a
// narrower signed number.)
std::string SQLDialect::bits_of(IntegerBits bits, const std::string& op_1, const std::string& op_2,
                                const DType& dtype_1, const DType& dtype_2) const {
    if (!uint64_held_without_bits() || !(is_uint64(dtype_1) || is_uint64(dtype_2))) return (this->*bits)(op_1, op_2);
    const std::string half = "4294967296";
    // A literal's halves are written as numbers.
    auto high = [&](const std::string& x) {
        const auto literal = whole_literal(x);
        return literal ? std::to_string(*literal >> 32) : generate_integer_result(truncated_integer_quotient(x, half));
    };
    auto low = [&](const std::string& x) {
        const auto literal = whole_literal(x);
        return literal ? std::to_string(*literal & 0xFFFFFFFFu) : generate_integer_result(remainder(x, half));
    };
    return "(CAST(" + (this->*bits)(high(op_1), high(op_2)) + " AS " + mapped_type("uint64").value() + ") * " + half +
           " + " + (this->*bits)(low(op_1), low(op_2)) + ")";
}

std::string SQLDialect::generate_bitwise_and(const std::string& op_1, const std::string& op_2, const DType& dtype_1,
                                             const DType& dtype_2) const {
    return bits_of(&SQLDialect::integer_bitwise_and, op_1, op_2, dtype_1, dtype_2);
}

std::string SQLDialect::generate_bitwise_or(const std::string& op_1, const std::string& op_2, const DType& dtype_1,
                                            const DType& dtype_2) const {
    return bits_of(&SQLDialect::integer_bitwise_or, op_1, op_2, dtype_1, dtype_2);
}

std::string SQLDialect::generate_bitwise_xor(const std::string& op_1, const std::string& op_2, const DType& dtype_1,
                                             const DType& dtype_2) const {
    return bits_of(&SQLDialect::integer_bitwise_xor, op_1, op_2, dtype_1, dtype_2);
}

std::string SQLDialect::integer_bitwise_and(const std::string& op_1, const std::string& op_2) const {
    return "(" + op_1 + " & " + op_2 + ")";
}

std::string SQLDialect::integer_bitwise_or(const std::string& op_1, const std::string& op_2) const {
    return "(" + op_1 + " | " + op_2 + ")";
}

std::string SQLDialect::integer_bitwise_xor(const std::string& op_1, const std::string& op_2) const {
    return "(" + op_1 + " ^ " + op_2 + ")";
}

std::string SQLDialect::generate_false_if_null(const std::string& condition) const {
    return "COALESCE(" + condition + ", FALSE)";
}

std::string SQLDialect::generate_integer_result(const std::string& expression) const {
    return "CAST(" + expression + " AS BIGINT)";
}

// Standard SQL's exact numbers hold the 20 digits of uint64 where a dialect names no type of it.
std::string SQLDialect::generate_uint64_result(const std::string& expression) const {
    return "CAST(" + expression + " AS " + mapped_type("uint64").value_or("DECIMAL(20)") + ")";
}

// The remainder of MOD takes the dividend's sign; adding the modulus once more and taking the
// remainder again makes it the least one at or above zero.
std::string SQLDialect::generate_wrapped_integer(const std::string& expression, int64_t bits, bool is_signed) const {
    const std::string modulus = std::to_string(uint64_t{1} << bits);
    const std::string half = std::to_string(uint64_t{1} << (bits - 1));
    const std::string shifted = is_signed ? "(" + expression + ") + " + half : expression;
    const std::string wrapped = remainder(remainder(shifted, modulus) + " + " + modulus, modulus);
    return "(" + wrapped + (is_signed ? " - " + half : "") + ")";
}

std::string SQLDialect::generate_float_result(const std::string& expression) const {
    return "CAST(" + expression + " AS DOUBLE PRECISION)";
}

std::string SQLDialect::generate_float32_result(const std::string& expression) const {
    return "CAST(" + expression + " AS REAL)";
}

// || keeps a missing operand missing, as pandas' string addition does.
std::string SQLDialect::generate_string_concat(const std::string& left, const std::string& right) const {
    return "(" + left + " || " + right + ")";
}

std::string SQLDialect::generate_division(const std::string& dividend, const std::string& divisor) const {
    return dividend + " / " + divisor;
}

std::string SQLDialect::generate_power(const std::string& base, const std::string& exponent) const {
    return "POWER(" + base + ", " + exponent + ")";
}

std::string SQLDialect::generate_null_if_nan(const std::string& expression) const {
    return "NULLIF(" + expression + ", CAST('NaN' AS DOUBLE PRECISION))";
}

std::string SQLDialect::generate_square_root(const std::string& expression) const {
    return "SQRT(" + expression + ")";
}

// The complement of a uint64 within its 64 bits is 2**64 - 1 less the value, which a decimal
// holds.
std::string SQLDialect::generate_bitwise_negation(const std::string& op, const DType& dtype) const {
    if (!uint64_held_without_bits() || !is_uint64(dtype)) return integer_bitwise_negation(op);
    return "(" + format_value_by_type(Value(std::numeric_limits<uint64_t>::max())) + " - " + format_name(op) + ")";
}

std::string SQLDialect::integer_bitwise_negation(const std::string& op) const { return "~" + format_name(op); }

// Parenthesised whole: NOT binds looser than comparisons and IS NULL, so that an operand written
// after it (`NOT (a) <> b`, `NOT (a) IS NULL`) would be negated with it.
std::string SQLDialect::generate_boolean_negation(const std::string& op) const {
    return "(NOT (" + format_name(op) + "))";
}

std::string SQLDialect::generate_coalesce(const std::vector<std::string>& column_list) const {
    return "COALESCE(" + join(format_names_list(column_list), ", ") + ")";
}

std::string SQLDialect::generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                                     const std::string&) const {
    return lhs + " IS NOT DISTINCT FROM " + rhs;
}

std::string SQLDialect::equal_tagged_cells(const TaggedCellParts& left, const TaggedCellParts& right) {
    const std::string both_whole = left.whole + " AND " + right.whole;
    return "((" + left.missing + " AND " + right.missing + ") OR (NOT " + left.missing + " AND NOT " +
           right.missing + " AND ((" + both_whole + " AND " + left.exact + " = " + right.exact + ") OR (" +
           left.number + " AND " + right.number + " AND NOT (" + both_whole + ") AND " + left.approximate +
           " = " + right.approximate + ") OR (NOT " + left.number + " AND NOT " + right.number + " AND " +
           left.record + " = " + right.record + "))))";
}

std::string SQLDialect::generate_boolean_to_integer(const std::string& expression) const {
    return "CAST(" + expression + " AS INT)";
}

std::string SQLDialect::generate_string_repeat(const std::string& text, const std::string& count) const {
    return "REPEAT(" + text + "," + count + ")";
}

std::string SQLDialect::generate_floor_division(const std::string& dividend, const std::string& divisor) const {
    return "FLOOR(" + generate_division(dividend, divisor) + ")";
}

// The rounded quotient can be a whole number the exact one is below (2 / 0.1 is 20.0, where
// 0.1 as a double is a little more than a tenth: NumPy's 2 // 0.1 is 19). The floor n of the
// magnitudes' rounded quotient is one too many where their remainder A - n * B, kept exact, is
// below 0; with the signs apart the floor is one further down where a remainder is left (both
// operands are other than zero there, so their signs are tested apart). A quotient below 1 in
// magnitude is its own floor's test, and one from 2**53 on is a whole number as it is.
std::string SQLDialect::exact_float_floor_quotient(const std::string& dividend, const std::string& divisor,
                                                   const std::string& otherwise) const {
    const std::string& a = dividend;
    const std::string& b = divisor;
    const std::string real = groupby_float_type();
    const std::string A = "ABS(CAST(" + a + " AS " + real + "))";
    const std::string B = "ABS(CAST(" + b + " AS " + real + "))";
    const std::string truncated = "FLOOR(" + A + " / " + B + ")";
    const std::string rest = magnitude_remainder(A, B, truncated);
    const std::string whole = "(" + truncated + " - CASE WHEN " + rest + " < 0 THEN 1 ELSE 0 END)";
    const std::string left = "CASE WHEN " + rest + " < 0 THEN " + rest + " + " + B + " ELSE " + rest + " END";
    const std::string applies = float_is_finite(a) + " AND " + float_is_finite(b) + " AND " + b + " <> 0 AND " + A +
                                " >= " + B + " AND " + A + " / " + B + " < 9007199254740992 AND " + B + " <= 1e300";
    const std::string signs_differ = "(" + a + " < 0 AND " + b + " > 0 OR " + a + " > 0 AND " + b + " < 0)";
    return "CASE WHEN " + applies + " THEN CASE WHEN " + signs_differ + " THEN -" + whole +
           " - CASE WHEN " + left + " <> 0 THEN 1 ELSE 0 END ELSE " + whole + " END ELSE " + otherwise + " END";
}

std::string SQLDialect::generate_integer_floor_division(const std::string& dividend, const std::string& divisor) const {
    return "(" + truncated_integer_quotient(dividend, divisor) + " - CASE WHEN " + remainder(dividend, divisor) +
           " <> 0 AND (" + dividend + " < 0) <> (" + divisor + " < 0) THEN 1 ELSE 0 END)";
}

// NumPy's remainder takes the divisor's sign: one of the dividend's other sign is moved by the
// divisor, which it is less than in magnitude (so no sum passes the operands' range). The signs
// are tested apart, as SQL that compares no two truths reads them.
std::string SQLDialect::generate_integer_remainder(const std::string& dividend, const std::string& divisor) const {
    const std::string rest = remainder(dividend, divisor);
    return "(CASE WHEN " + rest + " < 0 AND " + divisor + " > 0 OR " + rest + " > 0 AND " + divisor + " < 0 THEN " +
           rest + " + " + divisor + " ELSE " + rest + " END)";
}

// The remainder of MOD takes the dividend's sign: what is left once it is taken away divides
// exactly.
std::string SQLDialect::truncated_integer_quotient(const std::string& dividend, const std::string& divisor) const {
    return "((" + dividend + " - " + remainder(dividend, divisor) + ") / " + divisor + ")";
}

std::string SQLDialect::remainder(const std::string& dividend, const std::string& divisor) const {
    return "MOD(" + dividend + ", " + divisor + ")";
}

std::string SQLDialect::generate_modulo(const std::string& dividend, const std::string& divisor) const {
    return "(" + dividend + " - " + divisor + " * " + generate_floor_division(dividend, divisor) + ")";
}

// The matrix product. An operand's cells are its rows crossed with the list of its column names
// (positions written as text), each cell picked by its name: the row is the order value (a
// position), the column the name's position; a transposed operand swaps the two. Missing values
// stay cells, so that a missing factor leaves its product missing, as NumPy's NaN does.
std::string SQLDialect::cells_picked_by_column_name(const std::string& input_node_query,
                                                    const std::vector<std::string>& input_query_cols,
                                                    bool transposed) const {
    const std::string order = "MARLIX_OPERAND." + format_name("_MARLIX_ROW_NUMBER_");
    std::vector<std::vector<std::string>> names;
    std::vector<std::string> cases;
    for (const auto& name : input_query_cols) {
        const std::string text = format_value(Value(name));
        names.push_back({text});
        cases.push_back("WHEN " + text + " THEN MARLIX_OPERAND." + format_name(name));
    }
    const std::string position = "CAST(MARLIX_CELLS.C_NAME AS " + bigint_type() + ")";
    return "SELECT " + (transposed ? position : order) + " AS R, " + (transposed ? order : position) +
           " AS C, CASE MARLIX_CELLS.C_NAME " + join(cases, " ") + " END AS V FROM (" + input_node_query +
           ") AS MARLIX_OPERAND CROSS JOIN " + values_table(names, "MARLIX_CELLS", {"C_NAME"});
}

std::string SQLDialect::summed_products(const std::string& product) const {
    const std::string sum = "SUM(" + product + ")";
    return "CASE WHEN COUNT(*) = COUNT(" + product + ") AND NOT (" + float_is_nan(sum) + ") THEN " + sum + " END";
}

// Both cell lists hold positions as integers: the left column meets the right row.
std::string SQLDialect::summed_cell_products(const std::string& left_table, const std::string& right_table) const {
    return "SELECT LEFT_TABLE.R AS R, RIGHT_TABLE.C AS C, " + summed_products("LEFT_TABLE.V * RIGHT_TABLE.V") +
           " AS V FROM (" + left_table + ") AS LEFT_TABLE INNER JOIN (" + right_table +
           ") AS RIGHT_TABLE ON LEFT_TABLE.C = RIGHT_TABLE.R GROUP BY LEFT_TABLE.R, RIGHT_TABLE.C";
}

std::string SQLDialect::cell_products_as_frame(const std::string& input_query,
                                               const std::vector<std::string>& output_columns) const {
    std::vector<std::string> items{"MATMUL.R AS " + format_name("_MARLIX_ROW_NUMBER_"),
                                   "MATMUL.R AS " + format_name("_MARLIX_ROW_LABELS_")};
    for (size_t position = 0; position < output_columns.size(); ++position) {
        items.push_back("MAX(CASE WHEN MATMUL.C = " + std::to_string(position) + " THEN MATMUL.V END) AS " +
                        format_name(output_columns[position]));
    }
    return "SELECT " + join(items, ", ") + " FROM (" + input_query + ") AS MATMUL GROUP BY MATMUL.R";
}

}  // namespace marlix
