// Design: a slot is taken by compare-and-swap of in_use from 0 to 1 and given
// back by compare-and-swap of reader_id from the holder's id to 0, so of a
// release and a reaping racing for the same claim exactly one clears it and
// counts it out. Both sides are seq_cst read-modify-writes.
// - Clearing stores heartbeat and last_frame_seen as 0 before it stores in_use
//   0 with release; the next claimant's compare-and-swap on in_use acquires, so
//   the zeros never land on top of the new holder's stamps.
// - A claimant counts itself into readers_connected before its id makes the
//   slot clearable, so every decrement follows its increment and the count
//   never drifts; both directions saturate so a hostile value never wraps.
// - A claimant stores its heartbeat before its reader_id, and the id with
//   release; the reaper loads reader_id with acquire before heartbeat, so the
//   heartbeat it judges is the stamp of the holder whose id it then tries to
//   clear, never the one of an earlier holder.
// - A holder's stamp moves heartbeat by compare-and-swap from its own last
//   stamp, so it lands only while the slot is still its own: clearing zeroes
//   heartbeat (seq_cst) before last_frame_seen (seq_cst), and the holder stores
//   last_frame_seen (seq_cst) before its heartbeat swap. If the swap succeeds
//   it came before the clearing's heartbeat store, so the clearing's
//   last_frame_seen store comes after the holder's and the slot ends zeroed. If
//   it fails the holder takes its last_frame_seen back by compare-and-swap,
//   leaving any value another claimant wrote meanwhile.
// - The server and the inspector read every field with single relaxed loads.
#include "region/reader_slots.h"

#include "region/atomic_field.h"
#include "region/layout.h"
#include "region/platform/clock.h"
#include "region/platform/unique_id.h"

namespace vorn {

namespace {

ReaderSlotArea area_from_header(RegionView region) {
  const RegionHeader* header = region.header();
  if (header == nullptr) return {};
  return {header->readers_offset, header->reader_stride, reader_slot_count(region)};
}

ReaderSlot* slot_in_area(RegionView region, const ReaderSlotArea& area, std::uint32_t index) {
  if (region.header() == nullptr || index >= area.count) return nullptr;
  return region.at<ReaderSlot>(area_offset(area.offset, index, area.stride));
}

ReaderSlot* reader_slot_at(RegionView region, std::uint32_t index) {
  return slot_in_area(region, area_from_header(region), index);
}

std::uint64_t fresh_reader_id() {
  std::uint64_t id = make_unique_id();
  // 0 marks a free slot; the clock has moved on by the next call.
  while (id == 0) id = make_unique_id();
  return id;
}

void count_reader_in(RegionHeader& header) {
  std::uint32_t count = load_relaxed(header.readers_connected);
  while (count != UINT32_MAX && !compare_exchange(header.readers_connected, count, count + 1)) {
    count = load_relaxed(header.readers_connected);
  }
}

void count_reader_out(RegionHeader& header) {
  std::uint32_t count = load_relaxed(header.readers_connected);
  while (count != 0 && !compare_exchange(header.readers_connected, count, count - 1)) {
    count = load_relaxed(header.readers_connected);
  }
}

// Frees the slot if it still holds expected_id; the winner counts it out.
bool clear_slot(ReaderSlot& slot, RegionHeader& header, std::uint64_t expected_id) {
  if (!compare_exchange(slot.reader_id, expected_id, std::uint64_t{0})) return false;
  store_seq_cst(slot.heartbeat, std::uint64_t{0});
  store_seq_cst(slot.last_frame_seen, std::uint64_t{0});
  store_release(slot.in_use, 0U);  // sync: slot free
  count_reader_out(header);
  return true;
}

}  // namespace

std::uint32_t reader_slot_count(RegionView region) {
  const RegionHeader* header = region.header();
  if (header == nullptr) return 0;
  const std::uint64_t room = region.size / sizeof(ReaderSlot);
  return header->reader_slots < room ? header->reader_slots : static_cast<std::uint32_t>(room);
}

bool claim_reader_slot(RegionView region, ReaderClaim& claim) {
  RegionHeader* header = region.header();
  if (header == nullptr) return false;
  if (owned_reader_slot(region, claim) != nullptr) return true;
  claim = {};
  // The count is re-read for every test: a new creation may change it.
  for (std::uint32_t i = 0; i < reader_slot_count(region); ++i) {
    ReaderSlot* slot = reader_slot_at(region, i);
    if (slot == nullptr) continue;
    if (!compare_exchange(slot->in_use, 0U, 1U)) continue;  // sync: slot free
    count_reader_in(*header);
    const std::uint64_t id = fresh_reader_id();
    const std::uint64_t heartbeat = now_ns();
    store_seq_cst(slot->heartbeat, heartbeat);
    store_release(slot->reader_id, id);  // sync: slot holder
    claim = {i, id, heartbeat};
    return true;
  }
  return false;
}

void release_reader_slot(RegionView region, ReaderClaim& claim) {
  if (claim.index != kNoReaderIndex) clear_reader_slot(region, claim.index, claim.id);
  claim = {};
}

ReaderSlot* owned_reader_slot(RegionView region, const ReaderClaim& claim) {
  if (claim.id == 0) return nullptr;
  ReaderSlot* slot = reader_slot_at(region, claim.index);
  if (slot == nullptr || load_relaxed(slot->reader_id) != claim.id) return nullptr;
  return slot;
}

bool stamp_reader_slot(RegionView region, ReaderClaim& claim, std::uint64_t now,
                       const std::uint64_t* frame_seq) {
  ReaderSlot* slot = owned_reader_slot(region, claim);
  if (slot != nullptr) {
    if (frame_seq != nullptr) store_seq_cst(slot->last_frame_seen, *frame_seq);
    if (compare_exchange(slot->heartbeat, claim.heartbeat, now)) {
      claim.heartbeat = now;
      return true;
    }
    if (frame_seq != nullptr) compare_exchange(slot->last_frame_seen, *frame_seq, std::uint64_t{0});
  }
  claim = {};
  return false;
}

bool clear_reader_slot(RegionView region, std::uint32_t index, std::uint64_t expected_id) {
  // Id 0 is a slot that is free or whose claimant has not stamped it yet.
  if (expected_id == 0) return false;
  ReaderSlot* slot = reader_slot_at(region, index);
  return slot != nullptr && clear_slot(*slot, *region.header(), expected_id);
}

std::uint64_t current_reader_id(RegionView region, std::uint32_t index) {
  const ReaderSlot* slot = reader_slot_at(region, index);
  return slot == nullptr ? 0 : load_relaxed(slot->reader_id);
}

ReaderSlotArea reader_slot_area(RegionView region) { return area_from_header(region); }

std::vector<ReaderInfo> read_reader_slots(RegionView region, const ReaderSlotArea& area) {
  std::vector<ReaderInfo> slots;
  for (std::uint32_t i = 0; i < area.count; ++i) {
    const ReaderSlot* slot = slot_in_area(region, area, i);
    if (slot == nullptr) break;
    ReaderInfo info;
    info.reader_id = load_relaxed(slot->reader_id);
    info.heartbeat = load_relaxed(slot->heartbeat);
    info.last_frame_seen = load_relaxed(slot->last_frame_seen);
    info.in_use = load_relaxed(slot->in_use) != 0;
    slots.push_back(info);
  }
  return slots;
}

std::uint32_t reap_stale_reader_slots(RegionView region, const ReaderSlotArea& area,
                                      std::uint64_t now_ticks, std::uint64_t timeout_ticks) {
  std::uint32_t reaped = 0;
  for (std::uint32_t i = 0; i < area.count; ++i) {
    ReaderSlot* slot = slot_in_area(region, area, i);
    if (slot == nullptr || load_relaxed(slot->in_use) == 0) continue;
    const std::uint64_t id = load_acquire(slot->reader_id);  // sync: slot holder
    const std::uint64_t heartbeat = load_relaxed(slot->heartbeat);
    if (id == 0 || heartbeat == 0 || now_ticks <= heartbeat) continue;
    if (now_ticks - heartbeat <= timeout_ticks) continue;
    if (clear_slot(*slot, *region.header(), id)) ++reaped;
  }
  return reaped;
}

}  // namespace vorn
