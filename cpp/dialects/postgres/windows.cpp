// Window aggregates that one SQL window function cannot give (gaussian-weighted windows;
// rolling and expanding median, quantile, rank, skew and kurtosis), computed by joining the
// input with itself: the first view stands for the current row, the second for the rows of
// its window, and each output column aggregates the window rows of one current row.
//
// The rows are placed in their window by a dense position numbered inside the statement
// (ROW_NUMBER() - 1 in row order), never by order values, which have gaps after a filter.

#include <algorithm>
#include <cmath>

#include "dialects/base/internal.h"
#include "dialects/postgres/postgres_dialect.h"
#include "model/errors.h"
#include "model/text.h"

namespace marlix {

namespace {

const std::string kOrderColumn = "_MARLIX_ROW_NUMBER_";
// Each row's dense position in row order, added to the input by the full statement.
const std::string kPositionColumn = "_MARLIX_CROSS_JOIN_POSITION_";
const std::string kMeanSuffix = "_MU";
// The value of the last row of a centred window, which pandas' rolling rank ranks.
const std::string kWindowLastSuffix = "_MARLIX_WINDOW_LAST_";

// The rows a centred rolling window of `size` reaches past the current one.
int64_t rows_after_centre(int64_t size) { return (size - 1) / 2; }

// The value of `key` in the window record; a missing key and a None value both count as
// absent, as `kwargs.get(key)` reads them.
const Value* record_entry(const Value& kwargs, std::string_view key) {
    return sql_dialect_detail::option_entry(kwargs, key);
}

// Whether a cross join ranks the last value of centred rolling windows (`kwargs` its settings).
bool ranks_centred_windows(const Value& kwargs) {
    const Value* purpose = record_entry(kwargs, "purpose");
    const Value* win_func = record_entry(kwargs, "win_func");
    const Value* center = record_entry(kwargs, "center");
    return purpose && purpose->is_text() && purpose->text() == "rolling" && win_func && win_func->is_text() &&
           win_func->text() == "RANK" && center && sql_dialect_detail::python_truth(*center);
}

std::string entry_text(const Value* entry) { return entry ? entry->python_str() : "None"; }

// A window size, a standard deviation or a quantile: written only as a number, never as
// text taken from the record.
std::string number_text(const Value* entry, std::string_view what) {
    if (entry && entry->is<int64_t>()) return std::to_string(entry->as<int64_t>());
    if (entry && entry->is<uint64_t>()) return std::to_string(entry->as<uint64_t>());
    if (entry && entry->is<double>() && std::isfinite(entry->as<double>())) return py_float_repr(entry->as<double>());
    raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                     "The " + std::string(what) + " of a self cross join must be a finite number, got " +
                         (entry ? entry->kind_name() + " " + entry->python_str() : std::string("None")));
}

double number_value(const Value* entry, std::string_view what) {
    number_text(entry, what);  // refuses anything but a finite number
    return entry->to_double();
}

// "rolling" or "expanding"; any other purpose is refused with `code`.
std::string purpose_of(const Value& kwargs, ErrorCode code) {
    const Value* entry = record_entry(kwargs, "purpose");
    if (!entry) return "rolling";
    const std::string purpose = entry->python_str();
    if (!entry->is_text() || (purpose != "rolling" && purpose != "expanding")) {
        raise_not_implemented(code, "Cross join for the purpose " + purpose + " not implemented yet");
    }
    return purpose;
}

// The two view names, when the record holds exactly two.
std::optional<std::pair<std::string, std::string>> view_names_of(const Value* entry) {
    if (!entry || !entry->is_list() || entry->items().size() != 2) return std::nullopt;
    return std::make_pair(entry->items()[0].python_str(), entry->items()[1].python_str());
}

// The weights of a symmetric gaussian window of `size` rows, oldest row first.
std::vector<double> gaussian_weights(int64_t size, double std_dev) {
    std::vector<double> weights;
    const double sig2 = 2 * std_dev * std_dev;
    for (int64_t i = 0; i < size; ++i) {
        const double n = static_cast<double>(i) - (static_cast<double>(size) - 1.0) / 2.0;
        weights.push_back(std::exp(-(n * n) / sig2));
    }
    return weights;
}

}  // namespace

// --- Window functions over the row order ------------------------------------------------------
//
// Every expression orders the rows by `order_by`, the ORDER BY list of the input's row order
// (the reserved order column when none is given); the frames count rows, so gaps in the order
// values do not matter.

namespace {

// The entry `key` of the window options, or nullptr when it is absent or None.
const Value* window_option(const Value& agg_kwargs, std::string_view key) { return record_entry(agg_kwargs, key); }

bool truth_option(const Value& agg_kwargs, std::string_view key) {
    const Value* entry = window_option(agg_kwargs, key);
    return entry && sql_dialect_detail::python_truth(*entry);
}

std::string as_double(const std::string& expression) { return "CAST(" + expression + " AS DOUBLE PRECISION)"; }

// The logarithm of 2**40: a product of whole numbers up to that size comes back exactly from
// the sum of the logarithms of its factors (rounded), one beyond it may not.
constexpr const char* kLogOfExactProducts = "27.72588722239781";

std::string when(const std::string& condition, const std::string& expression) {
    return "CASE WHEN " + condition + " THEN " + expression + " END";
}

}  // namespace

std::string postgres_dialect::refusal_where(const std::string& condition, std::string_view message) const {
    // PostgreSQL has no function that fails on purpose: a failed cast of the coded message
    // carries it. The cast's operand is no constant, so the planner cannot fold it.
    return "CAST(CASE WHEN " + condition + " THEN " + text_literal(coded_message(ErrorCode::STR_VALUE_NOT_SUPPORTED, message)) +
           " END AS DOUBLE PRECISION)";
}

// NumPy's running product rounds after each factor, in the row order, which no aggregate
// repeats; it is exact wherever no step rounds. Each finite nonzero factor is an odd whole
// number m times a power of two: while the product of the m's stays below 2**40 (or one
// factor alone has m above 1), their logarithms give it back once rounded, and the power of
// two that scales it to the product's logarithm makes the product exact, as long as no partial
// product can leave the normal range (the sums of the logarithms above and below 0 bound
// them). A product beyond the range is an infinity where no partial one could fall below it
// first; zeros and infinities give their IEEE answers (the sign counting -0.0). Any other row
// is refused rather than answered approximately.
std::string postgres_dialect::running_float_product(const std::string& x, const std::string& over) const {
    // Typed doubles: decimal constants would make the arithmetic decimal, which has no -0.0.
    const std::string two = as_double("2");
    const std::string ln2 = "LN(" + two + ")";
    const std::string infinity = "CAST('Infinity' AS DOUBLE PRECISION)";
    const std::string magnitude = "CASE WHEN " + x + " <> 0 AND ABS(" + x + ") < " + infinity + " THEN ABS(" + x + ") END";
    // A magnitude well inside the range as a whole number below 2**55, by a power of two that
    // the logarithm estimates to within one; its odd part is m.
    const std::string inside = "CASE WHEN ABS(" + x + ") BETWEEN 1e-280 AND 1e280 THEN ABS(" + x + ") END";
    const std::string whole =
        "CAST(" + inside + " * POW(" + two + ", 53 - FLOOR(LN(" + inside + ") / " + ln2 + ")) AS BIGINT)";
    const std::string odd = as_double(whole) + " / " + as_double("(" + whole + " & (-" + whole + "))");

    const auto running = [&](const std::string& aggregate) { return aggregate + over; };
    const std::string negatives =
        running("COUNT(CASE WHEN " + x + " < 0 OR (" + x + " = 0 AND CAST(" + x + " AS TEXT) LIKE '-%') THEN 1 END)");
    const std::string sign = "CASE WHEN MOD(" + negatives + ", 2) = 0 THEN " + as_double("1") + " ELSE " +
                             as_double("-1") + " END";
    const std::string zeros = running("COUNT(CASE WHEN " + x + " = 0 THEN 1 END)") + " > 0";
    const std::string infinities = running("COUNT(CASE WHEN ABS(" + x + ") = " + infinity + " THEN 1 END)") + " > 0";
    const std::string logarithm = "LN(" + magnitude + ")";
    const std::string logarithms = running("SUM(" + logarithm + ")");
    const std::string no_overflow = "COALESCE(" + running("SUM(GREATEST(" + logarithm + ", 0))") + ", 0) < 709";
    const std::string no_underflow = "COALESCE(" + running("SUM(LEAST(" + logarithm + ", 0))") + ", 0) > -708";
    const std::string uneven = running("COUNT(CASE WHEN " + odd + " > 1 THEN 1 END)");
    const std::string odd_logarithms = running("SUM(LN(" + odd + "))");
    const std::string exact = no_overflow + " AND " + no_underflow + " AND " + running("COUNT(" + magnitude + ")") +
                              " = " + running("COUNT(" + inside + ")") + " AND (" + uneven + " <= 1 OR " +
                              odd_logarithms + " < " + kLogOfExactProducts + ")";
    const std::string odd_product = "CASE WHEN " + uneven + " <= 1 THEN " + running("MAX(" + odd + ")") +
                                    " ELSE ROUND(EXP(" + odd_logarithms + ")) END";
    // The power of two is a normal or subnormal double: the product is normal and below 2**53.
    const std::string scale = "ROUND((" + logarithms + " - " + odd_logarithms + ") / " + ln2 + ")";
    const std::string product = odd_product + " * POW(" + two + ", " + scale + ")";
    const std::string refused =
        as_double(refusal_where(x + " IS NOT NULL", "cumprod() of floats whose running product NumPy rounds is not supported"));
    return "CASE WHEN " + zeros + " AND " + infinities + " THEN CAST('NaN' AS DOUBLE PRECISION)" +
           " WHEN " + infinities + " THEN CASE WHEN " + no_underflow + " THEN " + sign + " * " + infinity + " ELSE " +
           refused + " END WHEN " + zeros + " THEN CASE WHEN " + no_overflow + " THEN " + sign + " * " + as_double("0") +
           " ELSE " + refused + " END WHEN " + logarithms + " > 710 THEN CASE WHEN " + no_underflow + " THEN " + sign +
           " * " + infinity + " ELSE " + refused + " END WHEN " + running("COUNT(" + magnitude + ")") + " = 1 THEN " +
           sign + " * " + running("MAX(" + magnitude + ")") + " WHEN " + exact + " THEN " + sign + " * " + product +
           " ELSE " + refused + " END";
}

namespace {

// The window aggregates by the names the plan gives them.
std::optional<postgres_dialect::WindowAggregate> window_aggregate_named(const std::string& name) {
    using A = postgres_dialect::WindowAggregate;
    static const std::map<std::string, A> names = {
        {"COUNT", A::Count},       {"SUM", A::Sum},    {"AVG", A::Mean}, {"MIN", A::Min},   {"MAX", A::Max},
        {"VARIANCE", A::Variance}, {"STDDEV", A::Std}, {"SEM", A::Sem},  {"CORR", A::Corr}, {"COV", A::Cov},
    };
    const auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

// The variance of `x` over the window with `call.ddof` delta degrees of freedom, `n` values.
std::string window_variance(const postgres_dialect::WindowCall& call, const std::string& x, const std::string& n) {
    if (call.ddof == 1) return "VAR_SAMP(" + x + ")" + call.over;
    return "VAR_POP(" + x + ")" + call.over + " * " + n + " / (" + n + " - " + std::to_string(call.ddof) + ")";
}

}  // namespace

std::string postgres_dialect::running_window_value(const std::string& aggregate, const std::string& column,
                                                   const std::string& over, const Value& agg_kwargs) const {
    if (aggregate == "PROD" && truth_option(agg_kwargs, "whole_numbers")) {
        // A product of whole numbers as its sign (the parity of the negative values so
        // far) times the exponential of the sum of the logarithms of the magnitudes, any
        // zero so far making it 0. pandas multiplies whole numbers exactly (wrapping
        // around past 64 bits); the sum of logarithms is exact only for small products,
        // and a larger one is refused rather than answered approximately.
        const std::string sign = "CASE WHEN MOD(COUNT(CASE WHEN " + column + " < 0 THEN 1 END)" + over +
                                 ", 2) = 0 THEN 1 ELSE -1 END";
        const std::string logarithms = "SUM(LN(" + as_double("ABS(NULLIF(" + column + ", 0))") + "))" + over;
        const std::string zeros = "COUNT(CASE WHEN " + column + " = 0 THEN 1 END)" + over + " > 0";
        const std::string too_large = "NOT " + zeros + " AND " + logarithms + " > " + kLogOfExactProducts;
        return "CASE WHEN " + too_large + " THEN " +
               as_double(refusal_where(too_large, "cumprod() of whole numbers whose product passes 2**40 is not supported")) +
               " WHEN " + zeros + " THEN 0 ELSE ROUND(" + sign + " * EXP(" + logarithms + ")) END";
    }
    if (aggregate == "PROD") return running_float_product(as_double(column), over);
    return aggregate + "(" + column + ")" + over;
}

std::string postgres_dialect::framed_window_value(const std::string& op, const std::string& column, const std::string& over,
                                                  int64_t min_periods, int64_t ddof, bool numeric,
                                                  const std::optional<std::string>& other_col) const {
    const std::optional<WindowAggregate> aggregate = window_aggregate_named(op);
    const WindowTable& table = window_functions();
    const auto writer = aggregate ? table.find(*aggregate) : table.end();
    if (writer == table.end()) {
        raise_not_implemented(ErrorCode::POSTGRES_WINDOW_FUNCTION_NOT_IMPLEMENTED,
                              "Window aggregation " + op + " over a window function is not implemented yet.");
    }
    return writer->second(*this, {*aggregate, op, column, as_double(column), over, "COUNT(" + column + ")" + over,
                                  min_periods, ddof, numeric, other_col});
}

// The aggregates of rolling and expanding windows, as pandas computes them, in plain
// PostgreSQL that DuckDB runs as well.
const postgres_dialect::WindowTable& postgres_dialect::window_functions() const {
    static const WindowTable table = [] {
        WindowTable rows;
        rows[WindowAggregate::Count] = [](const postgres_dialect&, const WindowCall& call) -> std::string {
            // pandas counts the rows of the frame, missing or not, against the minimum.
            return when("COUNT(*)" + call.over + " >= " + std::to_string(call.min_periods), as_double(call.count));
        };
        rows[WindowAggregate::Sum] = [](const postgres_dialect&, const WindowCall& call) -> std::string {
            // pandas takes a window whose values are all equal as its last value times their
            // count: its sign of zero (a sum from 0.0 loses -0.0), and ten 0.1 make 1.0.
            const std::string& value = call.value;
            const std::string largest = "MAX(" + value + ")" + call.over;
            const std::string sum = "CASE WHEN MIN(" + value + ")" + call.over + " = " + largest +
                                    " THEN COALESCE(LAST_VALUE(" + value + ")" + call.over + ", " + largest + ") * " +
                                    call.count + " ELSE SUM(" + value + ")" + call.over + " END";
            // The sum of no values is 0 once no value is required.
            return when(call.count + " >= " + std::to_string(call.min_periods),
                        call.min_periods == 0 ? "COALESCE(" + sum + ", 0)" : sum);
        };
        {
            const WindowWriter extreme = [](const postgres_dialect&, const WindowCall& call) -> std::string {
                return when(call.count + " >= " + std::to_string(call.min_periods),
                            as_double(call.op + "(" + call.column + ")" + call.over));
            };
            rows[WindowAggregate::Mean] = extreme;
            rows[WindowAggregate::Min] = extreme;
            rows[WindowAggregate::Max] = extreme;
        }
        {
            const WindowWriter spread = [](const postgres_dialect&, const WindowCall& call) -> std::string {
                const std::string result = window_variance(call, call.value, call.count);
                return when(call.count + " >= " + std::to_string(call.min_periods) + " AND " + call.count + " > " +
                                std::to_string(call.ddof),
                            call.aggregate == WindowAggregate::Variance ? result : "SQRT(" + result + ")");
            };
            rows[WindowAggregate::Variance] = spread;
            rows[WindowAggregate::Std] = spread;
        }
        rows[WindowAggregate::Sem] = [](const postgres_dialect&, const WindowCall& call) -> std::string {
            if (!call.numeric) return "NULL";
            // pandas divides the standard deviation (always of one degree of freedom, with the
            // infinities left out as missing) by the square root of the count, infinities
            // counted, less `ddof`.
            const std::string& value = call.value;
            const std::string ddof_text = std::to_string(call.ddof);
            const std::string finite = "CASE WHEN " + value + " = CAST('Infinity' AS DOUBLE PRECISION) OR " + value +
                                       " = CAST('-Infinity' AS DOUBLE PRECISION) THEN NULL ELSE " + value + " END";
            const std::string finite_count = "COUNT(" + finite + ")" + call.over;
            return when(finite_count + " >= " + std::to_string(call.min_periods) + " AND " + finite_count +
                            " > 1 AND " + call.count + " > " + ddof_text,
                        "STDDEV_SAMP(" + finite + ")" + call.over + " / SQRT(" + call.count + " - " + ddof_text + ")");
        };
        {
            const WindowWriter paired = [](const postgres_dialect& dialect, const WindowCall& call) -> std::string {
                if (!call.other_col) {
                    raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                                      call.op + " of a window needs a second column");
                }
                if (!call.numeric) return "NULL";
                const std::string& value = call.value;
                const std::string& over = call.over;
                const std::string other = as_double(dialect.format_name(*call.other_col));
                // Only the rows where both values are present count, as pandas pairs them.
                const std::string pairs = "REGR_COUNT(" + value + ", " + other + ")" + over;
                if (call.aggregate == WindowAggregate::Corr) {
                    return when(pairs + " >= " + std::to_string(call.min_periods) + " AND " + pairs + " > 1",
                                "CORR(" + value + ", " + other + ")" + over);
                }
                // pandas' covariance of a window, in its own steps, so that its rounding is
                // pandas': the mean of the products less the product of the means, times
                // n / (n - ddof). Each mean is a sum over the count of pairs, or the value itself
                // where every value of the window is that value. n = ddof gives an infinity, or
                // NaN (missing) for 0.
                const std::string ddof_text = std::to_string(call.ddof);
                const std::string x = "CASE WHEN " + other + " IS NOT NULL THEN " + value + " END";
                const std::string y = "CASE WHEN " + value + " IS NOT NULL THEN " + other + " END";
                const auto mean = [&](const std::string& v) {
                    const std::string largest = "MAX(" + v + ")" + over;
                    return "CASE WHEN MIN(" + v + ")" + over + " = " + largest + " THEN " + largest + " ELSE SUM(" +
                           v + ")" + over + " / " + pairs + " END";
                };
                const std::string spread =
                    "(" + mean("(" + value + " * " + other + ")") + " - " + mean(x) + " * " + mean(y) + ")";
                const std::string present = pairs + " >= " + std::to_string(std::max<int64_t>(call.min_periods, 1));
                const std::string scaled = spread + " * (" + as_double(pairs) + " / (" + pairs + " - " + ddof_text + "))";
                if (call.ddof < 1) return when(present, scaled);
                return "CASE WHEN NOT " + present + " THEN NULL WHEN " + pairs + " = " + ddof_text +
                       " THEN CASE WHEN " + spread + " <> 0 THEN " + spread +
                       " * CAST('Infinity' AS DOUBLE PRECISION) END ELSE " + scaled + " END";
            };
            rows[WindowAggregate::Corr] = paired;
            rows[WindowAggregate::Cov] = paired;
        }
        return rows;
    }();
    return table;
}

std::string postgres_dialect::generate_diff(const std::string& column_name, int64_t periods,
                                            const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    return as_double("(" + column + " - " + row_away(column, periods, order) + ")");
}

std::string postgres_dialect::generate_pct_change(const std::string& column_name, int64_t periods,
                                                  const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    // The division writes pandas' answer for a zero divisor (an infinity, or NaN for 0 / 0).
    return "(" + generate_division(as_double(column), as_double(row_away(column, periods, order))) + " - 1)";
}

std::string postgres_dialect::generate_shift(const std::string& column_name, int64_t periods, const Value& fill_value,
                                             const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    if (periods == 0) return column;
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    const std::string fill = fill_value.is_null() ? "" : format_value(fill_value);
    return row_away(column, periods, order, fill);
}

std::string postgres_dialect::generate_stack_columns_command(const std::string& input_query,
        const std::vector<std::string>& kept_column_names, const std::vector<std::string>& result_column_names,
        const Value& source_column_names, const Value& stack_labels, const std::string& label_column_name,
        const std::string& input_order_by, const std::string& result_order_column_name) const {
    if (!stack_labels.is_list() || !source_column_names.is_list() ||
        source_column_names.items().size() != stack_labels.items().size() || stack_labels.items().empty()) {
        raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                          "A stack of columns needs one list of source columns for each of its labels");
    }
    const std::string position = format_name("_MARLIX_STACK_POSITION_");
    const std::string label = format_name("_MARLIX_STACK_LABEL_");
    std::vector<std::vector<std::string>> rows;
    const auto& labels = stack_labels.items();
    for (size_t i = 0; i < labels.size(); ++i) rows.push_back({std::to_string(i), format_value(labels[i])});
    std::vector<std::string> select_items;
    for (const auto& name : kept_column_names) select_items.push_back("MARLIX_INPUT." + format_name(name));
    select_items.push_back("MARLIX_STACK." + label + " AS " + format_name(label_column_name));
    const auto& sources = source_column_names.items();
    for (size_t c = 0; c < result_column_names.size(); ++c) {
        std::string expression = "CASE MARLIX_STACK." + position;
        for (size_t i = 0; i < sources.size(); ++i) {
            if (!sources[i].is_list() || sources[i].items().size() != result_column_names.size() ||
                !sources[i].items()[c].is_text()) {
                raise_value_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                                  "A stack of columns needs a source column name for each result column");
            }
            expression += " WHEN " + std::to_string(i) + " THEN MARLIX_INPUT." + format_name(sources[i].items()[c].text());
        }
        select_items.push_back(expression + " END AS " + format_name(result_column_names[c]));
    }
    // `input_order_by` names columns of the input alone (the stack's two are reserved names);
    // the position orders the copies of each input row.
    select_items.push_back("ROW_NUMBER() OVER (ORDER BY " + input_order_by + ", MARLIX_STACK." + position + ") - 1 AS " +
                           format_name(result_order_column_name));
    return "SELECT " + join(select_items, ", ") + " FROM (" + input_query + ") AS MARLIX_INPUT CROSS JOIN " +
           values_table(rows, "MARLIX_STACK", {position, label});
}

std::string postgres_dialect::generate_with_cross_join_col_exp(const std::string& col, const Value& kwargs) const {
    const std::string purpose = purpose_of(kwargs, ErrorCode::POSTGRES_CROSS_JOIN_PURPOSE_NOT_IMPLEMENTED);
    const Value* views = record_entry(kwargs, "view_names");
    std::string cur_prefix, win_prefix;
    if (views) {
        auto names = view_names_of(views);
        if (!names) {
            const size_t count = views->is_list() ? views->items().size()
                                 : views->is_text() ? views->text().size()
                                                    : 0;
            raise_type_error(ErrorCode::POSTGRES_CROSS_JOIN_VIEW_NAMES_LENGTH_NOT_2,
                             views->python_str() + " must be of length 2, got " + std::to_string(count) + ".");
        }
        cur_prefix = names->first + ".";
        win_prefix = names->second + ".";
    }
    const Value* win_func_entry = record_entry(kwargs, "win_func");
    const Value* win_type_entry = record_entry(kwargs, "win_type");
    const Value* window_entry = record_entry(kwargs, "window");
    const std::string win_func = entry_text(win_func_entry);

    const std::string quoted = format_name(col);
    const std::string win_val = win_prefix + quoted;
    // pandas ranks a window's last value among the window's: the current row's, unless the
    // window is centred on it.
    const std::string cur_val =
        cur_prefix + (ranks_centred_windows(kwargs) ? format_name(col + kWindowLastSuffix) : quoted);
    const std::string cur_mean = cur_prefix + format_name(col + kMeanSuffix);
    const std::string cur_pos = cur_prefix + format_name(kPositionColumn);
    const std::string win_pos = win_prefix + format_name(kPositionColumn);
    // Too few values in the window give NULL, as pandas gives NaN below min_periods.
    auto guarded = [&](const std::string& aggregate) {
        // A rolling window's own minimum of values, when it has one, else its size.
        const Value* minimum = record_entry(kwargs, "min_periods");
        return "CASE WHEN COUNT(" + win_val + ") < " + number_text(minimum ? minimum : window_entry, "window") +
               " THEN NULL ELSE " +
               aggregate + " END";
    };

    if (win_type_entry) {
        const std::string win_type = win_type_entry->python_str();
        if (!win_type_entry->is_text() || to_lower_ascii(win_type) != "gaussian") {
            raise_not_implemented(ErrorCode::POSTGRES_CROSS_JOIN_WIN_TYPE_NOT_IMPLEMENTED,
                                  "Cross join with " + win_type + " not implemented yet");
        }
        if (win_func != "SUM" && win_func != "AVG" && win_func != "STDDEV" && win_func != "VARIANCE") {
            raise_not_implemented(ErrorCode::POSTGRES_GAUSSIAN_AGGREGATION_FUNCTION_NOT_IMPLEMENTED,
                                  "Gaussian aggregation function " + win_func + " not implemented yet.");
        }
        const Value* std_entry = record_entry(kwargs, "std");
        const std::string std_text = number_text(std_entry, "std");
        const double window = number_value(window_entry, "window");
        const std::string centre = py_float_repr(window - (window + 1) / 2);
        const std::string weight =
            "EXP(-0.5 * POWER((" + centre + " - " + cur_pos + " + " + win_pos + ")/" + std_text + ", 2))";
        const std::string weighted_sum = "SUM(" + weight + " * " + win_val + ")";
        if (win_func == "SUM") return guarded(weighted_sum);

        if (!window_entry->is<int64_t>() || window_entry->as<int64_t>() < 1) {
            raise_type_error(ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
                             "The window of a gaussian self cross join must be a positive integer, got " +
                                 window_entry->python_str());
        }
        const int64_t size = window_entry->as<int64_t>();
        double sum_weights = 0;
        for (double w : gaussian_weights(size, std_entry->to_double())) sum_weights += w;
        if (win_func == "AVG") return guarded(weighted_sum + " / " + py_float_repr(sum_weights));
        // pandas' weighted variance gives each row the weight of its position in the frame
        // modulo the window size (not of its place in the window), and scales the weighted
        // sum of squares by n / ((n - 1) * sum of weights); one row has no variance (NULL).
        const double scale = static_cast<double>(size) / ((static_cast<double>(size) - 1) * sum_weights);
        if (!std::isfinite(scale)) return "CAST(NULL AS DOUBLE PRECISION)";
        const std::string factor = py_float_repr(scale);
        const std::string rotated_weight = "EXP(-0.5 * POWER((MOD(" + win_pos + ", " + std::to_string(size) +
                                           ") - " + centre + ")/" + std_text + ", 2))";
        // The sum of squares about the weighted mean, taken about the current row's mean
        // column (any centre gives the same sum; a near one keeps the precision).
        const std::string deviation = "(" + win_val + " - " + cur_mean + ")";
        const std::string squares = "(SUM(" + rotated_weight + " * POWER(" + deviation + ", 2)) - POWER(SUM(" +
                                    rotated_weight + " * " + deviation + "), 2) / " + py_float_repr(sum_weights) + ")";
        // Rounding can leave a constant window a little below zero; pandas clips it to 0.
        const std::string variance = "GREATEST(" + factor + " * " + squares + ", 0)";
        if (win_func == "VARIANCE") return guarded(variance);
        return guarded("SQRT(" + variance + ")");
    }

    if (purpose == "rolling" && (win_func == "KURTOSIS" || win_func == "SKEW")) {
        const double window = number_value(window_entry, "window");
        if ((win_func == "KURTOSIS" && window < 4) || (win_func == "SKEW" && window < 3)) return "CAST(NULL AS DOUBLE PRECISION)";
    }
    if (win_func == "QUANTILE") {
        const Value* quantile_entry = record_entry(kwargs, "quantile");
        const std::string quantile = quantile_entry ? number_text(quantile_entry, "quantile") : "0.5";
        return guarded("PERCENTILE_CONT(" + quantile + ") WITHIN GROUP (ORDER BY " + win_val + ")");
    }
    if (win_func == "MEDIAN") return guarded(pg_family::median_of_middle_values(win_val));
    if (win_func == "RANK") {
        const Value* method_entry = record_entry(kwargs, "method");
        const Value* ascending_entry = record_entry(kwargs, "ascending");
        const std::string method = method_entry ? method_entry->python_str() : "average";
        const bool ascending = !ascending_entry || sql_dialect_detail::python_truth(*ascending_entry);
        std::string comparison = ascending ? "<" : ">";
        std::string addend;
        if (method == "min") {
            addend = " + 1";
        } else if (method == "max") {
            comparison += "=";
        } else if (method == "average") {
            // Ties share the mean of the places they hold; the current row is one of them.
            addend = " + (" + count_where(win_val + " = " + cur_val) + " + 1) / 2.0";
        } else {
            raise_not_implemented(ErrorCode::POSTGRES_WINDOW_FUNCTION_NOT_IMPLEMENTED,
                                  "Expected 'average' for 'method', got '" + method + "'");
        }
        return guarded("CAST(CASE WHEN " + cur_val + " IS NULL THEN NULL ELSE " +
                       count_where(win_val + " " + comparison + " " + cur_val) + addend +
                       " END AS DOUBLE PRECISION)");
    }
    if (win_func == "SKEW" || win_func == "KURTOSIS") {
        // PostgreSQL has no SKEW or KURTOSIS aggregate: pandas' bias-corrected estimators
        // from the window's raw moments, 0 (skew) or -3 (kurtosis) for a constant window and
        // NULL where the variance vanishes.
        const std::string x = "CAST(" + win_val + " AS DOUBLE PRECISION)";
        const std::string n = "CAST(COUNT(" + win_val + ") AS DOUBLE PRECISION)";
        const std::string a = "(SUM(" + x + ") / " + n + ")";
        const std::string b = "(SUM(" + x + " * " + x + ") / " + n + " - " + a + " * " + a + ")";
        const std::string c =
            "(SUM(" + x + " * " + x + " * " + x + ") / " + n + " - " + a + " * " + a + " * " + a + " - 3 * " + a +
            " * " + b + ")";
        const std::string constant = "MIN(" + x + ") = MAX(" + x + ")";
        if (win_func == "SKEW") {
            return guarded("CASE WHEN COUNT(" + win_val + ") < 3 THEN NULL WHEN " + constant +
                           " THEN 0.0 WHEN " + b + " <= 1e-14 THEN NULL ELSE SQRT(" + n + " * (" + n +
                           " - 1)) * " + c + " / ((" + n + " - 2) * POWER(" + b + ", 1.5)) END");
        }
        const std::string d = "(SUM(" + x + " * " + x + " * " + x + " * " + x + ") / " + n + " - " + a + " * " + a +
                              " * " + a + " * " + a + " - 6 * " + b + " * " + a + " * " + a + " - 4 * " + c + " * " +
                              a + ")";
        return guarded("CASE WHEN COUNT(" + win_val + ") < 4 THEN NULL WHEN " + constant + " THEN -3.0 WHEN " + b +
                       " <= 1e-14 THEN NULL ELSE ((" + n + " * " + n + " - 1) * " + d + " / (" + b + " * " + b +
                       ") - 3 * POWER(" + n + " - 1, 2)) / ((" + n + " - 2) * (" + n + " - 3)) END");
    }
    raise_not_implemented(ErrorCode::POSTGRES_WINDOW_FUNCTION_NOT_IMPLEMENTED,
                          "Aggregation function " + win_func + " not implemented yet.");
}

std::string postgres_dialect::generate_with_cross_join_full_command(
    const std::string& input_node_sql, const std::vector<std::string>& column_names,
    const std::vector<std::string>& column_expressions, const std::string& order_column_name,
    const std::vector<std::string>& row_labels_column_names, const Value& kwargs) const {
    const std::string purpose = purpose_of(kwargs, ErrorCode::POSTGRES_CROSS_JOIN_FULL_NOT_IMPLEMENTED);
    const Value* views = record_entry(kwargs, "view_names");
    auto names = view_names_of(views);
    if (!names) {
        raise_type_error(ErrorCode::BIGQUERY_CROSS_JOIN_VIEW_NAMES_LENGTH_NOT_2, entry_text(views) + " has problems.");
    }
    const std::string cur = names->first + ".";
    const std::string win = names->second + ".";
    const std::string position = format_name(kPositionColumn);
    auto is_output = [&](const std::string& name) {
        for (const auto& n : column_names) {
            if (n == name) return true;
        }
        return false;
    };

    std::vector<std::string> select_items;
    // The current row's own columns are grouped on, so they can be selected as they are; a
    // bare name would be ambiguous between the two views.
    std::vector<std::string> group_items = {cur + position};
    const size_t pairs = std::min(column_names.size(), column_expressions.size());
    for (size_t i = 0; i < pairs; ++i) {
        const std::string quoted = format_name(column_names[i]);
        const std::string& expression = column_expressions[i];
        select_items.push_back((expression == column_names[i] ? cur + quoted : expression) + " AS " + quoted);
    }
    for (const auto& label : row_labels_column_names) {
        if (is_output(label)) continue;
        const std::string quoted = format_name(label);
        select_items.push_back(cur + quoted + " AS " + quoted);
        group_items.push_back(cur + quoted);
    }
    if (!is_output(order_column_name)) {
        const std::string quoted = format_name(order_column_name);
        select_items.push_back(cur + quoted + " AS " + quoted);
        group_items.push_back(cur + quoted);
    }
    for (const auto& name : column_names) {
        if (!ends_with(name, kMeanSuffix)) group_items.push_back(cur + format_name(name));
    }
    // Each ranked column's value at the last row of its centred window, which the partition's
    // end cuts short.
    std::string window_last;
    if (ranks_centred_windows(kwargs)) {
        const int64_t size = static_cast<int64_t>(number_value(record_entry(kwargs, "window"), "window"));
        for (const auto& name : column_names) {
            const std::string last = format_name(name + kWindowLastSuffix);
            window_last += ", LAST_VALUE(MARLIX_INPUT." + format_name(name) + ") OVER (ORDER BY MARLIX_INPUT." +
                           format_name(order_column_name) + " ROWS BETWEEN CURRENT ROW AND " +
                           std::to_string(rows_after_centre(size)) + " FOLLOWING) AS " + last;
            group_items.push_back(cur + last);
        }
    }

    std::string condition;
    if (purpose == "rolling") {
        const Value* window_entry = record_entry(kwargs, "window");
        const Value* center_entry = record_entry(kwargs, "center");
        const std::string distance = cur + position + " - " + win + position;
        if (center_entry && sql_dialect_detail::python_truth(*center_entry)) {
            // A centred window puts (size - 1) // 2 of its rows after the current one.
            const int64_t size = static_cast<int64_t>(number_value(window_entry, "window"));
            const int64_t following = rows_after_centre(size);
            condition = distance + " < " + std::to_string(size - following) + " AND " + distance +
                        " >= " + std::to_string(-following);
        } else {
            condition = distance + " < " + number_text(window_entry, "window") + " AND " + distance + " >= 0";
        }
    } else {
        condition = cur + position + " >= " + win + position;
    }

    const std::string numbered = "MARLIX_CROSS_JOIN_INPUT";
    return "\n        WITH " + numbered + " AS (\n            SELECT MARLIX_INPUT.*, ROW_NUMBER() OVER (ORDER BY MARLIX_INPUT." +
           format_name(order_column_name) + ") - 1 AS " + position + window_last + "\n            FROM (" + input_node_sql +
           ") AS MARLIX_INPUT\n        )\n        SELECT " + join(select_items, ", ") + "\n        FROM " + numbered +
           " AS " + names->first + ", " + numbered + " AS " + names->second + "\n        WHERE " + condition +
           "\n        GROUP BY " + join(group_items, ", ") + "\n        ORDER BY " + cur + position + "\n        ";
}

}  // namespace marlix
