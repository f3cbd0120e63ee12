// Reading the latest published frame in place.
//
// The producer stores a slot's fields, then the slot's frame_seq (sync: slot
// published), then last_published (sync: latest frame), each with release
// ordering. The reader loads last_published with acquire ordering before it
// reads the slot. Nothing keeps the slot still while it is read: the payload
// checksum is what rejects a torn read.
//
// The header may be rewritten meanwhile (a region created anew over the same
// memory) or be hostile, so the geometry is read once and every address made
// from it is checked against the mapped view.
#include "consumer/client.h"
#include "region/atomic_field.h"
#include "region/checksum/checksum.h"
#include "region/platform/clock.h"

namespace vorn {

namespace {

struct FrameGeometry {
  std::uint64_t session_id;
  std::uint32_t slots;
  std::uint32_t slot_stride;
  std::uint32_t frames_offset;
  std::uint32_t frame_bytes_cap;
};

FrameGeometry read_frame_geometry(const RegionHeader& header) {
  return FrameGeometry{header.session_id, header.slots, header.slot_stride, header.frames_offset,
                       header.frame_bytes_cap};
}

}  // namespace

bool Client::read_latest_frame(LatestFrame& frame) {
  frame.streams.clear();
  const RegionView view = view_of(mapping_);
  const RegionHeader* header = view.header();
  if (header == nullptr || !header_geometry_ok(*header)) return false;
  const FrameGeometry geometry = read_frame_geometry(*header);
  if (geometry.slots == 0) return false;
  const std::uint32_t latest = load_acquire(header->last_published);  // sync: latest frame
  if (latest == 0) return false;
  const std::uint32_t index = (latest - 1) % geometry.slots;
  const std::uint64_t slot_offset =
      area_offset(geometry.frames_offset, index, geometry.slot_stride);
  FrameSlotHeader* slot = view.at<FrameSlotHeader>(slot_offset);
  if (slot == nullptr) return false;
  const std::uint32_t payload_bytes = slot->payload_bytes;
  if (payload_bytes == 0 || payload_bytes > geometry.frame_bytes_cap) return false;
  if (slot->session_id != geometry.session_id) return false;
  std::uint8_t* payload = view.bytes(slot_offset + sizeof(FrameSlotHeader), payload_bytes);
  if (payload == nullptr) return false;

  const std::uint32_t computed = payload_checksum(payload, payload_bytes);
  const std::uint32_t stored = slot->checksum;
  const std::uint64_t seq = load_acquire(slot->frame_seq);  // sync: slot published
  if (holds_claim()) stamp_reader_slot(view, claim_, now_ns(), &seq);
  if (computed != stored) return false;

  walk_frame_streams(payload, payload_bytes, frame.streams);
  frame.frame_id = load_relaxed(slot->frame_seq);
  frame.sim_time = slot->sim_time;
  frame.payload_bytes = slot->payload_bytes;
  frame.tlv_count = slot->tlv_count;
  return true;
}

}  // namespace vorn
