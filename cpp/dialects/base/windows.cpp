// The base dialect: running, rolling and expanding windows, and the values some rows away in
// the row order, in portable SQL.

#include <algorithm>
#include <map>

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

namespace {

// Without an ELSE, a row whose condition is false or NULL gets NULL. The window builders below
// rely on that to leave a result missing while its frame holds too few values.
std::string when(const std::string& condition, const std::string& expression) {
    return "CASE WHEN " + condition + " THEN " + expression + " END";
}

// The smallest or largest value of a window, as a double.
std::string extreme_of_window(const SQLDialect& dialect, const SQLDialect::WindowCall& call) {
    // A non-numeric column gives a constant NULL for each row instead of an aggregate the database
    // might refuse for that type.
    if (!call.numeric) return "NULL";
    return when(call.count + " >= " + std::to_string(call.min_periods),
                dialect.generate_float_result(call.op + "(" + call.column + ")" + call.over));
}


// Reads an integer option of a window, with `absent` standing in only where the key is not there.
// A value of another type raises instead of being rounded, so 3.0 is refused, and so is True
// although Python counts it as an integer.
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
    // Only a FunctionId can name a running aggregate. A function given as text, even "SUM", yields
    // "" here, and generate_window_function turns that into an error.
    if (!function.is<FunctionId>()) return "";
    const FunctionId& id = function.as<FunctionId>();
    if (id.is(CUMULATIVE_FUNCTIONS::SUM) || id.is(GROUPBY_FUNCTIONS::CUMSUM)) return "SUM";
    if (id.is(CUMULATIVE_FUNCTIONS::PROD) || id.is(GROUPBY_FUNCTIONS::CUMPROD)) return "PROD";
    if (id.is(CUMULATIVE_FUNCTIONS::MAX) || id.is(GROUPBY_FUNCTIONS::CUMMAX)) return "MAX";
    if (id.is(CUMULATIVE_FUNCTIONS::MIN) || id.is(GROUPBY_FUNCTIONS::CUMMIN)) return "MIN";
    return "";
}

}  // namespace

// The sign of `periods` picks the direction: 2 gives LAG(col, 2), the value two rows earlier, and
// -1 gives LEAD(col, 1), the next row's. Zero reads the row itself. With no default the call has
// two arguments, and rows without such a neighbour get NULL.
std::string SQLDialect::row_away(const std::string& quoted_column, int64_t periods, const std::string& order,
                                 const std::string& default_value) const {
    const int64_t distance = periods < 0 ? -periods : periods;
    return std::string(periods < 0 ? "LEAD(" : "LAG(") + quoted_column + ", " + std::to_string(distance) +
           (default_value.empty() ? "" : ", " + default_value) + ") OVER (ORDER BY " + order + ")";
}

// Serves two kinds of call. With no expanding flag and a window that is absent or 0, it writes a
// running aggregate, and `function` must be a FunctionId; otherwise it writes a rolling or
// expanding frame, and `function` must be the aggregate's name as text. `window` is the number of
// rows for a rolling call but the minimum number of values for an expanding one.
std::string SQLDialect::generate_window_function(const Value& function, const std::string& col, bool skipna,
        std::optional<int64_t> window, std::optional<bool> non_numeric_col, std::optional<bool> expanding,
        const std::optional<std::vector<std::string>>& partition_by, const Value&, const Value& agg_kwargs,
        const std::optional<std::string>& other_col, const std::optional<std::string>& order_by) const {
    const std::string column = format_name(col);
    std::string partition;
    // The trailing space matters, since the ORDER BY is appended directly after this text. An
    // empty list is treated like no list, and the window then runs over the whole input.
    if (partition_by && !partition_by->empty()) partition = "PARTITION BY " + join(format_names_list(*partition_by), ",") + " ";
    // A given `order_by` is pasted in as it stands, so it must already be SQL with its names
    // quoted; only the default order column is formatted here.
    const std::string order =
        "ORDER BY " + (order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column)));
    const bool is_expanding = expanding.value_or(false);

    if (!is_expanding && !(window && *window != 0)) {
        const std::string aggregate = running_aggregate(function);
        if (aggregate.empty()) {
            raise_runtime_error(ErrorCode::POSTGRES_WINDOW_UNKNOWN_FUNCTION, "Unknown function " + function.python_str());
        }
        // The frame is spelled out in ROWS because SQL's default with an ORDER BY is a RANGE
        // frame, which would add all rows tied on the order key to each other's running value.
        const std::string over = " OVER (" + partition + order + " ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)";
        const std::string running = running_window_value(aggregate, column, over, agg_kwargs);
        // pandas skips a missing value (its own row stays missing); without skipping, every
        // row from the first missing value on is missing.
        if (skipna) return "CASE WHEN " + column + " IS NULL THEN NULL ELSE " + running + " END";
        // COUNT(*) counts the rows so far and COUNT(column) only the values, so they part at the
        // first missing one. For 1, NULL, 3 the pairs are 1/1, 2/1 and 3/2, and a running sum is
        // 1, NULL, NULL; with skipna it is 1, NULL, 4.
        return "CASE WHEN COUNT(*)" + over + " > COUNT(" + column + ")" + over + " THEN NULL ELSE " + running + " END";
    }

    if (!function.is_text()) {
        raise_runtime_error(ErrorCode::POSTGRES_WINDOW_UNKNOWN_FUNCTION, "Unknown function " + function.python_str());
    }
    std::string frame;
    int64_t min_periods = 0;
    if (is_expanding) {
        frame = "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW";
        // An expanding call takes its minimum from `window`, by default 1, and does not read the
        // "min_periods" option.
        min_periods = window.value_or(1);
    } else {
        const int64_t size = *window;
        // A size of 0 has already gone to the running branch above, so it is negative sizes that
        // are refused here.
        if (size < 1) {
            raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                              "A rolling window must hold at least one row, got " + std::to_string(size));
        }
        // A centred window puts (size - 1) // 2 rows after the current one, as pandas does.
        const Value* center = sql_dialect_detail::option_entry(agg_kwargs, "center");
        const int64_t following = center && sql_dialect_detail::python_truth(*center) ? (size - 1) / 2 : 0;
        // The rows before take what is left, so the frame spans `size` rows with the current one.
        // A centred size of 4 has (4 - 1) / 2 = 1 row after and 2 before; a size of 5 has 2 on
        // each side.
        const int64_t preceding = size - 1 - following;
        frame = "ROWS BETWEEN " + std::to_string(preceding) + " PRECEDING AND " +
                (following ? std::to_string(following) + " FOLLOWING" : std::string("CURRENT ROW"));
        // By default a rolling window needs all its rows to hold values, so the first size - 1
        // rows of each partition come out missing.
        min_periods = whole_option(agg_kwargs, "min_periods", size);
    }
    const std::string over = " OVER (" + partition + order + " " + frame + ")";
    const int64_t ddof = whole_option(agg_kwargs, "ddof", 1);
    // An unset `non_numeric_col` counts as numeric.
    return framed_window_value(function.text(), column, over, min_periods, ddof, !non_numeric_col.value_or(false), other_col);
}

std::string SQLDialect::running_window_value(const std::string& aggregate, const std::string& column,
                                             const std::string& over, const Value& agg_kwargs) const {
    // Standard SQL has no product aggregate, so PROD cannot be written as a plain call like the
    // others.
    if (aggregate == "PROD") return running_product(column, over, agg_kwargs);
    return aggregate + "(" + column + ")" + over;
}

namespace {

// The window aggregates by the names the plan gives them.
std::optional<SQLDialect::WindowAggregate> window_aggregate_named(const std::string& name) {
    using A = SQLDialect::WindowAggregate;
    // Names match exactly, case included. Being listed here only makes a name known; whether the
    // dialect can compute it depends on its window_functions table.
    static const std::map<std::string, A> names = {
        {"COUNT", A::Count},       {"SUM", A::Sum},    {"AVG", A::Mean}, {"MIN", A::Min},   {"MAX", A::Max},
        {"VARIANCE", A::Variance}, {"STDDEV", A::Std}, {"SEM", A::Sem},  {"CORR", A::Corr}, {"COV", A::Cov},
    };
    const auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

// Being noreturn matters to framed_window_value, which dereferences its lookup results right after
// the check that calls this.
[[noreturn]] void refuse_window_aggregate(const std::string& op) {
    raise_not_implemented(ErrorCode::POSTGRES_WINDOW_FUNCTION_NOT_IMPLEMENTED,
                          "Window aggregation " + op + " over a window function is not implemented yet.");
}

}  // namespace

// Looks the aggregate up twice, from name to WindowAggregate and from there to the function that
// writes its SQL. The second table is virtual, so a dialect changes or adds an aggregate by
// overriding window_functions and not this method.
std::string SQLDialect::framed_window_value(const std::string& op, const std::string& column, const std::string& over,
                                            int64_t min_periods, int64_t ddof, bool numeric,
                                            const std::optional<std::string>& other_col) const {
    const std::optional<WindowAggregate> aggregate = window_aggregate_named(op);
    const WindowTable& table = window_functions();
    const auto row = aggregate ? table.find(*aggregate) : table.end();
    // An unknown name, an aggregate without a row and a row holding a null function all end in the
    // same refusal, so a dialect can switch an aggregate off with a null entry.
    if (row == table.end() || row->second == nullptr) refuse_window_aggregate(op);
    // The initializer is positional and must follow the order of WindowCall's fields. It carries
    // the column both as it is and as a double, and a count that leaves out missing values.
    return row->second(*this, {*aggregate, op, column, generate_float_result(column), over, "COUNT(" + column + ")" + over,
                               min_periods, ddof, numeric, other_col});
}

std::string SQLDialect::sample_window_spread(const SQLDialect& dialect, const WindowCall& call) {
    if (!call.numeric) return "NULL";
    // The database's sample functions divide by n - 1, so another ddof would give a wrong number
    // and is refused; rescaled_window_spread handles the general case.
    if (call.ddof != 1) refuse_window_aggregate(call.op);
    const std::string result =
        dialect.sample_variance_function(call.aggregate == WindowAggregate::Std) + "(" + call.value + ")" + call.over;
    // The test for more than one value holds whatever `min_periods` says, so a single value has no
    // spread even with a minimum of 0 or 1.
    return when(call.count + " >= " + std::to_string(call.min_periods) + " AND " + call.count + " > 1", result);
}

// Turns a population variance, which divides by n, into one that divides by n - ddof. For 1 and 3
// the population variance is 1, and with ddof 1 it becomes 1 * 2 / (2 - 1) = 2. `population` must
// name a variance function, since the root is taken here for anything but Variance. The count must
// exceed ddof, or the divisor would be zero or negative.
std::string SQLDialect::rescaled_window_spread(const WindowCall& call, const std::string& population) {
    const std::string ddof = std::to_string(call.ddof);
    const std::string variance =
        population + "(" + call.value + ")" + call.over + " * " + call.count + " / (" + call.count + " - " + ddof + ")";
    return when(call.count + " >= " + std::to_string(call.min_periods) + " AND " + call.count + " > " + ddof,
                call.aggregate == WindowAggregate::Variance ? variance : "SQRT(" + variance + ")");
}

std::string SQLDialect::window_sum_of_equal_values_as_pandas(const WindowCall& call) {
    const std::string& value = call.value;
    const std::string largest = "MAX(" + value + ")" + call.over;
    // LAST_VALUE is NULL when the frame's last row is missing, so the maximum, equal to every
    // value here, steps in: 5, 5, NULL gives 5 * 2 = 10. In a frame without values MIN = MAX is
    // not true, and the SUM branch yields NULL.
    const std::string sum = "CASE WHEN MIN(" + value + ")" + call.over + " = " + largest + " THEN COALESCE(LAST_VALUE(" +
                            value + ")" + call.over + ", " + largest + ") * " + call.count + " ELSE SUM(" + value + ")" +
                            call.over + " END";
    // The sum of no values is 0 once no value is required.
    return when(call.count + " >= " + std::to_string(call.min_periods),
                call.min_periods == 0 ? "COALESCE(" + sum + ", 0)" : sum);
}

// The spread is taken over `finite` alone, and the minimum is checked against its count, while the
// root uses the count of all values present. `ddof` enters only under that root; the deviation
// itself is the sample one. For 1 and 3 with ddof 1 this is sqrt(2) / sqrt(2 - 1), about 1.41.
std::string SQLDialect::window_standard_error(const SQLDialect& dialect, const WindowCall& call,
                                              const std::string& finite) {
    const std::string ddof = std::to_string(call.ddof);
    const std::string finite_count = "COUNT(" + finite + ")" + call.over;
    return when(finite_count + " >= " + std::to_string(call.min_periods) + " AND " + finite_count + " > 1 AND " +
                    call.count + " > " + ddof,
                dialect.sample_variance_function(true) + "(" + finite + ")" + call.over + " / SQRT(" + call.count +
                    " - " + ddof + ")");
}

std::string SQLDialect::paired_window_statistic(const SQLDialect& dialect, const WindowCall& call,
                                                const std::string& other, const std::string& pairs,
                                                const std::string& x, const std::string& y,
                                                const std::string& infinity) {
    const std::string& value = call.value;
    const std::string& over = call.over;
    // A correlation needs two pairs and does not use ddof, since that factor cancels between the
    // covariance and the deviations.
    if (call.aggregate == WindowAggregate::Corr) {
        return when(pairs + " >= " + std::to_string(call.min_periods) + " AND " + pairs + " > 1",
                    "CORR(" + value + ", " + other + ")" + over);
    }
    const std::string ddof = std::to_string(call.ddof);
    // Equal values return the value itself, because a sum divided by its count may be off in the
    // last digit: three times 0.1 averages to 0.10000000000000002. Such an error would leave a
    // tiny spread where it should be exactly 0.
    const auto mean = [&](const std::string& v) {
        const std::string largest = "MAX(" + v + ")" + over;
        return "CASE WHEN MIN(" + v + ")" + over + " = " + largest + " THEN " + largest + " ELSE SUM(" + v + ")" +
               over + " / " + pairs + " END";
    };
    // The covariance as the mean of the products minus the product of the means. For x = 1, 3 and
    // y = 2, 6 that is 10 - 2 * 4 = 2, and with ddof 1 the scaling by 2 / (2 - 1) makes it 4.
    const std::string spread = "(" + mean("(" + value + " * " + other + ")") + " - " + mean(x) + " * " + mean(y) + ")";
    // At least one pair is required even with a minimum of 0, as the means divide by the number of
    // pairs.
    const std::string present = pairs + " >= " + std::to_string(std::max<int64_t>(call.min_periods, 1));
    // The count is made a double first, since some databases divide whole numbers as whole
    // numbers: 3 / (3 - 1) would be 1 instead of 1.5.
    const std::string scaled = spread + " * (" + dialect.generate_float_result(pairs) + " / (" + pairs + " - " + ddof + "))";
    // With at least one pair and ddof below 1 the divisor is positive, so the zero case below
    // cannot arise.
    if (call.ddof < 1) return when(present, scaled);
    // Where the pairs equal ddof the divisor is zero, which fails on many databases.
    // Floating-point division would give an infinity with the sign of the spread, so that is
    // written out, and a zero spread gives NULL in place of NaN.
    return "CASE WHEN NOT " + present + " THEN NULL WHEN " + pairs + " = " + ddof + " THEN CASE WHEN " + spread +
           " <> 0 THEN " + spread + " * " + infinity + " END ELSE " + scaled + " END";
}

// The portable rows: the aggregates that most databases spell alike, over the values as
// doubles (AVG and SUM of whole numbers are whole numbers on some databases).
const SQLDialect::WindowTable& SQLDialect::window_functions() const {
    // Built once and shared by all dialects that use it, which is why each function receives the
    // dialect as an argument instead of capturing one. Sem, Corr and Cov have no row, so
    // framed_window_value refuses them unless a dialect's own table supplies them.
    static const WindowTable table = {
        // pandas counts the rows of the frame, missing or not, against the minimum.
        {WindowAggregate::Count, [](const SQLDialect& dialect, const WindowCall& call) -> std::string {
             return when("COUNT(*)" + call.over + " >= " + std::to_string(call.min_periods),
                         dialect.generate_float_result(call.count));
         }},
        // pandas' sum of a window of equal values is the last one times their count (-0.0 for
        // negative zeros, where a sum from 0.0 is 0.0).
        {WindowAggregate::Sum, [](const SQLDialect&, const WindowCall& call) -> std::string {
             if (!call.numeric) return "NULL";
             return window_sum_of_equal_values_as_pandas(call);
         }},
        {WindowAggregate::Mean, [](const SQLDialect&, const WindowCall& call) -> std::string {
             if (!call.numeric) return "NULL";
             // With a minimum of 0 an empty frame still gives NULL, as AVG of no values does,
             // unlike the sum.
             return when(call.count + " >= " + std::to_string(call.min_periods), "AVG(" + call.value + ")" + call.over);
         }},
        {WindowAggregate::Min, &extreme_of_window},
        {WindowAggregate::Max, &extreme_of_window},
        {WindowAggregate::Variance, &sample_window_spread},
        {WindowAggregate::Std, &sample_window_spread},
    };
    return table;
}

std::string SQLDialect::generate_shift(const std::string& column_name, int64_t periods, const Value& fill_value,
                                          const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    // No row is left without a source when nothing moves, so neither a window nor the fill value
    // is needed.
    if (periods == 0) return column;
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    // A null fill becomes "", which row_away reads as no default, so the vacated rows are NULL.
    const std::string fill = fill_value.is_null() ? "" : format_value(fill_value);
    return row_away(column, periods, order, fill);
}

std::string SQLDialect::generate_diff(const std::string& column_name, int64_t periods,
                                         const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    // The subtraction runs in the column's own type and only its result is made a double. With 0
    // periods each present value is subtracted from itself, giving 0, and a missing one stays
    // missing.
    return generate_float_result("(" + column + " - " + row_away(column, periods, order) + ")");
}

std::string SQLDialect::generate_pct_change(const std::string& column_name, int64_t periods,
                                               const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    // The ratio to the other row less one: 10 followed by 15 gives 15 / 10 - 1 = 0.5. It goes
    // through generate_division, which dialects override, rather than a bare slash.
    return "(" + generate_division(column, row_away(column, periods, order)) + " - 1)";
}

}  // namespace marlix
