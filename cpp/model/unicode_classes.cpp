/*
 * Looks characters up in range and case tables, and converts between UTF-8 and code points. Text
 * is decoded to one element per code point, which is the form that reversal works on before
 * encoding it again. The only state kept is the orbit map that case_orbit builds from its list.
 */
#include "unicode_classes.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

namespace marlix::unicode {

std::u32string case_orbit(char32_t code) {
    // Built once, on the first call, and C++ makes that initialization thread-safe. Each member
    // maps to its whole orbit, itself included; an orbit is stored only when its closing 0 is
    // reached.
    static const std::unordered_map<char32_t, std::u32string> orbits = [] {
        std::unordered_map<char32_t, std::u32string> out;
        std::u32string orbit;
        for (char32_t member : case_orbit_list) {
            if (member != 0) {
                orbit.push_back(member);
                continue;
            }
            for (char32_t c : orbit) out[c] = orbit;
            orbit.clear();
        }
        return out;
    }();
    auto found = orbits.find(code);
    return found == orbits.end() ? std::u32string(1, code) : found->second;
}

bool in_table(std::span<const CodeRange> table, char32_t code) {
    // Finds the first range that starts above code, so only the one before it can hold code. With
    // ranges 10-20 and 30-40, 25 is tested against the first and fails, being above 20.
    const auto after = std::upper_bound(table.begin(), table.end(), code,
                                        [](char32_t c, const CodeRange& range) { return c < range.lo; });
    return after != table.begin() && code <= std::prev(after)->hi;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        size_t extra = byte < 0x80 ? 0 : (byte & 0xE0) == 0xC0 ? 1 : (byte & 0xF0) == 0xE0 ? 2 : (byte & 0xF8) == 0xF0 ? 3 : 0;
        // The mask keeps the lead byte's payload bits: E2 82 AC has extra 2, starts from 2 and
        // ends as 0x20AC.
        char32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
        // A sequence cut off by the end of the text is invalid, and the loop then reads nothing
        // past it.
        bool valid = i + extra < text.size();
        for (size_t k = 1; valid && k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            // Not UTF-8: the byte stands for itself.
            code = byte;
            // Only the one byte is consumed, so decoding resumes at the next.
            extra = 0;
        }
        out.push_back(code);
        i += extra + 1;
    }
    return out;
}

std::string encode_utf8(char32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t code : text) out += encode_utf8(code);
    return out;
}

std::string reversed_text(std::string_view text) {
    std::u32string codes = decode_utf8(text);
    std::reverse(codes.begin(), codes.end());
    return encode_utf8(codes);
}

size_t code_point_count(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) {
        // Continuation bytes are skipped, so a well-formed character counts once, at its lead
        // byte.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace marlix::unicode
