// Redshift's forms of join predicates.

#include "dialects/redshift/redshift_dialect.h"
#include "model/text.h"

#include <cstdint>
#include <limits>

namespace marlix {

std::string redshift_dialect::generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                                            const std::string&) const {
    // Never NULL: a missing value beside a present one is unequal (a predicate of NULL would
    // read as neither equal nor unequal, and NOT of it would drop the row).
    return "COALESCE(" + lhs + " = " + rhs + ", " + lhs + " IS NULL AND " + rhs + " IS NULL)";
}

// Each order value is shifted to be non-negative (in a decimal wide enough for every BIGINT) and
// written in 20 digits, so that the texts compare as the tuples of values; a key that is itself
// such a text comes as it is. A missing value comes only after a part that no other row shares
// (a row without a partner), where it decides nothing: it is written as no digits.
std::string redshift_dialect::join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const {
    const std::string shift = std::to_string(static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1);
    std::vector<std::string> texts;
    for (const auto& [column, is_text] : parts) {
        texts.push_back(is_text ? "COALESCE(" + column + ", '')"
                                : "COALESCE(LPAD(CAST(CAST(" + column + " AS DECIMAL(20, 0)) + CAST(" + shift +
                                      " AS DECIMAL(20, 0)) AS VARCHAR(20)), 20, '0'), '')");
    }
    return "(" + join(texts, " || ") + ")";
}

}  // namespace marlix
