// Byte patterns that tell whose writes a mapping shows, for the tests of
// shared mappings.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/shared_mapping.h"
#include "support/region_names.h"

namespace vorn::testing {

// What an opener maps before it knows the object's real size.
inline constexpr std::uint64_t kOpenBytes = 128;

inline std::uint8_t pattern_byte(std::uint64_t i, std::uint8_t seed) {
  return static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
}

inline void fill(std::uint8_t* bytes, std::uint64_t n, std::uint8_t seed) {
  for (std::uint64_t i = 0; i < n; ++i) bytes[i] = pattern_byte(i, seed);
}

inline bool holds_pattern(const std::uint8_t* bytes, std::uint64_t n, std::uint8_t seed) {
  for (std::uint64_t i = 0; i < n; ++i) {
    if (bytes[i] != pattern_byte(i, seed)) return false;
  }
  return true;
}

inline bool all_zero(const std::uint8_t* bytes, std::uint64_t n) {
  return std::all_of(bytes, bytes + n, [](std::uint8_t b) { return b == 0; });
}

inline bool is_empty(const SharedMapping& m) {
  return m.base() == nullptr && m.size() == 0 && !m.has_handle();
}

}  // namespace vorn::testing
