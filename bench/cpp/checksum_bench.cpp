// Throughput of the payload hash: the byte loop, every kernel this CPU can run,
// the dispatched hash64 and, for scale, memcpy, measured side by side in one run.
//
// Each measurement repeats one call on the same buffer for a short window; the
// rounds cycle through all methods so that a noisy moment hurts them alike, and
// the best round counts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "region/checksum.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSizes[] = {64, 4 << 10, 64 << 10, 1 << 20, 6 << 20};
constexpr const char* kSizeNames[] = {"64 B", "4 KiB", "64 KiB", "1 MiB", "6 MiB"};
constexpr int kRounds = 7;
constexpr double kWindowSeconds = 0.04;

struct Method {
  std::string name;
  std::function<std::uint64_t(const std::uint8_t*, std::size_t)> run;
};

std::vector<Method> methods(std::vector<std::uint8_t>& copy_target) {
  std::vector<Method> list;
  list.push_back({"bytewise", [](const std::uint8_t* p, std::size_t n) {
                    return vorn::hash64_update_bytewise(vorn::kHashSeed, p, n);
                  }});
  for (vorn::HashKernel kernel : vorn::kAllHashKernels) {
    if (kernel == vorn::HashKernel::bytewise || !vorn::hash_kernel_available(kernel)) continue;
    list.push_back({vorn::hash_kernel_name(kernel), [kernel](const std::uint8_t* p, std::size_t n) {
                      return vorn::hash64_update_with(kernel, vorn::kHashSeed, p, n);
                    }});
  }
  list.push_back({std::string("hash64 (") + vorn::active_hash_kernel_name() + ")",
                  [](const std::uint8_t* p, std::size_t n) { return vorn::hash64(p, n); }});
  list.push_back({"memcpy", [&copy_target](const std::uint8_t* p, std::size_t n) {
                    std::memcpy(copy_target.data(), p, n);
                    return static_cast<std::uint64_t>(copy_target[n / 2]);
                  }});
  return list;
}

// Bytes per second of one window of repeated calls.
double window_rate(const Method& method, const std::uint8_t* data, std::size_t n,
                   std::uint64_t& sink) {
  std::size_t calls = 0;
  const Clock::time_point start = Clock::now();
  Clock::time_point now = start;
  do {
    for (int i = 0; i < 16; ++i) sink += method.run(data, n);
    calls += 16;
    now = Clock::now();
  } while (std::chrono::duration<double>(now - start).count() < kWindowSeconds);
  return static_cast<double>(calls * n) / std::chrono::duration<double>(now - start).count();
}

}  // namespace

int main() {
  std::vector<std::uint8_t> data(kSizes[std::size(kSizes) - 1]);
  std::mt19937_64 rng(42);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> copy_target(data.size());
  const std::vector<Method> list = methods(copy_target);

  std::vector<std::vector<double>> best(list.size(), std::vector<double>(std::size(kSizes), 0));
  std::uint64_t sink = 0;
  for (std::size_t s = 0; s < std::size(kSizes); ++s) {
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t m = 0; m < list.size(); ++m) {
        const double rate = window_rate(list[m], data.data(), kSizes[s], sink);
        if (rate > best[m][s]) best[m][s] = rate;
      }
    }
  }

  std::printf("active kernel: %s; best of %d rounds of %.0f ms; GB/s (x byte loop)\n",
              vorn::active_hash_kernel_name(), kRounds, kWindowSeconds * 1000);
  std::printf("%-18s", "method");
  for (const char* size : kSizeNames) std::printf("%18s", size);
  std::printf("\n");
  for (std::size_t m = 0; m < list.size(); ++m) {
    std::printf("%-18s", list[m].name.c_str());
    for (std::size_t s = 0; s < std::size(kSizes); ++s) {
      std::printf("%9.2f (%5.1fx)", best[m][s] / 1e9, best[m][s] / best[0][s]);
    }
    std::printf("\n");
  }
  std::printf("(checksum of all results: %016llx)\n", static_cast<unsigned long long>(sink));
  return 0;
}
