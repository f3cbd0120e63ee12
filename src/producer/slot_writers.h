// The producer's own count, per frame slot, of frames begun and not yet
// published. A slot's write sequence may turn even only when none remains, for
// the bytes of an unpublished frame may already stand in the slot.
//
// Kept in the producer's memory, never in the region: after a crash there is
// nobody left to trust it. A server and its handles are used by one thread at
// a time.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vorn {

class SlotWriters {
 public:
  explicit SlotWriters(std::uint32_t slots) : pending_(slots, 0) {}

  void begin(std::uint32_t slot) { ++pending_[slot]; }
  void end(std::uint32_t slot) { --pending_[slot]; }
  std::uint32_t pending(std::uint32_t slot) const { return pending_[slot]; }

 private:
  std::vector<std::uint32_t> pending_;
};

// One frame's place in its slot's count, from begin_frame until the frame is
// first published or its handle ends, whichever comes first. It shares the
// count of the region it was begun on, so a handle that outlives that region
// settles harmlessly into a count nobody reads any more. The share itself is
// let go only with the handle, which keeps its atomic reference count off the
// publication path.
class PendingWrite {
 public:
  PendingWrite() = default;
  PendingWrite(std::shared_ptr<SlotWriters> writers, std::uint32_t slot)
      : writers_(std::move(writers)), slot_(slot), counted_(true) {
    writers_->begin(slot_);
  }
  ~PendingWrite() { settle(); }
  PendingWrite(PendingWrite&& other) noexcept
      : writers_(std::move(other.writers_)), slot_(other.slot_), counted_(other.counted_) {
    other.counted_ = false;
  }
  PendingWrite& operator=(PendingWrite&& other) noexcept {
    if (this != &other) {
      settle();
      writers_ = std::move(other.writers_);
      slot_ = other.slot_;
      counted_ = other.counted_;
      other.counted_ = false;
    }
    return *this;
  }
  PendingWrite(const PendingWrite&) = delete;
  PendingWrite& operator=(const PendingWrite&) = delete;

  // Leaves the count; repeating it changes nothing.
  void settle() {
    if (!counted_) return;
    writers_->end(slot_);
    counted_ = false;
  }

 private:
  std::shared_ptr<SlotWriters> writers_;
  std::uint32_t slot_ = 0;
  bool counted_ = false;
};

}  // namespace vorn
