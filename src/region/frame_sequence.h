// Reader side of "slot published" and "checksum stored": the begin/retry pair
// on a frame slot's frame_seq that ties a checksum read to one publication;
// see region/PROTOCOL.md.
#pragma once

#include <cstdint>

#include "region/atomic_field.h"
#include "region/region_header.h"

namespace vorn {

// The publication a checksum read of the slot starts from.
inline std::uint64_t frame_seq_begin(const FrameSlotHeader& slot) {
  return load_acquire(slot.frame_seq);  // sync: slot published
}

// True when the checksum and payload read since frame_seq_begin returned
// `begun` may belong to a later publication: a reader that saw a
// publication's checksum finds frame_seq already moved on to it.
inline bool frame_seq_retry(const FrameSlotHeader& slot, std::uint64_t begun) {
  fence_acquire();  // sync: checksum stored
  return load_relaxed(slot.frame_seq) != begun;
}

}  // namespace vorn
