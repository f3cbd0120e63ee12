// Zero-copy memoryviews over a mapped region that keep the mapping alive.
//
// Each view is made from a small buffer exporter that owns a share of the
// client's mapped view, so the memory stays mapped while any view of it lives,
// whatever happens to the client, the producer or the region's name.
#pragma once

#include <cstddef>
#include <memory>

#include <pybind11/pybind11.h>

namespace vorn::module {

// Writable, one-dimensional, format "B".
pybind11::memoryview region_memoryview(const std::shared_ptr<void>& keepalive, void* data,
                                       std::size_t length);

}  // namespace vorn::module
