// The BigQuery dialect: the windows GoogleSQL spells its own way.

#include "dialects/base/internal.h"
#include "dialects/bigquery/bigquery_dialect.h"

namespace marlix {

std::string bigquery_dialect::generate_pct_change(const std::string& column_name, int64_t periods,
                                                  const std::optional<std::string>& order_by) const {
    const std::string column = format_name(column_name);
    const std::string order = order_by ? *order_by : format_name(std::string(sql_dialect_detail::order_column));
    return "(IEEE_DIVIDE(" + column + ", " + row_away(column, periods, order) + ") - 1)";
}

}  // namespace marlix
