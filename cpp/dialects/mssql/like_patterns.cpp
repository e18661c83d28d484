// The SQL Server dialect: a Python pattern that LIKE can say, for a test of the pattern.
//
// SQL Server 2017 has no regular expressions, but a pattern that is a sequence of single
// characters, character sets and dots (a choice of such sequences, anchored at either end or
// not) is a LIKE pattern: each alternative is one LIKE, and the test holds where one of them
// does. A repetition counts only where it ends the part of the pattern that must match: a
// search for "a+" holds where one "a" is found. Every other pattern is refused.
//
// Under a binary collation LIKE compares UTF-16 code units, and trailing blanks of Unicode
// texts are significant: a set of characters is written as the ranges of its code points in
// the Basic Multilingual Plane, and a set that holds every supplementary character also takes
// a pair of surrogates in place of one character. The ranges start at U+0001: a text holds no
// U+0000, which a literal cannot carry. '!' escapes the characters LIKE reads (ESCAPE '!').

#include <algorithm>

#include "dialects/base/internal.h"
#include "dialects/base/map_arguments.h"
#include "dialects/mssql/mssql_dialect.h"
#include "model/python_regex.h"
#include "model/text.h"
#include "model/unicode_classes.h"

namespace marlix {

namespace {

using namespace map_args;

constexpr char32_t kLast = 0x10FFFF;
constexpr size_t kMostAlternatives = 32;
constexpr int64_t kMostRepeats = 50;
constexpr size_t kLongestPattern = 4000;

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

Ranges merged(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end());
    Ranges out;
    for (const auto& range : ranges) {
        if (!out.empty() && range.first <= out.back().second + 1) out.back().second = std::max(out.back().second, range.second);
        else out.push_back(range);
    }
    return out;
}

Ranges complement(const Ranges& ranges) {
    Ranges out;
    char32_t next = 0;
    for (const auto& [lo, hi] : merged(ranges)) {
        if (lo > next) out.emplace_back(next, lo - 1);
        next = hi + 1;
    }
    if (next <= kLast) out.emplace_back(next, kLast);
    return out;
}

Ranges of_table(std::span<const unicode::CodeRange> table) {
    Ranges out;
    for (const auto& range : table) out.emplace_back(range.lo, range.hi);
    return out;
}

struct Refused {};

// The characters `re` takes for one character, for a range or for a named class.
Ranges character(char32_t ch, const pyre::Flags& flags) {
    Ranges out;
    if (!flags.icase) return {{ch, ch}};
    if (flags.ascii) {
        out.emplace_back(ch, ch);
        if (ch < 0x80 && (ch | 0x20) >= U'a' && (ch | 0x20) <= U'z') out.emplace_back(ch ^ 0x20, ch ^ 0x20);
        return out;
    }
    for (char32_t member : unicode::case_orbit(ch)) out.emplace_back(member, member);
    return out;
}

Ranges named_class(pyre::ClassName name, bool ascii) {
    switch (name) {
        case pyre::ClassName::Space:
            if (ascii) return merged({{U'\t', U'\r'}, {U' ', U' '}});
            return of_table(unicode::space);
        case pyre::ClassName::Digit:
            if (ascii) return {{U'0', U'9'}};
            break;
        case pyre::ClassName::Word:
            if (ascii) return merged({{U'0', U'9'}, {U'A', U'Z'}, {U'_', U'_'}, {U'a', U'z'}});
            break;
    }
    // Python's \d and \w of Unicode text are the decimal digits and letters of every script,
    // which no table here lists.
    throw Refused{};
}

Ranges set_of(const pyre::Node& node) {
    Ranges out;
    for (const auto& item : node.items) {
        Ranges part;
        if (item.named) {
            part = named_class(item.name, node.flags.ascii);
        } else if (!node.flags.icase) {
            part = {{item.lo, item.hi}};
        } else {
            if (item.hi - item.lo > 0x400) throw Refused{};
            for (char32_t ch = item.lo; ch <= item.hi; ++ch) {
                auto members = character(ch, node.flags);
                part.insert(part.end(), members.begin(), members.end());
            }
        }
        if (item.negated) part = complement(part);
        out.insert(out.end(), part.begin(), part.end());
    }
    return node.negated ? complement(out) : merged(out);
}

// One place of an alternative.
struct Item {
    enum Kind { Characters, Anchor, Repeat } kind = Characters;
    Ranges set;                           // Characters
    pyre::NodeKind anchor{};              // Anchor
    bool multiline = false;               // Anchor
    std::vector<std::vector<Item>> body;  // Repeat: the alternatives of what repeats
    int64_t min = 0, max = -1;
};
using Sequence = std::vector<Item>;

Item characters_item(Ranges set) {
    Item item;
    item.set = std::move(set);
    return item;
}

std::vector<Sequence> alternatives(const pyre::Node& node);

// Each of `left` followed by each of `right`.
template <class T>
std::vector<std::vector<T>> product(const std::vector<std::vector<T>>& left, const std::vector<std::vector<T>>& right) {
    if (left.size() * right.size() > kMostAlternatives) throw Refused{};
    std::vector<std::vector<T>> out;
    for (const auto& l : left) {
        for (const auto& r : right) {
            auto joined = l;
            joined.insert(joined.end(), r.begin(), r.end());
            out.push_back(std::move(joined));
        }
    }
    return out;
}

std::vector<Sequence> alternatives(const pyre::Node& node) {
    switch (node.kind) {
        case pyre::NodeKind::Literal: return {{characters_item(character(node.ch, node.flags))}};
        case pyre::NodeKind::Any:
            return {{characters_item(node.flags.dotall ? Ranges{{0, kLast}} : complement({{U'\n', U'\n'}}))}};
        case pyre::NodeKind::Set: return {{characters_item(set_of(node))}};
        case pyre::NodeKind::Group: return alternatives(node.children.at(0));
        case pyre::NodeKind::Sequence: {
            std::vector<Sequence> out = {{}};
            for (const auto& child : node.children) out = product(out, alternatives(child));
            return out;
        }
        case pyre::NodeKind::Alternation: {
            std::vector<Sequence> out;
            for (const auto& child : node.children) {
                auto branch = alternatives(child);
                out.insert(out.end(), branch.begin(), branch.end());
            }
            if (out.size() > kMostAlternatives) throw Refused{};
            return out;
        }
        case pyre::NodeKind::Repeat: {
            if (node.possessive || node.atomic) throw Refused{};
            Item item;
            item.kind = Item::Repeat;
            item.body = alternatives(node.children.at(0));
            item.min = node.min;
            item.max = node.max;
            if (item.min > kMostRepeats) throw Refused{};
            return {{item}};
        }
        case pyre::NodeKind::LineStart:
        case pyre::NodeKind::LineEnd:
        case pyre::NodeKind::TextStart:
        case pyre::NodeKind::TextEnd: {
            Item item;
            item.kind = Item::Anchor;
            item.anchor = node.kind;
            item.multiline = node.flags.multiline;
            return {{item}};
        }
        default: throw Refused{};
    }
}

// An alternative as LIKE reads it: sets of characters in a row, '%' for any run of them.
struct Shape {
    std::vector<Ranges> places;  // an empty Ranges is '%'
    bool at_start = false, at_end = false;
};

// `body` m times over, in each of its alternatives (no repetition inside).
std::vector<std::vector<Ranges>> repeated(const std::vector<Sequence>& body, int64_t m) {
    std::vector<std::vector<Ranges>> once;
    for (const auto& sequence : body) {
        std::vector<Ranges> places;
        for (const auto& item : sequence) {
            if (item.kind != Item::Characters) throw Refused{};
            places.push_back(item.set);
        }
        once.push_back(places);
    }
    std::vector<std::vector<Ranges>> out = {{}};
    for (int64_t k = 0; k < m; ++k) out = product(out, once);
    return out;
}

bool is_everything(const std::vector<Sequence>& body) {
    return body.size() == 1 && body[0].size() == 1 && body[0][0].kind == Item::Characters &&
           body[0][0].set == Ranges{{0, kLast}};
}

std::vector<Shape> shapes(Sequence sequence, pyre::RegexUse use) {
    const bool search = use == pyre::RegexUse::Search;
    const bool full = use == pyre::RegexUse::FullMatch;
    // The anchors at either end; a line's start or end may also be a line break.
    std::vector<Shape> out = {Shape{}};
    out[0].at_start = !search;
    out[0].at_end = full;
    std::vector<Ranges> prefix, suffix;
    bool after_break_start = false, before_break_end = false, any_after_break = false;
    while (!sequence.empty() && sequence.front().kind == Item::Anchor) {
        const Item& a = sequence.front();
        if (a.anchor == pyre::NodeKind::TextEnd || a.anchor == pyre::NodeKind::LineEnd) break;
        if (a.anchor == pyre::NodeKind::LineStart && a.multiline && search) after_break_start = true;
        out[0].at_start = true;
        sequence.erase(sequence.begin());
    }
    while (!sequence.empty() && sequence.back().kind == Item::Anchor) {
        const Item& a = sequence.back();
        if (a.anchor == pyre::NodeKind::TextStart || a.anchor == pyre::NodeKind::LineStart) throw Refused{};
        if (a.anchor == pyre::NodeKind::LineEnd && !full) {
            before_break_end = true;
            any_after_break = a.multiline;
        }
        out[0].at_end = true;
        sequence.pop_back();
    }
    // A repetition at an open end needs its fewest repeats only.
    const bool open_end = !out[0].at_end;
    std::vector<std::vector<std::vector<Ranges>>> pieces;  // per item, its alternatives
    for (size_t i = 0; i < sequence.size(); ++i) {
        const Item& item = sequence[i];
        if (item.kind == Item::Anchor) throw Refused{};
        if (item.kind == Item::Characters) {
            pieces.push_back({{item.set}});
            continue;
        }
        const bool first = i == 0 && !out[0].at_start;
        const bool last = i + 1 == sequence.size() && open_end;
        if (item.min == item.max || first || last) {
            pieces.push_back(repeated(item.body, item.min));
        } else if (is_everything(item.body) && item.max == -1) {
            auto piece = repeated(item.body, item.min);
            for (auto& p : piece) p.push_back(Ranges{});
            pieces.push_back(piece);
        } else {
            throw Refused{};
        }
    }
    std::vector<std::vector<Ranges>> rows = {{}};
    for (const auto& piece : pieces) rows = product(rows, piece);
    std::vector<Shape> result;
    const Ranges line_break = {{U'\n', U'\n'}};
    for (const auto& row : rows) {
        Shape base = out[0];
        base.places = row;
        std::vector<Shape> variants = {base};
        if (after_break_start) {
            Shape v = base;
            v.at_start = false;
            v.places.insert(v.places.begin(), line_break);
            variants.push_back(v);
        }
        if (before_break_end) {
            const size_t n = variants.size();
            for (size_t k = 0; k < n; ++k) {
                Shape v = variants[k];
                v.places.push_back(line_break);
                // Python's "$" is also the end before a last line break; under MULTILINE, any.
                v.at_end = !any_after_break;
                variants.push_back(v);
            }
        }
        result.insert(result.end(), variants.begin(), variants.end());
    }
    if (result.size() > kMostAlternatives) throw Refused{};
    return result;
}

bool special_outside(char32_t ch) { return ch == U'%' || ch == U'_' || ch == U'[' || ch == U'!'; }

// A set in brackets. A character LIKE reads inside a set stands alone, escaped, and is never
// the end of a range.
std::string bracket(const Ranges& ranges) {
    std::u32string out = U"[";
    const auto range = [&](char32_t lo, char32_t hi) {
        out += lo;
        if (hi > lo + 1) out += U'-';
        if (hi > lo) out += hi;
    };
    for (auto [lo, hi] : ranges) {
        for (char32_t special : std::u32string_view(U"!-[]^")) {
            if (special < lo || special > hi) continue;
            if (special > lo) range(lo, special - 1);
            out += U'!';
            out += special;
            lo = special + 1;
        }
        if (lo <= hi) range(lo, hi);
    }
    return unicode::encode_utf8(out + U"]");
}

// A surrogate unit: neither a character of the Basic Multilingual Plane nor U+0000.
const std::string kSurrogateUnit = unicode::encode_utf8(U"[^\u0001-\uD7FF\uE000-\uFFFF]");

// The LIKE texts of one place: its characters of the Basic Multilingual Plane in one code
// unit, and a supplementary character as a pair of surrogates.
std::vector<std::string> place_texts(const Ranges& set) {
    if (set.empty()) return {"%"};
    Ranges bmp, supplementary;
    for (auto [lo, hi] : set) {
        if (lo == 0) lo = 1;
        for (auto [from, to] : Ranges{{1, 0xD7FF}, {0xE000, 0xFFFF}}) {
            if (lo <= to && hi >= from && std::max(lo, from) <= std::min(hi, to)) bmp.emplace_back(std::max(lo, from), std::min(hi, to));
        }
        if (hi >= 0x10000) supplementary.emplace_back(std::max<char32_t>(lo, 0x10000), hi);
    }
    supplementary = merged(supplementary);
    std::vector<std::string> out;
    if (bmp.size() == 1 && bmp[0].first == bmp[0].second && !special_outside(bmp[0].first)) {
        out.push_back(unicode::encode_utf8(bmp[0].first));
    } else if (bmp.size() == 1 && bmp[0].first == bmp[0].second) {
        out.push_back("!" + unicode::encode_utf8(bmp[0].first));
    } else if (!bmp.empty()) {
        out.push_back(bracket(bmp));
    }
    if (!supplementary.empty()) {
        // Some supplementary characters but not all: not written here.
        if (supplementary != Ranges{{0x10000, kLast}}) throw Refused{};
        out.push_back(kSurrogateUnit + kSurrogateUnit);
    }
    if (out.empty()) throw Refused{};  // a set of nothing: no text matches
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> mssql_dialect::like_patterns(const std::string& pattern, int64_t flags,
                                                                     pyre::RegexUse use, std::string_view op) const {
    try {
        const auto parsed = pyre::parse(pattern, flags, op);
        std::vector<std::string> out;
        for (const auto& sequence : alternatives(parsed.root)) {
            for (const auto& shape : shapes(sequence, use)) {
                std::vector<std::string> texts = {shape.at_start ? "" : "%"};
                for (const auto& place : shape.places) {
                    std::vector<std::string> next;
                    for (const auto& prefix : texts) {
                        for (const auto& piece : place_texts(place)) next.push_back(prefix + piece);
                    }
                    texts = std::move(next);
                    if (texts.size() > kMostAlternatives) throw Refused{};
                }
                for (auto& text : texts) {
                    if (!shape.at_end) text += "%";
                    // LIKE takes a pattern of at most 8000 bytes: 4000 UTF-16 units.
                    if (unicode::decode_utf8(text).size() > kLongestPattern) throw Refused{};
                    out.push_back(text);
                }
                if (out.size() > kMostAlternatives) throw Refused{};
            }
        }
        return out;
    } catch (const Refused&) {
        return std::nullopt;
    }
}

// Python's letters and numbers reach beyond the Basic Multilingual Plane, where a supplementary
// character is a pair of surrogates to LIKE: a text holds a character outside the class where it
// holds a unit of the plane outside it (surrogates aside), or a high surrogate followed by a low
// one the class does not pair with it. High surrogates that pair with the same lows share one
// pattern. A statement's text carries no lone surrogate, so each pattern is written as its
// UTF-16 bytes cast to NVARCHAR. No member of these classes is a character that a LIKE set reads
// (] ^ - and the escape).
namespace {

constexpr char32_t kFirstHigh = 0xD800, kLastHigh = 0xDBFF, kFirstLow = 0xDC00, kLastLow = 0xDFFF;

// The ranges clipped to [lo, hi], less `shift`.
Ranges clipped(const Ranges& ranges, char32_t lo, char32_t hi, char32_t shift) {
    Ranges out;
    for (auto [from, to] : ranges) {
        if (to >= lo && from <= hi) out.emplace_back(std::max(from, lo) - shift, std::min(to, hi) - shift);
    }
    return out;
}

std::u16string set_members(const Ranges& units) {
    std::u16string out;
    for (auto [lo, hi] : units) {
        out += static_cast<char16_t>(lo);
        if (hi > lo) out += u'-', out += static_cast<char16_t>(hi);
    }
    return out;
}

std::string unit_pattern(const std::u16string& pattern) {
    if (pattern.size() > kLongestPattern) {
        raise_not_implemented(ErrorCode::STR_VALUE_NOT_SUPPORTED,
                              "not written in T-SQL: a character class's LIKE pattern is longer than LIKE takes");
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes = "0x";
    for (char16_t unit : pattern) {
        // Little-endian: the low byte first, each byte's high digit first.
        for (int shift : {4, 0, 12, 8}) bytes += kHex[(unit >> shift) & 0xF];
    }
    return "CAST(" + bytes + " AS NVARCHAR(" + std::to_string(pattern.size()) + "))";
}

}  // namespace

std::vector<std::string> mssql_dialect::outside_class_patterns(const std::vector<std::pair<char32_t, char32_t>>& ranges) const {
    const Ranges members = merged(ranges);
    Ranges plane = clipped(members, 1, kFirstHigh - 1, 0);
    plane.emplace_back(kFirstHigh, kLastLow);
    for (const auto& range : clipped(members, kLastLow + 1, 0xFFFF, 0)) plane.push_back(range);
    std::vector<std::u16string> patterns = {u"%[^" + set_members(plane) + u"]%"};
    // Each high surrogate's lows in the class, and the highs that share them, in order.
    std::vector<std::pair<Ranges, Ranges>> groups;
    for (char32_t high = kFirstHigh; high <= kLastHigh; ++high) {
        const char32_t first = 0x10000 + ((high - kFirstHigh) << 10);
        const Ranges lows = clipped(members, first, first + 0x3FF, first - kFirstLow);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == lows; });
        if (group == groups.end()) {
            groups.push_back({lows, {{high, high}}});
        } else if (group->second.back().second + 1 == high) {
            group->second.back().second = high;
        } else {
            group->second.emplace_back(high, high);
        }
    }
    for (const auto& [lows, highs] : groups) {
        if (lows == Ranges{{kFirstLow, kLastLow}}) continue;
        patterns.push_back(u"%[" + set_members(highs) + u"]" + (lows.empty() ? u"" : u"[^" + set_members(lows) + u"]") + u"%");
    }
    std::vector<std::string> out;
    for (const auto& pattern : patterns) out.push_back(unit_pattern(pattern));
    return out;
}

std::string mssql_dialect::like_test(const std::string& column, const std::vector<std::string>& patterns) const {
    std::vector<std::string> tests;
    for (const auto& pattern : patterns) {
        tests.push_back(column + " COLLATE Latin1_General_100_BIN2 LIKE " + text_value(pattern) + " ESCAPE N'!'");
    }
    return "(" + join(tests, " OR ") + ")";
}

}  // namespace marlix
