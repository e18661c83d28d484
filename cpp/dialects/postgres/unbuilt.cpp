// Operations of the PostgreSQL family that are not built yet: each raises the family's
// not-implemented error, naming the dialect it was called on.

#include "dialects/postgres/postgres_dialect.h"

namespace marlix {

// Each definition here is a single call to not_built(), which postgres_dialect.cpp defines: it
// joins dialect_display_name() to the operation name and raises under
// MARLIX_POSTGRES_PROTOTYPE_NOT_IMPLEMENTED. The parameters are unnamed because no body reads
// them, so empty or null arguments end in the same error as complete ones. The bodies have no
// return statement, so not_built() must not come back: running off the end of a function that
// returns a string is undefined behaviour. The quoted operation name is typed by hand and has to
// follow any rename of its method.
std::string postgres_dialect::generate_join_command(const std::vector<std::string>&, const std::string&,
        const std::string&, const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
        const std::string&, const std::string&, const std::string&, const std::optional<std::vector<std::string>>&,
        bool, bool) const { not_built("generate_join_command"); }

// Raises under its own name instead of passing on to generate_join_command, so the error tells
// which of the two joins was asked for. A real body may name the parameters, but their types,
// their order and the const have to stay, since an out-of-class definition must match its
// declaration.
std::string postgres_dialect::generate_join_asof_command(const std::string&, const std::vector<std::string>&,
        const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
        const std::vector<std::string>&, const std::optional<std::vector<std::string>>&,
        const std::optional<std::vector<std::string>>&, const Value&, bool, const std::string&, const std::string&,
        const std::string&, const std::string&) const { not_built("generate_join_asof_command"); }

// The generate_dt_ methods from here to generate_dt_tz_localize take one Value and leave it
// unopened, so a null Value raises like a filled one. Datetime arithmetic is separate:
// generate_datetime_plus_timedelta and its neighbours in postgres_dialect.cpp do return SQL, so
// the same object can subtract two datetimes and still raise here.
std::string postgres_dialect::generate_dt_nanosecond(const Value&) const { not_built("generate_dt_nanosecond"); }

std::string postgres_dialect::generate_dt_microsecond(const Value&) const { not_built("generate_dt_microsecond"); }

std::string postgres_dialect::generate_dt_second(const Value&) const { not_built("generate_dt_second"); }

std::string postgres_dialect::generate_dt_minute(const Value&) const { not_built("generate_dt_minute"); }

std::string postgres_dialect::generate_dt_hour(const Value&) const { not_built("generate_dt_hour"); }

std::string postgres_dialect::generate_dt_day(const Value&) const { not_built("generate_dt_day"); }

// The day of the week, its name and the day of the year are reported as three operations; none is
// derived from another, so building one leaves the other two raising.
std::string postgres_dialect::generate_dt_dayofweek(const Value&) const { not_built("generate_dt_dayofweek"); }

std::string postgres_dialect::generate_dt_day_name(const Value&) const { not_built("generate_dt_day_name"); }

std::string postgres_dialect::generate_dt_dayofyear(const Value&) const { not_built("generate_dt_dayofyear"); }

std::string postgres_dialect::generate_dt_week(const Value&) const { not_built("generate_dt_week"); }

std::string postgres_dialect::generate_dt_month(const Value&) const { not_built("generate_dt_month"); }

std::string postgres_dialect::generate_dt_month_name(const Value&) const { not_built("generate_dt_month_name"); }

std::string postgres_dialect::generate_dt_quarter(const Value&) const { not_built("generate_dt_quarter"); }

std::string postgres_dialect::generate_dt_year(const Value&) const { not_built("generate_dt_year"); }

// Raising stops the caller before it can go on with an expression whose time zone was left
// unchanged. The localize method below does the same under its own name, so the two can be told
// apart in the message.
std::string postgres_dialect::generate_dt_tz_convert(const Value&) const { not_built("generate_dt_tz_convert"); }

std::string postgres_dialect::generate_dt_tz_localize(const Value&) const { not_built("generate_dt_tz_localize"); }

// The string operations from here on share the pattern of one unread Value, except for three that
// take separate arguments and return a vector: generate_str_extract, generate_str_partition and
// generate_str_rpartition.
std::string postgres_dialect::generate_str_center(const Value&) const { not_built("generate_str_center"); }

std::string postgres_dialect::generate_str_contains(const Value&) const { not_built("generate_str_contains"); }

std::string postgres_dialect::generate_str_count(const Value&) const { not_built("generate_str_count"); }

std::string postgres_dialect::generate_str_decode(const Value&) const { not_built("generate_str_decode"); }

std::string postgres_dialect::generate_str_encode(const Value&) const { not_built("generate_str_encode"); }

std::string postgres_dialect::generate_str_endswith(const Value&) const { not_built("generate_str_endswith"); }

// Returns a vector by signature, but the exception leaves before one exists. A caller therefore
// cannot mistake the refusal for an empty list of expressions, and the int64_t is not
// range-checked, so zero and negative numbers raise as well.
std::vector<std::string> postgres_dialect::generate_str_extract(const std::string&, const std::string&,
        int64_t) const { not_built("generate_str_extract"); }

std::string postgres_dialect::generate_str_find(const Value&) const { not_built("generate_str_find"); }

std::string postgres_dialect::generate_str_findall(const Value&) const { not_built("generate_str_findall"); }

std::string postgres_dialect::generate_str_fullmatch(const Value&) const { not_built("generate_str_fullmatch"); }

std::string postgres_dialect::generate_str_get(const Value&) const { not_built("generate_str_get"); }

std::string postgres_dialect::generate_str_join(const Value&) const { not_built("generate_str_join"); }

std::string postgres_dialect::generate_str_ljust(const Value&) const { not_built("generate_str_ljust"); }

std::string postgres_dialect::generate_str_match(const Value&) const { not_built("generate_str_match"); }

// The bool is ignored, so both of its settings raise. generate_str_rpartition has the same
// signature but passes a different operation name, which is what tells the two apart in the error.
std::vector<std::string> postgres_dialect::generate_str_partition(const std::string&, const std::string&,
        bool) const { not_built("generate_str_partition"); }

std::string postgres_dialect::generate_str_removeprefix(const Value&) const { not_built("generate_str_removeprefix"); }

std::string postgres_dialect::generate_str_removesuffix(const Value&) const { not_built("generate_str_removesuffix"); }

std::string postgres_dialect::generate_str_repeat(const Value&) const { not_built("generate_str_repeat"); }

std::string postgres_dialect::generate_str_replace(const Value&) const { not_built("generate_str_replace"); }

std::string postgres_dialect::generate_str_rfind(const Value&) const { not_built("generate_str_rfind"); }

std::string postgres_dialect::generate_str_rjust(const Value&) const { not_built("generate_str_rjust"); }

std::vector<std::string> postgres_dialect::generate_str_rpartition(const std::string&, const std::string&,
        bool) const { not_built("generate_str_rpartition"); }

std::string postgres_dialect::generate_str_rsplit(const Value&) const { not_built("generate_str_rsplit"); }

std::string postgres_dialect::generate_str_slice(const Value&) const { not_built("generate_str_slice"); }

std::string postgres_dialect::generate_str_slice_replace(const Value&) const { not_built("generate_str_slice_replace"); }

std::string postgres_dialect::generate_str_split(const Value&) const { not_built("generate_str_split"); }

std::string postgres_dialect::generate_str_startswith(const Value&) const { not_built("generate_str_startswith"); }

std::string postgres_dialect::generate_str_wrap(const Value&) const { not_built("generate_str_wrap"); }

std::string postgres_dialect::generate_str_capitalize(const Value&) const { not_built("generate_str_capitalize"); }

// The generate_str_is methods from here to generate_str_isupper raise instead of returning a
// constant condition such as FALSE, which would run as valid SQL and silently give wrong rows.
std::string postgres_dialect::generate_str_isalnum(const Value&) const { not_built("generate_str_isalnum"); }

std::string postgres_dialect::generate_str_isalpha(const Value&) const { not_built("generate_str_isalpha"); }

std::string postgres_dialect::generate_str_isdecimal(const Value&) const { not_built("generate_str_isdecimal"); }

std::string postgres_dialect::generate_str_isdigit(const Value&) const { not_built("generate_str_isdigit"); }

std::string postgres_dialect::generate_str_islower(const Value&) const { not_built("generate_str_islower"); }

std::string postgres_dialect::generate_str_isnumeric(const Value&) const { not_built("generate_str_isnumeric"); }

std::string postgres_dialect::generate_str_istitle(const Value&) const { not_built("generate_str_istitle"); }

std::string postgres_dialect::generate_str_isupper(const Value&) const { not_built("generate_str_isupper"); }

// The table that window_functions() builds in windows.cpp is not consulted here, so even an
// aggregate with an entry there, such as Mean, raises when it is asked for through this method.
// The optional arguments make no difference, whether set or empty.
std::string postgres_dialect::generate_window_function(const Value&, const std::string&, bool, std::optional<int64_t>,
        std::optional<bool>, std::optional<bool>, const std::optional<std::vector<std::string>>&, const Value&,
        const Value&, const std::optional<std::string>&) const { not_built("generate_window_function"); }

// The window, view and plain forms of the group-by command are three entry points that do not call
// each other. Each passes its own name, so the message shows which form the caller reached.
std::string postgres_dialect::generate_groupby_window_command(const std::string&, const std::vector<std::string>&,
        const Value&, const std::vector<std::string>&, const std::vector<std::string>&, const std::string&,
        const Value&, const Value&,
        const std::optional<std::string>&) const { not_built("generate_groupby_window_command"); }

std::string postgres_dialect::generate_groupby_view_command(const std::string&, const std::vector<std::string>&,
        const Value&, const std::vector<std::string>&, const std::vector<std::string>&, const std::string&,
        const std::string&, bool, const Value&, const Value&) const { not_built("generate_groupby_view_command"); }

std::string postgres_dialect::generate_groupby_command(const std::string&, const std::vector<std::string>&,
        const Value&, const std::vector<std::string>&, const std::string&, const std::string&, bool, const Value&,
        const Value&, bool, const std::optional<std::string>&) const { not_built("generate_groupby_command"); }

// The int64_t is not looked at, so a count of 0, for which a constant condition might do, raises
// too. The tail method below behaves alike.
std::string postgres_dialect::generate_groupby_head_predicate(const std::string&, const std::string&,
        int64_t) const { not_built("generate_groupby_head_predicate"); }

std::string postgres_dialect::generate_groupby_tail_predicate(const std::string&, const std::string&,
        int64_t) const { not_built("generate_groupby_tail_predicate"); }

// An absent std::optional and one holding 0 are different inputs by type, yet both raise, because
// the value is never tested. The same holds for generate_drop_na_rows_predicate.
std::string postgres_dialect::generate_drop_na_columns_query(const std::string&, std::optional<int64_t>, const Value&,
        const std::string&, const std::vector<std::string>&) const { not_built("generate_drop_na_columns_query"); }

std::string postgres_dialect::generate_drop_na_rows_predicate(const std::string&, std::optional<int64_t>,
        const std::optional<std::vector<std::string>>&) const { not_built("generate_drop_na_rows_predicate"); }

// An empty vector raises as well; there is no shortcut for it. The min and max methods are
// independent, so a body given to one does not serve the other.
std::string postgres_dialect::generate_column_is_min_predicate(const std::string&,
        const std::vector<std::string>&) const { not_built("generate_column_is_min_predicate"); }

std::string postgres_dialect::generate_column_is_max_predicate(const std::string&,
        const std::vector<std::string>&) const { not_built("generate_column_is_max_predicate"); }

std::string postgres_dialect::generate_get_first_element_by_row_label_rank_command(const std::string&,
        const std::string&) const { not_built("generate_get_first_element_by_row_label_rank_command"); }

// Raises rather than handing the column expression back untouched, which would let NaN through to
// the caller as if it had been replaced.
std::string postgres_dialect::generate_replace_nan_with_0(const std::string&) const { not_built("generate_replace_nan_with_0"); }

// Neither the DType nor the Value is read, so an empty collection gets no constant FALSE; it
// raises like a filled one.
std::string postgres_dialect::generate_isin_collection_expression(const std::string&, const DType&,
        const Value&) const { not_built("generate_isin_collection_expression"); }

std::string postgres_dialect::generate_dataframe_isin_series(const std::string&) const { not_built("generate_dataframe_isin_series"); }

std::string postgres_dialect::generate_dataframe_isin_dataframe(const std::string&) const { not_built("generate_dataframe_isin_dataframe"); }

// Two int64_t and four bool arguments follow each other, and the compiler would accept them
// swapped. Without names here, their meaning has to be taken from the declaration before a body is
// written.
std::string postgres_dialect::generate_between_time_filter_expression(const std::string&, int64_t, int64_t, bool,
        bool, bool, bool) const { not_built("generate_between_time_filter_expression"); }

// No minimum number of inputs is checked: an empty vector raises, and so does a single input that
// would need no UNION ALL.
std::string postgres_dialect::generate_union_all_query(const std::vector<UnionAllData>&,
        const std::vector<std::string>&, const std::vector<std::string>&, const std::string&,
        const NamedDTypes&) const { not_built("generate_union_all_query"); }

// The equals and not-equals predicates take different first arguments, a list of strings here and
// one string below, so neither can simply be the negation of the other.
std::string postgres_dialect::generate_row_value_equals_group_by_key_predicate(const std::vector<std::string>&,
        const Value&) const { not_built("generate_row_value_equals_group_by_key_predicate"); }

std::string postgres_dialect::generate_row_value_not_equals_predicate(const std::string&,
        const Value&) const { not_built("generate_row_value_not_equals_predicate"); }

// The Offset is not inspected, so one of zero length raises like the rest. The min and max
// variants differ just in the name they report.
std::string postgres_dialect::generate_dates_within_offset_of_min_predicate(const std::string&,
        const Offset&) const { not_built("generate_dates_within_offset_of_min_predicate"); }

std::string postgres_dialect::generate_dates_within_offset_of_max_predicate(const std::string&,
        const Offset&) const { not_built("generate_dates_within_offset_of_max_predicate"); }

}  // namespace marlix
