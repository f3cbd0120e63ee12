// Reader slots and control rings as corrupt region bytes leave them: a
// client claims a slot and sends, the server drains every ring and reaps,
// the client releases. The first bytes of the input choose the message sizes
// and limits; the rest is the region.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_region.h"
#include "region/control_ring.h"
#include "region/reader_slots.h"

namespace {

struct Choices {
  std::uint32_t max_messages;
  std::uint16_t first_length;
  std::uint16_t second_length;
  std::uint64_t now_ticks;
  std::uint64_t timeout_ticks;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Choices choices{};
  if (size < sizeof choices) return 0;
  std::memcpy(&choices, data, sizeof choices);
  const vorn::fuzz::FuzzRegion region(data + sizeof choices, size - sizeof choices);
  const vorn::RegionView view = region.view();

  const std::vector<std::uint8_t> message(65535, 0x5A);
  vorn::ReaderClaim claim;
  (void)vorn::claim_reader_slot(view, claim);
  (void)vorn::enqueue_control(view, claim, 7, message.data(), choices.first_length);
  (void)vorn::enqueue_control(view, claim, 0, message.data(), choices.second_length);

  std::vector<vorn::ControlMessage> drained;
  (void)vorn::drain_control(view, choices.max_messages, drained);
  (void)vorn::drain_control(view, 0xFFFFFFFFU, drained);
  (void)vorn::read_reader_slots(view);
  (void)vorn::reap_stale_reader_slots(view, choices.now_ticks, choices.timeout_ticks);
  vorn::release_reader_slot(view, claim);
  return 0;
}
