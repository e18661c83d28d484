// Snowflake's own forms of the operations whose portable text in the base dialect Snowflake
// writes otherwise and the PostgreSQL family does not write itself: the timestamp cast of a
// compared name, LAST_VALUE ... IGNORE NULLS fills and QUALIFY row filters.

#include "dialects/base/internal.h"
#include "dialects/snowflake/snowflake_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

// --- names, arithmetic and comparisons -----------------------------------------------------

std::string snowflake_dialect::format_name_cast_to_type(const std::string& name, const std::string& type_name) const {
    if (type_name == "Timestamp") return format_name(name) + "::timestamp";
    return format_name(name);
}

// --- missing values and fills --------------------------------------------------------------

std::string snowflake_dialect::generate_method_fill_na(const std::string& method, std::optional<int64_t> limit,
                                                const std::vector<std::string>& columns,
                                                const std::optional<std::vector<std::string>>& group_cols) const {
    std::string partition;
    if (group_cols) partition = "PARTITION BY (" + join(format_names_list(*group_cols), ",") + ")";
    bool limited = limit && *limit != 0;
    std::string function, frame;
    if (method == "ffill") {
        function = "LAST_VALUE(";
        frame = limited ? std::to_string(*limit) + " PRECEDING AND 0 FOLLOWING" : "UNBOUNDED PRECEDING AND CURRENT ROW";
    } else if (method == "bfill") {
        function = "FIRST_VALUE(";
        frame = limited ? "0 PRECEDING AND " + std::to_string(*limit) + " FOLLOWING" : "CURRENT ROW AND UNBOUNDED FOLLOWING";
    } else {
        raise_value_error(ErrorCode::GENERIC_SQL_FILLNA_INVALID_METHOD,
                          "received method from fillna that is not ffill or bfill");
    }
    std::string order = format_name(std::string(order_column));
    std::vector<std::string> items;
    for (const auto& column : columns) {
        std::string n = format_name(column);
        items.push_back("\n                " + function + n + ") IGNORE NULLS\n                OVER (\n                    " +
                        partition + "\n                    ORDER BY " + order + "\n                    ROWS BETWEEN " +
                        frame + "\n                )\n                AS " + n + "\n                ");
    }
    return join(items, ", ");
}

// --- group-by nth, head and tail: QUALIFY ---------------------------------------------------

std::string snowflake_dialect::generate_groupby_nth_predicate(const std::string& by, const std::string& order_column_sql,
                                                              const std::vector<int64_t>& n) const {
    return qualify_nth_clause(by, order_column_sql, n);
}

std::string snowflake_dialect::generate_groupby_head_predicate(const std::string& by, const std::string& order_column,
                                                               int64_t n) const {
    return qualify_head_or_tail_clause(by, order_column, n, true);
}

std::string snowflake_dialect::generate_groupby_tail_predicate(const std::string& by, const std::string& order_column,
                                                               int64_t n) const {
    return qualify_head_or_tail_clause(by, order_column, n, false);
}

}  // namespace marlix
