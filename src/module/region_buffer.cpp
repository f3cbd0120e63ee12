#include "module/region_buffer.h"

#include <new>

namespace py = pybind11;

namespace vorn::module {

namespace {

struct RegionBuffer {
  PyObject_HEAD void* data;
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

// Every view after the first is a copy of the first that addresses other
// bytes of the same mapping: the same exporter and managed buffer, a pointer
// and a length of its own, as a slice of a memoryview has.
py::object RegionViews::view(void* data, std::size_t length) {
  PyObject* made = nullptr;
  if (!first_) {
    auto* buffer = PyObject_New(RegionBuffer, region_buffer_type());
    if (buffer == nullptr) py::pybind11_fail("Could not allocate memoryview object!");
    buffer->data = data;
    buffer->length = static_cast<Py_ssize_t>(length);
    new (&buffer->keepalive) std::shared_ptr<void>(std::move(keepalive_));
    made = PyMemoryView_FromObject(reinterpret_cast<PyObject*>(buffer));
    Py_DECREF(buffer);
    if (made == nullptr) py::pybind11_fail("Could not allocate memoryview object!");
    first_ = py::reinterpret_borrow<py::object>(made);
  } else {
    made = PyMemoryView_FromObject(first_.ptr());
    if (made == nullptr) py::pybind11_fail("Could not allocate memoryview object!");
    Py_buffer* buffer = PyMemoryView_GET_BUFFER(made);
    buffer->buf = data;
    buffer->len = static_cast<Py_ssize_t>(length);
    buffer->shape[0] = static_cast<Py_ssize_t>(length);
  }
  return py::reinterpret_steal<py::object>(made);
}

}  // namespace vorn::module
