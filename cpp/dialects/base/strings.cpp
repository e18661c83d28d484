// String templates every engine shares: case, length, stripping, white space, swapcase and
// translate.

#include <algorithm>
#include <map>
#include <set>

#include "dialects/base/internal.h"
#include "dialects/base/map_arguments.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"
#include "model/unicode_classes.h"

namespace marlix {

using namespace sql_dialect_detail;

// Every character Python's str.isspace() accepts: what pandas' strip removes by default.
// SQL's one-argument TRIM removes blanks only.
const Value& sql_dialect_detail::python_whitespace() {
    static const Value whitespace(std::string(
        "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x81\xe2\x80\x82"
        "\xe2\x80\x83\xe2\x80\x84\xe2\x80\x85\xe2\x80\x86\xe2\x80\x87\xe2\x80\x88\xe2\x80\x89\xe2\x80\x8a"
        "\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80"));
    return whitespace;
}

namespace {

std::string strip_call(const SQLDialect& dialect, std::string_view function, const Value& params_list) {
    auto [col, to_strip] = map_column_and_argument(params_list);
    bool default_set = to_strip->is<Null>() && to_strip->as<Null>().kind == NullKind::None;
    return std::string(function) + *col + "," + dialect.format_template_value(default_set ? python_whitespace() : *to_strip) +
           ")";
}

size_t utf8_length(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace

std::string SQLDialect::generate_str_title(const Value& params_list) const {
    return "INITCAP(" + map_column(params_list) + ")";
}

std::string SQLDialect::generate_str_lower(const Value& params_list) const {
    return "LOWER(" + map_column(params_list) + ")";
}

std::string SQLDialect::generate_str_upper(const Value& params_list) const {
    return "UPPER(" + map_column(params_list) + ")";
}

std::string SQLDialect::generate_str_len(const Value& params_list) const {
    return "LENGTH(" + map_column(params_list) + ")";
}

// pandas: true for a non-empty text of white space only.
std::string SQLDialect::generate_str_isspace(const Value& params_list) const {
    const std::string& col = map_column(params_list);
    return "(LENGTH(" + col + ") > 0 AND TRIM(" + col + "," + format_template_value(python_whitespace()) + ") = '')";
}

std::string SQLDialect::generate_str_lstrip(const Value& params_list) const {
    return strip_call(*this, "LTRIM(", params_list);
}

std::string SQLDialect::generate_str_rstrip(const Value& params_list) const {
    return strip_call(*this, "RTRIM(", params_list);
}

std::string SQLDialect::generate_str_strip(const Value& params_list) const {
    return strip_call(*this, "TRIM(", params_list);
}

std::string SQLDialect::generate_str_index(const Value& params_list) const { return generate_str_find(params_list); }

std::string SQLDialect::generate_str_rindex(const Value& params_list) const { return generate_str_rfind(params_list); }

// Python's swapcase() of each character alone is one TRANSLATE of every character it maps to
// one (some 2,800 pairs), after each character it maps to several (ß to SS, ŉ to ʼN, İ to i and
// a combining dot: 76 of them) is replaced by a text that TRANSLATE then turns into those:
// each of their characters that TRANSLATE changes stands as a character it changes into it.
// A capital sigma lowers to the final sigma at a word's end, which a map of one character at a
// time cannot tell: a text holding one is refused where it runs.
std::string SQLDialect::generate_str_swapcase(const Value& params_list) const {
    constexpr std::string_view op = "str.swapcase()";
    const std::string& c = map_args::arguments(params_list, 1, op).column();
    constexpr char32_t kCapitalSigma = 0x3A3;
    struct Swaps {
        std::string from, to;
        std::vector<std::string> texts;
        std::vector<unicode::CaseMapping> replaced;
    };
    static const Swaps swaps = [] {
        Swaps out;
        std::map<char32_t, char32_t> source;
        std::set<char32_t> changed;
        for (const auto& [code, text] : unicode::swapped_case) {
            const std::u32string swapped = unicode::decode_utf8(text);
            if (code == kCapitalSigma || swapped.size() != 1) continue;
            changed.insert(code);
            source.emplace(swapped[0], code);
            out.from += unicode::encode_utf8(code);
            out.to += text;
        }
        for (const auto& [code, text] : unicode::swapped_case) {
            const std::u32string swapped = unicode::decode_utf8(text);
            if (swapped.size() == 1) continue;
            std::u32string before;
            // Every character TRANSLATE changes is also one it gives, in Python's tables.
            for (char32_t ch : swapped) before += changed.count(ch) ? source.at(ch) : ch;
            out.texts.push_back(unicode::encode_utf8(before));
            out.replaced.push_back({code, nullptr});
        }
        for (size_t k = 0; k < out.replaced.size(); ++k) out.replaced[k].text = out.texts[k].c_str();
        return out;
    }();
    const std::string expr = "TRANSLATE(" + special_case_replaced(c, swaps.replaced) + ", " +
                             format_template_value(Value(swaps.from)) + ", " + format_template_value(Value(swaps.to)) + ")";
    const std::string sigma = c + " LIKE " + format_template_value(Value("%" + unicode::encode_utf8(kCapitalSigma) + "%"));
    return "COALESCE(CAST(" +
           refusal_where(sigma, std::string(op) + " of a text holding a capital sigma on " + dialect_display_name() +
                                    ", which has no list of a text's characters to tell a word's last by") +
           " AS VARCHAR), " + expr + ")";
}

std::string SQLDialect::special_case_replaced(const std::string& expr,
                                              std::span<const unicode::CaseMapping> mappings) const {
    std::string replaced = expr;
    for (const auto& mapping : mappings) {
        replaced = "REPLACE(" + replaced + ", " + format_template_value(Value(unicode::encode_utf8(mapping.code))) + ", " +
                   format_template_value(Value(std::string(mapping.text))) + ")";
    }
    return replaced;
}

std::string SQLDialect::special_case_of(const std::string& compared, std::span<const unicode::CaseMapping> mappings,
                                        const std::string& otherwise) const {
    std::string cases;
    for (const auto& mapping : mappings) {
        cases += " WHEN " + format_template_value(Value(unicode::encode_utf8(mapping.code))) + " THEN " +
                 format_template_value(Value(std::string(mapping.text)));
    }
    return "CASE " + compared + cases + " ELSE " + otherwise + " END";
}

std::string SQLDialect::generate_str_translate(const Value& params_list) const {
    auto [col, table] = map_column_and_argument(params_list);
    if (!table->is<Mapping>()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "str.translate() needs a mapping, got " + table->kind_name());
    }
    const auto& mapping = table->as<Mapping>();
    std::vector<std::pair<int64_t, std::string>> entries;
    for (size_t i = 0; i < mapping.keys.size(); ++i) {
        const Value& replacement = mapping.values[i];
        std::string text;
        if (replacement.is_text()) {
            text = replacement.text();
        } else if (!(replacement.is<Null>() && replacement.as<Null>().kind == NullKind::None)) {
            raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                             "str.translate() replacements must be text or None, got " + replacement.kind_name());
        }
        // SQL's TRANSLATE maps one character to one character; a longer replacement would
        // shift every later pair.
        if (utf8_length(text) > 1) {
            raise_not_implemented(ErrorCode::STR_TRANSLATE_MULTI_CHARACTER_REPLACEMENT_NOT_IMPLEMENTED,
                                  "str.translate() with a replacement of more than one character is not "
                                  "implemented yet");
        }
        entries.emplace_back(mapping.keys[i].to_int64(), text);
    }
    // An empty table changes nothing (and CONCAT of nothing is no SQL).
    if (entries.empty()) return *col;
    // Characters to delete (empty replacements) go last, where the third argument of
    // TRANSLATE has no counterpart. UTF-8 byte order is code point order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> keys;
    std::string values;
    for (const auto& [key, text] : entries) {
        keys.push_back("CHR(" + std::to_string(key) + ")");
        values += text;
    }
    return "TRANSLATE(" + *col + ",CONCAT(" + join(keys, ",") + ")," + format_template_value(Value(values)) + ")";
}

std::optional<std::string> SQLDialect::canonical_encoding(const Value& encoding, std::string_view canonical_utf8) {
    if (!encoding.is_text()) return std::nullopt;
    std::string name = to_lower_ascii(encoding.text());
    if (name == "ascii") return std::string("ascii");
    // "utf", then any blanks, underscores and hyphens, then "8".
    if (name.size() < 4 || name.compare(0, 3, "utf") != 0 || name.back() != '8') return std::nullopt;
    for (size_t k = 3; k + 1 < name.size(); ++k) {
        if (name[k] != ' ' && name[k] != '_' && name[k] != '-') return std::nullopt;
    }
    return std::string(canonical_utf8);
}

// --- padding, affixes and repeat: Python's str methods in portable SQL -----------------------

namespace {

using map_args::Arguments;
using map_args::arguments;
using map_args::not_carried_out;
using map_args::number;
using map_args::text;
using map_args::whole;

// A text as a literal of a map template.
std::string template_literal_of(const SQLDialect& dialect, const std::string& text) {
    return dialect.format_template_value(Value(text));
}

}  // namespace

namespace {

struct PadArguments {
    std::string width;
    std::string fill;
};

PadArguments pad_arguments(const Arguments& a, const SQLDialect& dialect, std::string_view op) {
    int64_t width = whole(a[1], op, "width");
    const std::string& fill = text(a[2], op, "the fill character");
    if (unicode::code_point_count(fill) != 1) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL, std::string(op) + ": fillchar must be a character, not str");
    }
    return {number(width), dialect.format_template_value(Value(fill))};
}

}  // namespace

std::string SQLDialect::generate_str_ljust(const Value& params_list) const {
    auto a = arguments(params_list, 3, "str.ljust()");
    auto [w, f] = pad_arguments(a, *this, "str.ljust()");
    return "RPAD(" + a.column() + ", CAST(GREATEST(LENGTH(" + a.column() + "), " + w + ") AS INTEGER), " + f + ")";
}

std::string SQLDialect::generate_str_rjust(const Value& params_list) const {
    auto a = arguments(params_list, 3, "str.rjust()");
    auto [w, f] = pad_arguments(a, *this, "str.rjust()");
    return "LPAD(" + a.column() + ", CAST(GREATEST(LENGTH(" + a.column() + "), " + w + ") AS INTEGER), " + f + ")";
}

std::string SQLDialect::generate_str_center(const Value& params_list) const {
    auto a = arguments(params_list, 3, "str.center()");
    auto [w, f] = pad_arguments(a, *this, "str.center()");
    const std::string& c = a.column();
    // Python puts margin // 2 + (margin & width & 1) fill characters on the left.
    std::string margin = "(" + w + " - LENGTH(" + c + "))";
    std::string left = "((" + margin + " >> 1) + (" + margin + " & " + w + " & 1))";
    return "CASE WHEN LENGTH(" + c + ") >= " + w + " THEN " + c + " ELSE RPAD(LPAD(" + c + ", CAST(LENGTH(" + c + ") + " +
           left + " AS INTEGER), " + f + "), CAST(" + w + " AS INTEGER), " + f + ") END";
}

std::string SQLDialect::generate_str_zfill(const Value& params_list) const {
    constexpr std::string_view op = "str.zfill()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    std::string w = number(whole(a[1], op, "width"));
    // Python's zfill puts the zeros after a leading sign.
    std::string zeros = "REPEAT('0', " + w + " - LENGTH(" + c + "))";
    return "CASE WHEN LENGTH(" + c + ") >= " + w + " THEN " + c + " WHEN LEFT(" + c + ", 1) IN ('+', '-') THEN LEFT(" + c +
           ", 1) || " + zeros + " || SUBSTR(" + c + ", 2) ELSE " + zeros + " || " + c + " END";
}

std::string SQLDialect::text_starts_with(const std::string& expr, const std::string& prefix) const {
    return "STARTS_WITH(" + expr + ", " + template_literal_of(*this, prefix) + ")";
}

std::string SQLDialect::generate_str_removeprefix(const Value& params_list) const {
    constexpr std::string_view op = "str.removeprefix()";
    auto a = arguments(params_list, 2, op);
    const std::string& prefix = text(a[1], op, "the prefix");
    return "CASE WHEN " + text_starts_with(a.column(), prefix) + " THEN SUBSTR(" + a.column() + ", " +
           number(static_cast<int64_t>(unicode::code_point_count(prefix)) + 1) + ") ELSE " + a.column() + " END";
}

std::string SQLDialect::generate_str_removesuffix(const Value& params_list) const {
    constexpr std::string_view op = "str.removesuffix()";
    auto a = arguments(params_list, 2, op);
    const std::string& suffix = text(a[1], op, "the suffix");
    if (suffix.empty()) return a.column();
    std::string n = number(static_cast<int64_t>(unicode::code_point_count(suffix)));
    return "CASE WHEN RIGHT(" + a.column() + ", " + n + ") = " + template_literal_of(*this, suffix) + " THEN LEFT(" + a.column() +
           ", LENGTH(" + a.column() + ") - " + n + ") ELSE " + a.column() + " END";
}

std::string SQLDialect::generate_str_repeat(const Value& params_list) const {
    constexpr std::string_view op = "str.repeat()";
    auto a = arguments(params_list, 2, op);
    if (a[1].is_list()) not_carried_out(op, "with a sequence of counts");
    return "REPEAT(" + a.column() + ", " + number(whole(a[1], op, "repeats")) + ")";
}

// The character at a position (missing past either end): LENGTH and SUBSTR, which every engine
// of the family and GoogleSQL spell alike.
std::string SQLDialect::generate_str_get(const Value& params_list) const {
    constexpr std::string_view op = "str.get()";
    auto a = arguments(params_list, 2, op);
    const std::string& c = a.column();
    int64_t i = whole(a[1], op, "the position");
    std::string length = "LENGTH(" + c + ")";
    if (i >= 0) return "CASE WHEN " + length + " > " + number(i) + " THEN SUBSTR(" + c + ", " + number(i + 1) + ", 1) END";
    return "CASE WHEN " + length + " >= " + number(-i) + " THEN SUBSTR(" + c + ", " + length + " + " + number(i + 1) +
           ", 1) END";
}

}  // namespace marlix
