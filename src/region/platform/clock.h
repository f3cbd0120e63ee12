// The monotonic clock that heartbeats and ids are taken from. Every process of
// the machine reads the same clock, so a heartbeat stamped by one process can
// be compared with a reading taken in another.
#pragma once

#include <cstdint>

namespace vorn {

// Nanoseconds since an arbitrary fixed origin, shared by every process of the
// machine (CLOCK_MONOTONIC on Linux).
std::uint64_t now_ns();

}  // namespace vorn
