// The QUALIFY clauses of group-by nth, head and tail, for the dialects whose database reads
// QUALIFY (Snowflake, DuckDB); the base dialect writes none, as QUALIFY is no standard SQL.

#include "dialects/base/internal.h"
#include "model/text.h"

namespace marlix::sql_dialect_detail {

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


std::string nth_position_condition(const std::string& by, const std::string& order_column_sql,
                                   const std::vector<int64_t>& n) {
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
    return join(row_predicates, " OR ");
}

std::string qualify_nth_clause(const std::string& by, const std::string& order_column_sql, const std::vector<int64_t>& n) {
    return "\n                QUALIFY\n                    " + nth_position_condition(by, order_column_sql, n) +
           "\n                ";
}

std::string qualify_head_or_tail_clause(const std::string& by, const std::string& order_column, int64_t n, bool head) {
    return head_or_tail_clause(by, order_column, n, head);
}

}  // namespace marlix::sql_dialect_detail
