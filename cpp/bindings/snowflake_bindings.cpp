// Python bindings of the Snowflake dialect. Its operations are bound once, on AbstractDialect,
// from the list of dialect operations; here the construction, the type map and the window
// expressions the group-by statements take.

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "dialects/snowflake/snowflake_dialect.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace marlix::bindings {

void bind_snowflake_dialect(nb::module_& m) {
    nb::class_<snowflake_dialect, postgres_dialect> cls(m, "snowflake_dialect", "The SQL dialect of Snowflake.");
    cls.def(nb::init<>());
    cls.def_prop_ro_static("pandas_type_to_snowflake_type_map", [](nb::handle) {
        nb::dict out;
        for (const auto& [name, type] : snowflake_dialect::pandas_type_to_snowflake_type_map()) {
            out[nb::str(name.c_str())] = nb::str(type.c_str());
        }
        return out;
    });
    cls.def("generate_table_with_arrays_command", &snowflake_dialect::generate_table_with_arrays_command,
            "table_name"_a, "staged"_a, "columns"_a, "list_columns"_a);
    cls.def("generate_groupby_window_first_expression", &snowflake_dialect::generate_groupby_window_first_expression,
            "formatted_col"_a, "partition_by_clause"_a);
    cls.def("generate_groupby_window_last_expression", &snowflake_dialect::generate_groupby_window_last_expression,
            "formatted_col"_a, "partition_by_clause"_a);
}

}  // namespace marlix::bindings
