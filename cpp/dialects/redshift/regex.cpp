// Redshift's regular expressions: every REGEXP_ function is told 'p', which reads the pattern
// as PCRE. Its default, POSIX, has no lookaround, no non-greedy repetition and takes the
// longest match; PCRE takes the first, as Python's `re` does, and reads the lookaround that
// writes Python's anchors and word boundaries.

#include <cstdio>
#include <functional>

#include "dialects/base/internal.h"
#include "dialects/base/map_arguments.h"
#include "dialects/redshift/redshift_dialect.h"
#include "model/python_regex.h"

namespace marlix {

namespace {

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string pcre_character(char32_t code) {
    if (is_ascii_alnum(code)) return std::string(1, static_cast<char>(code));
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "\\x{%x}", static_cast<unsigned>(code));
    return buffer;
}

// PCRE in UTF mode: leftmost-first, lookaround and back references, \x{...} for a code point,
// \z for the very end of the text.
class RedshiftRegexSyntax : public pyre::RegexSyntax {
public:
    explicit RedshiftRegexSyntax(std::function<std::string(pyre::ClassName)> members) : members_(std::move(members)) {}
    std::string engine() const override { return "Amazon Redshift"; }
    std::string character(char32_t code) const override { return pcre_character(code); }
    std::string class_character(char32_t code) const override { return pcre_character(code); }
    std::string class_members(pyre::ClassName name, bool ascii) const override {
        if (ascii) {
            switch (name) {
                case pyre::ClassName::Digit: return "0-9";
                case pyre::ClassName::Space: return "\\x{20}\\x{9}-\\x{d}";
                case pyre::ClassName::Word: return "a-zA-Z0-9_";
            }
        }
        return members_(name);
    }
    std::string word_members_without(bool digits, bool underscore, bool ascii) const override {
        // Not needed: the engine takes characters out of a class by lookahead.
        (void)digits, (void)underscore;
        return class_members(pyre::ClassName::Word, ascii);
    }
    bool has_lookaround() const override { return true; }
    bool has_backrefs() const override { return true; }
    bool leftmost_longest() const override { return false; }
    int64_t max_repeat() const override { return 65535; }
    std::string text_start() const override { return "\\A"; }
    std::string text_end() const override { return "\\z"; }
    std::string multiline_line_start() const override { return "(?:\\A|(?<=\\n))"; }
    std::string multiline_line_end() const override { return "(?:\\z|(?=\\n))"; }
    std::string ascii_word_boundary(bool negated) const override { return negated ? "\\B" : "\\b"; }
    std::string any_character(bool dotall) const override { return dotall ? "(?s:.)" : "[^\\n]"; }

private:
    std::function<std::string(pyre::ClassName)> members_;
};

// A copy of `node` in which only group `kept` captures, as group 1; a back reference to
// another group is refused (it would have nothing to refer to).
pyre::Node with_one_group(const pyre::Node& node, int kept, std::string_view op) {
    pyre::Node copy = node;
    if (copy.kind == pyre::NodeKind::Group && copy.group > 0) copy.group = copy.group == kept ? 1 : 0;
    if (copy.kind == pyre::NodeKind::Backref) {
        if (copy.group != kept) {
            raise_not_implemented(ErrorCode::STR_REGEX_NOT_SUPPORTED,
                                  std::string(op) + " of a group beside another that the pattern refers back to "
                                                    "is not supported on Amazon Redshift");
        }
        copy.group = 1;
    }
    for (auto& child : copy.children) child = with_one_group(child, kept, op);
    return copy;
}

const std::string kPcre = "'p'";

}  // namespace

std::unique_ptr<pyre::RegexSyntax> redshift_dialect::regex_syntax() const {
    // Python's classes as Unicode's general categories, which PCRE reads by name.
    return std::make_unique<RedshiftRegexSyntax>([this](pyre::ClassName name) {
        switch (name) {
            case pyre::ClassName::Digit: return text_class(TextClass::Decimal);
            case pyre::ClassName::Space: return text_class(TextClass::Space);
            case pyre::ClassName::Word: return text_class(TextClass::Word);
        }
        return std::string();
    });
}

std::string redshift_dialect::text_class(TextClass text_class) const { return category_text_class(text_class); }

std::string redshift_dialect::code_points_from(unsigned first) const {
    return "[" + pcre_character(first) + "-" + pcre_character(0x10ffff) + "]";
}

std::string redshift_dialect::regex_search(const std::string& subject, const std::string& pattern) const {
    return "(REGEXP_INSTR(" + subject + ", " + pattern + ", 1, 1, 0, " + kPcre + ") > 0)";
}

std::string redshift_dialect::regex_match_count(const std::string& subject, const std::string& pattern) const {
    return "REGEXP_COUNT(" + subject + ", " + pattern + ", 1, " + kPcre + ")";
}

std::string redshift_dialect::regex_replace_all(const std::string& subject, const std::string& pattern,
                                                const std::string& replacement) const {
    return "REGEXP_REPLACE(" + subject + ", " + pattern + ", " + replacement + ", 1, " + kPcre + ")";
}

std::string redshift_dialect::regex_group_literal(const pyre::Pattern& pattern, const std::string& literal, int group,
                                                  std::string_view op) const {
    if (pattern.groups == 1) return literal;
    pyre::Pattern one = pattern;
    one.root = with_one_group(pattern.root, group, op);
    one.groups = 1;
    one.group_names.clear();
    return regex_literal(pyre::render(one, *regex_syntax(), pyre::RegexUse::Extent, op));
}

std::string redshift_dialect::regex_group(const std::string& subject, const std::string& pattern, int) const {
    // With 'e' REGEXP_SUBSTR gives the first match's first group (the pattern's only one, see
    // regex_group_literal), the empty text where it took no part or nothing matched.
    return "REGEXP_SUBSTR(" + subject + ", " + pattern + ", 1, 1, 'pe')";
}

std::string redshift_dialect::regex_instr(const std::string& subject, const std::string& pattern, int64_t occurrence,
                                          int option) const {
    return "REGEXP_INSTR(" + subject + ", " + pattern + ", 1, " + std::to_string(occurrence) + ", " +
           std::to_string(option) + ", " + kPcre + ")";
}

std::string redshift_dialect::regex_substr(const std::string& subject, const std::string& pattern,
                                           int64_t occurrence) const {
    return "REGEXP_SUBSTR(" + subject + ", " + pattern + ", 1, " + std::to_string(occurrence) + ", " + kPcre + ")";
}

std::string redshift_dialect::characters_joined(const std::string& expr, const std::string& separator) const {
    // The reference gives no reading of a back reference in REGEXP_REPLACE's replacement: a
    // separator that could read as one is refused rather than guessed.
    if (separator.find_first_of("\\$") != std::string::npos) {
        map_args::not_carried_out("str.join() or str.replace() of the empty text", "with a text holding \"\\\" or \"$\" on Amazon Redshift");
    }
    auto syntax = regex_syntax();
    const std::string any = syntax->any_character(true);
    return regex_replace_all(expr, format_template_value(Value("(?<=" + any + ")(?=" + any + ")")),
                             format_template_value(Value(separator)));
}

}  // namespace marlix
