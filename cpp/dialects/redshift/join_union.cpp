// Redshift's forms of join predicates.

#include "dialects/postgres/support.h"
#include "dialects/redshift/redshift_dialect.h"

namespace marlix {

std::string redshift_dialect::generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                                            const std::string&) const {
    // Never NULL: a missing value beside a present one is unequal (a predicate of NULL would
    // read as neither equal nor unequal, and NOT of it would drop the row).
    return "COALESCE(" + lhs + " = " + rhs + ", " + lhs + " IS NULL AND " + rhs + " IS NULL)";
}

std::string redshift_dialect::join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const {
    return pg_family::key_order_text(parts);
}

}  // namespace marlix
