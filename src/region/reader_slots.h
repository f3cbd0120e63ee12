// Reader slots as clients hold them and as the server lists and reaps them.
//
// Slot i lies at readers_offset + i * reader_stride. Clients and the inspector
// read both from the header on every call; the server lists and reaps the
// slots where it laid them out (a ReaderSlotArea), since any client may
// rewrite the header. A slot that does not lie wholly inside the view, or is
// misaligned, is never read or written. A slot belongs to a client only while
// it still holds that client's reader_id: a client whose slot was reaped, or
// reset by a new creation over the same memory, finds it no longer its own and
// leaves it alone.
#pragma once

#include <cstdint>
#include <vector>

#include "region/reader_slot.h"
#include "region/region_header.h"
#include "region/region_view.h"

namespace vorn {

// A client's hold on a reader slot: its index, the id the client wrote there
// and the heartbeat it stamped last. {kNoReaderIndex, 0, 0} when it holds none.
struct ReaderClaim {
  std::uint32_t index = kNoReaderIndex;
  std::uint64_t id = 0;
  std::uint64_t heartbeat = 0;
};

// Where the slots lie: slot i at offset + i * stride, for i < count. The
// producer keeps the area it laid out; clients and the inspector take it from
// the header (reader_slot_area).
struct ReaderSlotArea {
  std::uint32_t offset = 0;
  std::uint32_t stride = kReaderStride;
  std::uint32_t count = 0;
};

// One entry of a slot listing: four separate loads, not a consistent snapshot
// of a slot that changes meanwhile.
struct ReaderInfo {
  std::uint64_t reader_id = 0;
  std::uint64_t heartbeat = 0;
  std::uint64_t last_frame_seen = 0;
  bool in_use = false;
};

// The number of slot indices worth visiting: the header's reader_slots, but
// never more than the view could hold side by side, so that a hostile header
// cannot make a walk over the slots or rings run for billions of steps.
// 0 without a header.
std::uint32_t reader_slot_count(RegionView region);

// Keeps a claim that still owns its slot. Otherwise takes the first free slot
// in view, stamps it with a fresh non-zero id and heartbeat, counts it in
// readers_connected and stores the hold in `claim`; on failure `claim` is {}.
// False when the region is not mapped or every slot is held.
bool claim_reader_slot(RegionView region, ReaderClaim& claim);

// Frees the slot if it is still the claim's own and always ends with
// claim = {}.
void release_reader_slot(RegionView region, ReaderClaim& claim);

// The slot this claim still owns, or nullptr when it was taken from us
// (reaped, reset by a new creation) or lies outside the view. Its heartbeat
// and last_frame_seen are the holder's to store (relaxed, single stores).
ReaderSlot* owned_reader_slot(RegionView region, const ReaderClaim& claim);

// Stamps a sign of life into the slot the claim holds: heartbeat = now by
// compare-and-swap of the slot's {reader_id, heartbeat} from the claim's id
// and last stamp, then, with a frame, last_frame_seen = frame_seq. On false
// the slot was taken (reaped, or reset by a new region) and the claim is
// forgotten; nothing was written unless a reaping judged this very stamp
// stale before its frame was stored, and that frame is taken back.
bool stamp_reader_slot(RegionView region, ReaderClaim& claim, std::uint64_t now,
                       const std::uint64_t* frame_seq);

// Clears slot `index` if it still holds `expected_id` (never 0) and counts it
// out of readers_connected once. False if someone else got there first, so a
// release and a reaping never both count down the same claim.
bool clear_reader_slot(RegionView region, std::uint32_t index, std::uint64_t expected_id);

// The id found in slot `index` now: 0 when it is free, not stamped yet or
// outside the view.
std::uint64_t current_reader_id(RegionView region, std::uint32_t index);

// The area the header describes, its count bounded by reader_slot_count.
ReaderSlotArea reader_slot_area(RegionView region);

// One entry per slot of the area in index order, free slots included. The
// listing stops at the first slot that lies outside the view. Empty without a
// header.
std::vector<ReaderInfo> read_reader_slots(RegionView region, const ReaderSlotArea& area);
inline std::vector<ReaderInfo> read_reader_slots(RegionView region) {
  return read_reader_slots(region, reader_slot_area(region));
}

// What one pass over the slots found: how many are held, and how many of
// those lack a valid write sequence mark (a holder that may check frames by
// their checksum). Seen one slot at a time, not as one snapshot.
struct ReaderMarks {
  std::uint32_t held = 0;
  std::uint32_t unmarked = 0;
};

// Each slot's in_use is loaded sequentially consistent, so a claim whose
// compare-and-swap precedes the call in the single total order is counted
// (region/PROTOCOL.md, "Checksums on demand").
ReaderMarks scan_reader_marks(RegionView region, const ReaderSlotArea& area);

// Frees every held slot of the area whose heartbeat is older than the
// timeout: now_ticks - heartbeat > timeout_ticks in unsigned arithmetic, a
// heartbeat of 0 or at or after now_ticks never being stale. A held slot
// whose reader_id is still 0 with a stale heartbeat is a claimant that died
// before it stored its id, and is freed too. A slot whose holder stamps
// after the reaper read it is kept. Returns the number freed.
std::uint32_t reap_stale_reader_slots(RegionView region, const ReaderSlotArea& area,
                                      std::uint64_t now_ticks, std::uint64_t timeout_ticks);
inline std::uint32_t reap_stale_reader_slots(RegionView region, std::uint64_t now_ticks,
                                             std::uint64_t timeout_ticks) {
  return reap_stale_reader_slots(region, reader_slot_area(region), now_ticks, timeout_ticks);
}

}  // namespace vorn
