// The producer's cost per frame of small payloads with nobody waiting for
// frames.
//
// cycle/BYTES: a whole frame, begin_frame, one append_stream and
//   publish_frame, back to back.
// publish/BYTES: publish_frame alone, each call timed by its own pair of clock
//   readings (which adds the clock's cost, the same in any build).
//
// It uses only the producer's oldest interface, so the same source builds
// against an earlier tree to compare builds side by side: run the two programs
// alternately and compare their medians.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "producer/server.h"
#include "rounds.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kPayloadBytes[] = {64, 1024};

// A region of its own for each run of a benchmark, sized for its payload.
struct BenchRegion {
  explicit BenchRegion(std::size_t payload) : data(payload, 0x5A) {
    static int regions = 0;
    vorn::RegionConfig config;
    config.frame_bytes_cap = static_cast<std::uint32_t>(payload + 64);
    const std::string name =
        "vorn-publish-bench-" + std::to_string(getpid()) + "-" + std::to_string(regions++);
    created = server.create(name, config, {});
  }

  vorn::FrameHandle filled_frame() {
    vorn::FrameHandle frame = server.begin_frame();
    server.append_stream(frame, 1, data.data(), data.size(), 1);
    return frame;
  }

  vorn::Server server;
  std::vector<std::uint8_t> data;
  bool created = false;
};

void cycle(benchmark::State& state) {
  BenchRegion region(static_cast<std::size_t>(state.range(0)));
  if (!region.created) return state.SkipWithError("could not create the region");
  double sim_time = 0;
  for (auto _ : state) {
    vorn::FrameHandle frame = region.filled_frame();
    region.server.publish_frame(frame, sim_time++);
  }
}

void publish(benchmark::State& state) {
  BenchRegion region(static_cast<std::size_t>(state.range(0)));
  if (!region.created) return state.SkipWithError("could not create the region");
  double sim_time = 0;
  for (auto _ : state) {
    vorn::FrameHandle frame = region.filled_frame();
    const auto before = Clock::now();
    region.server.publish_frame(frame, sim_time++);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - before).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (std::int64_t n : kPayloadBytes) {
    benchmark::RegisterBenchmark("cycle", cycle)->Arg(n)->UseRealTime();
    benchmark::RegisterBenchmark("publish", publish)->Arg(n)->UseManualTime();
  }
  return vorn::bench::run_in_rounds(argc, argv);
}
