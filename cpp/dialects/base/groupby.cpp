// The group-by row filters: the clauses that keep the nth, the first or the last rows of
// each group; the rank of each row's value among all rows.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

std::string SQLDialect::generate_rank(const std::string& value, const std::string& method, bool ascending, bool pct,
                                      const std::string& order_column) const {
    // Missing values sort after the others either way, so they take no rank from them.
    const std::string by_value = "ORDER BY " + generate_order_by_item(value, ascending, true);
    const std::string lowest = "RANK() OVER (" + by_value + ")";
    const std::string ties = "COUNT(*) OVER (PARTITION BY " + value + ")";
    std::string rank;
    if (method == "average") {
        rank = lowest + " + (" + generate_float_result(ties) + " - 1) / 2";
    } else if (method == "min") {
        rank = lowest;
    } else if (method == "max") {
        rank = lowest + " + " + ties + " - 1";
    } else if (method == "first") {
        rank = "ROW_NUMBER() OVER (" + by_value + ", " + order_column + ")";
    } else if (method == "dense") {
        rank = "DENSE_RANK() OVER (" + by_value + ")";
    } else {
        raise_value_error(ErrorCode::RANK_OPTION_NOT_IMPLEMENTED,
                          "rank() with method=" + method + " has not been implemented yet");
    }
    rank = generate_float_result(rank);
    if (pct) {
        // A value's dense ranks from both ends add up to one more than the distinct values.
        const std::string ranked = method == "dense" ? "DENSE_RANK() OVER (" + by_value + ") + DENSE_RANK() OVER (ORDER BY " +
                                                           generate_order_by_item(value, !ascending, true) + ") - 1"
                                                     : "COUNT(" + value + ") OVER ()";
        rank = rank + " / " + generate_float_result(ranked);
    }
    return "CASE WHEN " + value + " IS NULL THEN NULL ELSE " + rank + " END";
}

std::string SQLDialect::nth_rows_marked_in_source(const std::string& by, const std::string& order_column,
                                                  const std::vector<int64_t>& n,
                                                  const std::optional<std::string>& source) const {
    // Without the source there is nothing to number the rows in.
    if (!source) not_built("generate_groupby_nth_predicate without its source");
    const std::string read = is_query_like(*source) ? generate_subselect_expression(*source) : format_table_name(*source);
    const std::string kept = format_name("_MARLIX_KEPT_");
    return "WHERE " + order_column + " IN (SELECT " + order_column + " FROM (SELECT " + order_column + ", " +
           truth_as_value(sql_dialect_detail::nth_position_condition(by, order_column, n)) + " AS " + kept + " FROM " +
           read + ") AS " + format_name("_MARLIX_POSITIONS_") + " WHERE " + value_holds_truth(kept) + ")";
}

std::string SQLDialect::generate_share_of_total(const std::string& value) const {
    return generate_float_result(value) + " / " + generate_float_result("SUM(" + value + ") OVER ()");
}

}  // namespace marlix
