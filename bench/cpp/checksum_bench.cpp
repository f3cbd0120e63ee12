// Speed of the payload hash, side by side in one run.
//
// chained/METHOD/BYTES: the byte loop, every kernel this CPU can run and the
//   dispatched hash64, each call seeded with the previous result so that calls
//   cannot overlap: what a reader pays to check one small payload.
// independent/METHOD/BYTES: independent calls, in bytes per second, with
//   memcpy for scale.
// slots/METHOD/BYTES: memcpy into the slot then hash the copy, as append_buffer
//   and publish_frame do ("separate"), against copying and hashing chunk by
//   chunk while each chunk is in cache ("fused/N"), with copy alone and hash
//   alone for scale. Each call writes the next of three slots, as a producer
//   does, so from 1 MiB up the copies outgrow L2 and the separate pass finds
//   its copy's start evicted. Fused wins here from 1 MiB up; inside a producer
//   that sleeps between frames (a paced camera) it did not, so the producer
//   keeps the two passes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "checksum/checksum.h"
#include "rounds.h"

namespace {

using Hash = std::function<std::uint64_t(std::uint64_t, const std::uint8_t*, std::size_t)>;
using CopyHash = std::function<std::uint64_t(std::uint8_t*, const std::uint8_t*, std::size_t)>;

constexpr std::int64_t kChainedSizes[] = {64, 128, 256, 352, 512, 1024, 2048, 4096};
constexpr std::int64_t kIndependentSizes[] = {64, 4 << 10, 64 << 10, 1 << 20, 6 << 20};
constexpr std::int64_t kSlotSizes[] = {64 << 10, 1 << 20, 6 << 20};
constexpr std::size_t kSlots = 3;

const std::vector<std::uint8_t>& payload() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> random(6 << 20);
    std::mt19937_64 rng(42);
    for (auto& byte : random) byte = static_cast<std::uint8_t>(rng());
    return random;
  }();
  return bytes;
}

void chained(benchmark::State& state, const Hash& hash) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::uint64_t h = vorn::kHashSeed;
  for (auto _ : state) h = hash(h, payload().data(), n);
  benchmark::DoNotOptimize(h);
}

void independent(benchmark::State& state, const Hash& hash) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(hash(vorn::kHashSeed, payload().data(), n));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void into_slots(benchmark::State& state, const CopyHash& method) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> slots(kSlots * n);
  std::size_t call = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(method(slots.data() + (call++ % kSlots) * n, payload().data(), n));
  }
}

std::vector<std::pair<std::string, Hash>> hash_methods() {
  std::vector<std::pair<std::string, Hash>> methods{{"bytewise", vorn::hash64_update_bytewise}};
  for (vorn::HashKernel kernel : vorn::kAllHashKernels) {
    if (kernel == vorn::HashKernel::bytewise || !vorn::hash_kernel_available(kernel)) continue;
    methods.emplace_back(vorn::hash_kernel_name(kernel),
                         [kernel](std::uint64_t h, const std::uint8_t* p, std::size_t n) {
                           return vorn::hash64_update_with(kernel, h, p, n);
                         });
  }
  methods.emplace_back(std::string("hash64 (") + vorn::active_hash_kernel_name() + ")",
                       vorn::hash64_update);
  return methods;
}

// A copy whose result depends on the bytes copied, so that it cannot be skipped.
std::uint64_t copy_out(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  std::memcpy(dst, src, n);
  return dst[n / 2];
}

std::uint64_t fused(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, std::size_t chunk) {
  std::uint64_t h = vorn::kHashSeed;
  for (std::size_t done = 0; done < n; done += chunk) {
    const std::size_t piece = n - done < chunk ? n - done : chunk;
    std::memcpy(dst + done, src + done, piece);
    h = vorn::hash64_update(h, dst + done, piece);
  }
  return h;
}

std::vector<std::pair<std::string, CopyHash>> copy_hash_methods() {
  std::vector<std::pair<std::string, CopyHash>> methods{
      {"copy alone", copy_out},
      {"hash alone",
       [](std::uint8_t* dst, const std::uint8_t*, std::size_t n) { return vorn::hash64(dst, n); }},
      {"separate",
       [](std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
         std::memcpy(dst, src, n);
         return vorn::hash64(dst, n);
       }},
  };
  for (std::size_t chunk : {std::size_t{4} << 10, std::size_t{16} << 10, std::size_t{64} << 10}) {
    methods.emplace_back("fused/" + std::to_string(chunk >> 10) + "KiB",
                         [chunk](std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
                           return fused(dst, src, n, chunk);
                         });
  }
  return methods;
}

}  // namespace

int main(int argc, char** argv) {
  payload();  // made before any timing starts
  static std::vector<std::uint8_t> target(payload().size());
  auto methods = hash_methods();
  for (const auto& [name, hash] : methods) {
    auto* bench = benchmark::RegisterBenchmark(("chained/" + name).c_str(), chained, hash);
    for (std::int64_t n : kChainedSizes) bench->Arg(n)->UseRealTime();
  }
  methods.emplace_back("memcpy", [](std::uint64_t, const std::uint8_t* p, std::size_t n) {
    return copy_out(target.data(), p, n);
  });
  for (const auto& [name, hash] : methods) {
    auto* bench = benchmark::RegisterBenchmark(("independent/" + name).c_str(), independent, hash);
    for (std::int64_t n : kIndependentSizes) bench->Arg(n)->UseRealTime();
  }
  for (const auto& [name, method] : copy_hash_methods()) {
    auto* bench = benchmark::RegisterBenchmark(("slots/" + name).c_str(), into_slots, method);
    bench->Unit(benchmark::kMicrosecond)->UseRealTime();
    for (std::int64_t n : kSlotSizes) bench->Arg(n);
  }
  return vorn::bench::run_in_rounds(argc, argv);
}
