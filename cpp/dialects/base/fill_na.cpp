// Missing-value fills: from neighbouring rows (ffill, bfill) and from a value per column.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

// A fill is a COALESCE; a fill with a limit counts the missing values so far with a running
// sum. A fill that would mix the column's type with the value's has no portable form.
std::string SQLDialect::generate_value_dict_fill_na(const std::string& label, const Value& value_dict,
                                                    std::optional<int64_t> limit,
                                                    const std::optional<std::vector<std::string>>& group_cols,
                                                    bool upcast_to_object) const {
    const Value* value = fill_value_of(value_dict, label);
    std::string l = format_name(label);
    if (!value) return l;
    if (upcast_to_object) {
        raise_not_implemented(not_built_code(), "Marlix Internal Error: " + dialect_display_name() +
                                                    " fillna with a value of another type than the column's not implemented");
    }
    std::string v = format_value(*value);
    if (!limit) return "COALESCE(" + l + ", " + v + ")";
    // pandas fills the first `limit` missing values of the column (of each group).
    std::string partition;
    if (group_cols) partition = "PARTITION BY " + join(format_names_list(*group_cols), ", ") + " ";
    return "CASE WHEN " + l + " IS NULL AND SUM(CASE WHEN " + l + " IS NULL THEN 1 ELSE 0 END) OVER (" + partition +
           "ORDER BY " + format_name(std::string(order_column)) +
           " ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) <= " + std::to_string(*limit) + " THEN " + v + " ELSE " +
           l + " END";
}

}  // namespace marlix

namespace marlix {

namespace {

// The frame of a fill's windows: up to the row for ffill, from the row on for bfill.
std::string fill_frame(const std::string& method) {
    if (method == "ffill") return "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW";
    if (method == "bfill") return "ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING";
    raise_value_error(ErrorCode::GENERIC_SQL_FILLNA_INVALID_METHOD, "received method from fillna that is not ffill or bfill");
}

// The group columns, quoted, each followed by ", ": the head of a PARTITION BY list.
std::string partition_head(const SQLDialect& dialect, const std::optional<std::vector<std::string>>& partition_by) {
    std::string head;
    if (partition_by) {
        for (const std::string& name : *partition_by) head += dialect.format_name(name) + ", ";
    }
    return head;
}

}  // namespace

// A row's run is the number of sources before it and at it (ffill), or at it and after it
// (bfill): the rows of one run share the one source that opens it (ffill) or closes it
// (bfill). The sources are the values present, or with `to_replace` the values that are not
// to be replaced, missing ones included (pandas carries a missing value over the values it
// replaces).
std::string SQLDialect::generate_fill_run(const std::string& method, const std::string& column,
                                          const std::string& order_by, const Value& to_replace,
                                          const std::optional<std::vector<std::string>>& partition_by) const {
    std::string counted = is_none(to_replace) ? format_name(column)
                                              : "CASE WHEN " + replaced_test(column, to_replace) + " THEN NULL ELSE 1 END";
    std::string head = partition_head(*this, partition_by);
    std::string partition = head.empty() ? "" : "PARTITION BY " + head.substr(0, head.size() - 2) + " ";
    return "COUNT(" + counted + ") OVER (" + partition + "ORDER BY " + order_by + " " + fill_frame(method) + ")";
}

std::string SQLDialect::generate_fill_from_run(const std::string& method, std::optional<int64_t> limit,
                                               const std::string& column, const std::string& run_column,
                                               const std::string& order_by, const Value& to_replace,
                                               const std::optional<std::vector<std::string>>& partition_by) const {
    std::string frame = fill_frame(method);
    std::string run = format_name(run_column);
    std::string window = "PARTITION BY " + partition_head(*this, partition_by) + run + " ORDER BY " + order_by + " " + frame;
    std::string c = format_name(column);
    std::string value = (method == "ffill" ? "FIRST_VALUE(" : "LAST_VALUE(") + c + ") OVER (" + window + ")";
    // pandas carries a value over at most `limit` rows: a row's distance from its run's
    // source is the number of rows between them.
    std::string within = limit ? "COUNT(*) OVER (" + window + ") - 1 <= " + std::to_string(*limit) : "";
    if (is_none(to_replace)) return limit ? "CASE WHEN " + within + " THEN " + value + " ELSE " + c + " END" : value;
    // The replaced values before the first source (after the last, for bfill) keep theirs.
    std::string when = replaced_test(column, to_replace) + " AND " + run + " > 0" + (limit ? " AND " + within : "");
    return "CASE WHEN " + when + " THEN " + value + " ELSE " + c + " END";
}

}  // namespace marlix
