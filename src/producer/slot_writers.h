// The producer's own record, per frame slot, of the one frame that may still
// write into it: the newest begun there. Beginning a frame in a slot makes
// every older handle of that slot stale, published or not, so a slot never
// holds the bytes of two frames that can both still be published.
//
// Kept in the producer's memory, never in the region: after a crash there is
// nobody left to trust it. A server and its handles are used by one thread at
// a time.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn {

class SlotWriters {
 public:
  explicit SlotWriters(std::uint32_t slots) : newest_(slots, 0) {}

  // The ticket of a frame begun in slot now: it alone may write there.
  std::uint64_t begin(std::uint32_t slot) {
    newest_[slot] = ++begun_;
    return begun_;
  }

  bool may_write(std::uint32_t slot, std::uint64_t ticket) const {
    return slot < newest_.size() && newest_[slot] == ticket;
  }

 private:
  // 64 bits, so that tickets never repeat where 32-bit frame numbers wrap.
  std::uint64_t begun_ = 0;
  std::vector<std::uint64_t> newest_;
};

}  // namespace vorn
