// Reading a frame checked by its slot's write sequence, and telling whether a
// frame read earlier is still intact.
//
// The reader's side of the write sequence (region/PROTOCOL.md, "slot
// stable", "slot changing", and the read modes): it loads write_seq with
// acquire ordering (s1), reads the slot's fields and walks its record heads,
// then fences with acquire ordering and loads write_seq again (s2). If any of
// those loads saw a byte of a later change, the writer's odd store precedes it
// through the writer's release fence and this acquire fence, so s2 differs
// from s1; s1 == s2 and even therefore means the slot held one publication
// throughout. No pass over the payload is needed.
//
// The second check also finds the trust anchor unchanged: a base-format
// producer re-creating over the region zeroes it, and never touches the write
// sequence it would otherwise leave even and unchanged under its own frames.
// A region whose anchor is 0 is read by the checksum alone.
//
// An early frame (region/PROTOCOL.md, "Early publication") is taken only with
// the frame number after last_published and a frame_seq above the latest
// slot's, so that a frame published earlier but numbered later is never taken
// for a newer one.
#include "checksum/checksum.h"
#include "consumer/client.h"
#include "platform/clock.h"
#include "region/atomic_field.h"
#include "region/sim_time.h"
#include "region/write_sequence.h"

namespace vorn {

bool Client::read_frame(LatestFrame& frame) {
  if (!read_frame_unrecorded(frame)) return explain_no_frame();
  record_returned(frame);
  last_error_.clear();
  return true;
}

bool Client::read_frame_unrecorded(LatestFrame& frame) {
  frame.streams.clear();
  const RegionView view = view_of(mapping_);
  const std::optional<SlotRef> latest = latest_frame_slot(view);
  if (!latest) return false;
  if (latest->producer_pid == 0) return read_by_checksum(view, *latest, frame);
  // Only a checksummed region's producer publishes ahead of last_published; in
  // one without checksums the look at the slot it is filling would be wasted.
  if ((latest->features & kFeatureNoChecksum) == 0 && read_early_frame(view, *latest, frame)) {
    return true;
  }
  const std::uint64_t write_seq = load_acquire(latest->slot->write_seq);  // sync: slot stable
  if (write_seq == 0 && (latest->features & kFeatureNoChecksum) == 0) {
    return read_by_checksum(view, *latest, frame);
  }
  return read_by_write_seq(view, *latest, write_seq, frame);
}

bool Client::read_early_frame(RegionView view, const SlotRef& latest, LatestFrame& frame) {
  const std::optional<SlotRef> next = next_frame_slot(view, latest);
  if (!next) return false;
  FrameSlotHeader* slot = next->slot;
  const std::uint64_t write_seq = load_acquire(slot->write_seq);  // sync: slot stable
  if (!write_seq_published(write_seq) || load_relaxed(slot->frame_number) != next->frame_number ||
      load_relaxed(slot->frame_seq) <= load_relaxed(latest.slot->frame_seq)) {
    return false;
  }
  return read_by_write_seq(view, *next, write_seq, frame);
}

bool Client::read_by_write_seq(RegionView view, const SlotRef& at, std::uint64_t write_seq,
                               LatestFrame& frame) {
  FrameSlotHeader* slot = at.slot;
  bool stable = write_seq_published(write_seq);
  std::uint64_t seq = 0;
  if (stable) {
    const std::uint32_t payload_bytes = load_relaxed(slot->payload_bytes);
    std::uint8_t* payload = frame_payload(view, at, payload_bytes);
    if (payload == nullptr) return false;
    seq = load_relaxed(slot->frame_seq);
    frame.frame_id = seq;
    frame.sim_time = sim_time_of(load_relaxed(slot->sim_time_bits));
    frame.payload_bytes = payload_bytes;
    frame.tlv_count = load_relaxed(slot->tlv_count);
    frame.checksum = load_relaxed(slot->checksum);
    // The record heads are payload bytes the producer may be rewriting: the
    // one deliberate race, which the second load of the sequence detects.
    walk_frame_streams(payload, payload_bytes, frame.streams);
    fence_acquire();  // sync: slot changing
    stable = load_relaxed(slot->write_seq) == write_seq && anchor_unchanged(view, at);
  }
  if (holds_claim()) stamp_reader_slot(view, claim_, now_ns(), stable ? &seq : nullptr);
  if (!stable) {
    frame.streams.clear();
    return false;
  }
  frame.session_id = at.session_id;
  frame.slot_index = at.index;
  frame.write_seq = write_seq;
  return true;
}

// The caller's reads of the frame came before this call; only a fence orders
// them before the loads below, as an acquire load would not.
bool Client::frame_intact(const FrameStamp& stamp) const {
  fence_acquire();  // sync: slot changing
  const RegionView view = view_of(mapping_);
  const std::optional<SlotRef> at = slot_ref(view, stamp.slot_index);
  if (!at || at->session_id != stamp.session_id) return false;
  FrameSlotHeader* slot = at->slot;
  if (stamp.write_seq != 0) {
    return at->producer_pid != 0 && load_relaxed(slot->write_seq) == stamp.write_seq;
  }
  if (load_acquire(slot->frame_seq) != stamp.frame_seq) return false;  // sync: slot published
  if ((at->producer_pid != 0 && load_relaxed(slot->write_seq) != 0) ||
      load_relaxed(slot->checksum) != stamp.checksum ||
      load_relaxed(slot->payload_bytes) != stamp.payload_bytes) {
    return false;
  }
  const std::uint8_t* payload = frame_payload(view, *at, stamp.payload_bytes);
  if (payload == nullptr || payload_checksum(payload, stamp.payload_bytes) != stamp.checksum) {
    return false;
  }
  fence_acquire();  // sync: checksum stored
  return load_relaxed(slot->frame_seq) == stamp.frame_seq;
}

}  // namespace vorn
