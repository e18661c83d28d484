// The base dialect's statement that gives each row a new row label held in memory: the input
// joined, on its order column, to an inline table of (order value, label) rows.

#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

const std::string kOrderColumn = "_MARLIX_ROW_NUMBER_";

std::string blanks(size_t count) { return std::string(count, ' '); }

// An order value is a row's position: only an integer can stand for one.
std::string order_value_text(const Value& key) {
    if (key.is<int64_t>()) return std::to_string(key.as<int64_t>());
    if (key.is<uint64_t>()) return std::to_string(key.as<uint64_t>());
    raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                     "A row position must be an integer, got " + key.kind_name() + " " + key.python_str());
}

}  // namespace

std::string SQLDialect::generate_new_row_labels_columns_command(
    const std::vector<std::string>& new_row_label_column_names, const std::vector<std::string>& column_names,
    const std::string& input_node_sql, const Value& new_row_labels,
    const std::optional<DType>& labels_dtype) const {
    if (new_row_label_column_names.size() > 1) {
        raise_not_implemented(ErrorCode::POSTGRES_NEW_ROW_LABELS_MULTIPLE_COLUMNS,
                              "Marlix Internal Error: cannot create multiindex from python objects");
    }
    // No name at all is an index error, as indexing an empty list is.
    const std::string label = format_name(new_row_label_column_names.at(0));
    const std::string order = format_name(kOrderColumn);

    std::vector<std::string> left_columns;
    for (const auto& name : column_names) left_columns.push_back("LEFT_TABLE." + format_name(name));

    std::vector<std::vector<std::string>> rows;
    if (new_row_labels.is<Mapping>()) {
        const Mapping& labels = new_row_labels.as<Mapping>();
        for (size_t i = 0; i < labels.keys.size(); ++i) {
            rows.push_back({order_value_text(labels.keys[i]), format_value_by_type(labels.values[i])});
        }
    } else if (!new_row_labels.is_null()) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "New row labels must be a mapping, got " + new_row_labels.kind_name());
    }
    // Without labels the inline table holds one row that matches no position, so the
    // statement stays valid and keeps no row; its label is typed as the labels are, for a
    // key compared with it later (an untyped NULL is text to PostgreSQL).
    if (rows.empty()) rows.push_back({"CAST(NULL AS BIGINT)", labels_dtype ? generate_typed_null(*labels_dtype) : "NULL"});

    std::string sql = "\n" + blanks(16) + "SELECT\n" + blanks(20) + "LEFT_TABLE." + order + ",\n" + blanks(20) +
                      "RIGHT_TABLE." + label;
    // A frame with no data columns selects the order and label columns alone.
    if (!left_columns.empty()) sql += ",\n" + blanks(20) + join(left_columns, ", ");
    sql += "\n" + blanks(16) + "FROM (" + input_node_sql + ") AS LEFT_TABLE\n" + blanks(16) + "INNER JOIN (\n" +
           blanks(20) + "SELECT\n" + blanks(24) + "_ROW_ORDER_VALS_,\n" + blanks(24) + label + "\n" + blanks(20) +
           "FROM " + values_table(rows, "RIGHT_TABLE", {"_ROW_ORDER_VALS_", label}) + "\n" + blanks(16) +
           ") AS RIGHT_TABLE\n" +
           blanks(16) + "ON\n" + blanks(20) + "LEFT_TABLE." + order + " =\n" + blanks(24) +
           "RIGHT_TABLE._ROW_ORDER_VALS_\n" + blanks(12);
    return sql;
}

}  // namespace marlix
