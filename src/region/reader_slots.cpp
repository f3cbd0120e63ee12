// Design: a slot is taken by compare-and-swap of in_use from 0 to 1 and given
// back by compare-and-swap of reader_id from the holder's id to 0, so of a
// release and a reaping racing for the same claim exactly one clears it and
// counts it out. Both sides are seq_cst read-modify-writes.
// - Clearing stores heartbeat and last_frame_seen as 0 before it stores in_use
//   0 with release; the next claimant's compare-and-swap on in_use acquires, so
//   the zeros never land on top of the new holder's stamps.
// - A claimant counts itself into readers_connected before it stamps the
//   heartbeat, so a held slot with a heartbeat has been counted and every
//   decrement follows its increment; both directions saturate so a hostile
//   value never wraps.
// - A claimant stores its heartbeat before its reader_id, and the id with
//   release; the reaper loads reader_id with acquire before heartbeat, so the
//   heartbeat it judges is the stamp of the holder whose id it then tries to
//   clear, never the one of an earlier holder.
// - The reaper takes the right to clear a slot by compare-and-swap of the
//   heartbeat it judged stale to 0. A holder stamps by compare-and-swap of the
//   heartbeat from its own last stamp, so whichever swap comes first wins: a
//   holder that stamps in time keeps its slot, and one that comes too late
//   finds the slot no longer its own and writes nothing. The holder stores
//   last_frame_seen only after its swap succeeded, then loads the heartbeat
//   again; if a reaper swapped it away meanwhile (possible only when it judged
//   this very stamp stale) the holder takes its last_frame_seen back by
//   compare-and-swap.
// - A releasing holder swaps reader_id to 0 and then exchanges the heartbeat
//   for 0. Between the two its slot looks like a dead claimant's, so a reaper
//   may take the heartbeat first; the holder then finds 0 and leaves the
//   freeing and the count to the reaper, so the slot is counted out once.
// - A claimant that died between its in_use swap and its reader_id store
//   leaves a held slot with reader_id 0 and a heartbeat that never moves; the
//   reaper frees it once that heartbeat is stale. A live claimant caught in
//   that instant sees its heartbeat swapped to 0 when it checks after storing
//   its id, and withdraws the id; the reaper gives the heartbeat back if it
//   finds an id stored after its swap, leaving a dead-claimant slot for a
//   later reaping.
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

// The last steps of freeing a slot whose reader_id and heartbeat the caller
// has taken to 0.
void free_slot(ReaderSlot& slot, RegionHeader& header) {
  store_seq_cst(slot.last_frame_seen, std::uint64_t{0});
  store_release(slot.in_use, 0U);  // sync: slot free
  count_reader_out(header);
}

// A holder's release. A reaper that swapped the heartbeat to 0 first has
// taken the slot and frees it itself.
bool clear_slot(ReaderSlot& slot, RegionHeader& header, std::uint64_t expected_id) {
  if (!compare_exchange(slot.reader_id, expected_id, std::uint64_t{0})) return false;
  if (exchange(slot.heartbeat, std::uint64_t{0}) == 0) return false;
  free_slot(slot, header);
  return true;
}

// Frees a held slot whose heartbeat hb was judged stale, unless its holder
// stamped meanwhile. The id seen may be 0: a claimant that died before storing
// its id (it was counted in when it stamped the heartbeat). Finding 0 where an
// id was seen means the holder released meanwhile and left the freeing to us;
// finding an id where 0 was seen means a live claimant stored it just now and
// gets its heartbeat back.
bool reap_slot(ReaderSlot& slot, RegionHeader& header, std::uint64_t id, std::uint64_t hb) {
  if (!compare_exchange(slot.heartbeat, hb, std::uint64_t{0})) return false;
  std::uint64_t found = id;
  if (!compare_exchange_seen(slot.reader_id, found, std::uint64_t{0}) && found != 0) {
    compare_exchange(slot.heartbeat, std::uint64_t{0}, hb);
    return false;
  }
  free_slot(slot, header);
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
    if (load_seq_cst(slot->heartbeat) != heartbeat) {
      // Reaped as a dead claimant, which counted us out: withdraw the id.
      compare_exchange(slot->reader_id, id, std::uint64_t{0});
      continue;
    }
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
  if (slot == nullptr || !compare_exchange(slot->heartbeat, claim.heartbeat, now)) {
    claim = {};
    return false;
  }
  claim.heartbeat = now;
  if (frame_seq == nullptr) return true;
  store_seq_cst(slot->last_frame_seen, *frame_seq);
  if (load_seq_cst(slot->heartbeat) == now) return true;
  compare_exchange(slot->last_frame_seen, *frame_seq, std::uint64_t{0});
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
    const std::uint64_t heartbeat = load_seq_cst(slot->heartbeat);
    if (heartbeat == 0 || now_ticks <= heartbeat) continue;
    if (now_ticks - heartbeat <= timeout_ticks) continue;
    if (reap_slot(*slot, *region.header(), id, heartbeat)) ++reaped;
  }
  return reaped;
}

}  // namespace vorn
