// The producer's state of one frame being built.
#pragma once

#include <cstdint>

#include "region/region_header.h"

namespace vorn {

// A handle addresses a slot of the server's view. It carries the generation of
// the region it was begun on, so that after destroy() or a later create() the
// server refuses it instead of writing through addresses of a released view,
// and its slot's ticket (producer/slot_writers.h), so that once a newer frame
// is begun in its slot the server refuses it as stale.
struct FrameHandle {
  FrameSlotHeader* slot = nullptr;
  std::uint8_t* payload = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t slot_index = 0;
  std::uint32_t record_count = 0;
  std::uint32_t used_bytes = 0;
  std::uint32_t frame_number = 0;
  std::uint64_t generation = 0;  // 0: begun without a region, never valid
  std::uint64_t ticket = 0;
};

}  // namespace vorn
