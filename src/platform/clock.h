// The monotonic clock that heartbeats and ids are taken from. Every process of
// the machine reads the same clock, so a heartbeat stamped by one process can
// be compared with a reading taken in another.
#pragma once

#include <cstdint>

namespace vorn {

// Nanoseconds since an arbitrary fixed origin, shared by every process of the
// machine (CLOCK_MONOTONIC on Linux, the performance counter on Windows).
std::uint64_t now_ns();

// A reading of a counter that ticks frequency times a second, in nanoseconds.
// Whole seconds and the remainder are scaled apart, so the product cannot
// overflow for any counter value below 2^64 / 10^9 seconds' worth of ticks
// (about 584 years) and any frequency up to 2^64 / 10^9 (about 18 GHz).
// frequency must be non-zero.
constexpr std::uint64_t counter_to_ns(std::uint64_t counter, std::uint64_t frequency) {
  return (counter / frequency) * 1000000000ULL +
         ((counter % frequency) * 1000000000ULL) / frequency;
}

}  // namespace vorn
