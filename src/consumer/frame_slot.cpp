#include "consumer/frame_slot.h"

#include "region/atomic_field.h"
#include "region/layout.h"

namespace vorn {

namespace {

std::optional<SlotRef> slot_at(RegionView view, const RegionHeader& header, std::uint32_t index) {
  const std::uint32_t slots = header.slots;
  if (slots == 0 || index >= slots) return std::nullopt;
  SlotRef at;
  at.slot_offset = std::uint64_t{header.frames_offset} +
                   std::uint64_t{index} * std::uint64_t{header.slot_stride};
  at.slot = view.at<FrameSlotHeader>(at.slot_offset);
  if (at.slot == nullptr) return std::nullopt;
  at.index = index;
  at.session_id = header.session_id;
  at.frame_bytes_cap = header.frame_bytes_cap;
  at.features = header.features;
  return at;
}

// The header, or nullptr when there is none or it fails the geometry test.
const RegionHeader* checked_header(RegionView view) {
  const RegionHeader* header = view.header();
  return header != nullptr && header_geometry_ok(*header) ? header : nullptr;
}

// The slot frame number frame_number lives in: (frame_number - 1) mod slots,
// in u32 arithmetic as the producer numbers frames.
std::optional<SlotRef> slot_of_frame(RegionView view, const RegionHeader& header,
                                     std::uint32_t frame_number) {
  const std::uint32_t slots = header.slots;
  if (slots == 0) return std::nullopt;
  std::optional<SlotRef> at = slot_at(view, header, (frame_number - 1) % slots);
  if (at) at->frame_number = frame_number;
  return at;
}

}  // namespace

std::optional<SlotRef> latest_frame_slot(RegionView view) {
  const RegionHeader* header = checked_header(view);
  if (header == nullptr) return std::nullopt;
  const std::uint32_t latest = load_acquire(header->last_published);  // sync: latest frame
  if (latest == 0) return std::nullopt;
  return slot_of_frame(view, *header, latest);
}

std::optional<SlotRef> next_frame_slot(RegionView view, const SlotRef& latest) {
  const RegionHeader* header = checked_header(view);
  if (header == nullptr) return std::nullopt;
  return slot_of_frame(view, *header, latest.frame_number + 1);
}

std::optional<SlotRef> slot_ref(RegionView view, std::uint32_t index) {
  const RegionHeader* header = checked_header(view);
  if (header == nullptr) return std::nullopt;
  return slot_at(view, *header, index);
}

std::uint8_t* frame_payload(RegionView view, const SlotRef& at, std::uint32_t payload_bytes) {
  if (payload_bytes == 0 || payload_bytes > at.frame_bytes_cap) return nullptr;
  if (at.slot->session_id != at.session_id) return nullptr;
  return view.bytes(at.slot_offset + sizeof(FrameSlotHeader), payload_bytes);
}

}  // namespace vorn
