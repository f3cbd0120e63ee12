// Both sides of "slot holder", "stamp checked", "slot free" and "reader
// marks"; see region/PROTOCOL.md, "Reader slots".
//
// Design: a slot is taken by compare-and-swap of in_use from 0 to 1. Who holds
// it, and how recently it showed life, is the pair {reader_id, heartbeat},
// and every change that depends on ownership is one 16-byte compare-and-swap
// of that pair. Ids are fresh per claim, so no holder's pair ever matches
// another's, however coarse the clock.
// - A claimant counts itself into readers_connected, then stamps its
//   heartbeat, and only then swaps {0, heartbeat} for {id, heartbeat}. A
//   claimant that dies on the way leaves {0, stale heartbeat}, which reaping
//   frees like any stale holder; one that was merely slow finds its pair gone
//   and looks further. Every count-out follows its count-in, and both
//   directions saturate, so the count never drifts or wraps.
// - A claim of this module ends by storing its id as the slot's write
//   sequence mark, which tells the producer that this holder needs no payload
//   checksum (region/PROTOCOL.md, "Checksums on demand").
// - Releasing and reaping free a slot by swapping the pair they judged,
//   {id, heartbeat}, for {0, 0}: of a release, a reaping and a stamp racing
//   for the same pair exactly one wins, and a reaping never frees a holder
//   that stamped after the reaper looked. The winner then zeroes the mark and
//   last_frame_seen and stores in_use 0 with release; the next claimant's
//   compare-and-swap on in_use acquires, so no zero lands on the new holder.
// - A stamp swaps {id, last heartbeat} for {id, now} first and touches
//   nothing if that fails. Only then does it store last_frame_seen, and it
//   takes the frame back if its id has gone meanwhile: a reaping that judged
//   this very stamp stale, the holder having stalled longer than the timeout
//   between two stores. Only then can the frame reach a new holder's slot,
//   and be taken back from it.
// - The server and the inspector read every field with single relaxed loads.
#include "region/reader_slots.h"

#include "platform/clock.h"
#include "platform/unique_id.h"
#include "region/atomic_field.h"
#include "region/layout.h"

namespace vorn {

namespace {

// A holder retries a pair swap this often while only its heartbeat was
// changed under it, which nobody but a hostile writer does.
constexpr int kForeignHeartbeatRetries = 16;

ReaderSlotArea area_from_header(RegionView region) {
  const RegionHeader* header = region.header();
  if (header == nullptr) return {};
  return {load_relaxed(header->readers_offset), load_relaxed(header->reader_stride),
          reader_slot_count(region)};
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

// Swaps the slot's {reader_id, heartbeat} from `seen`; on failure `seen` holds
// what the slot holds.
bool swap_holder(ReaderSlot& slot, WordPair& seen, WordPair desired) {
  return compare_exchange_pair(slot.reader_id, seen, desired);
}

// Frees the slot if its holder pair still reads `judged`; the winner counts
// it out.
bool free_slot(ReaderSlot& slot, RegionHeader& header, WordPair judged) {
  if (!swap_holder(slot, judged, {0, 0})) return false;  // sync: stamp checked
  store_relaxed(slot.write_seq_mark, std::uint64_t{0});
  store_seq_cst(slot.last_frame_seen, std::uint64_t{0});
  store_release(slot.in_use, 0U);  // sync: slot free
  count_reader_out(header);
  return true;
}

// Makes a slot whose in_use this claimant just took its own. False when the
// slot was freed as a dead claim meanwhile, or reset under it.
bool finish_claim(ReaderSlot& slot, RegionHeader& header, std::uint32_t index, ReaderClaim& claim) {
  count_reader_in(header);
  const std::uint64_t id = fresh_reader_id();
  const std::uint64_t heartbeat = now_ns();
  store_seq_cst(slot.heartbeat, heartbeat);
  WordPair unclaimed{0, heartbeat};
  if (!swap_holder(slot, unclaimed, {id, heartbeat})) return false;  // sync: slot holder
  store_relaxed(slot.write_seq_mark, id);
  claim = {index, id, heartbeat};
  return true;
}

}  // namespace

std::uint32_t reader_slot_count(RegionView region) {
  const RegionHeader* header = region.header();
  if (header == nullptr) return 0;
  const std::uint64_t room = region.size / sizeof(ReaderSlot);
  const std::uint32_t count = load_relaxed(header->reader_slots);
  return count < room ? count : static_cast<std::uint32_t>(room);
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
    if (!compare_exchange(slot->in_use, 0U, 1U)) continue;  // sync: slot free, reader marks
    if (finish_claim(*slot, *header, i, claim)) return true;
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
  if (slot == nullptr) {
    claim = {};
    return false;
  }
  WordPair seen{claim.id, claim.heartbeat};
  bool stamped = false;
  for (int attempt = 0; attempt < kForeignHeartbeatRetries && seen.first == claim.id; ++attempt) {
    stamped = swap_holder(*slot, seen, {claim.id, now});
    if (stamped) break;
  }
  if (!stamped) {
    claim = {};
    return false;
  }
  claim.heartbeat = now;
  if (frame_seq == nullptr) return true;
  store_relaxed(slot->last_frame_seen, *frame_seq);
  fence_seq_cst();  // sync: stamp checked
  if (load_relaxed(slot->reader_id) == claim.id) return true;
  compare_exchange(slot->last_frame_seen, *frame_seq, std::uint64_t{0});
  claim = {};
  return false;
}

bool clear_reader_slot(RegionView region, std::uint32_t index, std::uint64_t expected_id) {
  // Id 0 is a slot that is free or whose claimant has not finished its claim.
  if (expected_id == 0) return false;
  ReaderSlot* slot = reader_slot_at(region, index);
  if (slot == nullptr) return false;
  for (int attempt = 0; attempt < kForeignHeartbeatRetries; ++attempt) {
    if (free_slot(*slot, *region.header(), {expected_id, load_relaxed(slot->heartbeat)})) {
      return true;
    }
    if (load_relaxed(slot->reader_id) != expected_id) return false;
  }
  return false;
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

ReaderMarks scan_reader_marks(RegionView region, const ReaderSlotArea& area) {
  ReaderMarks marks;
  for (std::uint32_t i = 0; i < area.count; ++i) {
    const ReaderSlot* slot = slot_in_area(region, area, i);
    if (slot == nullptr) break;
    if (load_seq_cst(slot->in_use) == 0) continue;  // sync: reader marks
    ++marks.held;
    const std::uint64_t id = load_relaxed(slot->reader_id);
    if (id == 0 || load_relaxed(slot->write_seq_mark) != id) ++marks.unmarked;
  }
  return marks;
}

std::uint32_t reap_stale_reader_slots(RegionView region, const ReaderSlotArea& area,
                                      std::uint64_t now_ticks, std::uint64_t timeout_ticks) {
  std::uint32_t reaped = 0;
  for (std::uint32_t i = 0; i < area.count; ++i) {
    ReaderSlot* slot = slot_in_area(region, area, i);
    if (slot == nullptr || load_relaxed(slot->in_use) == 0) continue;
    const WordPair judged{load_acquire(slot->reader_id),  // sync: slot holder
                          load_relaxed(slot->heartbeat)};
    const std::uint64_t heartbeat = judged.second;
    if (heartbeat == 0 || now_ticks <= heartbeat) continue;
    if (now_ticks - heartbeat <= timeout_ticks) continue;
    if (free_slot(*slot, *region.header(), judged)) ++reaped;
  }
  return reaped;
}

}  // namespace vorn
