// Speed of the payload hash: the byte loop, every kernel this CPU can run and
// the dispatched hash64, measured side by side in one run, in two tables.
//
// Latency: ns per call when each call's seed is the previous call's result, so
// calls cannot overlap; this is what a reader pays to check one small payload.
// Throughput: GB/s of independent calls on the same buffer, with memcpy for
// scale.
//
// Each measurement repeats calls for a short window; the rounds cycle through
// all methods so that a noisy moment hurts them alike, and the best round
// counts.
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

#include "checksum/checksum.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLatencySizes[] = {64, 128, 256, 352, 512, 1024, 2048, 4096};
constexpr std::size_t kThroughputSizes[] = {64, 4 << 10, 64 << 10, 1 << 20, 6 << 20};
constexpr const char* kThroughputSizeNames[] = {"64 B", "4 KiB", "64 KiB", "1 MiB", "6 MiB"};
constexpr int kRounds = 7;
constexpr double kWindowSeconds = 0.04;

// A hash method continues a state over n bytes; memcpy stands in as one whose
// result depends on the copy.
struct Method {
  std::string name;
  std::function<std::uint64_t(std::uint64_t, const std::uint8_t*, std::size_t)> run;
};

std::vector<Method> hash_methods() {
  std::vector<Method> list;
  list.push_back({"bytewise", vorn::hash64_update_bytewise});
  for (vorn::HashKernel kernel : vorn::kAllHashKernels) {
    if (kernel == vorn::HashKernel::bytewise || !vorn::hash_kernel_available(kernel)) continue;
    list.push_back({vorn::hash_kernel_name(kernel),
                    [kernel](std::uint64_t h, const std::uint8_t* p, std::size_t n) {
                      return vorn::hash64_update_with(kernel, h, p, n);
                    }});
  }
  list.push_back(
      {std::string("hash64 (") + vorn::active_hash_kernel_name() + ")", vorn::hash64_update});
  return list;
}

Method memcpy_method(std::vector<std::uint8_t>& copy_target) {
  return {"memcpy", [&copy_target](std::uint64_t, const std::uint8_t* p, std::size_t n) {
            std::memcpy(copy_target.data(), p, n);
            return static_cast<std::uint64_t>(copy_target[n / 2]);
          }};
}

double seconds_since(Clock::time_point start, Clock::time_point now) {
  return std::chrono::duration<double>(now - start).count();
}

// Nanoseconds per call of one window of chained calls.
double window_latency(const Method& method, const std::uint8_t* data, std::size_t n,
                      std::uint64_t& sink) {
  std::uint64_t h = sink;
  std::size_t calls = 0;
  const Clock::time_point start = Clock::now();
  Clock::time_point now = start;
  do {
    for (int i = 0; i < 64; ++i) h = method.run(h, data, n);
    calls += 64;
    now = Clock::now();
  } while (seconds_since(start, now) < kWindowSeconds);
  sink ^= h;
  return seconds_since(start, now) * 1e9 / static_cast<double>(calls);
}

// Bytes per second of one window of independent calls.
double window_rate(const Method& method, const std::uint8_t* data, std::size_t n,
                   std::uint64_t& sink) {
  std::size_t calls = 0;
  const Clock::time_point start = Clock::now();
  Clock::time_point now = start;
  do {
    for (int i = 0; i < 16; ++i) sink += method.run(vorn::kHashSeed, data, n);
    calls += 16;
    now = Clock::now();
  } while (seconds_since(start, now) < kWindowSeconds);
  return static_cast<double>(calls * n) / seconds_since(start, now);
}

using Measure = double (*)(const Method&, const std::uint8_t*, std::size_t, std::uint64_t&);

// best[m][s]: the best of the rounds for method m at size s, by `better`.
template <std::size_t N, class Better>
std::vector<std::vector<double>> best_of_rounds(const std::vector<Method>& list,
                                                const std::size_t (&sizes)[N],
                                                const std::uint8_t* data, Measure measure,
                                                Better better, std::uint64_t& sink) {
  std::vector<std::vector<double>> best(list.size(), std::vector<double>(N, 0));
  for (std::size_t s = 0; s < N; ++s) {
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t m = 0; m < list.size(); ++m) {
        const double value = measure(list[m], data, sizes[s], sink);
        if (round == 0 || better(value, best[m][s])) best[m][s] = value;
      }
    }
  }
  return best;
}

void print_latency(const std::vector<Method>& list, std::uint64_t& sink, const std::uint8_t* data) {
  const auto best = best_of_rounds(
      list, kLatencySizes, data, window_latency, [](double a, double b) { return a < b; }, sink);
  std::printf("chained calls: ns per call (x faster than the byte loop)\n");
  std::printf("%-18s", "method");
  for (std::size_t size : kLatencySizes) std::printf("%14zu B", size);
  std::printf("\n");
  for (std::size_t m = 0; m < list.size(); ++m) {
    std::printf("%-18s", list[m].name.c_str());
    for (std::size_t s = 0; s < std::size(kLatencySizes); ++s) {
      std::printf("%8.1f (%4.1fx)", best[m][s], best[0][s] / best[m][s]);
    }
    std::printf("\n");
  }
}

void print_throughput(const std::vector<Method>& list, std::uint64_t& sink,
                      const std::uint8_t* data) {
  const auto best = best_of_rounds(
      list, kThroughputSizes, data, window_rate, [](double a, double b) { return a > b; }, sink);
  std::printf("independent calls: GB/s (x byte loop)\n");
  std::printf("%-18s", "method");
  for (const char* size : kThroughputSizeNames) std::printf("%18s", size);
  std::printf("\n");
  for (std::size_t m = 0; m < list.size(); ++m) {
    std::printf("%-18s", list[m].name.c_str());
    for (std::size_t s = 0; s < std::size(kThroughputSizes); ++s) {
      std::printf("%9.2f (%5.1fx)", best[m][s] / 1e9, best[m][s] / best[0][s]);
    }
    std::printf("\n");
  }
}

}  // namespace

int main() {
  std::vector<std::uint8_t> data(kThroughputSizes[std::size(kThroughputSizes) - 1]);
  std::mt19937_64 rng(42);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> copy_target(data.size());

  std::vector<Method> list = hash_methods();
  std::printf("active kernel: %s; best of %d rounds of %.0f ms\n\n",
              vorn::active_hash_kernel_name(), kRounds, kWindowSeconds * 1000);
  std::uint64_t sink = 0;
  print_latency(list, sink, data.data());
  std::printf("\n");
  list.push_back(memcpy_method(copy_target));
  print_throughput(list, sink, data.data());
  std::printf("(checksum of all results: %016llx)\n", static_cast<unsigned long long>(sink));
  return 0;
}
