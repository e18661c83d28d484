// Python bindings of the PostgreSQL-family dialects: postgres_dialect and duckdb_dialect.
// The operations of the dialect interface are bound once, on AbstractDialect and SQLDialect;
// here only the construction and the operations that the family adds.

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/casters.h"
#include "bindings/dialect_casters.h"
#include "dialects/duckdb/duckdb_dialect.h"
#include "dialects/postgres/postgres_dialect.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace marlix::bindings {

namespace {

void python_debug_log(std::string_view logger_name, std::string_view message) {
    nb::object logger = nb::module_::import_("logging").attr("getLogger")(nb::str(logger_name.data(), logger_name.size()));
    if (nb::cast<bool>(logger.attr("isEnabledFor")(10))) logger.attr("debug")(nb::str(message.data(), message.size()));
}

void python_user_warning(std::string_view message) {
    std::string text(message);
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw nb::python_error();
}

// str() of a label, the text form the name operations take.
std::string label_text(nb::handle label) {
    if (PyUnicode_CheckExact(label.ptr())) return nb::cast<std::string>(label);
    return nb::cast<std::string>(nb::str(label));
}

// The options of a cast as the dialect reads them. pandas reads an "origin" that is neither
// "unix" nor a number as a Timestamp; that reading happens here, where pandas is.
Value cast_options(const nb::kwargs& options) {
    nb::dict normalized;
    for (auto [key, value] : options) normalized[key] = value;
    if (normalized.contains("origin")) {
        nb::object origin = normalized["origin"];
        bool is_unix = PyUnicode_Check(origin.ptr()) && nb::cast<std::string>(origin) == "unix";
        bool is_number = (PyLong_Check(origin.ptr()) || PyFloat_Check(origin.ptr())) && !PyBool_Check(origin.ptr());
        if (!origin.is_none() && !is_unix && !is_number) {
            normalized["origin"] = nb::module_::import_("pandas").attr("Timestamp")(origin);
        }
    }
    return value_from_python(normalized);
}

nb::dict type_map_dict(const pg_family::TypeMap& map) {
    nb::dict out;
    for (const auto& [name, type] : map) out[nb::str(name.c_str())] = nb::str(type.c_str());
    return out;
}

std::vector<std::string> label_texts(nb::handle labels) {
    std::vector<std::string> out;
    for (nb::handle label : labels) out.push_back(label_text(label));
    return out;
}

void bind_postgres_dialect(nb::module_& m) {
    nb::class_<postgres_dialect, SQLDialect> cls(m, "postgres_dialect", "The SQL dialect of the PostgreSQL family.");
    cls.def(nb::init<>());
    cls.def_prop_ro_static("pandas_type_to_postgres_type_map",
                           [](nb::handle) { return type_map_dict(postgres_dialect::pandas_type_to_postgres_type_map()); });
    cls.attr("valid_name_regex_pattern") =
        nb::module_::import_("re").attr("compile")(postgres_dialect::valid_name_regex_pattern);
    cls.def_prop_ro("_obfuscate", &postgres_dialect::obfuscating);
    cls.def_prop_ro("_salt", &postgres_dialect::salt);
    cls.def_prop_ro("_valid_name_regex_pattern",
                    [](nb::handle) { return nb::type<postgres_dialect>().attr("valid_name_regex_pattern"); });
    cls.def("set_obfuscate", &postgres_dialect::set_obfuscate);

    cls.def("format_name_thrice", &postgres_dialect::format_name_thrice, "name"_a);
    cls.def("format_name_quarce", &postgres_dialect::format_name_quarce, "name"_a);
    cls.def("format_names_list",
            [](const postgres_dialect& self, nb::handle names) { return self.format_names_list(label_texts(names)); },
            "names"_a);
    cls.def("format_names_list_thrice", &postgres_dialect::format_names_list_thrice, "names"_a);
    cls.def("format_datetime_format", &postgres_dialect::format_datetime_format, "time_column"_a, "datetime_format"_a);

    cls.def("generate_casted_columns",
            [](const postgres_dialect& self, const std::vector<std::string>& column_names,
               const NamedDTypes& cast_from_map, const NamedDTypes& cast_to_map, const nb::kwargs& options) {
                return self.generate_casted_columns(column_names, cast_from_map, cast_to_map, cast_options(options));
            },
            "column_names"_a, "cast_from_map"_a, "cast_to_map"_a, "options"_a);
    cls.def("generate_cast_to_type_command", &postgres_dialect::generate_cast_to_type_command, "col"_a, "cast_type"_a);
    cls.def("generate_number_to_datetime_cast",
            [](const postgres_dialect& self, const std::string& column_name, const std::string& column_type,
               const nb::kwargs& options) {
                return self.generate_number_to_datetime_cast(column_name, column_type, cast_options(options));
            },
            "column_name"_a, "column_type"_a, "options"_a);

    cls.def("generate_get_current_database_command", &postgres_dialect::generate_get_current_database_command);
    cls.def("generate_get_current_schema_command", &postgres_dialect::generate_get_current_schema_command);
    cls.def("generate_use_admin_role_command", &postgres_dialect::generate_use_admin_role_command);
    cls.def("generate_abort_detached_queries_command", &postgres_dialect::generate_abort_detached_queries_command);
    cls.def("generate_put_command", &postgres_dialect::generate_put_command, "file_path"_a, "table_name"_a);
    cls.def("generate_get_command", &postgres_dialect::generate_get_command, "stage_path"_a, "local_path"_a);
    cls.def("generate_copy_into_table_command", &postgres_dialect::generate_copy_into_table_command, "table_name"_a,
            "column_names"_a, "column_types"_a, "sep"_a = ",", "header"_a = 0, "date_format"_a = nb::none(),
            "na_values"_a = "", "on_bad_lines"_a = "error");
    cls.def("generate_select_count_star_statement", &postgres_dialect::generate_select_count_star_statement, "table"_a);
    cls.def("generate_read_table_metadata_statement", &postgres_dialect::generate_read_table_metadata_statement,
            "table_or_query"_a);
    cls.def("generate_use_warehouse_command", &postgres_dialect::generate_use_warehouse_command, "warehouse_name"_a);
    cls.def("generate_use_database_command", &postgres_dialect::generate_use_database_command, "database_name"_a);
    cls.def("generate_use_schema_command", &postgres_dialect::generate_use_schema_command, "schema_name"_a);
    cls.def("generate_use_role_command", &postgres_dialect::generate_use_role_command, "role_name"_a);
    cls.def("generate_query_timeout_command", &postgres_dialect::generate_query_timeout_command, "query_timeout"_a);
    cls.def("generate_find_last_altered_time_command", &postgres_dialect::generate_find_last_altered_time_command,
            "database_name"_a, "schema_name"_a, "table_name"_a);

    cls.def("generate_temp_table_for_subquery", &postgres_dialect::generate_temp_table_for_subquery,
            "temp_table_name"_a, "query"_a);
    cls.def("generate_create_temp_table_for_wherein", &postgres_dialect::generate_create_temp_table_for_wherein,
            "temp_table_name"_a, "rowids"_a);
    // Callers pass none for "no order column" and labels of any kind for the columns.
    cls.def("generate_create_table_command",
            [](const postgres_dialect& self, const std::string& table_name, nb::handle column_names,
               const std::vector<DType>& column_types, const std::optional<std::string>& order_column_name,
               const std::optional<DType>& order_column_type, bool is_temp, bool is_global_temp, bool for_csv) {
                return self.generate_create_table_command(table_name, label_texts(column_names), column_types,
                                                          order_column_name.value_or(""), order_column_type, is_temp,
                                                          is_global_temp, for_csv);
            },
            "table_name"_a, "column_names"_a, "column_types"_a, "order_column_name"_a, "order_column_type"_a,
            "is_temp"_a, "is_global_temp"_a, "for_csv"_a = false);
    cls.def("generate_drop_table_command", &postgres_dialect::generate_drop_table_command, "table_name"_a);
    cls.def("generate_create_table_for_sp_command",
            [](const postgres_dialect& self, const std::string& table_name, nb::handle column_names,
               const std::vector<DType>& column_types, const std::optional<std::string>& order_column_name,
               const std::optional<DType>& order_column_type) {
                return self.generate_create_table_for_sp_command(table_name, label_texts(column_names), column_types,
                                                                 order_column_name.value_or(""), order_column_type);
            },
            "table_name"_a, "column_names"_a, "column_types"_a, "order_column_name"_a, "order_column_type"_a);
    cls.def("generate_insert_rows_command",
            [](const postgres_dialect& self, const std::string& table_name, nb::handle column_names,
               nb::handle row_labels_column_names, bool index, nb::handle index_label, const std::string& input_query) {
                std::optional<std::string> label;
                if (!index_label.is_none()) label = label_text(index_label);
                return self.generate_insert_rows_command(table_name, label_texts(column_names),
                                                         label_texts(row_labels_column_names), index, label,
                                                         input_query);
            },
            "table_name"_a, "column_names"_a, "row_labels_column_names"_a, "index"_a, "index_label"_a.none(),
            "input_query"_a);

    cls.def("generate_with_cross_join_col_exp", &postgres_dialect::generate_with_cross_join_col_exp, "col"_a,
            "kwargs"_a.none());
    cls.def("generate_with_cross_join_full_command", &postgres_dialect::generate_with_cross_join_full_command,
            "input_node_sql"_a, "column_names"_a, "column_expressions"_a, "order_column_name"_a,
            "row_labels_column_names"_a, "kwargs"_a.none());

    cls.def("generate_category_list_object", &postgres_dialect::generate_category_list_object, "column_name"_a,
            "category_list"_a);
    cls.def("generate_category_object", &postgres_dialect::generate_category_object, "column_name"_a);

    m.def("_regex_params", &regex_params, "flags"_a = 0);
}

void bind_duckdb_dialect(nb::module_& m) {
    nb::class_<duckdb_dialect, postgres_dialect> cls(m, "duckdb_dialect", "The SQL dialect of DuckDB.");
    cls.def(nb::init<>());
    cls.def_prop_ro_static("pandas_type_to_duckdb_type_map",
                           [](nb::handle) { return type_map_dict(duckdb_dialect::pandas_type_to_duckdb_type_map()); });
    cls.def("generate_create_table_from_df_command", &duckdb_dialect::generate_create_table_from_df_command,
            "table_name"_a, "df_name"_a, "temp"_a = true);
    cls.def("generate_temporary_sequence", &duckdb_dialect::generate_temporary_sequence, "sequence_name"_a);
    cls.def("generate_drop_sequence_command", &duckdb_dialect::generate_drop_sequence_command, "sequence_name"_a);
    cls.def("generate_load_table_from_csv_command",
            [](const duckdb_dialect& self, const std::string& file_path, const std::string& table_name,
               nb::handle column_names, const std::vector<DType>& column_types, const std::string& sep,
               const Value& header, const Value& date_format, const Value& na_values, const std::string& on_bad_lines) {
                return self.generate_load_table_from_csv_command(file_path, table_name, label_texts(column_names),
                                                                 column_types, sep, header, date_format, na_values,
                                                                 on_bad_lines);
            },
            "file_path"_a, "table_name"_a, "column_names"_a, "column_types"_a, "sep"_a = ",", "header"_a = 0,
            "date_format"_a = nb::none(), "na_values"_a = "", "on_bad_lines"_a = "error");
    cls.def("generate_copy_into_table_parquet_command",
            [](const duckdb_dialect& self, const std::string& table_name, nb::handle column_names,
               const std::vector<std::string>& files, bool hive_partitioning) {
                return self.generate_copy_into_table_parquet_command(table_name, label_texts(column_names), files,
                                                                     hive_partitioning);
            },
            "table_name"_a, "column_names"_a, "files"_a, "hive_partitioning"_a);
    cls.def("generate_create_table_from_dataframe", &duckdb_dialect::generate_create_table_from_dataframe,
            "table_name"_a, "dataframe_name"_a);
}

}  // namespace

void bind_postgres_family(nb::module_& m) {
    pg_family::set_debug_log_sink(&python_debug_log);
    pg_family::set_warning_sink(&python_user_warning);
    bind_postgres_dialect(m);
    bind_duckdb_dialect(m);
}

}  // namespace marlix::bindings
