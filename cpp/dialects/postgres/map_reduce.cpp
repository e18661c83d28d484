// The PostgreSQL family: the statements that reduce a frame, each column to one value (one
// row in all) or each row to one value (one column, the input's rows kept).

#include <stdexcept>

#include "dialects/base/internal.h"
#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

const std::string kOrderColumn = "_MARLIX_ROW_NUMBER_";
const std::string kRowLabelsColumn = "_MARLIX_ROW_LABELS_";
const std::string kOtherColumnId = "_MARLIX_AGG_OTHER_COL_ID_";
const std::string kOtherColumnName = "_MARLIX_AGG_OTHER_COL_";

std::optional<REDUCE_FUNCTION> reduce_member(const Value& function) {
    if (!function.is<FunctionId>()) return std::nullopt;
    const FunctionId& f = function.as<FunctionId>();
    if (f.kind != EnumKind::REDUCE_FUNCTION) return std::nullopt;
    return static_cast<REDUCE_FUNCTION>(f.number);
}

std::string function_text_of(const Value& function) {
    return function.is<FunctionId>() ? function_text(function.as<FunctionId>()) : function.python_str();
}

// The number of the row's values that are present.
std::string present_count(const std::vector<std::string>& quoted_columns) {
    if (quoted_columns.empty()) return "0";
    std::vector<std::string> present;
    for (const auto& column : quoted_columns) present.push_back("CASE WHEN " + column + " IS NULL THEN 0 ELSE 1 END");
    return join(present, " + ");
}

// A row's sum or product, missing when the row holds fewer values than the `min_count`
// option of `params_list` asks for.
std::string with_row_min_count(const std::string& reduction, const std::vector<std::string>& quoted_columns,
                               const Value& params_list) {
    if (!params_list.is<Mapping>()) return reduction;
    const Mapping& options = params_list.as<Mapping>();
    for (size_t i = 0; i < options.keys.size(); ++i) {
        const Value& value = options.values[i];
        if (!options.keys[i].is_text() || options.keys[i].text() != "min_count" || value.is_null()) continue;
        int64_t min_count = value.to_int64();
        if (min_count <= 0) return reduction;
        return "CASE WHEN " + present_count(quoted_columns) + " >= " + std::to_string(min_count) + " THEN " +
               reduction + " END";
    }
    return reduction;
}

}  // namespace

std::string postgres_dialect::generate_column_wise_reduce_node_command(const Value& function,
        const std::vector<std::string>& labels_to_apply_over, const std::string& input_node_sql,
        const Value& percentile, const Value& params_list, std::optional<int64_t> other_col_id,
        const std::optional<std::string>& input_order_column_name) const {
    // Each column is its own test, which stops at the row that settles it: one aggregate would
    // read every row for every column however early each is settled. Each test repeats the
    // input's text, so a wide frame keeps the one aggregate. Where each test reads whole rows,
    // one test a column reads the table once for every column no row settles.
    constexpr size_t kMostColumnsTestedApart = 16;
    const size_t most_apart = tests_read_their_columns_alone() ? kMostColumnsTestedApart : 1;
    if (!labels_to_apply_over.empty() && labels_to_apply_over.size() <= most_apart && !other_col_id) {
        const std::string input_rows = generate_subselect_expression(input_node_sql);
        std::vector<std::string> tests = {"0 AS " + format_name(kOrderColumn), "0 AS " + format_name(kRowLabelsColumn)};
        for (const auto& name : labels_to_apply_over) {
            const std::string quoted = format_name(name);
            const auto test = settled_by_first_row(function, quoted, input_rows);
            if (!test) break;
            tests.push_back(*test + " AS " + quoted);
        }
        if (tests.size() == labels_to_apply_over.size() + 2) return "SELECT " + join(tests, ", ");
    }
    if (!labels_to_apply_over.empty() && !other_col_id) {
        if (auto settled = settled_by_first_rows_or_one_pass(function, labels_to_apply_over, input_node_sql)) {
            return *settled;
        }
    }
    std::vector<std::string> items = {"MIN(0) AS " + format_name(kOrderColumn),
                                      "MIN(0) AS " + format_name(kRowLabelsColumn)};
    std::optional<std::string> other_operand;
    if (other_col_id) {
        int64_t position = *other_col_id;
        if (position < 0 || static_cast<size_t>(position) >= labels_to_apply_over.size()) {
            raise(ExceptionKind::Index, ErrorCode::REDUCE_NODE_OTHER_COLUMN_OUT_OF_RANGE, "list index out of range");
        }
        const std::string& other_name = labels_to_apply_over[static_cast<size_t>(position)];
        other_operand = format_name(other_name);
        items.push_back("MIN(" + std::to_string(position) + ") AS\n" + std::string(18, ' ') +
                        format_name(kOtherColumnId));
        items.push_back("MIN(" + text_literal(other_name) + ") AS\n" + std::string(18, ' ') +
                        format_name(kOtherColumnName));
    }
    // Order-dependent reductions (a concatenation) follow the input's rows in their order.
    const std::string order = format_name(input_order_column_name.value_or(kOrderColumn));
    const std::string pad = "\n" + std::string(12, ' ');
    std::vector<std::string> windows;
    for (const auto& name : labels_to_apply_over) {
        std::string quoted = format_name(name);
        // A reduction a dialect of the family takes as a window is read from its column.
        if (auto window = other_operand ? std::nullopt
                                        : windowed_reduction(function, quoted, percentile, params_list, {}, order, std::nullopt)) {
            const std::string column = sql_dialect_detail::window_column(*this, windows.size());
            windows.push_back(*window + " AS " + column);
            items.push_back(pad + "MIN(" + column + ")" + pad + "AS " + quoted + pad);
            continue;
        }
        std::string operand = quoted;
        if (auto centred = other_operand ? std::nullopt : centred_operand(function, quoted, {})) {
            operand = sql_dialect_detail::window_column(*this, windows.size());
            windows.push_back(*centred + " AS " + operand);
        }
        items.push_back(pad +
                        generate_reduction_column_transformation(function, operand, percentile, params_list,
                                                                 other_operand, order) +
                        pad + "AS " + quoted + pad);
    }
    return "SELECT " + join(items, ", ") + " FROM " +
           generate_subselect_expression(sql_dialect_detail::with_windows(*this, input_node_sql, windows));
}

std::optional<std::string> postgres_dialect::row_wise_reduce_expression(const std::vector<std::string>& quoted_columns,
                                                                        const Value& function,
                                                                        const Value& params_list) const {
    std::optional<REDUCE_FUNCTION> member = reduce_member(function);
    if (!member) return std::nullopt;
    const std::string cols = join(quoted_columns, ",");
    // A row of no values is NaN to pandas: a bare NULL would be fetched as no number at all.
    const std::string no_values = generate_typed_null(float64_dtype());
    switch (*member) {
        case REDUCE_FUNCTION::COUNT_UNIQUE_INCLUDING_NULL:
        case REDUCE_FUNCTION::COUNT_UNIQUE_EXCLUDING_NULL: {
            if (quoted_columns.empty()) return std::string("0");
            // The row's values as a one-column table: DISTINCT compares them as pandas'
            // nunique does, and a missing value counts once when it is asked to count.
            std::vector<std::string> rows;
            for (const auto& column : quoted_columns) rows.push_back("(" + column + ")");
            std::string value = format_name("_MARLIX_VALUE_");
            std::string count = "COUNT(DISTINCT " + value + ")";
            if (*member == REDUCE_FUNCTION::COUNT_UNIQUE_INCLUDING_NULL) {
                count += " + CASE WHEN COUNT(*) > COUNT(" + value + ") THEN 1 ELSE 0 END";
            }
            return "(SELECT " + count + " FROM (VALUES " + join(rows, ", ") + ") AS " +
                   format_name("_MARLIX_ROW_VALUES_") + "(" + value + "))";
        }
        case REDUCE_FUNCTION::MIN:
            // LEAST and GREATEST pass over missing values; no values leave the row missing.
            return quoted_columns.empty() ? no_values : "LEAST(" + cols + ")";
        case REDUCE_FUNCTION::MAX:
            return quoted_columns.empty() ? no_values : "GREATEST(" + cols + ")";
        case REDUCE_FUNCTION::SUM: {
            // pandas skips missing values in a row's sum; a row of missing values sums to 0.
            if (quoted_columns.empty()) return with_row_min_count("0", quoted_columns, params_list);
            std::vector<std::string> terms;
            for (const auto& column : quoted_columns) terms.push_back("COALESCE(" + column + ", 0)");
            return with_row_min_count(join(terms, " + "), quoted_columns, params_list);
        }
        case REDUCE_FUNCTION::PROD: {
            // Missing values are passed over; a row with none multiplies to 1.
            if (quoted_columns.empty()) return with_row_min_count("1", quoted_columns, params_list);
            std::vector<std::string> factors;
            for (const auto& column : quoted_columns) factors.push_back("COALESCE(" + column + ", 1)");
            return with_row_min_count(join(factors, " * "), quoted_columns, params_list);
        }
        case REDUCE_FUNCTION::COUNT:
            return present_count(quoted_columns);
        case REDUCE_FUNCTION::MEAN:
        case REDUCE_FUNCTION::MEDIAN:
        case REDUCE_FUNCTION::STANDARD_DEVIATION:
        case REDUCE_FUNCTION::VARIANCE:
        case REDUCE_FUNCTION::SEM:
        case REDUCE_FUNCTION::SKEW:
        case REDUCE_FUNCTION::KURTOSIS:
        case REDUCE_FUNCTION::PERCENTILE: {
            // The statistic of a column, taken over the row's values made into a column of
            // their own: the same answer, missing values passed over, as down a column. A
            // row's quantile takes its fraction from the option "percentile".
            if (quoted_columns.empty()) return no_values;
            std::vector<std::string> rows;
            for (const auto& column : quoted_columns) rows.push_back("(" + column + ")");
            std::string value = format_name("_MARLIX_ROW_VALUE_");
            Value percentile;
            if (*member == REDUCE_FUNCTION::PERCENTILE) {
                if (const Value* option = pg_family::keyword_option(params_list, "percentile")) percentile = *option;
            }
            return "(SELECT " +
                   generate_reduction_column_transformation(function, value, percentile, params_list, std::nullopt,
                                                            std::nullopt) +
                   " FROM (VALUES " + join(rows, ", ") + ") AS " + format_name("_MARLIX_ROW_VALUES_") + "(" + value +
                   "))";
        }
        case REDUCE_FUNCTION::LOGICAL_OR:
        case REDUCE_FUNCTION::LOGICAL_AND: {
            // The columns hold truth values, missing where the cell is missing. SQL's
            // three-valued OR and AND pass over a missing operand unless it decides the row,
            // which is pandas' skipping of missing values; a row with no values decides
            // nothing and takes the empty answer, False for any and True for all.
            bool is_or = *member == REDUCE_FUNCTION::LOGICAL_OR;
            std::string empty = is_or ? "FALSE" : "TRUE";
            if (quoted_columns.empty()) return empty;
            return "COALESCE(" + join(quoted_columns, is_or ? " OR " : " AND ") + ", " + empty + ")";
        }
        default:
            return std::nullopt;
    }
}

std::string postgres_dialect::generate_row_wise_reduce_node_command(const std::vector<std::string>& input_column_names,
        const std::vector<DType>& input_column_types, const Value& function, const std::string& input_node_sql,
        const std::string& order_and_labels_column_strings, const std::string& result_column_name,
        const Value& params_list) const {
    std::optional<std::string> expression =
        row_wise_reduce_expression(row_wise_operands(input_column_names, input_column_types), function, params_list);
    if (!expression) {
        raise_value_error(ErrorCode::POSTGRES_ROW_WISE_REDUCE_INVALID_FUNCTION,
                          "Cannot execute row-wise reduce function " + function_text_of(function));
    }
    return "SELECT " + order_and_labels_column_strings + ", " + *expression + " AS " + format_name(result_column_name) +
           " FROM " + generate_subselect_expression(input_node_sql);
}

std::vector<std::string> postgres_dialect::row_wise_operands(const std::vector<std::string>& input_column_names,
                                                             const std::vector<DType>& input_column_types) const {
    std::vector<std::string> operands = format_names_list(input_column_names);
    if (input_column_types.size() != operands.size()) return operands;
    for (size_t i = 0; i < operands.size(); ++i) {
        if (input_column_types[i].is_float()) operands[i] = generate_null_if_nan(operands[i]);
    }
    return operands;
}

std::string postgres_dialect::generate_row_wise_reduce_expression(
    const std::vector<std::string>& input_column_names, const Value& function, const Value& params_list,
    const std::optional<std::vector<DType>>& input_column_types) const {
    std::optional<std::string> expression = row_wise_reduce_expression(
        row_wise_operands(input_column_names, input_column_types.value_or(std::vector<DType>{})), function, params_list);
    if (!expression) {
        raise_value_error(ErrorCode::POSTGRES_ROW_WISE_REDUCE_INVALID_FUNCTION,
                          "Cannot execute row-wise reduce function " + function_text_of(function));
    }
    return *expression;
}

std::vector<std::string> postgres_dialect::generate_map_column_expressions(
    const std::vector<std::string>& labels_to_apply_over, int64_t n) const {
    std::vector<std::string> expressions;
    if (labels_to_apply_over.empty()) return expressions;
    const std::string array = format_name(labels_to_apply_over.front());
    const std::string pad12 = "\n            ";
    const std::string pad16 = "\n                ";
    for (int64_t i = 0; i < n; ++i) {
        // Arrays count from 1 (DuckDB's lists too).
        expressions.push_back(pad12 + "CASE WHEN COALESCE(ARRAY_LENGTH(" + array + ", 1), 0)>" + std::to_string(i) +
                              pad16 + "THEN (" + array + ")[" + std::to_string(i + 1) + "]::TEXT" + pad16 +
                              "ELSE NULL END" + pad12);
    }
    return expressions;
}

}  // namespace marlix
