// The read-only last_error and last_error_id properties of Server, Client and
// Inspector: the sentence of the object's last failed call and its
// catalogue id, both '' after a success.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "errors/catalogue.h"
#include "errors/last_error.h"

namespace vorn::module {

// A sentence as str. Names are bytes to the system, so a name that is not
// UTF-8 shows its odd bytes as \xNN escapes instead of failing the read.
inline pybind11::str sentence_text(const std::string& sentence) {
  PyObject* text = PyUnicode_DecodeUTF8(sentence.data(), static_cast<Py_ssize_t>(sentence.size()),
                                        "backslashreplace");
  if (text == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::str>(text);
}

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
      "last_error",
      [last_error](const Native& self) { return sentence_text(last_error(self).message()); },
      doc.c_str());
  cls.def_property_readonly(
      "last_error_id",
      [last_error](const Native& self) {
        const CatalogueEntry* entry = catalogue_entry(last_error(self).code());
        return std::string(entry != nullptr ? entry->id : "");
      },
      "The catalogue id of last_error's reason (the word before the colon in its list), for\n"
      "programs to act on; '' after a success.");
}

}  // namespace vorn::module
