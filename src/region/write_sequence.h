// The writer's two steps on a frame slot's write sequence, and the tests a
// reader makes of its value. The protocol and its ordering are explained
// where the producer publishes frames (producer/frame_publication.cpp).
#pragma once

#include <cstdint>

#include "region/atomic_field.h"
#include "region/region_header.h"

namespace vorn {

inline bool write_seq_stable(std::uint64_t seq) { return seq % 2 == 0; }

// A slot that a producer keeping the sequence has published and is not
// changing: 0 means the sequence is not kept at all.
inline bool write_seq_published(std::uint64_t seq) { return seq != 0 && write_seq_stable(seq); }

// Called before any byte of the slot changes; a slot already odd stays as it
// is. A fresh slot's 0 becomes 1, so the even values a producer publishes are
// at least 2 and 0 keeps meaning "not kept".
inline void mark_slot_changing(FrameSlotHeader& slot) {
  const std::uint64_t seq = load_relaxed(slot.write_seq);
  if (!write_seq_stable(seq)) return;
  store_relaxed(slot.write_seq, seq + 1);
  fence_release();  // sync: slot changing
}

// The last store of a publication into an odd slot.
inline void mark_slot_stable(FrameSlotHeader& slot) {
  store_release(slot.write_seq, load_relaxed(slot.write_seq) + 1);  // sync: slot stable
}

}  // namespace vorn
