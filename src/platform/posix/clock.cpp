// POSIX part of the platform's monotonic clock (platform/clock.h).
#include "platform/clock.h"

#include <ctime>

namespace vorn {

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace vorn
