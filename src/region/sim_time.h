// A frame's sim_time travels as the bits of its f64, so that the slot field is
// stored and loaded atomically like every other field a reader may load while
// the producer stores it.
#pragma once

#include <cstdint>
#include <cstring>

namespace vorn {

inline std::uint64_t sim_time_bits(double sim_time) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &sim_time, sizeof bits);
  return bits;
}

inline double sim_time_of(std::uint64_t bits) {
  double sim_time = 0.0;
  std::memcpy(&sim_time, &bits, sizeof sim_time);
  return sim_time;
}

}  // namespace vorn
