/*
 * Converts int-like Python arguments for Ranged parameters and turns their range failures into a
 * module exception. register_argument_range_error creates the Python exception type, keeps it in a
 * file-level pointer and installs a pybind11 translator. load_ranged, called by the type caster,
 * throws the C++ ArgumentRangeError, and that translator raises it as the Python type.
 * Registration therefore has to run during module init, before any conversion can fail.
 */
#include "module/ranged_int.h"

namespace py = pybind11;

namespace vorn::module {

namespace {

// Set once by register_argument_range_error; the translator reads it to pick the Python type it
// raises.
PyObject* argument_range_error = nullptr;

[[noreturn]] void out_of_range(const char* name, py::handle value, std::uint64_t max) {
  throw ArgumentRangeError(std::string(name) + " must be an int from 0 to " + std::to_string(max) +
                           ", not " + py::repr(value).cast<std::string>());
}

}  // namespace

void register_argument_range_error(py::module_& m) {
  // Two bases, so both except TypeError and except OverflowError catch a refused argument.
  const py::tuple bases =
      py::make_tuple(py::handle(PyExc_TypeError), py::handle(PyExc_OverflowError));
  argument_range_error = PyErr_NewExceptionWithDoc(
      "vorn_core.ArgumentRangeError",
      "An int argument outside the range its parameter takes (0 to 2**32 - 1, or to 2**64 - 1\n"
      "for tick counts). The message names the argument. A TypeError, as every refused\n"
      "argument is, and an OverflowError, as Python's own out-of-range conversions are.",
      bases.ptr(), nullptr);
  if (argument_range_error == nullptr) throw py::error_already_set();
  m.attr("ArgumentRangeError") = py::handle(argument_range_error);
  // Only ArgumentRangeError is caught here; any other exception leaves the lambda, so pybind11
  // goes on to its next translator.
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const ArgumentRangeError& error) {
      PyErr_SetString(argument_range_error, error.what());
    }
  });
}

// Returns false only for a null handle, which lets pybind11 try another overload; every refused
// value throws instead.
bool load_ranged(py::handle src, const char* name, std::uint64_t max, std::uint64_t& out) {
  if (!src) return false;
  // A float is refused even where it holds a whole number, as pybind11's own
  // conversion refuses it.
  const py::object index = PyFloat_Check(src.ptr())
                               ? py::object()
                               : py::reinterpret_steal<py::object>(PyNumber_Index(src.ptr()));
  if (!index) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an int, not " + Py_TYPE(src.ptr())->tp_name);
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.ptr());
  // -1 with an error pending means the int is negative or above 2**64 - 1, e.g. -1 or 2**64, and
  // both get the same message as a value over max.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    out_of_range(name, index, max);
  }
  // For U32, max is 4294967295, so 2**32 converts above but is refused here.
  if (value > max) out_of_range(name, index, max);
  out = value;
  return true;
}

}  // namespace vorn::module
