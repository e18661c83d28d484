/*
 * Reads a regular expression by the rules of Python's re and writes it again in the syntax of
 * another engine. parse builds a tree of nodes, each carrying the flags in force where it was
 * read; render walks that tree and asks a RegexSyntax for the engine's spellings. Between the two,
 * the analysis functions answer questions about a tree, and render uses one of them to refuse
 * patterns whose match could differ in length between engines. Whatever cannot be carried over
 * raises a not-implemented error that names the calling operation. Replacement strings are split
 * separately, against the groups of an already parsed pattern.
 */
#include "python_regex.h"

#include <algorithm>

#include "errors.h"
#include "unicode_classes.h"

namespace marlix::pyre {

namespace {

// `what` has to read on from "with a pattern", as in "holding an atomic group". Both the parser
// and the renderer leave through here, so neither returns a partial result.
[[noreturn]] void refuse(std::string_view operation, const std::string& what) {
    raise_not_implemented(ErrorCode::STR_REGEX_NOT_SUPPORTED,
                          std::string(operation) + " with a pattern " + what + " is not supported");
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_octal(char32_t c) { return c >= '0' && c <= '7'; }
// Gives -1 for anything but a hex digit. The caller must test for that before it converts the
// result to an unsigned character.
int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}
bool is_verbose_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Python's reading of a pattern (re._parser), for the constructs the renderers know.
class Parser {
public:
    // The pattern is decoded to code points up front, so positions count characters and a set or
    // literal can hold any character as one value. `operation` is kept as a view and must outlive
    // the parser.
    Parser(std::string_view pattern, int64_t flags, std::string_view operation)
        : text_(unicode::decode_utf8(pattern)), operation_(operation) {
        if (flags & (LOCALE | DEBUG | 1)) refuse(operation_, "flag other than IGNORECASE, MULTILINE, DOTALL, VERBOSE, ASCII");
        flags_.icase = flags & IGNORECASE;
        flags_.multiline = flags & MULTILINE;
        flags_.dotall = flags & DOTALL;
        flags_.ascii = flags & ASCII;
        verbose_ = flags & VERBOSE;
    }

    // The top-level alternation stops at the end of the text or at a ")" that no group opened, so
    // text left over means a stray parenthesis: "a)b" stops at index 1. The flags are copied out
    // after parsing because leading inline flags can change them.
    Pattern run() {
        Pattern pattern;
        pattern.root = alternation(flags_, verbose_, true);
        if (!at_end()) malformed();
        pattern.groups = groups_;
        pattern.group_names = names_;
        pattern.flags = flags_;
        return pattern;
    }

private:
    std::u32string text_;
    size_t pos_ = 0;
    std::string_view operation_;
    Flags flags_;
    bool verbose_ = false;
    // Counts the capturing groups opened so far, which makes it both the last number given out and
    // the bound for numeric back references.
    int groups_ = 0;
    std::vector<std::pair<std::string, int>> names_;

    [[noreturn]] void malformed() const { refuse(operation_, "that Python's re does not read"); }
    bool at_end() const { return pos_ >= text_.size(); }
    // Gives 0 past the end, which equals none of the characters the callers test for, so they need
    // no bounds check. Loops over the text also test at_end, since 0 can be a real character of
    // the pattern.
    char32_t peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : 0; }
    // Running out of text is an error here. The loops that look for a closing "]", ")" or ":" rely
    // on this to stop on an unclosed construct.
    char32_t get() {
        if (at_end()) malformed();
        return text_[pos_++];
    }
    bool match(char32_t c) {
        if (!at_end() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Consumes the closing character but leaves it out of the result.
    std::string until(char32_t end) {
        std::u32string name;
        while (!at_end() && peek() != end) name.push_back(get());
        if (!match(end)) malformed();
        return unicode::encode_utf8(name);
    }
    // Needs exactly `count` digits: "\x41" gives 4 * 16 + 1 = 65, while "\x4" followed by a
    // non-digit is refused.
    char32_t hex_digits(int count) {
        char32_t value = 0;
        for (int k = 0; k < count; ++k) {
            int digit = hex_value(get());
            if (digit < 0) malformed();
            value = value * 16 + static_cast<char32_t>(digit);
        }
        return value;
    }

    static Node literal(char32_t c, const Flags& flags) {
        Node node;
        node.kind = NodeKind::Literal;
        node.ch = c;
        node.flags = flags;
        return node;
    }
    // A class outside brackets becomes a set with one item. The negation goes on the item, not on
    // the node, and set_body combines the two when it renders.
    static Node named_set(ClassName name, bool negated, const Flags& flags) {
        Node node;
        node.kind = NodeKind::Set;
        node.flags = flags;
        SetItem item;
        item.named = true;
        item.name = name;
        item.negated = negated;
        node.items.push_back(item);
        return node;
    }
    static Node zero_width(NodeKind kind, const Flags& flags) {
        Node node;
        node.kind = kind;
        node.flags = flags;
        return node;
    }

    // The flags are copies here but go to sequence by reference. Leading inline flags therefore
    // reach the later branches, so that in "(?i)a|b" both letters ignore case, yet do not leak to
    // the caller. `top` goes to the first branch alone, which makes "a|(?i)b" an error. A single
    // branch is returned without a wrapper.
    Node alternation(Flags flags, bool verbose, bool top) {
        Node first = sequence(flags, verbose, top);
        if (peek() != '|') return first;
        Node node;
        node.kind = NodeKind::Alternation;
        node.flags = flags;
        node.children.push_back(std::move(first));
        while (match('|')) node.children.push_back(sequence(flags, verbose, false));
        return node;
    }

    // Reads items up to a "|" or ")" and leaves that character for the caller, which knows whether
    // it is expected. An empty branch gives a sequence without children.
    Node sequence(Flags& flags, bool& verbose, bool first) {
        Node seq;
        seq.kind = NodeKind::Sequence;
        seq.flags = flags;
        while (!at_end()) {
            char32_t c = peek();
            if (c == '|' || c == ')') break;
            ++pos_;
            // Skipped text adds no child, so in verbose mode the "+" of "a +" still applies to
            // "a". Spaces and "#" inside a set or after a backslash are kept, because set and
            // escape consume those themselves.
            if (verbose) {
                if (is_verbose_space(c)) continue;
                if (c == '#') {
                    while (!at_end() && get() != '\n') {
                    }
                    continue;
                }
            }
            switch (c) {
                case '\\': seq.children.push_back(escape(flags)); break;
                case '[': seq.children.push_back(set(flags)); break;
                case '.': {
                    Node any;
                    any.kind = NodeKind::Any;
                    any.flags = flags;
                    seq.children.push_back(any);
                    break;
                }
                case '^': seq.children.push_back(zero_width(NodeKind::LineStart, flags)); break;
                case '$': seq.children.push_back(zero_width(NodeKind::LineEnd, flags)); break;
                case '*':
                case '+':
                case '?':
                case '{':
                    // A false result can come from "{" alone, and then repeat has put the position
                    // back just after the brace, so the rest is read as ordinary items.
                    if (!repeat(seq, c)) seq.children.push_back(literal(c, flags));
                    break;
                case '(': {
                    bool global = false;
                    // Flags for the whole pattern are accepted while no item has been read yet.
                    // Comments and verbose spaces add no item, so they may come before the flags.
                    Node group = paren(flags, verbose, first && seq.children.empty(), global);
                    if (global) {
                        // Leading inline flags hold for the whole pattern.
                        flags_ = flags;
                        verbose_ = verbose;
                        seq.flags = flags;
                    } else if (group.kind != NodeKind::Sequence || !group.children.empty() || group.group != 0) {
                        // An inline comment comes back as an empty, unnumbered sequence and is
                        // dropped. Otherwise the "*" of "a(?#x)*" would repeat the comment instead
                        // of "a".
                        seq.children.push_back(std::move(group));
                    }
                    break;
                }
                default: seq.children.push_back(literal(c, flags)); break;
            }
        }
        return seq;
    }

    // A quantifier after the last item of `seq`; false when `c` is a literal "{".
    bool repeat(Node& seq, char32_t c) {
        // These defaults are the bounds of "*"; a max of -1 stands for no upper limit throughout
        // the tree.
        int64_t min = 0, max = -1;
        if (c == '?') {
            max = 1;
        } else if (c == '+') {
            min = 1;
        } else if (c == '{') {
            if (peek() == '}') return false;
            // Kept so that a brace which turns out not to be a quantifier can be undone: in
            // "x{2,a" the digits and comma are read again as literals.
            size_t here = pos_;
            std::string lo, hi;
            while (is_digit(peek())) lo += static_cast<char>(get());
            if (match(',')) {
                while (is_digit(peek())) hi += static_cast<char>(get());
            } else {
                // A single number fixes both bounds, so "{3}" is 3 to 3. With a comma either side
                // may be missing: "{,3}" is 0 to 3 and "{3,}" is 3 without limit.
                hi = lo;
            }
            if (!match('}')) {
                pos_ = here;
                return false;
            }
            // Nine digits at most keep the conversions below from overflowing. The length is
            // tested before the value, so leading zeros count as well.
            if (lo.size() > 9 || hi.size() > 9) refuse(operation_, "repeated that many times");
            if (!lo.empty()) min = std::stoll(lo);
            if (!hi.empty()) max = std::stoll(hi);
        }
        // A quantifier with nothing before it in its branch, as in "*a" or "(+a)", is an error.
        if (seq.children.empty()) malformed();
        // A quantifier binds to the last item alone: in "ab*" the "b" is taken out of the sequence
        // and put back inside a Repeat node.
        Node item = std::move(seq.children.back());
        seq.children.pop_back();
        Node node;
        node.kind = NodeKind::Repeat;
        node.flags = item.flags;
        node.min = min;
        node.max = max;
        // The suffix has to be consumed here. Left in place, the "?" of "a*?" would be read by
        // sequence as a second quantifier.
        if (match('?')) {
            node.lazy = true;
        } else if (match('+')) {
            node.possessive = true;
        }
        node.children.push_back(std::move(item));
        seq.children.push_back(std::move(node));
        return true;
    }

    // Called with the backslash already consumed. Anchors, classes and group references are
    // settled here; what is left stands for one character and goes to plain_escape, which
    // set_member shares.
    Node escape(const Flags& flags) {
        char32_t c = get();
        switch (c) {
            case 'A': return zero_width(NodeKind::TextStart, flags);
            case 'Z': return zero_width(NodeKind::TextEnd, flags);
            case 'b': return zero_width(NodeKind::WordBoundary, flags);
            case 'B': return zero_width(NodeKind::NotWordBoundary, flags);
            case 'd': return named_set(ClassName::Digit, false, flags);
            case 'D': return named_set(ClassName::Digit, true, flags);
            case 's': return named_set(ClassName::Space, false, flags);
            case 'S': return named_set(ClassName::Space, true, flags);
            case 'w': return named_set(ClassName::Word, false, flags);
            case 'W': return named_set(ClassName::Word, true, flags);
            case '0': {
                char32_t value = 0;
                // Takes at most two more octal digits: "\0123" is character 10 ("\012") followed
                // by the literal "3".
                for (int k = 0; k < 2 && is_octal(peek()); ++k) value = value * 8 + (get() - '0');
                return literal(value, flags);
            }
            default: break;
        }
        if (c >= '1' && c <= '9') {
            std::u32string digits(1, c);
            if (is_digit(peek())) {
                digits.push_back(get());
                // Three octal digits make a character and anything shorter a group number. "\123"
                // is 1 * 64 + 2 * 8 + 3 = 83, the letter "S", while "\12" refers to group 12 and
                // "\129" to group 12 followed by the literal "9".
                if (is_octal(digits[0]) && is_octal(digits[1]) && is_octal(peek())) {
                    digits.push_back(get());
                    char32_t value = 0;
                    for (char32_t d : digits) value = value * 8 + (d - '0');
                    return literal(value, flags);
                }
            }
            int group = 0;
            for (char32_t d : digits) group = group * 10 + static_cast<int>(d - '0');
            // The count covers the groups opened so far, so a reference to a group that starts
            // further on is refused.
            if (group > groups_) malformed();
            Node node;
            node.kind = NodeKind::Backref;
            node.flags = flags;
            node.group = group;
            return node;
        }
        return literal(plain_escape(c), flags);
    }

    // The character of an escape that stands for one character, in or out of a set.
    char32_t plain_escape(char32_t c) {
        // Letters with another meaning, such as "\d" or "\b", are handled by the callers first. A
        // letter or digit that gets past this switch is an error, as in Python, while punctuation
        // stands for itself.
        switch (c) {
            case 'a': return 7;
            case 'f': return 12;
            case 'n': return 10;
            case 'r': return 13;
            case 't': return 9;
            case 'v': return 11;
            case '\\': return '\\';
            case 'x': return hex_digits(2);
            case 'u': return hex_digits(4);
            case 'U': return hex_digits(8);
            case 'N': refuse(operation_, "naming a character by its Unicode name");
            default: break;
        }
        if (is_ascii_letter(c) || is_digit(c)) malformed();
        return c;
    }

    // Reads a bracketed set whose "[" is already consumed, up to and including the closing "]".
    Node set(const Flags& flags) {
        Node node;
        node.kind = NodeKind::Set;
        node.flags = flags;
        node.negated = match('^');
        bool first = true;
        while (true) {
            char32_t c = get();
            // A "]" in first place is a member, also after "^": "[]a]" holds "]" and "a".
            if (c == ']' && !first) break;
            first = false;
            SetItem item = set_member(c);
            if (!item.named && peek() == '-') {
                ++pos_;
                char32_t next = get();
                // A dash just before the closing bracket is a plain member, so "[a-]" holds "a"
                // and "-". The bracket has been consumed by now, hence the break.
                if (next == ']') {
                    node.items.push_back(item);
                    SetItem dash;
                    dash.lo = dash.hi = '-';
                    node.items.push_back(dash);
                    break;
                }
                SetItem upper = set_member(next);
                // Both ends of a range must be single characters in ascending order. "[a-\d]" and
                // "[z-a]" are refused, and later code can rely on lo <= hi.
                if (upper.named || upper.lo < item.lo) malformed();
                item.hi = upper.lo;
            } else if (item.named && peek() == '-' && peek(1) != ']') {
                // A class cannot start a range, so "[\w-a]" is refused. In "[\w-]" the dash is
                // left for the next round, which reads it as a member.
                malformed();
            }
            node.items.push_back(item);
        }
        return node;
    }

    // Gives a class as a named item and anything else as a range of one character, which set may
    // widen by moving `hi`.
    SetItem set_member(char32_t c) {
        SetItem item;
        if (c != '\\') {
            item.lo = item.hi = c;
            return item;
        }
        char32_t e = get();
        switch (e) {
            case 'd':
            case 'D':
            case 's':
            case 'S':
            case 'w':
            case 'W':
                item.named = true;
                item.name = (e == 'd' || e == 'D') ? ClassName::Digit : (e == 's' || e == 'S') ? ClassName::Space : ClassName::Word;
                item.negated = e == 'D' || e == 'S' || e == 'W';
                return item;
            // Inside a set "\b" is the backspace character, not a word boundary.
            case 'b': item.lo = item.hi = 8; return item;
            default: break;
        }
        // There are no group references inside a set, so "\1" is character 1 here. Up to three
        // octal digits are read, and a value above 0377 (255) is refused.
        if (is_octal(e)) {
            char32_t value = e - '0';
            for (int k = 0; k < 2 && is_octal(peek()); ++k) value = value * 8 + (get() - '0');
            if (value > 0377) malformed();
            item.lo = item.hi = value;
            return item;
        }
        item.lo = item.hi = plain_escape(e);
        return item;
    }

    // Reads everything from just after "(" through the matching ")". The body is parsed with
    // copies of the flags, so nothing inside it can change the surrounding flags; those and
    // `global` are set by flag_group for the form that covers the whole pattern.
    Node paren(Flags& flags, bool& verbose, bool at_start, bool& global) {
        Node node;
        node.kind = NodeKind::Group;
        node.flags = flags;
        Flags inner = flags;
        bool inner_verbose = verbose;
        std::string name;
        if (match('?')) {
            char32_t c = get();
            if (c == 'P') {
                if (match('<')) {
                    name = until('>');
                } else if (match('=')) {
                    std::string ref = until(')');
                    // A reference by name is stored as the group's number, like a numeric one, so
                    // later stages see a single form. Names not yet read at this point are
                    // refused.
                    for (const auto& [known, number] : names_) {
                        if (known == ref) {
                            Node backref;
                            backref.kind = NodeKind::Backref;
                            backref.flags = flags;
                            backref.group = number;
                            return backref;
                        }
                    }
                    malformed();
                } else {
                    malformed();
                }
            } else if (c == ':') {
                return non_capturing(inner, inner_verbose);
            } else if (c == '#') {
                // A comment ends at the first ")", so it cannot hold nested parentheses.
                while (get() != ')') {
                }
                return Node{};  // an empty sequence: nothing to match
            } else if (c == '=' || c == '!' || c == '<') {
                Node look;
                look.kind = NodeKind::Look;
                look.flags = flags;
                if (c == '<') {
                    look.behind = true;
                    // After "(?<" the next character decides the direction's sense. Python writes
                    // named groups as "(?P<name>", so anything but "=" or "!" is an error.
                    c = get();
                    if (c != '=' && c != '!') malformed();
                }
                look.negative = c == '!';
                look.children.push_back(alternation(inner, inner_verbose, false));
                if (!match(')')) malformed();
                return look;
            } else if (c == '(') {
                refuse(operation_, "that chooses by whether a group matched");
            } else if (c == '>') {
                Node atomic = non_capturing(inner, inner_verbose);
                atomic.atomic = true;
                return atomic;
            } else {
                // Steps back so that flag_group reads this first letter, or the leading "-",
                // itself.
                --pos_;
                return flag_group(flags, verbose, at_start, global);
            }
        }
        // The number is taken before the body is parsed, which numbers groups by their opening
        // parenthesis: in "((a)b)" the outer group is 1 and the inner one 2.
        node.group = ++groups_;
        if (!name.empty()) names_.emplace_back(name, node.group);
        node.children.push_back(alternation(inner, inner_verbose, false));
        if (!match(')')) malformed();
        return node;
    }

    Node non_capturing(Flags inner, bool inner_verbose) {
        Node node;
        node.kind = NodeKind::Group;
        // A group without a number keeps the default `group`, and that is how the later passes
        // tell it from a capturing one.
        node.flags = inner;
        node.children.push_back(alternation(inner, inner_verbose, false));
        if (!match(')')) malformed();
        return node;
    }

    // "(?aimsx)" at the start, or "(?aimsx-imsx:...)".
    Node flag_group(Flags& flags, bool& verbose, bool at_start, bool& global) {
        // Changes are collected in copies. They are written back to the caller for the "(?i)"
        // form, and handed to the body alone for "(?i:...)".
        Flags on = flags;
        bool on_verbose = verbose;
        auto apply = [&](char32_t c, bool value) {
            switch (c) {
                case 'i': on.icase = value; break;
                case 'm': on.multiline = value; break;
                case 's': on.dotall = value; break;
                case 'x': on_verbose = value; break;
                case 'a':
                    // "a" and "u" choose between two readings of the same flag, so neither can be
                    // switched off after a "-".
                    if (!value) malformed();
                    on.ascii = true;
                    break;
                case 'u':
                    if (!value) malformed();
                    on.ascii = false;
                    break;
                case 'L': refuse(operation_, "using the LOCALE flag");
                default: malformed();
            }
        };
        char32_t c = get();
        while (c != ')' && c != '-' && c != ':') {
            apply(c, true);
            c = get();
        }
        if (c == ')') {
            // Flags without a body hold for the whole pattern, so they must come before any item.
            if (!at_start) malformed();
            flags = on;
            verbose = on_verbose;
            global = true;
            return Node{};
        }
        if (c == '-') {
            c = get();
            // After the minus sign a body is required: ")" is no flag letter, so "(?i-s)" is
            // refused by apply.
            while (c != ':') {
                apply(c, false);
                c = get();
            }
        }
        return non_capturing(on, on_verbose);
    }
};

}  // namespace

// The parser lives for this one call, so `operation` needs to stay valid no longer than that.
Pattern parse(std::string_view pattern, int64_t flags, std::string_view operation) {
    return Parser(pattern, flags, operation).run();
}

// --- analysis ------------------------------------------------------------------------------

bool can_match_empty(const Node& node) {
    switch (node.kind) {
        case NodeKind::Sequence:
            // A sequence without children counts as matching the empty text, since there is no
            // child to say otherwise. The empty branch in "a|" relies on this.
            return std::all_of(node.children.begin(), node.children.end(), [](const Node& c) { return can_match_empty(c); });
        case NodeKind::Alternation:
            return std::any_of(node.children.begin(), node.children.end(), [](const Node& c) { return can_match_empty(c); });
        case NodeKind::Literal:
        case NodeKind::Any:
        case NodeKind::Set: return false;
        case NodeKind::Group: return can_match_empty(node.children[0]);
        // A repetition matches nothing either by taking no round or by a round that is itself
        // empty, as in "(?:a*)+".
        case NodeKind::Repeat: return node.min == 0 || can_match_empty(node.children[0]);
        default: return true;  // anchors, lookaround, back references (to an empty group)
    }
}

namespace {

// A set of code points as sorted, disjoint ranges.
class CharSet {
public:
    static CharSet all() { return CharSet({{0, 0x10FFFF}}); }
    static CharSet of(char32_t lo, char32_t hi) { return CharSet({{lo, hi}}); }
    CharSet() = default;

    // Both forms of add restore the order of the ranges at once, because complement is right only
    // for sorted, disjoint ones.
    void add(char32_t lo, char32_t hi) {
        ranges_.push_back({lo, hi});
        normalize();
    }
    void add(const CharSet& other) {
        ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
        normalize();
    }
    // Collects the gaps between the ranges. For "0" to "9" it gives 0 to "/" and ":" to 0x10FFFF;
    // for an empty set it gives every code point.
    CharSet complement() const {
        CharSet out;
        char32_t next = 0;
        for (const auto& r : ranges_) {
            if (r.lo > next) out.ranges_.push_back({next, r.lo - 1});
            next = r.hi + 1;
        }
        // After a range that ends at 0x10FFFF, `next` is 0x110000 and there is no last gap to add.
        if (next <= 0x10FFFF) out.ranges_.push_back({next, 0x10FFFF});
        return out;
    }
    bool intersects(const CharSet& other) const {
        for (const auto& a : ranges_) {
            for (const auto& b : other.ranges_) {
                if (a.lo <= b.hi && b.lo <= a.hi) return true;
            }
        }
        return false;
    }

private:
    explicit CharSet(std::vector<unicode::CodeRange> ranges) : ranges_(std::move(ranges)) {}
    void normalize() {
        std::sort(ranges_.begin(), ranges_.end(), [](const auto& a, const auto& b) { return a.lo < b.lo; });
        std::vector<unicode::CodeRange> merged;
        for (const auto& r : ranges_) {
            // The + 1 joins ranges that merely touch, so "a" to "c" and "d" to "f" become "a" to
            // "f". Taking the larger end matters when one range lies inside another: "c" to "d"
            // must not shorten "a" to "z".
            if (!merged.empty() && r.lo <= merged.back().hi + 1) {
                merged.back().hi = std::max(merged.back().hi, r.hi);
            } else {
                merged.push_back(r);
            }
        }
        ranges_ = std::move(merged);
    }
    std::vector<unicode::CodeRange> ranges_;
};

// The ASCII members of a named class: all of it under the ASCII flag, and a part of it
// otherwise.
CharSet ascii_members(ClassName name) {
    CharSet set;
    switch (name) {
        case ClassName::Digit: set.add('0', '9'); break;
        case ClassName::Space:
            // Tab, line feed, vertical tab, form feed and carriage return are consecutive, 9 to
            // 13.
            set.add('\t', '\r');
            set.add(' ', ' ');
            break;
        case ClassName::Word:
            set.add('0', '9');
            set.add('A', 'Z');
            set.add('a', 'z');
            set.add('_', '_');
            break;
    }
    return set;
}

// Letters beyond ASCII that Python's case-insensitive matching pairs with an ASCII letter:
// the dotted and dotless i, the long s and the Kelvin sign.
void add_ascii_folds(CharSet& set, char32_t c) {
    // Upper and lower case of an ASCII letter differ in bit 0x20 alone: "K" is 0x4B and "k" is
    // 0x6B. This holds for letters only, so callers must test for one first.
    char32_t lower = c | 0x20;
    set.add(lower, lower);
    set.add(lower ^ 0x20, lower ^ 0x20);
    if (lower == 'i') set.add(0x130, 0x131);
    if (lower == 's') set.add(0x17F, 0x17F);
    if (lower == 'k') set.add(0x212A, 0x212A);
}

// Every character `item` may match (more is fine: the analysis only looks for overlaps).
CharSet item_over(const SetItem& item, const Flags& flags) {
    if (!item.named) {
        CharSet set = CharSet::of(item.lo, item.hi);
        if (flags.icase) {
            // Stopping at 0x80 keeps this to at most 128 steps, even for a range that runs to the
            // last code point.
            for (char32_t c = item.lo; c <= item.hi && c < 0x80; ++c) {
                if (is_ascii_letter(c)) add_ascii_folds(set, c);
            }
            if (item.hi >= 0x80) {
                // A letter beyond ASCII may fold to any other one, and to i, k or s.
                set.add(0x80, 0x10FFFF);
                for (char32_t c : {U'i', U'k', U's'}) add_ascii_folds(set, c);
            }
        }
        return set;
    }
    CharSet set = ascii_members(item.name);
    // The complement of a class's ASCII members holds everything beyond ASCII, including
    // characters the class does contain. That errs on the wide side, as the analysis needs.
    if (item.negated) return set.complement();
    // Python's "\s" also takes these four separators when it matches Unicode text. Adding them
    // under the ASCII flag too just widens the answer.
    if (item.name == ClassName::Space) set.add(0x1C, 0x1F);
    if (!flags.ascii) set.add(0x80, 0x10FFFF);
    return set;
}

// Characters `item` surely matches (fewer is fine): what a negated set surely excludes.
CharSet item_under(const SetItem& item) {
    // Case is ignored here: leaving out the folded partners makes the result smaller, which is the
    // permitted direction. A negated class adds nothing for the same reason.
    if (!item.named) return CharSet::of(item.lo, item.hi);
    return item.negated ? CharSet() : ascii_members(item.name);
}

// Gives a superset of what the set matches. For a negated set that means the complement of a
// subset: "[^a\W]" becomes everything except "a".
CharSet set_over(const Node& node) {
    CharSet set;
    if (node.negated) {
        for (const auto& item : node.items) set.add(item_under(item));
        return set.complement();
    }
    for (const auto& item : node.items) set.add(item_over(item, node.flags));
    return set;
}

// What a node looks like from its left: the characters it can begin with, and whether it can match
// nothing, in which case what follows it shows through.
struct Shape {
    CharSet first;
    bool empty = false;
};

// Checks every choice of `node` given what may follow it; false once one is ambiguous.
class Determinism {
public:
    // Goes from true to false and never back, so one ambiguous choice anywhere in the tree decides
    // the answer.
    bool ok = true;

    // `follow` holds the characters that may come right after the node. A choice is ambiguous when
    // the next character alone does not settle it. The sets may be too wide, so a clear pattern
    // can be called ambiguous, but the widening does not hide an overlap.
    Shape check(const Node& node, const CharSet& follow) {
        switch (node.kind) {
            case NodeKind::Literal: {
                SetItem item;
                item.lo = item.hi = node.ch;
                return {item_over(item, node.flags), false};
            }
            case NodeKind::Any: {
                CharSet set = CharSet::all();
                return {set, false};
            }
            case NodeKind::Set: return {set_over(node), false};
            case NodeKind::Group: return check(node.children[0], follow);
            case NodeKind::Sequence: {
                // Right to left, so that each child knows what may follow it.
                std::vector<Shape> shapes(node.children.size());
                CharSet after = follow;
                for (size_t k = node.children.size(); k-- > 0;) {
                    shapes[k] = check(node.children[k], after);
                    // A child that can be empty lets its left neighbour see past it. In "ab*c" the
                    // item "a" is followed by "b" or "c"; a child that must consume something
                    // hides all that comes after it.
                    if (shapes[k].empty) {
                        after.add(shapes[k].first);
                    } else {
                        after = shapes[k].first;
                    }
                }
                // The sequence can begin with whatever its children begin with, up to and
                // including the first one that cannot be empty: "a*b" begins with "a" or "b".
                Shape out{CharSet(), true};
                for (const auto& shape : shapes) {
                    out.first.add(shape.first);
                    if (!shape.empty) {
                        out.empty = false;
                        break;
                    }
                }
                return out;
            }
            case NodeKind::Alternation: {
                Shape out{CharSet(), false};
                std::vector<Shape> shapes;
                for (const auto& child : node.children) shapes.push_back(check(child, follow));
                int empties = 0;
                for (size_t a = 0; a < shapes.size(); ++a) {
                    if (shapes[a].empty) {
                        ++empties;
                        // Taking an empty branch means going straight on to `follow`, so `follow`
                        // competes with the other branches as if it were one of them.
                        if (shapes[a].first.intersects(follow)) ok = false;
                    }
                    for (size_t b = a + 1; b < shapes.size(); ++b) {
                        // Two branches that begin alike cannot be told apart by one character.
                        // "a|ab" fails here, and it is a real difference: on "ab" Python takes "a"
                        // and a longest-match engine takes "ab".
                        if (shapes[a].first.intersects(shapes[b].first)) ok = false;
                    }
                    for (size_t b = 0; b < shapes.size(); ++b) {
                        if (b != a && shapes[a].empty && shapes[b].first.intersects(follow)) ok = false;
                    }
                    out.first.add(shapes[a].first);
                }
                // With two empty branches, the same empty match can be reached in two ways.
                if (empties > 1) ok = false;
                out.empty = empties > 0;
                return out;
            }
            case NodeKind::Repeat: {
                if (node.lazy || node.possessive) ok = false;
                // The body's first characters are part of what may follow it, so they have to be
                // known before the real check. This pass with nothing following finds them; the
                // second one repeats the check with the full set.
                Shape body = check(node.children[0], CharSet());
                CharSet inner_follow = follow;
                // When more than one round is allowed, the end of one round may be followed by the
                // start of the next.
                if (node.max != 1) inner_follow.add(body.first);
                body = check(node.children[0], inner_follow);
                // With a fixed count there is no decision about stopping. Otherwise the next
                // character must tell another round from what follows: "a*b" passes, and "a*a"
                // fails because "a" fits both.
                if (node.max != node.min) {
                    if (body.empty || body.first.intersects(follow)) ok = false;
                }
                return {body.first, node.min == 0 || body.empty};
            }
            case NodeKind::Backref:
            case NodeKind::Conditional:
                // What a back reference matches is known only while matching, so no set of first
                // characters can be given for it.
                ok = false;
                return {CharSet(), true};
            default: return {CharSet(), true};  // anchors and lookaround consume nothing
        }
    }
};

}  // namespace

bool is_deterministic(const Node& node) {
    Determinism d;
    // Nothing is assumed to follow the whole pattern, so a trailing repetition such as "ab*" has
    // no rival and counts as deterministic.
    d.check(node, CharSet());
    return d.ok;
}

// Tells whether a match depends on text next to it. The start of the text is left to the default
// case and gives false, and "^" counts only in multiline mode, where it has to look at the
// character before.
bool looks_around(const Node& node) {
    switch (node.kind) {
        case NodeKind::Look:
        case NodeKind::WordBoundary:
        case NodeKind::NotWordBoundary:
        case NodeKind::LineEnd:
        case NodeKind::TextEnd: return true;
        case NodeKind::LineStart: return node.flags.multiline;
        default:
            return std::any_of(node.children.begin(), node.children.end(), [](const Node& c) { return looks_around(c); });
    }
}

namespace {

// `optional` describes the ancestors of a node. In "(a)|b" and "(a)?" group 1 may take no part in
// the match; in "(a*)" it takes part but can be empty.
void collect_group_shapes(const Node& node, bool optional, std::vector<GroupShape>& shapes) {
    if (node.kind == NodeKind::Group && node.group > 0) {
        shapes[node.group].optional = optional;
        shapes[node.group].can_be_empty = can_match_empty(node.children[0]);
    }
    bool inner_optional = optional || node.kind == NodeKind::Alternation ||
                          (node.kind == NodeKind::Repeat && node.min == 0) || node.kind == NodeKind::Conditional;
    for (const auto& child : node.children) collect_group_shapes(child, inner_optional, shapes);
}

}  // namespace

std::vector<GroupShape> group_shapes(const Pattern& pattern) {
    // Slots are indexed by group number. Slot 0, for the whole match, is not filled in by the
    // walk.
    std::vector<GroupShape> shapes(pattern.groups + 1);
    collect_group_shapes(pattern.root, false, shapes);
    return shapes;
}

// --- rendering -----------------------------------------------------------------------------

namespace {

bool has_capture(const Node& node) {
    if (node.kind == NodeKind::Group && node.group > 0) return true;
    return std::any_of(node.children.begin(), node.children.end(), [](const Node& c) { return has_capture(c); });
}

// Tells whether a node may consume a character, not whether it must: "a*" counts, and so does a
// back reference, whose group may be empty. A lookaround does not count, whatever it holds.
bool consumes(const Node& node) {
    switch (node.kind) {
        case NodeKind::Literal:
        case NodeKind::Any:
        case NodeKind::Set:
        case NodeKind::Backref: return true;
        case NodeKind::Look: return false;
        default:
            return std::any_of(node.children.begin(), node.children.end(), [](const Node& c) { return consumes(c); });
    }
}

class Renderer {
public:
    // Keeps references to the pattern and the syntax, so both must stay alive until run returns.
    Renderer(const Pattern& pattern, const RegexSyntax& syntax, RegexUse use, std::string_view operation)
        : pattern_(pattern), syntax_(syntax), use_(use), operation_(operation) {}

    RenderedRegex run() {
        // This matters only where the extent of the match is used and the engine picks the longest
        // one. The other uses skip the check.
        if (use_ == RegexUse::Extent && syntax_.leftmost_longest() && !is_deterministic(pattern_.root)) {
            refuse(operation_,
                   "that can match one text in more than one way (" + syntax_.engine() +
                       " takes the longest match, Python the first)");
        }
        // Rendering also sets the conditions in out_, so the result is returned after the whole
        // tree has been walked.
        out_.pattern = node(pattern_.root, false);
        return out_;
    }

private:
    const Pattern& pattern_;
    const RegexSyntax& syntax_;
    RegexUse use_;
    std::string_view operation_;
    RenderedRegex out_;

    // The characters that Python matches with `code` when it ignores case. The engines' own
    // case-insensitive matching pairs letters differently (the dotted and dotless i, the
    // Kelvin sign), so the pairs are written out.
    static std::u32string folded(char32_t code, const Flags& flags) {
        if (!flags.icase) return std::u32string(1, code);
        // Under the ASCII flag "k" pairs with "K" alone. Without it the whole orbit from the
        // Unicode table is used, and this can hold more than two characters.
        if (flags.ascii) {
            if (!is_ascii_letter(code)) return std::u32string(1, code);
            return {code | 0x20, code & ~0x20u};
        }
        return unicode::case_orbit(code);
    }

    // The characters beyond a set's own that ignoring case adds to it.
    static std::u32string folded_extras(const Node& n) {
        std::u32string extras;
        if (!n.flags.icase) return extras;
        auto inside = [&](char32_t code) {
            for (const auto& item : n.items) {
                if (!item.named && code >= item.lo && code <= item.hi) return true;
            }
            return false;
        };
        if (n.flags.ascii) {
            // The range from "A" to "z" also covers some punctuation, hence the letter test. For a
            // set of "a" to "c" this adds "A", "B" and "C"; a partner already in the set is not
            // added twice.
            for (char32_t c = 'A'; c <= 'z'; ++c) {
                if (is_ascii_letter(c) && inside(c) && !inside(c ^ 0x20)) extras.push_back(c ^ 0x20);
            }
            return extras;
        }
        // The table is one flat list in which a 0 ends each orbit. Members are gathered up to the
        // 0, and if any of them is in the set, the missing ones are added.
        std::u32string orbit;
        for (char32_t member : unicode::case_orbit_list) {
            if (member != 0) {
                orbit.push_back(member);
                continue;
            }
            if (std::any_of(orbit.begin(), orbit.end(), inside)) {
                for (char32_t c : orbit) {
                    if (!inside(c)) extras.push_back(c);
                }
            }
            orbit.clear();
        }
        return extras;
    }

    // The members of a set's items other than a negated class (\D, \S, \W), with the
    // characters that ignoring case adds.
    std::string plain_members(const Node& n) const {
        std::string members;
        for (char32_t extra : folded_extras(n)) members += syntax_.class_character(extra);
        for (const auto& item : n.items) {
            if (item.named && item.negated) continue;
            if (item.named) {
                members += syntax_.class_members(item.name, n.flags.ascii);
            } else if (item.lo == item.hi) {
                members += syntax_.class_character(item.lo);
            } else {
                members += syntax_.class_character(item.lo) + "-" + syntax_.class_character(item.hi);
            }
        }
        return members;
    }

    std::string set_body(const Node& n) {
        bool negated = n.negated;
        // A lone class needs no joining. The two negations cancel out: "[^\W]" is written as the
        // plain word class and "[\W]" as its negation.
        if (n.items.size() == 1 && n.items[0].named) {
            const auto& item = n.items[0];
            return std::string("[") + (negated != item.negated ? "^" : "") + syntax_.class_members(item.name, n.flags.ascii) +
                   "]";
        }
        const SetItem* complement = nullptr;
        for (const auto& item : n.items) {
            if (!item.named || !item.negated) continue;
            // At most one negated class can be expressed by the forms below, so a second one is
            // refused.
            if (complement) refuse(operation_, "that joins two of \\D, \\S and \\W in one set");
            complement = &item;
        }
        // This cannot be empty when there is a negated class: a lone one has returned above and a
        // second one has been refused, so another member exists.
        std::string members = plain_members(n);
        if (!complement) return std::string("[") + (negated ? "^" : "") + members + "]";
        // A set holding \W (say) and others X: outside \w or in X; negated, in \w but not in X.
        std::string inner = syntax_.class_members(complement->name, n.flags.ascii);
        // "[\Wa]" becomes an alternation of "not a word character" and "a", grouped so that a
        // quantifier after it covers both.
        if (!negated) return "(?:[^" + inner + "]|[" + members + "])";
        if (syntax_.has_lookaround()) return "(?:(?![" + members + "])[" + inner + "])";
        // Without lookahead, removing members works just for the word class, and just for digits
        // and the underscore. "[^\W\d_]", a common way to say "a letter", is covered; "[^\Wa]" is
        // refused.
        bool digits = false, underscore = false, other = false;
        for (const auto& item : n.items) {
            if (&item == complement) continue;
            if (item.named && !item.negated && item.name == ClassName::Digit) {
                digits = true;
            } else if (!item.named && item.lo == '_' && item.hi == '_') {
                underscore = true;
            } else {
                other = true;
            }
        }
        if (complement->name != ClassName::Word || other) {
            refuse(operation_, "of a set that takes characters out of \\D, \\S or \\W, on " + syntax_.engine());
        }
        return "[" + syntax_.word_members_without(digits, underscore, n.flags.ascii) + "]";
    }

    // Tells whether a quantifier can directly follow the rendered text. Sets and groups always
    // come out as one bracketed unit; the rest gets a group around it.
    static bool is_atom(const Node& n) {
        switch (n.kind) {
            case NodeKind::Literal:
            case NodeKind::Any:
            case NodeKind::Set:
            case NodeKind::Group: return true;
            default: return false;
        }
    }

    std::string word_class(bool ascii) const { return "[" + syntax_.class_members(ClassName::Word, ascii) + "]"; }

    // `rest_consumes` tells whether anything to the right of this node may still consume a
    // character. It is passed down the tree for the sake of "$", whose rendering depends on it.
    std::string node(const Node& n, bool rest_consumes) {
        switch (n.kind) {
            case NodeKind::Sequence: {
                std::string text;
                for (size_t k = 0; k < n.children.size(); ++k) {
                    bool later = rest_consumes;
                    // In "a$b" the "$" gets true because of "b"; in "(a$)b" the same answer
                    // reaches it through the group.
                    for (size_t j = k + 1; j < n.children.size() && !later; ++j) later = consumes(n.children[j]);
                    text += node(n.children[k], later);
                }
                return text;
            }
            case NodeKind::Alternation: {
                // The group is written even at the top level. Without it, the branches would
                // swallow their neighbours in the surrounding sequence.
                std::string text = "(?:";
                for (size_t k = 0; k < n.children.size(); ++k) {
                    if (k) text += "|";
                    text += node(n.children[k], rest_consumes);
                }
                return text + ")";
            }
            case NodeKind::Literal: {
                std::u32string orbit = folded(n.ch, n.flags);
                if (orbit.size() == 1) return syntax_.character(n.ch);
                std::string members;
                for (char32_t c : orbit) members += syntax_.class_character(c);
                return "[" + members + "]";
            }
            case NodeKind::Any: return syntax_.any_character(n.flags.dotall);
            case NodeKind::Set: return set_body(n);
            case NodeKind::Group: {
                if (n.atomic) refuse(operation_, "holding an atomic group");
                std::string inner = node(n.children[0], rest_consumes);
                // Numbered groups are the only ones written with a bare "(", and every added group
                // is non-capturing, so the group numbers in the output stay those of the Python
                // pattern.
                return (n.group > 0 ? "(" : "(?:") + inner + ")";
            }
            case NodeKind::Repeat: {
                if (n.possessive) refuse(operation_, "holding a possessive repetition");
                const Node& child = n.children[0];
                if (!consumes(child)) refuse(operation_, "repeating something that consumes no character");
                // An unlimited max is -1 and so passes this test.
                if (n.min > syntax_.max_repeat() || n.max > syntax_.max_repeat()) {
                    refuse(operation_, "repeated more than " + std::to_string(syntax_.max_repeat()) + " times on " +
                                           syntax_.engine());
                }
                // If a second round is possible, the body can be followed by itself. In "(a$)*"
                // the "$" therefore has "a" to its right even when nothing follows the repetition.
                std::string inner = node(child, rest_consumes || n.max != 1);
                if (!is_atom(child)) inner = "(?:" + inner + ")";
                std::string quantifier;
                // The bounds are turned back into the shortest form, so "a{0,}" is written as
                // "a*". The unlimited cases must come before the last ones, which would print the
                // -1.
                if (n.min == 0 && n.max == -1) {
                    quantifier = "*";
                } else if (n.min == 1 && n.max == -1) {
                    quantifier = "+";
                } else if (n.min == 0 && n.max == 1) {
                    quantifier = "?";
                } else if (n.max == -1) {
                    quantifier = "{" + std::to_string(n.min) + ",}";
                } else if (n.min == n.max) {
                    quantifier = "{" + std::to_string(n.min) + "}";
                } else {
                    quantifier = "{" + std::to_string(n.min) + "," + std::to_string(n.max) + "}";
                }
                return inner + quantifier + (n.lazy ? "?" : "");
            }
            case NodeKind::LineStart: return n.flags.multiline ? syntax_.multiline_line_start() : syntax_.text_start();
            case NodeKind::LineEnd: return line_end(n, rest_consumes);
            case NodeKind::TextStart: return syntax_.text_start();
            case NodeKind::TextEnd: return syntax_.text_end();
            case NodeKind::WordBoundary:
            case NodeKind::NotWordBoundary: {
                bool negated = n.kind == NodeKind::NotWordBoundary;
                if (!syntax_.has_lookaround()) {
                    // The engine's own boundary knows ASCII words only. For a Unicode pattern the
                    // result is therefore marked as valid for ASCII text, which the caller has to
                    // ensure.
                    if (!n.flags.ascii) out_.needs_ascii_text = true;
                    return syntax_.ascii_word_boundary(negated);
                }
                std::string w = word_class(n.flags.ascii);
                // A boundary has a word character on exactly one side, and its negation has one on
                // both sides or on neither. Spelling this out with the word class keeps it in step
                // with how "\w" is rendered.
                return negated ? "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))"
                               : "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
            }
            case NodeKind::Backref:
                if (!syntax_.has_backrefs()) refuse(operation_, "referring back to a group, on " + syntax_.engine());
                // A back reference compares case-insensitively only by the engine's own rule.
                if (n.flags.icase) out_.case_insensitive = true;
                // The group keeps a following digit apart: "\1" followed by a literal "0" would
                // otherwise read as group 10.
                return "(?:\\" + std::to_string(n.group) + ")";
            case NodeKind::Look: {
                if (!syntax_.has_lookaround()) refuse(operation_, "holding a lookahead or lookbehind, on " + syntax_.engine());
                if (has_capture(n.children[0])) refuse(operation_, "capturing a group inside a lookahead or lookbehind");
                std::string open = n.behind ? (n.negative ? "(?<!" : "(?<=") : (n.negative ? "(?!" : "(?=");
                // The body starts again with false, because what stands after a lookaround is not
                // to the right of a "$" inside it.
                return open + node(n.children[0], false) + ")";
            }
            case NodeKind::Conditional: refuse(operation_, "that chooses by whether a group matched");
        }
        return "";
    }

    // Python's "$" matches at the end of the text and also before a line break that ends it.
    std::string line_end(const Node& n, bool rest_consumes) {
        if (n.flags.multiline) return syntax_.multiline_line_end();
        std::string end = syntax_.text_end();
        // Finds the end on "a" and also before the line break of "a\n", without consuming the
        // break.
        if (syntax_.has_lookaround()) return "(?:" + end + "|(?=\\n" + end + "))";
        // The forms below can consume the final line break or ignore it, so they are right only
        // when nothing after "$" still needs a character.
        if (rest_consumes) refuse(operation_, "matching characters after \"$\", on " + syntax_.engine());
        switch (use_) {
            case RegexUse::Search:
            // Here the line break becomes part of the match. That leaves the yes-or-no answer
            // unchanged but would make the match longer, so Extent takes another way.
            case RegexUse::Match: return "(?:\\n?" + end + ")";
            // A full match has to reach the end of the text anyway, so stopping before a final
            // line break could not succeed.
            case RegexUse::FullMatch: return end;
            // The plain end is right only for text that does not end in a line break, and the mark
            // passes that condition on to the caller.
            case RegexUse::Extent: out_.needs_no_final_newline = true; return end;
        }
        return end;
    }
};

}  // namespace

// The renderer holds references to its arguments, but it is gone when this call returns.
RenderedRegex render(const Pattern& pattern, const RegexSyntax& syntax, RegexUse use, std::string_view operation) {
    return Renderer(pattern, syntax, use, operation).run();
}

std::string escape(std::string_view text) {
    // re.escape: every character of "()[]{}?*+-|^$\\.&~# \t\n\r\v\f" gets a backslash.
    static const std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    // Working byte by byte is enough for UTF-8: the special characters are all ASCII, and no byte
    // of a longer character has an ASCII value.
    for (char c : text) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::vector<ReplacementPiece> parse_replacement(std::string_view repl, const Pattern& pattern,
                                                std::string_view operation) {
    std::u32string text = unicode::decode_utf8(repl);
    std::vector<ReplacementPiece> pieces;
    std::u32string literal;
    // Literal text is gathered into one piece until a group interrupts it: "x\1y" gives "x", group
    // 1 and "y". An empty run adds no piece, so adjacent groups stay adjacent.
    auto flush = [&] {
        if (!literal.empty()) {
            ReplacementPiece piece;
            piece.text = unicode::encode_utf8(literal);
            pieces.push_back(piece);
            literal.clear();
        }
    };
    auto group = [&](int number) {
        // Group 0 passes this test and stands for the whole match, as "\g<0>" does in Python.
        if (number > pattern.groups) {
            raise_not_implemented(ErrorCode::STR_REGEX_NOT_SUPPORTED,
                                  std::string(operation) + " with a replacement referring to a missing group is not supported");
        }
        flush();
        ReplacementPiece piece;
        piece.is_group = true;
        piece.group = number;
        pieces.push_back(piece);
    };
    auto bad = [&] {
        raise_not_implemented(ErrorCode::STR_REGEX_NOT_SUPPORTED,
                              std::string(operation) + " with a replacement that Python's re does not read is not supported");
    };
    size_t k = 0;
    while (k < text.size()) {
        char32_t c = text[k++];
        if (c != '\\') {
            literal.push_back(c);
            continue;
        }
        // A backslash at the very end has nothing to escape and is refused.
        if (k >= text.size()) bad();
        char32_t e = text[k++];
        if (e == 'g') {
            if (k >= text.size() || text[k] != '<') bad();
            size_t close = text.find('>', k);
            if (close == std::u32string::npos) bad();
            std::string name = unicode::encode_utf8(text.substr(k + 1, close - k - 1));
            k = close + 1;
            // "\g<12>" is a number and anything else between the brackets is looked up as a name.
            // This form also lets a digit follow a reference: "\g<1>0" is group 1 and then "0".
            bool numeric = !name.empty() && std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; });
            if (numeric) {
                // Six digits at most keep std::stoi in range.
                if (name.size() > 6) bad();
                group(std::stoi(name));
            } else {
                int number = 0;
                for (const auto& [known, n] : pattern.group_names) {
                    if (known == name) number = n;
                }
                // Named groups are numbered from 1, so 0 can stand for a name that was not found.
                if (number == 0) bad();
                group(number);
            }
        } else if (e == '0') {
            char32_t value = 0;
            for (int d = 0; d < 2 && k < text.size() && is_octal(text[k]); ++d) value = value * 8 + (text[k++] - '0');
            literal.push_back(value & 0xff);
        } else if (is_digit(e)) {
            std::u32string digits(1, e);
            if (k < text.size() && is_digit(text[k])) {
                digits.push_back(text[k++]);
                // Follows the same rule as escape in the parser: "\101" is character 65, "A",
                // while "\10" is group 10.
                if (is_octal(digits[0]) && is_octal(digits[1]) && k < text.size() && is_octal(text[k])) {
                    digits.push_back(text[k++]);
                    char32_t value = 0;
                    for (char32_t d : digits) value = value * 8 + (d - '0');
                    if (value > 0377) bad();
                    literal.push_back(value);
                    continue;
                }
            }
            int number = 0;
            for (char32_t d : digits) number = number * 10 + static_cast<int>(d - '0');
            group(number);
        } else {
            switch (e) {
                case 'a': literal.push_back(7); break;
                case 'b': literal.push_back(8); break;
                case 'f': literal.push_back(12); break;
                case 'n': literal.push_back(10); break;
                case 'r': literal.push_back(13); break;
                case 't': literal.push_back(9); break;
                case 'v': literal.push_back(11); break;
                case '\\': literal.push_back('\\'); break;
                default:
                    // An unknown letter is an error, as in Python, which keeps a mistyped escape
                    // from ending up in the output as text.
                    if (is_ascii_letter(e)) bad();
                    // An escape of any other character stays as it is written, backslash and all.
                    literal.push_back('\\');
                    literal.push_back(e);
            }
        }
    }
    // Adds the text after the last group. An empty replacement gives no pieces at all.
    flush();
    return pieces;
}

}  // namespace marlix::pyre
