// Redshift's forms of join predicates.

#include "dialects/redshift/redshift_dialect.h"

namespace marlix {

std::string redshift_dialect::generate_equal_null_predicate(const std::string& lhs, const std::string& rhs,
                                                            const std::string&) const {
    return "(" + lhs + " = " + rhs + " OR (" + lhs + " IS NULL AND " + rhs + " IS NULL))";
}

}  // namespace marlix
