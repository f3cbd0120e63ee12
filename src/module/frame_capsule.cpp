#include "module/frame_capsule.h"

#include <utility>

namespace py = pybind11;

namespace vorn::module {

namespace {

// A frame capsule is recognised by this destructor, never by its name: any
// code can make a capsule with the same name.
void destroy_frame(PyObject* capsule) {
  delete static_cast<FrameHandle*>(PyCapsule_GetPointer(capsule, nullptr));
}

}  // namespace

py::capsule make_frame_capsule(FrameHandle&& frame) {
  auto* owned = new FrameHandle(std::move(frame));
  PyObject* capsule = PyCapsule_New(owned, nullptr, destroy_frame);
  if (capsule == nullptr) {
    delete owned;
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::capsule>(capsule);
}

FrameHandle* frame_from_object(const py::handle& object) {
  if (!PyCapsule_CheckExact(object.ptr()) ||
      PyCapsule_GetDestructor(object.ptr()) != destroy_frame ||
      PyCapsule_GetName(object.ptr()) != nullptr) {
    return nullptr;
  }
  return static_cast<FrameHandle*>(PyCapsule_GetPointer(object.ptr(), nullptr));
}

}  // namespace vorn::module
