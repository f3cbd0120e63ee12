// The kernel for AVX-512 with GFNI, VBMI, VBMI2, VNNI, VPCLMULQDQ and VPOPCNTDQ:
// eight lanes, one chunk of each per register, or two lanes in a 128-bit
// register for inputs of up to kPairInput bytes.
//
// Bytes become bit planes by an 8x8 bit transpose inside each 64-bit word (a
// GF(2) affine map whose matrix is the data), a byte shuffle inside each chunk
// and a transpose of the words of the lanes' chunks; planes become bytes by the
// same steps undone. Prefix XORs are carry-less products with all ones, and the
// dot product multiplies 16-bit differences with 16-bit limbs of the weights.
//
// The bit each of eight lanes starts with needs the parities of the lanes
// before it: one byte gather brings them into every lane and a byte sum adds
// them up. That exchange sets the pace of each plane, so short inputs, which
// are all exchange and little work, go to two lanes, where it is a shift.

#include "checksum/kernels.h"

// GCC 12's AVX-512 header builds some results from a deliberately
// uninitialised register and then warns about it where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "checksum/planes.h"

namespace vorn::checksum_detail {
namespace {

// Below kShortInput bytes the byte loop is faster than setting up a block; up
// to kPairInput bytes two lanes are faster than eight.
constexpr std::size_t kShortInput = 64;
constexpr std::size_t kPairInput = 128;

struct alignas(64) ByteIndex {
  std::uint8_t at[64];
};

template <class Rule>
constexpr ByteIndex make_index(Rule rule) {
  ByteIndex index{};
  for (unsigned t = 0; t < 64; ++t) index.at[t] = static_cast<std::uint8_t>(rule(t));
  return index;
}

// After the transpose byte 8w+j of a chunk is plane j of its word w; this
// gathers word j = plane j of the chunk.
constexpr ByteIndex kGatherPlanes = make_index([](unsigned t) { return 8 * (t & 7) + t / 8; });

// The inverse, which also reverses the planes of each word so that the
// mirrored transpose returns plane j to bit j of each byte.
constexpr ByteIndex kScatterPlanes =
    make_index([](unsigned t) { return 8 * (7 - (t & 7)) + t / 8; });

// For lane_starts: byte 8r + q of the gathered register is byte 0 of lane q of
// the parities for the lanes q < r before lane r, byte 0 of the end's last lane
// for q = 7, and else byte 0 of the end's first lane, which is zero.
constexpr ByteIndex kLanesBefore = make_index([](unsigned t) {
  const unsigned r = t / 8;
  const unsigned q = t % 8;
  return q < r ? 8 * q : q == 7 ? 64 + 56 : 64;
});

__m512i shuffle_bytes(__m512i bytes, const ByteIndex& index) {
  return _mm512_permutexvar_epi8(_mm512_load_si512(index.at), bytes);
}

// An affine map in GF(2)^8 takes bit k of an output byte from row 7-k of its
// word's 8x8 matrix. With the data as the matrix and byte i of the input 1 << i,
// output byte i holds bit i of the word's bytes 7..0: each word's bits
// transposed and mirrored.
__m512i transpose_mirrored(__m512i words) {
  return _mm512_gf2p8affine_epi64_epi8(_mm512_set1_epi64(0x8040201008040201LL), words, 0);
}

// The same matrix applied to the data reverses the bits of each byte.
__m512i mirror_bits(__m512i bytes) {
  return _mm512_gf2p8affine_epi64_epi8(bytes, _mm512_set1_epi64(0x8040201008040201LL), 0);
}

// Word j of rows[i] and word i of rows[j] exchanged: pairs of words, then
// 128-bit quarters twice. Inlined, because a call passes the rows through
// memory.
VORN_ALWAYS_INLINE void transpose_words(__m512i (&rows)[8]) {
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

// The sum over all 32-bit lanes of limb0 + limb1 2^16 + limb2 2^32 + limb3 2^48
// mod 2^64. The two low limbs are exact sums well below 2^31; the carries of
// each into the next are split off so that every lane becomes a 32-bit low
// half and a high half that only matters mod 2^32.
std::uint64_t limbs_total(const __m512i (&limb)[4]) {
  const __m512i carry0 = _mm512_srai_epi32(limb[0], 16);
  const __m512i middle = _mm512_add_epi32(limb[1], carry0);
  const __m512i low = _mm512_or_si512(_mm512_and_si512(limb[0], _mm512_set1_epi32(0xFFFF)),
                                      _mm512_slli_epi32(middle, 16));
  const __m512i high = _mm512_add_epi32(_mm512_add_epi32(limb[2], _mm512_srai_epi32(middle, 16)),
                                        _mm512_slli_epi32(limb[3], 16));
  const __m512i words =
      _mm512_add_epi64(_mm512_unpacklo_epi32(low, high), _mm512_unpackhi_epi32(low, high));
  const __m256i quarter =
      _mm256_add_epi64(_mm512_castsi512_si256(words), _mm512_extracti64x4_epi64(words, 1));
  const __m128i pair =
      _mm_add_epi64(_mm256_castsi256_si128(quarter), _mm256_extracti128_si256(quarter, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(pair)) +
         static_cast<std::uint64_t>(_mm_extract_epi64(pair, 1));
}

// Sum over k < n of (data[k] - 2 y[k]) P^(padded - k), padded a multiple of 64,
// with y_chunk(k) the y bytes of the chunk at k. Four limbs, each with its own
// sums for the two halves of a chunk, so that the multiply-adds of one chunk
// do not wait for each other.
template <class YChunk>
VORN_ALWAYS_INLINE std::uint64_t span_dot(const std::uint8_t* data, std::size_t n,
                                          std::size_t padded, YChunk y_chunk) {
  const std::int16_t* weights = kWeightLimbs.limb[0] + (kLaneBytes - padded);
  const __m512i plus_one_minus_two = _mm512_set1_epi16(static_cast<short>(0xFE01));
  __m512i sum[8];
  for (__m512i& r : sum) r = _mm512_setzero_si512();
  for (std::size_t k = 0; k < n; k += kChunkBytes) {
    const __m512i b = load_bytes(data + k, n - k);
    const __m512i y = y_chunk(k);
    const __m512i e_low = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(b, y), plus_one_minus_two);
    const __m512i e_high = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(b, y), plus_one_minus_two);
    for (int limb = 0; limb < 4; ++limb) {
      const std::int16_t* w = weights + limb * kLaneBytes + k;
      sum[2 * limb] = _mm512_dpwssd_epi32(sum[2 * limb], e_low, _mm512_load_si512(w));
      sum[2 * limb + 1] = _mm512_dpwssd_epi32(sum[2 * limb + 1], e_high, _mm512_load_si512(w + 32));
    }
  }
  const __m512i limb[4] = {_mm512_add_epi32(sum[0], sum[1]), _mm512_add_epi32(sum[2], sum[3]),
                           _mm512_add_epi32(sum[4], sum[5]), _mm512_add_epi32(sum[6], sum[7])};
  return limbs_total(limb);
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

  // A lane's parity is bit 0 of a count of its flips: counting takes no longer
  // than the prefix XOR and can run beside it.
  static Reg add_parity(Reg parity, Reg flips, Reg) {
    return _mm512_add_epi64(parity, _mm512_popcnt_epi64(flips));
  }

  // The bit is in the last lane; the other lanes are zero, so that lane_starts
  // can gather zero bytes from them.
  static void end_bits(std::uint64_t h, Reg (&ends)[8]) {
    const Reg all = _mm512_set1_epi64(static_cast<long long>(h));
    for (unsigned j = 0; j < 8; ++j) {
      ends[j] = _mm512_maskz_srai_epi64(0x80, _mm512_slli_epi64(all, 63 - j), 63);
    }
  }

  // Lane q starts with the XOR of the block's first bit and the parities of
  // lanes 0 .. q-1. Each lane gathers the low bytes of those parities and of
  // the end, zero bytes elsewhere, and sums them: the sum is odd when the XOR
  // of their bits 0 is 1.
  static Reg lane_starts(Reg parity, Reg& end) {
    const Reg bits = _mm512_permutex2var_epi8(parity, _mm512_load_si512(kLanesBefore.at), end);
    const Reg odd = _mm512_slli_epi64(_mm512_sad_epu8(bits, zero()), 63);
    const Reg start = _mm512_srai_epi64(odd, 63);
    end = _mm512_maskz_mov_epi64(0x80, xor2(start, parity));
    return start;
  }

  static void load_planes(const std::uint8_t* block, std::size_t n, std::size_t lane_bytes,
                          std::size_t chunk, Reg (&planes)[8]) {
    for (std::size_t q = 0; q < 8; ++q) {
      const std::size_t offset = q * lane_bytes + chunk * kChunkBytes;
      const Reg bytes = offset < n ? load_bytes(block + offset, n - offset) : zero();
      planes[q] = shuffle_bytes(mirror_bits(transpose_mirrored(bytes)), kGatherPlanes);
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
                         transpose_mirrored(shuffle_bytes(rows[q], kScatterPlanes)));
    }
  }

  static std::uint64_t lane_dot(const std::uint8_t* data, const std::uint8_t* y,
                                std::size_t lane_bytes, std::size_t len) {
    return span_dot(data, len, lane_bytes,
                    [&](std::size_t k) { return load_bytes(y + k, len - k); });
  }
};

// Two lanes in a 128-bit register, for inputs of one chunk per lane, hashed by
// hash_update_row: the bit the second lane starts with is a shift inside the
// register, the transposes skip the six lanes that would be empty, and the
// registers are small enough for the whole block to stay in them.
struct Avx512PairLanes {
  using Reg = __m128i;
  static constexpr std::size_t kLanes = 2;

  static Reg zero() { return _mm_setzero_si128(); }
  static Reg xor2(Reg a, Reg b) { return _mm_xor_si128(a, b); }
  static Reg xor3(Reg a, Reg b, Reg c) { return _mm_ternarylogic_epi64(a, b, c, 0x96); }
  static Reg and2(Reg a, Reg b) { return _mm_and_si128(a, b); }
  static Reg maj(Reg a, Reg b, Reg c) { return _mm_ternarylogic_epi64(a, b, c, 0xE8); }
  static Reg xor_and(Reg a, Reg b, Reg c) { return _mm_ternarylogic_epi64(a, b, c, 0x28); }

  static Reg prefix_xor(Reg u) {
    const Reg ones = _mm_set1_epi64x(-1);
    return _mm_unpacklo_epi64(_mm_clmulepi64_si128(u, ones, 0x00),
                              _mm_clmulepi64_si128(u, ones, 0x01));
  }

  static Reg spread_top(Reg l) { return _mm_srai_epi64(l, 63); }

  // A lane's parity is the top bit of the XOR of its chunks' prefix XORs.
  static Reg add_parity(Reg parity, Reg, Reg prefix) { return xor2(parity, prefix); }

  // The bit in both lanes.
  static void end_bits(std::uint64_t h, Reg (&ends)[8]) {
    const Reg all = _mm_set1_epi64x(static_cast<long long>(h));
    for (unsigned j = 0; j < 8; ++j) ends[j] = _mm_srai_epi64(_mm_slli_epi64(all, 63 - j), 63);
  }

  static Reg lane_starts(Reg parity, Reg& end) {
    const Reg odd = spread_top(parity);
    const Reg start = xor2(end, _mm_bslli_si128(odd, 8));
    const Reg after = xor2(start, odd);
    end = _mm_unpackhi_epi64(after, after);
    return start;
  }

  static void load_planes(const std::uint8_t* block, std::size_t n, std::size_t lane_bytes,
                          std::size_t chunk, Reg (&planes)[8]) {
    __m512i rows[kLanes];
    for (std::size_t q = 0; q < kLanes; ++q) {
      const std::size_t offset = q * lane_bytes + chunk * kChunkBytes;
      const __m512i bytes =
          offset < n ? load_bytes(block + offset, n - offset) : _mm512_setzero_si512();
      rows[q] = shuffle_bytes(mirror_bits(transpose_mirrored(bytes)), kGatherPlanes);
    }
    // 128-bit quarter m of even holds plane 2m of both lanes, of odd plane 2m + 1.
    const __m512i even = _mm512_unpacklo_epi64(rows[0], rows[1]);
    const __m512i odd = _mm512_unpackhi_epi64(rows[0], rows[1]);
    planes[0] = _mm512_castsi512_si128(even);
    planes[1] = _mm512_castsi512_si128(odd);
    planes[2] = _mm512_extracti64x2_epi64(even, 1);
    planes[3] = _mm512_extracti64x2_epi64(odd, 1);
    planes[4] = _mm512_extracti64x2_epi64(even, 2);
    planes[5] = _mm512_extracti64x2_epi64(odd, 2);
    planes[6] = _mm512_extracti64x2_epi64(even, 3);
    planes[7] = _mm512_extracti64x2_epi64(odd, 3);
  }

  // The four registers as the 128-bit quarters of one, a first.
  static __m512i join(Reg a, Reg b, Reg c, Reg d) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_set_m128i(b, a)),
                              _mm256_set_m128i(d, c), 1);
  }

  // Lane q of y as bytes, rows[q], from the planes of one chunk of every lane.
  static void y_rows(const Reg (&planes)[8], __m512i (&rows)[kLanes]) {
    const __m512i even = join(planes[0], planes[2], planes[4], planes[6]);
    const __m512i odd = join(planes[1], planes[3], planes[5], planes[7]);
    rows[0] = transpose_mirrored(shuffle_bytes(_mm512_unpacklo_epi64(even, odd), kScatterPlanes));
    rows[1] = transpose_mirrored(shuffle_bytes(_mm512_unpackhi_epi64(even, odd), kScatterPlanes));
  }

  static std::uint64_t row_dot(const std::uint8_t* block, std::size_t n, const Reg (&planes)[8]) {
    __m512i rows[kLanes];
    y_rows(planes, rows);
    return span_dot(block, n, whole_chunks(n),
                    [&](std::size_t k) { return k < kChunkBytes ? rows[0] : rows[1]; });
  }
};

}  // namespace

std::uint64_t hash64_update_avx512(std::uint64_t h, const void* data, std::size_t n) {
  if (n < kShortInput) return hash64_update_bytewise(h, data, n);
  if (n <= kPairInput) {
    return hash_update_row<Avx512PairLanes>(h, static_cast<const std::uint8_t*>(data), n);
  }
  return hash_update_planes<Avx512Lanes>(h, static_cast<const std::uint8_t*>(data), n);
}

}  // namespace vorn::checksum_detail
