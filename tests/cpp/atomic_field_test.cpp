#include "region/atomic_field.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/page_block.h"
#include "support/racing_clients.h"

namespace vorn {
namespace {

using testing::PageBlock;
using testing::Racers;
using testing::RacingClients;

TEST(CompareExchangePair, swaps_both_words_only_when_both_match_and_reports_what_it_found) {
  struct Case {
    const char* name;
    WordPair held;
    WordPair expected;
    bool swaps;
  };
  const Case cases[] = {
      {"both match", {7, 9}, {7, 9}, true},
      {"first differs", {7, 9}, {8, 9}, false},
      {"second differs", {7, 9}, {7, 10}, false},
      {"high bits differ", {1ULL << 63, 9}, {0, 9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alignas(16) WordPair field = c.held;
    WordPair expected = c.expected;
    EXPECT_EQ(compare_exchange_pair(field.first, expected, WordPair{100, 200}), c.swaps);
    const WordPair after = c.swaps ? WordPair{100, 200} : c.held;
    EXPECT_EQ(field.first, after.first);
    EXPECT_EQ(field.second, after.second);
    EXPECT_EQ(expected.first, c.held.first);
    EXPECT_EQ(expected.second, c.held.second);
  }
}

class PairIncrements : public ::testing::TestWithParam<Racers> {};

// Each client adds one to both words of a shared pair, again and again, by a
// compare-and-swap loop. A compare-and-swap that is not atomic between the
// clients (a lock in one process's memory is not) loses increments, and the
// two words end below the total or apart.
TEST_P(PairIncrements, no_increment_is_lost_between_clients) {
  constexpr int kClients = 4;
  constexpr std::uint64_t kIncrements = 500000;
  PageBlock shared(1, testing::Sharing::kWithForkedChildren);
  ASSERT_TRUE(shared.ok());
  auto& pair = *reinterpret_cast<WordPair*>(shared.page(0));
  pair = {0, 0};
  {
    const RacingClients clients(GetParam(), kClients, [&] {
      for (std::uint64_t i = 0; i < kIncrements; ++i) {
        WordPair seen{load_relaxed(pair.first), load_relaxed(pair.second)};
        while (
            !compare_exchange_pair(pair.first, seen, WordPair{seen.first + 1, seen.second + 1})) {
        }
      }
    });
  }
  EXPECT_EQ(load_relaxed(pair.first), kClients * kIncrements);
  EXPECT_EQ(load_relaxed(pair.second), kClients * kIncrements);
}

INSTANTIATE_TEST_SUITE_P(Clients, PairIncrements, testing::kEveryRacers, testing::racers_name);

}  // namespace
}  // namespace vorn
