// Reader side of "frame waiters"; see region/PROTOCOL.md, "Waking": what a
// consumer waiting for frames needs from its caller, and the bounds of its
// sleeps.
//
// A waiter sleeps in the kernel on the header's publications counter (on
// last_published where the producer keeps no counter), counted in the
// header's frame_waiters so that the producer knows to wake it. It never
// relies on that wake alone: it sleeps in slices and looks again after each.
// Slices are at most kSliceSilentProducer (2 ms) while the region shows no
// sign of a producer that wakes waiters (a producer of the base format never
// does), and at most kSliceWakingProducer (50 ms) once it does (the latest
// slot keeps a write sequence, or the region has no checksums: both come only
// from producers that wake).
//
// A waiter killed while it waits leaves its count in frame_waiters for the
// life of the region: the producer then makes one wake call per publication
// that finds nobody, which costs time, never a frame. Decrements stop at 0,
// so a count reset by a new creation over the same memory never wraps round.
#pragma once

#include <cstdint>

#include "platform/wake_channel.h"

namespace vorn {

inline constexpr std::uint64_t kWaitForever = UINT64_MAX;
inline constexpr std::uint64_t kSliceSilentProducer = 2'000'000;
inline constexpr std::uint64_t kSliceWakingProducer = 50'000'000;

// The caller's part in a wait. The wait loop runs on the caller's thread and
// calls block for each sleep and interrupted after each.
class WaitHost {
 public:
  // Sleeps as channel.wait does, with whatever the caller holds that others
  // need (a Python caller's interpreter lock) released meanwhile.
  virtual WaitOutcome block(const WakeChannel& channel, const std::uint32_t* word,
                            std::uint32_t expected, std::uint64_t timeout_ns) = 0;
  // True when the wait must end now, for the caller to handle why (a signal
  // whose handler raised).
  virtual bool interrupted() = 0;

 protected:
  ~WaitHost() = default;
};

}  // namespace vorn
