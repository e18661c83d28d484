// Row predicates that compare one column with a value.

#include "dialects/base/sql_dialect.h"
#include <cmath>

#include "model/errors.h"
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

std::string SQLDialect::generate_row_gt_value_predicate(const std::string& column_name, const Value& value) const {
    std::string name = format_name_cast_to_type(column_name, value.kind_name());
    return "\n            WHERE " + name + "\n            > " + format_value_by_type(value) + "\n            ";
}

std::string SQLDialect::generate_row_lt_value_predicate(const std::string& column_name, const Value& value) const {
    std::string name = format_name_cast_to_type(column_name, value.kind_name());
    return "\n            WHERE " + name + "\n            < " + format_value_by_type(value) + "\n            ";
}

// The rows whose value is none of `values`, each written as a literal of its own type. NOT IN
// is never true for a missing value, so a row whose value is missing is kept by its own test
// unless a missing value is among those left out.
std::string SQLDialect::generate_row_value_not_equals_predicate(const std::string& column_name,
                                                                const Value& values) const {
    if (!values.is_list()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "The values to leave out must be a list, got " + values.kind_name());
    }
    std::vector<std::string> literals;
    bool leave_out_missing = false;
    for (const auto& value : values.items()) {
        if (value.is_null() || (value.is<double>() && std::isnan(value.as<double>()))) {
            leave_out_missing = true;
        } else if (value.is_text() || value.is_number() || value.is<bool>() || value.is<Timestamp>() ||
                   value.is<Date>() || value.is<Timedelta>()) {
            literals.push_back(format_value_by_type(value));
        } else {
            raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                             "Cannot write a label of type " + value.kind_name() + " into SQL: " + value.python_str());
        }
    }
    const std::string quoted = format_name(column_name);
    std::string condition;
    if (literals.empty()) {
        condition = leave_out_missing ? quoted + " IS NOT NULL" : "1 = 1";
    } else {
        const std::string not_in = quoted + " NOT IN (\n                " + join(literals, ", ") + ")";
        condition = leave_out_missing ? not_in : "(" + quoted + " IS NULL OR " + not_in + ")";
    }
    return "\n            WHERE " + condition + "\n            ";
}

// The rows of one group: each key column equal to the key's value at its place, written as a
// literal of its own type; a missing value matches a missing key.
std::string SQLDialect::generate_row_value_equals_group_by_key_predicate(const std::vector<std::string>& by_columns,
                                                                         const Value& lookup_key) const {
    if (!lookup_key.is_list() || lookup_key.items().size() != by_columns.size() || by_columns.empty()) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                          "A group's key needs one value for each of its columns");
    }
    std::vector<std::string> conditions;
    for (size_t i = 0; i < by_columns.size(); ++i) {
        const Value& value = lookup_key.items()[i];
        const std::string quoted = format_name(by_columns[i]);
        if (value.is_null() || (value.is<double>() && std::isnan(value.as<double>()))) {
            conditions.push_back(quoted + " IS NULL");
        } else if (value.is_text() || value.is_number() || value.is<bool>() || value.is<Timestamp>() ||
                   value.is<Date>() || value.is<Timedelta>()) {
            conditions.push_back(quoted + " = " + format_value_by_type(value));
        } else {
            raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                             "Cannot write a key of type " + value.kind_name() + " into SQL: " + value.python_str());
        }
    }
    return "\n            WHERE\n                " + join(conditions, " AND ") + "\n        ";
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
