// Redshift's forms of the family's string expressions that hold a list of pieces: Redshift has
// no arrays, so a position is taken from the text itself, and the pieces of a split are held
// in a text of their own, which the fetch reads back as a list.

#include "dialects/base/internal.h"
#include "dialects/base/map_arguments.h"
#include "model/text.h"
#include "dialects/redshift/redshift_dialect.h"
#include "model/unicode_classes.h"

#include <algorithm>
#include <functional>
#include <span>

namespace marlix {

using map_args::not_carried_out;
using map_args::number;

namespace {

// A list of texts held in a text: each piece follows a break, kLead kBreak, and an escape
// character (kLead) is written kLead kEscaped in a piece, so no piece holds a break. The list
// that holds no piece is the empty text.
const std::string kLead = "\x01";
const std::string kEscaped = "\x02";
const std::string kBreak = "\x03";

// The break's length in characters.
constexpr int64_t kBreakWidth = 2;

// The end of the text before the n-th occurrence of the one-character separator `sep` (n > 0):
// the lengths of the first n pieces and of the n - 1 separators between them.
std::string before_occurrence(const std::string& column, const std::string& sep, int64_t n) {
    std::string end = number(n - 1);
    for (int64_t k = 1; k <= n; ++k) end += " + LENGTH(SPLIT_PART(" + column + ", " + sep + ", " + number(k) + "))";
    return end;
}

}  // namespace

// SPLIT_PART(c, p, k) is the k-th piece between occurrences (the empty text past the last):
// the n-th occurrence ends after the lengths of the first n pieces and of n separators. Up to
// there every occurrence is replaced; the rest is kept as it is. With no more than n
// occurrences every one is replaced.
std::string redshift_dialect::replace_first_occurrences(const std::string& c, const std::string& pat,
                                                        const std::string& p, const std::string& r, int64_t n) const {
    // The statement grows with n: one piece for each occurrence replaced.
    constexpr int64_t kMostOccurrences = 64;
    if (n > kMostOccurrences) {
        not_carried_out("str.replace()", "with `n` above " + number(kMostOccurrences) + " on Amazon Redshift");
    }
    const int64_t width = static_cast<int64_t>(unicode::code_point_count(pat));
    std::string end = number(n * width);
    for (int64_t k = 1; k <= n; ++k) end += " + LENGTH(SPLIT_PART(" + c + ", " + p + ", " + number(k) + "))";
    const std::string occurrences = "(LENGTH(" + c + ") - LENGTH(REPLACE(" + c + ", " + p + ", ''))) / " + number(width);
    return "CASE WHEN " + occurrences + " <= " + number(n) + " THEN REPLACE(" + c + ", " + p + ", " + r +
           ") ELSE REPLACE(LEFT(" + c + ", " + end + "), " + p + ", " + r + ") || SUBSTRING(" + c + ", " + end +
           " + 1) END";
}

// The k-th match is found by REGEXP_INSTR (its start, and with option 1 the position after it)
// and REGEXP_SUBSTR, which count matches as a replacement of every match meets them; the text
// between matches is kept, each of the first n matches replaced on its own, and the rest of
// the text follows. With no more than n matches every one is replaced.
std::string redshift_dialect::regex_replace_first(const std::string& s, const std::string& p,
                                                  const pyre::RenderedRegex& full_match, const std::string& r,
                                                  int64_t n) const {
    // The statement grows with n: one piece for each match replaced.
    constexpr int64_t kMostMatches = 64;
    if (n > kMostMatches) {
        not_carried_out("str.replace()", "with a regular expression and `n` above " + number(kMostMatches) +
                                             " on Amazon Redshift");
    }
    auto instr = [&](int64_t k, int option) { return regex_instr(s, p, k, option); };
    std::string replaced;
    for (int64_t k = 1; k <= n; ++k) {
        const std::string from = k == 1 ? "1" : instr(k - 1, 1);
        replaced += "SUBSTRING(" + s + ", " + from + ", " + instr(k, 0) + " - " + from + ") || " +
                    regex_replace_all(regex_substr(s, p, k), regex_literal(full_match), r) + " || ";
    }
    return "CASE WHEN " + regex_match_count(s, p) + " <= " + number(n) + " THEN " + regex_replace_all(s, p, r) +
           " ELSE " + replaced + "SUBSTRING(" + s + ", " + instr(n, 1) + ") END";
}

// The pieces of a split at one character, or at runs of whitespace without `n`, held in a
// text; none where the split is of another kind (the family's, whose list Redshift cannot
// hold). With `n` the first n pieces (`from_the_end`: the last n) stand apart and the rest of
// the text is one piece, as it is.
std::optional<std::string> redshift_dialect::pieces_in_a_text(const Value& params_list, std::string_view op,
                                                              bool from_the_end) const {
    auto a = map_args::arguments(params_list, 4, op);
    const int64_t n = a[2].is_null() ? -1 : map_args::whole(a[2], op, "n");
    const std::string& c = a.column();
    const std::string lead = format_template_value(Value(kLead));
    auto escaped = [&](const std::string& text) {
        return "REPLACE(" + text + ", " + lead + ", " + format_template_value(Value(kLead + kEscaped)) + ")";
    };
    const std::string breaks = format_template_value(Value(kLead + kBreak));
    // The words of a text, each a piece: Python's whitespace is made spaces first (TRANSLATE
    // maps one character to one), so that a run of it is a run of spaces.
    auto words_of = [&](const std::string& text) {
        std::string spaces;
        for (size_t k = 0; k < unicode::code_point_count(sql_dialect_detail::python_whitespace().text()); ++k) spaces += " ";
        const std::string words = "BTRIM(TRANSLATE(" + text + ", " + format_template_value(sql_dialect_detail::python_whitespace()) +
                                  ", " + format_template_value(Value(spaces)) + "), ' ')";
        return "CASE WHEN " + words + " = '' THEN '' ELSE " + breaks + " || REGEXP_REPLACE(" + escaped(words) +
               ", ' +', " + breaks + ") END";
    };
    if (a[1].is_null() && n <= 0) return words_of(c);
    if (a[1].is_null()) {
        // With `n`, the n words at the start (the end) with their whitespace are the first (the
        // last) match of a run of at most n words that PCRE takes at its leftmost place; they
        // are pieces, and the rest of the text, as it is, one more. A text of whitespace alone
        // has no piece.
        const std::string space = text_class(TextClass::Space);
        const std::string ws = "[" + space + "]", word = "[^" + space + "]+", runs = "{1," + number(n) + "}";
        const std::string any_word = regex_search(c, format_template_value(Value(word)));
        if (from_the_end) {
            const std::string tail = regex_substr(
                c, format_template_value(Value("(?:(?:" + ws + "+|\\A)" + word + ")" + runs + ws + "*\\z")), 1);
            const std::string rest = "LEFT(" + c + ", LENGTH(" + c + ") - LENGTH(" + tail + "))";
            return "CASE WHEN NOT " + any_word + " THEN '' ELSE CASE WHEN " + rest + " = '' THEN '' ELSE " + breaks +
                   " || " + escaped(rest) + " END || " + words_of(tail) + " END";
        }
        const std::string head =
            regex_substr(c, format_template_value(Value("\\A" + ws + "*(?:" + word + "(?:" + ws + "+|\\z))" + runs)), 1);
        const std::string rest = "SUBSTRING(" + c + ", LENGTH(" + head + ") + 1)";
        return "CASE WHEN NOT " + any_word + " THEN '' ELSE " + words_of(head) + " || CASE WHEN " + rest +
               " = '' THEN '' ELSE " + breaks + " || " + escaped(rest) + " END END";
    }
    if (a[1].is_text() && unicode::code_point_count(a[1].text()) != 1) {
        // A longer pattern, or the empty one, is a regular expression (pandas' rule when
        // `regex` is not given), which re.split splits at no match with `n` below -1 (str.rsplit
        // never reads one).
        if (from_the_end) return std::nullopt;
        if (n < -1) return breaks + " || " + escaped(c);
        if (a[1].text().empty()) {
            // re.split at the empty pattern splits before and after every character (the empty
            // text into two empty pieces): the breaks go between the characters, one more
            // before and one after. With `n` the first n - 1 characters are pieces, after the
            // empty one, and the rest of the text one more; a text of fewer characters splits
            // wholly. The breaks are not escaped between, so a text holding the lead character
            // is refused.
            auto each_character = [&](const std::string& text) {
                return breaks + " || " + breaks + " || " + characters_joined(text, kLead + kBreak);
            };
            const std::string whole = "CASE WHEN " + c + " = '' THEN " + breaks + " || " + breaks + " ELSE " +
                                      each_character(c) + " || " + breaks + " END";
            std::string split = whole;
            if (n == 1) {
                split = breaks + " || " + breaks + " || " + c;
            } else if (n > 1) {
                split = "CASE WHEN LENGTH(" + c + ") < " + number(n) + " THEN " + whole + " ELSE " +
                        each_character("LEFT(" + c + ", " + number(n - 1) + ")") + " || " + breaks + " || SUBSTRING(" +
                        c + ", " + number(n) + ") END";
            }
            return unless_holding_the_lead(c, std::string(op) + " at the empty text", split);
        }
        auto pattern = map_args::extent_pattern(a[1].text(), 0, op);
        if (pattern.groups > 0 || pyre::can_match_empty(pattern.root)) return std::nullopt;
        if (n > 0 && pyre::looks_around(pattern.root)) return std::nullopt;
        // Every match becomes a break (with `n`, the first n, each found on its own, and the
        // rest of the text follows as it is). The text is not escaped first, which would
        // change what the pattern matches: a text holding the mark character is refused
        // instead.
        auto rendered = pyre::render(pattern, *regex_syntax(), pyre::RegexUse::Extent, op);
        std::string split;
        if (n > 0) {
            // The statement grows with n: one piece for each split.
            constexpr int64_t kMostSplits = 64;
            if (n > kMostSplits) not_carried_out(op, "by a regular expression with `n` above " + number(kMostSplits) +
                                                         " on Amazon Redshift");
            auto full = pyre::render(pattern, *regex_syntax(), pyre::RegexUse::FullMatch, op);
            auto syntax = regex_syntax();
            full.pattern = syntax->text_start() + "(?:" + full.pattern + ")" + syntax->text_end();
            split = regex_replace_first(c, regex_literal(rendered), full, breaks, n);
        } else {
            split = regex_replace_all(c, regex_literal(rendered), breaks);
        }
        return regex_guard(
            c, rendered, unless_holding_the_lead(c, std::string(op) + " by a regular expression", breaks + " || " + split),
            op);
    }
    const bool one_character = a[1].is_text();
    if (!one_character || a[1].text() == kLead || a[1].text() == kEscaped || a[1].text() == kBreak) {
        return std::nullopt;
    }
    const std::string sep = format_template_value(a[1]);
    auto pieces = [&](const std::string& text) { return "REPLACE(" + escaped(text) + ", " + sep + ", " + breaks + ")"; };
    if (n <= 0) return breaks + " || " + pieces(c);
    // The statement grows with n: one piece for each split.
    constexpr int64_t kMostSplits = 64;
    if (n > kMostSplits) not_carried_out(op, "with `n` above " + number(kMostSplits) + " on Amazon Redshift");
    const std::string occurrences = "LENGTH(" + c + ") - LENGTH(REPLACE(" + c + ", " + sep + ", ''))";
    std::string split;
    if (from_the_end) {
        // The last n pieces are the first n of the reversed text (one character reads the same
        // reversed); the rest is the text before them and the separator.
        const std::string kept = "LENGTH(" + c + ") - (" + before_occurrence("REVERSE(" + c + ")", sep, n) + ") - 1";
        split = escaped("LEFT(" + c + ", " + kept + ")") + " || " + breaks + " || " +
                pieces("SUBSTRING(" + c + ", " + kept + " + 2)");
    } else {
        const std::string end = before_occurrence(c, sep, n);
        split = pieces("LEFT(" + c + ", " + end + ")") + " || " + breaks + " || " +
                escaped("SUBSTRING(" + c + ", " + end + " + 2)");
    }
    return breaks + " || CASE WHEN " + occurrences + " <= " + number(n) + " THEN " + pieces(c) + " ELSE " + split +
           " END";
}

// A text's matches held in a text, as a split's pieces are: each match is marked by a break
// before it and an end mark after it, and what lies outside the marks, up to the first break
// and from each end mark on, is then taken away. The text is not escaped first, which would
// change what the pattern matches: a text holding the lead character is refused instead. A
// pattern that can match the empty text is the family's, whose list Redshift cannot hold.
std::string redshift_dialect::generate_str_findall(const Value& params_list) const {
    constexpr std::string_view op = "str.findall()";
    auto a = map_args::arguments(params_list, 3, op);
    auto pattern = map_args::extent_pattern(map_args::text(a[1], op, "the pattern"), map_args::whole(a[2], op, "flags"), op);
    if (pattern.groups > 1 || pyre::can_match_empty(pattern.root)) return postgres_dialect::generate_str_findall(params_list);
    const std::string& c = a.column();
    const std::string end_mark = kLead + "\x04";
    auto rendered = pyre::render(pattern, *regex_syntax(), pyre::RegexUse::Extent, op);
    // Python's findall lists a pattern's one group, or its whole match when it has none.
    std::vector<pyre::ReplacementPiece> marked(3);
    marked[0].text = kLead + kBreak;
    marked[1].is_group = true;
    marked[1].group = pattern.groups;
    marked[2].text = end_mark;
    const std::string marks = regex_replace_all(c, regex_literal(rendered), replacement_text(marked, op));
    const std::string outside = format_template_value(Value("\\A[^" + kLead + "]*|" + end_mark + "[^" + kLead + "]*"));
    return regex_guard(c, rendered, unless_holding_the_lead(c, std::string(op), regex_replace_all(marks, outside, "''")),
                       op);
}

std::string redshift_dialect::unless_holding_the_lead(const std::string& c, const std::string& what,
                                                      const std::string& form) const {
    const std::string holds = "STRPOS(" + c + ", " + format_template_value(Value(kLead)) + ") > 0";
    return "COALESCE(CAST(" +
           refusal_where(holds, what + " of a text holding the character U+0001 on Amazon Redshift") +
           " AS VARCHAR), " + form + ")";
}

std::string redshift_dialect::text_starts_with(const std::string& expr, const std::string& prefix) const {
    // LIKE's escape is the backslash.
    std::string pattern;
    for (char c : prefix) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return "(" + expr + " LIKE " + format_template_value(Value(pattern + "%")) + ")";
}

std::string redshift_dialect::upper_text(const std::string& expr) const {
    return with_special_case_mappings("UPPER", expr, unicode::special_upper);
}

// Redshift's LOWER gives no final sigma.
std::string redshift_dialect::lower_text(const std::string& expr) const {
    return lower_text_refusing_capital_sigma(
        expr, "lower case of a text holding a capital sigma on Amazon Redshift, whose LOWER gives no final sigma");
}

// Redshift has no list of a text's characters to map one by one. TRANSLATE maps every
// character to one character or deletes it at once; a character given a longer text is first
// replaced by a mark, the lead character and a character that no key is, after each lead
// character of the text is escaped, and the marks become their texts after TRANSLATE. A mark
// is thus met by no later replacement and held by no text, and a text's own lead characters
// come back as they were.
std::string redshift_dialect::translated_by_table(const std::string& c,
                                                  const std::vector<std::pair<std::string, std::string>>& entries) const {
    auto literal = [this](const std::string& text) { return format_template_value(Value(text)); };
    auto holds_a_mark = [](const std::string& text) {
        return text.find(kLead) != std::string::npos || text.find(kEscaped) != std::string::npos;
    };
    std::vector<std::string> keys;
    for (const auto& [key, text] : entries) {
        if (holds_a_mark(key) || holds_a_mark(text)) {
            not_carried_out("str.translate()", "with a table that maps or gives the character U+0001 or U+0002 on Amazon Redshift");
        }
        keys.push_back(key);
    }
    std::string translated = c, from, to, deleted;
    std::vector<std::pair<std::string, std::string>> marks;
    char32_t next = 0xE000;  // the Private Use Area's first character
    for (const auto& [key, text] : entries) {
        const size_t length = unicode::code_point_count(text);
        if (length == 1) {
            from += key;
            to += text;
        } else if (length == 0) {
            deleted += key;
        } else {
            if (marks.empty()) translated = "REPLACE(" + c + ", " + literal(kLead) + ", " + literal(kLead + kEscaped) + ")";
            std::string own;
            do own = unicode::encode_utf8(next++);
            while (std::find(keys.begin(), keys.end(), own) != keys.end());
            translated = "REPLACE(" + translated + ", " + literal(key) + ", " + literal(kLead + own) + ")";
            marks.emplace_back(kLead + own, text);
        }
    }
    // The characters deleted go last, where TRANSLATE's third argument has no counterpart.
    from += deleted;
    if (!from.empty()) translated = "TRANSLATE(" + translated + ", " + literal(from) + ", " + literal(to) + ")";
    if (marks.empty()) return translated;
    for (const auto& [mark, text] : marks) translated = "REPLACE(" + translated + ", " + literal(mark) + ", " + literal(text) + ")";
    return "REPLACE(" + translated + ", " + literal(kLead + kEscaped) + ", " + literal(kLead) + ")";
}

std::string redshift_dialect::of_ascii_text(const std::string& c, const std::string& form, std::string_view op,
                                            const std::string& more, std::string_view more_what) const {
    // A text of ASCII characters only is as many bytes long as it is characters.
    std::string refused = "OCTET_LENGTH(" + c + ") > LENGTH(" + c + ")";
    std::string what = std::string(op) + " of a text holding a character beyond ASCII";
    if (!more.empty()) {
        refused += " OR " + more;
        what += " or " + std::string(more_what);
    }
    return "COALESCE(CAST(" +
           refusal_where(refused, what + " on Amazon Redshift, which has no list of a text's characters to map one by one") +
           " AS VARCHAR), " + form + ")";
}

// Without a list of the text's characters, the case of each is swapped as the base dialect
// swaps it, by one TRANSLATE (a text holding a capital sigma refused).
std::string redshift_dialect::generate_str_swapcase(const Value& params_list) const {
    return SQLDialect::generate_str_swapcase(params_list);
}

// INITCAP starts a word after each character that is not a letter or a digit; Python after
// each that is not a letter. The two agree on an ASCII text without a letter after a digit;
// another text is refused.
std::string redshift_dialect::generate_str_title(const Value& params_list) const {
    constexpr std::string_view op = "str.title()";
    const std::string& c = map_args::arguments(params_list, 1, op).column();
    return of_ascii_text(c, "INITCAP(" + c + ")", op, c + " ~ '[0-9][A-Za-z]'", "a letter after a digit");
}

namespace {

[[noreturn]] void refused_list(std::string_view list) {
    raise_not_implemented(ErrorCode::STR_OPTION_NOT_IMPLEMENTED,
                          "A string operation that holds " + std::string(list) +
                              " as a list is not supported on Amazon Redshift, which has no arrays");
}

}  // namespace

std::string redshift_dialect::regex_match_list(const std::string&, const std::string&, bool) const {
    refused_list("a text's matches");
}

std::string redshift_dialect::split_text(const std::string&, const std::string&) const {
    refused_list("a text's pieces");
}

std::string redshift_dialect::characters(const std::string&) const { refused_list("a text's characters"); }

// A slice with the step -1 is the reversed text of the characters after its stop up to its
// start; other steps are the family's, which take the characters at a series of positions.
std::string redshift_dialect::generate_str_slice(const Value& params_list) const {
    constexpr std::string_view op = "str.slice()";
    auto a = map_args::arguments(params_list, 4, op);
    const std::string& c = a.column();
    auto [step, s, e] = map_args::slice_bounds(a, "LENGTH(" + c + ")", op);
    if (step != -1) return postgres_dialect::generate_str_slice(params_list);
    return "REVERSE(" + substring(c, "(" + e + ") + 1", "(" + s + ") - (" + e + ")") + ")";
}

std::string redshift_dialect::characters_at(const std::string&, const std::string&) const {
    raise_not_implemented(ErrorCode::STR_OPTION_NOT_IMPLEMENTED,
                          "A slice of a text with a step is not supported on Amazon Redshift, which has no series "
                          "of positions to take its characters at");
}

std::string redshift_dialect::text_chunks(const std::string&, int64_t) const {
    raise_not_implemented(ErrorCode::STR_OPTION_NOT_IMPLEMENTED,
                          "str.wrap() of a text longer than the width without blanks is not supported on Amazon "
                          "Redshift, which has no series of positions to cut it at");
}

// A slice of a list held in a text is the text from the break before its first piece up to
// the break after its last. The k-th break from the start is past the first k - 1 pieces and
// their breaks: one SPLIT_PART for each piece before it. A bound counted from the end is
// found in the reversed text alike, where each break reads backwards and no piece holds it
// (a lead character in a piece is always followed by its escape). Every bound is clamped to
// the list as Python's slice.indices clamps it: past the end the sum outgrows the text and
// the cut keeps all of it.
std::string redshift_dialect::generate_str_list_slice(const Value& params_list) const {
    constexpr std::string_view op = "str.slice()";
    auto a = map_args::arguments(params_list, 4, op);
    const std::string& c = a.column();
    const auto start = map_args::optional_whole(a[1], op, "start");
    const auto stop = map_args::optional_whole(a[2], op, "stop");
    const int64_t step = a[3].is_null() ? 1 : map_args::whole(a[3], op, "step");
    if (step == 0) raise_value_error(ErrorCode::STR_INVALID_ARGUMENT, "slice step cannot be zero");
    if (step != 1) {
        raise_not_implemented(ErrorCode::STR_OPTION_NOT_IMPLEMENTED,
                              "A slice of a list of texts with a step other than 1 is not supported on Amazon "
                              "Redshift, which has no arrays and holds such a list in a text");
    }
    // The statement grows with the bounds: one piece for each piece passed.
    constexpr int64_t kMostPieces = 64;
    for (const auto& bound : {start, stop}) {
        if (bound && (*bound > kMostPieces || *bound < -kMostPieces)) {
            not_carried_out(op, "of a list with a bound past " + number(kMostPieces) + " on Amazon Redshift");
        }
    }
    const std::string length = "LENGTH(" + c + ")";
    // The characters of the first (`from_the_end`: the last) k pieces with their breaks.
    auto pieces_width = [&](int64_t k, bool from_the_end) {
        const std::string list = from_the_end ? "REVERSE(" + c + ")" : c;
        const std::string brk = format_template_value(Value(from_the_end ? kBreak + kLead : kLead + kBreak));
        std::string width = number(k * kBreakWidth);
        for (int64_t j = 1; j <= k; ++j) {
            width += " + LENGTH(SPLIT_PART(" + list + ", " + brk + ", " + number(from_the_end ? j : j + 1) + "))";
        }
        return "(" + width + ")";
    };
    // The offset of the break before the piece at `bound` (Python's position).
    auto offset = [&](int64_t bound) {
        return bound >= 0 ? pieces_width(bound, false) : "GREATEST(" + length + " - " + pieces_width(-bound, true) + ", 0)";
    };
    const std::string from = start ? offset(*start) : "0";
    const std::string to = stop ? offset(*stop) : length;
    if (!start) return "LEFT(" + c + ", " + to + ")";
    return "SUBSTRING(" + c + ", " + from + " + 1, GREATEST(" + to + " - " + from + ", 0))";
}

std::string redshift_dialect::empty_text_list() const { refused_list("a text's words"); }

std::string redshift_dialect::generate_str_split(const Value& params_list) const {
    auto pieces = pieces_in_a_text(params_list, "str.split()", false);
    return pieces ? *pieces : postgres_dialect::generate_str_split(params_list);
}

std::string redshift_dialect::generate_str_rsplit(const Value& params_list) const {
    auto pieces = pieces_in_a_text(params_list, "str.rsplit()", true);
    return pieces ? *pieces : postgres_dialect::generate_str_rsplit(params_list);
}

std::string redshift_dialect::generate_list_length(const std::string& list_expression) const {
    const std::string breaks = format_value(Value(kLead + kBreak));
    return "((LENGTH(" + list_expression + ") - LENGTH(REPLACE(" + list_expression + ", " + breaks + ", ''))) / " +
           number(kBreakWidth) + ")";
}

namespace {

// The k-th piece (from 1, an SQL expression) of a list held in a text, as the text it holds.
std::string held_piece(const SQLDialect& dialect, const std::string& list, const std::string& k) {
    return "REPLACE(SPLIT_PART(" + list + ", " + dialect.format_value(Value(kLead + kBreak)) + ", " + k + " + 1), " +
           dialect.format_value(Value(kLead + kEscaped)) + ", " + dialect.format_value(Value(kLead)) + ")";
}

}  // namespace

std::vector<std::string> redshift_dialect::text_list_marks() const { return {kLead + kBreak, kLead + kEscaped, kLead}; }

std::string redshift_dialect::generate_str_list_len(const Value& params_list) const {
    return generate_list_length(map_args::arguments(params_list, 1, "str.len()").column());
}

std::string redshift_dialect::generate_str_list_get(const Value& params_list) const {
    constexpr std::string_view op = "str.get()";
    auto a = map_args::arguments(params_list, 2, op);
    const std::string& c = a.column();
    const int64_t i = map_args::whole(a[1], op, "the position");
    // An index past either end gives a missing value, as pandas does.
    const std::string length = generate_list_length(c);
    if (i >= 0) return "CASE WHEN " + length + " > " + number(i) + " THEN " + held_piece(*this, c, number(i + 1)) + " END";
    return "CASE WHEN " + length + " >= " + number(-i) + " THEN " + held_piece(*this, c, length + " + " + number(i + 1)) +
           " END";
}

std::string redshift_dialect::generate_str_list_join(const Value& params_list) const {
    constexpr std::string_view op = "str.join()";
    auto a = map_args::arguments(params_list, 2, op);
    if (!a[1].is_text()) map_args::not_carried_out(op, "with a separator that is not a text");
    const std::string& sep = a[1].text();
    if (sep.find(kLead) != std::string::npos) not_carried_out(op, "with a separator holding the character U+0001");
    // The breaks become the separator (past the first, which leads the list), then the escaped
    // characters what they stand for.
    const std::string& c = a.column();
    return "REPLACE(REPLACE(SUBSTRING(" + c + ", " + number(kBreakWidth + 1) + "), " +
           format_template_value(Value(kLead + kBreak)) + ", " + format_template_value(a[1]) + "), " +
           format_template_value(Value(kLead + kEscaped)) + ", " + format_template_value(Value(kLead)) + ")";
}

std::vector<std::string> redshift_dialect::generate_map_column_expressions(
    const std::vector<std::string>& labels_to_apply_over, int64_t n) const {
    std::vector<std::string> expressions;
    if (labels_to_apply_over.empty()) return expressions;
    const std::string list = format_name(labels_to_apply_over.front());
    const std::string breaks = format_value(Value(kLead + kBreak));
    for (int64_t i = 0; i < n; ++i) {
        expressions.push_back("CASE WHEN " + generate_list_length(list) + " > " + number(i) + " THEN " +
                              held_piece(*this, list, number(i + 1)) + " END");
    }
    return expressions;
}

std::string redshift_dialect::generate_str_encode(const Value& params_list) const {
    const auto a = map_args::arguments(params_list, 3, "str.encode()");
    const auto encoding = canonical_encoding(a[1], "utf8");
    if (!encoding) {
        raise_not_implemented(ErrorCode::POSTGRES_STR_ENCODE_UNSUPPORTED_ENCODING,
                              "str.encode() only supports 'ascii' and 'utf8' encodings currently");
    }
    const std::string& c = a.column();
    if (*encoding != "ascii") return "TO_VARBYTE(" + c + ", 'utf8')";
    // A character past ASCII (no text holds NUL).
    const std::string beyond = "('[^' || CHR(1) || '-' || CHR(127) || ']')";
    const std::string policy = a[2].is_text() ? a[2].text() : "strict";
    if (policy == "strict") {
        // The refusal, empty text where the text is ASCII, fails where it is not.
        const std::string refusal = refusal_where(c + " ~ " + beyond, "'ascii' codec can't encode a character of this text");
        return "TO_VARBYTE(" + c + " || COALESCE(CAST(" + refusal + " AS VARCHAR), ''), 'utf8')";
    }
    if (policy == "ignore" || policy == "replace") {
        return "TO_VARBYTE(REGEXP_REPLACE(" + c + ", " + beyond + ", '" + (policy == "replace" ? "?" : "") +
               "'), 'utf8')";
    }
    raise_not_implemented(ErrorCode::STR_OPTION_NOT_IMPLEMENTED,
                          "str.encode() with errors=" + a[2].python_repr() + " is not implemented yet");
}

std::string redshift_dialect::generate_str_decode(const Value& params_list) const {
    const auto a = map_args::arguments(params_list, 3, "str.decode()");
    const auto encoding = canonical_encoding(a[1], "utf-8");
    if (!encoding || *encoding == "ascii") {
        raise_not_implemented(ErrorCode::POSTGRES_STR_DECODE_UNSUPPORTED_ENCODING,
                              "str.decode() only supports 'ascii' and 'utf-8' encodings currently");
    }
    // Bytes that are not UTF-8 make the database refuse the query, whatever `errors` says.
    return "FROM_VARBYTE(" + a.column() + ", 'utf8')";
}

}  // namespace marlix
