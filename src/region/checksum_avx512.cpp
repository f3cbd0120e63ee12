// The kernel for AVX-512 with GFNI, VBMI, VBMI2, VNNI and VPCLMULQDQ: eight
// lanes, one chunk of each per register.
//
// Bytes become bit planes by an 8x8 bit transpose inside each 64-bit word (a
// GF(2) affine map whose matrix is the data), a byte shuffle inside each chunk
// and an 8x8 transpose of the words of eight chunks; planes become bytes by the
// same steps undone. Prefix XORs are carry-less products with all ones, and the
// dot product multiplies 16-bit differences with 16-bit limbs of the weights.
// GCC 12's AVX-512 header builds some results from a deliberately
// uninitialised register and then warns about it where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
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

// After the affine transpose byte 8w+j of a chunk is plane j of its word w;
// this gathers word j = plane j of the chunk.
constexpr ByteIndex kGatherPlanes = make_index([](unsigned t) { return 8 * (t & 7) + t / 8; });

// The inverse, which also reverses the planes of each word so that the affine
// transpose returns plane j to bit j of each byte.
constexpr ByteIndex kScatterPlanes =
    make_index([](unsigned t) { return 8 * (7 - (t & 7)) + t / 8; });

__m512i shuffle_bytes(__m512i bytes, const ByteIndex& index) {
  return _mm512_permutexvar_epi8(_mm512_load_si512(index.at), bytes);
}

// Byte i of each word selects bit i of the matrix rows: with the data as the
// matrix, the affine map transposes each word's 8x8 bits.
__m512i transpose_bits(__m512i words) {
  return _mm512_gf2p8affine_epi64_epi8(_mm512_set1_epi64(0x8040201008040201LL), words, 0);
}

// Word j of rows[i] and word i of rows[j] exchanged: pairs of words, then
// 128-bit quarters twice.
void transpose_words(__m512i (&rows)[8]) {
  __m512i pairs[8];
  for (int i = 0; i < 8; i += 2) {
    pairs[i] = _mm512_unpacklo_epi64(rows[i], rows[i + 1]);
    pairs[i + 1] = _mm512_unpackhi_epi64(rows[i], rows[i + 1]);
  }
  for (int odd = 0; odd < 2; ++odd) {
    const __m512i even_low = _mm512_shuffle_i64x2(pairs[odd], pairs[2 + odd], 0x88);
    const __m512i odd_low = _mm512_shuffle_i64x2(pairs[odd], pairs[2 + odd], 0xDD);
    const __m512i even_high = _mm512_shuffle_i64x2(pairs[4 + odd], pairs[6 + odd], 0x88);
    const __m512i odd_high = _mm512_shuffle_i64x2(pairs[4 + odd], pairs[6 + odd], 0xDD);
    rows[odd] = _mm512_shuffle_i64x2(even_low, even_high, 0x88);
    rows[4 + odd] = _mm512_shuffle_i64x2(even_low, even_high, 0xDD);
    rows[2 + odd] = _mm512_shuffle_i64x2(odd_low, odd_high, 0x88);
    rows[6 + odd] = _mm512_shuffle_i64x2(odd_low, odd_high, 0xDD);
  }
}

// The first avail bytes at p, zero after them; nothing past them is read.
__m512i load_bytes(const std::uint8_t* p, std::size_t avail) {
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
  static Reg xor_and(Reg a, Reg b, Reg c) { return _mm512_ternarylogic_epi64(a, b, c, 0x28); }

  static Reg prefix_xor(Reg u) {
    const Reg ones = _mm512_set1_epi64(-1);
    const Reg even = _mm512_clmulepi64_epi128(u, ones, 0x00);
    const Reg odd = _mm512_clmulepi64_epi128(u, ones, 0x01);
    return _mm512_unpacklo_epi64(even, odd);
  }

  static Reg spread_top(Reg l) { return _mm512_srai_epi64(l, 63); }
  static Reg shift_in(Reg l, Reg before) { return _mm512_shldi_epi64(l, before, 1); }

  static Reg broadcast_bit(unsigned bit) { return _mm512_set1_epi64(-static_cast<long long>(bit)); }

  // Lane q starts with the XOR of the block's first bit and the parities of
  // lanes 0 .. q-1: a prefix over the lanes shifted up by one, the first bit
  // moved in at the bottom.
  static Reg lane_starts(Reg parity, Reg& end) {
    const Reg e = _mm512_alignr_epi64(parity, end, 7);
    const Reg z = zero();
    const Reg a = xor3(e, _mm512_alignr_epi64(e, z, 7), _mm512_alignr_epi64(e, z, 6));
    const Reg b = xor3(_mm512_alignr_epi64(e, z, 5), _mm512_alignr_epi64(e, z, 4),
                       _mm512_alignr_epi64(e, z, 3));
    const Reg start = xor3(a, b, xor2(_mm512_alignr_epi64(e, z, 2), _mm512_alignr_epi64(e, z, 1)));
    end = xor2(start, parity);
    return start;
  }

  static void load_planes(const std::uint8_t* block, std::size_t n, std::size_t lane_bytes,
                          std::size_t chunk, Reg (&planes)[8]) {
    for (std::size_t q = 0; q < 8; ++q) {
      const std::size_t offset = q * lane_bytes + chunk * kChunkBytes;
      const Reg bytes = offset < n ? load_bytes(block + offset, n - offset) : zero();
      const Reg words = transpose_bits(_mm512_shuffle_epi8(bytes, _mm512_load_si512(kReverseWords.at)));
      planes[q] = shuffle_bytes(words, kGatherPlanes);
    }
    transpose_words(planes);
  }

  static void store_bytes(const Reg (&planes)[8], std::uint8_t* out, std::size_t lane_bytes,
                          std::size_t chunk) {
    Reg rows[8];
    for (int j = 0; j < 8; ++j) rows[j] = planes[j];
    transpose_words(rows);
    for (std::size_t q = 0; q < 8; ++q) {
      _mm512_store_si512(out + q * lane_bytes + chunk * kChunkBytes,
                         transpose_bits(shuffle_bytes(rows[q], kScatterPlanes)));
    }
  }

  // Four limbs, each with its own sums for the two halves of a chunk and for
  // even and odd chunks, so that no multiply-add waits for the one before.
  static std::uint64_t lane_dot(const std::uint8_t* data, const std::uint8_t* y,
                                std::size_t lane_bytes, std::size_t len) {
    const std::size_t first = kLaneBytes - lane_bytes;
    Reg sum[2][8];
    for (auto& set : sum) {
      for (Reg& r : set) r = zero();
    }
    std::size_t k = 0;
    for (; k + 2 * kChunkBytes <= len; k += 2 * kChunkBytes) {
      add_chunk(sum[0], data + k, y + k, first + k, kChunkBytes);
      add_chunk(sum[1], data + k + kChunkBytes, y + k + kChunkBytes, first + k + kChunkBytes,
                kChunkBytes);
    }
    for (; k < len; k += kChunkBytes) add_chunk(sum[0], data + k, y + k, first + k, len - k);
    Reg limb[4];
    for (int i = 0; i < 4; ++i) {
      limb[i] = _mm512_add_epi32(_mm512_add_epi32(sum[0][2 * i], sum[0][2 * i + 1]),
                                 _mm512_add_epi32(sum[1][2 * i], sum[1][2 * i + 1]));
    }
    return combine_limbs(widened_total(limb[0]), widened_total(limb[1]),
                         _mm512_reduce_add_epi32(limb[2]), _mm512_reduce_add_epi32(limb[3]));
  }

  static void add_chunk(Reg (&sum)[8], const std::uint8_t* data, const std::uint8_t* y,
                        std::size_t weight_at, std::size_t avail) {
    const Reg plus_one_minus_two = _mm512_set1_epi16(static_cast<short>(0xFE01));
    const Reg b = load_bytes(data, avail);
    const Reg yk = load_bytes(y, avail);
    const Reg e_low = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(b, yk), plus_one_minus_two);
    const Reg e_high = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(b, yk), plus_one_minus_two);
    for (int limb = 0; limb < 4; ++limb) {
      const std::int16_t* w = kWeightLimbs.limb[limb] + weight_at;
      sum[2 * limb] = _mm512_dpwssd_epi32(sum[2 * limb], e_low, _mm512_load_si512(w));
      sum[2 * limb + 1] = _mm512_dpwssd_epi32(sum[2 * limb + 1], e_high, _mm512_load_si512(w + 32));
    }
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
