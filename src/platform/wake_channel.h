// Waiting in the kernel for a 32-bit word of a shared mapping to change, and
// waking the processes that wait on it.
//
// On Linux this is a futex on the word itself (shared, not process-private,
// since the waiters are other processes mapping the same object), so a channel
// needs nothing but the word's address. Windows has no cross-process address
// wait (WaitOnAddress works within one process only), so there a channel is a
// shared wake generation and one manual-reset event per generation, all named
// after the region: a waker advances the generation after it changed the word
// and sets the event of the generation it ended; a waiter holds the event of
// the generation it read before it checks the generation and the word again,
// so a wake is never lost and never taken by another waiter. That is why a
// channel is opened by the region's name.
//
// A wait may return early: on a wake, when the word no longer holds the
// expected value, spuriously, or when a signal arrives. Callers re-check the
// word and their deadline and wait again.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace vorn {

enum class WaitOutcome {
  kWoken,        // woken, the word changed or a spurious return: re-check
  kTimedOut,     // timeout_ns passed without a wake
  kInterrupted,  // a signal arrived: let the caller handle it
};

class WakeChannel {
 public:
  // Prepares waiting and waking for the region called name. False when the
  // channel cannot be had; waits then fall back to sleeping in slices.
  bool open(std::string_view name);
  void close();

  // Blocks while *word holds expected, for at most timeout_ns.
  WaitOutcome wait(const std::uint32_t* word, std::uint32_t expected,
                   std::uint64_t timeout_ns) const;

  // Wakes every process waiting on word.
  void wake_all(const std::uint32_t* word) const;

 private:
  // The named objects behind the channel, where the system needs any.
  std::shared_ptr<void> objects_;
};

}  // namespace vorn
