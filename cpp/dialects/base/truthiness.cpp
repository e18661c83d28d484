// Truth values of a column for pandas' any and all: a missing cell stays missing, since they
// pass over missing values and so do the logical aggregates over a missing truth value.

#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

std::string SQLDialect::generate_truthy_value(const std::string& column_name, const DType& column_type) const {
    return "CASE WHEN " + column_name + " IS NULL THEN NULL ELSE " +
           trim(generate_truthy_bool_expression(column_name, column_type)) + " END";
}

}  // namespace marlix
