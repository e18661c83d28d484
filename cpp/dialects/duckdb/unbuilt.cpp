// Operations that DuckDB writes in its own form but that are not built yet: each raises the
// family's not-implemented error instead of falling back to the PostgreSQL form.

#include "dialects/duckdb/duckdb_dialect.h"

namespace marlix {

// Stands in for the DuckDB operations that have no SQL text yet, so that a call ends in an error
// naming the operation. Each method ignores its arguments, which is why the parameters have no
// names, and passes its own name as a literal to not_built. No body has a return statement
// although each method promises a value, so the code relies on not_built never returning: if it
// did, control would run off the end of a non-void function, which is undefined behaviour in C++.
// The literals are plain text that the compiler does not check against the method names, so a
// renamed method needs its literal changed by hand. When an operation gets a real body elsewhere,
// its definition here has to go in the same change, since a second definition of the same member
// breaks the build. The methods share no state and may be called in any order.
std::string duckdb_dialect::generate_with_cross_join_col_exp(const std::string&,
        const Value&) const { not_built("generate_with_cross_join_col_exp"); }

std::string duckdb_dialect::generate_pivot_command(const std::optional<std::string>&, const std::string&,
        const std::string&, const Value&, const std::string&, const std::string&, const Value&,
        bool) const { not_built("generate_pivot_command"); }

std::string duckdb_dialect::generate_downsample_command(const std::string&, const Offset&, const Value&, const Value&,
        double) const { not_built("generate_downsample_command"); }

std::string duckdb_dialect::generate_downsample_index_command(const std::string&, const Offset&, const Value&,
        const Value&) const { not_built("generate_downsample_index_command"); }

std::string duckdb_dialect::generate_upsample_command(const std::string&, const Offset&, const Value&, const Value&,
        double, double) const { not_built("generate_upsample_command"); }

std::string duckdb_dialect::generate_join_asof_command(const std::string&, const std::vector<std::string>&,
        const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
        const std::vector<std::string>&, const std::optional<std::vector<std::string>>&,
        const std::optional<std::vector<std::string>>&, const Value&, bool, const std::string&, const std::string&,
        const std::string&, const std::string&) const { not_built("generate_join_asof_command"); }

std::string duckdb_dialect::generate_groupby_window_command(const std::string&, const std::vector<std::string>&,
        const Value&, const std::vector<std::string>&, const std::vector<std::string>&, const std::string&,
        const Value&, const Value&,
        const std::optional<std::string>&) const { not_built("generate_groupby_window_command"); }

std::string duckdb_dialect::generate_get_first_element_by_row_label_rank_command(const std::string&,
        const std::string&) const { not_built("generate_get_first_element_by_row_label_rank_command"); }

// The optional arguments are not looked at, so a call with all of them empty ends in the same
// error as one that sets them; no simple case gets through.
std::string duckdb_dialect::generate_window_function(const Value&, const std::string&, bool, std::optional<int64_t>,
        std::optional<bool>, std::optional<bool>, const std::optional<std::vector<std::string>>&, const Value&,
        const Value&, const std::optional<std::string>&) const { not_built("generate_window_function"); }

std::string duckdb_dialect::generate_union_all_query(const std::vector<UnionAllData>&,
        const std::vector<std::string>&, const std::vector<std::string>&, const std::string&,
        const NamedDTypes&) const { not_built("generate_union_all_query"); }

std::string duckdb_dialect::generate_drop_na_columns_query(const std::string&, std::optional<int64_t>, const Value&,
        const std::string&, const std::vector<std::string>&) const { not_built("generate_drop_na_columns_query"); }

std::string duckdb_dialect::generate_drop_na_rows_predicate(const std::string&, std::optional<int64_t>,
        const std::optional<std::vector<std::string>>&) const { not_built("generate_drop_na_rows_predicate"); }

std::string duckdb_dialect::generate_isin_collection_expression(const std::string&, const DType&,
        const Value&) const { not_built("generate_isin_collection_expression"); }

std::string duckdb_dialect::generate_dataframe_isin_series(const std::string&) const { not_built("generate_dataframe_isin_series"); }

std::string duckdb_dialect::generate_dataframe_isin_dataframe(const std::string&) const { not_built("generate_dataframe_isin_dataframe"); }

std::string duckdb_dialect::generate_between_time_filter_expression(const std::string&, int64_t, int64_t, bool, bool,
        bool, bool) const { not_built("generate_between_time_filter_expression"); }

// The result is a list, but no list comes back, not even an empty one: a caller cannot mistake the
// missing operation for one that yields no columns.
std::vector<std::string> duckdb_dialect::generate_map_column_expressions(const std::vector<std::string>&,
        int64_t) const { not_built("generate_map_column_expressions"); }

std::string duckdb_dialect::generate_value_dict_fill_na(const std::string&, const Value&, std::optional<int64_t>,
        const std::optional<std::vector<std::string>>&, bool) const { not_built("generate_value_dict_fill_na"); }

std::string duckdb_dialect::generate_method_fill_na(const std::string&, std::optional<int64_t>,
        const std::vector<std::string>&,
        const std::optional<std::vector<std::string>>&) const { not_built("generate_method_fill_na"); }

// The return type has room for an absent text, yet std::nullopt is not used to say that the
// operation is missing. The error keeps that case apart from whatever meaning a caller gives to an
// empty optional.
std::optional<std::string> duckdb_dialect::generate_pandas_mask(const std::string&, const std::string&, const Value&,
        bool) const { not_built("generate_pandas_mask"); }

std::string duckdb_dialect::generate_dt_tz_convert(const Value&) const { not_built("generate_dt_tz_convert"); }

std::string duckdb_dialect::generate_str_center(const Value&) const { not_built("generate_str_center"); }

std::string duckdb_dialect::generate_str_contains(const Value&) const { not_built("generate_str_contains"); }

std::string duckdb_dialect::generate_str_count(const Value&) const { not_built("generate_str_count"); }

std::string duckdb_dialect::generate_str_decode(const Value&) const { not_built("generate_str_decode"); }

std::string duckdb_dialect::generate_str_encode(const Value&) const { not_built("generate_str_encode"); }

std::string duckdb_dialect::generate_str_endswith(const Value&) const { not_built("generate_str_endswith"); }

// As with the other methods here that return a vector, the error leaves before any element exists,
// so a caller that appends the result to its own list has nothing to undo from this call.
std::vector<std::string> duckdb_dialect::generate_str_extract(const std::string&, const std::string&,
        int64_t) const { not_built("generate_str_extract"); }

std::string duckdb_dialect::generate_str_find(const Value&) const { not_built("generate_str_find"); }

std::string duckdb_dialect::generate_str_findall(const Value&) const { not_built("generate_str_findall"); }

std::string duckdb_dialect::generate_str_fullmatch(const Value&) const { not_built("generate_str_fullmatch"); }

std::string duckdb_dialect::generate_str_get(const Value&) const { not_built("generate_str_get"); }

std::string duckdb_dialect::generate_str_join(const Value&) const { not_built("generate_str_join"); }

std::string duckdb_dialect::generate_str_ljust(const Value&) const { not_built("generate_str_ljust"); }

std::string duckdb_dialect::generate_str_match(const Value&) const { not_built("generate_str_match"); }

std::vector<std::string> duckdb_dialect::generate_str_partition(const std::string&, const std::string&,
        bool) const { not_built("generate_str_partition"); }

std::string duckdb_dialect::generate_str_removeprefix(const Value&) const { not_built("generate_str_removeprefix"); }

std::string duckdb_dialect::generate_str_removesuffix(const Value&) const { not_built("generate_str_removesuffix"); }

std::string duckdb_dialect::generate_str_replace(const Value&) const { not_built("generate_str_replace"); }

std::string duckdb_dialect::generate_str_rfind(const Value&) const { not_built("generate_str_rfind"); }

std::string duckdb_dialect::generate_str_rjust(const Value&) const { not_built("generate_str_rjust"); }

// Has its own body and literal instead of forwarding to generate_str_partition, so the error names
// the operation that was asked for, and building one of the two leaves the other still raising.
std::vector<std::string> duckdb_dialect::generate_str_rpartition(const std::string&, const std::string&,
        bool) const { not_built("generate_str_rpartition"); }

std::string duckdb_dialect::generate_str_rsplit(const Value&) const { not_built("generate_str_rsplit"); }

std::string duckdb_dialect::generate_str_slice(const Value&) const { not_built("generate_str_slice"); }

std::string duckdb_dialect::generate_str_slice_replace(const Value&) const { not_built("generate_str_slice_replace"); }

std::string duckdb_dialect::generate_str_split(const Value&) const { not_built("generate_str_split"); }

std::string duckdb_dialect::generate_str_startswith(const Value&) const { not_built("generate_str_startswith"); }

std::string duckdb_dialect::generate_str_wrap(const Value&) const { not_built("generate_str_wrap"); }

std::string duckdb_dialect::generate_str_capitalize(const Value&) const { not_built("generate_str_capitalize"); }

std::string duckdb_dialect::generate_str_isalnum(const Value&) const { not_built("generate_str_isalnum"); }

std::string duckdb_dialect::generate_str_isalpha(const Value&) const { not_built("generate_str_isalpha"); }

std::string duckdb_dialect::generate_str_isdecimal(const Value&) const { not_built("generate_str_isdecimal"); }

std::string duckdb_dialect::generate_str_isdigit(const Value&) const { not_built("generate_str_isdigit"); }

std::string duckdb_dialect::generate_str_islower(const Value&) const { not_built("generate_str_islower"); }

std::string duckdb_dialect::generate_str_isnumeric(const Value&) const { not_built("generate_str_isnumeric"); }

std::string duckdb_dialect::generate_str_istitle(const Value&) const { not_built("generate_str_istitle"); }

std::string duckdb_dialect::generate_str_isupper(const Value&) const { not_built("generate_str_isupper"); }

// This method and the two after it take the same pair of strings and differ only in name, so the
// literal is the one thing in the error that tells which operation was reached; copying a body
// between them without changing it would report the wrong one.
std::string duckdb_dialect::generate_datetime_plus_timedelta(const std::string&,
        const std::string&) const { not_built("generate_datetime_plus_timedelta"); }

std::string duckdb_dialect::generate_datetime_minus_timedelta(const std::string&,
        const std::string&) const { not_built("generate_datetime_minus_timedelta"); }

std::string duckdb_dialect::generate_datetime_minus_datetime(const std::string&,
        const std::string&) const { not_built("generate_datetime_minus_datetime"); }

std::string duckdb_dialect::generate_dt_dayofweek(const Value&) const { not_built("generate_dt_dayofweek"); }

std::string duckdb_dialect::generate_dt_week(const Value&) const { not_built("generate_dt_week"); }

std::string duckdb_dialect::generate_dt_dayofyear(const Value&) const { not_built("generate_dt_dayofyear"); }

std::string duckdb_dialect::generate_dt_quarter(const Value&) const { not_built("generate_dt_quarter"); }

std::string duckdb_dialect::generate_dt_microsecond(const Value&) const { not_built("generate_dt_microsecond"); }

std::string duckdb_dialect::generate_dt_nanosecond(const Value&) const { not_built("generate_dt_nanosecond"); }

std::string duckdb_dialect::generate_dt_year(const Value&) const { not_built("generate_dt_year"); }

std::string duckdb_dialect::generate_dt_day_name(const Value&) const { not_built("generate_dt_day_name"); }

std::string duckdb_dialect::generate_dt_month_name(const Value&) const { not_built("generate_dt_month_name"); }

std::string duckdb_dialect::generate_dt_tz_localize(const Value&) const { not_built("generate_dt_tz_localize"); }

// The operands arrive as strings and are dropped unread, so the error cannot say which expressions
// were being combined, only which operation was asked for. The same goes for the two methods
// below.
std::string duckdb_dialect::generate_bitwise_and(const std::string&,
        const std::string&) const { not_built("generate_bitwise_and"); }

std::string duckdb_dialect::generate_bitwise_or(const std::string&,
        const std::string&) const { not_built("generate_bitwise_or"); }

std::string duckdb_dialect::generate_bitwise_xor(const std::string&,
        const std::string&) const { not_built("generate_bitwise_xor"); }

}  // namespace marlix
