// Registration of the module's classes, one file each.
#pragma once

#include <pybind11/pybind11.h>

namespace vorn::module {

void bind_client(pybind11::module_& m);
void bind_server(pybind11::module_& m);
void bind_inspector(pybind11::module_& m);
void bind_region_functions(pybind11::module_& m);

}  // namespace vorn::module
