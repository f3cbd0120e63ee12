// Reading the latest published frame in place.
//
// The reader's side (region/PROTOCOL.md, "latest frame", "slot published"
// and "checksum stored"): it loads last_published with acquire ordering before
// it reads the slot, and the slot's frame_seq with acquire ordering before its
// checksum pass and again after it, behind an acquire fence. Nothing keeps the
// slot still while it is read: the payload checksum is what rejects a torn
// read, and the unchanged frame_seq what ties the payload to that number. A
// reader overtaken by whole publications in the slot during its pass could
// otherwise find a checksum that matches the payload it read and a frame_seq
// of a later publication. A region whose producer writes no checksums is read
// by the write sequence instead (sequenced_frame.cpp), and so is a slot whose
// producer skipped the checksum of this publication in a region of automatic
// checksums; the read modes are tabled in region/PROTOCOL.md.
#include "checksum/checksum.h"
#include "consumer/client.h"
#include "platform/clock.h"
#include "region/atomic_field.h"
#include "region/sim_time.h"

namespace vorn {

bool Client::read_latest_frame(LatestFrame& frame) {
  frame.streams.clear();
  const RegionView view = view_of(mapping_);
  const std::optional<SlotRef> latest = latest_frame_slot(view);
  if (!latest) return explain_no_frame();
  const std::uint32_t features = latest->features;
  bool read = false;
  if ((features & (kFeatureNoChecksum | kFeatureAutoChecksum)) == 0) {
    read = read_by_checksum(view, *latest, frame);
  } else {
    const std::uint64_t write_seq = load_acquire(latest->slot->write_seq);  // sync: slot stable
    // Read after that acquire, the skipped word belongs to the publication
    // that the write sequence check then vouches for.
    const bool unhashed =
        (features & kFeatureNoChecksum) != 0 || load_relaxed(latest->slot->checksum_skipped) != 0;
    read = unhashed ? read_by_write_seq(view, *latest, write_seq, frame)
                    : read_by_checksum(view, *latest, frame);
  }
  if (!read) return explain_no_frame();
  record_returned(frame);
  last_error_.clear();
  return true;
}

bool Client::read_by_checksum(RegionView view, const SlotRef& at, LatestFrame& frame) {
  FrameSlotHeader* slot = at.slot;
  const std::uint64_t seq = load_acquire(slot->frame_seq);  // sync: slot published
  const std::uint32_t payload_bytes = load_relaxed(slot->payload_bytes);
  std::uint8_t* payload = frame_payload(view, at, payload_bytes);
  if (payload == nullptr) return false;

  // The payload is read while the producer may be rewriting it: the one
  // deliberate race, which the checksum detects.
  const std::uint32_t computed = payload_checksum(payload, payload_bytes);
  const std::uint32_t stored = load_relaxed(slot->checksum);
  frame.sim_time = sim_time_of(load_relaxed(slot->sim_time_bits));
  frame.tlv_count = load_relaxed(slot->tlv_count);
  fence_acquire();  // sync: checksum stored
  const bool same_publication = load_relaxed(slot->frame_seq) == seq;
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
