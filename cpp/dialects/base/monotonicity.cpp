// The per-row flag of the monotonicity check: each value against the one before it.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using sql_dialect_detail::python_truth;

std::string SQLDialect::generate_monotonic_intermediate(const Value& increasing, const std::string& lag_val_column_name,
                                                        const std::string& column_name) const {
    std::string l = format_name(lag_val_column_name);
    std::string v = format_name(column_name);
    std::string comparison = python_truth(increasing) ? " <= " : " >= ";
    return "\n            CASE\n                WHEN\n                (\n                    " + l + " IS NULL OR\n                    " +
           l + "\n                    " + comparison + "\n                    " + v +
           "\n                )\n                THEN TRUE\n                ELSE FALSE\n            END\n        ";
}

}  // namespace marlix
