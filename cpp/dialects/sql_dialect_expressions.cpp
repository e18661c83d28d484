// Small column expressions: arithmetic, bitwise, coalesce, negation, cut, null-safe equality,
// the row-value predicates, and the datetime format conversion.

#include "model/text.h"
#include "sql_dialect.h"

namespace marlix {

// Assembles small SQL expressions as text, with plain templates for operators and longer builders
// for rounding, binning, row filters and datetime formats. Operands follow two conventions:
// methods that take a column name pass it through a name formatter, while the two-operand
// templates insert their arguments unchanged and expect finished SQL. Literals are rendered by the
// value formatters. Input that the binning and format builders cannot express raises an error
// instead of producing partial SQL.
std::string SQLDialect::generate_abs(const std::string& col) const { return "ABS(" + format_name(col) + ")"; }

// pandas rounds half to even (NumPy's rint of the value scaled by 10**decimals); SQL's ROUND
// rounds half away from zero. A tie is rounded as twice the rounded half.
std::string SQLDialect::generate_round(const std::string& col, int64_t decimals) const {
    // The exponent is kept non-negative, and the direction is chosen by dividing or multiplying
    // below. For decimals = -2 the scale is 1e2: 250 becomes 2.5, rounds to 2 and is multiplied
    // back to 200.
    std::string scale = "1e" + std::to_string(decimals < 0 ? -decimals : decimals);
    std::string scaled = "(" + format_name(col) + (decimals < 0 ? " / " : " * ") + scale + ")";
    // The difference from FLOOR is 0.5 exactly at a tie, also for negative numbers: -2.5 - (-3) =
    // 0.5. A tie of 2.5 becomes 2 * ROUND(1.25) = 2, and 3.5 becomes 2 * ROUND(1.75) = 4. Halving
    // moves the value off the tie, so the engine's own tie rule no longer matters.
    std::string rounded = "(CASE WHEN " + scaled + " - FLOOR(" + scaled + ") = 0.5 THEN 2 * ROUND(" + scaled +
                          " / 2) ELSE ROUND(" + scaled + ") END)";
    return "(" + rounded + (decimals < 0 ? " * " : " / ") + scale + ")";
}

std::string SQLDialect::generate_bitwise_and(const std::string& op_1, const std::string& op_2) const {
    return "BITAND(" + op_1 + "," + op_2 + ")";
}

std::string SQLDialect::generate_bitwise_or(const std::string& op_1, const std::string& op_2) const {
    return "BITOR(" + op_1 + "," + op_2 + ")";
}

std::string SQLDialect::generate_bitwise_xor(const std::string& op_1, const std::string& op_2) const {
    return "BITXOR(" + op_1 + "," + op_2 + ")";
}

std::string SQLDialect::generate_false_if_null(const std::string& condition) const {
    // A comparison with NULL yields NULL in SQL; this turns it into FALSE, so the result can be
    // negated or stored as a two-valued boolean.
    return "IFNULL(" + condition + ", FALSE)";
}

std::string SQLDialect::generate_integer_result(const std::string& expression) const {
    return "CAST(" + expression + " AS BIGINT)";
}

std::string SQLDialect::generate_string_concat(const std::string& left, const std::string& right) const {
    return "CONCAT(" + left + "," + right + ")";
}

std::string SQLDialect::generate_division(const std::string& dividend, const std::string& divisor) const {
    // The operands get no parentheses here, so a compound one must bring its own: a + b divided by
    // c would otherwise read as a + b / c.
    return dividend + " / " + divisor;
}

std::string SQLDialect::generate_power(const std::string& base, const std::string& exponent) const {
    return "POW(" + base + "," + exponent + ")";
}

// Unlike the two-operand bitwise templates, this takes a column name and formats it, so a finished
// expression must not be passed.
std::string SQLDialect::generate_bitwise_negation(const std::string& op) const { return "~" + format_name(op); }

std::string SQLDialect::generate_boolean_negation(const std::string& op) const {
    // The argument is a column name too. NOT of NULL stays NULL, so null rows do not become true.
    return "NOT (" + format_name(op) + ")";
}

std::string SQLDialect::generate_coalesce(const std::vector<std::string>& column_list) const {
    // The order of column_list is the priority: each row takes the first column in it that is not
    // NULL.
    return "COALESCE(" + join(format_names_list(column_list), ", ") + ")";
}

std::string SQLDialect::generate_equal_null_predicate(const std::string& lhs, const std::string& rhs) const {
    // Two NULLs compare as equal and a NULL against a value as different, so the result is true or
    // false but not NULL, unlike with the = operator.
    return lhs + " IS NOT DISTINCT FROM " + rhs;
}

namespace {

// Returns a reference into the given value, which must outlive its use. The second argument only
// names the offending parameter in the error message.
const std::vector<Value>& list_items(const Value& value, std::string_view what) {
    if (!value.is_list()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         std::string(what) + " must be a list, got " + value.kind_name());
    }
    return value.items();
}

}  // namespace

std::string SQLDialect::generate_cut_expression(const std::string& column_name, const Value& categories,
                                                const Value& bins, bool include_lowest) const {
    const auto& edges = list_items(bins, "cut() bins");
    // Two edges are the least that enclose a bin, and the check also guards the read of edges[0]
    // below.
    if (edges.size() < 2) {
        raise_not_implemented(ErrorCode::CUT_BINS_LESS_THAN_2_NOT_SUPPORTED, "cut() does not support bins < 2");
    }
    const auto& labels = list_items(categories, "cut() categories");
    std::string formatted_name = format_name(column_name);
    // Values at or below the first edge (below it with include_lowest) belong to no bin, as in
    // pandas; the first branch that holds wins.
    std::vector<std::string> branches = {"WHEN " + formatted_name + (include_lowest ? " < " : " <= ") +
                                         format_value_by_type(edges[0]) + " THEN NULL"};
    // Label i - 1 belongs to the bin that ends at edge i, and the loop stops when either list runs
    // out. With edges 0, 10, 20 and labels low, high, the value 10 gives low, 15 gives high and 25
    // reaches ELSE NULL. Only the upper edge is tested, so the edges must ascend. With
    // include_lowest the value 0 passes the first branch and gets low.
    for (size_t i = 1; i < edges.size() && i - 1 < labels.size(); ++i) {
        branches.push_back("WHEN " + formatted_name + " <= " + format_value_by_type(edges[i]) + " THEN " +
                           format_value_by_type(labels[i - 1]));
    }
    return "\n            CASE\n                " + join(branches, " ") + "\n                ELSE NULL\n            END\n        ";
}

std::string SQLDialect::generate_row_ge_value_predicate(const std::string& column_name, const Value& value) const {
    // The column is cast to the kind of the bound, so both sides are compared as one type. The
    // result is a complete WHERE clause, not a condition to join to another one.
    std::string name = format_name_cast_to_type(column_name, value.kind_name());
    std::string literal = format_value_by_type(value);
    return "\n            WHERE " + name + "\n            >= " + literal + "\n            ";
}

std::string SQLDialect::generate_row_le_value_predicate(const std::string& column_name, const Value& value) const {
    // The same cast rule applies as for the lower bound; the bound itself is included, and rows
    // with NULL in the column drop out.
    std::string name = format_name_cast_to_type(column_name, value.kind_name());
    std::string literal = format_value_by_type(value);
    return "\n            WHERE " + name + "\n            <= " + literal + "\n            ";
}

// Each comparison casts the column by the type of its own bound.
std::string SQLDialect::generate_row_between_inclusive_predicate(const std::string& column_name,
                                                                 const Value& value_start,
                                                                 const Value& value_stop) const {
    std::string start = format_value_by_type(value_start);
    std::string stop = format_value_by_type(value_stop);
    // Both ends are kept: bounds 3 and 7 select 3 and 7 themselves. The upper test is written
    // first, which does not affect the result.
    return "\n            WHERE " + format_name_cast_to_type(column_name, value_stop.kind_name()) + "\n            <= " +
           stop + "\n            AND " + format_name_cast_to_type(column_name, value_start.kind_name()) +
           "\n            >= " + start + "\n            ";
}

std::string SQLDialect::generate_pandas_timestamp_to_date(const Value& timestamp) const {
    return "DATE(" + format_value(timestamp) + ")";
}

std::string SQLDialect::pandas_datetime_format_to_db_datetime_format(const std::string& pandas_format) const {
    static constexpr std::string_view separators = "/- :.,";
    std::string out;
    for (size_t i = 0; i < pandas_format.size(); ++i) {
        char c = pandas_format[i];
        // Separators are copied unchanged, so %Y-%m-%d becomes yyyy-mm-dd and %H:%M becomes
        // hh24:mi.
        if (separators.find(c) != std::string_view::npos) {
            out += c;
            continue;
        }
        // The percent sign produces no output of its own; the letter after it looks back to check
        // that it was there.
        if (c == '%') continue;
        const char* translation = nullptr;
        // Case matters: m is the month and M the minute, which the database format spells mm and
        // mi.
        switch (c) {
            case 'm': translation = "mm"; break;
            case 'd': translation = "dd"; break;
            case 'y': translation = "yy"; break;
            case 'Y': translation = "yyyy"; break;
            case 'H': translation = "hh24"; break;
            case 'M': translation = "mi"; break;
            case 'S': translation = "ss"; break;
            case 'f': translation = "ff9"; break;
            case 'z': translation = "TZHTZM"; break;
            default: break;
        }
        if (translation) {
            // A known letter without a percent sign directly before it is malformed input, so a
            // bare Y raises. The test for i == 0 keeps the look-back from reading before the text.
            if (i == 0 || pandas_format[i - 1] != '%') {
                raise_type_error(ErrorCode::DATETIME_FORMAT_STRING_INVALID,
                                 "to_datetime() has invalid format parameter!");
            }
            out += translation;
            continue;
        }
        // Name the whole character, also when it takes several bytes.
        size_t length = 1;
        // UTF-8 continuation bytes have 10 as their top two bits. For the bytes C3 A9 the second
        // one matches, so length becomes 2 and the message shows a whole character.
        while (i + length < pandas_format.size() && (static_cast<unsigned char>(pandas_format[i + length]) & 0xC0) == 0x80) {
            ++length;
        }
        raise_not_implemented(ErrorCode::DATETIME_FORMAT_STRING_NOT_SUPPORTED,
                              pandas_format.substr(i, length) + " not yet supported in to_datetime() format parameter!");
    }
    return out;
}

}  // namespace marlix
