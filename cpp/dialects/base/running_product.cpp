// The base dialect: running products as NumPy multiplies them, from running counts and sums of
// logarithms (SQL has no product aggregate), in portable SQL with the dialect's float and
// integer types, infinity, sign test, refusal, logarithm, power, remainder and rounding.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// The logarithm of 2**40: a product of whole numbers up to that size comes back exactly from
// the sum of the logarithms of its factors (rounded), one beyond it may not.
constexpr const char* kLogOfExactProducts = "27.72588722239781";

bool whole_numbers_option(const Value& agg_kwargs) {
    const Value* entry = sql_dialect_detail::option_entry(agg_kwargs, "whole_numbers");
    return entry && sql_dialect_detail::python_truth(*entry);
}

}  // namespace

std::string SQLDialect::refusal_where(const std::string&, std::string_view message) const {
    raise_not_implemented(not_built_code(), "Marlix Internal Error: " + dialect_display_name() + " refuses no value in SQL (" +
                                                std::string(message) + ")");
}

std::string SQLDialect::extreme_refused_beside_missing(const std::string& reduced, const std::string& column,
                                                       const std::string& name, const Value& agg_kwargs) const {
    if (!sql_dialect_detail::option_lists(agg_kwargs, "extremes_refused_beside_missing", name)) return reduced;
    return "CASE WHEN " +
           refusal_where("COUNT(" + column + ") > 0 AND COUNT(" + column + ") < COUNT(*)",
                         "groupby() min and max of a group holding missing values beside texts, dates or bytes, "
                         "which pandas fails to compare, are not supported") +
           " IS NULL THEN " + reduced + " END";
}

std::string SQLDialect::sign_bit_set(const std::string& x) const {
    return "(" + x + " < 0 OR (" + x + " = 0 AND CAST(" + x + " AS TEXT) LIKE '-%'))";
}

std::string SQLDialect::running_product(const std::string& column, const std::string& over, const Value& agg_kwargs) const {
    const auto as_double = [this](const std::string& expression) {
        return "CAST(" + expression + " AS " + groupby_float_type() + ")";
    };
    if (whole_numbers_option(agg_kwargs)) {
        // A product of whole numbers as its sign (the parity of the negative values so far)
        // times the exponential of the sum of the logarithms of the magnitudes, any zero so far
        // making it 0. pandas multiplies whole numbers exactly (wrapping around past 64 bits);
        // the sum of logarithms is exact only for small products, and a larger one is refused
        // rather than answered approximately.
        const std::string sign = "CASE WHEN " + remainder("COUNT(CASE WHEN " + column + " < 0 THEN 1 END)" + over, "2") +
                                 " = 0 THEN 1 ELSE -1 END";
        const std::string logarithms = "SUM(" + natural_logarithm(as_double("ABS(NULLIF(" + column + ", 0))")) + ")" + over;
        const std::string zeros = "COUNT(CASE WHEN " + column + " = 0 THEN 1 END)" + over + " > 0";
        const std::string too_large = "NOT " + zeros + " AND " + logarithms + " > " + kLogOfExactProducts;
        return "CASE WHEN " + too_large + " THEN " +
               as_double(refusal_where(too_large, "cumprod() of whole numbers whose product passes 2**40 is not supported")) +
               " WHEN " + zeros + " THEN 0 ELSE " + rounded_to_whole(sign + " * EXP(" + logarithms + ")") + " END";
    }
    return running_float_product(as_double(column), over);
}

// NumPy's running product rounds after each factor, in the row order, which no aggregate
// repeats; it is exact wherever no step rounds. Each finite nonzero factor is an odd whole
// number m times a power of two: while the product of the m's stays below 2**40 (or one
// factor alone has m above 1), their logarithms give it back once rounded, and the power of
// two that scales it to the product's logarithm makes the product exact, as long as no partial
// product can leave the normal range (the sums of the logarithms above and below 0 bound
// them). A product beyond the range is an infinity where no partial one could fall below it
// first, and refused where the floats hold no infinity; zeros and infinities give their IEEE
// answers (the sign counting -0.0). Any other row is refused rather than answered
// approximately. Every exponential and power taken is inside a double's range, for the
// databases whose EXP and POW fail on an overflow.
std::string SQLDialect::running_float_product(const std::string& x, const std::string& over) const {
    // Typed doubles: decimal constants would make the arithmetic decimal, which has no -0.0.
    const auto as_double = [this](const std::string& expression) {
        return "CAST(" + expression + " AS " + groupby_float_type() + ")";
    };
    const std::string two = as_double("2");
    const std::string ln2 = natural_logarithm(two);
    const std::optional<std::string> infinity = groupby_infinity_literal();
    const std::string magnitude = "CASE WHEN " + x + " <> 0" + (infinity ? " AND ABS(" + x + ") < " + *infinity : "") +
                                  " THEN ABS(" + x + ") END";
    // A magnitude well inside the range as a whole number below 2**55, by a power of two that
    // the logarithm estimates to within one; its odd part is m.
    const std::string inside = "CASE WHEN ABS(" + x + ") BETWEEN 1e-280 AND 1e280 THEN ABS(" + x + ") END";
    const std::string whole = "CAST(" + inside + " * " + power_of(two, "53 - FLOOR(" + natural_logarithm(inside) + " / " + ln2 + ")") +
                              " AS " + bigint_type() + ")";
    const std::string odd = as_double(whole) + " / " + as_double("(" + whole + " & (-" + whole + "))");

    const auto running = [&](const std::string& aggregate) { return aggregate + over; };
    const std::string negatives = running("COUNT(CASE WHEN " + sign_bit_set(x) + " THEN 1 END)");
    const std::string sign = "CASE WHEN " + remainder(negatives, "2") + " = 0 THEN " + as_double("1") + " ELSE " +
                             as_double("-1") + " END";
    const std::string zeros = running("COUNT(CASE WHEN " + x + " = 0 THEN 1 END)") + " > 0";
    const std::string logarithm = natural_logarithm(magnitude);
    const std::string logarithms = running("SUM(" + logarithm + ")");
    const std::string no_overflow = "COALESCE(" + running("SUM(" + greater_of(logarithm, "0") + ")") + ", 0) < 709";
    const std::string no_underflow = "COALESCE(" + running("SUM(" + lesser_of(logarithm, "0") + ")") + ", 0) > -708";
    const std::string uneven = running("COUNT(CASE WHEN " + odd + " > 1 THEN 1 END)");
    const std::string odd_logarithms = running("SUM(" + natural_logarithm(odd) + ")");
    const std::string exact = no_overflow + " AND " + no_underflow + " AND " + running("COUNT(" + magnitude + ")") +
                              " = " + running("COUNT(" + inside + ")") + " AND (" + uneven + " <= 1 OR " +
                              odd_logarithms + " < " + kLogOfExactProducts + ")";
    const std::string odd_product = "CASE WHEN " + uneven + " <= 1 THEN " + running("MAX(" + odd + ")") +
                                    " ELSE " + rounded_to_whole("EXP(" + odd_logarithms + ")") + " END";
    // The power of two is a normal or subnormal double: the product is normal and below 2**53.
    // Where the floats hold normal numbers only, a power below that range is taken in two steps.
    const std::string scale = rounded_to_whole("(" + logarithms + " - " + odd_logarithms + ") / " + ln2);
    const std::string product =
        floats_hold_subnormal_numbers()
            ? odd_product + " * " + power_of(two, scale)
            : "CASE WHEN " + scale + " < 0 THEN " + odd_product + " * " + power_of(two, scale + " + 53") + " * " +
                  power_of(two, "-53") + " ELSE " + odd_product + " * " + power_of(two, scale) + " END";
    const std::string refused = as_double(refusal_where(
        x + " IS NOT NULL", infinity ? "cumprod() of floats whose running product NumPy rounds is not supported"
                                     : "cumprod() of floats whose running product NumPy rounds or makes infinite is not supported"));
    const std::string past_the_range =
        infinity ? "CASE WHEN " + no_underflow + " THEN " + sign + " * " + *infinity + " ELSE " + refused + " END" : refused;
    std::string infinite_factors;
    if (infinity) {
        const std::string infinities = running("COUNT(CASE WHEN ABS(" + x + ") = " + *infinity + " THEN 1 END)") + " > 0";
        infinite_factors = " WHEN " + zeros + " AND " + infinities + " THEN " + as_double("'NaN'") + " WHEN " + infinities +
                           " THEN " + past_the_range;
    }
    return "CASE" + infinite_factors + " WHEN " + zeros + " THEN CASE WHEN " + no_overflow + " THEN " + sign + " * " +
           as_double("0") + " ELSE " + refused + " END WHEN " + logarithms + " > 710 THEN " + past_the_range + " WHEN " +
           running("COUNT(" + magnitude + ")") + " = 1 THEN " + sign + " * " + running("MAX(" + magnitude + ")") + " WHEN " +
           exact + " THEN " + sign + " * " + product + " ELSE " + refused + " END";
}

}  // namespace marlix
