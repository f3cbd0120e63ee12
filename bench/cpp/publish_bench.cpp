// The producer's cost per frame of small payloads with nobody waiting for
// frames: begin_frame, one append_stream and publish_frame, in a loop.
//
// cycle: ns per whole frame, from a window of back-to-back frames.
// publish: median ns of the publish_frame calls alone, each timed by its own
//   pair of clock readings (which adds the clock's cost, the same in any build).
//
// It uses only the producer's oldest interface, so the same source builds
// against an earlier tree to compare builds side by side: run the two programs
// alternately and compare their best rounds.
//
//   publish_bench [PAYLOAD_BYTES [ROUNDS]]   (defaults: 64 bytes, 9 rounds)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "producer/server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kWindowSeconds = 0.2;
constexpr int kTimedPublishes = 200000;

double cycle_ns(vorn::Server& server, const std::vector<std::uint8_t>& data) {
  std::uint64_t frames = 0;
  const auto start = Clock::now();
  auto now = start;
  do {
    for (int i = 0; i < 1000; ++i) {
      vorn::FrameHandle frame = server.begin_frame();
      server.append_stream(frame, 1, data.data(), data.size(), 1);
      server.publish_frame(frame, static_cast<double>(frames + i));
    }
    frames += 1000;
    now = Clock::now();
  } while (std::chrono::duration<double>(now - start).count() < kWindowSeconds);
  return std::chrono::duration<double, std::nano>(now - start).count() / frames;
}

double publish_median_ns(vorn::Server& server, const std::vector<std::uint8_t>& data) {
  std::vector<double> samples;
  samples.reserve(kTimedPublishes);
  for (int i = 0; i < kTimedPublishes; ++i) {
    vorn::FrameHandle frame = server.begin_frame();
    server.append_stream(frame, 1, data.data(), data.size(), 1);
    const auto before = Clock::now();
    server.publish_frame(frame, static_cast<double>(i));
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - before).count());
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t payload = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const std::string name = "vorn-publish-bench-" + std::to_string(getpid());
  vorn::Server server;
  vorn::RegionConfig config;
  config.frame_bytes_cap = static_cast<std::uint32_t>(payload + 64);
  if (!server.create(name, config, {})) {
    std::fprintf(stderr, "could not create region %s\n", name.c_str());
    return 1;
  }
  const std::vector<std::uint8_t> data(payload, 0x5A);
  double best_cycle = 1e300;
  double best_publish = 1e300;
  for (int round = 0; round < rounds; ++round) {
    best_cycle = std::min(best_cycle, cycle_ns(server, data));
    best_publish = std::min(best_publish, publish_median_ns(server, data));
  }
  std::printf("payload %zu B: cycle %.1f ns/frame, publish %.1f ns (best of %d rounds)\n", payload,
              best_cycle, best_publish, rounds);
  server.destroy();
  return 0;
}
