/*
 * Checks that now_ns never goes backward, both within one process and between a parent and a child
 * process, and that counter_to_ns turns ticks into nanoseconds exactly. The cross-process test
 * starts a copy of the program that sends its own reading back over a link. It can only pass if
 * both processes read the same clock. The conversion cases include counters whose product with
 * 10^9 would not fit in 64 bits.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/program_copy.h"

namespace vorn {
namespace {

using testing::ProgramCopy;

// Runs in the child copy: sends one reading to the parent and exits 0 only if the send succeeded.
VORN_CHILD_ENTRY(send_clock_reading) { return link.send(now_ns()) ? 0 : 1; }

TEST(Clock, never_decreases_across_processes) {
  for (int round = 0; round < 3; ++round) {
    const std::uint64_t before = now_ns();
    ProgramCopy child("send_clock_reading", "-");
    ASSERT_TRUE(child.started());
    std::uint64_t in_child = 0;
    ASSERT_TRUE(child.link().receive(in_child));
    const std::uint64_t after = now_ns();
    EXPECT_EQ(child.wait(), 0);
    // The child's reading must lie between the reading taken before the child started and the one
    // taken after its reading arrived.
    EXPECT_LE(before, in_child);
    EXPECT_LE(in_child, after);
  }
}

TEST(Clock, never_decreases_within_a_process) {
  std::uint64_t previous = now_ns();
  // A million consecutive reads; any step backward fails at once.
  for (int i = 0; i < 1000000; ++i) {
    const std::uint64_t now = now_ns();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

// One conversion: a counter value, its tick frequency in Hz and the expected nanoseconds. Example:
// 1 tick at 3579545 Hz is 279.36 ns, expected as 279.
struct CounterCase {
  std::uint64_t counter;
  std::uint64_t frequency;
  std::uint64_t nanoseconds;
};

class CounterToNs : public ::testing::TestWithParam<CounterCase> {};

TEST_P(CounterToNs, scales_seconds_and_remainder_apart) {
  EXPECT_EQ(counter_to_ns(GetParam().counter, GetParam().frequency), GetParam().nanoseconds);
}

// The expected values are exact quotients floor(counter * 10^9 / frequency),
// worked out with unbounded integers.
INSTANTIATE_TEST_SUITE_P(
    KnownFrequencies, CounterToNs,
    ::testing::Values(CounterCase{0, 10000000, 0}, CounterCase{1, 10000000, 100},
                      CounterCase{123456789, 10000000, 12345678900},
                      // 500 years of a 10 MHz counter: counter * 10^9 would overflow.
                      CounterCase{157680000000000000ULL, 10000000, 15768000000000000000ULL},
                      CounterCase{1, 3579545, 279}, CounterCase{3579545, 3579545, 1000000000},
                      CounterCase{123456789012ULL, 3579545, 34489520040116ULL},
                      CounterCase{999999999, 1000000000, 999999999},
                      CounterCase{0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 1000000000},
                      CounterCase{2400000001ULL, 2400000000ULL, 1000000000}));

}  // namespace
}  // namespace vorn
