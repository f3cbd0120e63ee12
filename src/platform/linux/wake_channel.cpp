// Linux part of the platform's wake channel (platform/wake_channel.h): a futex.
#include "platform/wake_channel.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace vorn {

// A futex waits on the word's own address, so there is no channel to open or close.
bool WakeChannel::open(std::string_view) { return true; }

void WakeChannel::close() {}

WaitOutcome WakeChannel::wait(const std::uint32_t* word, std::uint32_t expected,
                              std::uint64_t timeout_ns) const {
  timespec timeout{};
  // For example, 2500000000 ns is split into 2 s and 500000000 ns; FUTEX_WAIT treats it as a
  // relative timeout.
  timeout.tv_sec = static_cast<time_t>(timeout_ns / 1000000000ULL);
  timeout.tv_nsec = static_cast<long>(timeout_ns % 1000000000ULL);
  if (syscall(SYS_futex, word, FUTEX_WAIT, expected, &timeout, nullptr, 0) == 0) {
    return WaitOutcome::kWoken;
  }
  switch (errno) {
    case ETIMEDOUT:
      return WaitOutcome::kTimedOut;
    case EINTR:
      return WaitOutcome::kInterrupted;
    // Other errors, such as EAGAIN when the word no longer equals expected, count as a wake so the
    // caller rechecks the word.
    default:
      return WaitOutcome::kWoken;
  }
}

void WakeChannel::wake_all(const std::uint32_t* word) const {
  // INT_MAX wakes every waiter on the word.
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace vorn
