// Python bindings of the SQL Server dialect. Its operations are bound once, on AbstractDialect,
// from the list of dialect operations; here the construction, the type map and the letters of
// regular-expression flags.

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "bindings/casters.h"
#include "bindings/dialect_casters.h"
#include "dialects/mssql/mssql_dialect.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace marlix::bindings {

void bind_mssql_dialect(nb::module_& m) {
    nb::class_<mssql_dialect, SQLDialect> cls(m, "mssql_dialect", "The SQL dialect of Microsoft SQL Server (T-SQL).");
    cls.def(nb::init<>());
    cls.def("mssql_type_for", &mssql_dialect::mssql_type_for, "dtype"_a,
                   "The SQL Server column type of a pandas dtype, or None.");
    cls.def("named_queries_at_top", &mssql_dialect::named_queries_at_top, "statement"_a,
            "The statement with every WITH inside it moved to one WITH at its top.");
    m.def("_mssql_regex_params", &mssql_dialect::regex_params, "flags"_a = 0,
          "The regular-expression parameter letters of a pandas string call's flags.");
}

}  // namespace marlix::bindings
