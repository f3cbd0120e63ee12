/*
 * Defines a small buffer-exporter type and builds writable memoryviews on it over mapped memory.
 * RegionViews::view makes one exporter for its first byte view and then copies that memoryview,
 * pointing each copy's buffer at other bytes. array_view makes a fresh exporter for each array, so
 * its format, shape and strides are its own. Each exporter holds a shared_ptr to the mapping and
 * drops it in its dealloc, so the memory stays mapped while any view lives. The type is built
 * once, on first use, from a PyType_Spec.
 */
#include "module/region_buffer.h"

#include <new>

namespace py = pybind11;

namespace vorn::module {

namespace {

// An exporter of plain bytes (format nullptr) or of a C-contiguous array.
struct RegionBuffer {
  // PyObject_HEAD comes first so the struct can be cast to PyObject. PyObject_New runs no C++
  // constructors, which is why the makers below build keepalive with placement new.
  PyObject_HEAD void* data;
  Py_ssize_t length;
  std::shared_ptr<void> keepalive;
  const char* format;
  Py_ssize_t itemsize;
  int ndim;
  // Room for two dimensions; a 1-D array keeps shape[1] at 1.
  Py_ssize_t shape[2];
  Py_ssize_t strides[2];
};

int region_buffer_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  auto* buffer = reinterpret_cast<RegionBuffer*>(self);
  // Byte exporters go through PyBuffer_FillInfo with readonly 0, which gives a writable
  // one-dimensional unsigned-byte view.
  if (buffer->format == nullptr) {
    return PyBuffer_FillInfo(view, self, buffer->data, buffer->length, 0, flags);
  }
  // A requester that asks for no shape takes the bytes as one run.
  const bool shaped = (flags & PyBUF_ND) == PyBUF_ND;
  // A 2-D array with both sides over 1 cannot be read in Fortran order. With a side of 1, C order
  // and Fortran order coincide, so a 3x1 request passes and a 3x2 one fails.
  if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && buffer->ndim == 2 &&
      buffer->shape[0] > 1 && buffer->shape[1] > 1) {
    PyErr_SetString(PyExc_BufferError, "the stream's array is C-contiguous, not Fortran");
    // The buffer protocol wants obj cleared when getbuffer fails.
    view->obj = nullptr;
    return -1;
  }
  // The view holds its own reference to the exporter, which releasing the view drops.
  view->obj = Py_NewRef(self);
  view->buf = buffer->data;
  view->len = buffer->length;
  view->readonly = 0;
  view->itemsize = buffer->itemsize;
  view->format =
      (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? const_cast<char*>(buffer->format) : nullptr;
  // A requester that does not ask for PyBUF_ND gets one dimension with no shape, read as len /
  // itemsize elements.
  view->ndim = shaped ? buffer->ndim : 1;
  view->shape = shaped ? buffer->shape : nullptr;
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? buffer->strides : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

// keepalive is destroyed by hand because tp_free only frees memory. The type is released
// afterwards because each instance of a heap type holds a reference to it.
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
  // The lambda runs on the first call only, so the type is created once per process.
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
    buffer->format = nullptr;
    // Moved, not copied: the first exporter takes the keepalive and keepalive_ is left empty.
    // Later calls copy first_ and do not need it.
    new (&buffer->keepalive) std::shared_ptr<void>(std::move(keepalive_));
    made = PyMemoryView_FromObject(reinterpret_cast<PyObject*>(buffer));
    // The memoryview took its own reference to the exporter through getbuffer, so after this it is
    // the exporter's only owner.
    Py_DECREF(buffer);
    if (made == nullptr) py::pybind11_fail("Could not allocate memoryview object!");
    // Borrowing adds a reference, so first_ and the returned object each own one.
    first_ = py::reinterpret_borrow<py::object>(made);
  } else {
    // A memoryview of a memoryview shares the same managed buffer, so the exporter is not asked
    // again.
    made = PyMemoryView_FromObject(first_.ptr());
    if (made == nullptr) py::pybind11_fail("Could not allocate memoryview object!");
    Py_buffer* buffer = PyMemoryView_GET_BUFFER(made);
    buffer->buf = data;
    buffer->len = static_cast<Py_ssize_t>(length);
    // With itemsize 1 the element count equals the length, e.g. 100 bytes gives shape (100,).
    buffer->shape[0] = static_cast<Py_ssize_t>(length);
  }
  return py::reinterpret_steal<py::object>(made);
}

py::object RegionViews::array_view(void* data, const ElementArray& array) {
  auto* buffer = PyObject_New(RegionBuffer, region_buffer_type());
  if (buffer == nullptr) py::pybind11_fail("Could not allocate memoryview object!");
  buffer->data = data;
  buffer->itemsize = static_cast<Py_ssize_t>(array.itemsize);
  buffer->ndim = static_cast<int>(array.ndim);
  buffer->shape[0] = static_cast<Py_ssize_t>(array.shape[0]);
  buffer->shape[1] = array.ndim == 2 ? static_cast<Py_ssize_t>(array.shape[1]) : 1;
  buffer->strides[1] = buffer->itemsize;
  // For 4-byte items of shape 4x3 the strides are (12, 4) and the length is 48; a 1-D shape of 5
  // gives strides[0] = 4 and length 20.
  buffer->strides[0] = buffer->itemsize * (array.ndim == 2 ? buffer->shape[1] : 1);
  buffer->length = buffer->shape[0] * buffer->strides[0];
  buffer->format = array.format;
  // Copied, not moved, so every array view's exporter shares keepalive_.
  new (&buffer->keepalive) std::shared_ptr<void>(keepalive_);
  PyObject* made = PyMemoryView_FromObject(reinterpret_cast<PyObject*>(buffer));
  Py_DECREF(buffer);
  if (made == nullptr) py::pybind11_fail("Could not allocate memoryview object!");
  return py::reinterpret_steal<py::object>(made);
}

}  // namespace vorn::module
