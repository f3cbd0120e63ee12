#include "region/platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "child_process.h"

namespace vorn {
namespace {

TEST(Clock, never_decreases_within_a_process) {
  std::uint64_t previous = now_ns();
  for (int i = 0; i < 1000000; ++i) {
    const std::uint64_t now = now_ns();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(Clock, never_decreases_across_a_fork) {
  const std::uint64_t before = now_ns();
  testing::ChildProcess child(
      [](const testing::Link& link) { return link.send(now_ns()) ? 0 : 1; });
  std::uint64_t in_child = 0;
  ASSERT_TRUE(child.link().receive(in_child));
  const std::uint64_t after = now_ns();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_LE(before, in_child);
  EXPECT_LE(in_child, after);
}

}  // namespace
}  // namespace vorn
