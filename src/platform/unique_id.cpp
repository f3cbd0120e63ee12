/*
 * Mixes a monotonic clock reading, a hash of the calling thread's id and the address of a stack
 * local into one 64-bit id, multiplying the thread and address bits together before xoring them
 * into the time.
 */
#include "platform/unique_id.h"

#include "platform/clock.h"
#include "platform/process_identity.h"

namespace vorn {

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;
constexpr std::uint64_t kGoldenRatio = 0x9E3779B97F4A7C15ULL;

std::uint64_t hash_thread_id(std::uint32_t thread_id) {
  std::uint64_t h = kFnvOffsetBasis;
  for (int shift = 0; shift < 32; shift += 8) {
    // FNV-1a over the id's four bytes, lowest byte first.
    h = (h ^ ((thread_id >> shift) & 0xFFU)) * kFnvPrime;
  }
  return h;
}

}  // namespace

std::uint64_t make_unique_id() {
  const std::uint64_t t = now_ns();
  const std::uint64_t h = hash_thread_id(current_thread_id());
  volatile int local = 0;
  const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&local));
  return t ^ ((h ^ a) * kGoldenRatio);
}

}  // namespace vorn
