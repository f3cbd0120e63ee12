// The tests and walks every reader applies to region bytes it did not write:
// the header tests an opener applies, the addressing of every area, the
// stream directory walk, each frame slot's checksum and payload walk, and
// the reader-slot listing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "checksum/checksum.h"
#include "fuzz_region.h"
#include "region/layout.h"
#include "region/reader_slots.h"
#include "region/records.h"

namespace {

// Frame slots visited per input: the header may claim billions.
constexpr std::uint32_t kSlotsVisited = 8;

void walk_frame_slots(vorn::RegionView view, const vorn::RegionHeader& header) {
  const std::uint32_t visited = std::min(header.slots, kSlotsVisited);
  std::vector<vorn::FrameStreamEntry> streams;
  for (std::uint32_t i = 0; i < visited; ++i) {
    const vorn::FrameSlotHeader* slot = vorn::frame_slot(view, i);
    if (slot == nullptr) continue;
    const std::uint32_t length = std::min(slot->payload_bytes, header.frame_bytes_cap);
    std::uint8_t* payload = view.bytes(
        reinterpret_cast<const std::uint8_t*>(slot) - view.base + vorn::kFrameSlotHeaderBytes,
        length);
    if (payload == nullptr) continue;
    if (vorn::payload_checksum(payload, length) != slot->checksum) continue;
    vorn::walk_frame_streams(payload, length, streams);
    for (const vorn::FrameStreamEntry& entry : streams) {
      // Each data byte must lie inside the view; ASan reports it otherwise.
      if (entry.bytes > 0) {
        volatile std::uint8_t last = entry.data[entry.bytes - 1];
        (void)last;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vorn::fuzz::FuzzRegion region(data, size);
  const vorn::RegionView view = region.view();
  const vorn::RegionHeader* header = view.header();
  if (header == nullptr) return 0;

  (void)vorn::header_identity_ok(*header);
  (void)vorn::region_size_of(*header);
  (void)vorn::read_header_report(*header);
  if (!vorn::header_geometry_ok(*header)) return 0;

  const vorn::StaticArea area = vorn::static_area(view);
  (void)vorn::walk_stream_descriptors(area.data, area.length);
  walk_frame_slots(view, *header);
  (void)vorn::read_reader_slots(view);
  for (std::uint32_t i : {0U, 1U, header->reader_slots - 1, header->reader_slots}) {
    (void)vorn::reader_slot(view, i);
    (void)vorn::control_ring(view, i);
  }
  return 0;
}
