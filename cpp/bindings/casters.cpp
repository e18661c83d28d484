#include "casters.h"

#include <cmath>
#include <string>
#include <unordered_map>

namespace marlix::bindings {

namespace {

std::string text_of(nb::handle h) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
    if (!data) throw nb::python_error();
    return std::string(data, static_cast<size_t>(size));
}

int64_t int_of(nb::handle h) {
    long long v = PyLong_AsLongLong(h.ptr());
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return static_cast<int64_t>(v);
}

Opaque opaque_of(nb::handle src) {
    Opaque o;
    o.type_name = text_of(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(src.ptr()))).attr("__name__"));
    o.callable = PyCallable_Check(src.ptr()) != 0;
    if (PyType_Check(src.ptr())) {
        // A class stands for itself by its name ("Timestamp").
        o.text = text_of(src.attr("__name__"));
        return o;
    }
    PyObject* s = PyObject_Str(src.ptr());
    if (s) {
        o.text = text_of(nb::handle(s));
        Py_DECREF(s);
    } else {
        PyErr_Clear();
        o.text = "<" + o.type_name + ">";
    }
    return o;
}

NullKind null_kind_of(const std::string& name) {
    if (name == "NaN") return NullKind::NaN;
    if (name == "NaT") return NullKind::NaT;
    if (name == "NA") return NullKind::NA;
    return NullKind::None;
}

Value from_tagged(nb::handle src, nb::handle tagged);

Value from_plain_or_hook(nb::handle src) {
    PyObject* p = src.ptr();
    if (p == Py_None) return Null{NullKind::None};
    if (PyBool_Check(p)) return p == Py_True;
    if (PyLong_Check(p)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
        if (overflow == 0) {
            if (v == -1 && PyErr_Occurred()) throw nb::python_error();
            return static_cast<int64_t>(v);
        }
        if (overflow > 0) {
            unsigned long long u = PyLong_AsUnsignedLongLong(p);
            if (!PyErr_Occurred()) return static_cast<uint64_t>(u);
            PyErr_Clear();
        }
        return opaque_of(src);
    }
    if (PyFloat_Check(p)) {
        double d = PyFloat_AsDouble(p);
        if (std::isnan(d)) return Null{NullKind::NaN};
        return d;
    }
    if (PyUnicode_Check(p)) return text_of(src);
    if (PyBytes_Check(p)) {
        return Bytes{std::string(PyBytes_AsString(p), static_cast<size_t>(PyBytes_Size(p)))};
    }
    if (PyList_Check(p) || PyTuple_Check(p)) {
        Sequence seq;
        seq.is_tuple = PyTuple_Check(p);
        Py_ssize_t n = PySequence_Fast_GET_SIZE(p);
        seq.items.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            seq.items.push_back(value_from_python(nb::handle(PySequence_Fast_GET_ITEM(p, i))));
        }
        return seq;
    }
    if (PyDict_Check(p)) {
        Mapping map;
        PyObject *key, *val;
        Py_ssize_t pos = 0;
        while (PyDict_Next(p, &pos, &key, &val)) {
            map.keys.push_back(value_from_python(nb::handle(key)));
            map.values.push_back(value_from_python(nb::handle(val)));
        }
        return map;
    }
    nb::object tagged = model_hook("to_value_parts")(src);
    return from_tagged(src, tagged);
}

DType dtype_from_parts(nb::handle parts) {
    DType d;
    d.name = text_of(parts[0]);
    std::string kind = text_of(parts[1]);
    d.kind = kind.empty() ? 'O' : kind[0];
    d.itemsize = static_cast<int>(int_of(parts[2]));
    d.unit = text_of(parts[3]);
    d.tz = text_of(parts[4]);
    d.is_categorical = nb::cast<bool>(parts[5]);
    d.is_extension = nb::cast<bool>(parts[6]);
    d.valid = nb::cast<bool>(parts[7]);
    d.categories_dtype = text_of(parts[8]);
    return d;
}

Offset offset_from_parts(nb::handle parts) {
    Offset o;
    o.n = int_of(parts[0]);
    if (!parts[1].is_none()) o.rule_code = text_of(parts[1]);
    o.freqstr = text_of(parts[2]);
    o.text = text_of(parts[3]);
    o.type_name = text_of(parts[4]);
    o.is_tick = nb::cast<bool>(parts[5]);
    o.nanos = int_of(parts[6]);
    return o;
}

Value from_tagged(nb::handle src, nb::handle tagged) {
    std::string tag = text_of(tagged[0]);
    if (tag == "null") return Null{null_kind_of(text_of(tagged[1]))};
    if (tag == "plain") return from_plain_or_hook(tagged[1]);
    if (tag == "date") return Date{static_cast<int32_t>(int_of(tagged[1])), text_of(tagged[2])};
    if (tag == "timestamp") {
        return Timestamp{int_of(tagged[1]), int_of(tagged[2]), text_of(tagged[3]), text_of(tagged[4])};
    }
    if (tag == "timedelta") return Timedelta{int_of(tagged[1]), text_of(tagged[2])};
    if (tag == "interval") {
        Interval iv;
        iv.left = std::make_shared<const Value>(value_from_python(tagged[1]));
        iv.right = std::make_shared<const Value>(value_from_python(tagged[2]));
        iv.closed = text_of(tagged[3]);
        iv.text = text_of(tagged[4]);
        return iv;
    }
    if (tag == "list") {
        Sequence seq;
        seq.is_tuple = nb::cast<bool>(tagged[2]);
        for (nb::handle item : tagged[1]) seq.items.push_back(value_from_python(item));
        return seq;
    }
    if (tag == "mapping") {
        Mapping map;
        for (nb::handle k : tagged[1]) map.keys.push_back(value_from_python(k));
        for (nb::handle v : tagged[2]) map.values.push_back(value_from_python(v));
        return map;
    }
    if (tag == "regex") return Regex{text_of(tagged[1]), int_of(tagged[2])};
    if (tag == "function") {
        FunctionId f{EnumKind::MAP_FUNCTION, 0};
        if (function_id_from_python(src, f)) return f;
        return opaque_of(src);
    }
    if (tag == "dtype") return dtype_from_parts(tagged[1]);
    if (tag == "offset") return offset_from_parts(tagged[1]);
    return opaque_of(src);
}

}  // namespace

nb::object model_hook(const char* name) {
    static std::unordered_map<std::string, nb::object>* cache = new std::unordered_map<std::string, nb::object>();
    auto it = cache->find(name);
    if (it != cache->end()) return it->second;
    nb::object fn = nb::module_::import_("marlix.core.model").attr(name);
    cache->emplace(name, fn);
    return fn;
}

Value value_from_python(nb::handle src) {
    try {
        return from_plain_or_hook(src);
    } catch (nb::python_error&) {
        return opaque_of(src);
    }
}

nb::object value_to_python(const Value& value) {
    const auto& s = value.storage();
    if (std::holds_alternative<Null>(s)) {
        if (value.as<Null>().kind == NullKind::None) return nb::none();
    }
    if (value.is<bool>()) return nb::bool_(value.as<bool>());
    if (value.is<int64_t>()) return nb::int_(value.as<int64_t>());
    if (value.is<uint64_t>()) return nb::steal(PyLong_FromUnsignedLongLong(value.as<uint64_t>()));
    if (value.is<double>()) return nb::float_(value.as<double>());
    if (value.is<std::string>()) return nb::str(value.as<std::string>().c_str(), value.as<std::string>().size());
    if (value.is<Sequence>()) {
        nb::list out;
        for (const auto& item : value.items()) out.append(value_to_python(item));
        if (value.as<Sequence>().is_tuple) return nb::tuple(out);
        return out;
    }
    if (value.is<Mapping>()) {
        nb::dict out;
        const auto& m = value.as<Mapping>();
        for (size_t i = 0; i < m.keys.size(); ++i) out[value_to_python(m.keys[i])] = value_to_python(m.values[i]);
        return out;
    }
    if (value.is<FunctionId>()) return function_id_to_python(value.as<FunctionId>());
    if (value.is<Null>()) {
        const char* kind = "None";
        switch (value.as<Null>().kind) {
            case NullKind::NaN: kind = "NaN"; break;
            case NullKind::NaT: kind = "NaT"; break;
            case NullKind::NA: kind = "NA"; break;
            default: break;
        }
        return model_hook("from_value_parts")(nb::make_tuple("null", kind));
    }
    if (value.is<Timestamp>()) {
        const auto& t = value.as<Timestamp>();
        return model_hook("from_value_parts")(nb::make_tuple("timestamp", t.ns, t.tz));
    }
    if (value.is<Timedelta>()) {
        return model_hook("from_value_parts")(nb::make_tuple("timedelta", value.as<Timedelta>().ns));
    }
    if (value.is<Date>()) return model_hook("from_value_parts")(nb::make_tuple("date", value.as<Date>().days));
    return nb::str(value.python_str().c_str());
}

DType dtype_from_python(nb::handle src) {
    nb::object parts = model_hook("to_dtype_parts")(src);
    return dtype_from_parts(parts);
}

Offset offset_from_python(nb::handle src) {
    nb::object parts = model_hook("to_offset_parts")(src);
    return offset_from_parts(parts);
}

bool function_id_from_python(nb::handle src, FunctionId& out) {
    nb::handle type = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(src.ptr())));
    if (!nb::hasattr(type, "__name__") || !nb::hasattr(src, "value")) return false;
    std::string name = text_of(type.attr("__name__"));
    nb::object number = src.attr("value");
    if (!PyLong_Check(number.ptr())) return false;
    for (EnumKind kind : {EnumKind::MAP_FUNCTION, EnumKind::CUMULATIVE_FUNCTIONS, EnumKind::REDUCE_FUNCTION,
                          EnumKind::APPLY_FUNCTION, EnumKind::GROUPBY_FUNCTIONS}) {
        if (name == enum_kind_name(kind)) {
            out = FunctionId{kind, static_cast<int>(int_of(number))};
            return true;
        }
    }
    return false;
}

nb::object function_id_to_python(const FunctionId& f) {
    nb::object common = nb::module_::import_("marlix.core.common");
    std::string kind(enum_kind_name(f.kind));
    std::string name(function_name(f));
    return common.attr(kind.c_str()).attr(name.c_str());
}

}  // namespace marlix::bindings
