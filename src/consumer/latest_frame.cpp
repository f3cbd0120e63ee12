// Reader side of "latest frame", "slot published" and "checksum stored":
// reading the latest published frame in place; see region/PROTOCOL.md.
//
// The read mode (region/read_mode.h) says how the slot is checked. By the
// checksum: frame_seq_begin before the checksum pass and frame_seq_retry after
// it, so that the payload is tied to that one publication; a reader overtaken
// by whole publications in the slot during its pass could otherwise find a
// checksum that matches the payload it read and a frame_seq of a later
// publication. By the write sequence: sequenced_frame.cpp. Either way
// region_retry then finds the read inside one creation.
//
// The reader slot is stamped with the frame_seq read whenever the slot's
// payload passed the tests of its size and session, before a rejection by the
// checksum, as get_latest_frame's order fixes; reads by the write sequence
// stamp alike (sequenced_frame.cpp).
#include "checksum/checksum.h"
#include "consumer/client.h"
#include "platform/clock.h"
#include "region/atomic_field.h"
#include "region/frame_sequence.h"
#include "region/sim_time.h"
#include "region/write_sequence.h"

namespace vorn {

bool Client::read_latest_frame(LatestFrame& frame) {
  frame.streams.clear();
  const RegionView view = view_of(mapping_);
  const std::optional<SlotRef> latest = latest_frame_slot(view);
  if (!latest) return explain_no_frame();
  const std::uint64_t write_seq = write_seq_begin(*latest->slot);
  const ReadMode mode = slot_read_mode(*latest, ReadPath::kLatest, write_seq);
  if (!read_checked(view, *latest, mode.check, write_seq, frame)) return explain_no_frame();
  record_returned(frame);
  last_error_.clear();
  return true;
}

bool Client::read_checked(RegionView view, const SlotRef& at, FrameCheck check,
                          std::uint64_t write_seq, LatestFrame& frame) {
  // A refused slot goes by its sequence too, which is never published then,
  // so that its reader slot is stamped as any rejected frame's is.
  return check == FrameCheck::kChecksum ? read_by_checksum(view, at, frame)
                                        : read_by_write_seq(view, at, write_seq, frame);
}

bool Client::read_by_checksum(RegionView view, const SlotRef& at, LatestFrame& frame) {
  FrameSlotHeader* slot = at.slot;
  const std::uint64_t seq = frame_seq_begin(*slot);
  const std::uint32_t payload_bytes = load_relaxed(slot->payload_bytes);
  std::uint8_t* payload = frame_payload(view, at, payload_bytes);
  if (payload == nullptr) return false;

  // The payload is read while the producer may be rewriting it: the one
  // deliberate race, which the checksum detects.
  const std::uint32_t computed = payload_checksum(payload, payload_bytes);
  const std::uint32_t stored = load_relaxed(slot->checksum);
  frame.sim_time = sim_time_of(load_relaxed(slot->sim_time_bits));
  frame.tlv_count = load_relaxed(slot->tlv_count);
  const bool same_publication = !frame_seq_retry(*slot, seq) && !region_retry(view, at);
  if (holds_claim()) stamp_reader_slot(view, claim_, now_ns(), &seq);
  if (computed != stored || !same_publication) return false;

  walk_frame_streams(payload, payload_bytes, frame.streams);
  frame.frame_id = seq;
  frame.payload_bytes = payload_bytes;
  frame.session_id = at.session_id;
  frame.slot_index = at.index;
  frame.write_seq = 0;
  frame.checksum = stored;
  return true;
}

void Client::record_returned(const LatestFrame& frame) {
  returned_session_ = frame.session_id;
  returned_frame_seq_ = frame.frame_id;
}

bool Client::newer_than_returned(const LatestFrame& frame) const {
  return frame.session_id != returned_session_ || frame.frame_id > returned_frame_seq_;
}

}  // namespace vorn
