// A bounds-checked window on a mapped region.
//
// Region bytes come from another process and may be corrupt or hostile, so
// every offset read out of them is checked against the mapped size before it
// is dereferenced. An offset that does not fit, or is misaligned for its
// record, yields nullptr, which callers turn into their "nothing" result.
#pragma once

#include <cstdint>

#include "platform/shared_mapping.h"
#include "region/region_header.h"

namespace vorn {

struct RegionView {
  std::uint8_t* base = nullptr;
  std::uint64_t size = 0;

  bool mapped() const { return base != nullptr; }

  bool contains(std::uint64_t offset, std::uint64_t length) const {
    return base != nullptr && offset <= size && length <= size - offset;
  }

  std::uint8_t* bytes(std::uint64_t offset, std::uint64_t length) const {
    return contains(offset, length) ? base + offset : nullptr;
  }

  template <typename T>
  T* at(std::uint64_t offset) const {
    if (offset % alignof(T) != 0) return nullptr;
    return reinterpret_cast<T*>(bytes(offset, sizeof(T)));
  }

  RegionHeader* header() const { return at<RegionHeader>(0); }
};

inline RegionView view_of(const SharedMapping& mapping) {
  return RegionView{mapping.base(), mapping.size()};
}

}  // namespace vorn
