#include "sql_dialect.h"

// Operations of the default dialect that are not built yet.

namespace marlix {

std::string SQLDialect::generate_sanitized_name(const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_sanitized_name");
}

std::string SQLDialect::format_name_cast_to_type(const std::string&, const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "format_name_cast_to_type");
}

std::vector<std::string> SQLDialect::format_names_list(const std::vector<std::string>&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "format_names_list");
}

std::string SQLDialect::generate_false_constant() const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_false_constant");
}

std::optional<std::string> SQLDialect::generate_autoincrement_type() const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_autoincrement_type");
}

std::optional<std::string> SQLDialect::generate_pandas_mask(const std::string&, const std::string&, const Value&, bool) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_pandas_mask");
}

std::string SQLDialect::pandas_datetime_format_to_db_datetime_format(const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "pandas_datetime_format_to_db_datetime_format");
}

std::string SQLDialect::generate_pandas_timestamp_to_date(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_pandas_timestamp_to_date");
}

std::optional<std::string> SQLDialect::generate_map_function(const Value&, const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_map_function");
}

std::string SQLDialect::generate_map_node_command(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&, const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_map_node_command");
}

std::string SQLDialect::generate_count(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_count");
}

std::string SQLDialect::generate_isna(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_isna");
}

std::string SQLDialect::generate_notna(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_notna");
}

std::string SQLDialect::generate_str_title(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_str_title");
}

std::string SQLDialect::generate_str_lower(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_str_lower");
}

std::string SQLDialect::generate_str_upper(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_str_upper");
}

std::string SQLDialect::generate_str_lstrip(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_str_lstrip");
}

std::string SQLDialect::generate_str_rstrip(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_str_rstrip");
}

std::string SQLDialect::generate_str_strip(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_str_strip");
}

std::string SQLDialect::generate_str_index(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_str_index");
}

std::string SQLDialect::generate_str_swapcase(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_str_swapcase");
}

std::string SQLDialect::generate_str_translate(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_str_translate");
}

std::string SQLDialect::generate_str_isspace(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_str_isspace");
}

std::string SQLDialect::generate_str_len(const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_str_len");
}

std::string SQLDialect::generate_abs(const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_abs");
}

std::string SQLDialect::generate_round(const std::string&, int64_t) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_round");
}

std::string SQLDialect::generate_bitwise_and(const std::string&, const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_bitwise_and");
}

std::string SQLDialect::generate_bitwise_or(const std::string&, const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_bitwise_or");
}

std::string SQLDialect::generate_bitwise_xor(const std::string&, const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_bitwise_xor");
}

std::string SQLDialect::generate_bitwise_negation(const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_bitwise_negation");
}

std::string SQLDialect::generate_boolean_negation(const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_boolean_negation");
}

std::string SQLDialect::generate_coalesce(const std::vector<std::string>&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_coalesce");
}

std::string SQLDialect::generate_reassign_order_post_union_command(const std::vector<std::string>&, const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_reassign_order_post_union_command");
}

std::string SQLDialect::generate_new_row_labels_columns_command(const std::vector<std::string>&, const std::vector<std::string>&, const std::string&, const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_new_row_labels_columns_command");
}

std::string SQLDialect::generate_groupby_nth_predicate(const std::string&, const std::string&, const std::vector<int64_t>&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_groupby_nth_predicate");
}

std::string SQLDialect::generate_cut_expression(const std::string&, const Value&, const Value&, bool) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_cut_expression");
}

std::string SQLDialect::generate_get_dummies_command(const std::vector<std::string>&, const std::string&, const Value&, const std::string&, const std::vector<std::string>&, const std::vector<std::string>&, const std::vector<std::string>&, const std::string&, const std::string&, const std::string&, const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_get_dummies_command");
}

std::string SQLDialect::generate_create_temp_table_with_rowid_command(const std::string&, const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_create_temp_table_with_rowid_command");
}

std::string SQLDialect::generate_read_table_command(const std::string&, const std::optional<std::vector<std::string>>&, int64_t) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_read_table_command");
}

std::string SQLDialect::generate_read_sp_temp_table(const std::string&, const std::vector<std::string>&, const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_read_sp_temp_table");
}

std::string SQLDialect::generate_subselect_expression(const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_subselect_expression");
}

std::string SQLDialect::generate_reorder_columns_statement(const std::string&, const std::vector<std::string>&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_reorder_columns_statement");
}

std::string SQLDialect::generate_replace_values_statement(const std::string&, const std::vector<std::string>&, const std::string&, const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_replace_values_statement");
}

std::string SQLDialect::generate_get_unique_values(const std::string&, const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_get_unique_values");
}

std::string SQLDialect::generate_monotonic_intermediate(const Value&, const std::string&, const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_monotonic_intermediate");
}

bool SQLDialect::is_query_like(const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "is_query_like");
}

std::string SQLDialect::generate_method_fill_na(const std::string&, std::optional<int64_t>, const std::vector<std::string>&, const std::optional<std::vector<std::string>>&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_method_fill_na");
}

std::string SQLDialect::generate_value_dict_fill_na(const std::string&, const Value&, std::optional<int64_t>, const std::optional<std::vector<std::string>>&, bool) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_value_dict_fill_na");
}

std::string SQLDialect::generate_row_ge_value_predicate(const std::string&, const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_row_ge_value_predicate");
}

std::string SQLDialect::generate_row_le_value_predicate(const std::string&, const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_row_le_value_predicate");
}

std::string SQLDialect::generate_row_between_inclusive_predicate(const std::string&, const Value&, const Value&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_row_between_inclusive_predicate");
}

std::string SQLDialect::generate_equal_null_predicate(const std::string&, const std::string&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_equal_null_predicate");
}

std::string SQLDialect::generate_pandas_query_predicate(const std::vector<PandasQueryToken>&, const std::vector<std::string>&) const {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "generate_pandas_query_predicate");
}

std::string SQLDialect::format_template_value(const Value& value) const { return template_text(format_value(value)); }

std::pair<int64_t, std::string> pandas_offset_to_n_and_sql_unit(const Offset&) {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "offset conversion");
}
int64_t pandas_offset_to_seconds(const Offset&, bool) {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "offset conversion");
}
std::string pandas_start_val_to_end_period(const Value&, const std::string&) {
    raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "SQLDialect", "offset conversion");
}

}  // namespace marlix
