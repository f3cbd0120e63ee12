// Zero-copy memoryviews over a mapped region that keep the mapping alive.
//
// The views of one frame share one buffer exporter that owns a share of the
// client's mapped view, so the memory stays mapped while any of them lives,
// whatever happens to the client, the producer or the region's name.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>

#include "consumer/element_array.h"

namespace vorn::module {

// Whether the holder of a memoryview released it, after which it reads nothing.
inline bool view_released(PyObject* view) {
  return (reinterpret_cast<PyMemoryViewObject*>(view)->flags & _Py_MEMORYVIEW_RELEASED) != 0;
}

class RegionViews {
 public:
  explicit RegionViews(std::shared_ptr<void> keepalive) : keepalive_(std::move(keepalive)) {}

  // A new writable, one-dimensional memoryview of format "B" over the bytes.
  pybind11::object view(void* data, std::size_t length);

  // A new writable, C-contiguous memoryview with the array's format and shape
  // over its bytes, with an exporter of its own.
  pybind11::object array_view(void* data, const ElementArray& array);

 private:
  // Handed to the exporter of the first byte view, or shared with every array
  // view's; one RegionViews makes views of one kind.
  std::shared_ptr<void> keepalive_;
  pybind11::object first_;  // the first view made; later views share its exporter
};

}  // namespace vorn::module
