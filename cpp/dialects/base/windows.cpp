// The base dialect: running, rolling and expanding windows, and the values some rows away in
// the row order, in portable SQL.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

std::string when(const std::string& condition, const std::string& expression) {
    return "CASE WHEN " + condition + " THEN " + expression + " END";
}


int64_t whole_option(const Value& options, std::string_view key, int64_t absent) {
    const Value* entry = sql_dialect_detail::option_entry(options, key);
    if (!entry) return absent;
    if (entry->is<bool>() || !(entry->is<int64_t>() || entry->is<uint64_t>())) {
        raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                         "The window option " + std::string(key) + " must be a whole number, got " + entry->python_str());
    }
    return entry->to_int64();
}

// Which running aggregate a cumulative function stands for, or "" for none.
std::string running_aggregate(const Value& function) {
    if (!function.is<FunctionId>()) return "";
    const FunctionId& id = function.as<FunctionId>();
    if (id.is(CUMULATIVE_FUNCTIONS::SUM) || id.is(GROUPBY_FUNCTIONS::CUMSUM)) return "SUM";
    if (id.is(CUMULATIVE_FUNCTIONS::PROD) || id.is(GROUPBY_FUNCTIONS::CUMPROD)) return "PROD";
    if (id.is(CUMULATIVE_FUNCTIONS::MAX) || id.is(GROUPBY_FUNCTIONS::CUMMAX)) return "MAX";
    if (id.is(CUMULATIVE_FUNCTIONS::MIN) || id.is(GROUPBY_FUNCTIONS::CUMMIN)) return "MIN";
    return "";
}

}  // namespace

std::string SQLDialect::row_away(const std::string& quoted_column, int64_t periods, const std::string& order,
                                 const std::string& default_value) const {
    const int64_t distance = periods < 0 ? -periods : periods;
    return std::string(periods < 0 ? "LEAD(" : "LAG(") + quoted_column + ", " + std::to_string(distance) +
           (default_value.empty() ? "" : ", " + default_value) + ") OVER (ORDER BY " + order + ")";
}

std::string SQLDialect::generate_window_function(const Value& function, const std::string& col, bool skipna,
        std::optional<int64_t> window, std::optional<bool> non_numeric_col, std::optional<bool> expanding,
        const std::optional<std::vector<std::string>>& partition_by, const Value&, const Value& agg_kwargs,
        const std::optional<std::string>& other_col, const std::optional<std::string>& order_by) const {
    const std::string column = format_name(col);
    std::string partition;
    if (partition_by && !partition_by->empty()) partition = "PARTITION BY " + join(format_names_list(*partition_by), ",") + " ";
    const std::string order =
        "ORDER BY " + (order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column)));
    const bool is_expanding = expanding.value_or(false);

    if (!is_expanding && !(window && *window != 0)) {
        const std::string aggregate = running_aggregate(function);
        if (aggregate.empty()) {
            raise_runtime_error(ErrorCode::POSTGRES_WINDOW_UNKNOWN_FUNCTION, "Unknown function " + function.python_str());
        }
        const std::string over = " OVER (" + partition + order + " ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)";
        const std::string running = running_window_value(aggregate, column, over, agg_kwargs);
        // pandas skips a missing value (its own row stays missing); without skipping, every
        // row from the first missing value on is missing.
        if (skipna) return "CASE WHEN " + column + " IS NULL THEN NULL ELSE " + running + " END";
        return "CASE WHEN COUNT(*)" + over + " > COUNT(" + column + ")" + over + " THEN NULL ELSE " + running + " END";
    }

    if (!function.is_text()) {
        raise_runtime_error(ErrorCode::POSTGRES_WINDOW_UNKNOWN_FUNCTION, "Unknown function " + function.python_str());
    }
    std::string frame;
    int64_t min_periods = 0;
    if (is_expanding) {
        frame = "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW";
        min_periods = window.value_or(1);
    } else {
        const int64_t size = *window;
        if (size < 1) {
            raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                              "A rolling window must hold at least one row, got " + std::to_string(size));
        }
        // A centred window puts (size - 1) // 2 rows after the current one, as pandas does.
        const Value* center = sql_dialect_detail::option_entry(agg_kwargs, "center");
        const int64_t following = center && sql_dialect_detail::python_truth(*center) ? (size - 1) / 2 : 0;
        const int64_t preceding = size - 1 - following;
        frame = "ROWS BETWEEN " + std::to_string(preceding) + " PRECEDING AND " +
                (following ? std::to_string(following) + " FOLLOWING" : std::string("CURRENT ROW"));
        min_periods = whole_option(agg_kwargs, "min_periods", size);
    }
    const std::string over = " OVER (" + partition + order + " " + frame + ")";
    const int64_t ddof = whole_option(agg_kwargs, "ddof", 1);
    return framed_window_value(function.text(), column, over, min_periods, ddof, !non_numeric_col.value_or(false), other_col);
}

std::string SQLDialect::running_window_value(const std::string& aggregate, const std::string& column,
                                             const std::string& over, const Value& agg_kwargs) const {
    if (aggregate == "PROD") return running_product(column, over, agg_kwargs);
    return aggregate + "(" + column + ")" + over;
}

std::string SQLDialect::framed_window_value(const std::string& op, const std::string& column, const std::string& over,
                                            int64_t min_periods, int64_t ddof, bool numeric,
                                            const std::optional<std::string>&) const {
    const std::string periods = std::to_string(min_periods);
    const std::string count = "COUNT(" + column + ")" + over;
    if (!numeric && op != "COUNT") return "NULL";

    if (op == "COUNT") return when("COUNT(*)" + over + " >= " + periods, generate_float_result(count));
    if (op == "SUM") {
        const std::string sum = "SUM(" + generate_float_result(column) + ")" + over;
        return when(count + " >= " + periods, min_periods == 0 ? "COALESCE(" + sum + ", 0)" : sum);
    }
    // AVG of whole numbers is a whole number on some databases: the values are made floats first.
    if (op == "AVG") return when(count + " >= " + periods, "AVG(" + generate_float_result(column) + ")" + over);
    if (op == "MIN" || op == "MAX") return when(count + " >= " + periods, generate_float_result(op + "(" + column + ")" + over));
    if ((op == "VARIANCE" || op == "STDDEV") && ddof == 1) {
        const std::string result = sample_variance_function(op == "STDDEV") + "(" + generate_float_result(column) + ")" + over;
        return when(count + " >= " + periods + " AND " + count + " > 1", result);
    }
    raise_not_implemented(ErrorCode::POSTGRES_WINDOW_FUNCTION_NOT_IMPLEMENTED,
                          "Window aggregation " + op + " over a window function is not implemented yet.");
}

std::string SQLDialect::generate_shift(const std::string& column_name, int64_t periods, const Value& fill_value,
                                          const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    if (periods == 0) return column;
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    const std::string fill = fill_value.is_null() ? "" : format_value(fill_value);
    return row_away(column, periods, order, fill);
}

std::string SQLDialect::generate_diff(const std::string& column_name, int64_t periods,
                                         const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    return generate_float_result("(" + column + " - " + row_away(column, periods, order) + ")");
}

std::string SQLDialect::generate_pct_change(const std::string& column_name, int64_t periods,
                                               const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    return "(" + generate_division(column, row_away(column, periods, order)) + " - 1)";
}

}  // namespace marlix
