#pragma once
// The parameters of a `.str` map function, read as the pandas call gave them: the column
// placeholder first, then the call's own arguments, each checked for the kind Python takes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/errors.h"
#include "model/value.h"

namespace marlix::map_arguments {

// The elements of a map function's parameter list; the first is the column placeholder.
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

inline std::string number(int64_t n) { return std::to_string(n); }

inline std::string null_safe(const std::string& column, const std::string& expr) {
    return "CASE WHEN " + column + " IS NULL THEN NULL ELSE " + expr + " END";
}

}  // namespace marlix::map_arguments
