// What every platform layer must do, written once and run against each: named
// mappings shared between real processes (a copy of this program, started by
// ProgramCopy), their lifetime, refusals, and the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "program_copy.h"
#include "region/platform/clock.h"
#include "region/platform/shared_mapping.h"
#include "region_names.h"

namespace vorn {
namespace {

using test::Link;
using test::ProgramCopy;

// Every size below is a whole number of these 4096-byte pages; the region spans three so a child
// can rewrite the third (offset 2 * kPage) while the first two keep the creator's bytes.
constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kRegionBytes = 3 * kPage;
// What an opener maps before it knows the object's real size.
constexpr std::uint64_t kOpenBytes = 128;

// The byte is seed plus 7 per index, plus 1 per 256 bytes, wrapped to 8 bits: seed 1 gives 1, 8,
// 15 at indices 0 to 2, and index 256 gives 1 + 1792 + 1 = 1794, which wraps to 2. Two different
// seeds differ at every index, so a page of seed 2 never passes as seed 1.
std::uint8_t pattern_byte(std::uint64_t i, std::uint8_t seed) {
  return static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
}

void fill(std::uint8_t* bytes, std::uint64_t n, std::uint8_t seed) {
  for (std::uint64_t i = 0; i < n; ++i) bytes[i] = pattern_byte(i, seed);
}

// Stops at the first mismatch; with n of zero it reports true.
bool holds_pattern(const std::uint8_t* bytes, std::uint64_t n, std::uint8_t seed) {
  for (std::uint64_t i = 0; i < n; ++i) {
    if (bytes[i] != pattern_byte(i, seed)) return false;
  }
  return true;
}

// What every refused call must leave behind: no base, zero size and no handle.
bool is_empty(const SharedMapping& m) {
  return m.base() == nullptr && m.size() == 0 && !m.has_handle();
}

// A successful open is taken as proof the name exists; the probe is a local and goes out of scope
// with the call.
bool name_is_live(const std::string& name) {
  SharedMapping probe;
  return probe.open(name, kOpenBytes);
}

// Opens the region, checks the creator's pattern (seed 1) over all of it,
// writes its own (seed 2) into the last page and reports, then waits to be
// told to let go.
VORN_CHILD_ENTRY(open_check_and_write) {
  SharedMapping m;
  // The opener maps only kOpenBytes before it knows the size, then remaps to the full three pages;
  // either step failing exits with 1.
  if (!m.open(argument, kOpenBytes) || !m.remap(kRegionBytes)) return 1;
  if (!holds_pattern(m.base(), kRegionBytes, 1)) return 2;
  // Only the third page gets seed 2, so the parent can check that the first two still hold seed 1.
  fill(m.base() + 2 * kPage, kPage, 2);
  // m stays in scope until return, so the region is held for as long as the parent withholds its
  // signal.
  if (!link.signal()) return 3;
  link.await_signal();
  return 0;
}

// Creates the region with the pattern of seed 3 and holds it until told to
// let go.
VORN_CHILD_ENTRY(create_and_hold) {
  SharedMapping m;
  if (!m.create(argument, kPage)) return 1;
  fill(m.base(), kPage, 3);
  if (!link.signal()) return 2;
  link.await_signal();
  return 0;
}

// Opens the region and holds it until told to let go.
VORN_CHILD_ENTRY(open_and_hold) {
  SharedMapping m;
  if (!m.open(argument, kOpenBytes) || !link.signal()) return 1;
  link.await_signal();
  return 0;
}

// Ignores its argument; exits with 0 only if the reading reached the parent.
VORN_CHILD_ENTRY(send_clock_reading) { return link.send(now_ns()) ? 0 : 1; }

TEST(PlatformConformance, AnotherProcessOpensTheCreatorsBytesAndWritesBack) {
  const auto name = test::unique_region_name("share");
  SharedMapping creator;
  ASSERT_TRUE(creator.create(name, kRegionBytes));
  // A freshly created object must read as zeros.
  EXPECT_TRUE(std::all_of(creator.base(), creator.base() + kRegionBytes,
                          [](std::uint8_t b) { return b == 0; }));
  fill(creator.base(), kRegionBytes, 1);

  ProgramCopy child("open_check_and_write", name);
  ASSERT_TRUE(child.started());
  // Once the child has signalled, its checks and its write to the third page are done, and the
  // write shows through the creator's own mapping.
  ASSERT_TRUE(child.link().await_signal());
  EXPECT_TRUE(holds_pattern(creator.base(), 2 * kPage, 1));
  EXPECT_TRUE(holds_pattern(creator.base() + 2 * kPage, kPage, 2));
  ASSERT_TRUE(child.link().signal());
  EXPECT_EQ(child.wait(), 0);
}

TEST(PlatformConformance, TheNameLivesUntilTheLastHolderInAnyProcessLetsGo) {
  const auto name = test::unique_region_name("lifetime");
  {
    SharedMapping creator;
    ASSERT_TRUE(creator.create(name, kPage));
    ProgramCopy holder("open_and_hold", name);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder.link().await_signal());
    // The creator lets go while the child still holds the name, so the name must stay.
    creator.release();
    EXPECT_TRUE(name_is_live(name)) << "the other process still holds it";
    ASSERT_TRUE(holder.link().signal());
    EXPECT_EQ(holder.wait(), 0);
  }
  // Both the released creator and the exited holder are gone, so the name must no longer open.
  EXPECT_FALSE(name_is_live(name));

  // The same name can be created again, this time by another process.
  ProgramCopy creator_elsewhere("create_and_hold", name);
  ASSERT_TRUE(creator_elsewhere.started());
  ASSERT_TRUE(creator_elsewhere.link().await_signal());
  EXPECT_TRUE(name_is_live(name));
  ASSERT_TRUE(creator_elsewhere.link().signal());
  EXPECT_EQ(creator_elsewhere.wait(), 0);
  EXPECT_FALSE(name_is_live(name)) << "the holder exited";
}

TEST(PlatformConformance, CreateOverALiveNameHandsBackItsMemoryOnlyWhenLargeEnough) {
  const auto name = test::unique_region_name("recreate");
  ProgramCopy holder("create_and_hold", name);
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.link().await_signal());

  SharedMapping again;
  // Creating over a live name at a size no larger than the object maps the existing memory, which
  // still holds the child's seed 3.
  ASSERT_TRUE(again.create(name, kPage));
  EXPECT_TRUE(holds_pattern(again.base(), kPage, 3)) << "the old contents, not fresh zeros";

  SharedMapping larger;
  // Four pages is more than the child's one-page object, so creation is refused and must leave
  // nothing mapped.
  EXPECT_FALSE(larger.create(name, 4 * kPage));
  EXPECT_TRUE(is_empty(larger));
  ASSERT_TRUE(holder.link().signal());
  EXPECT_EQ(holder.wait(), 0);
}

TEST(PlatformConformance, OpenOfANameNobodyCreatedFailsAndLeavesTheMappingEmpty) {
  SharedMapping m;
  EXPECT_FALSE(m.open(test::unique_region_name("missing"), kOpenBytes));
  EXPECT_TRUE(is_empty(m));
}

TEST(PlatformConformance, AnObjectSmallerThanAskedIsRefusedWithoutAFault) {
  const auto name = test::unique_region_name("short");
  ProgramCopy holder("create_and_hold", name);
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.link().await_signal());

  SharedMapping opener;
  ASSERT_TRUE(opener.open(name, kOpenBytes));
  // The grow fails and drops the mapping but keeps the handle, so a remap to the object's real
  // size still succeeds.
  EXPECT_FALSE(opener.remap(4 * kPage));
  EXPECT_EQ(opener.base(), nullptr);
  EXPECT_TRUE(opener.has_handle()) << "a failed remap keeps the handle";
  EXPECT_TRUE(opener.remap(kPage));
  EXPECT_TRUE(holds_pattern(opener.base(), kPage, 3));

  SharedMapping too_far;
  // Asking open for more than the object holds fails outright, handle included.
  EXPECT_FALSE(too_far.open(name, 2 * kPage));
  EXPECT_TRUE(is_empty(too_far));
  ASSERT_TRUE(holder.link().signal());
  EXPECT_EQ(holder.wait(), 0);
}

TEST(PlatformConformance, RemapWithoutAHandleFailsAndChangesNothing) {
  SharedMapping m;
  // No open or create came first, so there is no handle to remap.
  EXPECT_FALSE(m.remap(kPage));
  EXPECT_TRUE(is_empty(m));
}

TEST(PlatformConformance, TheClockNeverDecreasesAcrossProcesses) {
  for (int round = 0; round < 3; ++round) {
    const std::uint64_t before = now_ns();
    ProgramCopy child("send_clock_reading", "-");
    ASSERT_TRUE(child.started());
    std::uint64_t in_child = 0;
    ASSERT_TRUE(child.link().receive(in_child));
    const std::uint64_t after = now_ns();
    EXPECT_EQ(child.wait(), 0);
    // Both bounds hold only if the child reads the same clock as this process; three rounds repeat
    // the check.
    EXPECT_LE(before, in_child);
    EXPECT_LE(in_child, after);
  }
}

TEST(PlatformConformance, TheClockNeverDecreasesWithinAProcess) {
  std::uint64_t previous = now_ns();
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t now = now_ns();
    // Equal readings are allowed; only a step back fails.
    ASSERT_GE(now, previous);
    previous = now;
  }
}

// A counter reading, the counter's ticks per second, and the exact nanoseconds expected.
struct CounterCase {
  std::uint64_t counter;
  std::uint64_t frequency;
  std::uint64_t nanoseconds;
};

class CounterToNs : public ::testing::TestWithParam<CounterCase> {};

TEST_P(CounterToNs, ScalesSecondsAndRemainderApart) {
  // For example, 123456789 ticks at 10 MHz are 12 whole seconds plus 3456789 ticks, and 12 * 10^9
  // + 3456789 * 100 = 12345678900.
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
