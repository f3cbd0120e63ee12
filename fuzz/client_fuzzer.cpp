// A client meeting arbitrary region bytes under a name: the open's header
// tests and remap, the directory refresh, latest-frame reads with the
// checksum test and payload walk, control sends into its ring, and the
// release of its slot.
#include <cstddef>
#include <cstdint>
#include <string>

#include "consumer/client.h"
#include "named_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vorn::fuzz::NamedInput input;
  const std::string name = input.publish(data, size);
  if (name.empty()) return 0;

  vorn::Client client;
  if (!client.open(name)) return 0;
  (void)client.header_report();
  for (const vorn::StreamSpec& stream : client.streams_info()) (void)client.stream_key(stream.id);
  vorn::LatestFrame frame;
  for (int read = 0; read < 2; ++read) {
    if (!client.read_latest_frame(frame)) continue;
    for (const vorn::FrameStreamEntry& entry : frame.streams) {
      (void)client.stream_key(entry.stream_id);
      if (entry.bytes > 0) {
        volatile std::uint8_t last = entry.data[entry.bytes - 1];
        (void)last;
      }
    }
  }
  const std::uint8_t message[100] = {};
  (void)client.send_control(9, message, sizeof message);
  (void)client.send_control(0, nullptr, 0);
  (void)client.refresh_static();
  client.close();
  return 0;
}
