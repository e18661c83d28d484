#include "dialect_casters.h"

namespace marlix::bindings {

bool named_dtypes_from_python(nb::handle src, NamedDTypes& out) {
    if (src.is_none() || !nb::hasattr(src, "items")) return false;
    NamedDTypes result;
    for (nb::handle item : src.attr("items")()) {
        nb::object name = item[0];
        if (!PyUnicode_Check(name.ptr())) return false;
        result.names.push_back(nb::cast<std::string>(name));
        result.dtypes.push_back(dtype_from_python(item[1]));
    }
    out = std::move(result);
    return true;
}

}  // namespace marlix::bindings
