#pragma once
// Python regular expressions, as pandas' `.str` methods read them, written for a database's
// own regular-expression engine.
//
// pandas hands every pattern to Python's `re`. A database reads another dialect: what `.`,
// `$`, `\w`, `\b` or a case-insensitive letter mean differs, and some constructs do not
// exist at all. So a pattern is parsed here as `re` parses it (the caller has already had
// `re` accept it) and written again in the database's syntax so that it matches exactly
// what `re` matches; a construct that cannot be written so is refused with a coded error.
// Each dialect supplies its syntax as a RegexSyntax.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlix::pyre {

// The flag bits of Python's `re`.
inline constexpr int64_t IGNORECASE = 2;
inline constexpr int64_t LOCALE = 4;
inline constexpr int64_t MULTILINE = 8;
inline constexpr int64_t DOTALL = 16;
inline constexpr int64_t UNICODE = 32;
inline constexpr int64_t VERBOSE = 64;
inline constexpr int64_t DEBUG = 128;
inline constexpr int64_t ASCII = 256;

// The flags in force at one place of a pattern.
struct Flags {
    bool icase = false;
    bool multiline = false;
    bool dotall = false;
    bool ascii = false;
};

// \d, \s, \w.
enum class ClassName { Digit, Space, Word };

struct SetItem {
    bool named = false;
    char32_t lo = 0, hi = 0;          // a character or a range
    ClassName name = ClassName::Digit;  // a named class
    bool negated = false;             // \D, \S, \W
};

enum class NodeKind {
    Sequence,     // children in order (the empty sequence matches the empty text)
    Alternation,  // children are the branches
    Literal,
    Any,          // .
    Set,          // [...], \d and the like
    Group,        // one child; `group` > 0 for a capturing group
    Repeat,       // one child
    LineStart,    // ^
    LineEnd,      // $
    TextStart,    // \A
    TextEnd,      // \Z
    WordBoundary,
    NotWordBoundary,
    Backref,      // `group`
    Look,         // one child: lookahead or lookbehind
    Conditional,  // (?(id)yes|no)
};

struct Node {
    NodeKind kind = NodeKind::Sequence;
    Flags flags;
    char32_t ch = 0;
    std::vector<SetItem> items;
    bool negated = false;  // Set: [^...]
    std::vector<Node> children;
    int group = 0;
    int64_t min = 0, max = -1;  // Repeat: max -1 is unbounded
    bool lazy = false, possessive = false, atomic = false;
    bool behind = false, negative = false;  // Look
};

struct Pattern {
    Node root;
    int groups = 0;
    std::vector<std::pair<std::string, int>> group_names;
    Flags flags;  // the pattern's global flags (arguments and leading inline flags)
};

// Parses `pattern` with the `re` flag bits `flags`. A pattern that `re` would refuse, or a
// construct not known here, raises the not-implemented error with `operation` in the
// message (the caller has compiled the pattern with `re` first, so a real syntax error
// never gets here).
Pattern parse(std::string_view pattern, int64_t flags, std::string_view operation);

// Whether the pattern can match the empty text.
bool can_match_empty(const Node& node);
// Whether every place where the matcher chooses (an alternation, a repetition that may stop
// or go on) is decided by the next character alone, so that a leftmost-longest matcher and
// Python's backtracking one find the same match and the same groups.
bool is_deterministic(const Node& node);

// Whether the pattern looks at characters outside what it matches (lookaround, word
// boundaries, line and text ends), so that its matches depend on the text around them.
bool looks_around(const Node& node);

// What a capturing group can be given for a text that the whole pattern matches.
struct GroupShape {
    bool optional = false;   // it may take no part in the match (pandas: a missing value)
    bool can_be_empty = false;  // it may match the empty string
};
// Indexed by group number, from 1 (element 0 is unused).
std::vector<GroupShape> group_shapes(const Pattern& pattern);

// How the match is used, which decides what an anchor may consume.
enum class RegexUse {
    Search,     // a test whether the pattern occurs anywhere
    Match,      // a test at the start of the text
    FullMatch,  // a test over the whole text
    Extent,     // the matched text itself is used (count, findall, replace, split, extract)
};

// A database's regular-expression syntax.
class RegexSyntax {
public:
    virtual ~RegexSyntax() = default;
    // The engine's name, for messages ("DuckDB").
    virtual std::string engine() const = 0;
    // One character, outside and inside a bracket expression.
    virtual std::string character(char32_t code) const = 0;
    virtual std::string class_character(char32_t code) const = 0;
    // The members (without brackets) of the class of `name`, as Python reads it with or
    // without the ASCII flag.
    virtual std::string class_members(ClassName name, bool ascii) const = 0;
    // The members of \w without its decimal digits and/or its underscore (the letters of
    // "[^\W\d_]"), for an engine without lookahead.
    virtual std::string word_members_without(bool digits, bool underscore, bool ascii) const = 0;
    // Whether the engine has lookahead and lookbehind, and back references. (Case-insensitive
    // matching is written out as the characters Python pairs, never left to the engine.)
    virtual bool has_lookaround() const = 0;
    virtual bool has_backrefs() const = 0;
    // Whether the engine finds the leftmost-longest match (POSIX) rather than the first one
    // a backtracking matcher finds.
    virtual bool leftmost_longest() const = 0;
    // The largest bound of a counted repetition.
    virtual int64_t max_repeat() const = 0;
    // Anchors. `\b` falls back on the engine's own word boundary (ASCII words) where the
    // engine has no lookaround.
    virtual std::string text_start() const = 0;
    // The anchor that ties a whole pattern to the start of the text (re.match).
    virtual std::string match_start() const { return text_start(); }
    virtual std::string text_end() const = 0;
    virtual std::string multiline_line_start() const = 0;
    virtual std::string multiline_line_end() const = 0;
    virtual std::string ascii_word_boundary(bool negated) const = 0;
    // Any character (also a line break when `dotall`).
    virtual std::string any_character(bool dotall) const = 0;
};

// A pattern written for one engine.
struct RenderedRegex {
    std::string pattern;
    // The engine's case-insensitive matching must be on: a back reference ignores case.
    bool case_insensitive = false;
    // The engine decides a word boundary by ASCII letters only: a value holding other
    // characters cannot be answered as Python would.
    bool needs_ascii_text = false;
    // A "$" was written as the end of the text: a value ending in a line break cannot be
    // answered as Python would (Python's "$" also matches before that break).
    bool needs_no_final_newline = false;
};

RenderedRegex render(const Pattern& pattern, const RegexSyntax& syntax, RegexUse use, std::string_view operation);

// The text re.escape() makes of `text`: a pattern that matches exactly `text`.
std::string escape(std::string_view text);

// A replacement template of re.sub(), split into literal text and group references.
struct ReplacementPiece {
    bool is_group = false;
    std::string text;  // literal text (UTF-8)
    int group = 0;
};
std::vector<ReplacementPiece> parse_replacement(std::string_view repl, const Pattern& pattern,
                                                std::string_view operation);

}  // namespace marlix::pyre
