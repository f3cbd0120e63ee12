// Reader side of "frame waiters": waiting for a frame newer than the last one
// returned; see region/PROTOCOL.md, "Waking".
//
// The waiter raises
// frame_waiters, then loads the header's publications counter as the value it
// will sleep on, so either the producer sees it counted and wakes it (the
// kernel's compare of the word also refuses a sleep that starts after the
// counter moved), or its load sees the new count. The value slept on is loaded
// before each read attempt, so a frame published after that attempt, even a
// re-publication of the same frame number, changes the word and ends the
// sleep. A region whose producer keeps no counter (a trust anchor of 0, or the
// feature bit clear) is slept on by last_published, as its producer never
// wakes anyone and the slices bound the sleep.
//
// The count stays raised for the whole wait, across slices; it is lowered
// when the wait ends for any reason. See frame_wait.h for the slices and for
// a waiter killed while counted.
#include <algorithm>
#include <memory>

#include "consumer/client.h"
#include "platform/clock.h"
#include "region/atomic_field.h"
#include "region/session.h"
#include "region/trust_anchor.h"
#include "region/write_sequence.h"

namespace vorn {

namespace {

// This waiter's share of a region's frame_waiters while it is raised. The
// region stays mapped while it is counted, whatever another thread does to
// the client meanwhile.
class CountedWaiter {
 public:
  CountedWaiter() = default;
  ~CountedWaiter() { leave(); }
  CountedWaiter(const CountedWaiter&) = delete;
  CountedWaiter& operator=(const CountedWaiter&) = delete;

  bool counted_in(const RegionHeader* header) const {
    return header == header_ && session_begin(*header) == session_id_;
  }

  void enter(std::shared_ptr<void> keepalive, RegionHeader* header) {
    leave();
    keepalive_ = std::move(keepalive);
    header_ = header;
    session_id_ = session_begin(*header);
    fetch_add(header->frame_waiters, 1U);  // sync: frame waiters
    fence_seq_cst();
  }

  void leave() {
    if (header_ == nullptr) return;
    decrement_unless_zero(header_->frame_waiters);
    header_ = nullptr;
    keepalive_.reset();
  }

 private:
  std::shared_ptr<void> keepalive_;
  RegionHeader* header_ = nullptr;
  std::uint64_t session_id_ = 0;
};

// Whether the region shows a producer that wakes waiters: only producers that
// wake keep write sequences or leave checksums out, so a latest slot read by
// anything but the checksum shows one.
bool producer_wakes(RegionView view) {
  const std::optional<SlotRef> latest = latest_frame_slot(view);
  if (!latest) return false;
  const ReadMode mode =
      slot_read_mode(*latest, ReadPath::kSequenced, write_seq_begin(*latest->slot));
  return mode.check != FrameCheck::kChecksum;
}

// The word a waiter sleeps on: the publications counter where the producer
// keeps it, else last_published.
const std::uint32_t& wake_word(const RegionHeader& header) {
  const std::uint32_t features = trusted_features(header, trust_anchor(header));
  return (features & kFeaturePublicationCounter) != 0 ? header.publications : header.last_published;
}

}  // namespace

FrameWaitResult Client::wait_frame(LatestFrame& frame, std::uint64_t timeout_ns, WaitHost& host) {
  const std::uint64_t start = now_ns();
  const std::uint64_t deadline =
      timeout_ns >= kWaitForever - start ? kWaitForever : start + timeout_ns;
  CountedWaiter waiter;
  for (bool first = true;; first = false) {
    const RegionView view = view_of(mapping_);
    RegionHeader* header = view.header();
    if (header == nullptr) {
      explain_no_frame();
      return FrameWaitResult::kNotOpen;
    }
    // The first look needs no count: it sleeps on nothing.
    if (!first && !waiter.counted_in(header)) waiter.enter(mapping_.view_keepalive(), header);
    const std::uint32_t& word = wake_word(*header);
    const std::uint32_t seen = load_acquire(word);  // sync: frame waiters
    if (read_typed(frame) && newer_than_returned(frame)) {
      record_returned(frame);
      last_error_.clear();
      return FrameWaitResult::kFrame;
    }
    const std::uint64_t now = now_ns();
    if (now >= deadline) {
      explain_no_frame();
      return FrameWaitResult::kTimedOut;
    }
    if (first) continue;
    const std::uint64_t slice = producer_wakes(view) ? kSliceWakingProducer : kSliceSilentProducer;
    host.block(wake_, &word, seen, std::min(slice, deadline - now));
    if (host.interrupted()) return FrameWaitResult::kInterrupted;
    if (holds_claim()) stamp_reader_slot(view_of(mapping_), claim_, now_ns(), nullptr);
  }
}

}  // namespace vorn
