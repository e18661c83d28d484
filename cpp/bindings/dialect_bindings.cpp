#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace marlix::bindings {

void bind_dialects(nb::module_&) {}

}  // namespace marlix::bindings
