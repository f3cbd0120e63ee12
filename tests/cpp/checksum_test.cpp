#include "region/checksum.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t count, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

std::uint64_t oracle(std::uint64_t h, const Bytes& bytes, std::size_t offset, std::size_t count) {
  return hash64_update_bytewise(h, bytes.data() + offset, count);
}

// Every kernel this machine can run, the byte loop included.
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
};

std::string kernel_test_name(const ::testing::TestParamInfo<HashKernel>& info) {
  return hash_kernel_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, ::testing::ValuesIn(kAllHashKernels),
                         kernel_test_name);

TEST_P(EachKernel, known_vectors_hold) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(run(kHashSeed, abc, 0), 0x14650FB0739D0383ULL);
  EXPECT_EQ(fold_checksum(run(kHashSeed, abc, 0)), 0x67F80C33u);
  EXPECT_EQ(run(kHashSeed, abc, 3), 0xE16801510DB89EFDULL);
  EXPECT_EQ(fold_checksum(run(kHashSeed, abc, 3)), 0xECD09FACu);
}

TEST_P(EachKernel, every_length_up_to_2048_matches_the_byte_loop) {
  struct Fill {
    const char* name;
    Bytes bytes;
  };
  const Fill fills[] = {{"random", random_bytes(2048, 1)},
                        {"zeros", Bytes(2048, 0x00)},
                        {"ones", Bytes(2048, 0xFF)}};
  for (const Fill& fill : fills) {
    for (std::size_t n = 0; n <= 2048; ++n) {
      ASSERT_EQ(run(kHashSeed, fill.bytes.data(), n), oracle(kHashSeed, fill.bytes, 0, n))
          << fill.name << " n=" << n;
    }
  }
}

}  // namespace
}  // namespace vorn
