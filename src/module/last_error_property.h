// The read-only last_error property of Server, Client and Inspector: the
// sentence of the object's last failed call, '' after a success.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "errors/catalogue.h"
#include "errors/last_error.h"

namespace vorn::module {

// The docstring lists the catalogue's reasons in the given ranges of codes.
template <typename Native, typename Getter>
void add_last_error(pybind11::class_<Native>& cls, Getter last_error,
                    std::initializer_list<ErrorRange> reasons) {
  // pybind11 keeps the pointer it is given, so each class's text lives as long
  // as the module.
  static const std::string doc =
      "The reason the last failed call gave, as a short stable sentence; '' after a success.\n"
      "Methods keep their plain results (False, None); this says why. The reasons:\n" +
      catalogue_listing(reasons);
  cls.def_property_readonly(
      "last_error", [last_error](const Native& self) { return last_error(self).message(); },
      doc.c_str());
}

}  // namespace vorn::module
