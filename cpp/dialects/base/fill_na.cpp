// Missing-value fills: from neighbouring rows (ffill, bfill) and from a value per column.

#include "dialects/base/internal.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace marlix {

using namespace sql_dialect_detail;

std::string SQLDialect::generate_method_fill_na(const std::string& method, std::optional<int64_t> limit,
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

std::string SQLDialect::generate_value_dict_fill_na(const std::string& label, const Value& value_dict,
                                                    std::optional<int64_t> limit,
                                                    const std::optional<std::vector<std::string>>& group_cols,
                                                    bool upcast_to_object) const {
    const Value* value = fill_value_of(value_dict, label);
    std::string l = format_name(label);
    if (!value) return l;
    std::string v = format_value(*value) + (upcast_to_object ? "::VARIANT" : "");
    if (!limit) return "IFNULL(" + l + (upcast_to_object ? "::VARIANT" : "") + "," + v + ")";
    std::string partition;
    if (group_cols) partition = " PARTITION BY (" + join(format_names_list(*group_cols), ",") + ")";
    return "\n                IFF(\n                        COUNT_IF(" + l +
           " IS NULL)\n                        OVER (\n                            " + partition +
           "\n                            ORDER BY " + format_name(std::string(order_column)) +
           "\n                            ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW\n                        ) <= " +
           std::to_string(*limit) + "\n                    AND\n                        " + l +
           " IS NULL,\n                    " + v + ",\n                    " + l + ")\n                ";
}

}  // namespace marlix
