// Snowflake's side of the `.str` accessor: the family's expressions, with Snowflake's regular
// expressions. Snowflake has no ~ operator; it tests a pattern with REGEXP_LIKE, which ties
// the pattern to both ends of the text. Its patterns have no lookaround and no back
// references, and their wildcard stops at a line break unless told otherwise. Characters go
// into a pattern as themselves (Snowflake documents no hexadecimal escape), the punctuation
// among them escaped with a backslash.

#include <memory>

#include "dialects/base/internal.h"
#include "dialects/base/map_arguments.h"
#include "dialects/snowflake/snowflake_dialect.h"
#include "model/python_regex.h"
#include "model/re2_syntax.h"
#include "model/text.h"
#include "model/unicode_classes.h"

namespace marlix {

namespace {

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One character of a pattern: a letter or a digit as it stands, ASCII punctuation after a
// backslash (which every character of it may take, special or not), anything else as itself.
std::string pattern_character(char32_t code) {
    if (is_ascii_alnum(code)) return std::string(1, static_cast<char>(code));
    if (code > 0x20 && code < 0x7f) return std::string("\\") + static_cast<char>(code);
    return unicode::encode_utf8(code);
}

// Snowflake's patterns read as RE2's but for these: no hexadecimal escape, and "^" and "$" for
// the ends of the text.
class SnowflakeRegexSyntax : public pyre::Re2Syntax {
public:
    SnowflakeRegexSyntax() : Re2Syntax("Snowflake") {}
    std::string character(char32_t code) const override { return pattern_character(code); }
    std::string class_character(char32_t code) const override { return pattern_character(code); }
    std::string text_start() const override { return "^"; }
    // The start anchor alone: the empty group before it serves DuckDB's reading of a prefix.
    std::string match_start() const override { return text_start(); }
    std::string text_end() const override { return "$"; }
    // The line break as itself, as every character but ASCII punctuation goes in.
    std::string any_character(bool dotall) const override { return dotall ? "(?s:.)" : "[^\n]"; }
};

}  // namespace

std::string snowflake_dialect::text_class(TextClass text_class) const { return category_text_class(text_class); }

std::unique_ptr<pyre::RegexSyntax> snowflake_dialect::regex_syntax() const {
    return std::make_unique<SnowflakeRegexSyntax>();
}

std::string snowflake_dialect::regex_search(const std::string& subject, const std::string& pattern) const {
    // RLIKE matches the whole text: the pattern goes between two runs of any characters, a line
    // break included ('s'; the rendered pattern never leaves a bare wildcard of its own).
    return "REGEXP_LIKE(" + subject + ", '.*(' || " + pattern + " || ').*', 's')";
}

std::string snowflake_dialect::regex_match_list(const std::string& subject, const std::string& pattern,
                                                bool group) const {
    // Snowflake has no regexp_matches: REGEXP_SUBSTR_ALL gives every match, and with 'e' the
    // text of group 1 of each.
    if (group) return "REGEXP_SUBSTR_ALL(" + subject + ", " + pattern + ", 1, 1, 'e', 1)";
    return "REGEXP_SUBSTR_ALL(" + subject + ", " + pattern + ")";
}

std::string snowflake_dialect::code_points_from(unsigned first) const {
    return "[" + pattern_character(first) + "-" + pattern_character(0x10ffff) + "]";
}

std::string snowflake_dialect::regex_guard(const std::string& column, const pyre::RenderedRegex& pattern,
                                           std::string expr, std::string_view operation) const {
    // The word boundary knows ASCII letters only, and "$" only the very end: a value where
    // Python would see otherwise is refused rather than answered differently.
    auto refused_where = [&](const std::string& condition, const std::string& what) {
        expr = "CASE WHEN " + refusal_where(condition, std::string(operation) + what) + " IS NULL THEN " + expr + " END";
    };
    if (pattern.needs_ascii_text) {
        refused_where(regex_search(column, text_literal(code_points_from(0x80))),
                      " with a word boundary is not supported on Snowflake for text beyond ASCII");
    }
    if (pattern.needs_no_final_newline) {
        refused_where("ENDSWITH(" + column + ", CHR(10))",
                      " with \"$\" is not supported on Snowflake for text that ends with a line break");
    }
    return expr;
}

std::string snowflake_dialect::generate_str_swapcase(const Value& params_list) const {
    // Python lowers an upper-case character and upper-cases a lower-case one, each by its
    // full mapping (ß to SS), and leaves the rest (a title-case digraph too). A capital sigma
    // that ends a word lowers to the final sigma: the text goes in pieces that are either such
    // a sigma with the characters its pattern matches around it, or one character (the 's'
    // flag taking a line break too); in a piece of the first kind the sigma is the last σ its
    // characters swap to (those around it are cased before it, case-ignorable or without case
    // after it), which becomes ς.
    const std::string upper = format_template_value(Value("[" + text_class(TextClass::Upper) + "]"));
    const std::string lower = format_template_value(Value("[" + text_class(TextClass::Lower) + "]"));
    auto swapped = [&](const std::string& ch) {
        std::string upper_cases;
        for (const auto& mapping : unicode::special_upper) {
            upper_cases += ", " + format_template_value(Value(unicode::encode_utf8(mapping.code))) + ", " +
                           format_template_value(Value(std::string(mapping.text)));
        }
        return "IFF(REGEXP_LIKE(" + ch + ", " + upper + "), LOWER(" + special_lower_mapped(ch) + "), IFF(REGEXP_LIKE(" +
               ch + ", " + lower + "), UPPER(DECODE(" + ch + upper_cases + ", " + ch + ")), " + ch + "))";
    };
    const std::string pieces = "REGEXP_SUBSTR_ALL(" + sql_dialect_detail::map_column(params_list) + ", " +
                               format_template_value(Value(final_sigma_pattern() + "|.")) + ", 1, 1, 's')";
    const std::string piece_swapped = "ARRAY_TO_STRING(TRANSFORM(REGEXP_SUBSTR_ALL(marlix_p, '.', 1, 1, 's'), "
                                      "marlix_ch VARCHAR -> " + swapped("marlix_ch") + "), '')";
    return "ARRAY_TO_STRING(TRANSFORM(" + pieces + ", marlix_p VARCHAR -> IFF(LENGTH(marlix_p) = 1, " +
           swapped("marlix_p") + ", REGEXP_REPLACE(" + piece_swapped + ", " +
           format_template_value(Value(std::string("\xcf\x83([^\xcf\x83]*)$"))) + ", " +
           format_template_value(Value(std::string("\xcf\x82\\1"))) + "))), '')";
}

std::string snowflake_dialect::final_sigma_pattern() const {
    const std::string cased = text_class(TextClass::Cased), ignorable = text_class(TextClass::CaseIgnorable);
    return "([" + cased + "][" + ignorable + "]*)" + pattern_character(0x3A3) + "([" + ignorable + "]*)($|[^" + cased +
           ignorable + "])";
}

std::string snowflake_dialect::final_sigmas_written(const std::string& expr) const {
    const std::string pattern = final_sigma_pattern();
    // REGEXP_REPLACE replaces every match by default; what follows a match is never cased, so no sigma
    // needs a character another match took.
    return "REGEXP_REPLACE(" + expr + ", " + format_template_value(Value(pattern)) + ", " +
           format_template_value(Value(std::string("\\1\xcf\x82\\2\\3"))) + ")";
}

std::string snowflake_dialect::special_lower_mapped(const std::string& expr) const {
    std::string special;
    for (const auto& mapping : unicode::special_lower) special += unicode::encode_utf8(mapping.code);
    return "IFF(" + regex_search(expr, format_template_value(Value("[" + special + "]"))) + ", " +
           special_case_replaced(expr, unicode::special_lower) + ", " + expr + ")";
}

std::string snowflake_dialect::lower_text(const std::string& expr) const {
    // The special mappings first (the dotted capital I's text keeps a cased letter before a
    // sigma), then the final sigmas, then LOWER: the long pattern is written once.
    return "LOWER(" + final_sigmas_written(special_lower_mapped(expr)) + ")";
}

std::string snowflake_dialect::title_character(const std::string& expr) const {
    std::string cases;
    for (const auto& mapping : unicode::special_title) {
        cases += ", " + format_template_value(Value(unicode::encode_utf8(mapping.code))) + ", " +
                 format_template_value(Value(std::string(mapping.text)));
    }
    return "DECODE(" + expr + cases + ", UPPER(" + expr + "))";
}

std::string snowflake_dialect::generate_str_title(const Value& params_list) const {
    const std::string c = sql_dialect_detail::map_column(params_list);
    // The text in runs of cased characters and runs of others (the 's' flag taking a line
    // break too): a cased run has its first character in title case and the rest lowered,
    // after the final sigmas of the whole text are written (they look past the run).
    const std::string cased = "[" + text_class(TextClass::Cased) + "]";
    const std::string runs = "REGEXP_SUBSTR_ALL(" + final_sigmas_written(c) + ", " +
                             format_template_value(Value(cased + "+|[^" + text_class(TextClass::Cased) + "]+")) +
                             ", 1, 1, 's')";
    const std::string word = "REGEXP_LIKE(marlix_w, " + format_template_value(Value(cased + ".*")) + ", 's')";
    return "ARRAY_TO_STRING(TRANSFORM(" + runs + ", marlix_w VARCHAR -> IFF(" + word + ", " +
           title_character("LEFT(marlix_w, 1)") + " || " +
           "LOWER(" + special_lower_mapped("SUBSTR(marlix_w, 2)") + "), marlix_w)), '')";
}

namespace {

// Each character of a text mapped to its text in `cases` (", 'character', 'text'" pairs), any
// other kept: one DECODE over the text's characters (REGEXP_SUBSTR_ALL, the 's' flag taking a
// line break too).
std::string each_character_mapped(const std::string& expr, const std::string& cases) {
    return "ARRAY_TO_STRING(TRANSFORM(REGEXP_SUBSTR_ALL(" + expr + ", '.', 1, 1, 's'), marlix_ch VARCHAR -> DECODE(marlix_ch" +
           cases + ", marlix_ch)), '')";
}

}  // namespace

std::string snowflake_dialect::special_case_replaced(const std::string& expr,
                                                     std::span<const unicode::CaseMapping> mappings) const {
    std::string cases;
    for (const auto& mapping : mappings) {
        cases += ", " + text_literal(unicode::encode_utf8(mapping.code)) + ", " + text_literal(std::string(mapping.text));
    }
    return each_character_mapped(expr, cases);
}

std::string snowflake_dialect::regex_group(const std::string& subject, const std::string& pattern, int group) const {
    // REGEXP_SUBSTR's 'e' gives the group's text of the first match.
    return "REGEXP_SUBSTR(" + subject + ", " + pattern + ", 1, 1, 'e', " + std::to_string(group) + ")";
}

namespace {

// The column of an encode or a decode, and the encoding asked for.
const Value& coded_argument(const Value& params_list, const char* what, size_t position) {
    if (!params_list.is_list() || params_list.items().size() != 3) {
        raise_value_error(ErrorCode::MAP_FUNCTION_MALFORMED, std::string("Marlix Internal Error: ") + what + " takes 3 parameters");
    }
    return params_list.items()[position];
}

}  // namespace

// Snowflake has no convert_to or convert_from: TO_BINARY and TO_VARCHAR read and write UTF-8.
// ASCII is UTF-8's first 128 characters: a text holding another is refused, or has it dropped
// or replaced by "?", as `errors` says.
std::string snowflake_dialect::generate_str_encode(const Value& params_list) const {
    auto encoding = canonical_encoding(coded_argument(params_list, "str.encode()", 1), "utf8");
    if (!encoding) {
        raise_not_implemented(ErrorCode::POSTGRES_STR_ENCODE_UNSUPPORTED_ENCODING,
                              "str.encode() only supports 'ascii' and 'utf8' encodings currently");
    }
    const std::string& c = coded_argument(params_list, "str.encode()", 0).text();
    auto encoded = [](const std::string& text) { return "TO_BINARY(" + text + ", 'UTF-8')"; };
    if (*encoding != "ascii") return encoded(c);
    const Value& errors = coded_argument(params_list, "str.encode()", 2);
    const std::string policy = errors.is_text() ? errors.text() : std::string("strict");
    const std::string beyond = text_literal(code_points_from(0x80));
    if (policy == "strict") {
        return "CASE WHEN " + refusal_where(regex_search(c, beyond), "'ascii' codec can't encode a character of this text") +
               " IS NULL THEN " + encoded(c) + " END";
    }
    if (policy == "ignore") return encoded("REGEXP_REPLACE(" + c + ", " + beyond + ", '')");
    if (policy == "replace") return encoded("REGEXP_REPLACE(" + c + ", " + beyond + ", '?')");
    raise_not_implemented(ErrorCode::STR_OPTION_NOT_IMPLEMENTED,
                          "str.encode() with errors=" + errors.python_repr() + " is not implemented yet");
}

// Bytes that are not UTF-8 make the database refuse the query, whatever `errors` says.
std::string snowflake_dialect::generate_str_decode(const Value& params_list) const {
    auto encoding = canonical_encoding(coded_argument(params_list, "str.decode()", 1), "utf-8");
    if (!encoding || *encoding == "ascii") {
        raise_not_implemented(ErrorCode::POSTGRES_STR_DECODE_UNSUPPORTED_ENCODING,
                              "str.decode() only supports 'ascii' and 'utf-8' encodings currently");
    }
    return "TO_VARCHAR(" + coded_argument(params_list, "str.decode()", 0).text() + ", 'UTF-8')";
}

std::string snowflake_dialect::generate_str_translate(const Value& params_list) const {
    constexpr std::string_view op = "str.translate()";
    auto a = map_args::arguments(params_list, 2, op);
    const std::string& c = a.column();
    auto table = map_args::translation_table(a[1], op);
    if (!table) return "CASE WHEN " + c + " = '' THEN '' END";
    std::string from, to, dropped, cases;
    bool longer = false;
    for (const auto& [character, text] : *table) {
        const size_t length = unicode::code_point_count(text);
        cases += ", " + format_template_value(Value(character)) + ", " + format_template_value(Value(text));
        longer = longer || length > 1;
        if (length == 0) {
            dropped += character;
        } else {
            from += character;
            to += text;
        }
    }
    if (from.empty() && dropped.empty()) return c;
    // TRANSLATE maps a character to one character or none: a longer replacement maps each
    // character of the text in one DECODE.
    if (longer) return each_character_mapped(c, cases);
    // The characters to drop go last, past the end of the third text.
    return "TRANSLATE(" + c + ", " + format_template_value(Value(from + dropped)) + ", " +
           format_template_value(Value(to)) + ")";
}

// Snowflake's arrays count from 0 and it has no slice syntax: GET takes one item (missing past
// the end) and ARRAY_SLICE the items from a first position to the one it stops short of.
std::string snowflake_dialect::generate_str_list_get(const Value& params_list) const {
    constexpr std::string_view op = "str.get()";
    auto a = map_args::arguments(params_list, 2, op);
    const std::string& c = a.column();
    const int64_t i = map_args::whole(a[1], op, "the position");
    if (i >= 0) return "GET(" + c + ", " + map_args::number(i) + ")::STRING";
    const std::string length = list_length(c);
    return "CASE WHEN " + length + " >= " + map_args::number(-i) + " THEN GET(" + c + ", " + length + " - " +
           map_args::number(-i) + ")::STRING END";
}

std::string snowflake_dialect::generate_str_list_slice(const Value& params_list) const {
    constexpr std::string_view op = "str.slice()";
    auto a = map_args::arguments(params_list, 4, op);
    const std::string& c = a.column();
    auto [step, s, e] = map_args::slice_bounds(a, list_length(c), op);
    if (step != 1) return items_at(c, position_range(s, e, step));
    // A slice that stops before it starts is empty.
    return "ARRAY_SLICE(" + c + ", " + s + ", GREATEST(" + e + ", " + s + "))";
}

std::string snowflake_dialect::position_range(const std::string& start, const std::string& stop, int64_t step) const {
    return "ARRAY_GENERATE_RANGE(" + start + ", " + stop + ", " + map_args::number(step) + ")";
}

std::string snowflake_dialect::characters_at(const std::string& column, const std::string& positions) const {
    return map_args::null_safe(column, "ARRAY_TO_STRING(TRANSFORM(" + positions + ", marlix_p -> SUBSTR(" + column +
                                           ", marlix_p + 1, 1)), '')");
}

std::string snowflake_dialect::items_at(const std::string& list, const std::string& positions) const {
    return map_args::null_safe(list, "TRANSFORM(" + positions + ", marlix_p -> GET(" + list + ", marlix_p))");
}

}  // namespace marlix
