// The `.str` accessor of the PostgreSQL family: one SQL expression per pandas string method,
// giving what Python's own `str` methods and `re` give (pandas calls them), NULL for a
// missing value. Where DuckDB's SQL differs it overrides the hooks declared with these
// methods; the expressions themselves are shared.
//
// Every expression is a map template: "{0}" stands for the column and every other brace is
// doubled (user text goes in through format_template_value). Python's regular expressions
// are rewritten for the database's engine by model/python_regex.

#include <algorithm>
#include <cstdio>
#include <memory>

#include "dialects/base/internal.h"
#include "dialects/base/map_arguments.h"
#include "dialects/postgres/postgres_dialect.h"
#include "model/python_regex.h"
#include "model/text.h"
#include "model/unicode_classes.h"

namespace marlix {

namespace {

using pyre::RegexUse;

using namespace map_args;

std::string hex_escape(char32_t code, bool braces) {
    char buffer[16];
    if (braces) {
        std::snprintf(buffer, sizeof(buffer), "\\x{%x}", static_cast<unsigned>(code));
    } else if (code <= 0xFFFF) {
        std::snprintf(buffer, sizeof(buffer), "\\u%04x", static_cast<unsigned>(code));
    } else {
        std::snprintf(buffer, sizeof(buffer), "\\U%08x", static_cast<unsigned>(code));
    }
    return buffer;
}

// Only these characters go into a pattern bare. Everything else is escaped by its code, so no
// punctuation from a user's text can act as a regex operator.
bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Python's whitespace (str.isspace), which strip() and split() use by default.
std::string python_whitespace() {
    // The result holds the characters themselves, both ends of each range included, because the
    // trim functions take a plain set of characters. The split patterns use a bracket expression
    // built from the same table, so trimming and splitting agree on what a blank is.
    std::string out;
    for (const auto& range : unicode::space) {
        for (char32_t c = range.lo; c <= range.hi; ++c) out += unicode::encode_utf8(c);
    }
    return out;
}

// Returns members without the surrounding brackets, so the caller can join them with other members
// or negate the whole. The blanks go through the syntax object because each engine has its own way
// of escaping them.
std::string ascii_class_members(pyre::ClassName name, const pyre::RegexSyntax& syntax) {
    switch (name) {
        case pyre::ClassName::Digit: return "0-9";
        case pyre::ClassName::Space: {
            std::string out;
            for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\f', U'\v'}) out += syntax.class_character(c);
            return out;
        }
        case pyre::ClassName::Word: return "a-zA-Z0-9_";
    }
    return "";
}

// PostgreSQL's advanced regular expressions, read under an ICU collation so that their
// classes and case folding follow Unicode whatever the database's locale.
class PostgresRegexSyntax : public pyre::RegexSyntax {
public:
    // The callback supplies the Unicode classes, which the dialect owns. The ASCII ones are
    // answered here without calling it.
    explicit PostgresRegexSyntax(std::function<std::string(pyre::ClassName)> members) : members_(std::move(members)) {}
    std::string engine() const override { return "PostgreSQL"; }
    std::string character(char32_t code) const override {
        return is_ascii_alnum(code) ? std::string(1, static_cast<char>(code)) : hex_escape(code, false);
    }
    std::string class_character(char32_t code) const override { return character(code); }
    std::string class_members(pyre::ClassName name, bool ascii) const override {
        return ascii ? ascii_class_members(name, *this) : members_(name);
    }
    std::string word_members_without(bool digits, bool underscore, bool ascii) const override {
        // Not needed: the engine takes characters out of a class by lookahead.
        (void)digits, (void)underscore;
        return class_members(pyre::ClassName::Word, ascii);
    }
    bool has_lookaround() const override { return true; }
    bool has_backrefs() const override { return true; }
    // Where alternatives compete, PostgreSQL takes the longest match and Python the first that
    // succeeds: a|ab on "ab" matches "ab" here and "a" in Python. The renderer has to know this
    // whenever the extent of a match matters.
    bool leftmost_longest() const override { return true; }
    // PostgreSQL accepts repeat counts from 0 to 255 in a bound such as {m,n}.
    int64_t max_repeat() const override { return 255; }
    std::string text_start() const override { return "\\A"; }
    // Matches at the very end only. A Python $ also matches before a final newline, so the two
    // must not be swapped for each other.
    std::string text_end() const override { return "\\Z"; }
    // A line starts at the start of the text or right after a newline. A text that ends in a
    // newline thus has one more, empty, line at its end, as with Python's ^ under re.MULTILINE.
    std::string multiline_line_start() const override { return "(?:\\A|(?<=\\n))"; }
    std::string multiline_line_end() const override { return "(?:\\Z|(?=\\n))"; }
    // PostgreSQL spells a word boundary \y and its negation \Y, where Python writes \b and \B.
    std::string ascii_word_boundary(bool negated) const override { return negated ? "\\Y" : "\\y"; }
    // A bare dot matches a newline in PostgreSQL by default, which is Python's DOTALL reading. The
    // ordinary Python dot has to exclude the newline explicitly.
    std::string any_character(bool dotall) const override { return dotall ? "." : "[^\\n]"; }

private:
    std::function<std::string(pyre::ClassName)> members_;
};

constexpr int64_t kIgnoreCase = 2;  // re.IGNORECASE
constexpr int64_t kMultiline = 8;   // re.MULTILINE
constexpr int64_t kDotAll = 16;     // re.DOTALL

}  // namespace

// Turns Python's flag bits into option letters. Case is stated in each result, "i" or "c": 0 gives
// "c", 10 (2 + 8) gives "im" and 24 (8 + 16) gives "cms". Bits other than these three leave no
// trace in the result.
std::string regex_params(int64_t flags) {
    if (flags == 0) return "c";
    std::string letters = (flags & kIgnoreCase) ? "i" : "c";
    if (flags & kMultiline) letters += "m";
    if (flags & kDotAll) letters += "s";
    return letters;
}

// The bracket-expression members of Python's classes.
std::string postgres_dialect::class_ranges(std::span<const unicode::CodeRange> table) const {
    auto syntax = regex_syntax();
    std::string out;
    for (const auto& range : table) {
        out += syntax->class_character(range.lo);
        if (range.hi != range.lo) out += "-" + syntax->class_character(range.hi);
    }
    return out;
}

// Returns the inside of a bracket expression. Callers add the brackets themselves, which lets them
// join several classes, as in "[" + Upper + Title + "]", or negate the lot with "[^". A result
// used without brackets would not be a valid class.
std::string postgres_dialect::text_class(TextClass text_class) const {
    auto ranges = [this](std::span<const unicode::CodeRange> table) { return class_ranges(table); };
    // ICU's classes, which PostgreSQL uses under an ICU collation, are the general categories:
    // alpha L, digit Nd, lower Ll, upper Lu.
    switch (text_class) {
        case TextClass::Alpha: return "[:alpha:]";
        case TextClass::Decimal: return "[:digit:]";
        case TextClass::Digit: return ranges(unicode::digit);
        case TextClass::Numeric: return ranges(unicode::numeric);
        // Python's isalnum is true for a letter or for a character that is decimal, digit or
        // numeric, hence the numeric table beside the letters.
        case TextClass::Alnum: return "[:alpha:]" + ranges(unicode::numeric);
        case TextClass::Space: return ranges(unicode::space);
        case TextClass::Lower: return "[:lower:]" + ranges(unicode::other_lowercase);
        case TextClass::Upper: return "[:upper:]" + ranges(unicode::other_uppercase);
        case TextClass::Title: return ranges(unicode::titlecase);
        case TextClass::Cased:
            // The parameter has the same name as the method and hides it, so the recursive calls
            // need `this->`. Without it the line would try to call an enum value.
            return this->text_class(TextClass::Lower) + this->text_class(TextClass::Upper) +
                   this->text_class(TextClass::Title);
        case TextClass::CaseIgnorable: return ranges(unicode::case_ignorable);
        case TextClass::Word: return "[:alpha:][:digit:]_" + ranges(unicode::other_number);
    }
    return "";
}

// The same classes for an engine that knows Unicode general categories as \p{..}, again without
// brackets. Tables still fill in what a category does not cover: \p{Ll} misses characters that
// Python's islower accepts, such as the ordinal indicator U+00AA.
std::string postgres_dialect::category_text_class(TextClass text_class) const {
    switch (text_class) {
        case TextClass::Alpha: return "\\p{L}";
        case TextClass::Decimal: return "\\p{Nd}";
        case TextClass::Digit: return class_ranges(unicode::digit);
        case TextClass::Numeric: return class_ranges(unicode::numeric);
        case TextClass::Alnum: return "\\p{L}" + class_ranges(unicode::numeric);
        case TextClass::Space: return class_ranges(unicode::space);
        case TextClass::Lower: return "\\p{Ll}" + class_ranges(unicode::other_lowercase);
        case TextClass::Upper: return "\\p{Lu}" + class_ranges(unicode::other_uppercase);
        case TextClass::Title: return "\\p{Lt}";
        case TextClass::Cased:
            // These parts come from text_class, not from this method, so they have whatever
            // spelling text_class gives.
            return this->text_class(TextClass::Lower) + this->text_class(TextClass::Upper) +
                   this->text_class(TextClass::Title);
        case TextClass::CaseIgnorable: return class_ranges(unicode::case_ignorable);
        case TextClass::Word: return "\\p{L}\\p{N}_";
    }
    return "";
}

// The returned object keeps a pointer to this dialect inside its callback and calls text_class
// each time a Unicode class is rendered, so it must not outlive the dialect.
std::unique_ptr<pyre::RegexSyntax> postgres_dialect::regex_syntax() const {
    return std::make_unique<PostgresRegexSyntax>([this](pyre::ClassName name) {
        switch (name) {
            // Python's \d matches decimal digits (category Nd) only. The wider Digit class would
            // let it match a superscript two, which isdigit accepts and \d does not.
            case pyre::ClassName::Digit: return text_class(TextClass::Decimal);
            case pyre::ClassName::Space: return text_class(TextClass::Space);
            case pyre::ClassName::Word: return text_class(TextClass::Word);
        }
        return std::string();
    });
}

// Puts a text under the ICU root collation, which decides how PostgreSQL's regex classes, case
// folding and LOWER, UPPER and INITCAP treat characters outside ASCII. A result built on it
// carries this collation along, so methods that return text wrap it in code_point_text afterwards.
// The parentheses let the expression be placed inside any other.
std::string postgres_dialect::unicode_text(const std::string& expr) const {
    return "(" + expr + " COLLATE \"und-x-icu\")";
}

// Gives a result the "C" collation again after work done under ICU, so that later comparisons and
// sorting go by code point. It is applied to text arrays too, as in str.findall() and the regex
// split, since an array takes the collation of its items.
std::string postgres_dialect::code_point_text(const std::string& expr) const {
    return "(" + generate_text_in_code_point_order(expr) + ")";
}

// Embedded options are only read at the very start of a pattern. Callers that add anchors, such as
// anchored_test, must therefore change the rendered pattern first and call this last.
std::string postgres_dialect::regex_literal(const pyre::RenderedRegex& pattern) const {
    // The engine's case-insensitive option leads the pattern.
    return format_template_value(Value((pattern.case_insensitive ? "(?i)" : "") + pattern.pattern));
}

// True when the pattern matches anywhere in the subject, NULL when the subject is NULL. The
// pattern is a finished SQL literal. Tests of the whole text have to bring their own anchors, as
// class_test does.
std::string postgres_dialect::regex_search(const std::string& subject, const std::string& pattern) const {
    return "(" + subject + " ~ " + pattern + ")";
}

std::string postgres_dialect::code_points_from(unsigned first) const {
    // The result is 23 characters plus the terminator. For 0x100 it is [\U00000100-\U0010ffff],
    // the characters that do not fit in one byte.
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "[\\U%08x-\\U0010ffff]", first);
    return pattern;
}

std::string postgres_dialect::generate_python_text_size(const std::string& quoted_column,
                                                        int64_t missing_size) const {
    // CPython's compact strings: 49 bytes and one a character for ASCII, 73 and one for text
    // within Latin-1, 74 and two within the basic plane, 76 and four beyond it.
    auto holds = [&](unsigned first) { return regex_search(quoted_column, text_literal(code_points_from(first))); };
    std::string length = "LENGTH(" + quoted_column + ")";
    // The tests run from the widest character down, because one wide character sets the storage of
    // the whole text and CASE stops at the first hit. "abc" gives 49 + 3 = 52, a five-letter word
    // with one é gives 73 + 5 = 78, and two Chinese characters give 74 + 2 * 2 = 78. NULL is
    // tested first, since its length would be NULL as well.
    return "CASE WHEN " + quoted_column + " IS NULL THEN " + std::to_string(missing_size) + " WHEN " +
           holds(0x10000) + " THEN 76 + 4 * " + length +
           " WHEN " + holds(0x100) + " THEN 74 + 2 * " + length + " WHEN " + holds(0x80) + " THEN 73 + " + length +
           " ELSE 49 + " + length + " END";
}

// Methods that run a user's pattern pass their finished expression through this hook together with
// the plain column, so that a dialect whose engine cannot express some anchor has one place to
// wrap the result.
std::string postgres_dialect::regex_guard(const std::string&, const pyre::RenderedRegex&, std::string expr,
                                          std::string_view) const {
    // PostgreSQL's lookaround writes every anchor as Python reads it: no value needs a guard.
    return expr;
}

// Collects the matches in order, one item per match: "a1b22" with \d+ gives {1,22}. COALESCE turns
// a group that took no part into an empty text, as re.findall does. ARRAY(...) over no rows is an
// empty list, so null_safe is what keeps a missing value missing instead of giving it zero
// matches. The last parameter is not needed here, because regexp_matches already chooses between
// group and whole match.
std::string postgres_dialect::regex_match_list(const std::string& subject, const std::string& pattern,
                                               bool) const {
    // regexp_matches gives a pattern's one group, or its whole match when it has none.
    return null_safe(subject, "ARRAY(SELECT COALESCE(marlix_match[1], '') FROM regexp_matches(" + subject + ", " +
                                  pattern + ", 'g') AS marlix_match)");
}

std::string postgres_dialect::regex_replace_all(const std::string& subject, const std::string& pattern,
                                                const std::string& replacement) const {
    return "regexp_replace(" + subject + ", " + pattern + ", " + replacement + ", 'g')";
}

// The fourth parameter, the pattern anchored to the whole text, is not used by this form. The SQL
// holds one nested call per replacement, so its length grows with `n`.
std::string postgres_dialect::regex_replace_first(const std::string& subject, const std::string& pattern,
                                                  const pyre::RenderedRegex&, const std::string& replacement,
                                                  int64_t n) const {
    // The n-th match is replaced first, then the one before it, and so on: replacing a later
    // match leaves the earlier ones where they were.
    std::string expr = subject;
    // For n = 2, "a a a" with a replaced by bb becomes "a bb a" and then "bb bb a". Counting
    // upwards would let a pattern match inside text that was just inserted. If the text has fewer
    // than k matches, that call returns it unchanged.
    for (int64_t k = n; k >= 1; --k) {
        expr = "regexp_replace(" + expr + ", " + pattern + ", " + replacement + ", 1, " + number(k) + ")";
    }
    return expr;
}

// Turns the parsed Python replacement into PostgreSQL's notation: the pieces "<", group 1 and ">"
// become <\1>.
std::string postgres_dialect::replacement_text(const std::vector<pyre::ReplacementPiece>& pieces,
                                               std::string_view operation) const {
    std::string out;
    for (const auto& piece : pieces) {
        if (!piece.is_group) {
            // A backslash is the escape character of the replacement text. Undoubled, a literal \1
            // in the user's text would be taken as a reference to group 1.
            out += replace_all(piece.text, "\\", "\\\\");
        } else if (piece.group == 0) {
            // Python's \g<0>, the whole match, is written \& here.
            out += "\\&";
        } else if (piece.group <= 9) {
            out += "\\" + std::to_string(piece.group);
        } else {
            // References have a single digit: \10 would be read as group 1 followed by a zero, so
            // higher groups are refused, not silently misread.
            not_carried_out(operation, "with a replacement referring to group 10 or later");
        }
    }
    return format_template_value(Value(out));
}

// A missing value fails the comparison with '' and reaches string_to_array, which returns NULL for
// it. Empty pieces between separators are kept: "a,,b" has three pieces, the middle one empty.
std::string postgres_dialect::split_text(const std::string& expr, const std::string& separator) const {
    // string_to_array gives no piece at all for the empty text; Python gives one empty piece.
    return "CASE WHEN " + expr + " = '' THEN ARRAY['']::text[] ELSE string_to_array(" + expr + ", " + separator + ") END";
}

// An empty pattern splits between every two characters, giving a list with one item per character.
std::string postgres_dialect::characters(const std::string& expr) const {
    return "regexp_split_to_array(" + expr + ", '')";
}

// cardinality returns 0 for an empty array, where array_length would return NULL and make the
// comparisons built on this length NULL too.
std::string postgres_dialect::list_length(const std::string& list) const { return "cardinality(" + list + ")"; }

// Any side other than "both" and "leading" is taken as trailing. The characters are a set, not a
// prefix or suffix, as in Python's strip: trimming "xyxabc" with "xy" leaves "abc".
std::string postgres_dialect::strip_characters(std::string_view side, const std::string& expr,
                                               const std::string& characters) const {
    std::string function = side == "both" ? "btrim" : side == "leading" ? "ltrim" : "rtrim";
    return function + "(" + expr + ", " + characters + ")";
}

std::string postgres_dialect::lower_text(const std::string& expr) const {
    return code_point_text("LOWER(" + unicode_text(expr) + ")");
}

std::string postgres_dialect::upper_text(const std::string& expr) const {
    return code_point_text("UPPER(" + unicode_text(expr) + ")");
}

std::string postgres_dialect::with_special_case_mappings(const std::string& function, const std::string& expr,
                                                        std::span<const unicode::CaseMapping> mappings) const {
    // Characters whose mapping the database function does not give itself are replaced first, but
    // only in texts that contain one; other rows skip the chain of replacements. The characters
    // stand unescaped in the bracket, so the table must not be empty and must hold no character
    // that is special there.
    std::string special;
    for (const auto& mapping : mappings) special += unicode::encode_utf8(mapping.code);
    return "CASE WHEN " + regex_search(expr, format_template_value(Value("[" + special + "]"))) + " THEN " + function +
           "(" + special_case_replaced(expr, mappings) + ") ELSE " + function + "(" + expr + ") END";
}

std::string postgres_dialect::lower_text_refusing_capital_sigma(const std::string& expr, std::string_view message) const {
    // The two bytes are the UTF-8 form of the capital sigma, whose lower case depends on its place
    // in the word. The refusal stands first in COALESCE so that it is evaluated before the
    // lowering, which is reached when the refusal yields NULL.
    const std::string sigma = "POSITION(" + format_template_value(Value(std::string("\xce\xa3"))) + " IN " + expr + ") > 0";
    return "COALESCE(CAST(" + refusal_where(sigma, message) + " AS VARCHAR), " +
           with_special_case_mappings("LOWER", expr, unicode::special_lower) + ")";
}

// The expression must be a single character: on a longer text INITCAP would also lower the rest
// and capitalise later words. Title case is not always upper case, so UPPER would not do: U+01C6
// becomes U+01C5, not U+01C4.
std::string postgres_dialect::title_character(const std::string& expr) const {
    // ICU leaves the combining iota subscript alone; Python gives it the capital iota.
    return "CASE WHEN " + expr + " = '\xcd\x85' THEN '\xce\x99' ELSE " + code_point_text("INITCAP(" + unicode_text(expr) + ")") + " END";
}

// class_test anchors both ends and the bracket carries no repeat, so this is true for exactly one
// character of the class. It is false for an empty text and NULL for NULL, which callers must
// allow for when they negate it.
std::string postgres_dialect::character_in(const std::string& expr, TextClass text_class) const {
    return class_test(expr, "[" + this->text_class(text_class) + "]");
}

std::string postgres_dialect::per_character(
    const std::string& column, const std::string& lowered,
    const std::function<std::string(const std::string&, const std::string&, const std::string&)>& body) const {
    // The text and its lowered form are unnested side by side, so both need the same number of
    // characters; the shorter list would be padded with NULL and shift the pairs. lag supplies the
    // preceding original character and is NULL for the first one.
    std::string inner = "SELECT marlix_ch, marlix_lo, marlix_i, lag(marlix_ch) OVER (ORDER BY marlix_i) AS marlix_prev FROM unnest(" +
                        characters(column) + ", " + characters(lowered) +
                        ") WITH ORDINALITY AS marlix_u(marlix_ch, marlix_lo, marlix_i)";
    // The body is called once, while the SQL is being written, and returns one expression that the
    // database evaluates for each character. The ordinality column puts the results back in text
    // order, and null_safe keeps a missing value from turning into an empty text through the
    // COALESCE.
    std::string item = body("marlix_t.marlix_ch", "marlix_t.marlix_lo", "marlix_t.marlix_prev");
    return null_safe(column, "(SELECT COALESCE(string_agg(" + item + ", '' ORDER BY marlix_t.marlix_i), '') FROM (" +
                                 inner + ") AS marlix_t)");
}

std::string postgres_dialect::substring(const std::string& expr, const std::string& start,
                                        const std::optional<std::string>& length) {
    // The start counts from 0 as in Python, SUBSTR from 1. For [2:5] the call is SUBSTR(x, (2) +
    // 1, GREATEST((5) - (2), 0)), which is three characters from the third. GREATEST matters when
    // stop lies before start: PostgreSQL raises an error for a negative length, while Python gives
    // an empty text.
    std::string out = "SUBSTR(" + expr + ", (" + start + ") + 1";
    if (length) out += ", GREATEST(" + *length + ", 0)";
    return out + ")";
}

std::string postgres_dialect::position_range(const std::string& start, const std::string& stop, int64_t step) const {
    // generate_series ends at its bound; a slice stops short of it.
    std::string last = "(" + stop + ") " + (step > 0 ? "- 1" : "+ 1");
    // Positions count from 0. Start 0, stop 5, step 2 gives generate_series(0, (5) - 1, 2), so 0,
    // 2, 4. Start 4, stop -1, step -2 gives generate_series(4, (-1) + 1, -2), so 4, 2, 0. The step
    // must not be zero, which generate_series rejects.
    return "generate_series(" + start + ", " + last + ", " + number(step) + ")";
}

std::string postgres_dialect::characters_at(const std::string& column, const std::string& positions) const {
    // The characters are joined in the order of the series, not of their positions, which is what
    // makes a negative step reverse the text: positions 4, 2, 0 of "abcde" give "eca". No
    // positions at all give an empty text through COALESCE.
    return null_safe(column, "(SELECT COALESCE(string_agg(SUBSTR(" + column +
                                 ", marlix_p + 1, 1), '' ORDER BY marlix_k), '') FROM " + positions +
                                 " WITH ORDINALITY AS marlix_t(marlix_p, marlix_k))");
}

std::string postgres_dialect::items_at(const std::string& list, const std::string& positions) const {
    // The list counterpart of characters_at. No COALESCE is needed, as ARRAY over no rows is
    // already an empty list.
    return null_safe(list, "ARRAY(SELECT (" + list + ")[marlix_p + 1] FROM " + positions +
                               " WITH ORDINALITY AS marlix_t(marlix_p, marlix_k) ORDER BY marlix_k)");
}

namespace {

// A text as a literal of a map template.
std::string literal(const SQLDialect& dialect, const std::string& text) {
    return dialect.format_template_value(Value(text));
}

}  // namespace

// --- pattern tests -------------------------------------------------------------------------

std::string postgres_dialect::generate_str_contains(const Value& params_list) const {
    constexpr std::string_view op = "str.contains()";
    auto a = arguments(params_list, 6, op);
    const std::string& c = a.column();
    const std::string& pat = text(a[1], op, "the pattern");
    bool case_sensitive = truth(a[2]);
    int64_t flags = whole(a[3], op, "flags");
    // With `regex` true the pattern is parsed and searched for, and case False is added to the
    // flags as IGNORECASE. Otherwise it is a plain substring test in which the flags play no part;
    // an empty pattern is found at position 1 and so matches every text that is present.
    if (truth(a[5])) {
        auto pattern = pyre::parse(pat, flags | (case_sensitive ? 0 : pyre::IGNORECASE), op);
        auto rendered = pyre::render(pattern, *regex_syntax(), RegexUse::Search, op);
        return regex_guard(c, rendered, with_na(regex_search(unicode_text(c), regex_literal(rendered)), a[4], op), op);
    }
    // pandas compares the upper-case forms when case does not matter.
    std::string test = case_sensitive ? "(STRPOS(" + c + ", " + literal(*this, pat) + ") > 0)"
                                      : "(STRPOS(" + upper_text(c) + ", " + upper_text(literal(*this, pat)) + ") > 0)";
    return with_na(test, a[4], op);
}

std::string postgres_dialect::anchored_test(const Value& params_list, bool full, std::string_view op) const {
    auto a = arguments(params_list, 5, op);
    const std::string& c = a.column();
    const std::string& pat = text(a[1], op, "the pattern");
    // Argument 2 tells whether case matters and argument 3 holds the flags. Both end up in one set
    // of flags, so asking for either form of case folding is enough.
    int64_t flags = whole(a[3], op, "flags") | (truth(a[2]) ? 0 : pyre::IGNORECASE);
    auto syntax = regex_syntax();
    // The pattern goes into a group before the anchors are added, because alternation binds more
    // loosely than they do: a|b must become \A(?:a|b)\Z, while \Aa|b\Z would accept any text that
    // starts with a.
    auto rendered = pyre::render(pyre::parse(pat, flags, op), *syntax, full ? RegexUse::FullMatch : RegexUse::Match, op);
    // re.match anchors at the start of the text, re.fullmatch at both ends.
    rendered.pattern = syntax->match_start() + "(?:" + rendered.pattern + ")" + (full ? syntax->text_end() : "");
    return regex_guard(c, rendered, with_na(regex_search(unicode_text(c), regex_literal(rendered)), a[4], op), op);
}

std::string postgres_dialect::generate_str_match(const Value& params_list) const {
    return anchored_test(params_list, false, "str.match()");
}

std::string postgres_dialect::generate_str_fullmatch(const Value& params_list) const {
    return anchored_test(params_list, true, "str.fullmatch()");
}

std::string postgres_dialect::generate_str_startswith(const Value& params_list) const {
    constexpr std::string_view op = "str.startswith()";
    auto a = arguments(params_list, 3, op);
    std::vector<std::string> tests;
    for (const auto& prefix : affixes(a[1], op)) tests.push_back(text_starts_with(a.column(), prefix));
    // With no prefixes Python's answer is False. The CASE still gives NULL for a missing value, so
    // that with_na can treat it as it does in the other branch.
    std::string test = tests.empty() ? "CASE WHEN " + a.column() + " IS NULL THEN NULL ELSE FALSE END"
                                     : "(" + join(tests, " OR ") + ")";
    return with_na(test, a[2], op);
}

std::string postgres_dialect::generate_str_endswith(const Value& params_list) const {
    constexpr std::string_view op = "str.endswith()";
    auto a = arguments(params_list, 3, op);
    std::vector<std::string> tests;
    for (const auto& suffix : affixes(a[1], op)) {
        // The length is counted in characters, as RIGHT counts, not in bytes: a suffix of one é
        // has length 1 although it takes two bytes. A text shorter than the suffix is returned
        // whole by RIGHT and does not compare equal, and an empty suffix compares '' with '' and
        // matches.
        tests.push_back("(RIGHT(" + a.column() + ", " + number(static_cast<int64_t>(unicode::code_point_count(suffix))) +
                        ") = " + literal(*this, suffix) + ")");
    }
    std::string test = tests.empty() ? "CASE WHEN " + a.column() + " IS NULL THEN NULL ELSE FALSE END"
                                     : "(" + join(tests, " OR ") + ")";
    return with_na(test, a[2], op);
}

// --- counts, matches and extraction ----------------------------------------------------------


std::string postgres_dialect::generate_str_count(const Value& params_list) const {
    constexpr std::string_view op = "str.count()";
    auto a = arguments(params_list, 3, op);
    auto pattern = extent_pattern(text(a[1], op, "the pattern"), whole(a[2], op, "flags"), op);
    // Counting, listing, extracting, replacing and splitting all depend on where a match begins
    // and ends, not just on whether there is one, hence the Extent rendering in place of Search.
    auto rendered = pyre::render(pattern, *regex_syntax(), RegexUse::Extent, op);
    return regex_guard(
        a.column(), rendered,
        regex_match_count(unicode_text(a.column()), regex_literal(rendered)), op);
}

std::string postgres_dialect::regex_match_count(const std::string& subject, const std::string& pattern) const {
    // The list has one item per match however many groups the pattern has, so its length is the
    // number of matches. For a missing value both the list and the count are NULL.
    return list_length(regex_match_list(subject, pattern, false));
}

std::string postgres_dialect::generate_str_findall(const Value& params_list) const {
    constexpr std::string_view op = "str.findall()";
    auto a = arguments(params_list, 3, op);
    auto pattern = extent_pattern(text(a[1], op, "the pattern"), whole(a[2], op, "flags"), op);
    // With several groups Python lists tuples, which no database column holds.
    if (pattern.groups > 1) not_carried_out(op, "with a pattern of more than one group");
    auto rendered = pyre::render(pattern, *regex_syntax(), RegexUse::Extent, op);
    return regex_guard(
        a.column(), rendered,
        code_point_text(regex_match_list(unicode_text(a.column()), regex_literal(rendered), pattern.groups == 1)), op);
}

std::vector<std::string> postgres_dialect::generate_str_extract(const std::string& column_name, const std::string& pat,
                                                                int64_t flags) const {
    constexpr std::string_view op = "str.extract()";
    auto pattern = pyre::parse(pat, flags, op);
    auto rendered = pyre::render(pattern, *regex_syntax(), RegexUse::Extent, op);
    // Some engines report a group that took no part as missing by themselves; others return an
    // empty text for it. The shapes of the groups are only worked out for the second kind, where
    // they decide how that empty text has to be read.
    const bool missing_unless_taken = regex_group_missing_unless_taken();
    const auto shapes = missing_unless_taken ? std::vector<pyre::GroupShape>{} : pyre::group_shapes(pattern);
    const std::string literal = regex_literal(rendered);
    std::vector<std::string> out;
    // Groups are numbered from 1, both in the pattern and in `shapes`. The result has one column
    // expression per group, and a pattern without groups gives an empty vector.
    for (int g = 1; g <= pattern.groups; ++g) {
        std::string expr = regex_group("{0}", regex_group_literal(pattern, literal, g, op), g);
        if (!missing_unless_taken) {
            // In (a*)?b the group can match nothing or be skipped altogether. Python gives '' in
            // the first case and a missing value in the second, and an engine that returns '' for
            // both cannot tell them apart.
            if (shapes[g].optional && shapes[g].can_be_empty) {
                raise_not_implemented(ErrorCode::STR_REGEX_NOT_SUPPORTED,
                                      "str.extract() with a group that may match nothing or take no part is not "
                                      "supported on " + dialect_display_name());
            }
            // This group can be skipped but cannot match an empty text, so an empty result can
            // only mean that it was skipped.
            if (shapes[g].optional) expr = "NULLIF(" + expr + ", '')";
            // A text without any match must give a missing value for each group, not an empty
            // text.
            expr = "CASE WHEN " + regex_search("{0}", literal) + " THEN " + expr + " END";
        }
        // The expression is built on the "{0}" placeholder and the column is put in last, so the
        // doubled braces inside the pattern literal are resolved in the same step.
        out.push_back(fill_map_template(regex_guard("{0}", rendered, expr, op), format_name(column_name)));
    }
    return out;
}

std::string postgres_dialect::regex_group(const std::string& subject, const std::string& pattern, int group) const {
    // regexp_match gives the first match's groups, NULL for a group that took no part.
    return code_point_text("(regexp_match(" + unicode_text(subject) + ", " + pattern + "))[" + number(group) + "]");
}

// --- replace ---------------------------------------------------------------------------------

std::string postgres_dialect::generate_str_replace(const Value& params_list) const {
    return replace_sql(params_list, ErrorCode::POSTGRES_STR_REPLACE_CALLABLE_REPL_NOT_IMPLEMENTED,
                       ErrorCode::POSTGRES_STR_REPLACE_COMPILED_REGEX_NOT_IMPLEMENTED);
}

// The two error codes are passed in so that a caller can refuse a callable replacement or a
// compiled pattern under codes of its own. Both refusals come before the arguments are read as
// text.
std::string postgres_dialect::replace_sql(const Value& params_list, ErrorCode callable_code,
                                          ErrorCode compiled_code) const {
    constexpr std::string_view op = "str.replace()";
    auto a = arguments(params_list, 7, op);
    const std::string& c = a.column();
    if (a[2].is<Opaque>() && a[2].as<Opaque>().callable) {
        raise_not_implemented(callable_code, "str.replace() does not support callable `repl` param yet");
    }
    if (a[1].is<Regex>()) {
        raise_not_implemented(compiled_code, "str.replace() does not support compiled regex for `pat` param yet");
    }
    const std::string& pat = text(a[1], op, "the pattern");
    const std::string& repl = text(a[2], op, "the replacement");
    int64_t n = whole(a[3], op, "n");
    // A case argument that was not given counts as case-sensitive.
    bool case_sensitive = a[4].is_null() || truth(a[4]);
    int64_t flags = whole(a[5], op, "flags") | (case_sensitive ? 0 : pyre::IGNORECASE);
    bool regex = truth(a[6]);

    // Any flag, including the one that case False sets, leads through the regex path even for a
    // plain pattern, because SQL's REPLACE cannot ignore case. On this path an `n` of 0 replaces
    // everything, while on the plain path below it replaces nothing.
    if (regex || flags != 0) {
        // pandas' path through re.sub: a literal pattern is escaped, the replacement is a
        // template, and a count of 0 or less replaces every match.
        auto pattern = extent_pattern(regex ? pat : pyre::escape(pat), flags, op);
        auto rendered = pyre::render(pattern, *regex_syntax(), RegexUse::Extent, op);
        std::string pattern_literal = regex_literal(rendered);
        std::string replacement = replacement_text(pyre::parse_replacement(repl, pattern, op), op);
        if (n <= 0) {
            return regex_guard(c, rendered, code_point_text(regex_replace_all(unicode_text(c), pattern_literal, replacement)),
                               op);
        }
        // The nested replacements change the text next to matches that are still to be replaced.
        // With a(?=a) on "aaa", x and n = 2, the second match goes first and leaves "axa", where
        // the first no longer matches; Python gives "xxa".
        if (pyre::looks_around(pattern.root)) {
            not_carried_out(op, "with `n` and a pattern that looks at the characters around its match");
        }
        // A second rendering that must cover the whole text, with its own anchors, for a
        // regex_replace_first that has to test a single piece. The group keeps alternatives inside
        // the anchors.
        auto full = pyre::render(pattern, *regex_syntax(), RegexUse::FullMatch, op);
        auto syntax = regex_syntax();
        full.pattern = syntax->text_start() + "(?:" + full.pattern + ")" + syntax->text_end();
        return regex_guard(
            c, rendered, code_point_text(regex_replace_first(unicode_text(c), pattern_literal, full, replacement, n)), op);
    }

    // Python's str.replace: a count of 0 replaces nothing, a negative one everything.
    std::string p = literal(*this, pat), r = literal(*this, repl);
    if (n == 0) return c;
    // Python puts the replacement before each character and at the end: "ab" with "-" gives
    // "-a-b-", the characters joined by it with one more on either side. An empty text gets it
    // once, so it needs its own branch. A zero `n` has returned above, so only negative values get
    // past the next check.
    if (pat.empty()) {
        if (n > 0) not_carried_out(op, "with an empty pattern and `n`");
        return "CASE WHEN " + c + " = '' THEN " + r + " ELSE " + r + " || " + characters_joined(c, repl) + " || " + r +
               " END";
    }
    if (n < 0) return "REPLACE(" + c + ", " + p + ", " + r + ")";
    return replace_first_occurrences(c, pat, p, r, n);
}

std::string postgres_dialect::replace_first_occurrences(const std::string& c, const std::string&, const std::string& p,
                                                        const std::string& r, int64_t n) const {
    // One piece more than there are occurrences. With "a-b-c-d", "-" replaced by "+" and n = 2,
    // the first n + 1 = 3 pieces are joined by the new text as "a+b+c", then come the old
    // separator and the remaining pieces joined by it, which gives "a+b+c-d". When there are no
    // more than `n` occurrences a plain REPLACE does. The separator must not be empty; replace_sql
    // deals with that case earlier.
    std::string parts = "(" + split_text(c, p) + ")";
    return "CASE WHEN " + list_length(parts) + " - 1 <= " + number(n) + " THEN REPLACE(" + c + ", " + p + ", " + r +
           ") ELSE array_to_string(" + list_items(parts, "1", number(n + 1)) + ", " + r + ") || " + p +
           " || array_to_string(" + list_items(parts, number(n + 2)) + ", " + p + ") END";
}

// --- split and join --------------------------------------------------------------------------

std::string postgres_dialect::whitespace_words(const std::string& expr) const {
    const std::string ws = "[" + text_class(TextClass::Space) + "]+";
    // Trimming first keeps blanks at either end from producing empty pieces, so "  a  b " gives
    // {a,b}. A text of blanks alone is empty after trimming and gives an empty list, as Python's
    // split() does.
    std::string trimmed = strip_characters("both", expr, format_template_value(Value(python_whitespace())));
    return "CASE WHEN " + trimmed + " = '' THEN " + empty_text_list() + " ELSE regexp_split_to_array(" + trimmed +
           ", " + format_template_value(Value(ws)) + ") END";
}

// The cast is required: PostgreSQL cannot tell the type of an empty ARRAY[].
std::string postgres_dialect::empty_text_list() const { return "ARRAY[]::text[]"; }

std::string postgres_dialect::list_of(const std::string& items) const { return "ARRAY[" + items + "]"; }

std::string postgres_dialect::lists_joined(const std::string& first, const std::string& second) const {
    return first + " || " + second;
}

std::string postgres_dialect::list_items(const std::string& list, const std::string& first,
                                         const std::optional<std::string>& last) const {
    // Positions count from 1 and both ends are included. Without a last position the slice is
    // open, as in [3:], and runs to the end. A slice that lies outside the list is an empty list,
    // not an error.
    return list + "[" + first + ":" + last.value_or("") + "]";
}

std::string postgres_dialect::generate_str_split(const Value& params_list) const {
    constexpr std::string_view op = "str.split()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    // pandas splits at an empty separator as at the regular expression "" (str.rsplit refuses it).
    auto [pat, n] = split_arguments(a, op, true);
    std::string k = number(n);
    // At most `kept` pieces come back as they are; more make the first n pieces and the rest.
    auto first_n = [&](const std::string& parts, const std::string& rest, int64_t kept) {
        // `kept` is a separate number because the callers count differently: splitting at a
        // separator passes n + 1 pieces, whitespace splitting passes n. The text for the rest is
        // only used when the list is longer than that.
        return null_safe(c, "CASE WHEN " + list_length(parts) + " <= " + number(kept) + " THEN " + parts + " ELSE " +
                                lists_joined(list_items(parts, "1", k), list_of(rest)) + " END");
    };
    auto length_of = [&](const std::string& list) {
        // The characters in the first n items together, found by joining them with nothing
        // between. Applied to the pieces and to the separators, it tells where the rest of the
        // text begins.
        return "LENGTH(array_to_string(" + list_items(list, "1", k) + ", ''))";
    };
    if (!pat) {
        // str.split(): runs of whitespace; the rest after n splits keeps its trailing whitespace.
        std::string words = "(" + whitespace_words(c) + ")";
        if (n <= 0) return words;
        std::string ws = format_template_value(Value("[" + text_class(TextClass::Space) + "]+"));
        std::string leading = strip_characters("leading", c, format_template_value(Value(python_whitespace())));
        // The separators are taken from the text without its leading blanks, so the first of them
        // follows the first word. For "  a b  c " and n = 1 the words are a, b, c and the trimmed
        // text is "a b  c "; the rest starts at 1 + 1 = 2 and is "b  c ".
        std::string separators = "(" + regex_match_list(unicode_text(leading), ws, false) + ")";
        std::string start = length_of(words) + " + " + length_of(separators);
        // The rest keeps its trailing whitespace, also when it is one word.
        return first_n(words, substring(leading, start), n);
    }
    if (pat->empty()) {
        // re.split at the empty match before each character and at the end: an empty piece,
        // then every character, then an empty piece; with `n`, the first n of those splits.
        if (n < -1) return null_safe(c, list_of(c));
        std::string all = "CASE WHEN " + c + " = '' THEN " + list_of("'', ''") + " ELSE " +
                          lists_joined(lists_joined(list_of("''"), characters(c)), list_of("''")) + " END";
        if (n <= 0) return null_safe(c, all);
        // A text of length L has L + 1 empty matches, so all of them are used when L < n.
        // Otherwise the result is an empty piece, the first n - 1 characters and the rest: "abc"
        // with n = 2 gives '', 'a' and 'bc'.
        std::string chars = "(" + characters(c) + ")";
        return null_safe(c, "CASE WHEN LENGTH(" + c + ") < " + k + " THEN " + all + " ELSE " +
                                lists_joined(lists_joined(list_of("''"), list_items(chars, "1", number(n - 1))),
                                             list_of(substring(c, number(n - 1)))) +
                                " END");
    }
    if (unicode::code_point_count(*pat) == 1) {
        // One character is a plain separator.
        std::string p = literal(*this, *pat);
        // No regex is involved, so a full stop splits at full stops. With "a,b,c,d" and n = 2
        // there are four pieces, more than n + 1 = 3, so the result is a, b and the remaining
        // pieces joined again as "c,d".
        std::string parts = "(" + split_text(c, p) + ")";
        if (n <= 0) return parts;
        return first_n(parts, "array_to_string(" + list_items(parts, number(n + 1)) + ", " + p + ")", n + 1);
    }
    // A longer pattern is a regular expression (pandas' rule when `regex` is not given).
    auto pattern = extent_pattern(*pat, 0, op);
    // re.split also returns what the groups matched, between the pieces, which
    // regexp_split_to_array does not do.
    if (pattern.groups > 0) not_carried_out(op, "with a pattern holding groups");
    auto rendered = pyre::render(pattern, *regex_syntax(), RegexUse::Extent, op);
    std::string p = regex_literal(rendered);
    std::string parts = code_point_text("regexp_split_to_array(" + unicode_text(c) + ", " + p + ")");
    if (n < -1) return regex_guard(c, rendered, list_of(c), op);  // re.split makes no split then
    if (n <= 0) return regex_guard(c, rendered, parts, op);
    // Separators can differ in length, so the rest cannot be rebuilt by joining; it is cut from
    // the original text instead. "a--b--c" split at -- with n = 1 starts its rest at 1 + 2 = 3,
    // giving "b--c".
    std::string matches = "(" + regex_match_list(unicode_text(c), p, false) + ")";
    std::string start = length_of(parts) + " + " + length_of(matches);
    return regex_guard(c, rendered, first_n(parts, substring(c, start), n + 1), op);
}

std::string postgres_dialect::generate_str_rsplit(const Value& params_list) const {
    constexpr std::string_view op = "str.rsplit()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    auto [pat, n] = split_arguments(a, op);
    auto last_n = [&](const std::string& parts, const std::string& rest, int64_t kept) {
        // The mirror image of first_n: the rest comes first, followed by the last n items. With
        // four pieces and n = 2 the slice starts at 4 - 1 = 3.
        std::string size = list_length(parts);
        return null_safe(c, "CASE WHEN " + size + " <= " + number(kept) + " THEN " + parts + " ELSE " +
                                lists_joined(list_of(rest), list_items(parts, size + " - " + number(n - 1))) + " END");
    };
    if (!pat) {
        std::string words = "(" + whitespace_words(c) + ")";
        if (n <= 0) return words;
        // The rest before the last n splits keeps its leading whitespace.
        std::string ws = format_template_value(Value("[" + text_class(TextClass::Space) + "]+"));
        std::string trailing = strip_characters("trailing", c, format_template_value(Value(python_whitespace())));
        std::string trimmed = strip_characters("both", c, format_template_value(Value(python_whitespace())));
        // Taken from the text trimmed at both ends, so each separator lies between two words and
        // there is one fewer than there are words. The branch that uses them has more than `n`
        // words, hence at least `n` separators.
        std::string separators = "(" + regex_match_list(unicode_text(trimmed), ws, false) + ")";
        auto last_length = [&](const std::string& list) {
            return "LENGTH(array_to_string(" + list_items(list, list_length(list) + " - " + number(n - 1)) + ", ''))";
        };
        // What is left of the text after dropping its trailing blanks, its last n words and the n
        // separators before them. For "  a b  c " and n = 1 that is 8 - 1 - 2 = 5 characters, "  a
        // b".
        std::string kept = "LENGTH(" + trailing + ") - " + last_length(words) + " - " + last_length(separators);
        return last_n(words, "LEFT(" + trailing + ", " + kept + ")", n);
    }
    // rsplit always splits at the plain text.
    std::string p = literal(*this, *pat);
    std::string parts = "(" + split_text(c, p) + ")";
    if (n <= 0) return parts;
    // "a-b-c-d" with n = 2 joins pieces 1 to 4 - 2 = 2 into "a-b" and puts the last two, c and d,
    // after it.
    return last_n(parts, "array_to_string(" + list_items(parts, "1", list_length(parts) + " - " + number(n)) + ", " + p + ")",
                  n + 1);
}

std::string postgres_dialect::generate_str_join(const Value& params_list) const {
    constexpr std::string_view op = "str.join()";
    auto a = arguments(params_list, 2, op);
    // For a text column the items joined are its characters, as Python joins any iterable: "abc"
    // with "-" gives "a-b-c". Columns of lists go through generate_str_list_join.
    return characters_joined(a.column(), text(a[1], op, "the separator"));
}

std::string postgres_dialect::characters_joined(const std::string& expr, const std::string& separator) const {
    return "array_to_string(" + characters(expr) + ", " + literal(*this, separator) + ")";
}

// --- search, positions and partition ------------------------------------------------------------


std::string postgres_dialect::last_position(const std::string& expr, const std::string& sub) const {
    // The last occurrence is the first one of the reversed text; positions count from 1, 0 when absent.
    std::string found = "STRPOS(REVERSE(" + expr + "), " + literal(*this, unicode::reversed_text(sub)) + ")";
    // For "ab" in "abcab" the reversed text is "bacba", where "ba" is found at 1, so the result is
    // 5 - 1 - 2 + 2 = 4, the start of the second "ab". The length of the substring is in
    // characters, matching STRPOS and LENGTH.
    return "CASE WHEN " + found + " = 0 THEN 0 ELSE LENGTH(" + expr + ") - " + found + " - " +
           number(static_cast<int64_t>(unicode::code_point_count(sub))) + " + 2 END";
}

std::string postgres_dialect::generate_str_find(const Value& params_list) const {
    constexpr std::string_view op = "str.find()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    const std::string& sub = text(a[1], op, "the substring");
    auto [s, e] = search_bounds(a, op);
    // The search runs on the cut-out part and its result is moved back: "banana" from position 2
    // is "nana", "an" is found there at 2, and 2 + 2 - 1 = 3. The length test that precedes it
    // also settles an empty substring with start beyond stop, where STRPOS would report position 1
    // but Python answers -1.
    std::string found = "STRPOS(" + substring(c, s, "(" + e + ") - (" + s + ")") + ", " + literal(*this, sub) + ")";
    // GREATEST and LEAST pass over a missing length: a missing value is tested first.
    return null_safe(c, "CASE WHEN (" + e + ") - (" + s + ") < " +
                            number(static_cast<int64_t>(unicode::code_point_count(sub))) + " THEN -1 WHEN " + found +
                            " = 0 THEN -1 ELSE (" + s + ") + " + found + " - 1 END");
}

std::string postgres_dialect::generate_str_rfind(const Value& params_list) const {
    constexpr std::string_view op = "str.rfind()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    const std::string& sub = text(a[1], op, "the substring");
    auto [s, e] = search_bounds(a, op);
    std::string too_short = "(" + e + ") - (" + s + ") < " + number(static_cast<int64_t>(unicode::code_point_count(sub)));
    // An empty text is last found at the end of the range, so "abc" gives 3.
    if (sub.empty()) return null_safe(c, "CASE WHEN " + too_short + " THEN -1 ELSE " + e + " END");
    std::string found = last_position(substring(c, s, "(" + e + ") - (" + s + ")"), sub);
    return null_safe(c, "CASE WHEN " + too_short + " THEN -1 WHEN " + found + " = 0 THEN -1 ELSE (" + s + ") + " +
                            found + " - 1 END");
}

std::vector<std::string> postgres_dialect::generate_str_partition(const std::string& column_name, const std::string& sep,
                                                                  bool expand) const {
    if (!expand) not_carried_out("str.partition()", "with `expand` False (pandas gives tuples)");
    if (sep.empty()) raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "str.partition(): empty separator");
    const std::string c = "{0}";
    // The first occurrence, counted from 1, with 0 for none. "a=b=c" at "=" gives "a", "=" and
    // "b=c"; without the separator the whole text comes first and two empty texts follow.
    std::string p = "STRPOS(" + c + ", " + literal(*this, sep) + ")";
    std::string n = number(static_cast<int64_t>(unicode::code_point_count(sep)));
    std::vector<std::string> parts = {
        "CASE WHEN " + p + " = 0 THEN " + c + " ELSE LEFT(" + c + ", " + p + " - 1) END",
        "CASE WHEN " + p + " = 0 THEN '' ELSE " + literal(*this, sep) + " END",
        "CASE WHEN " + p + " = 0 THEN '' ELSE SUBSTR(" + c + ", " + p + " + " + n + ") END",
    };
    std::vector<std::string> out;
    // null_safe is needed here: with a missing value the test for position 0 is NULL, and the
    // second part would fall through to ELSE and return the separator.
    for (const auto& part : parts) out.push_back(fill_map_template(null_safe(c, part), format_name(column_name)));
    return out;
}

std::vector<std::string> postgres_dialect::generate_str_rpartition(const std::string& column_name,
                                                                   const std::string& sep, bool expand) const {
    if (!expand) not_carried_out("str.rpartition()", "with `expand` False (pandas gives tuples)");
    if (sep.empty()) raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "str.rpartition(): empty separator");
    const std::string c = "{0}";
    // Uses the last occurrence, so "a=b=c" gives "a=b", "=" and "c" from position 4. Without the
    // separator the whole text is the third part, not the first as in str.partition().
    std::string q = last_position(c, sep);
    std::string n = number(static_cast<int64_t>(unicode::code_point_count(sep)));
    std::vector<std::string> parts = {
        "CASE WHEN " + q + " = 0 THEN '' ELSE LEFT(" + c + ", " + q + " - 1) END",
        "CASE WHEN " + q + " = 0 THEN '' ELSE " + literal(*this, sep) + " END",
        "CASE WHEN " + q + " = 0 THEN " + c + " ELSE SUBSTR(" + c + ", " + q + " + " + n + ") END",
    };
    std::vector<std::string> out;
    for (const auto& part : parts) out.push_back(fill_map_template(null_safe(c, part), format_name(column_name)));
    return out;
}

// --- slicing ---------------------------------------------------------------------------------

std::string postgres_dialect::generate_str_slice(const Value& params_list) const {
    constexpr std::string_view op = "str.slice()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    auto [step, s, e] = slice_bounds(a, "LENGTH(" + c + ")", op);
    // Consecutive characters are one SUBSTR call, and a stop before the start gives an empty text
    // there. Other steps, negative ones among them, pick their characters one at a time through
    // generate_series.
    if (step == 1) return substring(c, s, "(" + e + ") - (" + s + ")");
    return characters_at(c, position_range(s, e, step));
}

std::string postgres_dialect::generate_str_list_slice(const Value& params_list) const {
    constexpr std::string_view op = "str.slice()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    auto [step, s, e] = slice_bounds(a, list_length(c), op);
    // Python's half-open range from 0 becomes an inclusive one from 1: the start goes up by one
    // and the stop stays, so [1:3] is written [2:3] in effect.
    if (step == 1) return "(" + c + ")[(" + s + ") + 1:" + e + "]";
    return items_at(c, position_range(s, e, step));
}

std::string postgres_dialect::generate_str_slice_replace(const Value& params_list) const {
    constexpr std::string_view op = "str.slice_replace()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    auto start = optional_whole(a[1], op, "start");
    auto stop = optional_whole(a[2], op, "stop");
    std::string repl = a[3].is_null() ? "" : text(a[3], op, "the replacement");
    std::string length = "LENGTH(" + c + ")";
    std::string s = slice_bound(start, length, true);
    std::string e = slice_bound(stop, length, false);
    // pandas: x[:start] + repl + x[stop:], where an empty x[start:stop] makes stop = start.
    std::string out = start ? "LEFT(" + c + ", " + s + ")" : "''";
    out += " || " + literal(*this, repl);
    // Without a stop the replacement runs to the end and nothing follows it. When stop is not
    // beyond start nothing is removed and the tail begins at start: "abcde" with start 3, stop 1
    // and "X" gives "abcXde". Using stop there would repeat "bc".
    if (stop) out += " || CASE WHEN (" + e + ") <= (" + s + ") THEN " + substring(c, s) + " ELSE " + substring(c, e) + " END";
    return null_safe(c, out);
}

// --- lists --------------------------------------------------------------------------------

std::string postgres_dialect::generate_str_list_len(const Value& params_list) const {
    return list_length(arguments(params_list, 1, "str.len()").column());
}

std::string postgres_dialect::generate_str_list_get(const Value& params_list) const {
    constexpr std::string_view op = "str.get()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    int64_t i = whole(a[1], op, "the position");
    // An index past either end gives a missing value, as pandas does.
    if (i >= 0) return "(" + c + ")[" + number(i + 1) + "]";
    std::string length = list_length(c);
    // Counts from the end: position -1 reads item length + 0, the last, and -2 on a list of three
    // reads item 3 - 1 = 2. A list too short for the position has no branch in the CASE and gives
    // NULL.
    return "CASE WHEN " + length + " >= " + number(-i) + " THEN (" + c + ")[" + length + " + " + number(i + 1) + "] END";
}

std::string postgres_dialect::generate_str_list_join(const Value& params_list) const {
    constexpr std::string_view op = "str.join()";
    auto a = arguments(params_list, 2, op);
    return "array_to_string(" + a.column() + ", " + literal(*this, text(a[1], op, "the separator")) + ")";
}

// --- padding, affixes, repeat and wrap ----------------------------------------------------------

std::string postgres_dialect::text_chunks(const std::string& column, int64_t width) const {
    // The series gives the start of each line from 0, so "abcdefg" with width 3 is cut at 0, 3 and
    // 6 into "abc", "def" and "g", joined by newlines. For an empty text the series is empty and
    // COALESCE returns ''.
    std::string length = "LENGTH(" + column + ")";
    return null_safe(column, "(SELECT COALESCE(string_agg(SUBSTR(" + column + ", marlix_p + 1, " + number(width) +
                                 "), chr(10) ORDER BY marlix_p), '') FROM generate_series(0, " + length + " - 1, " +
                                 number(width) + ") AS marlix_p)");
}

std::string postgres_dialect::generate_str_wrap(const Value& params_list) const {
    constexpr std::string_view op = "str.wrap()";
    auto a = arguments(params_list, 2, op);
    int64_t width = whole(a[1], op, "width");
    // A width of zero would be a zero step for generate_series and a negative one would run the
    // wrong way, so both are refused while the SQL is written, not when it runs.
    if (width <= 0) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "invalid width " + number(width) + " (must be > 0)");
    }
    // textwrap breaks a text without blanks or hyphens every `width` characters; the query
    // compiler refuses other texts before this is written.
    return text_chunks(a.column(), width);
}

// --- case maps and character classes ---------------------------------------------------------

std::string postgres_dialect::generate_str_lower(const Value& params_list) const {
    return lower_text(sql_dialect_detail::map_column(params_list));
}

std::string postgres_dialect::generate_str_upper(const Value& params_list) const {
    return upper_text(sql_dialect_detail::map_column(params_list));
}

namespace {

// One character in lower case, given the same character of the column lowered as a whole
// with the dotted capital I made a plain I (so that the two line up): only that I lowers to
// two characters.
std::string lowered_character(const std::string& ch, const std::string& low) {
    // The bytes are U+0130, and a plain i followed by the combining dot U+0307. The aligned text
    // holds a plain i at this place, so the dot has to be put back here.
    return "CASE WHEN " + ch + " = '\xc4\xb0' THEN 'i\xcc\x87' ELSE " + low + " END";
}

}  // namespace

std::string postgres_dialect::aligned_lower(const std::string& column) const {
    return lower_text("REPLACE(" + column + ", '\xc4\xb0', 'I')");
}

std::string postgres_dialect::generate_str_title(const Value& params_list) const {
    const std::string& c = arguments(params_list, 1, "str.title()").column();
    return per_character(c, aligned_lower(c), [this](const std::string& ch, const std::string& low, const std::string& prev) {
        // A character after an uncased one, or at the start, gets title case and any other its
        // lower case, so "it's" becomes "It'S" as in Python. The NULL test covers the first
        // character, for which the negated class test alone would be NULL and choose the wrong
        // branch.
        return "CASE WHEN " + prev + " IS NULL OR NOT " + character_in(prev, TextClass::Cased) + " THEN " +
               title_character(ch) + " ELSE " + lowered_character(ch, low) + " END";
    });
}

std::string postgres_dialect::generate_str_swapcase(const Value& params_list) const {
    const std::string& c = arguments(params_list, 1, "str.swapcase()").column();
    return per_character(c, aligned_lower(c), [this](const std::string& ch, const std::string& low, const std::string&) {
        // The class tests look at the original character. One that is neither upper nor lower
        // case, a titlecase letter for instance, stays as it is. Upper case may be longer than the
        // original, as with ß giving SS, and string_agg simply joins the longer piece.
        return "CASE WHEN " + character_in(ch, TextClass::Upper) + " THEN " + lowered_character(ch, low) + " WHEN " +
               character_in(ch, TextClass::Lower) + " THEN " + upper_text(ch) + " ELSE " + ch + " END";
    });
}

std::string postgres_dialect::generate_str_capitalize(const Value& params_list) const {
    const std::string& c = arguments(params_list, 1, "str.capitalize()").column();
    // The first character in title case, the rest lowered in the context of the whole text.
    std::string first = "LEFT(" + c + ", 1)";
    return "CASE WHEN " + c + " = '' THEN '' ELSE " + title_character(first) + " || SUBSTR(" + lower_text(c) +
           ", CASE WHEN " + first + " = '\xc4\xb0' THEN 3 ELSE 2 END) END";
}

// The body must account for the entire text. It is not put in a group, so an alternation at its
// top level would escape the anchors. Bodies ending in "+" make an empty text false, which is what
// Python's is... methods return for it.
std::string postgres_dialect::class_test(const std::string& column, const std::string& body) const {
    auto syntax = regex_syntax();
    return regex_search(unicode_text(column), format_template_value(Value(syntax->text_start() + body + syntax->text_end())));
}

std::string postgres_dialect::generate_str_isalnum(const Value& params_list) const {
    return class_test(arguments(params_list, 1, "str.isalnum()").column(), "[" + text_class(TextClass::Alnum) + "]+");
}

std::string postgres_dialect::generate_str_isalpha(const Value& params_list) const {
    return class_test(arguments(params_list, 1, "str.isalpha()").column(), "[" + text_class(TextClass::Alpha) + "]+");
}

std::string postgres_dialect::generate_str_isdecimal(const Value& params_list) const {
    return class_test(arguments(params_list, 1, "str.isdecimal()").column(), "[" + text_class(TextClass::Decimal) + "]+");
}

std::string postgres_dialect::generate_str_isdigit(const Value& params_list) const {
    return class_test(arguments(params_list, 1, "str.isdigit()").column(), "[" + text_class(TextClass::Digit) + "]+");
}

std::string postgres_dialect::generate_str_isnumeric(const Value& params_list) const {
    // The three number tests widen in turn: "5" passes all of them, a superscript two passes
    // isdigit and isnumeric but not isdecimal, and ½ passes isnumeric only.
    return class_test(arguments(params_list, 1, "str.isnumeric()").column(), "[" + text_class(TextClass::Numeric) + "]+");
}

std::string postgres_dialect::generate_str_isspace(const Value& params_list) const {
    return class_test(arguments(params_list, 1, "str.isspace()").column(), "[" + text_class(TextClass::Space) + "]+");
}

std::string postgres_dialect::generate_str_islower(const Value& params_list) const {
    // At least one lowercase character and no uppercase or titlecase one.
    std::string other = "[^" + text_class(TextClass::Upper) + text_class(TextClass::Title) + "]*";
    // The middle bracket demands one lowercase character and the parts around it admit anything
    // but upper and title case, further lowercase ones included: "a1" is true, "1" and "aB" are
    // false.
    return class_test(arguments(params_list, 1, "str.islower()").column(),
                      other + "[" + text_class(TextClass::Lower) + "]" + other);
}

std::string postgres_dialect::generate_str_isupper(const Value& params_list) const {
    // The reverse of islower: lowercase and titlecase characters are shut out and one uppercase
    // character is required, so "A1" is true and "Aa" is not.
    std::string other = "[^" + text_class(TextClass::Lower) + text_class(TextClass::Title) + "]*";
    return class_test(arguments(params_list, 1, "str.isupper()").column(),
                      other + "[" + text_class(TextClass::Upper) + "]" + other);
}

std::string postgres_dialect::generate_str_istitle(const Value& params_list) const {
    // An uppercase or titlecase character only after an uncased one, a lowercase one only
    // after a cased one, and at least one cased character.
    std::string cased = text_class(TextClass::Upper) + text_class(TextClass::Title) + text_class(TextClass::Lower);
    std::string uncased = "[^" + cased + "]";
    // One uppercase or titlecase character and the lowercase ones after it. Words are separated by
    // at least one uncased character, so "Hello World" passes, while "HEllo" fails at its second
    // capital and "hello" at its first letter. The last word stands outside the repeated group, so
    // a text without cased characters fails too.
    std::string word = "[" + text_class(TextClass::Upper) + text_class(TextClass::Title) + "][" +
                       text_class(TextClass::Lower) + "]*";
    return class_test(arguments(params_list, 1, "str.istitle()").column(),
                      uncased + "*(?:" + word + uncased + "+)*" + word + uncased + "*");
}

// --- translate ---------------------------------------------------------------------------

std::string postgres_dialect::generate_str_translate(const Value& params_list) const {
    constexpr std::string_view op = "str.translate()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    auto table = translation_table(a[1], op);
    // Without a table an empty text stays empty and every other value becomes NULL.
    if (!table) return "CASE WHEN " + c + " = '' THEN '' END";
    const auto& entries = *table;
    // TRANSLATE pairs the characters of its two strings by position, so it serves only when each
    // replacement is exactly one character. An empty or longer one would shift the pairs after it.
    // An empty table also counts as one to one here, and the next line returns the column
    // unchanged for it.
    const bool one_to_one = std::all_of(entries.begin(), entries.end(),
                                        [](const auto& entry) { return unicode::code_point_count(entry.second) == 1; });
    if (entries.empty()) return c;
    if (one_to_one) {
        std::string from, to;
        for (const auto& [key, replacement] : entries) {
            from += key;
            to += replacement;
        }
        return "TRANSLATE(" + c + ", " + format_template_value(Value(from)) + ", " + format_template_value(Value(to)) + ")";
    }
    return translated_by_table(c, entries);
}

std::string postgres_dialect::translated_by_table(const std::string& c,
                                                  const std::vector<std::pair<std::string, std::string>>& entries) const {
    // Each character is looked up once and its replacement is not looked up again: with a to b and
    // b to cc, "ab" gives "bcc". The lowered text is not used, so the column is passed twice,
    // which keeps the lengths equal. The table must have entries, as a CASE without a WHEN is not
    // valid SQL.
    return per_character(c, c, [&](const std::string& ch, const std::string&, const std::string&) {
        std::string out = "CASE " + ch;
        for (const auto& [key, replacement] : entries) {
            out += " WHEN " + format_template_value(Value(key)) + " THEN " + format_template_value(Value(replacement));
        }
        return out + " ELSE " + ch + " END";
    });
}

// --- stripping and encoding ------------------------------------------------------------------

namespace {

std::string strip_set(const Value& to_strip, std::string_view op) {
    // No set given means Python's whitespace, which covers more than the single space the SQL trim
    // functions remove by default.
    if (to_strip.is_null()) return python_whitespace();
    return text(to_strip, op, "to_strip");
}

}  // namespace

std::string postgres_dialect::generate_str_strip(const Value& params_list) const {
    auto a = arguments(params_list, 2, "str.strip()");
    return strip_characters("both", a.column(), format_template_value(Value(strip_set(a[1], "str.strip()"))));
}

std::string postgres_dialect::generate_str_lstrip(const Value& params_list) const {
    auto a = arguments(params_list, 2, "str.lstrip()");
    return strip_characters("leading", a.column(), format_template_value(Value(strip_set(a[1], "str.lstrip()"))));
}

std::string postgres_dialect::generate_str_rstrip(const Value& params_list) const {
    auto a = arguments(params_list, 2, "str.rstrip()");
    return strip_characters("trailing", a.column(), format_template_value(Value(strip_set(a[1], "str.rstrip()"))));
}

std::string postgres_dialect::generate_str_encode(const Value& params_list) const {
    auto a = arguments(params_list, 3, "str.encode()");
    auto encoding = canonical_encoding(a[1], "utf8");
    // PostgreSQL has no ASCII encoding to check a text against; ASCII is served where the
    // database can refuse a text that holds more.
    if (!encoding || *encoding == "ascii") {
        raise_not_implemented(ErrorCode::POSTGRES_STR_ENCODE_UNSUPPORTED_ENCODING,
                              "str.encode() only supports 'ascii' and 'utf8' encodings currently");
    }
    return "convert_to(" + a.column() + ", 'UTF8')";
}

std::string postgres_dialect::generate_str_decode(const Value& params_list) const {
    auto a = arguments(params_list, 3, "str.decode()");
    auto encoding = canonical_encoding(a[1], "utf-8");
    // ASCII cannot be served by reading the bytes as UTF-8: bytes from 0x80 up can form valid
    // UTF-8 and would be decoded, where Python's ascii codec raises an error.
    if (!encoding || *encoding == "ascii") {
        raise_not_implemented(ErrorCode::POSTGRES_STR_DECODE_UNSUPPORTED_ENCODING,
                              "str.decode() only supports 'ascii' and 'utf-8' encodings currently");
    }
    // Bytes that are not UTF-8 make the database refuse the query, whatever `errors` says.
    return "convert_from(" + a.column() + ", 'UTF8')";
}

}  // namespace marlix
