/*
 * Finds frame slots from the region header for the consumer's reads. Each entry point passes the
 * header through the geometry test, then loads the session and the trust anchor before any slot
 * geometry, and stores those values in the SlotRef. region_retry and frame_payload later compare
 * the live header and slot against them. slot_at builds every slot address and hands it to the
 * view, so an index or offset outside the mapping yields nothing.
 */
#include "consumer/frame_slot.h"

#include "region/atomic_field.h"
#include "region/frame_numbers.h"
#include "region/layout.h"
#include "region/session.h"
#include "region/trust_anchor.h"

namespace vorn {

namespace {

// The header's fields are loaded atomically: a producer re-creating the region
// may be storing them.
std::optional<SlotRef> slot_at(RegionView view, const RegionHeader& header, std::uint32_t index,
                               std::uint64_t session, std::uint32_t anchor) {
  // Loaded once and used for both the bound and nothing else, so a concurrent rewrite cannot make
  // the index pass one value and be used with another.
  const std::uint32_t slots = load_relaxed(header.slots);
  if (slots == 0 || index >= slots) return std::nullopt;
  SlotRef at;
  // In 64 bits so offset plus index times stride cannot wrap; for example, offset 4096, stride
  // 65536, index 2 gives 135168.
  at.slot_offset = std::uint64_t{load_relaxed(header.frames_offset)} +
                   std::uint64_t{index} * std::uint64_t{load_relaxed(header.slot_stride)};
  at.slot = view.at<FrameSlotHeader>(at.slot_offset);
  // A slot the view cannot hold ends the lookup here, before any field of it is touched.
  if (at.slot == nullptr) return std::nullopt;
  at.index = index;
  at.session_id = session;
  at.frame_bytes_cap = load_relaxed(header.frame_bytes_cap);
  at.producer_pid = anchor;
  // Features are judged by the anchor loaded earlier, so they match the producer_pid stored beside
  // them.
  at.features = trusted_features(header, anchor);
  return at;
}

// The header, or nullptr when there is none or it fails the geometry test.
const RegionHeader* checked_header(RegionView view) {
  const RegionHeader* header = view.header();
  return header != nullptr && header_geometry_ok(*header) ? header : nullptr;
}

std::optional<SlotRef> slot_of_frame(RegionView view, const RegionHeader& header,
                                     std::uint32_t frame_number, std::uint64_t session,
                                     std::uint32_t anchor) {
  const std::uint32_t slots = load_relaxed(header.slots);
  // Checked here so slot_of_frame_number is never given zero slots.
  if (slots == 0) return std::nullopt;
  std::optional<SlotRef> at =
      slot_at(view, header, slot_of_frame_number(frame_number, slots), session, anchor);
  // Kept so next_frame_slot can step on from this number.
  if (at) at->frame_number = frame_number;
  return at;
}

}  // namespace

std::optional<SlotRef> latest_frame_slot(RegionView view) {
  const RegionHeader* header = checked_header(view);
  if (header == nullptr) return std::nullopt;
  const std::uint64_t session = session_begin(*header);
  // A session of 0 marks a creation under way, when no slot is read.
  if (session == 0) return std::nullopt;
  const std::uint32_t anchor = trust_anchor(*header);
  const std::uint32_t latest = load_acquire(header->last_published);  // sync: latest frame
  if (latest == 0) return std::nullopt;
  return slot_of_frame(view, *header, latest, session, anchor);
}

std::optional<SlotRef> next_frame_slot(RegionView view, const SlotRef& latest) {
  const RegionHeader* header = checked_header(view);
  // A zero anchor leaves the extensions untrusted, so no early slot is offered.
  if (header == nullptr || latest.producer_pid == 0) return std::nullopt;
  const std::uint32_t slots = load_relaxed(header->slots);
  if (slots == 0) return std::nullopt;
  // Reuses latest's session and anchor rather than loading them again, so a later region_retry
  // tests against the look that found latest.
  return slot_of_frame(view, *header, next_frame_number(latest.frame_number, slots),
                       latest.session_id, latest.producer_pid);
}

std::optional<SlotRef> slot_ref(RegionView view, std::uint32_t index) {
  const RegionHeader* header = checked_header(view);
  if (header == nullptr) return std::nullopt;
  const std::uint64_t session = session_begin(*header);
  if (session == 0) return std::nullopt;
  return slot_at(view, *header, index, session, trust_anchor(*header));
}

ReadMode slot_read_mode(const SlotRef& at, ReadPath path, std::uint64_t write_seq) {
  return read_mode(path, at.producer_pid, at.features, write_seq,
                   load_relaxed(at.slot->checksum_skipped));
}

bool region_retry(RegionView view, const SlotRef& at) {
  const RegionHeader* header = view.header();
  if (header == nullptr || session_retry(*header, at.session_id)) return true;
  // With no anchor at find time there is nothing to compare; otherwise a different producer_pid
  // means the region was created anew.
  return at.producer_pid != 0 && load_relaxed(header->producer_pid) != at.producer_pid;
}

std::uint8_t* frame_payload(RegionView view, const SlotRef& at, std::uint32_t payload_bytes) {
  if (payload_bytes == 0 || payload_bytes > at.frame_bytes_cap) return nullptr;
  // The slot's own session must still be the one the header showed, or the payload belongs to
  // another creation.
  if (load_relaxed(at.slot->session_id) != at.session_id) return nullptr;
  return view.bytes(at.slot_offset + sizeof(FrameSlotHeader), payload_bytes);
}

}  // namespace vorn
