#pragma once
// C++ mirrors of the operation enumerations (numbers from 1, as in Python).

#include <string_view>
#include <vector>

namespace marlix {

#define MARLIX_ENUM_BEGIN(E) enum class E : int { E##__FIRST = 0,
#define MARLIX_ENUM_MEMBER(E, name) name,
#define MARLIX_ENUM_END(E) };
#include "enums.def"
#undef MARLIX_ENUM_BEGIN
#undef MARLIX_ENUM_MEMBER
#undef MARLIX_ENUM_END

// Which enumeration a function argument belongs to: several dialect operations take a
// member of any of them.
enum class EnumKind { MAP_FUNCTION, CUMULATIVE_FUNCTIONS, REDUCE_FUNCTION, APPLY_FUNCTION, GROUPBY_FUNCTIONS };

// A member of any of the five enumerations.
struct FunctionId {
    EnumKind kind;
    int number;

    bool is(MAP_FUNCTION m) const { return kind == EnumKind::MAP_FUNCTION && number == static_cast<int>(m); }
    bool is(CUMULATIVE_FUNCTIONS m) const {
        return kind == EnumKind::CUMULATIVE_FUNCTIONS && number == static_cast<int>(m);
    }
    bool is(REDUCE_FUNCTION m) const { return kind == EnumKind::REDUCE_FUNCTION && number == static_cast<int>(m); }
    bool is(APPLY_FUNCTION m) const { return kind == EnumKind::APPLY_FUNCTION && number == static_cast<int>(m); }
    bool is(GROUPBY_FUNCTIONS m) const {
        return kind == EnumKind::GROUPBY_FUNCTIONS && number == static_cast<int>(m);
    }
    bool operator==(const FunctionId&) const = default;
};

inline FunctionId function_id(MAP_FUNCTION m) { return {EnumKind::MAP_FUNCTION, static_cast<int>(m)}; }
inline FunctionId function_id(CUMULATIVE_FUNCTIONS m) { return {EnumKind::CUMULATIVE_FUNCTIONS, static_cast<int>(m)}; }
inline FunctionId function_id(REDUCE_FUNCTION m) { return {EnumKind::REDUCE_FUNCTION, static_cast<int>(m)}; }
inline FunctionId function_id(APPLY_FUNCTION m) { return {EnumKind::APPLY_FUNCTION, static_cast<int>(m)}; }
inline FunctionId function_id(GROUPBY_FUNCTIONS m) { return {EnumKind::GROUPBY_FUNCTIONS, static_cast<int>(m)}; }

std::string_view enum_kind_name(EnumKind kind);
// Member names of one enumeration, in declaration order (index 0 is member number 1).
const std::vector<std::string_view>& enum_member_names(EnumKind kind);
// "GROUPBY_FUNCTIONS.MEDIAN", the text form Python gives a member.
std::string function_text(const FunctionId& f);
// The member's name ("str_lower", "SUM").
std::string_view function_name(const FunctionId& f);

}  // namespace marlix
