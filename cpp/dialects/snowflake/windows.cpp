// Snowflake: running first and last values, the percentage change, the length of an array, the
// parts of a split text and the masked value of a column.

#include "dialects/snowflake/snowflake_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// Builds Snowflake SQL fragments as text, for a caller to place in a larger statement. The two
// window expressions and the default form of the percentage change order rows by the same
// row-number column, so the input relation must expose it under exactly this name. Column names go
// through format_name before they enter the text, while predicates, partition clauses and a given
// order clause are inserted as they come and must already be valid SQL.
constexpr const char* kOrderColumn = "_MARLIX_ROW_NUMBER_";

}  // namespace

std::string snowflake_dialect::generate_groupby_window_first_expression(const std::string& formatted_col,
                                                                        const std::string& partition_by_clause) const {
    // The frame grows from the start of the partition to the current row, so rows before the first
    // non-null value get NULL and later ones get that value. For NULL, 5, 7 the results are NULL,
    // 5, 5.
    return "\n            FIRST_VALUE(" + formatted_col + ")\n            IGNORE NULLS\n            OVER (\n                " +
           partition_by_clause + "\n                ORDER BY " + format_name(kOrderColumn) +
           "\n                ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW\n            )";
}

std::string snowflake_dialect::generate_groupby_window_last_expression(const std::string& formatted_col,
                                                                       const std::string& partition_by_clause) const {
    // The frame runs from the current row to the end of the partition, so each row sees the last
    // non-null value at or after it. For 5, 7, NULL the results are 7, 7, NULL.
    return "\n            LAST_VALUE(" + formatted_col + ")\n            IGNORE NULLS\n            OVER (\n                " +
           partition_by_clause + "\n                ORDER BY " + format_name(kOrderColumn) +
           "\n                ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING\n            )";
}

std::string snowflake_dialect::generate_pct_change(const std::string& column_name, int64_t periods,
                                                   const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    // A given order_by is used as finished SQL and is not quoted here; only the fallback column is
    // formatted.
    const std::string order = order_by ? *order_by : format_name(kOrderColumn);
    // LAG yields NULL for the first rows that have no row that many periods before them, and their
    // change is then NULL as well. With periods 1, the values 100 and 110 give NULL and 110 / 100
    // - 1 = 0.1.
    const std::string earlier =
        "LAG(" + column + ", " + std::to_string(periods) + ") OVER (\n            ORDER BY " + order + "\n            )";
    // Snowflake's division by zero is an error: the dialect's division writes pandas' answer
    // (an infinity, or NaN for 0 / 0) for a zero earlier value.
    return "(" + generate_division("CAST(" + column + " AS DOUBLE)", "CAST(" + earlier + " AS DOUBLE)") + " - 1)";
}

std::string snowflake_dialect::generate_list_length(const std::string& list_expression) const {
    return "ARRAY_SIZE(" + list_expression + ")";
}

std::vector<std::string> snowflake_dialect::generate_map_column_expressions(
    const std::vector<std::string>& labels_to_apply_over, int64_t n) const {
    // Only the first label is read, and it names the array column. Each expression extracts one
    // position, so n = 2 gives expressions for indexes 0 and 1, and n of zero or less gives an
    // empty list.
    std::vector<std::string> expressions;
    if (labels_to_apply_over.empty()) return expressions;
    // The array column is quoted: bare, Snowflake would look for its upper-case name.
    const std::string array = format_name(labels_to_apply_over.front());
    for (int64_t i = 0; i < n; ++i) {
        const std::string index = std::to_string(i);
        // A row whose array is shorter than the others gets NULL for the positions it lacks. GET
        // returns a VARIANT, so the cast to STRING is what makes the result plain text.
        expressions.push_back("\n            IFF(ARRAY_SIZE(" + array + ")>" + index + ",\n                GET(" + array +
                              "," + index + ")::STRING,\n                NULL)\n            ");
    }
    return expressions;
}

std::optional<std::string> snowflake_dialect::generate_pandas_mask(const std::string& binary_pred_str,
                                                                   const std::string& dbcolumn,
                                                                   const Value& value_dict,
                                                                   bool upcast_to_object) const {
    const std::string column = format_name(dbcolumn);
    // A null value_dict means masking with NULL, which needs no lookup by column. A predicate that
    // evaluates to NULL takes the ELSE branch, so that row keeps its value.
    if (value_dict.is_null()) return "CASE WHEN " + binary_pred_str + " THEN NULL ELSE " + column + " END";
    const Value* replacement = nullptr;
    if (value_dict.is<Mapping>()) {
        const Mapping& map = value_dict.as<Mapping>();
        for (size_t i = 0; i < map.keys.size(); ++i) {
            // Keys are compared by their Python text, so an integer key 1 matches a column named
            // 1. The loop does not stop at a match, so the last matching key wins.
            if (map.keys[i].python_str() == dbcolumn) replacement = &map.values[i];
        }
    }
    // This covers both a mapping without the column and a value_dict that is neither null nor a
    // mapping.
    if (!replacement) {
        raise(ExceptionKind::Key, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "No replacement value for the column " + py_str_repr(dbcolumn));
    }
    // The replacement keeps its own type; a column that becomes object holds both kinds.
    const std::string variant = upcast_to_object ? "::VARIANT" : "";
    // Both branches get the same cast, because a CASE has one result type and would otherwise try
    // to coerce the replacement and the column to each other.
    return "CASE WHEN " + binary_pred_str + " THEN " + format_value(*replacement) + variant + " ELSE " + column +
           variant + " END";
}

std::string snowflake_dialect::generate_category_list_object(const std::string& column_name,
                                                             const Value& category_list) const {
    // Code -1 means that the value has no category; it stays the whole expression when the
    // category list is empty.
    std::string code = "-1";
    // The list test comes first so that items() is read only on a list. A single value that is not
    // a list counts as a list of one.
    if (!category_list.is_list() || !category_list.items().empty()) {
        std::vector<std::string> items;
        if (category_list.is_list()) {
            for (const auto& item : category_list.items()) items.push_back(format_value(item));
        } else {
            items.push_back(format_value(category_list));
        }
        // ARRAY_POSITION counts from 0 and returns NULL when nothing matches, which COALESCE turns
        // into -1. With categories a and b, the value b gives 1 and z gives -1. TO_VARIANT is
        // needed because ARRAY_POSITION searches for a VARIANT.
        code = "COALESCE(ARRAY_POSITION(TO_VARIANT(" + format_name(column_name) + "), ARRAY_CONSTRUCT(" +
               join(items, ", ") + ")), -1)";
    }
    return json_object_function() + "('_marlix_category', " + code + ")";
}

}  // namespace marlix
