// A frame slot's write sequence: the writer's two steps, and the reader's
// begin/retry pair. Writer side of "slot changing" and "slot stable", reader
// side of both; see region/PROTOCOL.md. The order of a publication's stores
// is told in producer/frame_publication.cpp.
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

// The sequence a read of the slot starts from; the read holds one whole
// publication only if it is published and write_seq_retry then says no.
inline std::uint64_t write_seq_begin(const FrameSlotHeader& slot) {
  return load_acquire(slot.write_seq);  // sync: slot stable
}

// True when the slot may have changed since its sequence read `begun`: any
// read made before this call that saw a byte of a later change is ordered
// before the re-load by the fence.
inline bool write_seq_retry(const FrameSlotHeader& slot, std::uint64_t begun) {
  fence_acquire();  // sync: slot changing
  return load_relaxed(slot.write_seq) != begun;
}

}  // namespace vorn
