// Per-frame methods bound as plain CPython methods: for small frames
// pybind11's generic dispatch (argument loaders, type lookups) costs about as
// much as the work of the call itself. Their docstrings carry the same
// signature line pybind11 writes for every other method.
#pragma once

#include <pybind11/pybind11.h>

#include <typeinfo>

namespace vorn::module {

// The C++ object behind self, an instance of the pybind11 class of T, or
// nullptr with a TypeError set when it was never initialised.
template <typename T>
T* bound_instance(PyObject* self) {
  static const pybind11::detail::type_info* const type = pybind11::detail::get_type_info(typeid(T));
  const auto holder =
      reinterpret_cast<pybind11::detail::instance*>(self)->get_value_and_holder(type, false);
  if (!holder || !holder.holder_constructed()) {
    PyErr_SetString(PyExc_TypeError, "the object is not initialized");
    return nullptr;
  }
  return static_cast<T*>(holder.value_ptr());
}

// Runs body, turning the exceptions it throws into the pending Python error
// and nullptr, as pybind11's own dispatch does: through every registered
// translator (ArgumentRangeError's too), pybind11's exceptions as their
// Python types, anything else as a RuntimeError.
template <typename Body>
PyObject* translate_errors(Body&& body) {
  try {
    return body();
  } catch (...) {
    pybind11::detail::try_translate_exceptions();
  }
  return nullptr;
}

// Adds the method to a pybind11 class, as pybind11's own def() would.
template <typename Class>
void add_native_method(Class& cls, PyMethodDef& definition) {
  PyObject* method = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &definition);
  if (method == nullptr) throw pybind11::error_already_set();
  cls.attr(definition.ml_name) = pybind11::reinterpret_steal<pybind11::object>(method);
}

}  // namespace vorn::module
