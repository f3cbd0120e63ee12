// Control rings: small messages from each client back to the server.
//
// Ring i belongs to reader slot i and lies at control_offset + i *
// control_stride; it uses only its first control_per_reader bytes: the two
// running positions (ControlRingHead) and a data area of C =
// control_per_reader - 16 bytes holding records back to back. A record is an
// 8-byte header {u32 type, u32 length}, the data, and padding up to a multiple
// of 16; a record never wraps, the gap before the end of the data area is
// skipped (with a type-0 filler header when it has room for one). Type 0 is
// reserved for fillers and never delivered.
//
// A region has no control channel when control_per_reader is below 16 (0 is
// the ordinary "no rings"; 1 to 15 leave no room for the positions) or larger
// than control_stride; a ring that does not lie wholly inside the view is
// skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "errors/error.h"
#include "region/reader_slots.h"
#include "region/region_view.h"

namespace vorn {

// One drained message: the id found in the sender's slot when the message was
// taken out (0 while the slot is free), its type and a copy of its data.
struct ControlMessage {
  std::uint64_t reader_id = 0;
  std::uint32_t type = 0;
  std::string data;
};

// Client side. Refuses at once a region without a control channel; otherwise
// claims a slot when the claim owns none, stamps the slot's heartbeat before
// any capacity test, and appends one record to the slot's ring. The error
// says why a message is refused (no view, no rings, no slot, a record larger
// than the data area or a length beyond u32, ring full or corrupt); a refusal
// after the wrap may leave a committed filler behind. Allocates nothing.
Error enqueue_control(RegionView region, ReaderClaim& claim, std::uint32_t type, const void* data,
                      std::uint64_t length);

// Server side; the server must be the only caller for a region. Drains every
// ring in slot order, at most max_messages in total; rings visited after the
// limit keep their contents. `out` is emptied first. False when the region is
// not mapped or a ring was corrupt (its positions break their invariants or
// its records do not lead from head to tail): such a ring loses what was
// pending, its head takes its tail, and the drain goes on with the next ring.
bool drain_control(RegionView region, std::uint32_t max_messages, std::vector<ControlMessage>& out);

}  // namespace vorn
