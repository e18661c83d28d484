// Row predicates that compare one column with a value.

#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

std::string SQLDialect::generate_row_ge_value_predicate(const std::string& column_name, const Value& value) const {
    std::string name = format_name_cast_to_type(column_name, value.kind_name());
    std::string literal = format_value_by_type(value);
    return "\n            WHERE " + name + "\n            >= " + literal + "\n            ";
}

std::string SQLDialect::generate_row_le_value_predicate(const std::string& column_name, const Value& value) const {
    std::string name = format_name_cast_to_type(column_name, value.kind_name());
    std::string literal = format_value_by_type(value);
    return "\n            WHERE " + name + "\n            <= " + literal + "\n            ";
}

// Each comparison casts the column by the type of its own bound.
std::string SQLDialect::generate_row_between_inclusive_predicate(const std::string& column_name,
                                                                 const Value& value_start,
                                                                 const Value& value_stop) const {
    std::string start = format_value_by_type(value_start);
    std::string stop = format_value_by_type(value_stop);
    return "\n            WHERE " + format_name_cast_to_type(column_name, value_stop.kind_name()) + "\n            <= " +
           stop + "\n            AND " + format_name_cast_to_type(column_name, value_start.kind_name()) +
           "\n            >= " + start + "\n            ";
}

}  // namespace marlix
