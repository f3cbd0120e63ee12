// Internals shared by the hash kernels: the algebra that makes H parallel, the
// constant tables it needs, and the kernels' entry points.
//
// Write l for the low byte of the state h and P for the prime. Then
//   h ^ b = h + e   with   e = (l ^ b) - l,   an integer in [-255, 255],
// so after N bytes  h_N = P^N * h_0 + sum_k e_k * P^(N-k+1)  (mod 2^64). Once the
// low bytes are known, what remains is a dot product of small integers with
// constant powers of P, and it combines piece by piece:
//   h after a piece of L bytes = P^L * h before + the piece's sum.
//
// The low bytes form a chain of their own, l_k = ((l_{k-1} ^ b_k) * 0xB3) mod 256
// (0xB3 is P mod 256). Multiplying by an odd constant mod 256 is triangular: bit
// j of the product depends only on bits 0..j of the factor. So bit j of all the
// l_k is a prefix XOR over k once bits 0..j-1 are known, and the kernels compute
// the eight bit planes one after another, 64 positions per 64-bit word.
//
// With y_k = l_{k-1} & b_k, the difference is e_k = b_k - 2 * y_k, which is how
// the kernels form it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checksum/checksum.h"

// Inlining the kernels' inner steps matters: a call passes their registers
// through memory.
#if defined(_MSC_VER) && !defined(__clang__)
#define VORN_ALWAYS_INLINE __forceinline
#define VORN_NOINLINE __declspec(noinline)
#else
#define VORN_ALWAYS_INLINE [[gnu::always_inline]] inline
#define VORN_NOINLINE [[gnu::noinline]]
#endif

namespace vorn::checksum_detail {

// The bytes of a lane: a contiguous stretch of input whose bit planes are
// handled as 64-bit words, kChunksPerLane words per plane.
inline constexpr std::size_t kChunkBytes = 64;
inline constexpr std::size_t kChunksPerLane = 8;
inline constexpr std::size_t kLaneBytes = kChunkBytes * kChunksPerLane;

// n bytes rounded up to whole chunks.
constexpr std::size_t whole_chunks(std::size_t n) {
  return (n + kChunkBytes - 1) / kChunkBytes * kChunkBytes;
}

// P^i and P^-i (P is odd, so invertible mod 2^64) for i = 0 .. kLaneBytes.
struct PrimePowers {
  std::uint64_t value[kLaneBytes + 1];
};

constexpr PrimePowers make_prime_powers(std::uint64_t base) {
  PrimePowers powers{};
  std::uint64_t p = 1;
  for (std::size_t i = 0; i <= kLaneBytes; ++i) {
    powers.value[i] = p;
    p *= base;
  }
  return powers;
}

// Newton's iteration doubles the correct low bits of an inverse each round;
// an odd number is its own inverse mod 8.
constexpr std::uint64_t inverse_mod_2_64(std::uint64_t odd) {
  std::uint64_t inverse = odd;
  for (int round = 0; round < 5; ++round) inverse *= 2 - odd * inverse;
  return inverse;
}

inline constexpr PrimePowers kPrimePowers = make_prime_powers(kHashPrime);
inline constexpr PrimePowers kInversePrimePowers = make_prime_powers(inverse_mod_2_64(kHashPrime));

// The weights of a lane's dot product in four signed 16-bit limbs, so that
// multiply-add instructions on 16-bit integers can use them:
//   P^e = limb0 + limb1 * 2^16 + limb2 * 2^32 + limb3 * 2^48   (mod 2^64).
// Slot i of chunk g holds the weight P^(kLaneBytes - 64 g - position(i)); a lane
// of L = 64 m bytes reads its chunks from chunk 8 - m on, so its byte k gets
// P^(L - k). A lane that ends early is weighted as if it were whole and then
// scaled back by a power of P^-1.
//
// Inside a chunk the slots follow the order in which byte unpacking pairs data
// with y: the 8-byte groups 0, 2, 4, 6 of the chunk first, then 1, 3, 5, 7.
constexpr std::size_t weight_slot_position(std::size_t slot) {
  const std::size_t group = slot / 8;
  return (group < 4 ? 16 * group : 16 * (group - 4) + 8) + slot % 8;
}

struct alignas(64) WeightLimbs {
  std::int16_t limb[4][kLaneBytes];
};

constexpr std::int16_t low_limb(std::uint64_t value) {
  const std::uint64_t low = value & 0xFFFF;
  return static_cast<std::int16_t>(low < 0x8000 ? static_cast<std::int64_t>(low)
                                                : static_cast<std::int64_t>(low) - 0x10000);
}

constexpr WeightLimbs make_weight_limbs() {
  WeightLimbs weights{};
  for (std::size_t i = 0; i < kLaneBytes; ++i) {
    const std::size_t position =
        i / kChunkBytes * kChunkBytes + weight_slot_position(i % kChunkBytes);
    std::uint64_t rest = kPrimePowers.value[kLaneBytes - position];
    for (int limb = 0; limb < 4; ++limb) {
      const std::int16_t part = low_limb(rest);
      weights.limb[limb][i] = part;
      rest = (rest - static_cast<std::uint64_t>(static_cast<std::int64_t>(part))) >> 16;
    }
  }
  return weights;
}

inline constexpr WeightLimbs kWeightLimbs = make_weight_limbs();

// The kernels, each compiled for its own instruction set. Each takes any n.
std::uint64_t hash64_update_portable(std::uint64_t h, const void* data, std::size_t n);
std::uint64_t hash64_update_avx2(std::uint64_t h, const void* data, std::size_t n);
std::uint64_t hash64_update_avx512(std::uint64_t h, const void* data, std::size_t n);
std::uint64_t hash64_update_neon(std::uint64_t h, const void* data, std::size_t n);

}  // namespace vorn::checksum_detail
