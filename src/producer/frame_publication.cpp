// Frame publication.
//
// A publication writes the slot's header fields and its checksum with plain
// stores, then stores the slot's frame_seq with release ordering (sync: slot
// published), then last_published with release ordering (sync: latest frame).
// A reader that loads last_published with acquire ordering therefore sees the
// slot's fields of that publication or of a later one; the payload checksum
// rejects a slot that is rewritten while it is read.
#include "producer/server.h"
#include "region/atomic_field.h"
#include "region/checksum/checksum.h"

namespace vorn {

bool Server::owns(const FrameHandle& frame) const {
  return header_ != nullptr && frame.generation == generation_ && frame.slot != nullptr;
}

FrameHandle Server::begin_frame() {
  FrameHandle frame;
  if (header_ == nullptr) return frame;
  const std::uint32_t begun = fetch_add(header_->write_index, 1U);
  const std::uint32_t index = begun % slots_;
  const RegionView view = view_of(mapping_);
  const std::uint64_t slot_offset =
      std::uint64_t{frames_offset_} + std::uint64_t{index} * slot_stride_;
  frame.slot = view.at<FrameSlotHeader>(slot_offset);
  frame.payload = view.bytes(slot_offset + kFrameSlotHeaderBytes, frame_bytes_cap_);
  if (frame.slot == nullptr || frame.payload == nullptr) return FrameHandle{};
  frame.capacity = frame_bytes_cap_;
  frame.slot_index = index;
  frame.frame_number = begun + 1;
  frame.generation = generation_;
  return frame;
}

bool Server::append_stream(FrameHandle& frame, std::uint32_t stream_id, const void* data,
                           std::uint64_t size, std::uint32_t elem_count) {
  if (!owns(frame)) return false;
  return write_frame_stream_record(frame.payload, frame.used_bytes, frame.record_count,
                                   frame.capacity, stream_id, elem_count, data, size);
}

bool Server::publish_frame(FrameHandle& frame, double sim_time) {
  if (!owns(frame) || frame.used_bytes > frame.capacity) return false;
  const std::uint64_t seq = fetch_add(header_->frame_seq, std::uint64_t{1}) + 1;
  FrameSlotHeader& slot = *frame.slot;
  slot.session_id = session_id_;
  slot.sim_time = sim_time;
  slot.payload_bytes = frame.used_bytes;
  slot.tlv_count = frame.record_count;
  slot.checksum = payload_checksum(frame.payload, frame.used_bytes);
  store_release(slot.frame_seq, seq);                          // sync: slot published
  store_release(header_->last_published, frame.frame_number);  // sync: latest frame
  return true;
}

}  // namespace vorn
