#include "checksum/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "support/page_block.h"

namespace vorn {
namespace {

using testing::PageBlock;
using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

std::uint64_t oracle(std::uint64_t h, const std::uint8_t* data, std::size_t n) {
  return hash64_update_bytewise(h, data, n);
}

// The fast kernels this machine can run, each checked against the byte loop.
class EachKernel : public ::testing::TestWithParam<HashKernel> {
 protected:
  void SetUp() override {
    if (!hash_kernel_available(GetParam())) {
      GTEST_SKIP() << hash_kernel_name(GetParam()) << " is not supported by this CPU";
    }
  }

  std::uint64_t run(std::uint64_t h, const std::uint8_t* data, std::size_t n) const {
    return hash64_update_with(GetParam(), h, data, n);
  }

  // Lengths around the given centres, from centre - reach to centre + reach.
  void expect_lengths_around(const Bytes& bytes, std::initializer_list<std::size_t> centres,
                             std::size_t reach) const {
    for (std::size_t centre : centres) {
      for (std::size_t n = centre - reach; n <= centre + reach; ++n) {
        ASSERT_EQ(run(kHashSeed, bytes.data(), n), oracle(kHashSeed, bytes.data(), n)) << "n=" << n;
      }
    }
  }
};

std::string kernel_test_name(const ::testing::TestParamInfo<HashKernel>& info) {
  return hash_kernel_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel,
                         ::testing::Values(HashKernel::portable, HashKernel::avx2,
                                           HashKernel::avx512, HashKernel::neon),
                         kernel_test_name);

TEST(EveryKernel, gives_the_known_vectors) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  for (HashKernel kernel : kAllHashKernels) {
    if (!hash_kernel_available(kernel)) continue;
    SCOPED_TRACE(hash_kernel_name(kernel));
    EXPECT_EQ(hash64_update_with(kernel, kHashSeed, abc, 0), 0x14650FB0739D0383ULL);
    EXPECT_EQ(fold_checksum(hash64_update_with(kernel, kHashSeed, abc, 0)), 0x67F80C33u);
    EXPECT_EQ(hash64_update_with(kernel, kHashSeed, abc, 3), 0xE16801510DB89EFDULL);
    EXPECT_EQ(fold_checksum(hash64_update_with(kernel, kHashSeed, abc, 3)), 0xECD09FACu);
  }
}

TEST_P(EachKernel, every_length_up_to_2048_matches_the_byte_loop) {
  struct Fill {
    const char* name;
    Bytes bytes;
  };
  const Fill fills[] = {
      {"random", random_bytes(2048, 1)}, {"zeros", Bytes(2048, 0x00)}, {"ones", Bytes(2048, 0xFF)}};
  for (const Fill& fill : fills) {
    for (std::size_t n = 0; n <= 2048; ++n) {
      ASSERT_EQ(run(kHashSeed, fill.bytes.data(), n), oracle(kHashSeed, fill.bytes.data(), n))
          << fill.name << " n=" << n;
    }
  }
}

// Inputs go to blocks of up to 512 (portable), 2048 (AVX2) or 4096 (AVX-512)
// bytes, whose lanes grow by a 64-byte chunk each time the block passes a
// multiple of 64, 256 or 512 bytes, and whose dot products run over 512-byte
// spans. Every length up to 2048 is checked above; these are the layout changes
// beyond it, whole blocks, and one byte either side.
TEST_P(EachKernel, lengths_around_lane_and_block_changes_match_the_byte_loop) {
  const Bytes bytes = random_bytes(3 * 4096 + 80, 2);
  expect_lengths_around(bytes, {2304, 2560, 2816, 3072, 3328, 3584, 3840}, 3);
  expect_lengths_around(bytes, {4096, 2 * 4096, 3 * 4096, 3 * 2048, 5 * 2048}, 70);
}

TEST_P(EachKernel, unaligned_starts_match_the_byte_loop) {
  const Bytes bytes = random_bytes(5200, 3);
  const std::size_t lengths[] = {1,   63,  64,  65,   127,  128,  129,  257,  352, 500,
                                 511, 512, 513, 1000, 2500, 4095, 4096, 4097, 5000};
  for (std::size_t offset = 1; offset < 64; ++offset) {
    for (std::size_t n : lengths) {
      ASSERT_EQ(run(kHashSeed, bytes.data() + offset, n),
                oracle(kHashSeed, bytes.data() + offset, n))
          << "offset=" << offset << " n=" << n;
    }
  }
}

// The low byte of the state is where the kernels start their chains of bits,
// one bit per plane; each of its 256 values must come through every path.
TEST_P(EachKernel, every_low_byte_of_the_state_continues_like_the_byte_loop) {
  const Bytes bytes = random_bytes(5000, 10);
  std::mt19937_64 rng(11);
  const std::size_t lengths[] = {64, 65, 100, 128, 129, 256, 257, 352, 512, 513, 1500, 4500};
  for (std::size_t n : lengths) {
    for (unsigned low = 0; low < 256; ++low) {
      const std::uint64_t h = (rng() & ~std::uint64_t{0xFF}) | low;
      ASSERT_EQ(run(h, bytes.data(), n), oracle(h, bytes.data(), n)) << "h=" << h << " n=" << n;
    }
  }
}

// Bytes between two pages that fault on any access, so that a kernel reading
// before or past its input crashes the test.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t pages) : block_(pages + 2) {
    if (!block_.ok() || !block_.forbid(0) || !block_.forbid(pages + 1)) return;
    const Bytes fill = random_bytes(pages * PageBlock::page_bytes(), 12);
    std::copy(fill.begin(), fill.end(), begin());
    end_ = block_.page(pages + 1);
  }

  bool ok() const { return end_ != nullptr; }
  std::uint8_t* begin() const { return block_.page(1); }
  std::uint8_t* end() const { return end_; }

 private:
  PageBlock block_;
  std::uint8_t* end_ = nullptr;
};

TEST_P(EachKernel, reads_nothing_before_or_past_its_input) {
  const GuardedBytes bytes(2);
  ASSERT_TRUE(bytes.ok());
  for (std::size_t n = 0; n <= 4300; ++n) {
    ASSERT_EQ(run(kHashSeed, bytes.end() - n, n), oracle(kHashSeed, bytes.end() - n, n))
        << "ending at a guard, n=" << n;
    ASSERT_EQ(run(kHashSeed, bytes.begin(), n), oracle(kHashSeed, bytes.begin(), n))
        << "starting at a guard, n=" << n;
  }
}

TEST_P(EachKernel, any_starting_state_continues_like_the_byte_loop) {
  const Bytes bytes = random_bytes(9000, 4);
  std::mt19937_64 rng(5);
  for (unsigned low = 0; low < 256; ++low) {
    const std::uint64_t h = (rng() & ~std::uint64_t{0xFF}) | low;
    const std::size_t n = rng() % bytes.size();
    ASSERT_EQ(run(h, bytes.data(), n), oracle(h, bytes.data(), n)) << "h=" << h << " n=" << n;
  }
}

TEST_P(EachKernel, hashing_in_random_pieces_equals_hashing_whole) {
  const Bytes bytes = random_bytes(70000, 6);
  std::mt19937_64 rng(7);
  const std::size_t totals[] = {0, 1, 100, 4097, 20000, 70000};
  for (std::size_t total : totals) {
    const std::uint64_t whole = oracle(kHashSeed, bytes.data(), total);
    for (int trial = 0; trial < 20; ++trial) {
      std::uint64_t h = kHashSeed;
      std::size_t at = 0;
      while (at < total) {
        // Mostly short pieces, sometimes long ones, so that pieces both fall
        // inside blocks and span several.
        const std::size_t limit = rng() % 4 == 0 ? 9000 : 300;
        const std::size_t piece = std::min<std::size_t>(total - at, rng() % limit);
        h = run(h, bytes.data() + at, piece);
        at += piece;
      }
      ASSERT_EQ(h, whole) << "total=" << total << " trial=" << trial;
    }
  }
}

TEST_P(EachKernel, large_buffers_match_the_byte_loop) {
  const Bytes bytes = random_bytes(6 * 1024 * 1024 + 13, 8);
  for (std::size_t n : {std::size_t{1024 * 1024}, bytes.size()}) {
    EXPECT_EQ(run(kHashSeed, bytes.data(), n), oracle(kHashSeed, bytes.data(), n)) << "n=" << n;
  }
}

TEST(DispatchedHash, uses_a_kernel_this_cpu_supports) {
  EXPECT_TRUE(hash_kernel_available(active_hash_kernel()));
  EXPECT_STREQ(active_hash_kernel_name(), hash_kernel_name(active_hash_kernel()));
}

TEST(DispatchedHash, matches_the_byte_loop_and_the_known_vectors) {
  EXPECT_EQ(hash64("", 0), 0x14650FB0739D0383ULL);
  EXPECT_EQ(payload_checksum("", 0), 0x67F80C33u);
  EXPECT_EQ(hash64("abc", 3), 0xE16801510DB89EFDULL);
  EXPECT_EQ(payload_checksum("abc", 3), 0xECD09FACu);
  const Bytes bytes = random_bytes(100000, 9);
  for (std::size_t n : {0, 5, 200, 4096, 12345, 100000}) {
    EXPECT_EQ(hash64(bytes.data(), n), oracle(kHashSeed, bytes.data(), n)) << "n=" << n;
    EXPECT_EQ(payload_checksum(bytes.data(), n), fold_checksum(oracle(kHashSeed, bytes.data(), n)))
        << "n=" << n;
  }
}

}  // namespace
}  // namespace vorn
