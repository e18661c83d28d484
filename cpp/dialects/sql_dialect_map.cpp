// Element-wise map functions: the dispatch, the map-node statement, and the count, null-test
// and string templates every engine shares.

#include <algorithm>

#include "model/text.h"
#include "sql_dialect.h"

namespace marlix {

namespace {

// Turns element-wise functions into SQL text. The dispatcher picks a template method by function
// id, and that method reads its arguments from a parameter list whose first item is the column
// expression. The small helpers check the shape of that list before a template uses it, and they
// return references or pointers into it, so the list must outlive them. The node builder then
// fills a finished template with each mapped column's name and selects the other columns
// unchanged. No result is shared between calls except a whitespace constant.
const std::vector<Value>& parameters(const Value& params_list) {
    if (!params_list.is_list()) {
        raise_runtime_error(ErrorCode::MAP_FUNCTION_MALFORMED,
                            "Marlix Internal Error: map function parameters are not a list: " +
                                params_list.python_str());
    }
    return params_list.items();
}

// The column expression at position 0 ("{0}" in a template).
const std::string& column_of(const Value& params_list) {
    const auto& items = parameters(params_list);
    // An empty list is reported here, before the read of items[0]. Further items are ignored, so
    // templates that need only the column accept longer lists.
    if (items.empty()) {
        raise(ExceptionKind::Index, ErrorCode::MAP_FUNCTION_MALFORMED,
              "Marlix Internal Error: map function parameters lack the column");
    }
    // The text goes into the SQL unchanged, so it must already be a formatted column expression or
    // a placeholder.
    return items[0].text();
}

// The two elements of a (column, argument) list.
std::pair<const std::string*, const Value*> column_and_argument(const Value& params_list) {
    const auto& items = parameters(params_list);
    // Exactly two items are required, so a missing or surplus argument fails here instead of being
    // dropped silently.
    if (items.size() != 2) {
        raise_value_error(ErrorCode::MAP_FUNCTION_MALFORMED,
                          "Marlix Internal Error: expected 2 map function parameters, got " +
                              std::to_string(items.size()));
    }
    // Both pointers refer to items inside params_list and own nothing; they must not be kept after
    // that value is gone.
    return {&items[0].text(), &items[1]};
}

}  // namespace

std::optional<std::string> SQLDialect::generate_map_function(const Value& function, const Value& params_list) const {
    // An empty result means that no template applies, and the caller has to handle it; it is not
    // an error. The kind must be checked before the number is read as a MAP_FUNCTION, because the
    // number has that meaning only within that kind.
    if (!function.is<FunctionId>() || function.as<FunctionId>().kind != EnumKind::MAP_FUNCTION) return std::nullopt;
    // Each case hands over the whole parameter list unchanged, and the chosen method checks its
    // shape. A new function needs a case here, or it falls to the default and yields no SQL.
    switch (static_cast<MAP_FUNCTION>(function.as<FunctionId>().number)) {
        case MAP_FUNCTION::COUNT: return generate_count(params_list);
        case MAP_FUNCTION::ISNA: return generate_isna(params_list);
        case MAP_FUNCTION::NOTNA: return generate_notna(params_list);
        case MAP_FUNCTION::dt_nanosecond: return generate_dt_nanosecond(params_list);
        case MAP_FUNCTION::dt_microsecond: return generate_dt_microsecond(params_list);
        case MAP_FUNCTION::dt_second: return generate_dt_second(params_list);
        case MAP_FUNCTION::dt_minute: return generate_dt_minute(params_list);
        case MAP_FUNCTION::dt_hour: return generate_dt_hour(params_list);
        case MAP_FUNCTION::dt_day: return generate_dt_day(params_list);
        case MAP_FUNCTION::dt_dayofweek: return generate_dt_dayofweek(params_list);
        case MAP_FUNCTION::dt_day_name: return generate_dt_day_name(params_list);
        case MAP_FUNCTION::dt_dayofyear: return generate_dt_dayofyear(params_list);
        case MAP_FUNCTION::dt_week: return generate_dt_week(params_list);
        case MAP_FUNCTION::dt_month: return generate_dt_month(params_list);
        case MAP_FUNCTION::dt_month_name: return generate_dt_month_name(params_list);
        case MAP_FUNCTION::dt_quarter: return generate_dt_quarter(params_list);
        case MAP_FUNCTION::dt_year: return generate_dt_year(params_list);
        case MAP_FUNCTION::dt_tz_convert: return generate_dt_tz_convert(params_list);
        case MAP_FUNCTION::dt_tz_localize: return generate_dt_tz_localize(params_list);
        case MAP_FUNCTION::str_center: return generate_str_center(params_list);
        case MAP_FUNCTION::str_contains: return generate_str_contains(params_list);
        case MAP_FUNCTION::str_count: return generate_str_count(params_list);
        case MAP_FUNCTION::str_encode: return generate_str_encode(params_list);
        case MAP_FUNCTION::str_decode: return generate_str_decode(params_list);
        case MAP_FUNCTION::str_endswith: return generate_str_endswith(params_list);
        case MAP_FUNCTION::str_capitalize: return generate_str_capitalize(params_list);
        case MAP_FUNCTION::str_find: return generate_str_find(params_list);
        case MAP_FUNCTION::str_findall: return generate_str_findall(params_list);
        case MAP_FUNCTION::str_fullmatch: return generate_str_fullmatch(params_list);
        case MAP_FUNCTION::str_get: return generate_str_get(params_list);
        case MAP_FUNCTION::str_isalnum: return generate_str_isalnum(params_list);
        case MAP_FUNCTION::str_isalpha: return generate_str_isalpha(params_list);
        case MAP_FUNCTION::str_isdecimal: return generate_str_isdecimal(params_list);
        case MAP_FUNCTION::str_isdigit: return generate_str_isdigit(params_list);
        case MAP_FUNCTION::str_isnumeric: return generate_str_isnumeric(params_list);
        case MAP_FUNCTION::str_isspace: return generate_str_isspace(params_list);
        case MAP_FUNCTION::str_istitle: return generate_str_istitle(params_list);
        case MAP_FUNCTION::str_isupper: return generate_str_isupper(params_list);
        case MAP_FUNCTION::str_islower: return generate_str_islower(params_list);
        case MAP_FUNCTION::str_len: return generate_str_len(params_list);
        case MAP_FUNCTION::str_lower: return generate_str_lower(params_list);
        case MAP_FUNCTION::str_title: return generate_str_title(params_list);
        case MAP_FUNCTION::str_upper: return generate_str_upper(params_list);
        case MAP_FUNCTION::str_split: return generate_str_split(params_list);
        case MAP_FUNCTION::str_rsplit: return generate_str_rsplit(params_list);
        case MAP_FUNCTION::str_join: return generate_str_join(params_list);
        case MAP_FUNCTION::str_rfind: return generate_str_rfind(params_list);
        case MAP_FUNCTION::str_ljust: return generate_str_ljust(params_list);
        case MAP_FUNCTION::str_strip: return generate_str_strip(params_list);
        case MAP_FUNCTION::str_lstrip: return generate_str_lstrip(params_list);
        case MAP_FUNCTION::str_rstrip: return generate_str_rstrip(params_list);
        case MAP_FUNCTION::str_match: return generate_str_match(params_list);
        case MAP_FUNCTION::str_removeprefix: return generate_str_removeprefix(params_list);
        case MAP_FUNCTION::str_removesuffix: return generate_str_removesuffix(params_list);
        case MAP_FUNCTION::str_repeat: return generate_str_repeat(params_list);
        case MAP_FUNCTION::str_replace: return generate_str_replace(params_list);
        case MAP_FUNCTION::str_rjust: return generate_str_rjust(params_list);
        case MAP_FUNCTION::str_slice: return generate_str_slice(params_list);
        case MAP_FUNCTION::str_slice_replace: return generate_str_slice_replace(params_list);
        case MAP_FUNCTION::str_startswith: return generate_str_startswith(params_list);
        case MAP_FUNCTION::str_swapcase: return generate_str_swapcase(params_list);
        case MAP_FUNCTION::str_translate: return generate_str_translate(params_list);
        case MAP_FUNCTION::str_wrap: return generate_str_wrap(params_list);
        // Planned elsewhere: str.cat as a reduction, partition by its own builders.
        case MAP_FUNCTION::str_cat:
        case MAP_FUNCTION::str_partition:
        case MAP_FUNCTION::str_rpartition:
        // Numbers that match no case above end here as well, with the same empty result.
        default: return std::nullopt;
    }
}

std::string SQLDialect::generate_map_node_command(const std::string& function_sql,
                                                  const std::vector<std::string>& labels_to_apply_over,
                                                  const std::vector<std::string>& all_columns,
                                                  const std::string& input_node_sql) const {
    // All columns are selected in the order of all_columns, so the result keeps the column order
    // and names of the input. A label that is missing from all_columns has no effect.
    std::vector<std::string> column_selects;
    for (const auto& col : all_columns) {
        std::string name = format_name(col);
        // Labels are compared in their raw form, before formatting. If a name occurs twice in
        // all_columns, both occurrences are mapped.
        bool mapped = std::find(labels_to_apply_over.begin(), labels_to_apply_over.end(), col) !=
                      labels_to_apply_over.end();
        // The template receives the formatted name in place of its placeholder. With columns a and
        // b, label b and the template LOWER({0}), the select list is a AS a, LOWER(b) AS b. The
        // alias restores the name, which the function call would otherwise replace.
        std::string value = mapped ? fill_map_template(function_sql, name) : name;
        column_selects.push_back(value + "\n                 AS " + name);
    }
    // The input query is wrapped as a subselect, so the expressions refer to its output columns.
    // At least one column is needed for a valid select list.
    return "\n            SELECT\n                " + join(column_selects, ", ") + "\n            FROM " +
           generate_subselect_expression(input_node_sql) + "\n        ";
}

std::string SQLDialect::generate_count(const Value& params_list) const {
    // Yields 0 or 1 per row and not a total; adding these up gives the number of non-null values,
    // so NULL, 4, NULL, 9 gives 0 + 1 + 0 + 1 = 2.
    return "CASE WHEN " + column_of(params_list) + " IS NULL THEN 0 ELSE 1 END";
}

std::string SQLDialect::generate_isna(const Value& params_list) const {
    // IS NULL is itself true or false for any input, so a null row yields true here and not NULL.
    return "CASE WHEN " + column_of(params_list) + " IS NULL THEN true ELSE false END";
}

std::string SQLDialect::generate_notna(const Value& params_list) const {
    // The exact complement of generate_isna; the two must stay in step if the meaning of a missing
    // value changes.
    return "CASE WHEN " + column_of(params_list) + " IS NOT NULL THEN true ELSE false END";
}

std::string SQLDialect::generate_str_title(const Value& params_list) const {
    // Which characters start a new word is decided by the engine's INITCAP, not here.
    return "INITCAP(" + column_of(params_list) + ")";
}

std::string SQLDialect::generate_str_lower(const Value& params_list) const {
    return "LOWER(" + column_of(params_list) + ")";
}

std::string SQLDialect::generate_str_upper(const Value& params_list) const {
    return "UPPER(" + column_of(params_list) + ")";
}

std::string SQLDialect::generate_str_len(const Value& params_list) const {
    return "LENGTH(" + column_of(params_list) + ")";
}

namespace {

// Every character Python's str.isspace() accepts: what pandas' strip removes by default.
// SQL's one-argument TRIM removes blanks only.
const Value& python_whitespace() {
    // Built once on the first call and shared afterwards, so callers get a reference that stays
    // valid. The text is constructed from a C string, so a zero byte must not be added to it:
    // everything after that byte would be lost.
    static const Value whitespace(std::string(
        "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x81\xe2\x80\x82"
        "\xe2\x80\x83\xe2\x80\x84\xe2\x80\x85\xe2\x80\x86\xe2\x80\x87\xe2\x80\x88\xe2\x80\x89\xe2\x80\x8a"
        "\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80"));
    return whitespace;
}

// The function argument carries its own opening parenthesis, as in LTRIM(, and this helper adds
// the closing one. The three strip methods differ only in that prefix, so a change to the default
// character set reaches all of them.
std::string strip_call(const SQLDialect& dialect, std::string_view function, const Value& params_list) {
    auto [col, to_strip] = column_and_argument(params_list);
    // Only a null of the kind None selects the default set. Other null kinds are formatted like an
    // ordinary argument.
    bool default_set = to_strip->is<Null>() && to_strip->as<Null>().kind == NullKind::None;
    return std::string(function) + *col + "," + dialect.format_template_value(default_set ? python_whitespace() : *to_strip) +
           ")";
}

}  // namespace

// pandas: true for a non-empty text of white space only.
std::string SQLDialect::generate_str_isspace(const Value& params_list) const {
    const std::string& col = column_of(params_list);
    // The length test is needed because trimming an empty text also gives an empty text, which
    // would otherwise count as white space. The trim uses the same character set as the default
    // strip, so both agree on what white space is.
    return "(LENGTH(" + col + ") > 0 AND TRIM(" + col + "," + format_template_value(python_whitespace()) + ") = '')";
}

namespace {

}  // namespace

std::string SQLDialect::generate_str_lstrip(const Value& params_list) const {
    return strip_call(*this, "LTRIM(", params_list);
}

std::string SQLDialect::generate_str_rstrip(const Value& params_list) const {
    return strip_call(*this, "RTRIM(", params_list);
}

std::string SQLDialect::generate_str_strip(const Value& params_list) const {
    return strip_call(*this, "TRIM(", params_list);
}

// Forwards to generate_str_find, so a dialect that changes the find template changes this one too.
std::string SQLDialect::generate_str_index(const Value& params_list) const { return generate_str_find(params_list); }

std::string SQLDialect::generate_str_swapcase(const Value& params_list) const {
    // TRANSLATE pairs the two lists by position: a at position 1 becomes A, and A at position 27
    // becomes a. Both lists must keep the same length and order. Characters outside these 52
    // letters, such as digits or accented letters, pass through unchanged.
    return "\n                TRANSLATE(\n                    " + column_of(params_list) +
           ",\n                    'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ',"
           "\n                    'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'\n                )\n            ";
}

namespace {

// Counts characters and not bytes by skipping UTF-8 continuation bytes, whose top two bits are 10.
// The bytes C3 A9 count as 1, so an accented letter is accepted as a single replacement character.
size_t utf8_length(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace

std::string SQLDialect::generate_str_translate(const Value& params_list) const {
    auto [col, table] = column_and_argument(params_list);
    if (!table->is<Mapping>()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "str.translate() needs a mapping, got " + table->kind_name());
    }
    const auto& mapping = table->as<Mapping>();
    // Each entry pairs a character code with its replacement text, where an empty text means that
    // the character is deleted.
    std::vector<std::pair<int64_t, std::string>> entries;
    for (size_t i = 0; i < mapping.keys.size(); ++i) {
        const Value& replacement = mapping.values[i];
        // The text stays empty for a None replacement, so None and an empty string both delete the
        // character. Other nulls and other types raise below.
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
        // The key must be convertible to an integer, because it is written into CHR() below as a
        // character number.
        entries.emplace_back(mapping.keys[i].to_int64(), text);
    }
    // An empty table changes nothing (and CONCAT of nothing is no SQL).
    if (entries.empty()) return *col;
    // Characters to delete (empty replacements) go last, where the third argument of
    // TRANSLATE has no counterpart. UTF-8 byte order is code point order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Keys and values are built in one pass over the sorted entries, so their positions match. For
    // a to x, b deleted and c to y, the sorted order is c, a, b: the keys are CHR(99), CHR(97),
    // CHR(98) and the values yx. Without the sort the keys would be a, b, c against xy, which
    // turns b into y and deletes c.
    std::vector<std::string> keys;
    std::string values;
    for (const auto& [key, text] : entries) {
        keys.push_back("CHR(" + std::to_string(key) + ")");
        // An empty replacement adds nothing, so values can be shorter than the key list, and the
        // keys left over at the end are the ones to delete.
        values += text;
    }
    // The characters to replace are written as CHR() calls joined by CONCAT, so quotes or control
    // characters among the keys need no escaping. The replacements form one literal, which the
    // dialect formats.
    return "TRANSLATE(" + *col + ",CONCAT(" + join(keys, ",") + ")," + format_template_value(Value(values)) + ")";
}

}  // namespace marlix
