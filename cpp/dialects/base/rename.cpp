// The base dialect: the statement that gives some columns of a query new names
// and carries its order column under a new name, every row passing through unchanged.

#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// The new name of `name` in the rename map, or none when the map does not name it. The map's
// keys are database names; a new name may be any label, written as its str() text, as the
// dialect's format_name takes labels.
const Value* renamed_to(const Mapping& renames, const std::string& name) {
    for (size_t i = 0; i < renames.keys.size(); ++i) {
        const Value& key = renames.keys[i];
        if (key.is_text() && key.text() == name) return &renames.values[i];
    }
    return nullptr;
}

}  // namespace

std::string SQLDialect::generate_rename_columns_command(const std::string& input_query,
        const std::vector<std::string>& input_column_names, const std::string& input_order_column_name,
        const Value& column_name_renames, const std::vector<std::string>& original_row_labels_column_names,
        const std::string& result_order_column_name) const {
    if (!column_name_renames.is<Mapping>()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "The column renames must be a mapping, got " + column_name_renames.kind_name());
    }
    const auto& renames = column_name_renames.as<Mapping>();

    std::vector<std::string> names = original_row_labels_column_names;
    names.insert(names.end(), input_column_names.begin(), input_column_names.end());
    std::vector<std::string> columns;
    columns.reserve(names.size());
    for (const auto& name : names) {
        const Value* new_name = renamed_to(renames, name);
        columns.push_back(new_name == nullptr ? format_name(name)
                                              : format_name(name) + " AS " + format_name(new_name->python_str()));
    }

    const std::string select_break = "\n" + std::string(16, ' ');
    const std::string from_break = "\n" + std::string(12, ' ');
    // The order column is always aliased, also under its own name. With no other column it
    // stands alone: a leading comma would not parse.
    std::string select_list = columns.empty() ? "" : join(columns, ", ") + "," + select_break;
    select_list += format_name(input_order_column_name) + " AS " + format_name(result_order_column_name);
    return "SELECT" + select_break + select_list + from_break + "FROM " + generate_subselect_expression(input_query) +
           from_break;
}

}  // namespace marlix
