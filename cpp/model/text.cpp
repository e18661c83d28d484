/*
 * Renders doubles and strings the way Python's repr does, wraps text in quote characters under
 * three escaping schemes, and supplies joining, splitting, searching and trimming helpers. The
 * functions share no state, do not call one another and leave their input untouched. Text is
 * handled byte by byte, and the character ranges written into the code are ASCII, so UTF-8 letters
 * keep their bytes through case changes and trimming.
 */
#include "text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace marlix {

std::string py_float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form: "-d.ddde+XX".
    char buffer[64];
    // A double needs at most 17 significant digits here, so the text takes up to 24 characters and
    // always fits. NaN, infinity and zero have already returned, so an exponent part is sure to
    // follow.
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    std::string sci(buffer, result.ptr);

    bool negative = false;
    size_t pos = 0;
    if (sci[0] == '-') {
        negative = true;
        pos = 1;
    }
    size_t e_pos = sci.find('e');
    std::string mantissa = sci.substr(pos, e_pos - pos);
    int exponent = std::atoi(sci.c_str() + e_pos + 1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    // value = 0.DIGITS * 10^decpt
    int decpt = exponent + 1;

    std::string out = negative ? "-" : "";
    // The bounds keep 0.0001 (decpt -3) and 1e15 (decpt 16) in plain form, while 1e-05 (decpt -4)
    // and 1e16 (decpt 17) take the exponent form.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            // 0.00012 arrives as 1.2e-04: digits 12 and decpt -3 give "0.", then 000, then 12.
            out += "0.";
            out.append(static_cast<size_t>(-decpt), '0');
            out += digits;
        } else if (static_cast<size_t>(decpt) >= digits.size()) {
            // 1500.0 has digits 15 and decpt 4, so two zeros are added before ".0" marks it as a
            // float.
            out += digits;
            out.append(static_cast<size_t>(decpt) - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<size_t>(decpt));
            out += ".";
            out += digits.substr(static_cast<size_t>(decpt));
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += ".";
            out += digits.substr(1);
        }
        int e = decpt - 1;
        char exp_text[16];
        // Two digits are the minimum, not the limit: e-05, e+16, e+100.
        std::snprintf(exp_text, sizeof(exp_text), "e%c%02d", e < 0 ? '-' : '+', std::abs(e));
        out += exp_text;
    }
    return out;
}

std::string py_str_repr(std::string_view text) {
    bool has_single = text.find('\'') != std::string_view::npos;
    bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are used only when the text holds a single quote and no double one. With both
    // present the quote is single, and the loop escapes the inner single quotes.
    char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    // As a signed char, a byte from 0x80 up would be negative, pass the c < 0x20 test and be
    // written as an escape.
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c == static_cast<unsigned char>(quote)) {
                    out += '\\';
                    out += static_cast<char>(c);
                } else if (c < 0x20 || c == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof(hex), "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += quote;
    return out;
}

std::string quote_doubling(std::string_view text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) out += c;
    }
    out += quote;
    return out;
}

std::string quote_bracketed(std::string_view text, char open, char close) {
    std::string out(1, open);
    for (char c : text) {
        out += c;
        // Only the closing character is doubled: a]b[c becomes [a]]b[c].
        if (c == close) out += c;
    }
    out += close;
    return out;
}

std::string quote_backslash_escaped(std::string_view text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        if (c == quote || c == '\\') out += '\\';
        out += c;
    }
    out += quote;
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Empty pieces are kept, so there is always one more part than separators: a..b gives three parts,
// and empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test must come first, or the unsigned subtraction would wrap and substr would
    // throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern would match without ever advancing start, and the loop below would not end.
    if (from.empty()) return std::string(text);
    std::string out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(from, start);
        if (at == std::string_view::npos) {
            out += text.substr(start);
            return out;
        }
        out += text.substr(start, at - start);
        out += to;
        // Resumes after the match in the source, so inserted text is not searched again: replacing
        // a with aa turns aba into aabaa.
        start = at + from.size();
    }
}

std::string trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return "";
    size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string repeat_joined(std::string_view item, size_t count, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += separator;
        out += item;
    }
    return out;
}

bool plain_decimal_text(const std::string& text) {
    size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++digits;
        } else if (text[i] == '.' && !point && digits > 0) {
            point = true;
        } else {
            return false;
        }
    }
    // Requiring a digit rules out empty text before back() is read, and a lone minus too. 12.5 and
    // -3 pass; "12." and ".5" do not.
    return digits > 0 && text.back() != '.';
}

}  // namespace marlix
