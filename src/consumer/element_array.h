// How a frame stream's data reads as an array of its directory's element
// type: the element's format character in the buffer protocol's notation
// (the struct module's), its size, and the shape (elem_count, components),
// or (elem_count,) for one component.
#pragma once

#include <cstdint>

#include "region/records.h"

namespace vorn {

struct ElementArray {
  const char* format;  // a string literal; "B" for plain bytes
  std::uint32_t itemsize;
  std::uint32_t ndim;  // 1 or 2
  std::uint64_t shape[2];
};

// The stream's data as an array of its type, or as plain bytes (format "B",
// shape (bytes,)) when the stream is not in the directory, its type has no
// format (bf16, unknown codes), or its sizes disagree with the directory:
// bytes_per_elem must be components times the element size and bytes must
// be elem_count times bytes_per_elem.
ElementArray element_array(const StreamSpec* spec, const FrameStreamEntry& entry);

}  // namespace vorn
