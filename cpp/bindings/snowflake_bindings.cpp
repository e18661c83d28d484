// Python bindings of the Snowflake dialect. Its operations are bound once, on AbstractDialect,
// from the list of dialect operations; here only the construction.

#include <nanobind/nanobind.h>

#include "dialects/snowflake/snowflake_dialect.h"

namespace nb = nanobind;

namespace marlix::bindings {

void bind_snowflake_dialect(nb::module_& m) {
    nb::class_<snowflake_dialect, SQLDialect> cls(m, "snowflake_dialect", "The SQL dialect of Snowflake.");
    cls.def(nb::init<>());
}

}  // namespace marlix::bindings
