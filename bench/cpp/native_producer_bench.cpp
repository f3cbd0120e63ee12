// The native library's producer cost per frame, through the C++ API, for one
// payload size with nobody reading: begin_frame, one append and publish in a
// loop. bench/native_producer.py runs it beside the Python producer doing the
// same, round by round.
//
// Prints one line: PAYLOAD_BYTES FRAMES_PER_SECOND PUBLISH_MEDIAN_NS
//   frames/s: back-to-back frames over a window of WINDOW_SECONDS;
//   publish: median ns of the publish calls alone, each between two clock
//     readings (the clock's cost is in it, as in the Python figure).
//
//   native_producer_bench REGION_NAME PAYLOAD_BYTES WINDOW_SECONDS PUBLISHES
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vorn/vorn.hpp"

namespace {

using Clock = std::chrono::steady_clock;

bool frame(vorn::Server& server, const std::vector<std::uint8_t>& data, double sim_time,
           std::vector<double>* publish_ns) {
  vorn::Frame handle;
  if (!server.begin_frame(handle) || !server.append(handle, 1, data.data(), data.size(), 1)) {
    return false;
  }
  const auto before = Clock::now();
  const bool published = server.publish(handle, sim_time).ok();
  if (publish_ns != nullptr) {
    publish_ns->push_back(std::chrono::duration<double, std::nano>(Clock::now() - before).count());
  }
  return published;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s REGION_NAME PAYLOAD_BYTES WINDOW_SECONDS PUBLISHES\n", argv[0]);
    return 2;
  }
  const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
  const double window = std::strtod(argv[3], nullptr);
  const long publishes = std::strtol(argv[4], nullptr, 10);
  vorn::RegionConfig config;
  config.frame_bytes_cap = static_cast<std::uint32_t>(bytes + 64);
  vorn::Server server;
  const vorn::Status created = server.create(
      argv[1], {{1, "payload", vorn::Dtype::u8, 1, 1, vorn::Layout::soa_scalar, ""}}, config);
  if (!created) {
    std::fprintf(stderr, "create: %s\n", created.message().c_str());
    return 1;
  }
  const std::vector<std::uint8_t> data(bytes, 0x5a);

  std::uint64_t frames = 0;
  const auto start = Clock::now();
  auto now = start;
  do {
    for (int i = 0; i < 100; ++i) {
      if (!frame(server, data, static_cast<double>(frames), nullptr)) return 1;
      ++frames;
    }
    now = Clock::now();
  } while (std::chrono::duration<double>(now - start).count() < window);
  const double per_second = frames / std::chrono::duration<double>(now - start).count();

  std::vector<double> publish_ns;
  publish_ns.reserve(static_cast<std::size_t>(publishes));
  for (long i = 0; i < publishes; ++i) {
    if (!frame(server, data, static_cast<double>(i), &publish_ns)) return 1;
  }
  std::nth_element(publish_ns.begin(), publish_ns.begin() + publish_ns.size() / 2,
                   publish_ns.end());
  std::printf("%zu %.1f %.1f\n", bytes, per_second, publish_ns[publish_ns.size() / 2]);
  return 0;
}
