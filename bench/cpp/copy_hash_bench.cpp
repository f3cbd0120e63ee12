// Whether copying a frame's data into its slot and hashing it for the payload
// checksum should be fused into one pass over the data.
//
// separate: memcpy of the whole buffer, then the hash over the copy, as
//   append_buffer followed by publish_frame does.
// fused/N: memcpy of N bytes, then the hash over those N bytes while they are
//   still in cache, chunk after chunk.
// copy alone and hash alone give the scale.
//
// Each call writes the next of kSlots destinations in turn, as a producer
// writes the next frame slot of its region: with the default three slots the
// copies and the source together outgrow a core's L2 cache from 1 MiB frames
// up, so a separate hash pass finds the start of its copy evicted. Here the
// fused form wins from 1 MiB up; timed inside a producer that sleeps between
// frames (a paced camera), it did not, so the producer keeps the two passes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "checksum/checksum.h"
#include "rounds.h"

namespace {

using Method = std::function<std::uint64_t(std::uint8_t*, const std::uint8_t*, std::size_t)>;

constexpr std::int64_t kSizes[] = {64 << 10, 1 << 20, 6 << 20};
constexpr std::size_t kSlots = 3;

std::uint64_t fused(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, std::size_t chunk) {
  std::uint64_t h = vorn::kHashSeed;
  for (std::size_t done = 0; done < n; done += chunk) {
    const std::size_t piece = n - done < chunk ? n - done : chunk;
    std::memcpy(dst + done, src + done, piece);
    h = vorn::hash64_update(h, dst + done, piece);
  }
  return h;
}

std::vector<std::pair<std::string, Method>> methods() {
  std::vector<std::pair<std::string, Method>> list{
      {"copy alone",
       [](std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
         std::memcpy(dst, src, n);
         return std::uint64_t{dst[n / 2]};
       }},
      {"hash alone",
       [](std::uint8_t* dst, const std::uint8_t*, std::size_t n) { return vorn::hash64(dst, n); }},
      {"separate",
       [](std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
         std::memcpy(dst, src, n);
         return vorn::hash64(dst, n);
       }},
  };
  for (std::size_t chunk : {std::size_t{4} << 10, std::size_t{16} << 10, std::size_t{64} << 10}) {
    list.emplace_back("fused/" + std::to_string(chunk >> 10) + "KiB",
                      [chunk](std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
                        return fused(dst, src, n, chunk);
                      });
  }
  return list;
}

void into_slots(benchmark::State& state, const Method& method) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> src(n), slots(kSlots * n);
  for (std::size_t i = 0; i < n; ++i) src[i] = static_cast<std::uint8_t>(i * 131 + 7);
  std::size_t call = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(method(slots.data() + (call++ % kSlots) * n, src.data(), n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [name, method] : methods()) {
    auto* bench = benchmark::RegisterBenchmark(name.c_str(), into_slots, method);
    bench->Unit(benchmark::kMicrosecond)->UseRealTime();
    for (std::int64_t n : kSizes) bench->Arg(n);
  }
  return vorn::bench::run_in_rounds(argc, argv);
}
