#pragma once
// Casters for the dialect argument types that keep an order: a mapping from column name to
// dtype (a dict or a pandas Series of dtypes) and the inputs of a union.

#include <nanobind/nanobind.h>

#include "bindings/casters.h"
#include "dialects/base/abstract_dialect.h"

namespace marlix::bindings {

// Reads a name -> dtype mapping from anything with items(): a dict or a pandas Series.
bool named_dtypes_from_python(nb::handle src, NamedDTypes& out);

}  // namespace marlix::bindings

namespace nanobind::detail {

template <>
struct type_caster<marlix::NamedDTypes> {
    NB_TYPE_CASTER(marlix::NamedDTypes, const_name("Mapping[str, dtype]"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        try {
            return marlix::bindings::named_dtypes_from_python(src, value);
        } catch (...) {
            PyErr_Clear();
            return false;
        }
    }

    static handle from_cpp(const marlix::NamedDTypes& v, rv_policy, cleanup_list*) noexcept {
        try {
            dict out;
            for (size_t i = 0; i < v.size(); ++i) out[str(v.names[i].c_str())] = str(v.dtypes[i].name.c_str());
            return out.release();
        } catch (...) {
            return handle();
        }
    }
};

// A UnionAllDataForDialect record (or any object with `sql` and `dtypes`), or a pair.
template <>
struct type_caster<marlix::UnionAllData> {
    NB_TYPE_CASTER(marlix::UnionAllData, const_name("UnionAllDataForDialect"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        try {
            object sql, dtypes;
            if (hasattr(src, "sql") && hasattr(src, "dtypes")) {
                sql = src.attr("sql");
                dtypes = src.attr("dtypes");
            } else if (PyTuple_Check(src.ptr()) && PyTuple_GET_SIZE(src.ptr()) == 2) {
                sql = borrow(src[0]);
                dtypes = borrow(src[1]);
            } else {
                return false;
            }
            if (!PyUnicode_Check(sql.ptr())) return false;
            value.sql = cast<std::string>(sql);
            return marlix::bindings::named_dtypes_from_python(dtypes, value.dtypes);
        } catch (...) {
            PyErr_Clear();
            return false;
        }
    }

    static handle from_cpp(const marlix::UnionAllData& v, rv_policy policy, cleanup_list* cleanup) noexcept {
        try {
            object dtypes = steal(type_caster<marlix::NamedDTypes>::from_cpp(v.dtypes, policy, cleanup));
            return make_tuple(str(v.sql.c_str()), dtypes).release();
        } catch (...) {
            return handle();
        }
    }
};

}  // namespace nanobind::detail
