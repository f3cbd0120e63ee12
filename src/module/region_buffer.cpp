#include "module/region_buffer.h"

#include <new>

namespace py = pybind11;

namespace vorn::module {

namespace {

struct RegionBuffer {
  PyObject_HEAD
  void* data;
  Py_ssize_t length;
  std::shared_ptr<void> keepalive;
};

int region_buffer_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  auto* buffer = reinterpret_cast<RegionBuffer*>(self);
  return PyBuffer_FillInfo(view, self, buffer->data, buffer->length, 0, flags);
}

void region_buffer_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<RegionBuffer*>(self)->keepalive.~shared_ptr();
  type->tp_free(self);
  Py_DECREF(type);
}

PyTypeObject* region_buffer_type() {
  static PyType_Slot slots[] = {
      {Py_bf_getbuffer, reinterpret_cast<void*>(region_buffer_getbuffer)},
      {Py_tp_dealloc, reinterpret_cast<void*>(region_buffer_dealloc)},
      {0, nullptr},
  };
  static PyType_Spec spec = {"vorn_core.RegionBuffer", sizeof(RegionBuffer), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  static PyTypeObject* type = [] {
    PyObject* made = PyType_FromSpec(&spec);
    if (made == nullptr) throw py::error_already_set();
    return reinterpret_cast<PyTypeObject*>(made);
  }();
  return type;
}

}  // namespace

py::memoryview region_memoryview(const std::shared_ptr<void>& keepalive, void* data,
                                 std::size_t length) {
  PyTypeObject* type = region_buffer_type();
  auto* buffer = PyObject_New(RegionBuffer, type);
  if (buffer == nullptr) py::pybind11_fail("Could not allocate memoryview object!");
  buffer->data = data;
  buffer->length = static_cast<Py_ssize_t>(length);
  new (&buffer->keepalive) std::shared_ptr<void>(keepalive);
  PyObject* view = PyMemoryView_FromObject(reinterpret_cast<PyObject*>(buffer));
  Py_DECREF(buffer);
  if (view == nullptr) py::pybind11_fail("Could not allocate memoryview object!");
  return py::reinterpret_steal<py::memoryview>(view);
}

}  // namespace vorn::module
