// The extension module marlix._sql: the SQL dialects and the model they take.

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include "bindings/casters.h"
#include "dialects/postgres/support.h"
#include "model/errors.h"
#include "model/text.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace marlix::bindings {
void bind_dialects(nb::module_& m);
}

namespace {

using marlix::ExceptionKind;

PyObject* exception_class(ExceptionKind kind) {
    switch (kind) {
        case ExceptionKind::NotImplemented: return PyExc_NotImplementedError;
        case ExceptionKind::Runtime: return PyExc_RuntimeError;
        case ExceptionKind::Value: return PyExc_ValueError;
        case ExceptionKind::Type: return PyExc_TypeError;
        case ExceptionKind::Key: return PyExc_KeyError;
        case ExceptionKind::Index: return PyExc_IndexError;
        case ExceptionKind::Attribute: return PyExc_AttributeError;
        case ExceptionKind::Connection: return PyExc_ConnectionError;
        case ExceptionKind::Assertion: return PyExc_AssertionError;
        case ExceptionKind::Exception: return PyExc_Exception;
        case ExceptionKind::DataError: {
            static PyObject* data_error = nullptr;
            if (!data_error) {
                try {
                    data_error = nb::object(nb::module_::import_("pandas.errors").attr("DataError")).release().ptr();
                } catch (nb::python_error&) {
                    PyErr_Clear();
                    return PyExc_ValueError;
                }
            }
            return data_error;
        }
    }
    return PyExc_RuntimeError;
}

std::optional<ExceptionKind> kind_from_name(const std::string& name) {
    static const std::pair<const char*, ExceptionKind> names[] = {
        {"NotImplementedError", ExceptionKind::NotImplemented},
        {"RuntimeError", ExceptionKind::Runtime},
        {"ValueError", ExceptionKind::Value},
        {"TypeError", ExceptionKind::Type},
        {"KeyError", ExceptionKind::Key},
        {"IndexError", ExceptionKind::Index},
        {"AttributeError", ExceptionKind::Attribute},
        {"ConnectionError", ExceptionKind::Connection},
        {"AssertionError", ExceptionKind::Assertion},
        {"Exception", ExceptionKind::Exception},
        {"DataError", ExceptionKind::DataError},
    };
    for (const auto& [n, k] : names) {
        if (name == n) return k;
    }
    return std::nullopt;
}

// Raises a coded error of the C++ side as the exception kind it names.
void set_python_error(const marlix::MarlixException& e) {
    PyObject* cls = exception_class(e.kind());
    PyObject* exc = PyObject_CallFunction(cls, "s", e.what());
    if (!exc) return;  // the call itself raised: leave that error set
    if (e.cause()) {
        PyObject* cause_cls = exception_class(e.cause()->first);
        PyObject* cause = PyObject_CallFunction(cause_cls, "s", e.cause()->second.c_str());
        if (cause) PyException_SetCause(exc, cause);  // steals the reference
        else PyErr_Clear();
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
    Py_DECREF(exc);
}

}  // namespace

NB_MODULE(_sql, m) {
    m.doc() = "SQL dialects of marlix and the value model they take";

    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const marlix::MarlixException& e) {
            set_python_error(e);
        }
    });

    m.def("error_code_table", [] {
        std::vector<std::tuple<std::string, std::string>> rows;
        for (const auto& entry : marlix::error_code_table()) {
            rows.emplace_back(std::string(entry.name), std::string(entry.code));
        }
        return rows;
    }, "Every (member name, code) of the error-code table, in declaration order.");

    m.def("enum_members", [](const std::string& enum_name) {
        for (auto kind : {marlix::EnumKind::MAP_FUNCTION, marlix::EnumKind::CUMULATIVE_FUNCTIONS,
                          marlix::EnumKind::REDUCE_FUNCTION, marlix::EnumKind::APPLY_FUNCTION,
                          marlix::EnumKind::GROUPBY_FUNCTIONS}) {
            if (enum_name == marlix::enum_kind_name(kind)) {
                std::vector<std::string> names;
                for (auto n : marlix::enum_member_names(kind)) names.emplace_back(n);
                return names;
            }
        }
        marlix::raise(ExceptionKind::Key, marlix::ErrorCode::UNKNOWN_ENUMERATION_OR_CODE, "no enumeration " + enum_name);
    }, "enum_name"_a, "Member names of one operation enumeration, in declaration order.");

    m.def("py_float_repr", &marlix::py_float_repr, "value"_a);
    m.def("_set_rowid_batch_size", &marlix::pg_family::set_rowid_batch_size, "size"_a);

    // Seam checks used by the tests: how a Python object arrives on the C++ side, and
    // how a coded C++ error arrives on the Python side.
    m.def("_describe_value", [](const marlix::Value& v) {
        return std::make_tuple(v.kind_name(), v.python_str());
    }, "value"_a);
    m.def("_check_value", [](const marlix::Value& v) { marlix::require_sql_value(v); }, "value"_a);
    m.def("_check_dtype", [](const marlix::DType& d) { marlix::require_valid_dtype(d); }, "dtype"_a);
    m.def("_roundtrip_value", [](const marlix::Value& v) { return v; }, "value"_a);
    m.def("_describe_dtype", [](const marlix::DType& d) {
        return std::make_tuple(d.name, std::string(1, d.kind), d.unit, d.tz, d.is_categorical, d.valid);
    }, "dtype"_a);
    m.def("_describe_offset", [](const marlix::Offset& o) {
        return std::make_tuple(o.n, o.rule_code, o.freqstr, o.is_tick, o.nanos);
    }, "offset"_a);
    m.def("_raise_coded", [](const std::string& kind_name, const std::string& code_name, const std::string& message,
                             const std::string& cause_kind, const std::string& cause_message) {
        auto kind = kind_from_name(kind_name);
        if (!kind) {
            marlix::raise(ExceptionKind::Value, marlix::ErrorCode::UNKNOWN_ENUMERATION_OR_CODE,
                          "unknown exception kind " + kind_name);
        }
        for (size_t i = 0; i < marlix::error_code_table().size(); ++i) {
            if (marlix::error_code_table()[i].name == code_name) {
                marlix::MarlixException e(*kind, static_cast<marlix::ErrorCode>(i), message);
                if (!cause_kind.empty()) {
                    auto ck = kind_from_name(cause_kind);
                    if (ck) e.with_cause(*ck, cause_message);
                }
                throw e;
            }
        }
        marlix::raise(ExceptionKind::Key, marlix::ErrorCode::UNKNOWN_ENUMERATION_OR_CODE, "no error code " + code_name);
    }, "kind"_a, "code"_a, "message"_a, "cause_kind"_a = "", "cause_message"_a = "");

    marlix::bindings::bind_dialects(m);
}
