// The group-by row filters: the clauses that keep the nth, the first or the last rows of
// each group; the rank of each row's value among all rows.

#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

std::string SQLDialect::generate_groupby_nth_predicate(const std::string& by, const std::string& order_column_sql,
                                                       const std::vector<int64_t>& n) const {
    std::vector<std::string> neg_idx, pos_idx;
    for (int64_t position : n) {
        if (position < 0) {
            neg_idx.push_back(std::to_string(-position));
        } else {
            pos_idx.push_back(std::to_string(position + 1));
        }
    }
    auto predicate = [&](std::string_view direction, const std::string& list) {
        return "\n                ROW_NUMBER() OVER (\n                    PARTITION BY " + by +
               "\n                    ORDER BY " + order_column_sql + std::string(direction) + "\n                ) in (" +
               list + ")\n                ";
    };
    std::vector<std::string> row_predicates;
    // No position keeps no row: no row number is -1.
    if (n.empty()) row_predicates.push_back(predicate(" DESC", "-1"));
    if (!neg_idx.empty()) row_predicates.push_back(predicate(" DESC", join(neg_idx, ",")));
    if (!pos_idx.empty()) row_predicates.push_back(predicate(" ASC", join(pos_idx, ",")));
    return "\n                QUALIFY\n                    " + join(row_predicates, " OR ") + "\n                ";
}

namespace {

// The QUALIFY clause that keeps the rows of each group whose position, counted from 1 in
// `direction` along the order column, passes `comparison`.
std::string group_position_clause(const std::string& by, const std::string& order_column,
                                  std::string_view direction, const std::string& comparison) {
    return "\n                QUALIFY\n                    ROW_NUMBER() OVER (\n                        PARTITION BY " + by +
           "\n                        ORDER BY " + order_column + std::string(direction) + "\n                    " +
           comparison + "\n                ";
}

// head(n) keeps the first n rows, head(-k) all but the last k; tail mirrors it.
std::string head_or_tail_clause(const std::string& by, const std::string& order_column, int64_t n, bool head) {
    bool forward = (n >= 0) == head;
    std::string comparison = n >= 0 ? ") <= " + std::to_string(n) : ") > " + std::to_string(-n);
    return group_position_clause(by, order_column, forward ? " ASC" : " DESC", comparison);
}

}  // namespace

std::string SQLDialect::generate_groupby_head_predicate(const std::string& by, const std::string& order_column,
                                                        int64_t n) const {
    return head_or_tail_clause(by, order_column, n, true);
}

std::string SQLDialect::generate_groupby_tail_predicate(const std::string& by, const std::string& order_column,
                                                        int64_t n) const {
    return head_or_tail_clause(by, order_column, n, false);
}

std::string SQLDialect::generate_rank(const std::string& value, const std::string& method, bool ascending, bool pct,
                                      const std::string& order_column) const {
    // Missing values sort after the others either way, so they take no rank from them.
    const std::string by_value = "ORDER BY " + value + (ascending ? " ASC" : " DESC") + " NULLS LAST";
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
                                                           value + (ascending ? " DESC" : " ASC") + " NULLS LAST) - 1"
                                                     : "COUNT(" + value + ") OVER ()";
        rank = rank + " / " + generate_float_result(ranked);
    }
    return "CASE WHEN " + value + " IS NULL THEN NULL ELSE " + rank + " END";
}

}  // namespace marlix
