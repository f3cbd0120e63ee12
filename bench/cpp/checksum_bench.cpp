// Speed of the payload hash: the byte loop, every kernel this CPU can run and
// the dispatched hash64, side by side in one run.
//
// chained/METHOD/BYTES: each call's seed is the previous call's result, so
// calls cannot overlap; the time per call is what a reader pays to check one
// small payload.
// independent/METHOD/BYTES: independent calls over the same buffer, in bytes
// per second, with memcpy for scale.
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

constexpr std::int64_t kChainedSizes[] = {64, 128, 256, 352, 512, 1024, 2048, 4096};
constexpr std::int64_t kIndependentSizes[] = {64, 4 << 10, 64 << 10, 1 << 20, 6 << 20};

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
std::uint64_t copy_out(std::uint64_t, const std::uint8_t* p, std::size_t n) {
  static std::vector<std::uint8_t> target(payload().size());
  std::memcpy(target.data(), p, n);
  return target[n / 2];
}

}  // namespace

int main(int argc, char** argv) {
  payload();  // made before any timing starts
  auto methods = hash_methods();
  for (const auto& [name, hash] : methods) {
    auto* bench = benchmark::RegisterBenchmark(("chained/" + name).c_str(), chained, hash);
    for (std::int64_t n : kChainedSizes) bench->Arg(n)->UseRealTime();
  }
  methods.emplace_back("memcpy", copy_out);
  for (const auto& [name, hash] : methods) {
    auto* bench = benchmark::RegisterBenchmark(("independent/" + name).c_str(), independent, hash);
    for (std::int64_t n : kIndependentSizes) bench->Arg(n)->UseRealTime();
  }
  return vorn::bench::run_in_rounds(argc, argv);
}
