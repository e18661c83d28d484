#pragma once
// Type casters for the model types. Plain Python values are read here directly; pandas
// and NumPy objects are first described by marlix.core.model (one Python module holds
// every such conversion) as tagged tuples of plain values.
//
// Reading a value never fails: what the model cannot hold arrives as an Opaque value,
// and the dialect that would have to write it refuses it with a coded error.

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "model/dtype.h"
#include "model/enums.h"
#include "model/offset.h"
#include "model/value.h"

namespace marlix::bindings {

namespace nb = nanobind;

// The converters of marlix.core.model, looked up once.
nb::object model_hook(const char* name);

Value value_from_python(nb::handle src);
nb::object value_to_python(const Value& value);
DType dtype_from_python(nb::handle src);
Offset offset_from_python(nb::handle src);
bool function_id_from_python(nb::handle src, FunctionId& out);
nb::object function_id_to_python(const FunctionId& f);

}  // namespace marlix::bindings

namespace nanobind::detail {

// None is a value like any other.
template <>
struct has_arg_defaults<marlix::Value> : std::true_type {};

template <>
struct type_caster<marlix::Value> {
    NB_TYPE_CASTER(marlix::Value, const_name("object"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        try {
            value = marlix::bindings::value_from_python(src);
            return true;
        } catch (...) {
            PyErr_Clear();
            return false;
        }
    }

    static handle from_cpp(const marlix::Value& v, rv_policy, cleanup_list*) noexcept {
        try {
            return marlix::bindings::value_to_python(v).release();
        } catch (...) {
            return handle();
        }
    }
};

template <>
struct type_caster<marlix::DType> {
    NB_TYPE_CASTER(marlix::DType, const_name("dtype"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        try {
            value = marlix::bindings::dtype_from_python(src);
            return true;
        } catch (...) {
            PyErr_Clear();
            return false;
        }
    }

    static handle from_cpp(const marlix::DType& v, rv_policy, cleanup_list*) noexcept {
        return PyUnicode_FromStringAndSize(v.name.data(), static_cast<Py_ssize_t>(v.name.size()));
    }
};

template <>
struct type_caster<marlix::Offset> {
    NB_TYPE_CASTER(marlix::Offset, const_name("DateOffset"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        try {
            value = marlix::bindings::offset_from_python(src);
            return true;
        } catch (...) {
            PyErr_Clear();
            return false;
        }
    }

    static handle from_cpp(const marlix::Offset& v, rv_policy, cleanup_list*) noexcept {
        return PyUnicode_FromStringAndSize(v.freqstr.data(), static_cast<Py_ssize_t>(v.freqstr.size()));
    }
};

template <>
struct type_caster<marlix::FunctionId> {
    NB_TYPE_CASTER(marlix::FunctionId, const_name("Enum"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        try {
            return marlix::bindings::function_id_from_python(src, value);
        } catch (...) {
            PyErr_Clear();
            return false;
        }
    }

    static handle from_cpp(const marlix::FunctionId& v, rv_policy, cleanup_list*) noexcept {
        try {
            return marlix::bindings::function_id_to_python(v).release();
        } catch (...) {
            return handle();
        }
    }
};

}  // namespace nanobind::detail
