// Missing-value fills of the PostgreSQL family. PostgreSQL has neither IFNULL, IFF nor
// COUNT_IF: a fill is a COALESCE, and a fill with a limit counts the missing values so far
// with a running sum. It has no VARIANT either, so a fill that would mix the column's type
// with the value's is refused.

#include "dialects/base/internal.h"
#include "dialects/postgres/postgres_dialect.h"
#include "model/text.h"

namespace marlix {

using sql_dialect_detail::fill_value_of;
using sql_dialect_detail::order_column;

std::string postgres_dialect::generate_value_dict_fill_na(const std::string& label, const Value& value_dict,
                                                          std::optional<int64_t> limit,
                                                          const std::optional<std::vector<std::string>>& group_cols,
                                                          bool upcast_to_object) const {
    const Value* value = fill_value_of(value_dict, label);
    std::string l = format_name(label);
    if (!value) return l;
    if (upcast_to_object) {
        pg_family::refuse("Marlix Internal Error: " + dialect_display_name() +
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

std::span<const std::string_view> postgres_dialect::refused_operations() const {
    // PostgreSQL has no QUALIFY (its group-by statement keeps the first and last rows of
    // each group in a sub-select) and no IGNORE NULLS in its window functions.
    static constexpr std::string_view refused[] = {"generate_groupby_nth_predicate", "generate_groupby_head_predicate",
                                                   "generate_groupby_tail_predicate", "generate_method_fill_na"};
    return refused;
}

}  // namespace marlix
