// DuckDB's side of the `.str` accessor: the expressions are the PostgreSQL family's, written
// with DuckDB's functions. Its regular expressions are RE2 (leftmost-first like Python's, but
// with no lookaround and no back references), its lists are one-based, and its upper() and
// lower() map every character to one character, where Python maps a few to several.

#include <cstdio>
#include <memory>

#include "dialects/duckdb/duckdb_dialect.h"
#include "model/python_regex.h"
#include "model/re2_syntax.h"
#include "model/text.h"
#include "model/unicode_classes.h"

namespace marlix {

namespace {

using pyre::RegexUse;

using pyre::re2_character;

std::string number(int64_t n) { return std::to_string(n); }

}  // namespace

// RE2 knows the general categories.
std::string duckdb_dialect::text_class(TextClass text_class) const { return category_text_class(text_class); }

// DuckDB's patterns are RE2's.
std::unique_ptr<pyre::RegexSyntax> duckdb_dialect::regex_syntax() const {
    return std::make_unique<pyre::Re2Syntax>("DuckDB");
}

// DuckDB's text functions follow Unicode whatever the collation.
std::string duckdb_dialect::unicode_text(const std::string& expr) const { return expr; }

std::string duckdb_dialect::code_point_text(const std::string& expr) const { return expr; }

// regexp_matches searches by an RE2 pattern, where PostgreSQL's ~ reads a POSIX one.
std::string duckdb_dialect::regex_search(const std::string& subject, const std::string& pattern) const {
    return "regexp_matches(" + subject + ", " + pattern + ")";
}

std::string duckdb_dialect::code_points_from(unsigned first) const {
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "[\\x{%x}-\\x{10ffff}]", first);
    return pattern;
}

std::string duckdb_dialect::beyond_ascii() const {
    return format_template_value(Value(std::string("[^\\x{0}-\\x{7f}]")));
}

std::string duckdb_dialect::value_refusal(std::string_view message) const {
    return "error(" +
           format_template_value(Value(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED, std::string(message)))) + ")";
}

std::string duckdb_dialect::refusal_where(const std::string& condition, std::string_view message) const {
    return "CASE WHEN " + condition + " THEN " + value_refusal(message) + " END";
}

std::string duckdb_dialect::regex_guard(const std::string& column, const pyre::RenderedRegex& pattern, std::string expr,
                                        std::string_view operation) const {
    // RE2's word boundary knows ASCII letters only, and its "$" only the very end: a value where
    // Python would see otherwise is refused rather than answered differently.
    if (pattern.needs_ascii_text) {
        expr = "CASE WHEN regexp_matches(" + column + ", " + beyond_ascii() + ") THEN " +
               value_refusal(std::string(operation) +
                             " with a word boundary is not supported on DuckDB for text beyond ASCII") +
               " ELSE " + expr + " END";
    }
    if (pattern.needs_no_final_newline) {
        expr = "CASE WHEN ends_with(" + column + ", chr(10)) THEN " +
               value_refusal(std::string(operation) +
                             " with \"$\" is not supported on DuckDB for text that ends with a line break") +
               " ELSE " + expr + " END";
    }
    return expr;
}

// regexp_extract_all gives the matches (or a group's) as a list; DuckDB's regexp_matches is a
// test, not PostgreSQL's set of matches.
std::string duckdb_dialect::regex_match_list(const std::string& subject, const std::string& pattern, bool group) const {
    return "regexp_extract_all(" + subject + ", " + pattern + (group ? ", 1" : "") + ")";
}

std::string duckdb_dialect::regex_replace_first(const std::string& subject, const std::string& pattern,
                                                const pyre::RenderedRegex& full_match, const std::string& replacement,
                                                int64_t n) const {
    // The text between matches and the matches themselves, in order: the first n matches are
    // replaced one by one, and the rest of the text follows unchanged.
    std::string parts = "regexp_split_to_array(" + subject + ", " + pattern + ")";
    std::string matches = "regexp_extract_all(" + subject + ", " + pattern + ")";
    std::string k = number(n);
    std::string head = "array_to_string(list_transform(range(1, " + number(n + 1) + "), lambda marlix_k: (" + parts +
                       ")[marlix_k] || regexp_replace((" + matches + ")[marlix_k], " + regex_literal(full_match) + ", " +
                       replacement + ")), '')";
    std::string rest = "SUBSTR(" + subject + ", 1 + LENGTH(array_to_string((" + parts + ")[1:" + k +
                       "], '')) + LENGTH(array_to_string((" + matches + ")[1:" + k + "], '')))";
    return "CASE WHEN len(" + matches + ") <= " + k + " THEN regexp_replace(" + subject + ", " + pattern + ", " +
           replacement + ", 'g') ELSE " + head + " || " + rest + " END";
}

// RE2 names the whole match \0, where PostgreSQL writes \&.
std::string duckdb_dialect::replacement_text(const std::vector<pyre::ReplacementPiece>& pieces,
                                             std::string_view operation) const {
    std::string out;
    for (const auto& piece : pieces) {
        if (!piece.is_group) {
            out += replace_all(piece.text, "\\", "\\\\");
        } else if (piece.group <= 9) {
            out += "\\" + std::to_string(piece.group);
        } else {
            raise_not_implemented(ErrorCode::STR_OPTION_NOT_IMPLEMENTED,
                                  std::string(operation) +
                                      " with a replacement referring to group 10 or later is not implemented yet");
        }
    }
    return format_template_value(Value(out));
}

// string_split gives one empty piece for the empty text, as Python does, where PostgreSQL's
// string_to_array gives none.
std::string duckdb_dialect::split_text(const std::string& expr, const std::string& separator) const {
    return "string_split(" + expr + ", " + separator + ")";
}

// string_split at the empty text gives the characters, with no regular expression.
std::string duckdb_dialect::characters(const std::string& expr) const { return "string_split(" + expr + ", '')"; }

// len counts in a BIGINT, which a list index takes; CARDINALITY's count is an unsigned UBIGINT.
std::string duckdb_dialect::list_length(const std::string& list) const { return "len(" + list + ")"; }

// DuckDB has no btrim: its trim takes the characters.
std::string duckdb_dialect::strip_characters(std::string_view side, const std::string& expr,
                                             const std::string& characters) const {
    std::string function = side == "both" ? "trim" : side == "leading" ? "ltrim" : "rtrim";
    return function + "(" + expr + ", " + characters + ")";
}

namespace {

const char* const kCapitalDottedI = "\xc4\xb0";    // U+0130
const char* const kLowerDottedI = "i\xcc\x87";     // i and U+0307
const char* const kCapitalSigma = "\xce\xa3";      // U+03A3
const char* const kFinalSigma = "\xcf\x82";        // U+03C2

}  // namespace

std::string duckdb_dialect::lower_text(const std::string& expr) const {
    // Python lowers the dotted capital I to two characters, and a capital sigma that ends a
    // word to the final sigma; DuckDB does neither. The rest is DuckDB's own lower().
    std::string cased = text_class(TextClass::Cased), ignorable = text_class(TextClass::CaseIgnorable);
    std::string final_sigma = "([" + cased + "][" + ignorable + "]*)" + re2_character(0x3A3) + "([" + ignorable +
                              "]*)(\\z|[^" + cased + ignorable + "])";
    std::string exact = "LOWER(regexp_replace(REPLACE(" + expr + ", '" + kCapitalDottedI + "', '" + kLowerDottedI +
                        "'), " + format_template_value(Value(final_sigma)) + ", '\\1" + kFinalSigma + "\\2\\3', 'g'))";
    return "CASE WHEN STRPOS(" + expr + ", '" + kCapitalDottedI + "') > 0 OR STRPOS(" + expr + ", '" + kCapitalSigma +
           "') > 0 THEN " + exact + " ELSE LOWER(" + expr + ") END";
}

std::string duckdb_dialect::upper_text(const std::string& expr) const {
    // Characters whose upper case is several characters (the sharp s, ligatures, ...).
    std::string special, replaced = expr;
    for (const auto& mapping : unicode::special_upper) {
        special += re2_character(mapping.code);
        replaced = "REPLACE(" + replaced + ", " + format_template_value(Value(unicode::encode_utf8(mapping.code))) + ", " +
                   format_template_value(Value(std::string(mapping.text))) + ")";
    }
    return "CASE WHEN regexp_matches(" + expr + ", " + format_template_value(Value("[" + special + "]")) +
           ") THEN UPPER(" + replaced + ") ELSE UPPER(" + expr + ") END";
}

// DuckDB has no INITCAP: a character's title case is its UPPER, but for those Python title-cases
// otherwise.
std::string duckdb_dialect::title_character(const std::string& expr) const {
    std::string out = "CASE " + expr;
    for (const auto& mapping : unicode::special_title) {
        out += " WHEN " + format_template_value(Value(unicode::encode_utf8(mapping.code))) + " THEN " +
               format_template_value(Value(std::string(mapping.text)));
    }
    return out + " ELSE UPPER(" + expr + ") END";
}

// A text's characters are walked within the row by list lambdas (list_zip, list_transform), where
// PostgreSQL runs a sub-query over unnest for each row; so are the positions below.
std::string duckdb_dialect::per_character(
    const std::string& column, const std::string& lowered,
    const std::function<std::string(const std::string&, const std::string&, const std::string&)>& body) const {
    std::string chars = characters(column);
    std::string before = "list_prepend(NULL::VARCHAR, " + chars + ")[1:len(" + chars + ")]";
    std::string item = body("marlix_z[1]", "marlix_z[2]", "marlix_z[3]");
    return "CASE WHEN " + column + " IS NULL THEN NULL ELSE array_to_string(list_transform(list_zip(" + chars + ", " +
           characters(lowered) + ", " + before + "), lambda marlix_z: " + item + "), '') END";
}

// range stops short of its bound, as a slice does, and gives a list for the lambdas to walk.
std::string duckdb_dialect::position_range(const std::string& start, const std::string& stop, int64_t step) const {
    return "range(" + start + ", " + stop + ", " + number(step) + ")";
}

std::string duckdb_dialect::characters_at(const std::string& column, const std::string& positions) const {
    return "CASE WHEN " + column + " IS NULL THEN NULL ELSE array_to_string(list_transform(" + positions +
           ", lambda marlix_p: SUBSTR(" + column + ", marlix_p + 1, 1)), '') END";
}

std::string duckdb_dialect::items_at(const std::string& list, const std::string& positions) const {
    return "list_transform(" + positions + ", lambda marlix_p: (" + list + ")[marlix_p + 1])";
}

std::string duckdb_dialect::last_position(const std::string& expr, const std::string& sub) const {
    // The longest prefix that ends with `sub` ends at its last occurrence (DuckDB's reverse()
    // keeps combined characters together, so it cannot count positions).
    std::string pattern = "\\A(?s:.*)";
    for (char32_t code : unicode::decode_utf8(sub)) pattern += re2_character(code);
    std::string prefix = "LENGTH(regexp_extract(" + expr + ", " + format_template_value(Value(pattern)) + "))";
    return "CASE WHEN " + prefix + " = 0 THEN 0 ELSE " + prefix + " - " +
           number(static_cast<int64_t>(unicode::code_point_count(sub))) + " + 1 END";
}

std::string duckdb_dialect::text_chunks(const std::string& column, int64_t width) const {
    return "array_to_string(list_transform(range(0, LENGTH(" + column + "), " + number(width) +
           "), lambda marlix_p: SUBSTR(" + column + ", marlix_p + 1, " + number(width) + ")), chr(10))";
}

// DuckDB's own spelling of an empty list of texts.
std::string duckdb_dialect::empty_text_list() const { return "[]::VARCHAR[]"; }

std::string duckdb_dialect::generate_str_replace(const Value& params_list) const {
    return replace_sql(params_list, ErrorCode::DUCKDB_STR_REPLACE_CALLABLE_REPL,
                       ErrorCode::DUCKDB_STR_REPLACE_COMPILED_REGEX);
}

// DuckDB has no regexp_match: regexp_extract takes the group's number.
std::string duckdb_dialect::regex_group(const std::string& subject, const std::string& pattern, int group) const {
    return "regexp_extract(" + subject + ", " + pattern + ", " + number(group) + ")";
}

namespace {

std::string errors_policy(const Value& errors) { return errors.is_text() ? errors.text() : std::string("strict"); }

}  // namespace

std::string duckdb_dialect::generate_str_encode(const Value& params_list) const {
    if (!params_list.is_list() || params_list.items().size() != 3) {
        raise_value_error(ErrorCode::MAP_FUNCTION_MALFORMED, "Marlix Internal Error: str.encode() takes 3 parameters");
    }
    const auto& a = params_list.items();
    const std::string& c = a[0].text();
    auto encoding = canonical_encoding(a[1], "utf8");
    if (!encoding) {
        raise_not_implemented(ErrorCode::DUCKDB_STR_ENCODE_UNSUPPORTED_ENCODING,
                              "str.encode() only supports 'ascii' and 'utf8' encodings currently");
    }
    if (*encoding != "ascii") return "encode(" + c + ")";
    std::string policy = errors_policy(a[2]);
    const std::string beyond = beyond_ascii();
    if (policy == "strict") {
        return "CASE WHEN regexp_matches(" + c + ", " + beyond + ") THEN " +
               value_refusal("'ascii' codec can't encode a character of this text") + " ELSE encode(" + c + ") END";
    }
    if (policy == "ignore") return "encode(regexp_replace(" + c + ", " + beyond + ", '', 'g'))";
    if (policy == "replace") return "encode(regexp_replace(" + c + ", " + beyond + ", '?', 'g'))";
    raise_not_implemented(ErrorCode::STR_OPTION_NOT_IMPLEMENTED,
                          "str.encode() with errors=" + a[2].python_repr() + " is not implemented yet");
}

std::string duckdb_dialect::generate_str_decode(const Value& params_list) const {
    if (!params_list.is_list() || params_list.items().size() != 3) {
        raise_value_error(ErrorCode::MAP_FUNCTION_MALFORMED, "Marlix Internal Error: str.decode() takes 3 parameters");
    }
    const auto& a = params_list.items();
    const std::string& c = a[0].text();
    auto encoding = canonical_encoding(a[1], "utf-8");
    if (!encoding) {
        raise_not_implemented(ErrorCode::DUCKDB_STR_DECODE_UNSUPPORTED_ENCODING,
                              "str.decode() only supports 'ascii' and 'utf-8' encodings currently");
    }
    // Bytes that are not UTF-8 make the database refuse the query, whatever `errors` says.
    if (*encoding != "ascii") return "decode(" + c + ")";
    if (errors_policy(a[2]) != "strict") {
        raise_not_implemented(ErrorCode::STR_OPTION_NOT_IMPLEMENTED,
                              "str.decode() of ASCII with errors=" + a[2].python_repr() + " is not implemented yet");
    }
    return "CASE WHEN regexp_matches(decode(" + c + "), " + beyond_ascii() + ") THEN " +
           value_refusal("'ascii' codec can't decode a byte of this value") + " ELSE decode(" + c + ") END";
}

}  // namespace marlix
