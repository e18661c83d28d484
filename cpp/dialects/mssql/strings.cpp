// The SQL Server dialect: the `.str` methods T-SQL can write without a regular expression.
//
// Text compares under the database's collation, which usually ignores case, and '=' ignores
// trailing blanks under any collation: a search is made under a binary collation, which
// matches code points as Python does, and texts are compared as their bytes. LEN leaves out trailing blanks, so a length is taken of
// the text with one more character. Counts of characters assume a collation that reads a
// supplementary character as one (the _SC and _UTF8 collations), as Python counts code points.
// SQL Server 2017 has no GREATEST/LEAST: bounds are chosen with IIF. REPLICATE cuts its result
// at 8000 bytes unless its text is of the MAX type: fill texts are cast to it.

#include <algorithm>
#include <functional>

#include "dialects/base/internal.h"
#include "dialects/base/map_arguments.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/errors.h"
#include "model/python_regex.h"
#include "model/text.h"
#include "model/unicode_classes.h"

namespace marlix {

namespace {

using namespace map_args;

// The most occurrences str.replace's `n` counts (each one writes the rest of the text again).
constexpr int64_t kMostCountedReplacements = 3;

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
    // The whole text backwards is its reverse; other steps take characters apart.
    if (step == -1 && a[1].is_null() && a[2].is_null()) return "REVERSE(" + c + ")";
    const std::string length = length_of(c);
    const auto start = optional_whole(a[1], op, "start"), stop = optional_whole(a[2], op, "stop");
    if (step == 1) return null_safe(c, characters_between(c, bound(start, length, "0"), bound(stop, length, length)));
    return stepped_slice(c, start, stop, step);
}

// pandas: x[:start] + repl + x[stop:], where stop is start when x[start:stop] is empty.
std::string mssql_dialect::generate_str_slice_replace(const Value& params_list) const {
    constexpr std::string_view op = "str.slice_replace()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    const auto start = optional_whole(a[1], op, "start");
    const auto stop = optional_whole(a[2], op, "stop");
    const std::string repl = a[3].is_null() ? "" : text(a[3], op, "the replacement");
    const std::string length = length_of(c);
    const std::string s = bound(start, length, "0");
    const std::string e = bound(stop, length, length);
    const auto rest_from = [&](const std::string& at) { return "SUBSTRING(" + c + ", " + at + " + 1, " + length + ")"; };
    std::string out = (start ? "LEFT(" + c + ", " + s + ")" : "N''") + " + " + text_value(repl);
    if (stop) out += " + IIF(" + e + " <= " + s + ", " + rest_from(s) + ", " + rest_from(e) + ")";
    return null_safe(c, out);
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

std::string mssql_dialect::affix_removal(const Value& params_list, bool prefix) const {
    const std::string_view op = prefix ? "str.removeprefix()" : "str.removesuffix()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    const std::string& affix = text(a[1], op, prefix ? "the prefix" : "the suffix");
    if (affix.empty()) return c;
    const std::string n = number(code_points(affix));
    const std::string length = length_of(c);
    const std::string piece = std::string(prefix ? "LEFT(" : "RIGHT(") + c + ", " + n + ")";
    const std::string rest = prefix ? "SUBSTRING(" + c + ", " + n + " + 1, " + length + ")"
                                    : "LEFT(" + c + ", " + length + " - " + n + ")";
    return "CASE WHEN " + text_bytes(piece) + " = " + text_bytes(text_value(affix)) + " THEN " + rest + " ELSE " + c + " END";
}

std::string mssql_dialect::generate_str_removeprefix(const Value& params_list) const {
    return affix_removal(params_list, true);
}

std::string mssql_dialect::generate_str_removesuffix(const Value& params_list) const {
    return affix_removal(params_list, false);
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

namespace marlix {

namespace {

using namespace map_args;

// The characters of a pattern that matches one text only (letters and escaped characters),
// each with whether it matches ignoring case; none for any other pattern. Such a pattern is
// searched for character by character, with no regular expression.
struct LiteralCharacter {
    char32_t ch;
    bool icase;
    bool ascii;
};

std::optional<std::vector<LiteralCharacter>> literal_characters(const std::string& pattern, int64_t flags,
                                                                std::string_view op) {
    const auto parsed = pyre::parse(pattern, flags, op);
    std::vector<const pyre::Node*> nodes;
    if (parsed.root.kind == pyre::NodeKind::Literal) nodes.push_back(&parsed.root);
    else if (parsed.root.kind == pyre::NodeKind::Sequence) {
        for (const auto& child : parsed.root.children) nodes.push_back(&child);
    } else {
        return std::nullopt;
    }
    std::vector<LiteralCharacter> out;
    for (const auto* node : nodes) {
        if (node->kind != pyre::NodeKind::Literal) return std::nullopt;
        out.push_back({node->ch, node->flags.icase, node->flags.ascii});
    }
    return out;
}

// The text a pattern matches when it matches one text only, in case as written.
std::optional<std::string> plain_text(const std::string& pattern, int64_t flags, std::string_view op) {
    auto characters = literal_characters(pattern, flags, op);
    if (!characters) return std::nullopt;
    std::u32string codes;
    for (const auto& character : *characters) {
        if (character.icase) return std::nullopt;
        codes += character.ch;
    }
    return unicode::encode_utf8(codes);
}

// The characters `re` takes for one character of a pattern: under IGNORECASE those its case
// pairs with (ASCII letters only under the ASCII flag).
std::u32string matched_characters(const LiteralCharacter& character) {
    if (!character.icase) return std::u32string(1, character.ch);
    if (character.ascii) {
        const char32_t c = character.ch;
        if (c < 0x80 && ((c | 0x20) >= U'a' && (c | 0x20) <= U'z')) return {c | 0x20, c & ~char32_t(0x20)};
        return std::u32string(1, c);
    }
    return unicode::case_orbit(character.ch);
}

// A test as a bit: `na` where the text is missing (pandas' fill), else whether the test holds.
std::string bit_with_na(const std::string& c, const std::string& test, const Value& na, std::string_view op) {
    if (!na.is_null() && !na.is<bool>()) not_carried_out(op, "with `na` other than True, False or a missing value");
    const std::string missing = na.is<bool>() ? (na.as<bool>() ? "CAST(1 AS BIT)" : "CAST(0 AS BIT)") : "NULL";
    return "CASE WHEN " + c + " IS NULL THEN " + missing + " WHEN " + test + " THEN CAST(1 AS BIT) ELSE CAST(0 AS BIT) END";
}

// The text of [column, pattern, flags] whose matches are used, where the pattern is of plain
// characters: first the refusals every engine gives (a pattern that can match the empty text,
// and, where matches are listed, groups that would make tuples).
std::optional<std::string> matched_text(const Arguments& a, std::string_view op, bool listed) {
    const std::string& pat = text(a[1], op, "the pattern");
    const int64_t flags = whole(a[2], op, "flags");
    auto pattern = extent_pattern(pat, flags, op);
    if (listed && pattern.groups > 1) not_carried_out(op, "with a pattern of more than one group");
    return plain_text(pat, flags, op);
}

}  // namespace

// re.sub over a text column (DataFrame.replace with regex), pattern by pattern in turn: a
// pattern of plain characters is replaced wherever it is found, and one tied to the start of
// the text ("^" or "\\A" and plain characters) where the text begins with it.
std::string mssql_dialect::generate_regex_replace_values(const std::string& column, const Value& patterns,
                                                         const Value& values) const {
    constexpr std::string_view op = "DataFrame.replace()";
    const auto step = [&](const std::string& result, const std::string& pattern, const std::string& repl) {
        // A backslash in the replacement is a template's group or escape.
        if (repl.find('\\') != std::string::npos) refuse_regex(op);
        const auto parsed = pyre::parse(pattern, 0, op);
        const auto& children = parsed.root.children;
        const bool at_start = parsed.root.kind == pyre::NodeKind::Sequence && !children.empty() &&
                              (children[0].kind == pyre::NodeKind::TextStart ||
                               (children[0].kind == pyre::NodeKind::LineStart && !children[0].flags.multiline));
        if (at_start) {
            std::u32string prefix;
            for (size_t k = 1; k < children.size(); ++k) {
                if (children[k].kind != pyre::NodeKind::Literal || children[k].flags.icase) refuse_regex(op);
                prefix += children[k].ch;
            }
            const std::string n = number(static_cast<int64_t>(prefix.size()));
            return "CASE WHEN " + text_bytes("LEFT(" + result + ", " + n + ")") + " = " +
                   text_bytes(text_literal(unicode::encode_utf8(prefix))) + " THEN " + text_literal(repl) +
                   " + SUBSTRING(" + result + ", " + n + " + 1, " + length_of(result) + ") ELSE " + result + " END";
        }
        auto plain = plain_text(pattern, 0, op);
        // The empty pattern matches between every two characters.
        if (!plain || plain->empty()) refuse_regex(op);
        return "REPLACE(" + binary(result) + ", " + text_literal(*plain) + ", " + text_literal(repl) + ")";
    };
    return sql_dialect_detail::nested_regex_replace(*this, column, patterns, values, step);
}

// The matches of a pattern of plain characters are that text, as often as it occurs: a list
// of as many copies (the tagged record of a JSON array, as a split writes).
std::string mssql_dialect::generate_str_findall(const Value& params_list) const {
    constexpr std::string_view op = "str.findall()";
    auto a = arguments(params_list, 3, op);
    const std::string& c = a.column();
    // With several groups Python lists tuples, which no database column holds.
    auto plain = matched_text(a, op, true);
    if (!plain) refuse_regex(op);
    std::string item = "\"";
    for (unsigned char ch : *plain) {
        if (ch == '"' || ch == '\\') item += std::string("\\") + static_cast<char>(ch);
        else if (ch < 0x20) item += "\\u00" + std::string(1, "0123456789abcdef"[ch >> 4]) + "0123456789abcdef"[ch & 15];
        else item += static_cast<char>(ch);
    }
    item += "\"";
    const std::string k = occurrences(c, *plain);
    const std::string items = "IIF(" + k + " = 0, N'', " + text_value(item) + " + REPLICATE(CAST(" + text_value("," + item) +
                              " AS NVARCHAR(MAX)), " + k + " - 1))";
    return null_safe(c, text_value("{\"_marlix_python_object_type\": \"value\", \"data\": [") + " + " + items + " + " +
                            text_value("]}"));
}

void mssql_dialect::refuse_regex(std::string_view op) const {
    raise_not_implemented(not_built_code(), "SQL Server 2017 has no regular expressions: " + std::string(op) +
                                                " of a pattern is not implemented");
}

std::string mssql_dialect::generate_str_contains(const Value& params_list) const {
    constexpr std::string_view op = "str.contains()";
    auto a = arguments(params_list, 6, op);
    const std::string& c = a.column();
    const std::string& pat = text(a[1], op, "the pattern");
    const bool case_sensitive = truth(a[2]);
    const int64_t flags = whole(a[3], op, "flags");
    std::optional<std::string> plain = pat;
    if (truth(a[5])) plain = case_sensitive ? plain_text(pat, flags, op) : std::nullopt;
    if (!plain) {
        auto likes = like_patterns(pat, flags | (case_sensitive ? 0 : pyre::IGNORECASE), pyre::RegexUse::Search, op);
        if (!likes) refuse_regex(op);
        return bit_with_na(c, like_test(c, *likes), a[4], op);
    }
    // pandas compares the upper-case forms when case does not matter; CHARINDEX finds no
    // empty text, which Python finds in every text.
    const std::string sought = case_sensitive ? text_value(*plain) : "UPPER(" + text_value(*plain) + ")";
    const std::string within = case_sensitive ? c : "UPPER(" + c + ")";
    const std::string found = plain->empty() ? "1 = 1" : "CHARINDEX(" + binary(sought) + ", " + binary(within) + ") > 0";
    return bit_with_na(c, found, a[4], op);
}

// re.match and re.fullmatch of a pattern of plain characters: the text's first characters (all
// of them for fullmatch) one by one, each among the characters `re` takes for the pattern's
// character there (its case partners where case is ignored), compared as code points.
std::string mssql_dialect::anchored_test(const Value& params_list, bool full, std::string_view op) const {
    auto a = arguments(params_list, 5, op);
    const std::string& c = a.column();
    const std::string& pat = text(a[1], op, "the pattern");
    const int64_t flags = whole(a[3], op, "flags") | (truth(a[2]) ? 0 : pyre::IGNORECASE);
    auto characters = literal_characters(pat, flags, op);
    if (!characters) {
        auto likes = like_patterns(pat, flags, full ? pyre::RegexUse::FullMatch : pyre::RegexUse::Match, op);
        if (!likes) refuse_regex(op);
        return bit_with_na(c, like_test(c, *likes), a[4], op);
    }
    const std::string n = number(static_cast<int64_t>(characters->size()));
    std::vector<std::string> tests = {length_of(c) + (full ? " = " : " >= ") + n};
    for (size_t i = 0; i < characters->size(); ++i) {
        std::vector<std::string> options;
        for (char32_t member : matched_characters((*characters)[i])) options.push_back(text_value(unicode::encode_utf8(member)));
        tests.push_back(binary("SUBSTRING(" + c + ", " + number(static_cast<int64_t>(i) + 1) + ", 1)") + " IN (" +
                        join(options, ", ") + ")");
    }
    return bit_with_na(c, join(tests, " AND "), a[4], op);
}

std::string mssql_dialect::generate_str_match(const Value& params_list) const {
    return anchored_test(params_list, false, "str.match()");
}

std::string mssql_dialect::generate_str_fullmatch(const Value& params_list) const {
    return anchored_test(params_list, true, "str.fullmatch()");
}

std::string mssql_dialect::generate_str_count(const Value& params_list) const {
    constexpr std::string_view op = "str.count()";
    auto a = arguments(params_list, 3, op);
    const std::string& c = a.column();
    auto plain = matched_text(a, op, false);
    if (!plain) refuse_regex(op);
    return null_safe(c, occurrences(c, *plain));
}

// The characters the occurrences take up, divided by the length of one: REPLACE takes them
// from the left without overlaps, as Python counts them. (The quotient has no remainder.)
std::string mssql_dialect::occurrences(const std::string& c, const std::string& plain) const {
    const std::string taken = "(" + length_of(c) + " - " + length_of("REPLACE(" + binary(c) + ", " + text_value(plain) + ", N'')") + ")";
    const int64_t n = code_points(plain);
    return n == 1 ? taken : "CAST(" + taken + " / " + number(n) + " AS BIGINT)";
}

std::string mssql_dialect::generate_str_replace(const Value& params_list) const {
    constexpr std::string_view op = "str.replace()";
    auto a = arguments(params_list, 7, op);
    const std::string& c = a.column();
    if (a[2].is<Opaque>() && a[2].as<Opaque>().callable) {
        raise_not_implemented(ErrorCode::POSTGRES_STR_REPLACE_CALLABLE_REPL_NOT_IMPLEMENTED,
                              "str.replace() does not support callable `repl` param yet");
    }
    if (a[1].is<Regex>()) {
        raise_not_implemented(ErrorCode::POSTGRES_STR_REPLACE_COMPILED_REGEX_NOT_IMPLEMENTED,
                              "str.replace() does not support compiled regex for `pat` param yet");
    }
    const std::string& pat = text(a[1], op, "the pattern");
    const std::string& repl = text(a[2], op, "the replacement");
    int64_t n = whole(a[3], op, "n");
    const bool case_sensitive = a[4].is_null() || truth(a[4]);
    const int64_t flags = whole(a[5], op, "flags");
    std::optional<std::string> plain = pat;
    if (truth(a[6]) || flags != 0 || !case_sensitive) {
        // re.sub: a template replacement, and a count of 0 or less replaces every match.
        if (n == 0) n = -1;
        const bool template_free = repl.find('\\') == std::string::npos;
        plain = case_sensitive && template_free ? plain_text(pat, flags, op) : std::nullopt;
        auto one = literal_characters(pat, flags | (case_sensitive ? 0 : pyre::IGNORECASE), op);
        if (!plain && template_free && n < 0 && one && one->size() == 1) {
            // Every character `re` takes for the one of the pattern becomes that one, which is
            // then replaced wherever it stands.
            const std::u32string members = matched_characters(one->front());
            const std::u32string into(members.size(), one->front().ch);
            return "REPLACE(TRANSLATE(" + binary(c) + ", " + text_value(unicode::encode_utf8(members)) + ", " +
                   text_value(unicode::encode_utf8(into)) + "), " + text_value(unicode::encode_utf8(one->front().ch)) +
                   ", " + text_value(repl) + ")";
        }
        if (!plain) refuse_regex(op);
    }
    // Python's str.replace: a count of 0 replaces nothing, a negative one everything.
    if (n == 0) return c;
    if (plain->empty()) {
        // The empty pattern is found before each character and at the end: the replacement
        // goes before each of the first n characters, and at the end when n passes them all.
        const std::string r = text_value(repl);
        const std::string ch = "SUBSTRING(" + c + ", marlix_p + 1, 1)";
        if (n < 0) return null_safe(c, r + " + " + joined_by_position(c, ch + " + " + r, "", ""));
        return null_safe(c, joined_by_position(c, "IIF(marlix_p < " + number(n) + ", " + r + ", N'') + " + ch, "", "") +
                                " + IIF(" + length_of(c) + " < " + number(n) + ", " + r + ", N'')");
    }
    if (n < 0) return "REPLACE(" + binary(c) + ", " + text_value(*plain) + ", " + text_value(repl) + ")";
    // The first n occurrences, each found in the rest after the one before: every level writes
    // the rest several times over, so n is kept small.
    if (n > kMostCountedReplacements) {
        not_carried_out(op, "with `n` above " + number(kMostCountedReplacements) + " on SQL Server");
    }
    const std::string sought = binary(text_value(*plain));
    const std::string width = number(code_points(*plain));
    std::function<std::string(const std::string&, int64_t)> replaced = [&](const std::string& t, int64_t left) {
        if (left == 0) return t;
        const std::string at = "CHARINDEX(" + sought + ", " + binary(t) + ")";
        return "IIF(" + at + " = 0, " + t + ", LEFT(" + t + ", " + at + " - 1) + " + text_value(repl) + " + " +
               replaced("SUBSTRING(" + t + ", " + at + " + " + width + ", " + length_of(t) + ")", left - 1) + ")";
    };
    return null_safe(c, replaced(c, n));
}

// --- case maps ---------------------------------------------------------------------------------
//
// SQL Server's UPPER and LOWER map each character to one character, and know no final sigma;
// Python maps some characters to several (upper() of the sharp s is SS, of a ligature its
// letters, of a Greek letter with a subscript iota two letters; lower() of the dotted capital I
// is i and a combining dot), titles some otherwise than it upper-cases them, and lowers a
// capital sigma at a word's end to the final sigma. Those characters are mapped by Python's
// tables first (under a binary collation, which tells each character apart); a text holding a
// capital sigma is refused where a map lowers it, never mapped otherwise than Python maps it.

namespace {

// The characters Python's upper() maps to several, as ranges of UTF-16 code units in a LIKE set.
constexpr const char* kUpperToSeveral =
    "\xc3\x9f\xc5\x89\xc7\xb0\xce\x90\xce\xb0\xd6\x87\xe1\xba\x96-\xe1\xba\x9a\xe1\xbd\x90"
    "\xe1\xbd\x92\xe1\xbd\x94\xe1\xbd\x96\xe1\xbe\x80-\xe1\xbe\xaf\xe1\xbe\xb2-\xe1\xbe\xb4"
    "\xe1\xbe\xb6-\xe1\xbe\xb7\xe1\xbe\xbc\xe1\xbf\x82-\xe1\xbf\x84\xe1\xbf\x86-\xe1\xbf\x87"
    "\xe1\xbf\x8c\xe1\xbf\x92-\xe1\xbf\x93\xe1\xbf\x96-\xe1\xbf\x97\xe1\xbf\xa2-\xe1\xbf\xa4"
    "\xe1\xbf\xa6-\xe1\xbf\xa7\xe1\xbf\xb2-\xe1\xbf\xb4\xe1\xbf\xb6-\xe1\xbf\xb7\xe1\xbf\xbc"
    "\xef\xac\x80-\xef\xac\x86\xef\xac\x93-\xef\xac\x97";

// The capital sigma, final or not by its place in a word.
constexpr const char* kCapitalSigma = "\xce\xa3";

// The letters of title case (U+01C5, U+01C8, U+01CB, U+01F2): neither upper nor lower case to
// Python, though UPPER and LOWER change them.
constexpr const char* kTitleCase = "\xc7\x85\xc7\x88\xc7\x8b\xc7\xb2";

}  // namespace

std::string mssql_dialect::unless_holding(const std::string& column, const std::string& mapped, std::string_view op,
                                          std::string_view characters) const {
    const std::string refusal = "CAST(CAST(IIF(" + column + " IS NULL, NULL, " +
                                text_value(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED,
                                                         std::string(op) + " of a text holding a character SQL "
                                                         "Server maps otherwise than Python (a capital sigma, whose "
                                                         "final form LOWER does not give) is not supported")) +
                                ") AS INT) AS NVARCHAR(MAX))";
    return "CASE WHEN " + holding_any(column, std::string(characters)) + " THEN " + refusal + " ELSE " + mapped + " END";
}

std::string mssql_dialect::holding_any(const std::string& column, const std::string& characters) const {
    return column + " COLLATE Latin1_General_100_BIN2 LIKE " + text_value("%[" + characters + "]%") + " ESCAPE N'!'";
}

std::string mssql_dialect::lowered(const std::string& expr) const {
    return "LOWER(" + special_case_replaced(binary(expr), unicode::special_lower) + ")";
}

std::string mssql_dialect::title_cased(const std::string& ch) const {
    return special_case_of(binary(ch), unicode::special_title, "UPPER(" + ch + ")");
}

// Each character in the other case: one its upper case leaves as it is lowered, one its lower
// case leaves raised (compared by code point), any other (a letter of title case) kept; those
// that swap to several by Python's table.
std::string mssql_dialect::generate_str_swapcase(const Value& params_list) const {
    constexpr std::string_view op = "str.swapcase()";
    const std::string& c = arguments(params_list, 1, op).column();
    static const std::vector<unicode::CaseMapping> to_several = [] {
        std::vector<unicode::CaseMapping> out;
        for (const auto& mapping : unicode::swapped_case) {
            if (unicode::code_point_count(mapping.text) > 1) out.push_back(mapping);
        }
        return out;
    }();
    const std::string ch = "SUBSTRING(" + c + ", marlix_p + 1, 1)";
    const std::string swapped =
        special_case_of(binary(ch), to_several,
                        "CASE WHEN " + binary(ch) + " = UPPER(" + ch + ") THEN LOWER(" + ch + ") WHEN " + binary(ch) +
                            " = LOWER(" + ch + ") THEN UPPER(" + ch + ") ELSE " + ch + " END");
    return unless_holding(c, joined_by_position(c, swapped, "", ""), op, kCapitalSigma);
}

std::string mssql_dialect::generate_str_upper(const Value& params_list) const {
    const std::string& c = arguments(params_list, 1, "str.upper()").column();
    // A text holding a character Python maps to several is mapped character by character: a
    // REPLACE of each such character would nest a hundred deep.
    const std::string ch = "SUBSTRING(" + c + ", marlix_p + 1, 1)";
    return "CASE WHEN " + holding_any(c, kUpperToSeveral) + " THEN " +
           joined_by_position(c, special_case_of(binary(ch), unicode::special_upper, "UPPER(" + ch + ")"), "", "") +
           " ELSE UPPER(" + c + ") END";
}

std::string mssql_dialect::generate_str_lower(const Value& params_list) const {
    constexpr std::string_view op = "str.lower()";
    const std::string& c = arguments(params_list, 1, op).column();
    return unless_holding(c, lowered(c), op, kCapitalSigma);
}

std::string mssql_dialect::generate_str_capitalize(const Value& params_list) const {
    constexpr std::string_view op = "str.capitalize()";
    const std::string& c = arguments(params_list, 1, op).column();
    return unless_holding(c, title_cased("LEFT(" + c + ", 1)") + " + " + lowered("SUBSTRING(" + c + ", 2, " + length_of(c) + ")"),
                          op, kCapitalSigma);
}

// TRIM of given characters is SQL Server 2017's; LTRIM and RTRIM take them only from 2022.
std::string mssql_dialect::generate_str_strip(const Value& params_list) const {
    constexpr std::string_view op = "str.strip()";
    auto a = arguments(params_list, 2, op);
    const std::string chars = a[1].is_null() ? sql_dialect_detail::python_whitespace().text() : text(a[1], op, "the characters");
    if (chars.empty()) return a.column();
    return "TRIM(" + text_value(chars) + " FROM " + binary(a.column()) + ")";
}

std::string mssql_dialect::generate_str_isspace(const Value& params_list) const {
    const std::string& c = arguments(params_list, 1, "str.isspace()").column();
    return "CASE WHEN " + c + " IS NULL THEN NULL WHEN " + length_of(c) + " > 0 AND " +
           length_of("TRIM(" + text_value(sql_dialect_detail::python_whitespace().text()) + " FROM " + binary(c) + ")") +
           " = 0 THEN CAST(1 AS BIT) ELSE CAST(0 AS BIT) END";
}

// The stripping of one side only: LTRIM and RTRIM take characters from SQL Server 2022 on, so
// the two-sided TRIM of 2017 is kept from the other side by a character it does not strip,
// added there and taken off again.
std::string mssql_dialect::one_side_strip(const Value& params_list, bool left, std::string_view op) const {
    auto a = arguments(params_list, 2, op);
    const std::string chars = a[1].is_null() ? sql_dialect_detail::python_whitespace().text() : text(a[1], op, "the characters");
    if (chars.empty()) return a.column();
    std::string guard = "x";
    for (char candidate : std::string_view("xyzXYZ0123456789")) {
        guard = std::string(1, candidate);
        if (chars.find(candidate) == std::string::npos) break;
    }
    if (chars.find(guard) != std::string::npos) not_carried_out(op, "with every letter and digit among the characters");
    const std::string g = text_value(guard);
    const std::string guarded = left ? "(" + a.column() + " + " + g + ")" : "(" + g + " + " + a.column() + ")";
    const std::string t = "TRIM(" + text_value(chars) + " FROM " + binary(guarded) + ")";
    // The guard is no blank, so LEN counts every character of `t`.
    return left ? "LEFT(" + t + ", LEN(" + t + ") - 1)" : "SUBSTRING(" + t + ", 2, LEN(" + t + "))";
}

std::string mssql_dialect::generate_str_lstrip(const Value& params_list) const {
    return one_side_strip(params_list, true, "str.lstrip()");
}

std::string mssql_dialect::generate_str_rstrip(const Value& params_list) const {
    return one_side_strip(params_list, false, "str.rstrip()");
}

// T-SQL's TRANSLATE maps characters one to one: the characters mapped to one character are
// translated at once, and each one mapped to another text (or to nothing) is replaced on its
// own. Python translates every character once, so the steps are ordered so that no step's
// output holds a character a later step changes; a table with no such order is refused.
std::string mssql_dialect::generate_str_translate(const Value& params_list) const {
    constexpr std::string_view op = "str.translate()";
    auto a = arguments(params_list, 2, op);
    // A table that is nothing to look up in (None, a number) fails for every character: only
    // the empty text, which has none, comes back, as itself.
    if (a[1].is_null() || a[1].is<bool>() || a[1].is<int64_t>() || a[1].is<uint64_t>() || a[1].is<double>()) {
        return "CASE WHEN " + a.column() + " = '' THEN '' END";
    }
    if (!a[1].is<Mapping>()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "str.translate() needs a mapping, got " + a[1].kind_name());
    }
    const auto& mapping = a[1].as<Mapping>();
    struct Step {
        std::string keys, outputs;  // the characters changed, and the text they become
        bool translated;            // one TRANSLATE of every one-to-one entry
    };
    Step one_to_one{"", "", true};
    std::vector<Step> steps;
    for (size_t i = 0; i < mapping.keys.size(); ++i) {
        const Value& replacement = mapping.values[i];
        const std::string key = unicode::encode_utf8(static_cast<char32_t>(mapping.keys[i].to_int64()));
        // A replacement is a text, the code point of its one character, or None (deleted).
        std::string text;
        if (replacement.is<int64_t>()) {
            text = unicode::encode_utf8(static_cast<char32_t>(replacement.as<int64_t>()));
        } else if (replacement.is_text()) {
            text = replacement.text();
        } else if (!(replacement.is<Null>() && replacement.as<Null>().kind == NullKind::None)) {
            raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                             "str.translate() replacements must be text, a code point or None, got " +
                                 replacement.kind_name());
        }
        if (code_points(text) == 1) {
            one_to_one.keys += key;
            one_to_one.outputs += text;
        } else {
            steps.push_back({key, text, false});
        }
    }
    if (!one_to_one.keys.empty()) steps.push_back(one_to_one);
    const auto changes_any = [](const std::string& text, const std::string& keys) {
        for (char32_t ch : unicode::decode_utf8(text)) {
            if (unicode::decode_utf8(keys).find(ch) != std::u32string::npos) return true;
        }
        return false;
    };
    std::string result = a.column();
    while (!steps.empty()) {
        auto next = std::find_if(steps.begin(), steps.end(), [&](const Step& step) {
            return std::none_of(steps.begin(), steps.end(), [&](const Step& other) {
                return &other != &step && changes_any(step.outputs, other.keys);
            });
        });
        if (next == steps.end()) not_carried_out(op, "with a table whose replacements hold characters it replaces");
        result = next->translated ? "TRANSLATE(" + binary(result) + ", " + text_value(next->keys) + ", " +
                                        text_value(next->outputs) + ")"
                                  : "REPLACE(" + binary(result) + ", " + text_value(next->keys) + ", " +
                                        text_value(next->outputs) + ")";
        steps.erase(next);
    }
    return result;
}

// pandas: at least one cased character, and none of the other case. A text is in one case when
// changing it to that case leaves it as it is, and has a cased character when changing it to
// the other case does not (compared by code points).
std::string mssql_dialect::case_test(const Value& params_list, bool upper, std::string_view op) const {
    const std::string& c = arguments(params_list, 1, op).column();
    const std::string same = upper ? "UPPER(" + c + ")" : "LOWER(" + c + ")";
    const std::string other = upper ? "LOWER(" + c + ")" : "UPPER(" + c + ")";
    return "CASE WHEN " + c + " IS NULL THEN NULL WHEN " + binary(c) + " = " + same + " AND " + binary(c) + " <> " + other +
           " THEN CAST(1 AS BIT) ELSE CAST(0 AS BIT) END";
}

std::string mssql_dialect::generate_str_isupper(const Value& params_list) const {
    return case_test(params_list, true, "str.isupper()");
}

std::string mssql_dialect::generate_str_islower(const Value& params_list) const {
    return case_test(params_list, false, "str.islower()");
}

// CPython's compact strings: 49 bytes and one a character for ASCII, 73 and one within
// Latin-1, 74 and two within the basic plane, 76 and four beyond it. The widest character is
// found by LIKE sets of UTF-16 units under a binary collation (a supplementary character is a
// pair of surrogates, which no set of the basic plane's characters holds), with the escape
// character of the dialect's other LIKE tests; U+0000, which a literal cannot carry, is in no
// text.
std::string mssql_dialect::generate_python_text_size(const std::string& quoted_column,
                                                     int64_t missing_size) const {
    auto holds_beyond = [&](std::u32string units) {
        return binary(quoted_column) + " LIKE " + text_literal(unicode::encode_utf8(U"%[^" + units + U"]%")) +
               " ESCAPE N'!'";
    };
    const std::string length = length_of(quoted_column);
    return "CASE WHEN " + quoted_column + " IS NULL THEN " + std::to_string(missing_size) + " WHEN " +
           holds_beyond(U"\u0001-\uD7FF\uE000-\uFFFF") +
           " THEN 76 + 4 * " + length + " WHEN " + holds_beyond(U"\u0001-\u00FF") + " THEN 74 + 2 * " + length +
           " WHEN " + holds_beyond(U"\u0001-\u007F") + " THEN 73 + " + length + " ELSE 49 + " + length + " END";
}

// --- partition ---------------------------------------------------------------------------------

std::vector<std::string> mssql_dialect::partition(const std::string& column_name, const std::string& sep, bool expand,
                                                  bool last) const {
    const std::string op = last ? "str.rpartition()" : "str.partition()";
    if (!expand) not_carried_out(op, "with `expand` False (pandas gives tuples)");
    if (sep.empty()) raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, op + ": empty separator");
    const std::string c = "{0}";
    const std::string s = text_value(sep);
    const std::string n = number(code_points(sep));
    const std::string length = length_of(c);
    std::vector<std::string> parts;
    if (!last) {
        const std::string p = "CHARINDEX(" + binary(s) + ", " + binary(c) + ")";
        parts = {"IIF(" + p + " = 0, " + c + ", LEFT(" + c + ", " + p + " - 1))", "IIF(" + p + " = 0, N'', " + s + ")",
                 "IIF(" + p + " = 0, N'', SUBSTRING(" + c + ", " + p + " + " + n + ", " + length + "))"};
    } else {
        // The last occurrence is the first one in the reversed text.
        const std::string r = "CHARINDEX(" + binary("REVERSE(" + s + ")") + ", " + binary("REVERSE(" + c + ")") + ")";
        const std::string q = "(" + length + " - " + r + " - " + n + " + 2)";
        parts = {"IIF(" + r + " = 0, N'', LEFT(" + c + ", " + q + " - 1))", "IIF(" + r + " = 0, N'', " + s + ")",
                 "IIF(" + r + " = 0, " + c + ", SUBSTRING(" + c + ", " + q + " + " + n + ", " + length + "))"};
    }
    std::vector<std::string> out;
    for (const auto& part : parts) out.push_back(fill_map_template(null_safe(c, part), format_name(column_name)));
    return out;
}

std::vector<std::string> mssql_dialect::generate_str_partition(const std::string& column_name, const std::string& sep,
                                                               bool expand) const {
    return partition(column_name, sep, expand, false);
}

std::vector<std::string> mssql_dialect::generate_str_rpartition(const std::string& column_name, const std::string& sep,
                                                                bool expand) const {
    return partition(column_name, sep, expand, true);
}

// --- character by character ---------------------------------------------------------------------
//
// SQL Server 2017 has no series function: the positions of a text are the numbered rows of a
// cross join of four lists of 32 rows, of which TOP takes as many as the text has characters
// (its row goal stops the numbering there). A text of more characters than the series holds is
// refused where it occurs.

namespace {

constexpr int64_t kMostPositions = 32 * 32 * 32 * 32;

std::string positions_below(const std::string& count) {
    std::string rows;
    for (int k = 0; k < 32; ++k) rows += std::string(k ? ", " : "") + "(0)";
    std::string from;
    for (const char* name : {"marlix_a", "marlix_b", "marlix_c", "marlix_d"}) {
        from += std::string(from.empty() ? "" : " CROSS JOIN ") + "(VALUES " + rows + ") AS " + name + "(d)";
    }
    return "(SELECT TOP (" + count + ") ROW_NUMBER() OVER (ORDER BY (SELECT NULL)) - 1 AS marlix_p FROM " + from +
           ") AS marlix_positions";
}

}  // namespace

std::string mssql_dialect::joined_by_position(const std::string& c, const std::string& piece,
                                              const std::string& separator, const std::string& filter) const {
    return joined_over_positions(c, length_of(c), piece, separator, filter, "a text of more than " +
                                 number(kMostPositions) + " characters taken apart character by character");
}

std::string mssql_dialect::joined_over_positions(const std::string& c, const std::string& count,
                                                 const std::string& piece, const std::string& separator,
                                                 const std::string& filter, const std::string& too_long) const {
    // STRING_AGG of texts shorter than MAX stops at 8000 bytes. TOP takes no missing count,
    // which a plan may ask for before the test of a missing text.
    const std::string joined = "COALESCE((SELECT STRING_AGG(CAST(" + piece + " AS NVARCHAR(MAX)), " +
                               text_value(separator) + ") WITHIN GROUP (ORDER BY marlix_p) FROM " +
                               positions_below("ISNULL(" + count + ", 0)") + (filter.empty() ? "" : " WHERE " + filter) + "), N'')";
    return null_safe(c, "CASE WHEN " + refusal_where(count + " > " + number(kMostPositions), too_long + " is not supported") +
                            " IS NULL THEN " + joined + " END");
}

// textwrap breaks a text without blanks or hyphens every `width` characters; the query
// compiler refuses other texts before this is written.
std::string mssql_dialect::generate_str_wrap(const Value& params_list) const {
    constexpr std::string_view op = "str.wrap()";
    auto a = arguments(params_list, 2, op);
    const int64_t width = whole(a[1], op, "width");
    if (width <= 0) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "invalid width " + number(width) + " (must be > 0)");
    }
    const std::string& c = a.column();
    const std::string w = number(width);
    return joined_by_position(c, "SUBSTRING(" + c + ", marlix_p + 1, " + w + ")", "\n", "marlix_p % " + w + " = 0");
}

// A slice with a step takes the characters at its positions in their order: forwards from
// start below stop, or backwards from start above stop, the text's positions read from its end
// (Python's bounds of a backward slice: start the last character and stop before the first
// where absent, both kept within -1 and the last position).
mssql_dialect::SlicePositions mssql_dialect::slice_positions(const std::string& length, const std::optional<int64_t>& start,
                                                             const std::optional<int64_t>& stop, int64_t step) {
    if (step > 0) {
        const std::string s = bound(start, length, "0"), e = bound(stop, length, length);
        return {"marlix_p", "marlix_p >= " + s + " AND marlix_p < " + e + " AND (marlix_p - " + s + ") % " +
                                number(step) + " = 0"};
    }
    const std::string last = "(" + length + " - 1)";
    const auto backward = [&](const std::optional<int64_t>& value, const std::string& absent) {
        if (!value) return absent;
        if (*value >= 0) return least(number(*value), last);
        return greatest(number(*value) + " + " + length, "-1");
    };
    const std::string s = backward(start, last), e = backward(stop, "-1");
    const std::string q = "(" + last + " - marlix_p)";
    return {q, q + " <= " + s + " AND " + q + " > " + e + " AND (" + s + " - " + q + ") % " + number(-step) + " = 0"};
}

std::string mssql_dialect::stepped_slice(const std::string& c, const std::optional<int64_t>& start,
                                         const std::optional<int64_t>& stop, int64_t step) const {
    const auto taken = slice_positions(length_of(c), start, stop, step);
    return joined_by_position(c, "SUBSTRING(" + c + ", " + taken.index + " + 1, 1)", "", taken.filter);
}

// Python's sep.join(text): the separator between each character and the next.
std::string mssql_dialect::generate_str_join(const Value& params_list) const {
    constexpr std::string_view op = "str.join()";
    auto a = arguments(params_list, 2, op);
    return joined_by_position(a.column(), "SUBSTRING(" + a.column() + ", marlix_p + 1, 1)", text(a[1], op, "the separator"),
                              "");
}

// title() and istitle() read each character beside the one before it (the empty text before the
// first). A character is cased when its upper and lower case differ (compared by code point), as
// the case tests take it, or when Python's upper() maps it to several (UPPER leaves those as
// they are). The cased characters that neither UPPER nor LOWER changes (Python's cased letters
// without a case mapping) are refused where they occur, as is a capital sigma.

namespace {

constexpr const char* kTitledOtherwise = "\xc7\x84-\xc7\x8c\xc7\xb1-\xc7\xb3";

constexpr const char32_t* kCasedUnmapped =
    U"\u00AA\u00BA\u0138\u018D\u019B\u01AA-\u01AB\u01BA\u01BE\u0221\u0234-\u0239\u0255\u0258\u025A"
    U"\u025D-\u025F\u0262\u0264\u0267\u026D-\u026E\u0270\u0273-\u0274\u0276-\u027C\u027E-\u027F\u0281"
    U"\u0284-\u0286\u028D-\u0291\u0293\u0295-\u029C\u029F-\u02B8\u02C0-\u02C1\u02E0-\u02E4\u037A"
    U"\u03D2-\u03D4\u03FC\u0560\u0588\u1D00-\u1D78\u1D7A-\u1D7C\u1D7E-\u1D8D\u1D8F-\u1DBF\u1E9C-\u1E9D"
    U"\u1E9F\u2071\u207F\u2090-\u209C\u2102\u2107\u210A-\u2113\u2115\u2119-\u211D\u2124\u2128"
    U"\u212C-\u212D\u212F-\u2131\u2133-\u2134\u2139\u213C-\u213F\u2145-\u2149\u2C71\u2C74\u2C77-\u2C7D"
    U"\u2CE4\uA69C-\uA69D\uA730-\uA731\uA770-\uA778\uA78E\uA795\uA7AF\uA7D3\uA7D5\uA7F8-\uA7FA"
    U"\uAB30-\uAB52\uAB54-\uAB5A\uAB5C-\uAB68";

// The characters istitle() refuses beside those the case maps refuse, as a LIKE set.
const std::string& titled_otherwise() {
    static const std::string set = kTitledOtherwise + unicode::encode_utf8(kCasedUnmapped);
    return set;
}

std::string character_at(const std::string& c, const std::string& offset) {
    return "SUBSTRING(" + c + ", marlix_p + " + offset + ", 1)";
}

std::string cased(const std::string& ch) { return binary("UPPER(" + ch + ")") + " <> LOWER(" + ch + ")"; }

}  // namespace

std::string mssql_dialect::generate_str_title(const Value& params_list) const {
    constexpr std::string_view op = "str.title()";
    const std::string& c = arguments(params_list, 1, op).column();
    const std::string ch = character_at(c, "1"), before = character_at(c, "0");
    const std::string titled = "IIF(" + cased(before) + " OR " + holding_any(before, kUpperToSeveral) + ", " + lowered(ch) +
                               ", " + title_cased(ch) + ")";
    return unless_holding(c, joined_by_position(c, titled, "", ""), op,
                          kCapitalSigma + unicode::encode_utf8(kCasedUnmapped));
}

// Python: at least one cased character, an upper-case one only after an uncased one, a
// lower-case one only after a cased one.
std::string mssql_dialect::generate_str_istitle(const Value& params_list) const {
    constexpr std::string_view op = "str.istitle()";
    const std::string& c = arguments(params_list, 1, op).column();
    const std::string ch = character_at(c, "1"), before = character_at(c, "0");
    const std::string upper = binary(ch) + " = UPPER(" + ch + ") AND " + binary(ch) + " <> LOWER(" + ch + ")";
    const std::string lower = binary(ch) + " = LOWER(" + ch + ") AND " + binary(ch) + " <> UPPER(" + ch + ")";
    const std::string misplaced = "(" + upper + " AND " + cased(before) + ") OR (" + lower + " AND NOT " + cased(before) + ")";
    const std::string refused = refusal_where(
        holding_any(c, std::string(kUpperToSeveral) + kTitleCase + titled_otherwise()) + " OR " + length_of(c) + " > " +
            number(kMostPositions),
        std::string(op) + " of a text holding a character SQL Server maps otherwise than Python, or of more than " +
            number(kMostPositions) + " characters, is not supported");
    return "CASE WHEN " + c + " IS NULL THEN NULL WHEN " + refused + " IS NOT NULL THEN NULL WHEN " + cased(c) +
           " AND NOT EXISTS (SELECT 1 FROM " + positions_below("ISNULL(" + length_of(c) + ", 0)") + " WHERE " + misplaced +
           ") THEN CAST(1 AS BIT) ELSE CAST(0 AS BIT) END";
}

}  // namespace marlix

// --- split into lists ----------------------------------------------------------------------------
//
// SQL Server 2017 has no array, and STRING_SPLIT gives no piece's place before SQL Server 2022: a
// list is the tagged record of a JSON array of texts, which the fetch reads back. The pieces are
// the text's JSON escape (STRING_ESCAPE) with each separator replaced by the end of one JSON
// string and the start of the next: a separator holding none of the characters of JSON's
// escapes (\ " / b f n r t u and the hex digits) cannot match inside one. A split at the first n
// separators finds each by CHARINDEX from the last; a right split searches the reversed text.
// Runs of whitespace and patterns need a regular expression, which SQL Server 2017 lacks.

namespace marlix {

namespace {

constexpr std::string_view kJsonEscapeCharacters = "\\\"/bfnrtu0123456789abcdefABCDEF";
// The text between two pieces of a list.
const std::string kPieceBreak = "\",\"";

// Whether the end of `text` is also its start, so that two occurrences can overlap.
bool overlaps_itself(const std::string& text) {
    for (size_t k = 1; k < text.size(); ++k) {
        if (text.compare(0, k, text, text.size() - k, k) == 0) return true;
    }
    return false;
}

}  // namespace

std::string mssql_dialect::split_into_list(const Value& params_list, bool last) const {
    const std::string_view op = last ? "str.rsplit()" : "str.split()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    if (a[1].is_null()) refuse_regex(op);  // runs of whitespace
    const std::string& pat = text(a[1], op, "the separator");
    if (pat.empty() && last) raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, std::string(op) + ": empty separator");
    const int64_t n = a[2].is_null() ? -1 : whole(a[2], op, "n");
    const auto escaped = [](const std::string& text) { return "STRING_ESCAPE(" + text + ", 'json')"; };
    const auto list = [&](const std::string& body) {
        return null_safe(c, text_value("{\"_marlix_python_object_type\": \"value\", \"data\": [\"") + " + " + body +
                                " + " + text_value("\"]}"));
    };
    // pandas reads a separator of other than one character as a pattern, which matches as a
    // text only where it holds no special character; with a negative n other than -1 a pattern
    // makes no split (re.split's maxsplit).
    const bool pattern = !last && code_points(pat) != 1;
    if (pattern && n < -1) return list(escaped(c));
    if (pat.empty()) {
        // The empty pattern splits before each character and at the end: the empty text, then
        // each character, then the rest; the first n splits leave the rest from character n - 1 on.
        const std::string next = text_value(kPieceBreak);
        const std::string each = escaped("SUBSTRING(" + c + ", marlix_p + 1, 1)") + " + " + next;
        if (n <= 0) return list(next + " + " + joined_by_position(c, each, "", ""));
        return list(next + " + " + joined_by_position(c, each, "", "marlix_p < " + number(n - 1)) + " + " +
                    escaped("SUBSTRING(" + c + ", " + number(n) + ", " + length_of(c) + ")"));
    }
    if (pattern && !plain_text(pat, 0, op)) refuse_regex(op);
    const std::string sep = pattern ? *plain_text(pat, 0, op) : pat;
    for (char ch : sep) {
        if (kJsonEscapeCharacters.find(ch) != std::string_view::npos) {
            not_carried_out(op, "at a separator holding a character of a JSON escape (\\ \" / b f n r t u or a hex digit)");
        }
    }
    const std::string s = text_value(sep);
    const std::string width = number(code_points(sep));
    const std::string length = length_of(c);
    const auto pieces = [&](const std::string& text) {
        return "REPLACE(" + binary(escaped(text)) + ", " + s + ", " + text_value(kPieceBreak) + ")";
    };
    if (n <= 0) return list(pieces(c));
    if (last && n > 1 && overlaps_itself(sep)) {
        not_carried_out(op, "with n above 1 at a separator whose occurrences can overlap");
    }
    // The place of the n-th separator from the start (of the reversed text for a right split),
    // 0 where there are fewer.
    const std::string searched = last ? "REVERSE(" + c + ")" : c;
    const std::string sought = last ? "REVERSE(" + s + ")" : s;
    std::string place = "CHARINDEX(" + binary(sought) + ", " + binary(searched) + ")";
    for (int64_t k = 1; k < n; ++k) {
        place = "IIF(" + place + " = 0, 0, CHARINDEX(" + binary(sought) + ", " + binary(searched) + ", " + place + " + " +
                width + "))";
    }
    const std::string break_text = text_value(kPieceBreak);
    if (!last) {
        return list("IIF(" + place + " = 0, " + pieces(c) + ", " + pieces("LEFT(" + c + ", " + place + " - 1)") + " + " +
                    break_text + " + " + escaped("SUBSTRING(" + c + ", " + place + " + " + width + ", " + length + ")") +
                    ")");
    }
    // The separator's start in the text itself.
    const std::string start = "(" + length + " - " + place + " - " + width + " + 2)";
    return list("IIF(" + place + " = 0, " + pieces(c) + ", " + escaped("LEFT(" + c + ", " + start + " - 1)") + " + " +
                break_text + " + " + pieces("SUBSTRING(" + c + ", " + start + " + " + width + ", " + length + ")") + ")");
}

std::string mssql_dialect::generate_str_split(const Value& params_list) const { return split_into_list(params_list, false); }

std::string mssql_dialect::generate_str_rsplit(const Value& params_list) const { return split_into_list(params_list, true); }

// The pieces of a list of texts are as many as the breaks between them, and one more (a break
// cannot stand inside a piece, whose every quote is escaped); LEN serves, the list ending in
// no blank.
std::string mssql_dialect::generate_list_length(const std::string& list_expression) const {
    // An empty list ends its record in "[]" and the record's closing brace.
    return "IIF(LEFT(RIGHT(" + list_expression + ", 3), 2) = N'[]', 0, (LEN(" + list_expression + ") - LEN(REPLACE(" +
           binary(list_expression) + ", " + text_literal(kPieceBreak) + ", N''))) / 3 + 1)";
}

std::string mssql_dialect::generate_str_list_len(const Value& params_list) const {
    return generate_list_length(arguments(params_list, 1, "str.len()").column());
}

// The piece at a place of a list, missing past either end as in pandas.
std::string mssql_dialect::generate_str_list_get(const Value& params_list) const {
    constexpr std::string_view op = "str.get()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    const int64_t i = whole(a[1], op, "the position");
    const std::string length = "(" + generate_list_length(c) + ")";
    if (i >= 0) return "CASE WHEN " + length + " > " + number(i) + " THEN " + list_item(c, number(i)) + " END";
    return "CASE WHEN " + length + " >= " + number(-i) + " THEN " + list_item(c, length + " - " + number(-i)) + " END";
}

// The pieces of a list of texts in their order, the separator between each and the next.
std::string mssql_dialect::generate_str_list_join(const Value& params_list) const {
    constexpr std::string_view op = "str.join()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    return joined_over_positions(c, "(" + generate_list_length(c) + ")", list_item(c, "marlix_p"),
                                 text(a[1], op, "the separator"), "",
                                 "a join of a list of more than " + number(kMostPositions) + " pieces");
}

// A slice of a list is a list of the pieces at the slice's places, each read by JSON_VALUE and
// written again as a JSON string, the way a split writes its pieces.
std::string mssql_dialect::generate_str_list_slice(const Value& params_list) const {
    constexpr std::string_view op = "str.slice()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    const int64_t step = a[3].is_null() ? 1 : whole(a[3], op, "step");
    if (step == 0) raise_value_error(ErrorCode::STR_INVALID_ARGUMENT, "slice step cannot be zero");
    const auto start = optional_whole(a[1], op, "start"), stop = optional_whole(a[2], op, "stop");
    if (step == 1 && !start && !stop) return c;
    const std::string length = "(" + generate_list_length(c) + ")";
    const auto taken = slice_positions(length, start, stop, step);
    const std::string piece = "N'\"' + STRING_ESCAPE(" + list_item(c, taken.index) + ", 'json') + N'\"'";
    const std::string items = joined_over_positions(c, length, piece, ",", taken.filter,
                                                    "a slice of a list of more than " + number(kMostPositions) + " pieces");
    return text_value("{\"_marlix_python_object_type\": \"value\", \"data\": [") + " + " + items + " + " +
           text_value("]}");
}

// The i-th piece of each list: JSON_VALUE in its lax mode gives no value past the list's end,
// and none (with no error) for a value longer than 4000 characters, which the strict mode
// refuses: a list no longer than that holds no such piece.
std::vector<std::string> mssql_dialect::generate_map_column_expressions(const std::vector<std::string>& labels_to_apply_over,
                                                                        int64_t n) const {
    std::vector<std::string> expressions;
    if (labels_to_apply_over.empty()) return expressions;
    const std::string list = format_name(labels_to_apply_over.front());
    for (int64_t i = 0; i < n; ++i) {
        expressions.push_back("CASE WHEN " + generate_list_length(list) + " > " + std::to_string(i) + " THEN " +
                              list_item(list, std::to_string(i)) + " END");
    }
    return expressions;
}

std::string mssql_dialect::list_item(const std::string& list, const std::string& place) const {
    // A place that is no number is an expression of the statement: the path is built from it
    // (SQL Server 2017 takes a path that is not a literal).
    const bool literal = !place.empty() && std::all_of(place.begin(), place.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    const auto path = [&](const std::string& mode) {
        if (literal) return text_literal(mode + "$.data[" + place + "]");
        return text_literal(mode + "$.data[") + " + CAST(" + place + " AS NVARCHAR(20)) + " + text_literal("]");
    };
    return "IIF(LEN(" + list + ") <= 4000, JSON_VALUE(" + list + ", " + path("") + "), JSON_VALUE(" + list + ", " +
           path("strict ") + "))";
}

}  // namespace marlix

// --- character classes ---------------------------------------------------------------------------

namespace marlix {

namespace {

std::vector<std::pair<char32_t, char32_t>> ranges_of(std::initializer_list<std::span<const unicode::CodeRange>> tables) {
    std::vector<std::pair<char32_t, char32_t>> members;
    for (const auto& table : tables) {
        for (const auto& range : table) members.emplace_back(range.lo, range.hi);
    }
    return members;
}

}  // namespace

// Whether every character of a text (and one at least) is in the class: LIKE tests of UTF-16
// units under a binary collation find none outside it (like_patterns.cpp).
std::string mssql_dialect::class_test(const Value& params_list, std::string_view op,
                                      const std::vector<std::pair<char32_t, char32_t>>& members) const {
    const std::string& c = arguments(params_list, 1, op).column();
    std::vector<std::string> outside;
    for (const auto& pattern : outside_class_patterns(members)) outside.push_back(binary(c) + " LIKE " + pattern + " ESCAPE N'!'");
    return "CASE WHEN " + c + " IS NULL THEN NULL WHEN " + length_of(c) + " > 0 AND NOT (" + join(outside, " OR ") +
           ") THEN CAST(1 AS BIT) ELSE CAST(0 AS BIT) END";
}

// A character is alphanumeric where it is a letter or numeric (decimals and digits are numeric).
std::string mssql_dialect::generate_str_isalnum(const Value& params_list) const {
    return class_test(params_list, "str.isalnum()", ranges_of({unicode::alpha, unicode::numeric}));
}

std::string mssql_dialect::generate_str_isalpha(const Value& params_list) const {
    return class_test(params_list, "str.isalpha()", ranges_of({unicode::alpha}));
}

std::string mssql_dialect::generate_str_isdecimal(const Value& params_list) const {
    return class_test(params_list, "str.isdecimal()", ranges_of({unicode::decimal}));
}

std::string mssql_dialect::generate_str_isdigit(const Value& params_list) const {
    return class_test(params_list, "str.isdigit()", ranges_of({unicode::digit}));
}

std::string mssql_dialect::generate_str_isnumeric(const Value& params_list) const {
    return class_test(params_list, "str.isnumeric()", ranges_of({unicode::numeric}));
}

}  // namespace marlix
