// The SQL Server dialect: the `.str` methods T-SQL can write without a regular expression.
//
// Text compares under the database's collation, which usually ignores case, and '=' ignores
// trailing blanks under any collation: a search is made under a binary collation, which
// matches code points as Python does, and texts are compared as their bytes. LEN leaves out trailing blanks, so a length is taken of
// the text with one more character. Counts of characters assume a collation that reads a
// supplementary character as one (the _SC and _UTF8 collations), as Python counts code points.
// SQL Server 2017 has no GREATEST/LEAST: bounds are chosen with IIF. REPLICATE cuts its result
// at 8000 bytes unless its text is of the MAX type: fill texts are cast to it.

#include "dialects/base/map_arguments.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/text.h"
#include "model/unicode_classes.h"

namespace marlix {

namespace {

using namespace map_arguments;

std::string length_of(const std::string& text) { return "(LEN(" + text + " + N'x') - 1)"; }

std::string binary(const std::string& text) { return text + " COLLATE Latin1_General_100_BIN2"; }

std::string greatest(const std::string& a, const std::string& b) { return "IIF(" + a + " > " + b + ", " + a + ", " + b + ")"; }

std::string least(const std::string& a, const std::string& b) { return "IIF(" + a + " < " + b + ", " + a + ", " + b + ")"; }

int64_t code_points(const std::string& text) { return static_cast<int64_t>(unicode::code_point_count(text)); }

// Python's bound of a slice or a search range over a text of `length` characters.
std::string bound(const std::optional<int64_t>& value, const std::string& length, const std::string& absent) {
    if (!value) return absent;
    if (*value >= 0) return least(number(*value), length);
    return greatest(number(*value) + " + " + length, "0");
}

// The characters [start, stop) of `c` (positions from 0), empty where stop is not past start.
std::string characters_between(const std::string& c, const std::string& start, const std::string& stop) {
    return "IIF(" + stop + " > " + start + ", SUBSTRING(" + c + ", " + start + " + 1, " + stop + " - " + start +
           "), N'')";
}

}  // namespace

std::string mssql_dialect::text_bytes(const std::string& text) {
    return "CAST(CAST(" + text + " AS NVARCHAR(MAX)) AS VARBINARY(MAX))";
}

std::string mssql_dialect::text_value(const std::string& text) const { return format_template_value(Value(text)); }

// --- search and element access ---------------------------------------------------------------

std::string mssql_dialect::search(const Value& params_list, bool last, std::string_view op) const {
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    const std::string& sub = text(a[1], op, "the substring");
    const std::string length = length_of(c);
    // A start past the end is not drawn back to it: nothing is found there, not even "".
    const int64_t start = a[2].is_null() ? 0 : whole(a[2], op, "start");
    const std::string s = start >= 0 ? number(start) : greatest(number(start) + " + " + length, "0");
    const std::string e = bound(optional_whole(a[3], op, "end"), length, length);
    const std::string n = number(code_points(sub));
    const std::string span = "(" + e + " - " + s + ")";
    // An empty substring is found at the first position searched, or at its end searching back.
    if (sub.empty()) return null_safe(c, "IIF(" + span + " < 0, -1, " + (last ? e : s) + ")");
    const std::string range = "SUBSTRING(" + c + ", " + s + " + 1, " + span + ")";
    std::string found, at;
    if (!last) {
        found = "CHARINDEX(" + binary(text_value(sub)) + ", " + binary(range) + ")";
        at = s + " + " + found + " - 1";
    } else {
        // The last occurrence is the first one in the reversed text.
        found = "CHARINDEX(" + binary("REVERSE(" + text_value(sub) + ")") + ", " + binary("REVERSE(" + range + ")") + ")";
        at = s + " + " + span + " - " + found + " - " + n + " + 1";
    }
    return null_safe(c, "CASE WHEN " + span + " < " + n + " THEN -1 WHEN " + found + " = 0 THEN -1 ELSE " + at + " END");
}

std::string mssql_dialect::generate_str_find(const Value& params_list) const {
    return search(params_list, false, "str.find()");
}

std::string mssql_dialect::generate_str_rfind(const Value& params_list) const {
    return search(params_list, true, "str.rfind()");
}

std::string mssql_dialect::generate_str_get(const Value& params_list) const {
    constexpr std::string_view op = "str.get()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    const int64_t i = whole(a[1], op, "the position");
    const std::string length = length_of(c);
    // A position past either end gives a missing value, as pandas does.
    if (i >= 0) return "CASE WHEN " + length + " > " + number(i) + " THEN SUBSTRING(" + c + ", " + number(i + 1) + ", 1) END";
    return "CASE WHEN " + length + " >= " + number(-i) + " THEN SUBSTRING(" + c + ", " + length + " + " + number(i + 1) +
           ", 1) END";
}

std::string mssql_dialect::generate_str_slice(const Value& params_list) const {
    constexpr std::string_view op = "str.slice()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    const int64_t step = a[3].is_null() ? 1 : whole(a[3], op, "step");
    if (step == 0) raise_value_error(ErrorCode::STR_INVALID_ARGUMENT, "slice step cannot be zero");
    if (step != 1) not_carried_out(op, "with a step other than 1 on SQL Server");
    const std::string length = length_of(c);
    const std::string s = bound(optional_whole(a[1], op, "start"), length, "0");
    const std::string e = bound(optional_whole(a[2], op, "stop"), length, length);
    return null_safe(c, characters_between(c, s, e));
}

// --- padding ------------------------------------------------------------------------------------

std::string mssql_dialect::padded(const Value& params_list, char side, std::string_view op) const {
    auto a = arguments(params_list, 3, op);
    const std::string& c = a.column();
    const int64_t width = whole(a[1], op, "width");
    const std::string& fill = text(a[2], op, "the fill character");
    if (code_points(fill) != 1) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, std::string(op) + ": fillchar must be a character, not str");
    }
    const std::string w = number(width);
    const std::string length = length_of(c);
    auto fills = [&](const std::string& count) {
        return "REPLICATE(CAST(" + text_value(fill) + " AS NVARCHAR(MAX)), " + count + ")";
    };
    const std::string margin = "(" + w + " - " + length + ")";
    std::string out;
    if (side == 'l') out = c + " + " + fills(margin);
    if (side == 'r') out = fills(margin) + " + " + c;
    if (side == 'c') {
        // Python puts margin // 2 + (margin & width & 1) fill characters on the left.
        const std::string left = "(CAST(FLOOR(" + margin + " / 2.0) AS BIGINT) + (" + margin + " & " + w + " & 1))";
        out = fills(left) + " + " + c + " + " + fills(margin + " - " + left);
    }
    return "CASE WHEN " + length + " >= " + w + " THEN " + c + " ELSE " + out + " END";
}

std::string mssql_dialect::generate_str_ljust(const Value& params_list) const { return padded(params_list, 'l', "str.ljust()"); }

std::string mssql_dialect::generate_str_rjust(const Value& params_list) const { return padded(params_list, 'r', "str.rjust()"); }

std::string mssql_dialect::generate_str_center(const Value& params_list) const {
    return padded(params_list, 'c', "str.center()");
}

std::string mssql_dialect::generate_str_zfill(const Value& params_list) const {
    constexpr std::string_view op = "str.zfill()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    const std::string w = number(whole(a[1], op, "width"));
    const std::string length = length_of(c);
    const std::string zeros = "REPLICATE(CAST(N'0' AS NVARCHAR(MAX)), " + w + " - " + length + ")";
    // Python's zfill puts the zeros after a leading sign.
    return "CASE WHEN " + length + " >= " + w + " THEN " + c + " WHEN LEFT(" + c + ", 1) IN (N'+', N'-') THEN LEFT(" + c +
           ", 1) + " + zeros + " + SUBSTRING(" + c + ", 2, " + length + ") ELSE " + zeros + " + " + c + " END";
}

// --- affixes and repetition ----------------------------------------------------------------------

std::string mssql_dialect::generate_str_removeprefix(const Value& params_list) const {
    constexpr std::string_view op = "str.removeprefix()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    const std::string& prefix = text(a[1], op, "the prefix");
    if (prefix.empty()) return c;
    const std::string n = number(code_points(prefix));
    return "CASE WHEN " + text_bytes("LEFT(" + c + ", " + n + ")") + " = " + text_bytes(text_value(prefix)) +
           " THEN SUBSTRING(" + c + ", " + n + " + 1, " + length_of(c) + ") ELSE " + c + " END";
}

std::string mssql_dialect::generate_str_removesuffix(const Value& params_list) const {
    constexpr std::string_view op = "str.removesuffix()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    const std::string& suffix = text(a[1], op, "the suffix");
    if (suffix.empty()) return c;
    const std::string n = number(code_points(suffix));
    const std::string length = length_of(c);
    return "CASE WHEN " + text_bytes("RIGHT(" + c + ", " + n + ")") + " = " + text_bytes(text_value(suffix)) + " THEN LEFT(" + c + ", " + length + " - " + n + ") ELSE " + c + " END";
}

std::string mssql_dialect::generate_str_repeat(const Value& params_list) const {
    constexpr std::string_view op = "str.repeat()";
    auto a = arguments(params_list, 2, op);
    if (a[1].is_list()) not_carried_out(op, "with a sequence of counts");
    return generate_string_repeat(a.column(), number(whole(a[1], op, "repeats")));
}

// REPLICATE gives NULL for a negative count, where Python gives the empty text.
std::string mssql_dialect::generate_string_repeat(const std::string& text, const std::string& count) const {
    return "REPLICATE(CAST(" + text + " AS NVARCHAR(MAX)), IIF(" + count + " > 0, " + count + ", 0))";
}

}  // namespace marlix
