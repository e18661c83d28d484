// String helpers of the PostgreSQL family.

#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

constexpr int64_t kIgnoreCase = 2;  // re.IGNORECASE
constexpr int64_t kMultiline = 8;   // re.MULTILINE
constexpr int64_t kDotAll = 16;     // re.DOTALL

}  // namespace

std::string regex_params(int64_t flags) {
    if (flags == 0) return "c";
    std::string letters = (flags & kIgnoreCase) ? "i" : "c";
    if (flags & kMultiline) letters += "m";
    if (flags & kDotAll) letters += "s";
    return letters;
}



}  // namespace marlix
