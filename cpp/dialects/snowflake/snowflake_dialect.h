#pragma once
// The dialect of Snowflake. It extends the base dialect and states only where Snowflake's SQL
// differs from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialects/base/sql_dialect.h"

namespace marlix {

class snowflake_dialect : public SQLDialect {
public:
    std::string dialect_display_name() const override { return "Snowflake"; }

    // --- Snowflake's forms of operations the base dialect writes portably (from_base.cpp) ---
    std::string format_name_cast_to_type(const std::string& name, const std::string& type_name) const override;
    std::string generate_bitwise_and(const std::string& op_1, const std::string& op_2) const override;
    std::string generate_bitwise_or(const std::string& op_1, const std::string& op_2) const override;
    std::string generate_bitwise_xor(const std::string& op_1, const std::string& op_2) const override;
    std::string generate_false_if_null(const std::string& condition) const override;
    std::string generate_string_concat(const std::string& left, const std::string& right) const override;
    std::string generate_power(const std::string& base, const std::string& exponent) const override;
    std::string generate_null_if_nan(const std::string& expression) const override;
    std::string generate_drop_na_rows_predicate(const std::string& how, std::optional<int64_t> thresh,
                                                const std::optional<std::vector<std::string>>& columns) const override;
    std::string generate_method_fill_na(const std::string& method, std::optional<int64_t> limit,
                                        const std::vector<std::string>& columns,
                                        const std::optional<std::vector<std::string>>& group_cols) const override;
    std::string generate_value_dict_fill_na(const std::string& label, const Value& value_dict,
                                            std::optional<int64_t> limit,
                                            const std::optional<std::vector<std::string>>& group_cols,
                                            bool upcast_to_object) const override;
    std::string generate_isin_collection_expression(const std::string& column_name, const DType& column_type,
                                                    const Value& values) const override;
    std::string generate_dataframe_isin_series(const std::string& column_name) const override;
    std::string generate_dataframe_isin_dataframe(const std::string& column_name) const override;
    std::string generate_new_row_labels_columns_command(const std::vector<std::string>& new_row_label_column_names,
                                                        const std::vector<std::string>& column_names,
                                                        const std::string& input_node_sql,
                                                        const Value& new_row_labels) const override;
    std::string generate_groupby_nth_predicate(const std::string& by, const std::string& order_column,
                                               const std::vector<int64_t>& n) const override;
    std::string generate_groupby_head_predicate(const std::string& by, const std::string& order_column,
                                                int64_t n) const override;
    std::string generate_groupby_tail_predicate(const std::string& by, const std::string& order_column,
                                                int64_t n) const override;
    std::string generate_dt_nanosecond(const Value& params_list) const override;
    std::string generate_dt_microsecond(const Value& params_list) const override;
    std::string generate_dt_second(const Value& params_list) const override;
    std::string generate_dt_minute(const Value& params_list) const override;
    std::string generate_dt_hour(const Value& params_list) const override;
    std::string generate_dt_day(const Value& params_list) const override;
    std::string generate_dt_dayofweek(const Value& params_list) const override;
    std::string generate_dt_day_name(const Value& params_list) const override;
    std::string generate_dt_dayofyear(const Value& params_list) const override;
    std::string generate_dt_week(const Value& params_list) const override;
    std::string generate_dt_month(const Value& params_list) const override;
    std::string generate_dt_month_name(const Value& params_list) const override;
    std::string generate_dt_quarter(const Value& params_list) const override;
    std::string generate_dt_year(const Value& params_list) const override;
    std::string generate_dt_tz_convert(const Value& params_list) const override;
    std::string generate_dt_tz_localize(const Value& params_list) const override;

protected:
    std::string_view datetime_format_letter(char letter) const override;
    std::string truncated_integer_quotient(const std::string& dividend, const std::string& divisor) const override;
    // --- end of the forms from the base dialect ---

    // The engine's probe of which columns of a table hold a missing value (engine_statements.cpp).
    std::string generate_null_presence_probe(const std::string& table_name, const std::vector<std::string>& column_names,
                                             const std::optional<std::vector<std::string>>& nan_column_names) const override;
};

}  // namespace marlix
