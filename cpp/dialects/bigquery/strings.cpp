// The BigQuery dialect: the `.str` methods GoogleSQL writes with its own functions. Its regular
// expressions are RE2 (REGEXP_CONTAINS, REGEXP_EXTRACT_ALL, REGEXP_REPLACE), its lists are
// arrays (SPLIT), and SUBSTR refuses a negative length, so every slice is clamped first.
//
// Every expression is a map template: "{0}" stands for the column and every other brace is
// doubled (text goes in through format_template_value).

#include <algorithm>
#include <memory>

#include "dialects/base/map_arguments.h"
#include "dialects/bigquery/bigquery_dialect.h"
#include "model/python_regex.h"
#include "model/re2_syntax.h"
#include "model/text.h"
#include "model/unicode_classes.h"

namespace marlix {

using namespace map_args;
using pyre::RegexUse;

namespace {

const pyre::Re2Syntax& re2() {
    static const pyre::Re2Syntax syntax("BigQuery");
    return syntax;
}

// `node` with every capturing group but `kept` made a plain one, so that the pattern
// captures that group alone (GoogleSQL's REGEXP_EXTRACT takes a pattern of one group).
void capture_only(pyre::Node& node, int kept) {
    if (node.kind == pyre::NodeKind::Group && node.group != kept) node.group = 0;
    for (auto& child : node.children) capture_only(child, kept);
}

// Whether a match of `node` depends on what follows it (an end of line or text, a word
// boundary, a look-around): without one, the text up to a match's end has the same matches
// before it and that match.
// The character a regular-expression split puts in place of each match (U+E000, of the private
// use area).
const std::string kSplitMark = "\xee\x80\x80";

bool reads_past_its_match(const pyre::Node& node) {
    using pyre::NodeKind;
    if (node.kind == NodeKind::LineEnd || node.kind == NodeKind::TextEnd || node.kind == NodeKind::WordBoundary ||
        node.kind == NodeKind::NotWordBoundary || node.kind == NodeKind::Look) {
        return true;
    }
    for (const auto& child : node.children) {
        if (reads_past_its_match(child)) return true;
    }
    return false;
}

}  // namespace

std::string bigquery_dialect::template_literal(const std::string& text) const {
    return format_template_value(Value(text));
}

std::string bigquery_dialect::regex_literal(const pyre::RenderedRegex& pattern) const {
    // A back reference that ignores case needs the engine's own case folding.
    return template_literal((pattern.case_insensitive ? "(?i)" : "") + pattern.pattern);
}

std::string bigquery_dialect::refusal(const std::string& message) const {
    return "ERROR(" + template_literal(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED, message)) + ")";
}

std::string bigquery_dialect::whitespace_word() const {
    return template_literal("[^" + pyre::re2_ranges(unicode::space) + "]+");
}

std::string bigquery_dialect::regex_guard(const std::string& column, const pyre::RenderedRegex& pattern,
                                          std::string expr, std::string_view operation) const {
    // RE2's word boundary knows ASCII letters only, and its "$" only the very end: a value where
    // Python would see otherwise is refused rather than answered differently.
    if (pattern.needs_ascii_text) {
        expr = "CASE WHEN REGEXP_CONTAINS(" + column + ", " + template_literal("[^\\x{0}-\\x{7f}]") + ") THEN " +
               refusal(std::string(operation) + " with a word boundary is not supported on BigQuery for text beyond ASCII") +
               " ELSE " + expr + " END";
    }
    if (pattern.needs_no_final_newline) {
        expr = "CASE WHEN ENDS_WITH(" + column + ", " + template_literal("\n") + ") THEN " +
               refusal(std::string(operation) +
                       " with \"$\" is not supported on BigQuery for text that ends with a line break") +
               " ELSE " + expr + " END";
    }
    return expr;
}

std::string bigquery_dialect::regex_test(const std::string& column, const pyre::Pattern& pattern, RegexUse use,
                                         const Value& na, std::string_view op) const {
    auto rendered = pyre::render(pattern, re2(), use, op);
    // re.match anchors at the start of the text, re.fullmatch at both ends.
    if (use == RegexUse::Match || use == RegexUse::FullMatch) {
        rendered.pattern = re2().match_start() + "(?:" + rendered.pattern + ")" +
                           (use == RegexUse::FullMatch ? re2().text_end() : "");
    }
    return regex_guard(column, rendered,
                       with_na("REGEXP_CONTAINS(" + column + ", " + regex_literal(rendered) + ")", na, op), op);
}

std::string bigquery_dialect::generate_str_contains(const Value& params_list) const {
    constexpr std::string_view op = "str.contains()";
    auto a = arguments(params_list, 6, op);
    const std::string& c = a.column();
    const std::string& pat = text(a[1], op, "the pattern");
    const bool case_sensitive = truth(a[2]);
    const int64_t flags = whole(a[3], op, "flags");
    if (!truth(a[5]) && case_sensitive) return with_na("(STRPOS(" + c + ", " + template_literal(pat) + ") > 0)", a[4], op);
    // Case does not matter: the pattern matches each letter in either case, as Python pairs them
    // (BigQuery's UPPER of the pattern would change its meaning).
    const std::string pattern = truth(a[5]) ? pat : pyre::escape(pat);
    return regex_test(c, pyre::parse(pattern, flags | (case_sensitive ? 0 : pyre::IGNORECASE), op), RegexUse::Search,
                      a[4], op);
}

std::string bigquery_dialect::anchored_test(const Value& params_list, RegexUse use, std::string_view op) const {
    auto a = arguments(params_list, 5, op);
    const int64_t flags = whole(a[3], op, "flags") | (truth(a[2]) ? 0 : pyre::IGNORECASE);
    return regex_test(a.column(), pyre::parse(text(a[1], op, "the pattern"), flags, op), use, a[4], op);
}

std::string bigquery_dialect::generate_str_match(const Value& params_list) const {
    return anchored_test(params_list, RegexUse::Match, "str.match()");
}

std::string bigquery_dialect::generate_str_fullmatch(const Value& params_list) const {
    return anchored_test(params_list, RegexUse::FullMatch, "str.fullmatch()");
}

std::string bigquery_dialect::affix_test(const Value& params_list, bool prefix, std::string_view op) const {
    auto a = arguments(params_list, 3, op);
    const std::string& c = a.column();
    std::vector<std::string> tests;
    for (const auto& affix : affixes(a[1], op)) {
        tests.push_back(std::string(prefix ? "STARTS_WITH(" : "ENDS_WITH(") + c + ", " + template_literal(affix) + ")");
    }
    // An empty tuple matches no text.
    const std::string test = tests.empty() ? "CASE WHEN " + c + " IS NULL THEN NULL ELSE FALSE END"
                                           : "(" + join(tests, " OR ") + ")";
    return with_na(test, a[2], op);
}

std::string bigquery_dialect::generate_str_startswith(const Value& params_list) const {
    return affix_test(params_list, true, "str.startswith()");
}

std::string bigquery_dialect::generate_str_endswith(const Value& params_list) const {
    return affix_test(params_list, false, "str.endswith()");
}

std::string bigquery_dialect::generate_str_findall(const Value& params_list) const {
    constexpr std::string_view op = "str.findall()";
    auto a = arguments(params_list, 3, op);
    auto pattern = extent_pattern(text(a[1], op, "the pattern"), whole(a[2], op, "flags"), op);
    // With several groups Python lists tuples, which no BigQuery column holds (and
    // REGEXP_EXTRACT_ALL takes one group at most); with one, both list that group's text.
    if (pattern.groups > 1) not_carried_out(op, "with a pattern of more than one group");
    auto rendered = pyre::render(pattern, re2(), RegexUse::Extent, op);
    return regex_guard(a.column(), rendered,
                       "REGEXP_EXTRACT_ALL(" + a.column() + ", " + regex_literal(rendered) + ")", op);
}

std::vector<std::string> bigquery_dialect::generate_str_extract(const std::string& column_name, const std::string& pat,
                                                                int64_t flags) const {
    constexpr std::string_view op = "str.extract()";
    const auto pattern = pyre::parse(pat, flags, op);
    const auto shapes = pyre::group_shapes(pattern);
    // Whether the whole pattern matches is asked of it as written; each group is extracted by
    // the pattern with that group the only capturing one (the same match, as grouping moves
    // no match of RE2's leftmost-first search).
    const auto whole = pyre::render(pattern, re2(), RegexUse::Extent, op);
    const std::string matches = "REGEXP_CONTAINS({0}, " + regex_literal(whole) + ")";
    std::vector<std::string> out;
    for (int g = 1; g <= pattern.groups; ++g) {
        // A group that took no part comes back as the empty text: where the group could also
        // match the empty text, the two cannot be told apart.
        if (shapes[g].optional && shapes[g].can_be_empty) {
            raise_not_implemented(ErrorCode::STR_REGEX_NOT_SUPPORTED,
                                  "str.extract() with a group that may match nothing or take no part is not supported "
                                  "on BigQuery");
        }
        pyre::Pattern one = pattern;
        capture_only(one.root, g);
        const auto rendered = pyre::render(one, re2(), RegexUse::Extent, op);
        std::string group = "REGEXP_EXTRACT({0}, " + regex_literal(rendered) + ")";
        if (shapes[g].optional) group = "NULLIF(" + group + ", '')";
        const std::string expr = "CASE WHEN " + matches + " THEN " + group + " END";
        out.push_back(fill_map_template(regex_guard("{0}", whole, expr, op), format_name(column_name)));
    }
    return out;
}

std::string bigquery_dialect::generate_str_replace(const Value& params_list) const {
    constexpr std::string_view op = "str.replace()";
    auto a = arguments(params_list, 7, op);
    const std::string& c = a.column();
    if (a[2].is<Opaque>() && a[2].as<Opaque>().callable) not_carried_out(op, "with a callable `repl`");
    if (a[1].is<Regex>()) not_carried_out(op, "with a compiled pattern");
    const std::string& pat = text(a[1], op, "the pattern");
    const std::string& repl = text(a[2], op, "the replacement");
    const int64_t n = whole(a[3], op, "n");
    const bool case_sensitive = a[4].is_null() || truth(a[4]);
    const int64_t flags = whole(a[5], op, "flags") | (case_sensitive ? 0 : pyre::IGNORECASE);
    const bool regex = truth(a[6]);
    // The first n matches replaced: GoogleSQL's replacements take no count, so every match of
    // the text up to the end of the n-th (REGEXP_INSTR's position after it) is replaced and the
    // rest kept; a text of fewer matches is replaced whole. That text has the same matches
    // only where a match does not depend on what follows it and none is empty.
    const auto first_matches = [&](const pyre::Pattern& pattern, const pyre::RenderedRegex& rendered,
                                   const auto& every_match_of) -> std::string {
        if (pyre::can_match_empty(pattern.root) || reads_past_its_match(pattern.root)) {
            not_carried_out(op, "of the first `n` matches of a pattern that may match nothing or reads past its match");
        }
        const std::string end =
            "CAST(REGEXP_INSTR(" + c + ", " + regex_literal(rendered) + ", 1, " + std::to_string(n) + ", 1) AS INT64)";
        return "IF(COALESCE(" + end + ", 0) = 0, " + every_match_of(c) + ", CONCAT(" +
               every_match_of("SUBSTR(" + c + ", 1, " + end + " - 1)") + ", SUBSTR(" + c + ", " + end + ")))";
    };
    if (regex || flags != 0) {
        // pandas' path through re.sub: a literal pattern is escaped, the replacement is a
        // template, and a count of 0 or less replaces every match.
        auto pattern = extent_pattern(regex ? pat : pyre::escape(pat), flags, op);
        auto rendered = pyre::render(pattern, re2(), RegexUse::Extent, op);
        std::string replacement;
        for (const auto& piece : pyre::parse_replacement(repl, pattern, op)) {
            if (!piece.is_group) {
                replacement += replace_all(piece.text, "\\", "\\\\");
            } else if (piece.group <= 9) {
                replacement += "\\" + std::to_string(piece.group);
            } else {
                not_carried_out(op, "with a replacement referring to group 10 or later");
            }
        }
        const auto every_match_of = [&](const std::string& subject) {
            return "REGEXP_REPLACE(" + subject + ", " + regex_literal(rendered) + ", " + template_literal(replacement) + ")";
        };
        return regex_guard(c, rendered, n > 0 ? first_matches(pattern, rendered, every_match_of) : every_match_of(c), op);
    }
    // Python's str.replace: a count of 0 replaces nothing, a negative one everything.
    if (n == 0) return c;
    if (pat.empty()) {
        // The replacement goes before every character and at the end (SPLIT at the empty text
        // gives the characters, its reference), the whole of an empty text.
        if (n > 0) not_carried_out(op, "of the first `n` places of an empty pattern");
        const std::string r = template_literal(repl);
        return "IF(" + c + " = '', " + r + ", CONCAT(" + r + ", ARRAY_TO_STRING(SPLIT(" + c + ", ''), " + r + "), " + r +
               "))";
    }
    const auto every_match_of = [&](const std::string& subject) {
        return "REPLACE(" + subject + ", " + template_literal(pat) + ", " + template_literal(repl) + ")";
    };
    if (n < 0) return every_match_of(c);
    // Python's occurrences do not overlap, as the matches of the escaped text do not.
    const auto pattern = extent_pattern(pyre::escape(pat), 0, op);
    return first_matches(pattern, pyre::render(pattern, re2(), RegexUse::Extent, op), every_match_of);
}

// GoogleSQL has no regular-expression split: each match becomes a character of the Unicode
// private use area, at which SPLIT splits; a text that holds that character itself is refused as
// the statement runs. With a limit n, the text before the n-th match is split so, and the rest
// after it is one more piece (REGEXP_INSTR's positions of the match). re.split lists the text of
// a pattern's groups among the pieces, and splits at a match of nothing: such patterns are
// refused (the second by extent_pattern), as is a limit on a pattern whose match depends on what
// follows it.
std::string bigquery_dialect::regex_split(const std::string& c, const std::string& pat, int64_t n,
                                          std::string_view op) const {
    auto pattern = extent_pattern(pat, 0, op);
    if (pattern.groups > 0) not_carried_out(op, "with a pattern holding groups");
    if (n > 0 && reads_past_its_match(pattern.root)) {
        not_carried_out(op, "with `n` at a regular expression whose match reads past its end");
    }
    auto rendered = pyre::render(pattern, re2(), RegexUse::Extent, op);
    const std::string mark = template_literal(kSplitMark);
    const auto pieces_of = [&](const std::string& subject) {
        return "SPLIT(REGEXP_REPLACE(" + subject + ", " + regex_literal(rendered) + ", " + mark + "), " + mark + ")";
    };
    std::string pieces = pieces_of(c);
    if (n > 0) {
        const auto at = [&](int end) {
            return "CAST(REGEXP_INSTR(" + c + ", " + regex_literal(rendered) + ", 1, " + number(n) + ", " + number(end) +
                   ") AS INT64)";
        };
        pieces = "IF(COALESCE(" + at(1) + ", 0) = 0, " + pieces + ", ARRAY_CONCAT(" +
                 pieces_of("SUBSTR(" + c + ", 1, " + at(0) + " - 1)") + ", [SUBSTR(" + c + ", " + at(1) + ")]))";
    }
    const std::string refused = refusal(std::string(op) + " at a regular expression of a text that holds the character U+E000");
    return regex_guard(c, rendered, "IF(STRPOS(" + c + ", " + mark + ") > 0, " + refused + ", " + pieces + ")", op);
}

std::string bigquery_dialect::generate_str_split(const Value& params_list) const {
    constexpr std::string_view op = "str.split()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    const int64_t n = a[2].is_null() ? -1 : whole(a[2], op, "n");
    // With a limit n, SPLIT (which takes none) splits the text before the n-th split, and the
    // rest after it is one more piece: REGEXP_INSTR finds where the rest begins (its matches
    // do not overlap, as Python's separators do not), and a text of fewer splits is split whole.
    std::string pieces, found, rest_from, head_pieces;
    if (a[1].is_null()) {
        // Runs of Python's whitespace: the words between them, none for a blank text. The rest
        // begins at the word after the n-th.
        const std::string words = whitespace_word();
        pieces = "REGEXP_EXTRACT_ALL(" + c + ", " + words + ")";
        found = "REGEXP_INSTR(" + c + ", " + words + ", 1, " + std::to_string(n + 1) + ")";
        rest_from = "{at}";
        head_pieces = "REGEXP_EXTRACT_ALL({head}, " + words + ")";
    } else {
        const std::string& pat = text(a[1], op, "the separator");
        // A longer separator is a regular expression to pandas, and an empty one splits at every
        // character: GoogleSQL has no regular-expression split. A longer one without a character
        // that means more than itself splits as the text it is.
        const bool plain = pat.find_first_of(".^$*+?{}[]\\|()") == std::string::npos;
        if (unicode::code_point_count(pat) != 1 && n < -1) {
            // pandas hands a separator other than one character, with a limit below -1, to
            // re.split, whose negative maxsplit splits nothing.
            return "IF(" + c + " IS NULL, NULL, [" + c + "])";
        }
        if (pat.empty() && n <= 0) {
            // Python's re.split at the empty pattern: an empty piece, each character, another
            // empty piece (SPLIT at the empty text gives the characters, its reference).
            return "CASE WHEN " + c + " IS NULL THEN NULL WHEN " + c + " = '' THEN ['', ''] ELSE ARRAY_CONCAT([''], SPLIT(" +
                   c + ", ''), ['']) END";
        }
        if (pat.empty()) {
            // The first n - 1 characters after an empty piece, and the rest as one piece; a text
            // of no more than n - 1 characters splits at every place.
            const std::string whole_split = "CASE WHEN " + c + " = '' THEN ['', ''] ELSE ARRAY_CONCAT([''], SPLIT(" + c +
                                            ", ''), ['']) END";
            const std::string first = n == 1 ? std::string("['']")
                                             : "ARRAY_CONCAT([''], SPLIT(SUBSTR(" + c + ", 1, " + number(n - 1) + "), ''))";
            return "CASE WHEN " + c + " IS NULL THEN NULL WHEN LENGTH(" + c + ") < " + number(n) + " THEN " + whole_split +
                   " ELSE ARRAY_CONCAT(" + first + ", [SUBSTR(" + c + ", " + number(n) + ")]) END";
        }
        if (unicode::code_point_count(pat) != 1 && !plain) return regex_split(c, pat, n, op);
        pieces = "SPLIT(" + c + ", " + template_literal(pat) + ")";
        if (n > 0) {
            const auto rendered = pyre::render(pyre::parse(pyre::escape(pat), 0, op), re2(), RegexUse::Extent, op);
            found = "REGEXP_INSTR(" + c + ", " + regex_literal(rendered) + ", 1, " + std::to_string(n) + ")";
        }
        // The rest begins after the n-th separator.
        rest_from = "{at} + " + std::to_string(unicode::code_point_count(pat));
        head_pieces = "SPLIT({head}, " + template_literal(pat) + ")";
    }
    if (n <= 0) return pieces;
    // REGEXP_INSTR gives an INT64; the cast, which changes nothing on BigQuery, lets the
    // emulator type SUBSTR's position.
    found = "CAST(" + found + " AS INT64)";
    const std::string head = "SUBSTR(" + c + ", 1, " + found + " - 1)";
    const std::string rest = "SUBSTR(" + c + ", " + replace_all(rest_from, "{at}", found) + ")";
    // A missing text has no separator found: it splits as SPLIT splits it.
    return "IF(COALESCE(" + found + ", 0) = 0, " + pieces + ", ARRAY_CONCAT(" + replace_all(head_pieces, "{head}", head) +
           ", [" + rest + "]))";
}

// From the right: REGEXP_INSTR over the reversed text finds the n-th separator from the end
// (or the word before the last n words), the text before it is one piece, and the rest after
// it is split; a text of fewer splits is split whole.
std::string bigquery_dialect::generate_str_rsplit(const Value& params_list) const {
    constexpr std::string_view op = "str.rsplit()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    // rsplit splits at the separator's text, whatever its length.
    const auto [pat, n] = split_arguments(a, op);
    const auto pieces_of = [&, &pat = pat](const std::string& subject) {
        return pat ? "SPLIT(" + subject + ", " + template_literal(*pat) + ")"
                   : "REGEXP_EXTRACT_ALL(" + subject + ", " + whitespace_word() + ")";
    };
    if (n <= 0) return pieces_of(c);
    std::string reversed = whitespace_word();
    if (pat) {
        const auto escaped = pyre::parse(pyre::escape(unicode::reversed_text(*pat)), 0, op);
        reversed = regex_literal(pyre::render(escaped, re2(), RegexUse::Extent, op));
    }
    // Where the separator (the word) begins in the reversed text; the cast lets the emulator
    // type SUBSTR's position.
    const std::string from_end = "CAST(REGEXP_INSTR(REVERSE(" + c + "), " + reversed + ", 1, " +
                                 number(pat ? n : n + 1) + ") AS INT64)";
    const std::string back = "LENGTH(" + c + ") - " + from_end;
    const std::string head_length =
        back + (pat ? " - " + number(static_cast<int64_t>(unicode::code_point_count(*pat))) : std::string()) + " + 1";
    return "IF(COALESCE(" + from_end + ", 0) = 0, " + pieces_of(c) + ", ARRAY_CONCAT([SUBSTR(" + c + ", 1, " +
           head_length + ")], " + pieces_of("SUBSTR(" + c + ", " + back + " + 2)") + "))";
}

// The columns of an expanded split: the i-th piece of each row's list, missing past its end.
std::vector<std::string> bigquery_dialect::generate_map_column_expressions(const std::vector<std::string>& labels_to_apply_over,
                                                                           int64_t n) const {
    std::vector<std::string> expressions;
    if (labels_to_apply_over.empty()) return expressions;
    const std::string list = format_name(labels_to_apply_over.front());
    for (int64_t i = 0; i < n; ++i) expressions.push_back(list + "[SAFE_OFFSET(" + number(i) + ")]");
    return expressions;
}

std::string bigquery_dialect::generate_str_list_get(const Value& params_list) const {
    constexpr std::string_view op = "str.get()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    const int64_t i = whole(a[1], op, "the position");
    // SAFE_OFFSET gives NULL past either end, as pandas gives a missing value.
    const std::string offset = i >= 0 ? number(i) : generate_list_length(c) + " - " + number(-i);
    return "(" + c + ")[SAFE_OFFSET(" + offset + ")]";
}

std::string bigquery_dialect::generate_str_list_len(const Value& params_list) const {
    return generate_list_length(arguments(params_list, 1, "str.len()").column());
}

std::string bigquery_dialect::generate_str_list_join(const Value& params_list) const {
    constexpr std::string_view op = "str.join()";
    auto a = arguments(params_list, 2, op);
    return "ARRAY_TO_STRING(" + a.column() + ", " + template_literal(text(a[1], op, "the separator")) + ")";
}

namespace {

// The rows of a slice's positions (marlix_p) in the slice's order, from GENERATE_ARRAY, which
// ends at its bound where the slice stops short of it (GoogleSQL slices no text or array).
std::string slice_positions(const SliceBounds& b) {
    return "UNNEST(GENERATE_ARRAY(" + b.start + ", (" + b.stop + ") " + (b.step > 0 ? "- 1" : "+ 1") + ", " +
           number(b.step) + ")) AS marlix_p ORDER BY marlix_p" + (b.step > 0 ? "" : " DESC");
}

}  // namespace

// The elements at a slice's positions, each picked by its offset.
std::string bigquery_dialect::generate_str_list_slice(const Value& params_list) const {
    auto a = arguments(params_list, 4, "str.slice()");
    const std::string& c = a.column();
    const auto bounds = slice_bounds(a, generate_list_length(c), "str.slice()");
    return null_safe(c, "ARRAY(SELECT (" + c + ")[OFFSET(marlix_p)] FROM " + slice_positions(bounds) + ")");
}

// A step of 1 is one SUBSTR; another joins the characters at the slice's positions.
std::string bigquery_dialect::generate_str_slice(const Value& params_list) const {
    auto a = arguments(params_list, 4, "str.slice()");
    const std::string& c = a.column();
    const auto bounds = slice_bounds(a, "LENGTH(" + c + ")", "str.slice()");
    if (bounds.step == 1) {
        return "SUBSTR(" + c + ", (" + bounds.start + ") + 1, GREATEST((" + bounds.stop + ") - (" + bounds.start + "), 0))";
    }
    return null_safe(c, "ARRAY_TO_STRING(ARRAY(SELECT SUBSTR(" + c + ", marlix_p + 1, 1) FROM " + slice_positions(bounds) +
                            "), '')");
}

// pandas: x[:start] + repl + x[stop:], where an empty x[start:stop] makes stop = start.
std::string bigquery_dialect::generate_str_slice_replace(const Value& params_list) const {
    constexpr std::string_view op = "str.slice_replace()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    const auto start = optional_whole(a[1], op, "start");
    const auto stop = optional_whole(a[2], op, "stop");
    const std::string repl = a[3].is_null() ? "" : text(a[3], op, "the replacement");
    const std::string length = "LENGTH(" + c + ")";
    const std::string s = slice_bound(start, length, true);
    const std::string e = slice_bound(stop, length, false);
    std::string out = "CONCAT(" + (start ? "SUBSTR(" + c + ", 1, " + s + ")" : std::string("''")) + ", " + template_literal(repl);
    if (stop) out += ", SUBSTR(" + c + ", CASE WHEN (" + e + ") <= (" + s + ") THEN " + s + " ELSE " + e + " END + 1)";
    return null_safe(c, out + ")");
}

std::string bigquery_dialect::generate_str_find(const Value& params_list) const {
    constexpr std::string_view op = "str.find()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    const std::string& sub = text(a[1], op, "the substring");
    auto [s, e] = search_bounds(a, op);
    const std::string width = "(" + e + ") - (" + s + ")";
    std::string found = "STRPOS(SUBSTR(" + c + ", (" + s + ") + 1, GREATEST(" + width + ", 0)), " + template_literal(sub) + ")";
    return null_safe(c, "CASE WHEN " + width + " < " + number(static_cast<int64_t>(unicode::code_point_count(sub))) +
                            " THEN -1 WHEN " + found + " = 0 THEN -1 ELSE (" + s + ") + " + found + " - 1 END");
}

std::string bigquery_dialect::generate_str_count(const Value& params_list) const {
    constexpr std::string_view op = "str.count()";
    auto a = arguments(params_list, 3, op);
    auto pattern = extent_pattern(text(a[1], op, "the pattern"), whole(a[2], op, "flags"), op);
    // REGEXP_EXTRACT_ALL takes one group at most; Python counts the matches whatever their groups.
    if (pattern.groups > 1) not_carried_out(op, "with a pattern of more than one group");
    auto rendered = pyre::render(pattern, re2(), RegexUse::Extent, op);
    const std::string& c = a.column();
    return regex_guard(c, rendered,
                       null_safe(c, "ARRAY_LENGTH(REGEXP_EXTRACT_ALL(" + c + ", " + regex_literal(rendered) + "))"), op);
}

std::string bigquery_dialect::generate_str_encode(const Value& params_list) const {
    constexpr std::string_view op = "str.encode()";
    auto a = arguments(params_list, 3, op);
    const std::string& c = a.column();
    auto encoding = canonical_encoding(a[1], "utf8");
    if (!encoding) {
        raise_not_implemented(ErrorCode::STR_OPTION_NOT_IMPLEMENTED,
                              "str.encode() only supports 'ascii' and 'utf8' encodings on BigQuery");
    }
    if (*encoding != "ascii") return "CAST(" + c + " AS BYTES)";
    const std::string beyond = template_literal("[^\\x{0}-\\x{7f}]");
    const std::string errors = a[2].is_text() ? a[2].text() : std::string("strict");
    if (errors == "strict") {
        return "CASE WHEN REGEXP_CONTAINS(" + c + ", " + beyond + ") THEN " +
               refusal("'ascii' codec can't encode a character of this text") + " ELSE CAST(" + c + " AS BYTES) END";
    }
    if (errors == "ignore" || errors == "replace") {
        return "CAST(REGEXP_REPLACE(" + c + ", " + beyond + ", " + template_literal(errors == "ignore" ? "" : "?") +
               ") AS BYTES)";
    }
    raise_not_implemented(ErrorCode::STR_OPTION_NOT_IMPLEMENTED,
                          "str.encode() with errors=" + a[2].python_repr() + " is not implemented yet");
}

std::string bigquery_dialect::generate_str_decode(const Value& params_list) const {
    auto a = arguments(params_list, 3, "str.decode()");
    auto encoding = canonical_encoding(a[1], "utf-8");
    if (!encoding || *encoding == "ascii") {
        raise_not_implemented(ErrorCode::POSTGRES_STR_DECODE_UNSUPPORTED_ENCODING,
                              "str.decode() only supports 'utf-8' encoding on BigQuery");
    }
    // Bytes that are not UTF-8 make BigQuery refuse the query, whatever `errors` says.
    return "CAST(" + a.column() + " AS STRING)";
}

// Each character of `expr` mapped by `cases` (" WHEN 'character' THEN 'text'" clauses), any
// other kept: SPLIT at the empty text gives the characters, in order by their offset.
std::string bigquery_dialect::each_character_mapped(const std::string& expr, const std::string& cases) const {
    return "ARRAY_TO_STRING(ARRAY(SELECT CASE marlix_ch" + cases + " ELSE marlix_ch END FROM UNNEST(SPLIT(" + expr +
           ", '')) AS marlix_ch WITH OFFSET AS marlix_place ORDER BY marlix_place), '')";
}

// str.translate: each character the table holds (by its code point) becomes its text, the
// character of its code point, or nothing (None); the others stay. TRANSLATE maps a character
// to one character and drops those past the end of its targets (the deleted ones go last); a
// table with a longer replacement maps each character of the text (SPLIT at the empty text
// gives them, in order by their offset) and joins them again.
std::string bigquery_dialect::generate_str_translate(const Value& params_list) const {
    constexpr std::string_view op = "str.translate()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    auto table = translation_table(a[1], op);
    if (!table) return "CASE WHEN " + c + " = '' THEN '' END";
    auto entries = *table;
    const bool longer = std::any_of(entries.begin(), entries.end(),
                                    [](const auto& entry) { return unicode::code_point_count(entry.second) > 1; });
    if (entries.empty()) return c;
    if (!longer) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& x, const auto& y) { return !x.second.empty() && y.second.empty(); });
        std::string from, to;
        for (const auto& [key, replacement] : entries) {
            from += key;
            to += replacement;
        }
        return "TRANSLATE(" + c + ", " + template_literal(from) + ", " + template_literal(to) + ")";
    }
    std::string cases;
    for (const auto& [key, replacement] : entries) {
        cases += " WHEN " + template_literal(key) + " THEN " + template_literal(replacement);
    }
    return "IF(" + c + " IS NULL, NULL, " + each_character_mapped(c, cases) + ")";
}

// --- case maps: Python's full mappings ---------------------------------------------------------

namespace {

std::string lower_members();
std::string upper_members();
std::string title_members();
std::string cased_members() { return upper_members() + lower_members() + title_members(); }

}  // namespace

std::string bigquery_dialect::special_case_mapped(const std::string& expr,
                                                  std::span<const unicode::CaseMapping> mappings) const {
    std::string special, cases;
    for (const auto& mapping : mappings) {
        const std::string ch = unicode::encode_utf8(mapping.code);
        special += ch;
        cases += " WHEN " + template_literal(ch) + " THEN " + template_literal(std::string(mapping.text));
    }
    return "IF(REGEXP_CONTAINS(" + expr + ", " + template_literal("[" + special + "]") + "), " +
           each_character_mapped(expr, cases) + ", " + expr + ")";
}

std::string bigquery_dialect::final_sigmas_written(const std::string& expr) const {
    // Final where the nearest character before it that is not case-ignorable is cased and the
    // nearest one after it is not. REGEXP_REPLACE replaces every match; what ends a match is
    // never cased, so no sigma needs a character another match took.
    const std::string cased = cased_members(), ignorable = pyre::re2_ranges(unicode::case_ignorable);
    const std::string pattern = "([" + cased + "][" + ignorable + "]*)\xce\xa3([" + ignorable + "]*)(" +
                                re2().text_end() + "|[^" + cased + ignorable + "])";
    return "REGEXP_REPLACE(" + expr + ", " + template_literal(pattern) + ", " +
           template_literal("\\1\xcf\x82\\2\\3") + ")";
}

std::string bigquery_dialect::lowered_text(const std::string& expr) const {
    return "LOWER(" + special_case_mapped(expr, unicode::special_lower) + ")";
}

std::string bigquery_dialect::title_character(const std::string& expr) const {
    return special_case_of(expr, unicode::special_title, "UPPER(" + expr + ")");
}

std::string bigquery_dialect::generate_str_lower(const Value& params_list) const {
    // The special mappings first: the dotted capital I's text keeps a cased letter before a sigma.
    return lowered_text(final_sigmas_written(arguments(params_list, 1, "str.lower()").column()));
}

std::string bigquery_dialect::generate_str_upper(const Value& params_list) const {
    return "UPPER(" + special_case_mapped(arguments(params_list, 1, "str.upper()").column(), unicode::special_upper) + ")";
}

std::string bigquery_dialect::generate_str_title(const Value& params_list) const {
    const std::string& c = arguments(params_list, 1, "str.title()").column();
    // The runs of the text with its final sigmas written (they look past a run), in order.
    const std::string cased = "[" + cased_members() + "]";
    const std::string runs = "REGEXP_EXTRACT_ALL(" + final_sigmas_written(c) + ", " +
                             template_literal(cased + "+|[^" + cased_members() + "]+") + ")";
    const std::string run = "CASE WHEN REGEXP_CONTAINS(marlix_run, " + template_literal(re2().text_start() + cased) +
                            ") THEN CONCAT(" + title_character("SUBSTR(marlix_run, 1, 1)") + ", " +
                            lowered_text("SUBSTR(marlix_run, 2)") + ") ELSE marlix_run END";
    return "IF(" + c + " IS NULL, NULL, ARRAY_TO_STRING(ARRAY(SELECT " + run + " FROM UNNEST(" + runs +
           ") AS marlix_run WITH OFFSET AS marlix_place ORDER BY marlix_place), ''))";
}

std::string bigquery_dialect::generate_str_capitalize(const Value& params_list) const {
    const std::string& c = arguments(params_list, 1, "str.capitalize()").column();
    // The rest lowered in the context of the whole text (a sigma after the first letter ends a word).
    const std::string written = final_sigmas_written(c);
    return "CONCAT(" + title_character("SUBSTR(" + c + ", 1, 1)") + ", " + lowered_text("SUBSTR(" + written + ", 2)") + ")";
}

// The last occurrence in the searched range is the first one of the range reversed, `found`
// characters before the range's end.
std::string bigquery_dialect::generate_str_rfind(const Value& params_list) const {
    constexpr std::string_view op = "str.rfind()";
    auto a = arguments(params_list, 4, op);
    const std::string& c = a.column();
    const std::string& sub = text(a[1], op, "the substring");
    auto [s, e] = search_bounds(a, op);
    const std::string n = number(static_cast<int64_t>(unicode::code_point_count(sub)));
    const std::string too_short = "(" + e + ") - (" + s + ") < " + n;
    if (sub.empty()) return null_safe(c, "CASE WHEN " + too_short + " THEN -1 ELSE " + e + " END");
    const std::string range = "SUBSTR(" + c + ", (" + s + ") + 1, GREATEST((" + e + ") - (" + s + "), 0))";
    const std::string found = last_found(range, sub);
    return null_safe(c, "CASE WHEN " + too_short + " THEN -1 WHEN " + found + " = 0 THEN -1 ELSE (" + e + ") - " + found +
                            " - " + n + " + 1 END");
}

std::string bigquery_dialect::last_found(const std::string& expr, const std::string& sub) const {
    return "STRPOS(REVERSE(" + expr + "), " + template_literal(unicode::reversed_text(sub)) + ")";
}

std::vector<std::string> bigquery_dialect::partition_parts(const std::string& column_name, const std::string& sep,
                                                           bool expand, bool last, std::string_view op) const {
    if (!expand) not_carried_out(op, "with `expand` False (pandas gives tuples)");
    if (sep.empty()) raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, std::string(op) + ": empty separator");
    const std::string c = "{0}";
    const std::string n = number(static_cast<int64_t>(unicode::code_point_count(sep)));
    // Where the separator begins (1 for the first character), 0 where the text has none.
    const std::string at = last ? "CASE WHEN " + last_found(c, sep) + " = 0 THEN 0 ELSE LENGTH(" + c + ") - " +
                                      last_found(c, sep) + " - " + n + " + 2 END"
                                : "STRPOS(" + c + ", " + template_literal(sep) + ")";
    // Without the separator, partition gives the text and two empty ones, rpartition two
    // empty ones and the text.
    const std::vector<std::string> parts = {
        "CASE WHEN " + at + " = 0 THEN " + (last ? "''" : c) + " ELSE SUBSTR(" + c + ", 1, " + at + " - 1) END",
        "CASE WHEN " + at + " = 0 THEN '' ELSE " + template_literal(sep) + " END",
        "CASE WHEN " + at + " = 0 THEN " + (last ? c : "''") + " ELSE SUBSTR(" + c + ", " + at + " + " + n + ") END",
    };
    std::vector<std::string> out;
    for (const auto& part : parts) out.push_back(fill_map_template(null_safe(c, part), format_name(column_name)));
    return out;
}

std::vector<std::string> bigquery_dialect::generate_str_partition(const std::string& column_name, const std::string& sep,
                                                                  bool expand) const {
    return partition_parts(column_name, sep, expand, false, "str.partition()");
}

std::vector<std::string> bigquery_dialect::generate_str_rpartition(const std::string& column_name, const std::string& sep,
                                                                   bool expand) const {
    return partition_parts(column_name, sep, expand, true, "str.rpartition()");
}

// The characters with the separator between each two (SPLIT at the empty text gives the
// characters, its reference).
std::string bigquery_dialect::generate_str_join(const Value& params_list) const {
    constexpr std::string_view op = "str.join()";
    auto a = arguments(params_list, 2, op);
    return "ARRAY_TO_STRING(SPLIT(" + a.column() + ", ''), " + template_literal(text(a[1], op, "the separator")) + ")";
}

// textwrap breaks a text without blanks or hyphens every `width` characters; the query
// compiler refuses other texts before this is written.
std::string bigquery_dialect::generate_str_wrap(const Value& params_list) const {
    constexpr std::string_view op = "str.wrap()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    const int64_t width = whole(a[1], op, "width");
    if (width <= 0) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, "invalid width " + number(width) + " (must be > 0)");
    }
    const std::string w = number(width);
    return null_safe(c, "ARRAY_TO_STRING(ARRAY(SELECT SUBSTR(" + c + ", marlix_p + 1, " + w +
                            ") FROM UNNEST(GENERATE_ARRAY(0, LENGTH(" + c + ") - 1, " + w +
                            ")) AS marlix_p ORDER BY marlix_p), " + template_literal("\n") + ")");
}

// --- character classes: each character of the text in Python's class ------------------------

namespace {

// Python's classes as RE2 class members: Unicode's general categories where Python's class is
// one, else the code points of Python's own tables.
std::string lower_members() { return "\\p{Ll}" + pyre::re2_ranges(unicode::other_lowercase); }
std::string upper_members() { return "\\p{Lu}" + pyre::re2_ranges(unicode::other_uppercase); }
std::string title_members() { return pyre::re2_ranges(unicode::titlecase); }

}  // namespace

std::string bigquery_dialect::class_test(const Value& params_list, std::string_view op, const std::string& body) const {
    const std::string& c = arguments(params_list, 1, op).column();
    return "REGEXP_CONTAINS(" + c + ", " + template_literal(re2().text_start() + body + re2().text_end()) + ")";
}

std::string bigquery_dialect::generate_str_isalpha(const Value& params_list) const {
    return class_test(params_list, "str.isalpha()", "\\p{L}+");
}

std::string bigquery_dialect::generate_str_isalnum(const Value& params_list) const {
    return class_test(params_list, "str.isalnum()", "[\\p{L}" + pyre::re2_ranges(unicode::numeric) + "]+");
}

std::string bigquery_dialect::generate_str_isdecimal(const Value& params_list) const {
    return class_test(params_list, "str.isdecimal()", "\\p{Nd}+");
}

std::string bigquery_dialect::generate_str_isdigit(const Value& params_list) const {
    return class_test(params_list, "str.isdigit()", "[" + pyre::re2_ranges(unicode::digit) + "]+");
}

std::string bigquery_dialect::generate_str_isnumeric(const Value& params_list) const {
    return class_test(params_list, "str.isnumeric()", "[" + pyre::re2_ranges(unicode::numeric) + "]+");
}

std::string bigquery_dialect::generate_str_isspace(const Value& params_list) const {
    return class_test(params_list, "str.isspace()", "[" + pyre::re2_ranges(unicode::space) + "]+");
}

// At least one lowercase character and no uppercase or titlecase one.
std::string bigquery_dialect::generate_str_islower(const Value& params_list) const {
    const std::string other = "[^" + upper_members() + title_members() + "]*";
    return class_test(params_list, "str.islower()", other + "[" + lower_members() + "]" + other);
}

std::string bigquery_dialect::generate_str_isupper(const Value& params_list) const {
    const std::string other = "[^" + lower_members() + title_members() + "]*";
    return class_test(params_list, "str.isupper()", other + "[" + upper_members() + "]" + other);
}

// An uppercase or titlecase character only after an uncased one, a lowercase one only after a
// cased one, and at least one cased character.
std::string bigquery_dialect::generate_str_istitle(const Value& params_list) const {
    const std::string capital = upper_members() + title_members();
    const std::string uncased = "[^" + capital + lower_members() + "]";
    const std::string word = "[" + capital + "][" + lower_members() + "]*";
    return class_test(params_list, "str.istitle()", uncased + "*(?:" + word + uncased + "+)*" + word + uncased + "*");
}

// Python's swapcase, character by character: an uppercase character lowered, a lowercase one
// uppercased (to several, as ß to SS), any other kept, titlecase letters among them. Each
// character is read from the whole text lowered, where the one character that lowers to two,
// İ, stands as I to keep the places aligned, and is written as Python lowers it, i with a
// combining dot above. A capital sigma is lowered by Python's rule, not by the database's: final
// (ς) where the nearest character before it that is not case-ignorable is cased and the nearest
// one after it is not.
std::string bigquery_dialect::generate_str_swapcase(const Value& params_list) const {
    const std::string& c = arguments(params_list, 1, "str.swapcase()").column();
    // The characters by their places, 1 to the text's length (SUBSTR counts characters).
    const std::string ch = "SUBSTR(" + c + ", place, 1)";
    const std::string cased = upper_members() + lower_members() + title_members();
    const std::string ignorable = pyre::re2_ranges(unicode::case_ignorable);
    const auto is_cased = [&](const std::string& character) {
        return "REGEXP_CONTAINS(" + character + ", " +
               template_literal(re2().text_start() + "[" + cased + "]" + re2().text_end()) + ")";
    };
    const auto character_in = [&](const std::string& members) {
        return "REGEXP_CONTAINS(" + ch + ", " + template_literal(re2().text_start() + "[" + members + "]" + re2().text_end()) + ")";
    };
    // The nearest characters either side that are not case-ignorable: the last of the text
    // before the sigma and the first of the text after it, case-ignorable ones stripped.
    const std::string before = "SUBSTR(REGEXP_REPLACE(SUBSTR(" + c + ", 1, place - 1), " +
                               template_literal("[" + ignorable + "]*" + re2().text_end()) + ", ''), -1)";
    const std::string after = "SUBSTR(REGEXP_REPLACE(SUBSTR(" + c + ", place + 1), " +
                              template_literal(re2().text_start() + "[" + ignorable + "]*") + ", ''), 1, 1)";
    const std::string lowered = "LOWER(REPLACE(" + c + ", '\\u0130', 'I'))";
    const std::string mapped = "CASE WHEN " + ch + " = '\\u0130' THEN 'i\\u0307' WHEN " + ch + " = '\\u03a3' THEN IF(" +
                               is_cased(before) + " AND NOT " + is_cased(after) + ", '\\u03c2', '\\u03c3') WHEN " +
                               character_in(upper_members()) + " THEN SUBSTR(" + lowered + ", place, 1) WHEN " +
                               character_in(lower_members()) + " THEN UPPER(" + ch + ") ELSE " + ch + " END";
    return "IF(" + c + " IS NULL, NULL, ARRAY_TO_STRING(ARRAY(SELECT " + mapped +
           " FROM UNNEST(GENERATE_ARRAY(1, CHAR_LENGTH(" + c + "))) AS place ORDER BY place), ''))";
}

std::string bigquery_dialect::generate_python_text_size(const std::string& quoted_column,
                                                        int64_t missing_size) const {
    // CPython's compact strings: 49 bytes and one a character for ASCII, 73 and one for text
    // within Latin-1, 74 and two within the basic plane, 76 and four beyond it.
    auto holds = [&](const char* from) {
        return "REGEXP_CONTAINS(" + quoted_column + ", " + text_literal(std::string("[\\x{") + from + "}-\\x{10ffff}]") + ")";
    };
    const std::string length = "LENGTH(" + quoted_column + ")";
    return "CASE WHEN " + quoted_column + " IS NULL THEN " + std::to_string(missing_size) + " WHEN " +
           holds("10000") + " THEN 76 + 4 * " + length +
           " WHEN " + holds("100") + " THEN 74 + 2 * " + length + " WHEN " + holds("80") + " THEN 73 + " + length +
           " ELSE 49 + " + length + " END";
}

}  // namespace marlix
