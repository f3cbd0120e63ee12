// What every platform layer's named mappings must do, written once and run
// against each system: sharing, lifetime, refusals and kept views, with the
// second processes real ones (copies of this program, started by ProgramCopy).
// Whether a name still exists is asked of the system directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/shared_mapping.h"
#include "support/mapping_patterns.h"
#include "support/program_copy.h"
#include "support/region_names.h"

namespace vorn {
namespace {

using testing::all_zero;
using testing::fill;
using testing::holds_pattern;
using testing::is_empty;
using testing::kOpenBytes;
using testing::kPage;
using testing::pattern_byte;
using testing::ProgramCopy;
using testing::region_file_exists;

// Three pages, so the child can write the last one while the first two keep the creator's pattern.
constexpr std::uint64_t kRegionBytes = 3 * kPage;

using MappingConformance = testing::RegionTest<>;

// Opens the region, checks the creator's pattern (seed 1) over all of it,
// writes its own (seed 2) into the last page and reports, then waits to be
// told to let go.
VORN_CHILD_ENTRY(open_check_and_write) {
  SharedMapping m;
  // Each failing step returns its own code, so the parent's wait() shows which step failed. The
  // child opens at kOpenBytes and then remaps to the full size, the same two steps the in-process
  // test checks.
  if (!m.open(argument, kOpenBytes) || !m.remap(kRegionBytes)) return 1;
  if (!holds_pattern(m.base(), kRegionBytes, 1)) return 2;
  fill(m.base() + 2 * kPage, kPage, 2);
  // The signal tells the parent that the last page is written. Waiting afterwards keeps the
  // mapping alive until the parent has checked it.
  if (!link.signal()) return 3;
  link.await_signal();
  return 0;
}

// Creates a one-page region with the pattern of seed 3 and holds it until told
// to let go.
VORN_CHILD_ENTRY(create_and_hold) {
  SharedMapping m;
  // A one-page object, smaller than what the refusal tests later ask of it.
  if (!m.create(argument, kPage)) return 1;
  fill(m.base(), kPage, 3);
  if (!link.signal()) return 2;
  link.await_signal();
  return 0;
}

// Opens the region, reports, and lets go when told, reporting again.
VORN_CHILD_ENTRY(open_then_release_when_told) {
  SharedMapping mine;
  if (!mine.open(argument, kOpenBytes)) return 1;
  // The second signal reports that the release has happened, so the parent can check the name as
  // soon as it arrives.
  if (!link.signal() || !link.await_signal()) return 2;
  mine.release();
  return link.signal() ? 0 : 3;
}

// Creates the region and exits without releasing it.
VORN_CHILD_ENTRY(create_and_exit_holding) {
  // The SharedMapping is reached only through a pointer that is never deleted, so neither
  // std::exit nor static destruction releases it.
  static SharedMapping* const never_destroyed = new SharedMapping;
  if (!never_destroyed->create(argument, kPage)) return 1;
  // Confirming that the name exists before exiting gives the parent's later absence check its
  // meaning.
  if (!region_file_exists(argument)) return 2;
  std::exit(0);
}

TEST_F(MappingConformance, open_sees_the_creators_bytes_and_remap_reaches_the_rest) {
  const auto name = region_name();
  SharedMapping creator;
  // A fresh creation reads as zeros. Filling it with seed 11 afterwards lets the opener show that
  // it sees the creator's bytes.
  ASSERT_TRUE(creator.create(name, 3 * kPage));
  EXPECT_EQ(creator.size(), 3 * kPage);
  EXPECT_TRUE(all_zero(creator.base(), 3 * kPage));
  fill(creator.base(), 3 * kPage, 11);

  SharedMapping opener;
  ASSERT_TRUE(opener.open(name, kOpenBytes));
  EXPECT_EQ(opener.size(), kOpenBytes);
  EXPECT_TRUE(holds_pattern(opener.base(), kOpenBytes, 11));
  ASSERT_TRUE(opener.remap(3 * kPage));
  EXPECT_EQ(opener.size(), 3 * kPage);
  EXPECT_TRUE(holds_pattern(opener.base(), 3 * kPage, 11));

  const std::uint64_t last = 3 * kPage - 1;
  // A write through the opener shows up through the creator, so both map the same memory.
  opener.base()[last] = static_cast<std::uint8_t>(creator.base()[last] + 1);
  EXPECT_EQ(creator.base()[last], static_cast<std::uint8_t>(pattern_byte(last, 11) + 1));
}

TEST_F(MappingConformance, another_process_opens_the_creators_bytes_and_writes_back) {
  const auto name = region_name();
  SharedMapping creator;
  ASSERT_TRUE(creator.create(name, kRegionBytes));
  EXPECT_TRUE(all_zero(creator.base(), kRegionBytes));
  fill(creator.base(), kRegionBytes, 1);

  // Order matters: wait for the child's signal before checking its writes, then signal it to let
  // go, then require exit code 0.
  ProgramCopy child("open_check_and_write", name);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.link().await_signal());
  EXPECT_TRUE(holds_pattern(creator.base(), 2 * kPage, 1));
  EXPECT_TRUE(holds_pattern(creator.base() + 2 * kPage, kPage, 2));
  ASSERT_TRUE(child.link().signal());
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(MappingConformance, failed_open_of_a_missing_name_leaves_the_mapping_empty) {
  const auto earlier = region_name();
  const auto missing = region_name();
  SharedMapping m;
  ASSERT_TRUE(m.create(earlier, kPage));
  // The failed open first let go of the earlier region, and since the mapping was its only holder,
  // that name vanished too.
  EXPECT_FALSE(m.open(missing, kOpenBytes));
  EXPECT_TRUE(is_empty(m));
  EXPECT_FALSE(region_file_exists(missing));
  EXPECT_FALSE(region_file_exists(earlier)) << "open lets go of what the mapping held before";
}

TEST_F(MappingConformance, remap_without_a_handle_fails_and_changes_nothing) {
  SharedMapping never_used;
  EXPECT_FALSE(never_used.remap(kPage));
  EXPECT_TRUE(is_empty(never_used));

  SharedMapping released;
  ASSERT_TRUE(released.create(region_name(), kPage));
  // A second release is harmless, and remap after a release has no handle left to map.
  released.release();
  released.release();
  EXPECT_FALSE(released.remap(kPage));
  EXPECT_TRUE(is_empty(released));
}

TEST_F(MappingConformance, remap_beyond_the_object_fails_but_keeps_the_handle) {
  // Zero, one byte past the object and 2^40 are all refused; a fresh region for each size keeps
  // the cases independent.
  for (const std::uint64_t bad_size : {std::uint64_t{0}, 2 * kPage + 1, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(bad_size);
    SharedMapping m;
    ASSERT_TRUE(m.create(region_name(), 2 * kPage));
    fill(m.base(), 2 * kPage, 3);
    // A failed remap leaves no view but keeps the handle, so a later remap to a valid size reaches
    // the same bytes again.
    EXPECT_FALSE(m.remap(bad_size));
    EXPECT_EQ(m.base(), nullptr);
    EXPECT_EQ(m.size(), 0u);
    EXPECT_TRUE(m.has_handle());
    ASSERT_TRUE(m.remap(2 * kPage));
    EXPECT_TRUE(holds_pattern(m.base(), 2 * kPage, 3));
  }
}

TEST_F(MappingConformance, create_refuses_an_empty_region) {
  const auto name = region_name();
  SharedMapping m;
  EXPECT_FALSE(m.create(name, 0));
  EXPECT_TRUE(is_empty(m));
  EXPECT_FALSE(region_file_exists(name));
}

TEST_F(MappingConformance, open_succeeds_after_the_creator_released_while_another_holder_remains) {
  const auto name = region_name();
  SharedMapping creator;
  SharedMapping holder;
  ASSERT_TRUE(creator.create(name, kPage));
  fill(creator.base(), kOpenBytes, 9);
  // The holder keeps the name alive after its creator lets go. The name then lives on until the
  // last of the three holders releases.
  ASSERT_TRUE(holder.open(name, kOpenBytes));
  creator.release();

  SharedMapping late;
  ASSERT_TRUE(late.open(name, kOpenBytes));
  EXPECT_TRUE(holds_pattern(late.base(), kOpenBytes, 9));
  holder.release();
  EXPECT_TRUE(region_file_exists(name));
  late.release();
  EXPECT_FALSE(region_file_exists(name));
}

TEST_F(MappingConformance, create_over_a_live_name_reuses_its_memory_only_when_large_enough) {
  struct Case {
    std::uint64_t requested;
    bool reused;
  };
  // 2 * kPage + 1 is the first size larger than the existing object, which is where reuse stops.
  for (const Case c : {Case{kPage, true}, Case{2 * kPage, true}, Case{2 * kPage + 1, false}}) {
    SCOPED_TRACE(c.requested);
    const auto name = region_name();
    SharedMapping first;
    ASSERT_TRUE(first.create(name, 2 * kPage));
    fill(first.base(), 2 * kPage, 21);

    SharedMapping second;
    // A reused create keeps the old contents and shares the memory: a write through second is seen
    // through first.
    ASSERT_EQ(second.create(name, c.requested), c.reused);
    if (c.reused) {
      EXPECT_EQ(second.size(), c.requested);
      EXPECT_TRUE(holds_pattern(second.base(), c.requested, 21));
      second.base()[0] = static_cast<std::uint8_t>(first.base()[0] + 1);
      EXPECT_EQ(first.base()[0], static_cast<std::uint8_t>(pattern_byte(0, 21) + 1));
    } else {
      EXPECT_TRUE(is_empty(second));
      EXPECT_TRUE(holds_pattern(first.base(), 2 * kPage, 21));
    }
    // After first releases, the name exists only if second still holds it.
    first.release();
    EXPECT_EQ(region_file_exists(name), c.reused) << "the name lives while the second holds it";
  }
}

TEST_F(MappingConformance, create_over_a_name_live_in_another_process_hands_back_its_memory) {
  const auto name = region_name();
  ProgramCopy holder("create_and_hold", name);
  ASSERT_TRUE(holder.link().await_signal());

  SharedMapping again;
  // Even across processes, create over a live name returns its seed-3 contents. Asking 4 pages of
  // a one-page object fails and leaves the mapping empty.
  ASSERT_TRUE(again.create(name, kPage));
  EXPECT_TRUE(holds_pattern(again.base(), kPage, 3)) << "the old contents, not fresh zeros";
  SharedMapping larger;
  EXPECT_FALSE(larger.create(name, 4 * kPage));
  EXPECT_TRUE(is_empty(larger));
  ASSERT_TRUE(holder.link().signal());
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(MappingConformance, an_object_smaller_than_asked_is_refused_without_a_fault) {
  const auto name = region_name();
  ProgramCopy holder("create_and_hold", name);
  ASSERT_TRUE(holder.link().await_signal());

  SharedMapping opener;
  ASSERT_TRUE(opener.open(name, kOpenBytes));
  // Remapping 4 pages over a one-page object must return false; reaching the next line shows that
  // it did not fault.
  EXPECT_FALSE(opener.remap(4 * kPage));
  EXPECT_EQ(opener.base(), nullptr);
  EXPECT_TRUE(opener.has_handle()) << "a failed remap keeps the handle";
  EXPECT_TRUE(opener.remap(kPage));
  EXPECT_TRUE(holds_pattern(opener.base(), kPage, 3));

  SharedMapping too_far;
  // open applies the same bound, so asking 2 pages of a one-page object fails at once.
  EXPECT_FALSE(too_far.open(name, 2 * kPage));
  EXPECT_TRUE(is_empty(too_far));
  ASSERT_TRUE(holder.link().signal());
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(MappingConformance, name_lives_until_the_last_holder_in_any_process_releases) {
  for (const bool child_releases_last : {true, false}) {
    SCOPED_TRACE(child_releases_last ? "child releases last" : "parent releases last");
    const auto name = region_name();
    SharedMapping parent;
    ASSERT_TRUE(parent.create(name, kPage));
    ProgramCopy child("open_then_release_when_told", name);
    ASSERT_TRUE(child.link().await_signal());
    // Whichever process releases last removes the name. The child's second signal confirms its
    // release before the name is checked.
    if (child_releases_last) {
      parent.release();
      EXPECT_TRUE(region_file_exists(name));
      ASSERT_TRUE(child.link().signal());
      ASSERT_TRUE(child.link().await_signal());
      EXPECT_FALSE(region_file_exists(name));
    } else {
      ASSERT_TRUE(child.link().signal());
      ASSERT_TRUE(child.link().await_signal());
      EXPECT_TRUE(region_file_exists(name));
      parent.release();
      EXPECT_FALSE(region_file_exists(name));
    }
    EXPECT_EQ(child.wait(), 0);
  }
}

TEST_F(MappingConformance, holder_that_exits_normally_without_releasing_leaves_nothing) {
  const auto name = region_name();
  ProgramCopy child("create_and_exit_holding", name);
  // Exit code 0 shows the child saw its own name before exiting; after the exit nothing is left.
  EXPECT_EQ(child.wait(), 0);
  EXPECT_FALSE(region_file_exists(name));
}

TEST_F(MappingConformance, keepalive_keeps_the_old_view_usable_after_remap_and_release) {
  for (const bool by_release : {false, true}) {
    SCOPED_TRACE(by_release ? "release" : "remap");
    const auto name = region_name();
    SharedMapping owner;
    SharedMapping witness;
    ASSERT_TRUE(owner.create(name, 2 * kPage));
    // witness creates over the same name and so reuses its memory. That lets it show whether
    // writes through the old view still reach the region.
    ASSERT_TRUE(witness.create(name, 2 * kPage));
    fill(owner.base(), 2 * kPage, 40);

    // The keepalive points at the current base and keeps that view mapped past owner's remap or
    // release.
    std::shared_ptr<void> keepalive = owner.view_keepalive();
    std::uint8_t* const kept = owner.base();
    ASSERT_EQ(keepalive.get(), kept);
    if (by_release) {
      owner.release();
      EXPECT_EQ(owner.view_keepalive(), nullptr);
    } else {
      ASSERT_TRUE(owner.remap(kPage));
    }

    // The kept view still holds the pattern, and a write to its last byte reaches the witness.
    EXPECT_TRUE(holds_pattern(kept, 2 * kPage, 40));
    kept[2 * kPage - 1] = static_cast<std::uint8_t>(pattern_byte(2 * kPage - 1, 40) + 1);
    EXPECT_EQ(witness.base()[2 * kPage - 1], kept[2 * kPage - 1]);

    // Once every holder has released, the name is gone but the kept view stays readable. The last
    // byte is left out of the check because it was changed above.
    owner.release();
    witness.release();
    EXPECT_FALSE(region_file_exists(name)) << "a keepalive holds the memory, not the name";
    EXPECT_TRUE(holds_pattern(kept, 2 * kPage - 1, 40));
  }
}

TEST_F(MappingConformance, detaching_release_leaves_kept_views_usable_but_cut_off_from_the_region) {
  const auto name = region_name();
  SharedMapping owner;
  SharedMapping witness;
  ASSERT_TRUE(owner.create(name, 2 * kPage));
  ASSERT_TRUE(witness.create(name, 2 * kPage));
  fill(owner.base(), 2 * kPage, 41);

  std::shared_ptr<void> keepalive = owner.view_keepalive();
  auto* const kept = static_cast<std::uint8_t*>(keepalive.get());
  // The handle and the owner's keepalive are dropped while the kept view lives on, now cut off
  // from the region.
  owner.release_detaching_views();
  EXPECT_EQ(owner.view_keepalive(), nullptr);
  EXPECT_FALSE(owner.has_handle());

  // Writes to both ends of the kept view remain readable in it yet never reach the witness.
  kept[0] = 0xAB;
  kept[2 * kPage - 1] = 0xCD;
  EXPECT_EQ(kept[2 * kPage - 1], 0xCD);
  EXPECT_TRUE(holds_pattern(witness.base(), 2 * kPage, 41)) << "no write reaches the region";

  // A new creation that reuses the memory is not reached either.
  ASSERT_TRUE(owner.create(name, 2 * kPage));
  kept[kPage] = 0xEF;
  EXPECT_TRUE(holds_pattern(owner.base(), 2 * kPage, 41));
  owner.release();
  witness.release();
  // The kept view is freed only here, after every holder of the region has released.
  keepalive.reset();
}

TEST_F(MappingConformance, detaching_release_without_kept_views_is_a_release) {
  const auto name = region_name();
  SharedMapping owner;
  SharedMapping witness;
  ASSERT_TRUE(owner.create(name, kPage));
  ASSERT_TRUE(witness.open(name, kPage));
  // With no keepalive outstanding, this behaves as a plain release, and the second call finds
  // nothing left to release.
  owner.release_detaching_views();
  owner.release_detaching_views();
  EXPECT_EQ(owner.base(), nullptr);
  EXPECT_TRUE(region_file_exists(name)) << "the witness still holds the name";
  witness.release();
  EXPECT_FALSE(region_file_exists(name));
}

}  // namespace
}  // namespace vorn
