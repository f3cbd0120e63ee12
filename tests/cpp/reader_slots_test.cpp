/*
 * Tests the reader slot table that lives in a shared region: claiming, re-claiming, releasing,
 * clearing, stamping, reaping and listing slots, and keeping the header's readers_connected count
 * in step with them. Each test builds a GuardedRegion with a given number of slots and works
 * through its view. It then reads raw slot fields and the header count directly, so each
 * function's effect on shared memory is checked rather than only its return value. Parameterised
 * suites cover reaping boundaries, saturation of the count, and two ways a slot can be taken from
 * its holder. Concurrency tests race threads, forked processes and a signal-trapped interleaving
 * through two mappings of one memory object, and check that exactly one winner emerges and that a
 * late holder never writes into a slot that has moved on.
 */
#include "region/reader_slots.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "region/atomic_field.h"
#include "support/guarded_region.h"

namespace vorn {
namespace {

using testing::GuardedRegion;

// Relaxed load of the header count; tests read it after the operations they check have joined, or,
// in the reaper thread, only as a rough sample.
std::uint32_t connected(const GuardedRegion& region) {
  return load_relaxed(region.header().readers_connected);
}

// Counts slots whose in_use is non-zero among the first `slots` indices, the same test of
// occupancy the claim code applies. Comparing this with connected() checks that the count matches
// the table. Callers pass at most the number of slots the region was built with.
std::uint32_t held_slots(const GuardedRegion& region, std::uint32_t slots) {
  std::uint32_t held = 0;
  for (std::uint32_t i = 0; i < slots; ++i) held += load_relaxed(region.slot(i).in_use) != 0;
  return held;
}

// Spins until every participant has arrived, so that they start together.
void arrive_and_wait(std::atomic<int>& arrived, int participants) {
  // The counter is never reset, so each barrier needs a fresh atomic and exactly `participants`
  // callers, or the spin never ends.
  arrived.fetch_add(1);
  while (arrived.load() < participants) std::this_thread::yield();
}

// Four empty slots are claimed in turn, and each claim takes the lowest free index. The claim
// stamps a non-zero id and heartbeat, sets in_use to exactly 1 and counts one reader in. Once all
// four are held, a fifth claim fails, leaves its claim at kNoReaderIndex with id 0, and leaves the
// count at 4.
TEST(ReaderSlots, claims_fill_slots_in_index_order_until_every_one_is_held) {
  GuardedRegion region(4, 4096);
  ASSERT_TRUE(region.ok());
  std::set<std::uint64_t> ids;
  for (std::uint32_t i = 0; i < 4; ++i) {
    ReaderClaim claim;
    ASSERT_TRUE(claim_reader_slot(region.view(), claim));
    EXPECT_EQ(claim.index, i);
    EXPECT_NE(claim.id, 0U);
    ids.insert(claim.id);
    EXPECT_EQ(region.slot(i).reader_id, claim.id);
    EXPECT_NE(region.slot(i).heartbeat, 0U);
    EXPECT_EQ(region.slot(i).in_use, 1U);
    EXPECT_EQ(connected(region), i + 1);
  }
  // Four distinct entries in the set show that no two claims were given the same id.
  EXPECT_EQ(ids.size(), 4U);

  ReaderClaim late;
  EXPECT_FALSE(claim_reader_slot(region.view(), late));
  EXPECT_EQ(late.index, kNoReaderIndex);
  EXPECT_EQ(late.id, 0U);
  EXPECT_EQ(connected(region), 4U);
}

// Claiming again with a claim that still owns its slot hands back the same index and id instead of
// taking a second slot. One slot stays held and the count stays at 1.
TEST(ReaderSlots, claiming_again_while_the_slot_is_still_owned_changes_nothing) {
  GuardedRegion region(4, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim claim;
  ASSERT_TRUE(claim_reader_slot(region.view(), claim));
  const ReaderClaim first = claim;
  ASSERT_TRUE(claim_reader_slot(region.view(), claim));
  EXPECT_EQ(claim.index, first.index);
  EXPECT_EQ(claim.id, first.id);
  EXPECT_EQ(connected(region), 1U);
  EXPECT_EQ(held_slots(region, 4), 1U);
}

// Occupancy is tested as non-zero, not as equal to 1. An in_use of 7 makes slot 0 count as held,
// so the claim lands on slot 1, and the listing reports slot 0 as in use.
TEST(ReaderSlots, a_slot_holding_any_non_zero_in_use_is_skipped) {
  GuardedRegion region(3, 4096);
  ASSERT_TRUE(region.ok());
  region.slot(0).in_use = 7;
  ReaderClaim claim;
  ASSERT_TRUE(claim_reader_slot(region.view(), claim));
  EXPECT_EQ(claim.index, 1U);
  EXPECT_TRUE(read_reader_slots(region.view())[0].in_use);
}

TEST(ReaderSlots, release_clears_all_four_fields_and_counts_out_once_however_often_it_runs) {
  GuardedRegion region(2, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim keeper;
  ReaderClaim claim;
  ASSERT_TRUE(claim_reader_slot(region.view(), keeper));
  ASSERT_TRUE(claim_reader_slot(region.view(), claim));
  // Set by hand so the release can be seen to zero this field as well.
  region.slot(claim.index).last_frame_seen = 42;
  const std::uint32_t index = claim.index;

  // Releasing the second of two claims zeroes the slot's four fields, resets the claim and counts
  // out once. The repeat below runs with the already reset claim and must change neither the count
  // nor the keeper's slot.
  release_reader_slot(region.view(), claim);
  EXPECT_EQ(claim.index, kNoReaderIndex);
  EXPECT_EQ(claim.id, 0U);
  const ReaderInfo info = read_reader_slots(region.view())[index];
  EXPECT_EQ(info.reader_id, 0U);
  EXPECT_EQ(info.heartbeat, 0U);
  EXPECT_EQ(info.last_frame_seen, 0U);
  EXPECT_FALSE(info.in_use);
  EXPECT_EQ(connected(region), 1U);

  release_reader_slot(region.view(), claim);
  EXPECT_EQ(connected(region), 1U);
  EXPECT_EQ(region.slot(keeper.index).reader_id, keeper.id);
}

// A named way to free slot 0 behind its first holder's back, applied after that holder's claim
// succeeded.
struct TakeAwayCase {
  const char* name;
  std::function<void(GuardedRegion&)> take_slot_zero_away;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const TakeAwayCase& c, std::ostream* os) { *os << c.name; }

class SlotTakenAway : public ::testing::TestWithParam<TakeAwayCase> {};

// After slot 0 is taken away and claimed by a second reader at the same index, the first claim no
// longer owns it. Releasing that stale claim must leave the new holder's id, heartbeat and in_use
// and the count untouched. Only the second holder's release brings the count and the held slots to
// 0.
TEST_P(SlotTakenAway, the_former_holder_leaves_the_new_holders_slot_and_count_alone) {
  GuardedRegion region(2, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim first;
  ASSERT_TRUE(claim_reader_slot(region.view(), first));
  ASSERT_EQ(first.index, 0U);
  GetParam().take_slot_zero_away(region);

  ReaderClaim second;
  ASSERT_TRUE(claim_reader_slot(region.view(), second));
  ASSERT_EQ(second.index, 0U);
  EXPECT_EQ(connected(region), 1U);
  EXPECT_EQ(owned_reader_slot(region.view(), first), nullptr);
  EXPECT_EQ(owned_reader_slot(region.view(), second), &region.slot(0));

  // Kept so the stale release can be shown not to rewrite the new holder's heartbeat.
  const std::uint64_t second_heartbeat = region.slot(0).heartbeat;
  release_reader_slot(region.view(), first);
  EXPECT_EQ(region.slot(0).reader_id, second.id);
  EXPECT_EQ(region.slot(0).heartbeat, second_heartbeat);
  EXPECT_EQ(region.slot(0).in_use, 1U);
  EXPECT_EQ(connected(region), 1U);

  release_reader_slot(region.view(), second);
  EXPECT_EQ(connected(region), 0U);
  EXPECT_EQ(held_slots(region, 2), 0U);
}

INSTANTIATE_TEST_SUITE_P(Ways, SlotTakenAway,
                         ::testing::Values(TakeAwayCase{"reaped",
                                                        [](GuardedRegion& region) {
                                                          // A heartbeat of 1000 seen at now 2000 is 1000 old,
                                                          // past the timeout of 500, so reaping frees exactly
                                                          // the one slot.
                                                          region.slot(0).heartbeat = 1000;
                                                          EXPECT_EQ(reap_stale_reader_slots(
                                                                        region.view(), 2000, 500),
                                                                    1U);
                                                        }},
                                           TakeAwayCase{"reset_by_a_new_creation",
                                                        [](GuardedRegion& region) {
                                                          // Zeroing the slot and the count plays a fresh
                                                          // creation of the region over the same memory, with
                                                          // no call into the slot functions, so no release or
                                                          // reap counts the first holder out.
                                                          region.slot(0) = ReaderSlot{};
                                                          region.header().readers_connected = 0;
                                                        }}),
                         [](const ::testing::TestParamInfo<TakeAwayCase>& info) {
                           return info.param.name;
                         });

// A clear succeeds only for an index inside the table whose slot holds exactly the given id. Id 0
// never matches, so a slot marked in use but not yet stamped cannot be cleared. A wrong id, or
// index 2 with only two slots, also fails. The right id succeeds once and counts out once;
// repeating it fails and leaves the count alone.
TEST(ReaderSlots, clearing_needs_the_id_the_slot_holds_and_never_takes_an_unstamped_claim) {
  GuardedRegion region(2, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim claim;
  ASSERT_TRUE(claim_reader_slot(region.view(), claim));
  // Slot 1 as a claimant leaves it between its compare-and-swap and its stamps.
  region.slot(1).in_use = 1;
  region.header().readers_connected = 2;

  EXPECT_FALSE(clear_reader_slot(region.view(), 1, 0));
  EXPECT_FALSE(clear_reader_slot(region.view(), 0, claim.id + 1));
  EXPECT_FALSE(clear_reader_slot(region.view(), 2, claim.id));
  EXPECT_EQ(region.slot(1).in_use, 1U);
  EXPECT_EQ(region.slot(0).reader_id, claim.id);
  EXPECT_EQ(connected(region), 2U);

  EXPECT_TRUE(clear_reader_slot(region.view(), 0, claim.id));
  EXPECT_FALSE(clear_reader_slot(region.view(), 0, claim.id));
  EXPECT_EQ(connected(region), 1U);
}

// A slot with in_use and a heartbeat but no id is what a claimant leaves if it dies before storing
// its id. At now 2000 its age of 1000 only equals the timeout, so it stays. At 2001 it is one
// past, so it is freed, its heartbeat zeroed and the count dropped, and a later claim takes index
// 0 again.
TEST(ReaderSlots,
     a_claimant_that_died_before_storing_its_id_is_reaped_once_its_heartbeat_is_stale) {
  GuardedRegion region(2, 4096);
  ASSERT_TRUE(region.ok());
  region.slot(0).heartbeat = 1000;
  region.slot(0).in_use = 1;
  region.header().readers_connected = 1;

  EXPECT_EQ(reap_stale_reader_slots(region.view(), 2000, 1000), 0U);
  EXPECT_EQ(region.slot(0).in_use, 1U);
  EXPECT_EQ(reap_stale_reader_slots(region.view(), 2001, 1000), 1U);
  EXPECT_EQ(region.slot(0).heartbeat, 0U);
  EXPECT_EQ(region.slot(0).in_use, 0U);
  EXPECT_EQ(connected(region), 0U);

  ReaderClaim claim;
  ASSERT_TRUE(claim_reader_slot(region.view(), claim));
  EXPECT_EQ(claim.index, 0U);
}

// Heartbeat and in_use written into a claimed slot, the now and timeout passed to reaping, and
// whether that slot should end up freed.
struct ReapCase {
  const char* name;
  std::uint64_t heartbeat;
  std::uint32_t in_use;
  std::uint64_t now;
  std::uint64_t timeout;
  bool reaped;
};

void PrintTo(const ReapCase& c, std::ostream* os) { *os << c.name; }

class Reaping : public ::testing::TestWithParam<ReapCase> {};

// Claims the only slot, then overwrites its heartbeat and in_use with the case's values. Reaping
// must free the slot exactly when expected, and the slot id, the count and the claim's ownership
// must all agree with that outcome.
TEST_P(Reaping, frees_a_slot_only_when_its_heartbeat_is_older_than_the_timeout) {
  const ReapCase& c = GetParam();
  GuardedRegion region(1, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim claim;
  ASSERT_TRUE(claim_reader_slot(region.view(), claim));
  region.slot(0).heartbeat = c.heartbeat;
  region.slot(0).in_use = c.in_use;

  EXPECT_EQ(reap_stale_reader_slots(region.view(), c.now, c.timeout), c.reaped ? 1U : 0U);
  EXPECT_EQ(region.slot(0).reader_id == 0, c.reaped);
  EXPECT_EQ(connected(region), c.reaped ? 0U : 1U);
  EXPECT_EQ(owned_reader_slot(region.view(), claim) == nullptr, c.reaped);
}

// The cases pin down the rule: a slot is reaped only if in_use is non-zero, the heartbeat is
// non-zero and below now, and now minus heartbeat is strictly greater than the timeout. The last
// case has an age of UINT64_MAX - 1 against a timeout of UINT64_MAX - 2, so the subtraction must
// be done in unsigned 64 bits without wrapping.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, Reaping,
    ::testing::Values(ReapCase{"exactly_the_timeout_keeps", 1000, 1, 1500, 500, false},
                      ReapCase{"one_past_the_timeout_reaps", 1000, 1, 1501, 500, true},
                      ReapCase{"unstamped_is_never_reaped", 0, 1, 1u << 30, 0, false},
                      ReapCase{"heartbeat_after_now_is_never_reaped", 2000, 1, 1500, 0, false},
                      ReapCase{"heartbeat_equal_to_now_is_kept", 1500, 1, 1500, 0, false},
                      ReapCase{"timeout_zero_reaps_anything_older", 1499, 1, 1500, 0, true},
                      ReapCase{"free_slot_is_left_alone", 1, 0, 1500, 0, false},
                      ReapCase{"full_range_difference_is_unsigned", 1, 1, UINT64_MAX,
                               UINT64_MAX - 2, true}),
    [](const ::testing::TestParamInfo<ReapCase>& info) { return info.param.name; });

// Heartbeats 100, 5000 and 200 seen at now 5000 are 4900, 0 and 4800 old. Two of them exceed the
// timeout of 1000, so one call frees slots 0 and 2 and counts the readers down from 3 to 1.
TEST(ReaderSlots, one_reaping_call_frees_every_stale_slot_and_counts_each_out) {
  GuardedRegion region(3, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim claims[3];
  for (ReaderClaim& claim : claims) ASSERT_TRUE(claim_reader_slot(region.view(), claim));
  region.slot(0).heartbeat = 100;
  region.slot(1).heartbeat = 5000;
  region.slot(2).heartbeat = 200;

  EXPECT_EQ(reap_stale_reader_slots(region.view(), 5000, 1000), 2U);
  EXPECT_EQ(connected(region), 1U);
  EXPECT_EQ(owned_reader_slot(region.view(), claims[0]), nullptr);
  EXPECT_NE(owned_reader_slot(region.view(), claims[1]), nullptr);
  EXPECT_EQ(owned_reader_slot(region.view(), claims[2]), nullptr);
}

// A count forced into the header, whether one more claim or a release follows, and the count
// expected afterwards.
struct CountCase {
  const char* name;
  std::uint32_t count_before;
  bool claim_instead_of_release;
  std::uint32_t count_after;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountLimits : public ::testing::TestWithParam<CountCase> {};

// The count is overwritten after one real claim, and then one more claim or release runs. The
// cases show the count saturates instead of wrapping: a release at 0 stays at 0, and a claim at
// UINT32_MAX stays there.
TEST_P(CountLimits, readers_connected_never_wraps) {
  const CountCase& c = GetParam();
  GuardedRegion region(2, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim claim;
  ASSERT_TRUE(claim_reader_slot(region.view(), claim));
  region.header().readers_connected = c.count_before;
  if (c.claim_instead_of_release) {
    ReaderClaim other;
    ASSERT_TRUE(claim_reader_slot(region.view(), other));
  } else {
    release_reader_slot(region.view(), claim);
  }
  EXPECT_EQ(connected(region), c.count_after);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CountLimits,
    ::testing::Values(CountCase{"release_at_zero_stays_zero", 0, false, 0},
                      CountCase{"release_counts_down", 5, false, 4},
                      CountCase{"claim_at_the_maximum_stays_there", UINT32_MAX, true, UINT32_MAX},
                      CountCase{"claim_counts_up", 5, true, 6}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

// A stamp writes the heartbeat and last_frame_seen only while the slot still holds the claim's id.
// Once the slot has been reaped, whether or not another reader has since claimed it, the stamp
// fails, writes nothing and resets the claim to kNoReaderIndex. On success the claim's own
// heartbeat copy is updated too.
TEST(ReaderSlots, a_stamp_lands_only_in_a_slot_that_is_still_the_claims) {
  struct Case {
    const char* name;
    bool reap_first;
    bool reclaim_by_another;
    bool expect_stamped;
  };
  const Case cases[] = {
      {"still held", false, false, true},
      {"reaped", true, false, false},
      {"reaped and claimed by another", true, true, false},
  };
  for (const Case& c : cases) {
    GuardedRegion region(1, 0);
    ASSERT_TRUE(region.ok());
    ReaderClaim claim;
    ASSERT_TRUE(claim_reader_slot(region.view(), claim));
    if (c.reap_first) {
      // With now at UINT64_MAX and a timeout of 0, any non-zero heartbeat counts as stale, so the
      // only slot is freed.
      ASSERT_EQ(reap_stale_reader_slots(region.view(), UINT64_MAX, 0), 1U);
    }
    ReaderClaim other;
    if (c.reclaim_by_another) {
      ASSERT_TRUE(claim_reader_slot(region.view(), other));
    }
    const ReaderSlot before = region.slot(0);

    const std::uint64_t frame_seq = 41;
    // Adding 7 to the current heartbeat makes a successful stamp visible as a change, and the
    // frame pointer supplies last_frame_seen.
    const bool stamped = stamp_reader_slot(region.view(), claim, before.heartbeat + 7, &frame_seq);

    EXPECT_EQ(stamped, c.expect_stamped) << c.name;
    const ReaderSlot& after = region.slot(0);
    if (c.expect_stamped) {
      EXPECT_EQ(after.heartbeat, before.heartbeat + 7) << c.name;
      EXPECT_EQ(after.last_frame_seen, frame_seq) << c.name;
      EXPECT_EQ(claim.heartbeat, after.heartbeat) << c.name;
    } else {
      EXPECT_EQ(after.reader_id, before.reader_id) << c.name;
      EXPECT_EQ(after.heartbeat, before.heartbeat) << c.name;
      EXPECT_EQ(after.last_frame_seen, before.last_frame_seen) << c.name;
      EXPECT_EQ(claim.index, kNoReaderIndex) << c.name;
    }
  }
}

// The view is cut to the static area plus two strides, so slots 2 and 3 hold a fake holder that
// every operation through the view must leave alone. Claims stop after two. The listing has two
// entries, and reaping frees only slot 0, whose heartbeat was set to 1.
TEST(ReaderSlots, slots_outside_the_view_are_never_touched) {
  GuardedRegion region(4, 4096);
  ASSERT_TRUE(region.ok());
  // The view ends after slot 1: slots 2 and 3 lie beyond it.
  const RegionView view = region.view_of(kStaticOffset + 2 * kReaderStride);
  for (std::uint32_t i = 2; i < 4; ++i) {
    region.slot(i).reader_id = 99;
    region.slot(i).heartbeat = 1;
    region.slot(i).in_use = 1;
  }
  ReaderClaim claims[3];
  EXPECT_TRUE(claim_reader_slot(view, claims[0]));
  EXPECT_TRUE(claim_reader_slot(view, claims[1]));
  EXPECT_FALSE(claim_reader_slot(view, claims[2]));
  EXPECT_EQ(read_reader_slots(view).size(), 2U);
  region.slot(0).heartbeat = 1;
  EXPECT_EQ(reap_stale_reader_slots(view, 1000, 0), 1U);
  EXPECT_EQ(region.slot(2).reader_id, 99U);
  EXPECT_EQ(region.slot(3).reader_id, 99U);

  // A claim naming index 3 with the fake holder's id 99 still isn't owned through the view, so
  // releasing it leaves slot 3 in use.
  ReaderClaim beyond{3, 99};
  EXPECT_EQ(owned_reader_slot(view, beyond), nullptr);
  release_reader_slot(view, beyond);
  EXPECT_EQ(region.slot(3).in_use, 1U);
}

// The header claims UINT32_MAX slots with stride 0. The slot count is then capped at the region
// size divided by sizeof(ReaderSlot), so listing cannot read past the mapping.
TEST(ReaderSlots, a_hostile_slot_count_is_bounded_by_what_the_view_can_hold) {
  GuardedRegion region(2, 4096);
  ASSERT_TRUE(region.ok());
  region.header().reader_slots = UINT32_MAX;
  region.header().reader_stride = 0;
  EXPECT_EQ(reader_slot_count(region.view()), region.size() / sizeof(ReaderSlot));
  EXPECT_EQ(read_reader_slots(region.view()).size(), region.size() / sizeof(ReaderSlot));
  ReaderClaim claims[2];
  EXPECT_TRUE(claim_reader_slot(region.view(), claims[0]));
  EXPECT_FALSE(claim_reader_slot(region.view(), claims[1]));
}

// Three views give nothing: a region built with no slots, a default view with no memory behind it,
// and a 64-byte view of the empty region. Every operation fails, lists nothing or reaps nothing,
// yet release still resets the claim it is handed, and the count stays 0.
TEST(ReaderSlots, without_slots_or_without_a_region_every_operation_gives_nothing) {
  GuardedRegion empty(0, 4096);
  ASSERT_TRUE(empty.ok());
  const RegionView views[] = {empty.view(), RegionView{}, empty.view_of(64)};
  for (const RegionView& view : views) {
    ReaderClaim claim;
    EXPECT_FALSE(claim_reader_slot(view, claim));
    EXPECT_TRUE(read_reader_slots(view).empty());
    EXPECT_EQ(reap_stale_reader_slots(view, UINT64_MAX, 0), 0U);
    ReaderClaim stale{0, 5};
    release_reader_slot(view, stale);
    EXPECT_EQ(stale.index, kNoReaderIndex);
    EXPECT_EQ(stale.id, 0U);
  }
  EXPECT_EQ(empty.header().readers_connected, 0U);
}

// The listing has one entry per slot in index order. Released slot 0 reads as zeros, slot 1 shows
// its id, the hand-set frame 77 and a non-zero heartbeat, and never-claimed slot 2 reads as free.
TEST(ReaderSlots, listing_shows_every_slot_in_index_order_free_ones_as_zeros) {
  GuardedRegion region(3, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim claims[2];
  ASSERT_TRUE(claim_reader_slot(region.view(), claims[0]));
  ASSERT_TRUE(claim_reader_slot(region.view(), claims[1]));
  region.slot(1).last_frame_seen = 77;
  release_reader_slot(region.view(), claims[0]);

  const std::vector<ReaderInfo> listing = read_reader_slots(region.view());
  ASSERT_EQ(listing.size(), 3U);
  EXPECT_FALSE(listing[0].in_use);
  EXPECT_EQ(listing[0].reader_id, 0U);
  EXPECT_EQ(listing[0].heartbeat, 0U);
  EXPECT_TRUE(listing[1].in_use);
  EXPECT_EQ(listing[1].reader_id, claims[1].id);
  EXPECT_EQ(listing[1].last_frame_seen, 77U);
  EXPECT_NE(listing[1].heartbeat, 0U);
  EXPECT_FALSE(listing[2].in_use);
}

// Three of four slots are held up front, so in every round eight threads race for slot 3. Exactly
// one must win, with index 3 and its id in the slot. The winner releases, so each round starts
// from the same state and the count ends back at 3.
TEST(ReaderSlotsConcurrency, threads_racing_for_the_last_free_slot_leave_exactly_one_winner) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  GuardedRegion region(4, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim holders[3];
  for (ReaderClaim& holder : holders) ASSERT_TRUE(claim_reader_slot(region.view(), holder));

  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> arrived{0};
    std::vector<ReaderClaim> claims(kThreads);
    // A vector of char rather than vector<bool>, so each thread writes its own byte instead of a
    // shared packed word.
    std::vector<char> won(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        arrive_and_wait(arrived, kThreads);
        won[t] = claim_reader_slot(region.view(), claims[t]);
      });
    }
    for (std::thread& thread : threads) thread.join();

    int winners = 0;
    for (int t = 0; t < kThreads; ++t) {
      if (!won[t]) continue;
      ++winners;
      EXPECT_EQ(claims[t].index, 3U);
      EXPECT_EQ(region.slot(3).reader_id, claims[t].id);
      release_reader_slot(region.view(), claims[t]);
    }
    ASSERT_EQ(winners, 1) << "round " << round;
  }
  EXPECT_EQ(connected(region), 3U);
}

// Forked children racing on one anonymous shared mapping; region_processes_test
// races separate processes over a named region on every system.
#ifndef _WIN32
TEST(ReaderSlotsConcurrency, processes_racing_for_the_last_free_slot_leave_exactly_one_winner) {
  // The forked children share the mapping with the parent. Each child spins until the parent
  // raises the start word, claims once and exits with 1 on a win. Summing the exit statuses counts
  // the winners. The winner never releases, so all four slots stay held and the count is 4.
  constexpr int kProcesses = 6;
  GuardedRegion region(4, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim holders[3];
  for (ReaderClaim& holder : holders) ASSERT_TRUE(claim_reader_slot(region.view(), holder));
  // Children wait on this shared word so that they claim together.
  std::uint32_t& start = region.header().publications;

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      while (load_acquire(start) == 0) sched_yield();
      ReaderClaim claim;
      // _exit ends the child without running atexit handlers or gtest's teardown, so only the
      // parent reports results.
      _exit(claim_reader_slot(region.view(), claim) ? 1 : 0);
    }
    children.push_back(pid);
  }
  // The release store pairs with the children's acquire loads; it is set only after every child
  // has been forked.
  store_release(start, 1U);
  int winners = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    winners += WEXITSTATUS(status);
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(connected(region), 4U);
  EXPECT_EQ(held_slots(region, 4), 4U);
}
#endif

// Eight clients share six slots. Each claims and releases 3000 times, keeping its slot on every
// third iteration, and claims that fail because the table is full are ignored. Meanwhile a reaper
// with timeout 0 frees any slot stamped before now and samples the count. Afterwards the count
// must equal the held slots, and after the final releases both must be 0.
TEST(ReaderSlotsConcurrency, claims_releases_and_reaping_keep_the_count_equal_to_the_held_slots) {
  constexpr std::uint32_t kSlots = 6;
  constexpr int kClients = 8;
  constexpr int kIterations = 3000;
  GuardedRegion region(kSlots, 4096);
  ASSERT_TRUE(region.ok());

  std::atomic<int> arrived{0};
  std::atomic<int> clients_done{0};
  std::atomic<std::uint32_t> highest_count{0};
  std::vector<ReaderClaim> final_claims(kClients);
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      arrive_and_wait(arrived, kClients + 1);
      ReaderClaim claim;
      for (int i = 0; i < kIterations; ++i) {
        claim_reader_slot(region.view(), claim);
        if (i % 3 != 0) release_reader_slot(region.view(), claim);
      }
      // Some clients end holding a slot, unless it is reaped meanwhile.
      claim_reader_slot(region.view(), claim);
      final_claims[t] = claim;
      clients_done.fetch_add(1);
    });
  }
  threads.emplace_back([&] {
    arrive_and_wait(arrived, kClients + 1);
    while (clients_done.load() < kClients) {
      reap_stale_reader_slots(region.view(), now_ns(), 0);
      const std::uint32_t count = connected(region);
      // Only the reaper thread writes highest_count, so the separate load and store cannot lose an
      // update.
      if (count > highest_count.load()) highest_count.store(count);
    }
  });
  for (std::thread& thread : threads) thread.join();

  // Each clearer may sit between freeing a slot and counting it out.
  EXPECT_LE(highest_count.load(), kSlots + kClients + 1);
  EXPECT_EQ(connected(region), held_slots(region, kSlots));
  for (ReaderClaim& claim : final_claims) release_reader_slot(region.view(), claim);
  EXPECT_EQ(connected(region), held_slots(region, kSlots));
  EXPECT_EQ(connected(region), 0U);
}

// The window between a holder's ownership check and its stamp is a few
// instructions wide, so the race runs many short rounds.
TEST(ReaderSlotsConcurrency, stamps_racing_with_reaping_never_leave_a_freed_slot_stamped) {
  // Two clients over two slots stamp the current time and frame i + 1 on each iteration, and claim
  // again whenever the stamp fails. A reaper with now at UINT64_MAX and timeout 0 frees every
  // stamped slot as fast as it can. After the clients release and the reaper stops, every field of
  // every slot and the count must be 0, so no losing stamp wrote into a freed slot.
  constexpr std::uint32_t kSlots = 2;
  constexpr int kClients = 2;
  constexpr int kRounds = 20;
  constexpr int kIterations = 100000;
  for (int round = 0; round < kRounds; ++round) {
    GuardedRegion region(kSlots, 0);
    ASSERT_TRUE(region.ok());
    std::atomic<int> arrived{0};
    std::atomic<int> clients_done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
      threads.emplace_back([&] {
        arrive_and_wait(arrived, kClients + 1);
        ReaderClaim claim;
        for (int i = 0; i < kIterations; ++i) {
          const std::uint64_t frame_seq = static_cast<std::uint64_t>(i) + 1;
          if (!stamp_reader_slot(region.view(), claim, now_ns(), &frame_seq)) {
            claim_reader_slot(region.view(), claim);
          }
        }
        release_reader_slot(region.view(), claim);
        clients_done.fetch_add(1);
      });
    }
    threads.emplace_back([&] {
      arrive_and_wait(arrived, kClients + 1);
      while (clients_done.load() < kClients) reap_stale_reader_slots(region.view(), UINT64_MAX, 0);
    });
    for (std::thread& thread : threads) thread.join();

    ASSERT_EQ(connected(region), 0U) << "round " << round;
    for (std::uint32_t i = 0; i < kSlots; ++i) {
      const ReaderSlot& slot = region.slot(i);
      ASSERT_EQ(slot.reader_id, 0U) << "round " << round << " slot " << i;
      ASSERT_EQ(slot.heartbeat, 0U) << "round " << round << " slot " << i;
      ASSERT_EQ(slot.last_frame_seen, 0U) << "round " << round << " slot " << i;
      ASSERT_EQ(slot.in_use, 0U) << "round " << round << " slot " << i;
    }
  }
}

#ifndef _WIN32
// One region seen through two mappings of the same memory. The stamping
// client's mapping can be made read-only, so that its first write into the
// region traps; the trap handler then plays what other processes do in that
// instant, through the other mapping, and lets the write go on.
class InterleavedRegion {
 public:
  // Size of the memory object and of both mappings; each view covers the same kBytes.
  static constexpr std::uint64_t kBytes = 4096;

  // Maps one memory object twice as shared memory, then closes the descriptor; the mappings keep
  // the memory alive. It writes a header describing a single reader slot at kStaticOffset through
  // the others_ mapping. If any step fails, a pointer stays null and ok() reports false.
  InterleavedRegion() {
    const int fd = memfd_create("interleaved-region", MFD_CLOEXEC);
    if (fd < 0) return;
    if (ftruncate(fd, kBytes) == 0) {
      others_ = map(fd);
      client_ = map(fd);
    }
    close(fd);
    if (others_ == nullptr || client_ == nullptr) return;
    auto& header = *reinterpret_cast<RegionHeader*>(others_);
    header.magic = kRegionMagic;
    header.version_major = kVersionMajor;
    header.version_minor = kVersionMinor;
    header.endian_tag = kEndianTag;
    header.reader_slots = 1;
    header.reader_stride = kReaderStride;
    header.readers_offset = kStaticOffset;
  }
  ~InterleavedRegion() {
    if (others_ != nullptr) munmap(others_, kBytes);
    if (client_ != nullptr) munmap(client_, kBytes);
  }

  bool ok() const { return others_ != nullptr && client_ != nullptr; }
  RegionView others_view() const { return {others_, kBytes}; }
  RegionView client_view() const { return {client_, kBytes}; }
  // Reads the one slot through others_, which is never protected, so checks after the race cannot
  // trap.
  const ReaderSlot& slot() const { return *reinterpret_cast<ReaderSlot*>(others_ + kStaticOffset); }

  // Runs `meanwhile` at the client's first write through its mapping.
  bool trap_next_client_write(std::function<void()> meanwhile) {
    meanwhile_ = std::move(meanwhile);
    // A static pointer, since a signal handler receives no user data; only one instance can be
    // trapping at a time.
    active_ = this;
    struct sigaction action{};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // The handler is installed before write access is removed, so the client's first write finds
    // it in place.
    return sigaction(SIGSEGV, &action, &previous_) == 0 &&
           mprotect(client_, kBytes, PROT_READ) == 0;
  }
  bool trapped() const { return trapped_; }
  // Restores write access and the handler that was replaced; run it even if no trap fired.
  void stop_trapping() {
    mprotect(client_, kBytes, PROT_READ | PROT_WRITE);
    sigaction(SIGSEGV, &previous_, nullptr);
    active_ = nullptr;
  }

 private:
  static std::uint8_t* map(int fd) {
    void* mapped = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
  }

  // Any fault outside the client mapping aborts instead of being swallowed. Otherwise write access
  // is restored first, so the faulting write goes through when the handler returns and the
  // instruction runs again. Because the whole mapping becomes writable, only the first write
  // traps. The `meanwhile` work runs before that write lands, through the writable others mapping.
  static void on_fault(int, siginfo_t* info, void*) {
    InterleavedRegion* self = active_;
    const auto* address = static_cast<std::uint8_t*>(info->si_addr);
    if (self == nullptr || address < self->client_ || address >= self->client_ + kBytes) {
      std::abort();
    }
    mprotect(self->client_, kBytes, PROT_READ | PROT_WRITE);
    self->trapped_ = true;
    self->meanwhile_();
  }

  static inline InterleavedRegion* active_ = nullptr;
  std::uint8_t* others_ = nullptr;
  std::uint8_t* client_ = nullptr;
  std::function<void()> meanwhile_;
  bool trapped_ = false;
  // Handler displaced by trap_next_client_write, put back by stop_trapping.
  struct sigaction previous_{};
};

// A client stamps frame 41 just as the server reaps its slot and another
// client claims it and stamps the same frame. Whatever the order, the new
// holder's slot keeps the new holder's values.
TEST(ReaderSlots, a_stamp_racing_with_reaping_and_reclaiming_never_touches_the_new_holders_slot) {
  InterleavedRegion region;
  ASSERT_TRUE(region.ok());
  ReaderClaim late;
  // The late holder claims the only slot through the others view. Its stamp then runs through the
  // client view, where reads work and its first write into the region traps.
  ASSERT_TRUE(claim_reader_slot(region.others_view(), late));
  ReaderClaim next;
  const std::uint64_t frame_seq = 41;
  // Inside the trap, the slot is reaped and claimed by `next`, which stamps frame 41 before the
  // late stamp's interrupted write resumes.
  ASSERT_TRUE(region.trap_next_client_write([&] {
    reap_stale_reader_slots(region.others_view(), UINT64_MAX, 0);
    if (claim_reader_slot(region.others_view(), next)) {
      stamp_reader_slot(region.others_view(), next, next.heartbeat + 1, &frame_seq);
    }
  }));
  const bool stamped =
      stamp_reader_slot(region.client_view(), late, late.heartbeat + 1, &frame_seq);
  region.stop_trapping();

  ASSERT_TRUE(region.trapped());
  // Without a successful second claim inside the trap, the race under test would not have
  // happened.
  ASSERT_NE(next.id, 0U) << "the slot was reaped and claimed again";
  EXPECT_FALSE(stamped);
  EXPECT_EQ(late.index, kNoReaderIndex);
  EXPECT_EQ(region.slot().reader_id, next.id);
  EXPECT_EQ(region.slot().heartbeat, next.heartbeat);
  // Both stamps carry frame 41, so this check catches a late write that changes or clears the
  // field. The heartbeat check above catches one that rewrites the heartbeat.
  EXPECT_EQ(region.slot().last_frame_seen, frame_seq)
      << "the late stamp wiped the new holder's frame";
  EXPECT_EQ(region.slot().in_use, 1U);
}
#endif

}  // namespace
}  // namespace vorn
