// The group-by row filters: the clause that keeps the nth rows of each group.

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

}  // namespace marlix
