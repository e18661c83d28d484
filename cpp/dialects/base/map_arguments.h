#pragma once
// The arguments of a `.str` map function as the dialects read them: a parameter list whose first
// element is the column placeholder, then pandas' own arguments in its order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/errors.h"
#include "model/python_regex.h"
#include "model/unicode_classes.h"
#include "model/value.h"

namespace marlix::map_args {

struct Arguments {
    const std::vector<Value>& items;
    const std::string& column() const { return items[0].text(); }
    const Value& operator[](size_t k) const { return items[k]; }
};

inline Arguments arguments(const Value& params_list, size_t count, std::string_view operation) {
    if (!params_list.is_list() || params_list.items().size() != count || !params_list.items()[0].is_text()) {
        raise_value_error(ErrorCode::MAP_FUNCTION_MALFORMED, "Marlix Internal Error: " + std::string(operation) +
                                                                 " takes " + std::to_string(count) +
                                                                 " map function parameters");
    }
    return {params_list.items()};
}

[[noreturn]] inline void wrong_argument(std::string_view operation, std::string_view what, const Value& value) {
    raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                     std::string(operation) + ": " + std::string(what) + ", not " + value.kind_name());
}

[[noreturn]] inline void not_carried_out(std::string_view operation, std::string_view what) {
    raise_not_implemented(ErrorCode::STR_OPTION_NOT_IMPLEMENTED,
                          std::string(operation) + " " + std::string(what) + " is not implemented yet");
}

inline int64_t whole(const Value& value, std::string_view operation, std::string_view what) {
    if (value.is<int64_t>()) return value.as<int64_t>();
    if (value.is<uint64_t>() && value.as<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        return static_cast<int64_t>(value.as<uint64_t>());
    }
    wrong_argument(operation, std::string(what) + " must be a whole number", value);
}

inline std::optional<int64_t> optional_whole(const Value& value, std::string_view operation, std::string_view what) {
    if (value.is_null()) return std::nullopt;
    return whole(value, operation, what);
}

inline const std::string& text(const Value& value, std::string_view operation, std::string_view what) {
    if (!value.is_text()) wrong_argument(operation, std::string(what) + " must be a string", value);
    return value.text();
}

// str.startswith and str.endswith take a string or a tuple of strings.
inline std::vector<std::string> affixes(const Value& pat, std::string_view operation) {
    if (pat.is_text()) return {pat.text()};
    if (pat.is<Sequence>() && pat.as<Sequence>().is_tuple) {
        std::vector<std::string> out;
        for (const auto& item : pat.items()) out.push_back(text(item, operation, "every affix in the tuple"));
        return out;
    }
    wrong_argument(operation, "the pattern must be a string or a tuple of strings", pat);
}

// str.translate()'s table as Python reads it: each character the table holds (by its code
// point) and its text, the character of its code point, or nothing (None), in the table's
// order; keys that are no code point are never looked up. None for a table that is nothing to
// look up in (None, a number), by which every character fails and only the empty text stays.
inline std::optional<std::vector<std::pair<std::string, std::string>>> translation_table(const Value& table,
                                                                                        std::string_view operation) {
    if (table.is_null() || table.is<bool>() || table.is<int64_t>() || table.is<uint64_t>() || table.is<double>()) {
        return std::nullopt;
    }
    if (!table.is<Mapping>()) wrong_argument(operation, "the table must be a mapping", table);
    const auto& mapping = table.as<Mapping>();
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t k = 0; k < mapping.keys.size(); ++k) {
        const Value& key = mapping.keys[k];
        if (!key.is<int64_t>() || key.as<int64_t>() < 0 || key.as<int64_t>() > 0x10FFFF) continue;
        const Value& to = mapping.values[k];
        std::string replacement;
        if (to.is_text()) {
            replacement = to.text();
        } else if (to.is<int64_t>() && to.as<int64_t>() >= 0 && to.as<int64_t>() <= 0x10FFFF) {
            replacement = unicode::encode_utf8(static_cast<char32_t>(to.as<int64_t>()));
        } else if (!to.is_null()) {
            wrong_argument(operation, "a character mapping must return an integer, None or str", to);
        }
        entries.emplace_back(unicode::encode_utf8(static_cast<char32_t>(key.as<int64_t>())), replacement);
    }
    return entries;
}

// Python's truth of an option (case, regex, expand).
inline bool truth(const Value& value) {
    if (value.is_null()) return false;
    if (value.is<bool>()) return value.as<bool>();
    if (value.is<int64_t>()) return value.as<int64_t>() != 0;
    if (value.is<uint64_t>()) return value.as<uint64_t>() != 0;
    if (value.is<double>()) return value.as<double>() != 0.0;
    if (value.is_text()) return !value.text().empty();
    return true;
}

inline std::string number(int64_t n) { return std::to_string(n); }

inline std::string null_safe(const std::string& column, const std::string& expr) {
    return "CASE WHEN " + column + " IS NULL THEN NULL ELSE " + expr + " END";
}

// A test whose missing results become `na`, as pandas fills them.
inline std::string with_na(const std::string& test, const Value& na, std::string_view operation) {
    if (na.is_null()) return test;
    if (!na.is<bool>()) not_carried_out(operation, "with `na` other than True, False or a missing value");
    return "COALESCE(" + test + ", " + (na.as<bool>() ? "TRUE" : "FALSE") + ")";
}

// Python's start and stop of a slice with a positive step, as SQL over the column's length.
inline std::string slice_bound(const std::optional<int64_t>& bound, const std::string& length, bool is_start) {
    if (!bound) return is_start ? "0" : length;
    if (*bound >= 0) return "LEAST(" + number(*bound) + ", " + length + ")";
    return "GREATEST(" + number(*bound) + " + " + length + ", 0)";
}

// The same with a negative step: positions counted down from the last character.
inline std::string reverse_slice_bound(const std::optional<int64_t>& bound, const std::string& length, bool is_start) {
    if (!bound) return is_start ? "(" + length + " - 1)" : "-1";
    if (*bound >= 0) return "LEAST(" + number(*bound) + ", " + length + " - 1)";
    return "GREATEST(" + number(*bound) + " + " + length + ", -1)";
}

// A slice's bounds over a value of `length` items: the step, and Python's first position and
// the position it stops short of (slice.indices).
struct SliceBounds {
    int64_t step;
    std::string start, stop;
};

inline SliceBounds slice_bounds(const Arguments& a, const std::string& length, std::string_view op) {
    auto start = optional_whole(a[1], op, "start");
    auto stop = optional_whole(a[2], op, "stop");
    int64_t step = a[3].is_null() ? 1 : whole(a[3], op, "step");
    if (step == 0) raise_value_error(ErrorCode::STR_INVALID_ARGUMENT, "slice step cannot be zero");
    if (step > 0) return {step, slice_bound(start, length, true), slice_bound(stop, length, false)};
    return {step, reverse_slice_bound(start, length, true), reverse_slice_bound(stop, length, false)};
}

// What pandas' split and rsplit read from `pat` and `n`.
struct SplitArguments {
    std::optional<std::string> pat;  // none: runs of whitespace
    int64_t n;
};

inline SplitArguments split_arguments(const Arguments& a, std::string_view op, bool empty_allowed = false) {
    SplitArguments out;
    if (!a[1].is_null()) out.pat = text(a[1], op, "the separator");
    out.n = a[2].is_null() ? -1 : whole(a[2], op, "n");
    if (out.pat && out.pat->empty() && !empty_allowed) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, std::string(op) + ": empty separator");
    }
    return out;
}

// Python's find/rfind bounds: the first position searched and the end of the searched range.
inline std::pair<std::string, std::string> search_bounds(const Arguments& a, std::string_view op) {
    std::string length = "LENGTH(" + a.column() + ")";
    int64_t start = a[2].is_null() ? 0 : whole(a[2], op, "start");
    auto end = optional_whole(a[3], op, "end");
    std::string s = start >= 0 ? number(start) : "GREATEST(" + number(start) + " + " + length + ", 0)";
    std::string e = !end ? length
                    : *end >= 0 ? "LEAST(" + number(*end) + ", " + length + ")"
                                : "GREATEST(" + number(*end) + " + " + length + ", 0)";
    return {s, e};
}

// A pattern whose matches are used themselves (count, findall, replace, split).
inline pyre::Pattern extent_pattern(const std::string& pat, int64_t flags, std::string_view op) {
    auto pattern = pyre::parse(pat, flags, op);
    if (pyre::can_match_empty(pattern.root)) {
        // Where an empty match may stand next to another one, the engines and Python part ways.
        raise_not_implemented(ErrorCode::STR_REGEX_NOT_SUPPORTED,
                              std::string(op) + " with a pattern that can match the empty string is not supported");
    }
    return pattern;
}

}  // namespace marlix::map_args
