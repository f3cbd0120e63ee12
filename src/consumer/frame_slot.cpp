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

}  // namespace

std::optional<SlotRef> latest_frame_slot(RegionView view) {
  const RegionHeader* header = view.header();
  if (header == nullptr || !header_geometry_ok(*header)) return std::nullopt;
  const std::uint32_t slots = header->slots;
  if (slots == 0) return std::nullopt;
  const std::uint32_t latest = load_acquire(header->last_published);  // sync: latest frame
  if (latest == 0) return std::nullopt;
  std::optional<SlotRef> at = slot_at(view, *header, (latest - 1) % slots);
  if (at) at->frame_number = latest;
  return at;
}

std::optional<SlotRef> next_frame_slot(RegionView view, const SlotRef& latest) {
  const RegionHeader* header = view.header();
  if (header == nullptr || !header_geometry_ok(*header)) return std::nullopt;
  const std::uint32_t slots = header->slots;
  if (slots == 0) return std::nullopt;
  std::optional<SlotRef> at = slot_at(view, *header, latest.frame_number % slots);
  if (at) at->frame_number = latest.frame_number + 1;
  return at;
}

std::optional<SlotRef> slot_ref(RegionView view, std::uint32_t index) {
  const RegionHeader* header = view.header();
  if (header == nullptr || !header_geometry_ok(*header)) return std::nullopt;
  return slot_at(view, *header, index);
}

std::uint8_t* frame_payload(RegionView view, const SlotRef& at, std::uint32_t payload_bytes) {
  if (payload_bytes == 0 || payload_bytes > at.frame_bytes_cap) return nullptr;
  if (at.slot->session_id != at.session_id) return nullptr;
  return view.bytes(at.slot_offset + sizeof(FrameSlotHeader), payload_bytes);
}

}  // namespace vorn
