// Windows part of the platform's monotonic clock (platform/clock.h).
#include "platform/clock.h"

#include "platform/windows/win32.h"

namespace vorn {

namespace {

// Fixed at boot and the same in every process.
std::uint64_t counter_frequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return static_cast<std::uint64_t>(frequency.QuadPart);
}

}  // namespace

std::uint64_t now_ns() {
  static const std::uint64_t frequency = counter_frequency();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return counter_to_ns(static_cast<std::uint64_t>(counter.QuadPart), frequency);
}

}  // namespace vorn
