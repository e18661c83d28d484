// Python bindings of the BigQuery dialect. Its operations are bound once, on AbstractDialect,
// from the list of dialect operations; here only the construction, the type map and the
// name-obfuscation switch, and the names BigQuery holds as column names.

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "dialects/bigquery/bigquery_dialect.h"

namespace nb = nanobind;

namespace marlix::bindings {

void bind_bigquery_dialect(nb::module_& m) {
    nb::class_<bigquery_dialect, SQLDialect> cls(m, "bigquery_dialect", "The SQL dialect of Google BigQuery.");
    cls.def(nb::init<>());
    cls.def_prop_ro_static("pandas_type_to_bigquery_type_map", [](nb::handle) {
        nb::dict out;
        for (const auto& [name, type] : bigquery_dialect::pandas_type_to_bigquery_type_map()) {
            out[nb::str(name.c_str())] = nb::str(type.c_str());
        }
        return out;
    });
    cls.attr("valid_name_regex_pattern") =
        nb::module_::import_("re").attr("compile")(bigquery_dialect::valid_name_regex_pattern);
    cls.def_prop_ro("_obfuscate", &bigquery_dialect::obfuscating);
    cls.def_prop_ro("_salt", &bigquery_dialect::salt);
    cls.def_prop_ro("_valid_name_regex_pattern",
                    [](nb::handle) { return nb::type<bigquery_dialect>().attr("valid_name_regex_pattern"); });
    cls.def("set_obfuscate", &bigquery_dialect::set_obfuscate);
    cls.def_static("holds_column_name", &bigquery_dialect::holds_column_name, nb::arg("name"));
    cls.def_static("column_name_for", &bigquery_dialect::column_name_for, nb::arg("name"));
    cls.def_static("name_of_column", &bigquery_dialect::name_of_column, nb::arg("column_name"));
}

}  // namespace marlix::bindings
