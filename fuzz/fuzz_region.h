// A fuzz input laid out as a region: its bytes copied into a heap buffer of
// exactly their size, aligned for every field of a region, so that AddressSanitizer
// reports any read or write outside the region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "region/region_view.h"

namespace vorn::fuzz {

// Region areas start at multiples of 64 from the base; no field needs more.
inline constexpr std::size_t kViewAlignment = 64;

class FuzzRegion {
 public:
  FuzzRegion(const std::uint8_t* data, std::size_t size) : size_(size) {
    void* buffer = nullptr;
    if (size == 0 || posix_memalign(&buffer, kViewAlignment, size) != 0) return;
    std::memcpy(buffer, data, size);
    base_ = static_cast<std::uint8_t*>(buffer);
  }
  ~FuzzRegion() { std::free(base_); }
  FuzzRegion(const FuzzRegion&) = delete;
  FuzzRegion& operator=(const FuzzRegion&) = delete;

  RegionView view() const { return base_ == nullptr ? RegionView{} : RegionView{base_, size_}; }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t size_;
};

}  // namespace vorn::fuzz
