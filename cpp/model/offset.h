#pragma once
// A pandas date offset as the dialects see it.

#include <cstdint>
#include <optional>
#include <string>

namespace marlix {

struct Offset {
    int64_t n = 1;                         // the multiple
    std::optional<std::string> rule_code;  // "D", "W-SUN", "Q-DEC", "A-DEC", "MS", ...; empty when pandas has none
    std::string freqstr;                   // the multiple and the rule code, as pandas writes it ("3D")
    std::string text;                      // str(offset), used in messages
    std::string type_name;                 // the pandas class name ("Day", "MonthEnd", "DateOffset")
    bool is_tick = false;                  // a fixed-length offset (Day and shorter)
    int64_t nanos = 0;                     // its length in nanoseconds, for ticks
};

}  // namespace marlix
