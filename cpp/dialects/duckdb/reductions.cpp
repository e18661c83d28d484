// The DuckDB dialect: where its reduction expressions differ from the PostgreSQL family's,
// and the zero that stands for a missing group size.

#include "dialects/duckdb/duckdb_dialect.h"
#include "model/text.h"

namespace marlix {

// Where DuckDB's reductions differ from the family's: the rows of its reduction table.
const postgres_dialect::ReductionTable& duckdb_dialect::reductions() const {
    static const ReductionTable table = extended_reductions(postgres_dialect::reductions(), {
        // DuckDB multiplies the values one by one, as pandas does; no values give 1.
        {Reduction::Prod, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return with_min_count("COALESCE(PRODUCT(" + call.c + "), 1)", call.c, call.params_list);
         }},
        // The value at the first or last order value among the values that are not missing;
        // DuckDB finds it without collecting the group's values.
        {Reduction::First, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "ARG_MIN(" + call.c + ", " + required_order_column(call.order_col, call.function) +
                    ") FILTER (WHERE " + call.c + " IS NOT NULL)";
         }},
        {Reduction::Last, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "ARG_MAX(" + call.c + ", " + required_order_column(call.order_col, call.function) +
                    ") FILTER (WHERE " + call.c + " IS NOT NULL)";
         }},
        // DuckDB's MODE passes over missing values and keeps, of equally frequent values, the
        // first it is given: in row order, the first met, as pandas' describe picks its top.
        // A plain aggregate: a sub-query per column made DuckDB's planning grow faster than
        // the number of columns.
        {Reduction::MostFrequent, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "MODE(" + call.c + " ORDER BY " + required_order_column(call.order_col, call.function) + ")";
         }},
        // How often the most frequent value occurs: the largest count of the values' histogram,
        // which leaves missing values out; none when there are no values.
        {Reduction::MostFrequentCount, [](const SQLDialect&, const ReductionCall& call) -> std::string {
             return "CAST(LIST_MAX(MAP_VALUES(HISTOGRAM(" + call.c + "))) AS BIGINT)";
         }},
        // STRING_AGG passes over the values that stay missing; no values join to "".
        {Reduction::StrCat, [](const SQLDialect& dialect, const ReductionCall& call) -> std::string {
             if (call.params_list.is<Null>()) {
                 raise_runtime_error(ErrorCode::DUCKDB_STR_CAT_REDUCE_MISSING_PARAMS_LIST,
                                     "Reduce node must have a params_list value for the STR_CAT reduce function.");
             }
             const auto& duckdb = static_cast<const duckdb_dialect&>(dialect);
             auto [separator, na_rep] = concatenation_parameters(call.params_list);
             const std::string& order = required_order_column(call.order_col, call.function);
             std::string missing = na_rep ? duckdb.text_literal(*na_rep) : "NULL";
             std::string sep = duckdb.text_literal(separator.value_or(""));
             return "COALESCE(STRING_AGG(CASE WHEN " + call.c + " IS NULL THEN " + missing + " ELSE " + call.c +
                    " END, " + sep + " ORDER BY " + order + "), '')";
         }},
    });
    return table;
}

std::string duckdb_dialect::generate_replace_nan_with_0(const std::string& col) const {
    return "COALESCE(" + format_name(col) + ", 0)";
}

}  // namespace marlix
