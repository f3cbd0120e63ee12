// Reader side of "latest frame", "session written" and "anchor set": finding
// a frame slot from the region header, for the consumer's reads; see
// region/PROTOCOL.md.
//
// The header may be rewritten meanwhile (a region created anew over the same
// memory) or be hostile, so the geometry is read once and every address made
// from it is checked against the mapped view.
#pragma once

#include <cstdint>
#include <optional>

#include "region/read_mode.h"
#include "region/region_header.h"
#include "region/region_view.h"

namespace vorn {

// A frame slot inside the view, with the header values a read tests it by.
struct SlotRef {
  FrameSlotHeader* slot = nullptr;
  std::uint64_t slot_offset = 0;
  std::uint32_t index = 0;
  // The header's session as session_begin loaded it before the slot was
  // found: never 0, as there is nothing to read while a creation is under way.
  std::uint64_t session_id = 0;
  std::uint32_t frame_bytes_cap = 0;
  // The trust anchor as loaded before the slot was found, and the features
  // it lets a reader act on (region/trust_anchor.h).
  std::uint32_t producer_pid = 0;
  std::uint32_t features = 0;
  // The frame number last_published gives this slot (latest_frame_slot) or
  // the one after it (next_frame_slot); 0 from slot_ref.
  std::uint32_t frame_number = 0;
};

// The slot of the latest publication, by last_published (acquire), or
// nothing: no header, a header that fails the geometry test, no slots or
// nothing published yet.
std::optional<SlotRef> latest_frame_slot(RegionView view);

// The slot after `latest`'s, where the producer may already have published the
// next frame to readers of the write sequence before last_published names it
// (producer/frame_publication.cpp), or nothing when the region has none or its
// extensions are not trusted.
std::optional<SlotRef> next_frame_slot(RegionView view, const SlotRef& latest);

// Slot `index` of the region, or nothing when the region has no such slot.
std::optional<SlotRef> slot_ref(RegionView view, std::uint32_t index);

// How the slot is to be checked on `path`, its write sequence having read
// `write_seq` (region/read_mode.h); loads the slot's checksum-skipped mark.
ReadMode slot_read_mode(const SlotRef& at, ReadPath path, std::uint64_t write_seq);

// The slot's payload of payload_bytes bytes, or nullptr when that size is 0
// or above the capacity, the slot belongs to another session or the payload
// does not lie in the view.
std::uint8_t* frame_payload(RegionView view, const SlotRef& at, std::uint32_t payload_bytes);

// True when the region may have been created anew since `at` was found, so
// that a read of the slot must be discarded: its session changed
// (session_retry), or the trust anchor it was found with did, which a
// base-format producer re-creating over the region zeroes without touching
// the slots' write sequence.
bool region_retry(RegionView view, const SlotRef& at);

}  // namespace vorn
