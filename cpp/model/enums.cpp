/*
 * Turns members of the five operation enumerations back into text. enums.def is expanded again
 * here into one name table per enumeration, in the same order that numbers the members in enums.h,
 * so member number n sits at index n - 1. The text helpers look names up through those tables.
 */
#include "enums.h"

#include <string>

#include "model/errors.h"

namespace marlix {

std::string_view enum_kind_name(EnumKind kind) {
    switch (kind) {
        case EnumKind::MAP_FUNCTION: return "MAP_FUNCTION";
        case EnumKind::CUMULATIVE_FUNCTIONS: return "CUMULATIVE_FUNCTIONS";
        case EnumKind::REDUCE_FUNCTION: return "REDUCE_FUNCTION";
        case EnumKind::APPLY_FUNCTION: return "APPLY_FUNCTION";
        case EnumKind::GROUPBY_FUNCTIONS: return "GROUPBY_FUNCTIONS";
    }
    // A value outside the enumeration ends up here without raising, while enum_member_names raises
    // for it.
    return "";
}

const std::vector<std::string_view>& enum_member_names(EnumKind kind) {
#define MARLIX_ENUM_BEGIN(E) static const std::vector<std::string_view> names_##E = {
#define MARLIX_ENUM_MEMBER(E, name) #name,
#define MARLIX_ENUM_END(E) };
#include "enums.def"
#undef MARLIX_ENUM_BEGIN
#undef MARLIX_ENUM_MEMBER
#undef MARLIX_ENUM_END
    switch (kind) {
        case EnumKind::MAP_FUNCTION: return names_MAP_FUNCTION;
        case EnumKind::CUMULATIVE_FUNCTIONS: return names_CUMULATIVE_FUNCTIONS;
        case EnumKind::REDUCE_FUNCTION: return names_REDUCE_FUNCTION;
        case EnumKind::APPLY_FUNCTION: return names_APPLY_FUNCTION;
        case EnumKind::GROUPBY_FUNCTIONS: return names_GROUPBY_FUNCTIONS;
    }
    raise_runtime_error(ErrorCode::UNKNOWN_ENUMERATION_OR_CODE, "Marlix Internal Error: unknown enumeration");
}

std::string_view function_name(const FunctionId& f) {
    const auto& names = enum_member_names(f.kind);
    // Number 0 is the __FIRST placeholder. With three members, 3 reads index 2 and 4 gives "?".
    if (f.number < 1 || static_cast<size_t>(f.number) > names.size()) return "?";
    return names[static_cast<size_t>(f.number - 1)];
}

std::string function_text(const FunctionId& f) {
    std::string text(enum_kind_name(f.kind));
    text += ".";
    text += function_name(f);
    return text;
}

}  // namespace marlix
