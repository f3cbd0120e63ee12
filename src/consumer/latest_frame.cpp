// Reading the latest published frame in place.
//
// The producer stores a slot's fields, then the slot's frame_seq (sync: slot
// published), then last_published (sync: latest frame), each with release
// ordering. The reader loads last_published with acquire ordering before it
// reads the slot. Nothing keeps the slot still while it is read: the payload
// checksum is what rejects a torn read.
#include "consumer/client.h"
#include "region/atomic_field.h"
#include "region/checksum.h"
#include "region/clock.h"

namespace vorn {

bool Client::read_latest_frame(LatestFrame& frame) {
  const RegionView view = mapping_.view();
  const RegionHeader* header = view.header();
  if (header == nullptr || !header_geometry_ok(*header) || header->slots == 0) return false;
  const std::uint32_t latest = load_acquire(header->last_published);  // sync: latest frame
  if (latest == 0) return false;
  const std::uint32_t index = (latest - 1) % header->slots;
  FrameSlotHeader* slot = frame_slot(view, index);
  if (slot == nullptr) return false;
  const std::uint32_t payload_bytes = slot->payload_bytes;
  if (payload_bytes == 0 || payload_bytes > header->frame_bytes_cap) return false;
  if (slot->session_id != header->session_id) return false;
  std::uint8_t* payload = frame_payload(view, index, payload_bytes);
  if (payload == nullptr) return false;

  const std::uint32_t computed = payload_checksum(payload, payload_bytes);
  const std::uint32_t stored = slot->checksum;
  const std::uint64_t seq = load_acquire(slot->frame_seq);  // sync: slot published
  if (ReaderSlot* reader = own_slot()) {
    store_relaxed(reader->last_frame_seen, seq);
    store_relaxed(reader->heartbeat, now_ns());
  }
  if (computed != stored) return false;

  walk_frame_streams(payload, payload_bytes, frame.streams);
  frame.frame_id = load_relaxed(slot->frame_seq);
  frame.sim_time = slot->sim_time;
  frame.payload_bytes = slot->payload_bytes;
  frame.tlv_count = slot->tlv_count;
  return true;
}

}  // namespace vorn
