// The BigQuery dialect: rows of several inputs stacked (concat along the rows), and the aggregates
// of a pivot's cells.

#include <algorithm>

#include "dialects/base/internal.h"
#include "dialects/bigquery/bigquery_dialect.h"
#include "model/text.h"

namespace marlix {

std::string bigquery_dialect::generate_union_all_query(const std::vector<UnionAllData>& node_data_list,
                                                       const std::vector<std::string>& column_names,
                                                       const std::vector<std::string>& row_labels_column_names,
                                                       const std::string& order_column_name,
                                                       const NamedDTypes& new_dtypes) const {
    // UNION ALL takes a common supertype of each column (INT64 under FLOAT64); a column of
    // objects over one of another dtype would need a type that holds any value.
    std::vector<std::string> wanted(column_names.begin(), column_names.end());
    std::sort(wanted.begin(), wanted.end());
    for (const auto& data : node_data_list) {
        std::vector<std::string> have(data.dtypes.names.begin(), data.dtypes.names.end());
        std::sort(have.begin(), have.end());
        if (have != wanted) {
            raise_runtime_error(ErrorCode::POSTGRES_UNION_ALL_COLUMN_NAME_MISMATCH,
                                "Internal error: node in union has set of column names {" + join(have, ", ") +
                                    "} that are not the same as final column names {" + join(wanted, ", ") + "}");
        }
        for (size_t i = 0; i < data.dtypes.size(); ++i) {
            for (size_t j = 0; j < new_dtypes.size(); ++j) {
                if (new_dtypes.names[j] == data.dtypes.names[i] && new_dtypes.dtypes[j].kind == 'O' &&
                    data.dtypes.dtypes[i].kind != 'O') {
                    raise_not_implemented(not_built_code(), "Marlix Internal Error: BigQuery cannot stack a column of objects on a column of " +
                                                                data.dtypes.dtypes[i].name);
                }
            }
        }
    }
    std::vector<std::string> items = format_names_list(column_names);
    for (const auto& name : row_labels_column_names) items.push_back(format_name(name));
    items.push_back(format_name(order_column_name));
    // Each input's position orders its rows after those of the inputs before it.
    std::vector<std::string> selects;
    for (size_t i = 0; i < node_data_list.size(); ++i) {
        selects.push_back("SELECT " + join(items, ", ") + ", " + std::to_string(i) + " AS " + format_name("_TABLE_ORDER_") +
                          " FROM " + generate_subselect_expression(node_data_list[i].sql));
    }
    return join(selects, " UNION ALL ");
}

std::string bigquery_dialect::count_where(const std::string& condition) const {
    return "COUNTIF(" + condition + ")";
}

std::string bigquery_dialect::value_of_the_row_where(const std::string& value, const std::string& condition) const {
    return "ANY_VALUE(IF(" + condition + ", " + value + ", NULL))";
}

}  // namespace marlix

// The BigQuery dialect: its join forms (the base writes the statement), the probe of rows
// without a partner and the as-of merge.

#include "dialects/base/internal.h"

namespace marlix {

namespace {

bool is_float_dtype(const std::string& dtype) { return to_lower_ascii(dtype).rfind("float", 0) == 0; }

}  // namespace

std::string bigquery_dialect::join_key_condition(const std::string& left_key, const std::string& right_key,
                                                 bool nulls_equal, const std::string& key_dtype) const {
    if (!nulls_equal || sql_dialect_detail::key_holds_no_missing_value(key_dtype)) {
        return SQLDialect::join_key_condition(left_key, right_key, nulls_equal, key_dtype);
    }
    // Two missing keys match, as in pandas' merge: one NULL-safe equality, which BigQuery also
    // takes as the key equality an outer join needs (an OR of two conditions it refuses there).
    return "(" + generate_equal_null_predicate("LEFT_TABLE." + left_key, "RIGHT_TABLE." + right_key, key_dtype) + ")";
}

std::string bigquery_dialect::join_key_group(const std::string& key_copy, const std::string& dtype) const {
    // BigQuery partitions by no FLOAT64: a float key groups by its text, with -0.0 made 0.0
    // first, as pandas matches them.
    if (is_float_dtype(dtype)) return "CAST(" + key_copy + " + 0.0 AS STRING)";
    return key_copy;
}

std::string bigquery_dialect::join_key_order_array(const std::vector<std::pair<std::string, bool>>& parts) const {
    // An INT64 is a sign digit and 19 digits of its value, a negative one shifted by 2**63 in
    // INT64 arithmetic (first by 2**63 - 1, then by 1); a part that is itself such a text comes
    // as it is. A missing part follows only a part no other row shares: it is no digits.
    std::vector<std::string> texts;
    for (const auto& [column, is_text] : parts) {
        texts.push_back(is_text ? "COALESCE(" + column + ", '')"
                                : "COALESCE(IF(" + column + " < 0, CONCAT('0', LPAD(CAST(" + column +
                                      " + 9223372036854775807 + 1 AS STRING), 19, '0')), CONCAT('1', LPAD(CAST(" +
                                      column + " AS STRING), 19, '0'))), '')");
    }
    return "CONCAT(" + join(texts, ", ") + ")";
}

std::string bigquery_dialect::generate_rows_without_partner_probe(
    const std::string& left_node_query, const std::string& right_node_query, const std::vector<std::string>& left_on,
    const std::vector<std::string>& right_on, bool left_rows, bool right_rows, bool nulls_equal,
    const std::optional<std::vector<std::string>>& key_dtypes) const {
    return rows_without_partner_probe(left_node_query, right_node_query, left_on, right_on, left_rows, right_rows,
                                      nulls_equal, key_dtypes, "TRUE");
}

std::string bigquery_dialect::asof_moved_key(const std::string& key, bool later, const Value& tolerance) const {
    if (!tolerance.is<int64_t>() && !tolerance.is<double>() && !tolerance.is<Timedelta>()) {
        raise_not_implemented(ErrorCode::MERGE_OPTION_NOT_IMPLEMENTED,
                              "merge_asof() with a tolerance of " + tolerance.python_str() + " on BigQuery");
    }
    if (!tolerance.is<Timedelta>()) return SQLDialect::asof_moved_key(key, later, tolerance);
    // Rounded down to whole microseconds, the span bounds keys of whole microseconds as it does.
    const int64_t ns = tolerance.as<Timedelta>().ns;
    const int64_t micros = ns / 1000 - (ns % 1000 < 0 ? 1 : 0);
    return key + (later ? " + " : " - ") + "INTERVAL " + std::to_string(micros) + " MICROSECOND";
}

std::string bigquery_dialect::asof_key_distance(const std::string& left_key, const std::string& right_key,
                                                const Value& tolerance, const std::string& key_dtype) const {
    // Times subtract to an INTERVAL, which ABS does not take: their distance is in microseconds.
    const bool of_times = tolerance.is<Timedelta>() || key_dtype.rfind("datetime64", 0) == 0;
    if (!of_times) return SQLDialect::asof_key_distance(left_key, right_key, tolerance, key_dtype);
    return "ABS(UNIX_MICROS(CAST(" + left_key + " AS TIMESTAMP)) - UNIX_MICROS(CAST(" + right_key + " AS TIMESTAMP)))";
}

std::string bigquery_dialect::generate_simple_unpivot(const std::string& input_node_query,
                                                      const std::vector<std::string>& input_query_cols,
                                                      bool transposed) const {
    return cells_picked_by_column_name(input_node_query, input_query_cols, transposed);
}

std::string bigquery_dialect::generate_serialized_dot_product_from_unpivot(const std::string& left_table,
                                                                           const std::string& right_table,
                                                                           bool /*transposed_left*/,
                                                                           bool /*transposed_right*/) const {
    return summed_cell_products(left_table, right_table);
}

std::string bigquery_dialect::generate_dot_product_matrix(const std::string& input_query,
                                                          const std::vector<std::string>& output_columns) const {
    return cell_products_as_frame(input_query, output_columns);
}

std::string bigquery_dialect::generate_stack_columns_command(const std::string& input_query,
        const std::vector<std::string>& kept_column_names, const std::vector<std::string>& result_column_names,
        const Value& source_column_names, const Value& stack_labels, const std::string& label_column_name,
        const std::string& input_order_by, const std::string& result_order_column_name) const {
    return stacked_columns_statement(input_query, kept_column_names, result_column_names, source_column_names,
                                     stack_labels, label_column_name, input_order_by, result_order_column_name);
}

std::string bigquery_dialect::generate_groupby_nth_predicate(const std::string& by, const std::string& order_column,
                                                             const std::vector<int64_t>& n,
                                                             const std::optional<std::string>&) const {
    // GoogleSQL takes QUALIFY only beside a WHERE, GROUP BY or HAVING: WHERE TRUE, which keeps
    // every row, lets the positions be kept in the one read of the source.
    return "WHERE TRUE" + sql_dialect_detail::qualify_nth_clause(by, order_column, n);
}

}  // namespace marlix
