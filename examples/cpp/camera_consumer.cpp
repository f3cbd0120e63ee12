// A consumer: waits for frames, reads every stream as a typed view, checks
// that the frame was not overwritten while it was read, and answers each
// frame with a control message that carries the frame's id.
//
//   camera_consumer NAME FRAMES
//
// For each frame it prints
//   frame <frame_id> <sim_time> intact=<0|1>
//   stream <name> <dtype> <elem_count> <components> <the bytes as hex>
// and it sends control type 0x3001 with the frame_id as 8 little-endian bytes.
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "vorn/vorn.hpp"

namespace {

constexpr std::uint32_t kFrameSeen = 0x3001;

vorn::Status open_within(vorn::Client& client, const char* name, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    vorn::Status status = client.open(name);
    if (status || std::chrono::steady_clock::now() > deadline) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void print_frame(const vorn::ReadFrame& frame, bool intact) {
  std::printf("frame %" PRIu64 " %.17g intact=%d\n", frame.frame_id, frame.sim_time, intact);
  for (const vorn::StreamView& stream : frame.streams) {
    std::printf("stream %.*s %s %zu %u ", static_cast<int>(stream.name.size()), stream.name.data(),
                vorn::dtype_name(stream.dtype), stream.elem_count, stream.components);
    const auto* bytes = static_cast<const std::uint8_t*>(stream.data);
    for (std::size_t i = 0; i < stream.bytes; ++i) std::printf("%02x", bytes[i]);
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s NAME FRAMES\n", argv[0]);
    return 2;
  }
  const unsigned long frames = std::strtoul(argv[2], nullptr, 10);
  vorn::Client client;
  if (const vorn::Status status = open_within(client, argv[1], std::chrono::seconds(30)); !status) {
    std::fprintf(stderr, "open: %s: %s\n", status.name(), status.message().c_str());
    return 1;
  }
  vorn::ReadFrame frame;
  for (unsigned long seen = 0; seen < frames;) {
    const vorn::Status status = client.wait_frame(frame, std::chrono::seconds(30));
    if (!status) {
      std::fprintf(stderr, "wait_frame: %s: %s\n", status.name(), status.message().c_str());
      return 1;
    }
    // Copy out or print what is needed first, then ask whether the producer
    // overwrote the slot meanwhile.
    print_frame(frame, client.frame_intact(frame));
    std::uint8_t id[8];
    for (int i = 0; i < 8; ++i) id[i] = static_cast<std::uint8_t>(frame.frame_id >> (8 * i));
    if (const vorn::Status sent = client.send_control(kFrameSeen, id, sizeof id); !sent) {
      std::fprintf(stderr, "send_control: %s: %s\n", sent.name(), sent.message().c_str());
    }
    ++seen;
  }
  return 0;
}
