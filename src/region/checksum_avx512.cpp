// The kernel for AVX-512 with GFNI, VBMI, VBMI2, VNNI and VPCLMULQDQ: eight
// lanes, one chunk of each per register.
//
// Bytes become bit planes by an 8x8 bit transpose inside each 64-bit word (a
// GF(2) affine map whose matrix is the data) and a byte shuffle across the
// eight chunks; planes become bytes by the same steps undone. Prefix XORs are
// carry-less products with all ones, and the dot product multiplies 16-bit
// differences with 16-bit limbs of the weights.
// GCC 12's AVX-512 header builds some results from a deliberately
// uninitialised register and then warns about it where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstddef>
#include <cstdint>

#include "region/checksum_kernels.h"
#include "region/checksum_planes.h"

namespace vorn::checksum_detail {
namespace {

// Below this many bytes the byte loop is faster than setting up a block.
constexpr std::size_t kShortInput = 64;

struct alignas(64) ByteIndex {
  std::uint8_t at[64];
};

template <class Rule>
constexpr ByteIndex make_index(Rule rule) {
  ByteIndex index{};
  for (unsigned t = 0; t < 64; ++t) index.at[t] = static_cast<std::uint8_t>(rule(t));
  return index;
}

// Reverses the bytes of each 64-bit word, so that the affine transpose puts
// byte i of a word into bit i.
constexpr ByteIndex kReverseWords = make_index([](unsigned t) { return (t & 8) | (7 - (t & 7)); });

// The three rounds of two-register byte permutes that carry byte 8w+j of chunk
// q (plane j of the word of positions 8w..8w+7) to byte 8q+w of plane j. Round
// one pairs chunks 2p and 2p+1 and splits planes 0-3 from 4-7 (h); round two
// pairs those results and splits the plane pairs (g); round three splits the
// last plane bit (i).
constexpr ByteIndex kToPlanes1[2] = {
    make_index([](unsigned t) { return (t >> 3 & 1) * 64 + 8 * (t & 7) + 0 + (t >> 4); }),
    make_index([](unsigned t) { return (t >> 3 & 1) * 64 + 8 * (t & 7) + 4 + (t >> 4); })};
constexpr ByteIndex kToPlanes2[2] = {
    make_index([](unsigned t) {
      return (t >> 4 & 1) * 64 + (0 + (t >> 5)) * 16 + (t >> 3 & 1) * 8 + (t & 7);
    }),
    make_index([](unsigned t) {
      return (t >> 4 & 1) * 64 + (2 + (t >> 5)) * 16 + (t >> 3 & 1) * 8 + (t & 7);
    })};
constexpr ByteIndex kToPlanes3[2] = {
    make_index([](unsigned t) { return (t >> 5) * 64 + 0 * 32 + (t & 31); }),
    make_index([](unsigned t) { return (t >> 5) * 64 + 1 * 32 + (t & 31); })};

// The rounds undone, in reverse order. The last one also reverses the planes
// in each word, so that the affine transpose returns bit j of a byte to plane j.
constexpr ByteIndex kToBytes3[2] = {
    make_index([](unsigned t) { return (t >> 5) * 64 + (0 + (t >> 3 & 3)) * 8 + (t & 7); }),
    make_index([](unsigned t) { return (t >> 5) * 64 + (4 + (t >> 3 & 3)) * 8 + (t & 7); })};
constexpr ByteIndex kToBytes2[2] = {
    make_index([](unsigned t) {
      return (t >> 5) * 64 + (t >> 4 & 1) * 32 + (0 + (t >> 3 & 1)) * 8 + (t & 7);
    }),
    make_index([](unsigned t) {
      return (t >> 5) * 64 + (t >> 4 & 1) * 32 + (2 + (t >> 3 & 1)) * 8 + (t & 7);
    })};
constexpr unsigned to_bytes1(unsigned t, unsigned c) {
  const unsigned plane = 7 - (t & 7);
  return (plane >> 2) * 64 + (plane & 3) * 16 + c * 8 + (t >> 3);
}
constexpr ByteIndex kToBytes1[2] = {make_index([](unsigned t) { return to_bytes1(t, 0); }),
                                    make_index([](unsigned t) { return to_bytes1(t, 1); })};

// Byte pairs (data byte, y byte) for positions 0-31 and 32-63 of a chunk.
constexpr ByteIndex kPairsLow = make_index([](unsigned t) { return (t & 1) * 64 + (t >> 1); });
constexpr ByteIndex kPairsHigh =
    make_index([](unsigned t) { return (t & 1) * 64 + 32 + (t >> 1); });

__m512i load_index(const ByteIndex& index) { return _mm512_load_si512(index.at); }

__m512i permute2(__m512i a, const ByteIndex& index, __m512i b) {
  return _mm512_permutex2var_epi8(a, load_index(index), b);
}

// Byte i of each word selects bit i of the matrix rows: with the data as the
// matrix, the affine map transposes each word's 8x8 bits.
__m512i transpose_words(__m512i words) {
  return _mm512_gf2p8affine_epi64_epi8(_mm512_set1_epi64(0x8040201008040201LL), words, 0);
}

__m512i load_up_to(const std::uint8_t* p, std::size_t avail) {
  if (avail >= kChunkBytes) return _mm512_loadu_si512(p);
  return _mm512_maskz_loadu_epi8(_bzhi_u64(~0ULL, static_cast<unsigned>(avail)), p);
}

struct Avx512Lanes {
  using Reg = __m512i;
  static constexpr std::size_t kLanes = 8;

  static Reg zero() { return _mm512_setzero_si512(); }
  static Reg xor2(Reg a, Reg b) { return _mm512_xor_si512(a, b); }
  static Reg xor3(Reg a, Reg b, Reg c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
  static Reg and2(Reg a, Reg b) { return _mm512_and_si512(a, b); }
  static Reg maj(Reg a, Reg b, Reg c) { return _mm512_ternarylogic_epi64(a, b, c, 0xE8); }

  static Reg prefix_xor(Reg u) {
    const Reg ones = _mm512_set1_epi64(-1);
    const Reg even = _mm512_clmulepi64_epi128(u, ones, 0x00);
    const Reg odd = _mm512_clmulepi64_epi128(u, ones, 0x01);
    return _mm512_unpacklo_epi64(even, odd);
  }

  static Reg spread_top(Reg l) { return _mm512_srai_epi64(l, 63); }
  static Reg shift_in(Reg l, Reg before) { return _mm512_shldi_epi64(l, before, 1); }

  static Reg lane_starts(Reg last, unsigned start_bit, unsigned& end_bit) {
    unsigned parity = _mm512_movepi64_mask(last);
    parity ^= parity << 1;
    parity ^= parity << 2;
    parity ^= parity << 4;
    end_bit = start_bit ^ (parity >> 7 & 1u);
    const unsigned starts = (parity << 1) ^ (0u - start_bit);
    return _mm512_movm_epi64(static_cast<__mmask8>(starts));
  }

  static void load_planes(const std::uint8_t* block, std::size_t n, std::size_t lane_bytes,
                          std::size_t chunk, Reg (&planes)[8]) {
    Reg words[8];
    for (std::size_t q = 0; q < 8; ++q) {
      const std::size_t offset = q * lane_bytes + chunk * kChunkBytes;
      const Reg bytes = offset < n ? load_up_to(block + offset, n - offset) : zero();
      words[q] = transpose_words(_mm512_shuffle_epi8(bytes, load_index(kReverseWords)));
    }
    Reg round1[4][2];
    for (int p = 0; p < 4; ++p) {
      for (int h = 0; h < 2; ++h) round1[p][h] = permute2(words[2 * p], kToPlanes1[h], words[2 * p + 1]);
    }
    Reg round2[2][2][2];
    for (int s = 0; s < 2; ++s) {
      for (int h = 0; h < 2; ++h) {
        for (int g = 0; g < 2; ++g) {
          round2[s][h][g] = permute2(round1[2 * s][h], kToPlanes2[g], round1[2 * s + 1][h]);
        }
      }
    }
    for (int h = 0; h < 2; ++h) {
      for (int g = 0; g < 2; ++g) {
        for (int i = 0; i < 2; ++i) {
          planes[4 * h + 2 * g + i] = permute2(round2[0][h][g], kToPlanes3[i], round2[1][h][g]);
        }
      }
    }
  }

  static void store_bytes(const Reg (&planes)[8], std::uint8_t* out, std::size_t lane_bytes,
                          std::size_t chunk) {
    Reg round2[2][2][2];
    for (int s = 0; s < 2; ++s) {
      for (int h = 0; h < 2; ++h) {
        for (int g = 0; g < 2; ++g) {
          round2[s][h][g] = permute2(planes[4 * h + 2 * g], kToBytes3[s], planes[4 * h + 2 * g + 1]);
        }
      }
    }
    Reg round1[4][2];
    for (int s = 0; s < 2; ++s) {
      for (int e = 0; e < 2; ++e) {
        for (int h = 0; h < 2; ++h) {
          round1[2 * s + e][h] = permute2(round2[s][h][0], kToBytes2[e], round2[s][h][1]);
        }
      }
    }
    for (std::size_t q = 0; q < 8; ++q) {
      const Reg words = permute2(round1[q / 2][0], kToBytes1[q % 2], round1[q / 2][1]);
      _mm512_store_si512(out + q * lane_bytes + chunk * kChunkBytes, transpose_words(words));
    }
  }

  static std::uint64_t lane_dot(const std::uint8_t* data, const std::uint8_t* y,
                                std::size_t len) {
    const std::size_t first = kLaneBytes - len;
    const Reg plus_one_minus_two = _mm512_set1_epi16(static_cast<short>(0xFE01));
    Reg sum[4] = {zero(), zero(), zero(), zero()};
    for (std::size_t k = 0; k < len; k += kChunkBytes) {
      const Reg b = load_up_to(data + k, len - k);
      const Reg yk = _mm512_load_si512(y + k);
      const Reg e_low = _mm512_maddubs_epi16(permute2(b, kPairsLow, yk), plus_one_minus_two);
      const Reg e_high = _mm512_maddubs_epi16(permute2(b, kPairsHigh, yk), plus_one_minus_two);
      for (int limb = 0; limb < 4; ++limb) {
        const std::int16_t* w = kWeightLimbs.limb[limb] + first + k;
        sum[limb] = _mm512_dpwssd_epi32(sum[limb], e_low, _mm512_loadu_si512(w));
        sum[limb] = _mm512_dpwssd_epi32(sum[limb], e_high, _mm512_loadu_si512(w + 32));
      }
    }
    return combine_limbs(widened_total(sum[0]), widened_total(sum[1]),
                         _mm512_reduce_add_epi32(sum[2]), _mm512_reduce_add_epi32(sum[3]));
  }

  // The exact sum of sixteen 32-bit lanes; the upper limbs only need theirs
  // modulo 2^32.
  static std::int64_t widened_total(Reg sums) {
    const Reg low = _mm512_cvtepi32_epi64(_mm512_castsi512_si256(sums));
    const Reg high = _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(sums, 1));
    return _mm512_reduce_add_epi64(_mm512_add_epi64(low, high));
  }
};

}  // namespace

std::uint64_t hash64_update_avx512(std::uint64_t h, const void* data, std::size_t n) {
  if (n < kShortInput) return hash64_update_bytewise(h, data, n);
  return hash_update_planes<Avx512Lanes>(h, static_cast<const std::uint8_t*>(data), n);
}

}  // namespace vorn::checksum_detail
