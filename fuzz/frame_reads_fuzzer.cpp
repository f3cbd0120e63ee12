// A client's checked reads meeting arbitrary region bytes under a name:
// read_frame by the slot's write sequence or, where the slot has none, by the
// checksum; the typed view of every stream read, each of whose bytes is read
// as a consumer of the view would; frame_intact on what was read and on
// stamps of every slot as the bytes describe it; and wait_frame with no time
// to wait and with a host that never sleeps, counting itself in and out of
// the header's waiters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "consumer/client.h"
#include "consumer/element_array.h"
#include "named_input.h"
#include "region/region_header.h"

namespace {

// Each sleep returns at once as a spurious wake; the wait is ended after a
// few looks.
class SleeplessHost final : public vorn::WaitHost {
 public:
  vorn::WaitOutcome block(const vorn::WakeChannel&, const std::uint32_t*, std::uint32_t,
                          std::uint64_t) override {
    return vorn::WaitOutcome::kWoken;
  }
  bool interrupted() override { return ++looks_ > 3; }

 private:
  int looks_ = 0;
};

template <typename T>
T field_at(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  T value{};
  if (offset <= size && sizeof value <= size - offset)
    std::memcpy(&value, data + offset, sizeof value);
  return value;
}

// Stamps of the first few slots (and of one index past the last) as the
// input's header and slot headers describe them, with the slot's write
// sequence and with none, so that frame_intact takes both of its ways on
// slots other than the latest.
std::vector<vorn::FrameStamp> slot_stamps(const std::uint8_t* data, std::size_t size) {
  std::vector<vorn::FrameStamp> stamps;
  using vorn::FrameSlotHeader;
  using vorn::RegionHeader;
  const auto session_id = field_at<std::uint64_t>(data, size, offsetof(RegionHeader, session_id));
  const auto slots = field_at<std::uint32_t>(data, size, offsetof(RegionHeader, slots));
  const std::uint64_t frames_offset =
      field_at<std::uint32_t>(data, size, offsetof(RegionHeader, frames_offset));
  const std::uint64_t slot_stride =
      field_at<std::uint32_t>(data, size, offsetof(RegionHeader, slot_stride));
  for (std::uint32_t index = 0; index <= slots && index < 4; ++index) {
    const std::uint64_t at = frames_offset + index * slot_stride;
    vorn::FrameStamp stamp;
    stamp.session_id = session_id;
    stamp.slot_index = index;
    stamp.frame_seq =
        field_at<std::uint64_t>(data, size, at + offsetof(FrameSlotHeader, frame_seq));
    stamp.write_seq =
        field_at<std::uint64_t>(data, size, at + offsetof(FrameSlotHeader, write_seq));
    stamp.checksum = field_at<std::uint32_t>(data, size, at + offsetof(FrameSlotHeader, checksum));
    stamp.payload_bytes =
        field_at<std::uint32_t>(data, size, at + offsetof(FrameSlotHeader, payload_bytes));
    stamps.push_back(stamp);
    stamp.write_seq = 0;
    stamps.push_back(stamp);
  }
  return stamps;
}

// Every stream's typed view must cover exactly its record's bytes; a view
// that reached further would let a consumer read past the record.
void read_every_view(vorn::Client& client, const vorn::LatestFrame& frame) {
  for (const vorn::FrameStreamEntry& entry : frame.streams) {
    (void)client.stream_key(entry.stream_id);
    const vorn::ElementArray array =
        vorn::element_array(client.find_stream(entry.stream_id), entry);
    const std::uint64_t per_row = array.ndim == 2 ? array.shape[1] : 1;
    std::uint64_t elements = 0;
    std::uint64_t covered = 0;
    if (array.format == nullptr || (array.ndim != 1 && array.ndim != 2) ||
        __builtin_mul_overflow(array.shape[0], per_row, &elements) ||
        __builtin_mul_overflow(elements, std::uint64_t{array.itemsize}, &covered) ||
        covered != entry.bytes) {
      __builtin_trap();
    }
    std::uint8_t sum = 0;
    for (std::uint64_t i = 0; i < covered; ++i) sum += entry.data[i];
    volatile std::uint8_t kept = sum;
    (void)kept;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vorn::fuzz::NamedInput input;
  const std::string name = input.publish(data, size);
  if (name.empty()) return 0;

  vorn::Client client;
  if (!client.open(name)) return 0;
  vorn::LatestFrame frame;
  SleeplessHost host;
  if (client.wait_frame(frame, 0, host) == vorn::FrameWaitResult::kFrame) {
    read_every_view(client, frame);
  }
  // The second read meets the frame the first returned, unchanged.
  for (int read = 0; read < 2; ++read) {
    if (!client.read_frame(frame)) continue;
    read_every_view(client, frame);
    (void)client.frame_intact(frame.stamp());
  }
  for (const vorn::FrameStamp& stamp : slot_stamps(data, size)) (void)client.frame_intact(stamp);
  if (client.wait_frame(frame, vorn::kWaitForever, host) == vorn::FrameWaitResult::kFrame) {
    read_every_view(client, frame);
  }
  client.close();
  (void)client.frame_intact(frame.stamp());
  return 0;
}
