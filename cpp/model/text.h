#pragma once
// Small text helpers that every SQL writer uses instead of ad-hoc string building.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlix {

// repr() of a Python float: shortest round-trip digits, ".0" on integral values,
// exponent form below 1e-4 and from 1e16 ("1e-05", "1e+16"), "inf", "-inf", "nan".
std::string py_float_repr(double value);
// "True" / "False".
inline std::string py_bool_text(bool value) { return value ? "True" : "False"; }
// repr() of a Python str (quotes chosen as Python does, escapes as Python writes them).
std::string py_str_repr(std::string_view text);

// Wraps `name` in `quote`, doubling every inner `quote`.
std::string quote_doubling(std::string_view text, char quote);
// Wraps `name` in `open`/`close`, doubling every inner `close` (SQL Server's [..]).
std::string quote_bracketed(std::string_view text, char open, char close);
// Wraps in `quote`, escaping `quote` and backslash with a backslash.
std::string quote_backslash_escaped(std::string_view text, char quote);

std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::vector<std::string> split(std::string_view text, char separator);

std::string to_upper_ascii(std::string_view text);
std::string to_lower_ascii(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
// str() of a decimal as plain digits (a sign, digits, a point and more digits), as a DECIMAL
// literal reads it; false for another form (an exponent, NaN, an infinity).
bool plain_decimal_text(const std::string& text);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);
// Every occurrence of `from` replaced by `to`, scanning left to right once.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// `text` with blanks (space, tab, line breaks) removed from both ends.
std::string trim(std::string_view text);

// "name" repeated: "x, x, x"
std::string repeat_joined(std::string_view item, size_t count, std::string_view separator);

}  // namespace marlix
