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
//
// Each method runs for a short window per round; the rounds cycle through all
// methods so that a noisy moment hurts them alike, and the best round counts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "checksum/checksum.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSizes[] = {64 << 10, 1 << 20, 6 << 20};
constexpr const char* kSizeNames[] = {"64 KiB", "1 MiB", "6 MiB"};
constexpr int kRounds = 9;
constexpr std::size_t kSlots = 3;
constexpr double kWindowSeconds = 0.05;

struct Method {
  std::string name;
  std::function<std::uint64_t(std::uint8_t*, const std::uint8_t*, std::size_t)> run;
};

std::uint64_t fused(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, std::size_t chunk) {
  std::uint64_t h = vorn::kHashSeed;
  for (std::size_t done = 0; done < n; done += chunk) {
    const std::size_t piece = n - done < chunk ? n - done : chunk;
    std::memcpy(dst + done, src + done, piece);
    h = vorn::hash64_update(h, dst + done, piece);
  }
  return h;
}

std::vector<Method> methods() {
  std::vector<Method> list;
  list.push_back({"copy alone", [](std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
                    std::memcpy(dst, src, n);
                    return std::uint64_t{dst[n / 2]};
                  }});
  list.push_back({"hash alone", [](std::uint8_t* dst, const std::uint8_t*, std::size_t n) {
                    return vorn::hash64(dst, n);
                  }});
  list.push_back({"separate", [](std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
                    std::memcpy(dst, src, n);
                    return vorn::hash64(dst, n);
                  }});
  for (std::size_t chunk : {std::size_t{4} << 10, std::size_t{16} << 10, std::size_t{64} << 10}) {
    list.push_back({"fused/" + std::to_string(chunk >> 10) + "KiB",
                    [chunk](std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
                      return fused(dst, src, n, chunk);
                    }});
  }
  return list;
}

double microseconds_per_call(const Method& method, std::uint8_t* slots, const std::uint8_t* src,
                             std::size_t n) {
  volatile std::uint64_t sink = 0;
  std::uint64_t calls = 0;
  const auto start = Clock::now();
  auto now = start;
  do {
    sink = sink + method.run(slots + (calls % kSlots) * n, src, n);
    ++calls;
    now = Clock::now();
  } while (std::chrono::duration<double>(now - start).count() < kWindowSeconds);
  return std::chrono::duration<double, std::micro>(now - start).count() / calls;
}

}  // namespace

int main() {
  const std::vector<Method> list = methods();
  std::printf("hash kernel: %s; microseconds per call, best of %d rounds\n",
              vorn::active_hash_kernel_name(), kRounds);
  std::printf("%-8s", "size");
  for (const Method& method : list) std::printf(" %14s", method.name.c_str());
  std::printf("\n");
  for (std::size_t s = 0; s < std::size(kSizes); ++s) {
    const std::size_t n = kSizes[s];
    std::vector<std::uint8_t> src(n), slots(kSlots * n);
    for (std::size_t i = 0; i < n; ++i) src[i] = static_cast<std::uint8_t>(i * 131 + 7);
    std::vector<double> best(list.size(), 1e300);
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t m = 0; m < list.size(); ++m) {
        const double us = microseconds_per_call(list[m], slots.data(), src.data(), n);
        if (us < best[m]) best[m] = us;
      }
    }
    std::printf("%-8s", kSizeNames[s]);
    for (double us : best) std::printf(" %14.1f", us);
    std::printf("\n");
  }
  return 0;
}
