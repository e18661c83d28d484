// Small concrete dialects that exist for the tests: they prove that a dialect bound as a
// subclass answers every operation of the interface through virtual dispatch. Their names
// begin with an underscore and are not part of the package's interface.

#include <cmath>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "dialects/base/abstract_dialect.h"
#include "dialects/base/sql_dialect.h"
#include "model/text.h"

namespace nb = nanobind;

namespace marlix::bindings {

namespace {

// Implements only name quoting and rfind; every other operation is "not built".
class AbstractDialectProbe final : public AbstractDialect {
public:
    std::string format_name(const std::string& name) const override { return quote_doubling(name, '"'); }
    std::string generate_str_rfind(const Value& params_list) const override {
        return "RFIND(" + params_list.items().at(0).text() + ")";
    }

    std::string generate_sanitized_name(const std::string&) const override {
        not_built("generate_sanitized_name");
    }
    std::string format_value(const Value&) const override {
        not_built("format_value");
    }
    std::string format_value_by_type(const Value&) const override {
        not_built("format_value_by_type");
    }
    std::string format_table_name(const std::string&) const override {
        not_built("format_table_name");
    }
    std::string generate_join_command(
        const std::vector<std::string>&, const std::string&, const std::string&, const std::string&,
        const std::vector<std::string>&, const std::vector<std::string>&, const std::string&, const std::string&,
        const std::string&, const std::optional<std::vector<std::string>>&, bool, bool) const override {
        not_built("generate_join_command");
    }
    std::string generate_join_asof_command(
        const std::string&, const std::vector<std::string>&, const std::string&, const std::vector<std::string>&,
        const std::vector<std::string>&, const std::vector<std::string>&,
        const std::optional<std::vector<std::string>>&, const std::optional<std::vector<std::string>>&, const Value&,
        bool, const std::string&, const std::string&, const std::string&, const std::string&) const override {
        not_built("generate_join_asof_command");
    }
    std::string generate_rename_columns_command(
        const std::string&, const std::vector<std::string>&, const std::string&, const Value&,
        const std::vector<std::string>&, const std::string&) const override {
        not_built("generate_rename_columns_command");
    }
    std::string generate_read_table_command(
        const std::string&, const std::optional<std::vector<std::string>>&, int64_t) const override {
        not_built("generate_read_table_command");
    }
    std::optional<std::string> generate_map_function(const Value&, const Value&) const override {
        not_built("generate_map_function");
    }
    std::string generate_count(const Value&) const override {
        not_built("generate_count");
    }
    std::string generate_isna(const Value&) const override {
        not_built("generate_isna");
    }
    std::string generate_notna(const Value&) const override {
        not_built("generate_notna");
    }
    std::string generate_dt_nanosecond(const Value&) const override {
        not_built("generate_dt_nanosecond");
    }
    std::string generate_dt_microsecond(const Value&) const override {
        not_built("generate_dt_microsecond");
    }
    std::string generate_dt_second(const Value&) const override {
        not_built("generate_dt_second");
    }
    std::string generate_dt_minute(const Value&) const override {
        not_built("generate_dt_minute");
    }
    std::string generate_dt_hour(const Value&) const override {
        not_built("generate_dt_hour");
    }
    std::string generate_dt_day(const Value&) const override {
        not_built("generate_dt_day");
    }
    std::string generate_dt_dayofweek(const Value&) const override {
        not_built("generate_dt_dayofweek");
    }
    std::string generate_dt_day_name(const Value&) const override {
        not_built("generate_dt_day_name");
    }
    std::string generate_dt_dayofyear(const Value&) const override {
        not_built("generate_dt_dayofyear");
    }
    std::string generate_dt_week(const Value&) const override {
        not_built("generate_dt_week");
    }
    std::string generate_dt_month(const Value&) const override {
        not_built("generate_dt_month");
    }
    std::string generate_dt_month_name(const Value&) const override {
        not_built("generate_dt_month_name");
    }
    std::string generate_dt_quarter(const Value&) const override {
        not_built("generate_dt_quarter");
    }
    std::string generate_dt_year(const Value&) const override {
        not_built("generate_dt_year");
    }
    std::string generate_dt_tz_convert(const Value&) const override {
        not_built("generate_dt_tz_convert");
    }
    std::string generate_dt_tz_localize(const Value&) const override {
        not_built("generate_dt_tz_localize");
    }
    std::string generate_str_center(const Value&) const override {
        not_built("generate_str_center");
    }
    std::string generate_str_contains(const Value&) const override {
        not_built("generate_str_contains");
    }
    std::string generate_str_count(const Value&) const override {
        not_built("generate_str_count");
    }
    std::string generate_str_decode(const Value&) const override {
        not_built("generate_str_decode");
    }
    std::string generate_str_encode(const Value&) const override {
        not_built("generate_str_encode");
    }
    std::string generate_str_endswith(const Value&) const override {
        not_built("generate_str_endswith");
    }
    std::vector<std::string> generate_str_extract(const std::string&, const std::string&, int64_t) const override {
        not_built("generate_str_extract");
    }
    std::string generate_str_find(const Value&) const override {
        not_built("generate_str_find");
    }
    std::string generate_str_index(const Value&) const override {
        not_built("generate_str_index");
    }
    std::string generate_str_findall(const Value&) const override {
        not_built("generate_str_findall");
    }
    std::string generate_str_fullmatch(const Value&) const override {
        not_built("generate_str_fullmatch");
    }
    std::string generate_str_get(const Value&) const override {
        not_built("generate_str_get");
    }
    std::string generate_str_join(const Value&) const override {
        not_built("generate_str_join");
    }
    std::string generate_str_lstrip(const Value&) const override {
        not_built("generate_str_lstrip");
    }
    std::string generate_str_ljust(const Value&) const override {
        not_built("generate_str_ljust");
    }
    std::string generate_str_match(const Value&) const override {
        not_built("generate_str_match");
    }
    std::vector<std::string> generate_str_partition(const std::string&, const std::string&, bool) const override {
        not_built("generate_str_partition");
    }
    std::string generate_str_removeprefix(const Value&) const override {
        not_built("generate_str_removeprefix");
    }
    std::string generate_str_removesuffix(const Value&) const override {
        not_built("generate_str_removesuffix");
    }
    std::string generate_str_repeat(const Value&) const override {
        not_built("generate_str_repeat");
    }
    std::string generate_str_replace(const Value&) const override {
        not_built("generate_str_replace");
    }
    std::string generate_str_rjust(const Value&) const override {
        not_built("generate_str_rjust");
    }
    std::vector<std::string> generate_str_rpartition(const std::string&, const std::string&, bool) const override {
        not_built("generate_str_rpartition");
    }
    std::string generate_str_rsplit(const Value&) const override {
        not_built("generate_str_rsplit");
    }
    std::string generate_str_rstrip(const Value&) const override {
        not_built("generate_str_rstrip");
    }
    std::string generate_str_slice(const Value&) const override {
        not_built("generate_str_slice");
    }
    std::string generate_str_slice_replace(const Value&) const override {
        not_built("generate_str_slice_replace");
    }
    std::string generate_str_split(const Value&) const override {
        not_built("generate_str_split");
    }
    std::string generate_str_startswith(const Value&) const override {
        not_built("generate_str_startswith");
    }
    std::string generate_str_strip(const Value&) const override {
        not_built("generate_str_strip");
    }
    std::string generate_str_swapcase(const Value&) const override {
        not_built("generate_str_swapcase");
    }
    std::string generate_str_translate(const Value&) const override {
        not_built("generate_str_translate");
    }
    std::string generate_str_wrap(const Value&) const override {
        not_built("generate_str_wrap");
    }
    std::string generate_str_capitalize(const Value&) const override {
        not_built("generate_str_capitalize");
    }
    std::string generate_str_isalnum(const Value&) const override {
        not_built("generate_str_isalnum");
    }
    std::string generate_str_isalpha(const Value&) const override {
        not_built("generate_str_isalpha");
    }
    std::string generate_str_isdecimal(const Value&) const override {
        not_built("generate_str_isdecimal");
    }
    std::string generate_str_isdigit(const Value&) const override {
        not_built("generate_str_isdigit");
    }
    std::string generate_str_islower(const Value&) const override {
        not_built("generate_str_islower");
    }
    std::string generate_str_isnumeric(const Value&) const override {
        not_built("generate_str_isnumeric");
    }
    std::string generate_str_isspace(const Value&) const override {
        not_built("generate_str_isspace");
    }
    std::string generate_str_istitle(const Value&) const override {
        not_built("generate_str_istitle");
    }
    std::string generate_str_isupper(const Value&) const override {
        not_built("generate_str_isupper");
    }
    std::string generate_str_len(const Value&) const override {
        not_built("generate_str_len");
    }
    std::string generate_str_title(const Value&) const override {
        not_built("generate_str_title");
    }
    std::string generate_str_lower(const Value&) const override {
        not_built("generate_str_lower");
    }
    std::string generate_str_upper(const Value&) const override {
        not_built("generate_str_upper");
    }
    std::string generate_window_function(
        const Value&, const std::string&, bool, std::optional<int64_t>, std::optional<bool>, std::optional<bool>,
        const std::optional<std::vector<std::string>>&, const Value&, const Value&,
        const std::optional<std::string>&) const override {
        not_built("generate_window_function");
    }
    std::string generate_pandas_query_predicate(
        const std::vector<PandasQueryToken>&, const std::vector<std::string>&) const override {
        not_built("generate_pandas_query_predicate");
    }
    std::string generate_reduction_column_transformation(const Value&, const std::string&, const Value&, const Value&,
        const std::optional<std::string>&, const std::optional<std::string>&) const override {
        not_built("generate_reduction_column_transformation");
    }
    std::string generate_truthy_bool_expression(const std::string&, const DType&) const override {
        not_built("generate_truthy_bool_expression");
    }
    std::string generate_map_node_command(
        const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
        const std::string&) const override {
        not_built("generate_map_node_command");
    }
    std::vector<std::string> generate_casted_columns(
        const std::vector<std::string>&, const NamedDTypes&, const NamedDTypes&, const Value&) const override {
        not_built("generate_casted_columns");
    }
    std::string generate_groupby_nth_predicate(
        const std::string&, const std::string&, const std::vector<int64_t>&) const override {
        not_built("generate_groupby_nth_predicate");
    }
    std::string generate_groupby_window_command(
        const std::string&, const std::vector<std::string>&, const Value&, const std::vector<std::string>&,
        const std::vector<std::string>&, const std::string&, const Value&, const Value&,
        const std::optional<std::string>&) const override {
        not_built("generate_groupby_window_command");
    }
    std::string generate_groupby_view_command(
        const std::string&, const std::vector<std::string>&, const Value&, const std::vector<std::string>&,
        const std::vector<std::string>&, const std::string&, const std::string&, bool, const Value&,
        const Value&) const override {
        not_built("generate_groupby_view_command");
    }
    std::string generate_groupby_command(
        const std::string&, const std::vector<std::string>&, const Value&, const std::vector<std::string>&,
        const std::string&, const std::string&, bool, const Value&, const Value&, bool,
        const std::optional<std::string>&) const override {
        not_built("generate_groupby_command");
    }
    std::string generate_groupby_head_predicate(const std::string&, const std::string&, int64_t) const override {
        not_built("generate_groupby_head_predicate");
    }
    std::string generate_groupby_tail_predicate(const std::string&, const std::string&, int64_t) const override {
        not_built("generate_groupby_tail_predicate");
    }
    std::string generate_drop_na_columns_query(
        const std::string&, std::optional<int64_t>, const Value&, const std::string&,
        const std::vector<std::string>&) const override {
        not_built("generate_drop_na_columns_query");
    }
    std::string generate_drop_na_rows_predicate(
        const std::string&, std::optional<int64_t>, const std::optional<std::vector<std::string>>&) const override {
        not_built("generate_drop_na_rows_predicate");
    }
    std::vector<std::string> generate_string_values_from_values(const Value&) const override {
        not_built("generate_string_values_from_values");
    }
    std::string generate_get_dummies_command(
        const std::vector<std::string>&, const std::string&, const Value&, const std::string&,
        const std::vector<std::string>&, const std::vector<std::string>&, const std::vector<std::string>&,
        const std::string&, const std::string&, const std::string&, const std::string&) const override {
        not_built("generate_get_dummies_command");
    }
    std::string generate_get_unique_values(const std::string&, const std::string&) const override {
        not_built("generate_get_unique_values");
    }
    std::string generate_column_is_min_predicate(const std::string&, const std::vector<std::string>&) const override {
        not_built("generate_column_is_min_predicate");
    }
    std::string generate_column_is_max_predicate(const std::string&, const std::vector<std::string>&) const override {
        not_built("generate_column_is_max_predicate");
    }
    std::string generate_column_wise_reduce_node_command(
        const Value&, const std::vector<std::string>&, const std::string&, const Value&, const Value&,
        const std::optional<int64_t>&, const std::optional<std::string>&) const override {
        not_built("generate_column_wise_reduce_node_command");
    }
    std::string generate_row_wise_reduce_node_command(
        const std::vector<std::string>&, const std::vector<DType>&, const Value&, const std::string&,
        const std::string&, const std::string&) const override {
        not_built("generate_row_wise_reduce_node_command");
    }
    std::vector<std::string> generate_map_column_expressions(const std::vector<std::string>&, int64_t) const override {
        not_built("generate_map_column_expressions");
    }
    std::string generate_downsample_command(
        const std::string&, const Offset&, const Value&, const Value&, double) const override {
        not_built("generate_downsample_command");
    }
    std::string generate_downsample_index_command(
        const std::string&, const Offset&, const Value&, const Value&) const override {
        not_built("generate_downsample_index_command");
    }
    std::string generate_upsample_command(
        const std::string&, const Offset&, const Value&, const Value&, double, double) const override {
        not_built("generate_upsample_command");
    }
    std::string generate_get_first_element_by_row_label_rank_command(
        const std::string&, const std::string&) const override {
        not_built("generate_get_first_element_by_row_label_rank_command");
    }
    std::string generate_replace_nan_with_0(const std::string&) const override {
        not_built("generate_replace_nan_with_0");
    }
    std::string generate_abs(const std::string&) const override {
        not_built("generate_abs");
    }
    std::string generate_round(const std::string&, int64_t) const override {
        not_built("generate_round");
    }
    std::string generate_pivot_command(
        const std::optional<std::string>&, const std::string&, const std::string&, const Value&, const std::string&,
        const std::string&, const Value&, bool) const override {
        not_built("generate_pivot_command");
    }
    std::string generate_reassign_order_post_union_command(
        const std::vector<std::string>&, const std::string&) const override {
        not_built("generate_reassign_order_post_union_command");
    }
    std::string generate_new_row_labels_columns_command(
        const std::vector<std::string>&, const std::vector<std::string>&, const std::string&,
        const Value&) const override {
        not_built("generate_new_row_labels_columns_command");
    }
    std::string generate_isin_collection_expression(const std::string&, const DType&, const Value&) const override {
        not_built("generate_isin_collection_expression");
    }
    std::string generate_dataframe_isin_series(const std::string&) const override {
        not_built("generate_dataframe_isin_series");
    }
    std::string generate_dataframe_isin_dataframe(const std::string&) const override {
        not_built("generate_dataframe_isin_dataframe");
    }
    std::string generate_between_time_filter_expression(
        const std::string&, int64_t, int64_t, bool, bool, bool, bool) const override {
        not_built("generate_between_time_filter_expression");
    }
    std::string generate_union_all_query(
        const std::vector<UnionAllData>&, const std::vector<std::string>&, const std::vector<std::string>&,
        const std::string&, const NamedDTypes&) const override {
        not_built("generate_union_all_query");
    }
    std::string generate_row_value_equals_group_by_key_predicate(
        const std::vector<std::string>&, const Value&) const override {
        not_built("generate_row_value_equals_group_by_key_predicate");
    }
    std::string generate_row_value_not_equals_predicate(const std::string&, const Value&) const override {
        not_built("generate_row_value_not_equals_predicate");
    }
    std::string generate_dates_within_offset_of_min_predicate(const std::string&, const Offset&) const override {
        not_built("generate_dates_within_offset_of_min_predicate");
    }
    std::string generate_dates_within_offset_of_max_predicate(const std::string&, const Offset&) const override {
        not_built("generate_dates_within_offset_of_max_predicate");
    }
    std::string generate_datetime_plus_timedelta(const std::string&, const std::string&) const override {
        not_built("generate_datetime_plus_timedelta");
    }
    std::string generate_datetime_minus_timedelta(const std::string&, const std::string&) const override {
        not_built("generate_datetime_minus_timedelta");
    }
    std::string generate_datetime_minus_datetime(const std::string&, const std::string&) const override {
        not_built("generate_datetime_minus_datetime");
    }
    std::string generate_method_fill_na(const std::string&, std::optional<int64_t>, const std::vector<std::string>&,
        const std::optional<std::vector<std::string>>&) const override {
        not_built("generate_method_fill_na");
    }
    std::string generate_value_dict_fill_na(
        const std::string&, const Value&, std::optional<int64_t>, const std::optional<std::vector<std::string>>&,
        bool) const override {
        not_built("generate_value_dict_fill_na");
    }
    std::optional<std::string> generate_autoincrement_type() const override {
        not_built("generate_autoincrement_type");
    }
    std::string generate_subselect_expression(const std::string&) const override {
        not_built("generate_subselect_expression");
    }
    std::string generate_create_table_command(
        const std::string&, const std::vector<std::string>&, const std::vector<DType>&, const std::string&,
        const std::optional<DType>&, bool, bool, bool) const override {
        not_built("generate_create_table_command");
    }
    std::string generate_replace_values_statement(
        const std::string&, const std::vector<std::string>&, const std::string&, const Value&) const override {
        not_built("generate_replace_values_statement");
    }

private:
    [[noreturn]] static void not_built(std::string_view operation) {
        raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "probe", operation);
    }
};


// The default dialect with PostgreSQL's quoting and literals, the smallest concrete dialect
// that runs the default text on DuckDB and PostgreSQL.
class SQLDialectProbe final : public SQLDialect {
public:
    std::string format_name(const std::string& name) const override { return quote_doubling(name, '"'); }
    std::string format_table_name(const std::string& table_or_query) const override {
        if (is_query_like(table_or_query)) return "(" + table_or_query + ")";
        std::vector<std::string> parts;
        for (const auto& part : split(table_or_query, '.')) parts.push_back(format_name(part));
        return join(parts, ".");
    }
    std::string format_value(const Value& value) const override { return format_value_by_type(value); }
    std::string format_value_by_type(const Value& value) const override {
        if (value.is_null()) return "NULL";
        if (value.is<bool>()) return value.as<bool>() ? "TRUE" : "FALSE";
        if (value.is<int64_t>() || value.is<uint64_t>()) return value.python_str();
        if (value.is<double>()) {
            double d = value.as<double>();
            if (std::isinf(d)) return d > 0 ? "CAST('Infinity' AS DOUBLE PRECISION)" : "CAST('-Infinity' AS DOUBLE PRECISION)";
            return py_float_repr(d);
        }
        if (value.is_text()) return quote_doubling(value.text(), '\'');
        if (value.is<Timestamp>()) {
            const auto& t = value.as<Timestamp>();
            return "CAST(" + quote_doubling(t.text, '\'') + (t.tz.empty() ? " AS TIMESTAMP)" : " AS TIMESTAMPTZ)");
        }
        if (value.is<Date>()) return "CAST(" + quote_doubling(value.as<Date>().text, '\'') + " AS DATE)";
        raise(ExceptionKind::Type, ErrorCode::VALUE_NOT_REPRESENTABLE_IN_SQL,
              "Cannot write a value of type " + value.kind_name() + " into SQL: " + value.python_str());
    }
    // PostgreSQL wants an alias on a sub-select.
    std::string generate_subselect_expression(const std::string& input_sql) const override {
        return "(" + input_sql + ") AS MARLIX_INPUT";
    }
    std::string generate_str_find(const Value& params_list) const override {
        return "(STRPOS(" + params_list.items().at(0).text() + ", " +
               format_template_value(params_list.items().at(1)) + ") - 1)";
    }

    std::string generate_join_command(
        const std::vector<std::string>&, const std::string&, const std::string&, const std::string&,
        const std::vector<std::string>&, const std::vector<std::string>&, const std::string&, const std::string&,
        const std::string&, const std::optional<std::vector<std::string>>&, bool, bool) const override {
        not_built("generate_join_command");
    }
    std::string generate_join_asof_command(
        const std::string&, const std::vector<std::string>&, const std::string&, const std::vector<std::string>&,
        const std::vector<std::string>&, const std::vector<std::string>&,
        const std::optional<std::vector<std::string>>&, const std::optional<std::vector<std::string>>&, const Value&,
        bool, const std::string&, const std::string&, const std::string&, const std::string&) const override {
        not_built("generate_join_asof_command");
    }
    std::string generate_rename_columns_command(
        const std::string&, const std::vector<std::string>&, const std::string&, const Value&,
        const std::vector<std::string>&, const std::string&) const override {
        not_built("generate_rename_columns_command");
    }
    std::string generate_dt_nanosecond(const Value&) const override {
        not_built("generate_dt_nanosecond");
    }
    std::string generate_dt_microsecond(const Value&) const override {
        not_built("generate_dt_microsecond");
    }
    std::string generate_dt_second(const Value&) const override {
        not_built("generate_dt_second");
    }
    std::string generate_dt_minute(const Value&) const override {
        not_built("generate_dt_minute");
    }
    std::string generate_dt_hour(const Value&) const override {
        not_built("generate_dt_hour");
    }
    std::string generate_dt_day(const Value&) const override {
        not_built("generate_dt_day");
    }
    std::string generate_dt_dayofweek(const Value&) const override {
        not_built("generate_dt_dayofweek");
    }
    std::string generate_dt_day_name(const Value&) const override {
        not_built("generate_dt_day_name");
    }
    std::string generate_dt_dayofyear(const Value&) const override {
        not_built("generate_dt_dayofyear");
    }
    std::string generate_dt_week(const Value&) const override {
        not_built("generate_dt_week");
    }
    std::string generate_dt_month(const Value&) const override {
        not_built("generate_dt_month");
    }
    std::string generate_dt_month_name(const Value&) const override {
        not_built("generate_dt_month_name");
    }
    std::string generate_dt_quarter(const Value&) const override {
        not_built("generate_dt_quarter");
    }
    std::string generate_dt_year(const Value&) const override {
        not_built("generate_dt_year");
    }
    std::string generate_dt_tz_convert(const Value&) const override {
        not_built("generate_dt_tz_convert");
    }
    std::string generate_dt_tz_localize(const Value&) const override {
        not_built("generate_dt_tz_localize");
    }
    std::string generate_str_center(const Value&) const override {
        not_built("generate_str_center");
    }
    std::string generate_str_contains(const Value&) const override {
        not_built("generate_str_contains");
    }
    std::string generate_str_count(const Value&) const override {
        not_built("generate_str_count");
    }
    std::string generate_str_decode(const Value&) const override {
        not_built("generate_str_decode");
    }
    std::string generate_str_encode(const Value&) const override {
        not_built("generate_str_encode");
    }
    std::string generate_str_endswith(const Value&) const override {
        not_built("generate_str_endswith");
    }
    std::vector<std::string> generate_str_extract(const std::string&, const std::string&, int64_t) const override {
        not_built("generate_str_extract");
    }
    std::string generate_str_findall(const Value&) const override {
        not_built("generate_str_findall");
    }
    std::string generate_str_fullmatch(const Value&) const override {
        not_built("generate_str_fullmatch");
    }
    std::string generate_str_get(const Value&) const override {
        not_built("generate_str_get");
    }
    std::string generate_str_join(const Value&) const override {
        not_built("generate_str_join");
    }
    std::string generate_str_ljust(const Value&) const override {
        not_built("generate_str_ljust");
    }
    std::string generate_str_match(const Value&) const override {
        not_built("generate_str_match");
    }
    std::vector<std::string> generate_str_partition(const std::string&, const std::string&, bool) const override {
        not_built("generate_str_partition");
    }
    std::string generate_str_removeprefix(const Value&) const override {
        not_built("generate_str_removeprefix");
    }
    std::string generate_str_removesuffix(const Value&) const override {
        not_built("generate_str_removesuffix");
    }
    std::string generate_str_repeat(const Value&) const override {
        not_built("generate_str_repeat");
    }
    std::string generate_str_replace(const Value&) const override {
        not_built("generate_str_replace");
    }
    std::string generate_str_rfind(const Value&) const override {
        not_built("generate_str_rfind");
    }
    std::string generate_str_rjust(const Value&) const override {
        not_built("generate_str_rjust");
    }
    std::vector<std::string> generate_str_rpartition(const std::string&, const std::string&, bool) const override {
        not_built("generate_str_rpartition");
    }
    std::string generate_str_rsplit(const Value&) const override {
        not_built("generate_str_rsplit");
    }
    std::string generate_str_slice(const Value&) const override {
        not_built("generate_str_slice");
    }
    std::string generate_str_slice_replace(const Value&) const override {
        not_built("generate_str_slice_replace");
    }
    std::string generate_str_split(const Value&) const override {
        not_built("generate_str_split");
    }
    std::string generate_str_startswith(const Value&) const override {
        not_built("generate_str_startswith");
    }
    std::string generate_str_wrap(const Value&) const override {
        not_built("generate_str_wrap");
    }
    std::string generate_str_capitalize(const Value&) const override {
        not_built("generate_str_capitalize");
    }
    std::string generate_str_isalnum(const Value&) const override {
        not_built("generate_str_isalnum");
    }
    std::string generate_str_isalpha(const Value&) const override {
        not_built("generate_str_isalpha");
    }
    std::string generate_str_isdecimal(const Value&) const override {
        not_built("generate_str_isdecimal");
    }
    std::string generate_str_isdigit(const Value&) const override {
        not_built("generate_str_isdigit");
    }
    std::string generate_str_islower(const Value&) const override {
        not_built("generate_str_islower");
    }
    std::string generate_str_isnumeric(const Value&) const override {
        not_built("generate_str_isnumeric");
    }
    std::string generate_str_istitle(const Value&) const override {
        not_built("generate_str_istitle");
    }
    std::string generate_str_isupper(const Value&) const override {
        not_built("generate_str_isupper");
    }
    std::string generate_window_function(
        const Value&, const std::string&, bool, std::optional<int64_t>, std::optional<bool>, std::optional<bool>,
        const std::optional<std::vector<std::string>>&, const Value&, const Value&,
        const std::optional<std::string>&) const override {
        not_built("generate_window_function");
    }
    std::string generate_reduction_column_transformation(const Value&, const std::string&, const Value&, const Value&,
        const std::optional<std::string>&, const std::optional<std::string>&) const override {
        not_built("generate_reduction_column_transformation");
    }
    std::string generate_truthy_bool_expression(const std::string&, const DType&) const override {
        not_built("generate_truthy_bool_expression");
    }
    std::vector<std::string> generate_casted_columns(
        const std::vector<std::string>&, const NamedDTypes&, const NamedDTypes&, const Value&) const override {
        not_built("generate_casted_columns");
    }
    std::string generate_groupby_window_command(
        const std::string&, const std::vector<std::string>&, const Value&, const std::vector<std::string>&,
        const std::vector<std::string>&, const std::string&, const Value&, const Value&,
        const std::optional<std::string>&) const override {
        not_built("generate_groupby_window_command");
    }
    std::string generate_groupby_view_command(
        const std::string&, const std::vector<std::string>&, const Value&, const std::vector<std::string>&,
        const std::vector<std::string>&, const std::string&, const std::string&, bool, const Value&,
        const Value&) const override {
        not_built("generate_groupby_view_command");
    }
    std::string generate_groupby_command(
        const std::string&, const std::vector<std::string>&, const Value&, const std::vector<std::string>&,
        const std::string&, const std::string&, bool, const Value&, const Value&, bool,
        const std::optional<std::string>&) const override {
        not_built("generate_groupby_command");
    }
    std::string generate_groupby_head_predicate(const std::string&, const std::string&, int64_t) const override {
        not_built("generate_groupby_head_predicate");
    }
    std::string generate_groupby_tail_predicate(const std::string&, const std::string&, int64_t) const override {
        not_built("generate_groupby_tail_predicate");
    }
    std::string generate_drop_na_columns_query(
        const std::string&, std::optional<int64_t>, const Value&, const std::string&,
        const std::vector<std::string>&) const override {
        not_built("generate_drop_na_columns_query");
    }
    std::string generate_drop_na_rows_predicate(
        const std::string&, std::optional<int64_t>, const std::optional<std::vector<std::string>>&) const override {
        not_built("generate_drop_na_rows_predicate");
    }
    std::vector<std::string> generate_string_values_from_values(const Value&) const override {
        not_built("generate_string_values_from_values");
    }
    std::string generate_column_is_min_predicate(const std::string&, const std::vector<std::string>&) const override {
        not_built("generate_column_is_min_predicate");
    }
    std::string generate_column_is_max_predicate(const std::string&, const std::vector<std::string>&) const override {
        not_built("generate_column_is_max_predicate");
    }
    std::string generate_column_wise_reduce_node_command(
        const Value&, const std::vector<std::string>&, const std::string&, const Value&, const Value&,
        const std::optional<int64_t>&, const std::optional<std::string>&) const override {
        not_built("generate_column_wise_reduce_node_command");
    }
    std::string generate_row_wise_reduce_node_command(
        const std::vector<std::string>&, const std::vector<DType>&, const Value&, const std::string&,
        const std::string&, const std::string&) const override {
        not_built("generate_row_wise_reduce_node_command");
    }
    std::vector<std::string> generate_map_column_expressions(const std::vector<std::string>&, int64_t) const override {
        not_built("generate_map_column_expressions");
    }
    std::string generate_downsample_command(
        const std::string&, const Offset&, const Value&, const Value&, double) const override {
        not_built("generate_downsample_command");
    }
    std::string generate_downsample_index_command(
        const std::string&, const Offset&, const Value&, const Value&) const override {
        not_built("generate_downsample_index_command");
    }
    std::string generate_upsample_command(
        const std::string&, const Offset&, const Value&, const Value&, double, double) const override {
        not_built("generate_upsample_command");
    }
    std::string generate_get_first_element_by_row_label_rank_command(
        const std::string&, const std::string&) const override {
        not_built("generate_get_first_element_by_row_label_rank_command");
    }
    std::string generate_replace_nan_with_0(const std::string&) const override {
        not_built("generate_replace_nan_with_0");
    }
    std::string generate_pivot_command(
        const std::optional<std::string>&, const std::string&, const std::string&, const Value&, const std::string&,
        const std::string&, const Value&, bool) const override {
        not_built("generate_pivot_command");
    }
    std::string generate_isin_collection_expression(const std::string&, const DType&, const Value&) const override {
        not_built("generate_isin_collection_expression");
    }
    std::string generate_dataframe_isin_series(const std::string&) const override {
        not_built("generate_dataframe_isin_series");
    }
    std::string generate_dataframe_isin_dataframe(const std::string&) const override {
        not_built("generate_dataframe_isin_dataframe");
    }
    std::string generate_between_time_filter_expression(
        const std::string&, int64_t, int64_t, bool, bool, bool, bool) const override {
        not_built("generate_between_time_filter_expression");
    }
    std::string generate_union_all_query(
        const std::vector<UnionAllData>&, const std::vector<std::string>&, const std::vector<std::string>&,
        const std::string&, const NamedDTypes&) const override {
        not_built("generate_union_all_query");
    }
    std::string generate_row_value_equals_group_by_key_predicate(
        const std::vector<std::string>&, const Value&) const override {
        not_built("generate_row_value_equals_group_by_key_predicate");
    }
    std::string generate_row_value_not_equals_predicate(const std::string&, const Value&) const override {
        not_built("generate_row_value_not_equals_predicate");
    }
    std::string generate_dates_within_offset_of_min_predicate(const std::string&, const Offset&) const override {
        not_built("generate_dates_within_offset_of_min_predicate");
    }
    std::string generate_dates_within_offset_of_max_predicate(const std::string&, const Offset&) const override {
        not_built("generate_dates_within_offset_of_max_predicate");
    }
    std::string generate_datetime_plus_timedelta(const std::string&, const std::string&) const override {
        not_built("generate_datetime_plus_timedelta");
    }
    std::string generate_datetime_minus_timedelta(const std::string&, const std::string&) const override {
        not_built("generate_datetime_minus_timedelta");
    }
    std::string generate_datetime_minus_datetime(const std::string&, const std::string&) const override {
        not_built("generate_datetime_minus_datetime");
    }
    std::string generate_create_table_command(
        const std::string&, const std::vector<std::string>&, const std::vector<DType>&, const std::string&,
        const std::optional<DType>&, bool, bool, bool) const override {
        not_built("generate_create_table_command");
    }

private:
    [[noreturn]] static void not_built(std::string_view operation) {
        raise_not_built(ErrorCode::GENERAL_PROTOTYPE_NOT_IMPLEMENTED, "probe", operation);
    }
};

}  // namespace

void bind_dialect_probes(nb::module_& m) {
    nb::class_<AbstractDialectProbe, AbstractDialect>(m, "_AbstractDialectProbe").def(nb::init<>());
    nb::class_<SQLDialectProbe, SQLDialect>(m, "_SQLDialectProbe").def(nb::init<>());
}

}  // namespace marlix::bindings
