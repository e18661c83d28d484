#pragma once
// What Python's `str` methods (and so pandas' `.str` accessor) know about characters that a
// database's own functions do not: the character classes of isdigit, isnumeric, isspace,
// islower, isupper and istitle beyond the general categories every engine has, and the
// case mappings that turn one character into several. The tables are generated from the
// interpreter's Unicode database (scripts/gen_unicode_tables.py).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marlix::unicode {

struct CodeRange {
    char32_t lo;
    char32_t hi;
};

struct CaseMapping {
    char32_t code;
    const char* text;  // UTF-8
};

// The Unicode version the tables were made from.
extern const char* const python_unicode_version;

// Lowercase characters outside the category Ll (pandas' islower counts them).
extern const std::span<const CodeRange> other_lowercase;
// Uppercase characters outside the category Lu.
extern const std::span<const CodeRange> other_uppercase;
// The category Lt.
extern const std::span<const CodeRange> titlecase;
// str.isalpha, str.isdecimal, str.isdigit, str.isnumeric and str.isspace of one character.
extern const std::span<const CodeRange> alpha;
extern const std::span<const CodeRange> decimal;
extern const std::span<const CodeRange> digit;
extern const std::span<const CodeRange> numeric;
extern const std::span<const CodeRange> space;
// The categories Nl and No.
extern const std::span<const CodeRange> other_number;
// What lower() skips when it decides whether a capital sigma ends a word.
extern const std::span<const CodeRange> case_ignorable;
// The letters, marks, numbers, connector and dash punctuation and blanks (categories L, M, N,
// Pc, Pd and Zs).
extern const std::span<const CodeRange> column_name_characters;
// Whether `code` is in one of the (ascending) ranges of `table`.
bool in_table(std::span<const CodeRange> table, char32_t code);

// Characters whose upper(), lower() or title() is more than that one character (or, for
// title(), not its upper case).
extern const std::span<const CaseMapping> special_upper;
extern const std::span<const CaseMapping> special_lower;
extern const std::span<const CaseMapping> special_title;
// Every character that swapcase() changes, with what it becomes alone.
extern const std::span<const CaseMapping> swapped_case;

// The characters that Python's `re` matches with one another when it ignores case: each
// orbit's code points, then 0.
extern const std::span<const char32_t> case_orbit_list;
// The orbit of `code` (the code alone when case gives it no partner).
std::u32string case_orbit(char32_t code);

// The code points of UTF-8 text (an invalid byte stands for itself).
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(char32_t code);
std::string encode_utf8(std::u32string_view text);
// The text with its code points in reverse order.
std::string reversed_text(std::string_view text);
size_t code_point_count(std::string_view text);

}  // namespace marlix::unicode
