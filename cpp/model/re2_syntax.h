#pragma once
// RE2's regular expressions, which DuckDB and BigQuery both use: leftmost-first like Python's,
// with no lookaround and no back references, and Unicode's general categories as classes.

#include <cstdio>
#include <span>
#include <string>

#include "model/python_regex.h"
#include "model/unicode_classes.h"

namespace marlix::pyre {

inline std::string re2_character(char32_t code) {
    if ((code >= '0' && code <= '9') || (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z')) {
        return std::string(1, static_cast<char>(code));
    }
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "\\x{%x}", static_cast<unsigned>(code));
    return buffer;
}

inline std::string re2_ranges(std::span<const unicode::CodeRange> table) {
    std::string out;
    for (const auto& range : table) {
        out += re2_character(range.lo);
        if (range.hi != range.lo) out += "-" + re2_character(range.hi);
    }
    return out;
}

class Re2Syntax : public RegexSyntax {
public:
    explicit Re2Syntax(std::string engine) : engine_(std::move(engine)) {}
    std::string engine() const override { return engine_; }
    std::string character(char32_t code) const override { return re2_character(code); }
    std::string class_character(char32_t code) const override { return re2_character(code); }
    std::string class_members(ClassName name, bool ascii) const override {
        switch (name) {
            case ClassName::Digit: return ascii ? "0-9" : "\\p{Nd}";
            case ClassName::Space:
                return ascii ? class_character(0x20) + class_character(0x9) + "-" + class_character(0xd)
                             : ranges(unicode::space);
            case ClassName::Word: return ascii ? "a-zA-Z0-9_" : "\\p{L}\\p{N}_";
        }
        return "";
    }
    std::string word_members_without(bool digits, bool underscore, bool ascii) const override {
        std::string out = ascii ? "a-zA-Z" : "\\p{L}\\p{Nl}\\p{No}";
        if (!digits) out += ascii ? "0-9" : "\\p{Nd}";
        if (!underscore) out += "_";
        return out;
    }
    bool has_lookaround() const override { return false; }
    bool has_backrefs() const override { return false; }
    bool leftmost_longest() const override { return false; }
    int64_t max_repeat() const override { return 1000; }
    std::string text_start() const override { return "\\A"; }
    // DuckDB reads a pattern that is the start anchor and a literal as a test of that prefix,
    // and an empty prefix then as a test of the empty text: the empty group before the anchor
    // keeps "\A(?:)" (re.match of "") the pattern it is.
    std::string match_start() const override { return "(?:)\\A"; }
    std::string text_end() const override { return "\\z"; }
    std::string multiline_line_start() const override { return "(?m:^)"; }
    std::string multiline_line_end() const override { return "(?m:$)"; }
    std::string ascii_word_boundary(bool negated) const override { return negated ? "\\B" : "\\b"; }
    std::string any_character(bool dotall) const override { return dotall ? "(?s:.)" : "[^\\n]"; }

protected:
    // The members of a class that holds the ranges of `table`, each end as `class_character` writes it.
    std::string ranges(std::span<const unicode::CodeRange> table) const {
        std::string out;
        for (const auto& range : table) {
            out += class_character(range.lo);
            if (range.hi != range.lo) out += "-" + class_character(range.hi);
        }
        return out;
    }

private:
    std::string engine_;
};

}  // namespace marlix::pyre
