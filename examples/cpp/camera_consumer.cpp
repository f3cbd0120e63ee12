// A consumer: waits for frames, reads every stream as a typed view, checks
// that the frame was not overwritten while it was read, and answers each
// frame with a control message that carries the frame's id.
//
//   camera_consumer NAME FRAMES
//
// For each frame it prints one line, whatever the frames' size:
//   frame <frame_id> <sim_time> intact=<0|1> <stream>...
// with each stream as <name>:<dtype>:<elem_count>x<components>:<fnv>, fnv being
// the 64-bit FNV-1a hash of its bytes in hex (a fingerprint to compare, not a
// check: intact= says whether the frame was read whole), and it sends control
// type 0x3001 with the frame_id as 8 little-endian bytes.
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

std::uint64_t fnv1a(const void* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
  return hash;
}

void print_frame(const vorn::ReadFrame& frame, bool intact) {
  std::printf("frame %" PRIu64 " %.17g intact=%d", frame.frame_id, frame.sim_time, intact);
  for (const vorn::StreamView& stream : frame.streams) {
    std::printf(" %.*s:%s:%zux%u:%016" PRIx64, static_cast<int>(stream.name.size()),
                stream.name.data(), vorn::dtype_name(stream.dtype), stream.elem_count,
                stream.components, fnv1a(stream.data, stream.bytes));
  }
  std::printf("\n");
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
