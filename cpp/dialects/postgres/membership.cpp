// The PostgreSQL family: the expressions of isin. PostgreSQL has neither variants nor
// ARRAY_CONTAINS; an IN list over typed literals says the same, and is never missing.

#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

std::string postgres_dialect::generate_isin_collection_expression(const std::string& column_name,
                                                                  const DType& column_type, const Value& values) const {
    const IsinLiterals isin = isin_literals(column_type, values);
    const std::string quoted = format_name(column_name);
    const std::string missing = quoted + " IS NULL";
    if (isin.literals.empty()) return isin.look_for_null ? missing : "FALSE";
    const std::string present = quoted + " IS NOT NULL AND " + quoted + " IN (" + join(isin.literals, ", ") + ")";
    return isin.look_for_null ? "((" + present + ") OR " + missing + ")" : "(" + present + ")";
}

std::string postgres_dialect::generate_dataframe_isin_series(const std::string& column_name) const {
    return "COALESCE(" + format_name(column_name) + " = " + format_name("_MARLIX_ISIN_VALUES_") + ", FALSE)";
}

std::string postgres_dialect::generate_dataframe_isin_dataframe(const std::string& column_name) const {
    return "COALESCE(" + format_name(column_name + "_isin_left") + " = " + format_name(column_name + "_isin_right") +
           ", FALSE)";
}

}  // namespace marlix
