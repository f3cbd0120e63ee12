#include "region/platform/shared_mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "region_names.h"

namespace vorn {
namespace {

using testing::ChildProcess;
using testing::Link;
using testing::region_file;
using testing::region_file_exists;

constexpr std::uint64_t kPage = 4096;
// What an opener maps before it knows the object's real size.
constexpr std::uint64_t kOpenBytes = 128;

std::uint8_t pattern_byte(std::uint64_t i, std::uint8_t seed) {
  return static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
}

void fill(std::uint8_t* bytes, std::uint64_t n, std::uint8_t seed) {
  for (std::uint64_t i = 0; i < n; ++i) bytes[i] = pattern_byte(i, seed);
}

bool holds_pattern(const std::uint8_t* bytes, std::uint64_t n, std::uint8_t seed) {
  for (std::uint64_t i = 0; i < n; ++i) {
    if (bytes[i] != pattern_byte(i, seed)) return false;
  }
  return true;
}

bool all_zero(const std::uint8_t* bytes, std::uint64_t n) {
  return std::all_of(bytes, bytes + n, [](std::uint8_t b) { return b == 0; });
}

bool is_empty(const SharedMapping& m) {
  return m.base() == nullptr && m.size() == 0 && !m.has_handle();
}

using SharedMappingTest = testing::RegionTest<>;

TEST_F(SharedMappingTest, open_sees_the_creators_bytes_and_remap_reaches_the_rest) {
  const auto name = region_name();
  SharedMapping creator;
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
  opener.base()[last] = static_cast<std::uint8_t>(creator.base()[last] + 1);
  EXPECT_EQ(creator.base()[last], static_cast<std::uint8_t>(pattern_byte(last, 11) + 1));
}

TEST_F(SharedMappingTest, failed_open_of_a_missing_name_leaves_the_mapping_empty) {
  const auto earlier = region_name();
  const auto missing = region_name();
  SharedMapping m;
  ASSERT_TRUE(m.create(earlier, kPage));
  EXPECT_FALSE(m.open(missing, kOpenBytes));
  EXPECT_TRUE(is_empty(m));
  EXPECT_FALSE(region_file_exists(missing));
  EXPECT_FALSE(region_file_exists(earlier)) << "open lets go of what the mapping held before";
}

TEST_F(SharedMappingTest, remap_without_a_handle_fails_and_changes_nothing) {
  SharedMapping never_used;
  EXPECT_FALSE(never_used.remap(kPage));
  EXPECT_TRUE(is_empty(never_used));

  SharedMapping released;
  ASSERT_TRUE(released.create(region_name(), kPage));
  released.release();
  released.release();
  EXPECT_FALSE(released.remap(kPage));
  EXPECT_TRUE(is_empty(released));
}

TEST_F(SharedMappingTest, remap_beyond_the_object_fails_but_keeps_the_handle) {
  for (const std::uint64_t bad_size : {std::uint64_t{0}, 2 * kPage + 1, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(bad_size);
    SharedMapping m;
    ASSERT_TRUE(m.create(region_name(), 2 * kPage));
    fill(m.base(), 2 * kPage, 3);
    EXPECT_FALSE(m.remap(bad_size));
    EXPECT_EQ(m.base(), nullptr);
    EXPECT_EQ(m.size(), 0u);
    EXPECT_TRUE(m.has_handle());
    ASSERT_TRUE(m.remap(2 * kPage));
    EXPECT_TRUE(holds_pattern(m.base(), 2 * kPage, 3));
  }
}

TEST_F(SharedMappingTest, open_refuses_a_region_smaller_than_its_first_view) {
  struct Case {
    std::uint64_t region_size;
    bool opens;
  };
  for (const Case c : {Case{1, false}, Case{kOpenBytes - 1, false}, Case{kOpenBytes, true}}) {
    SCOPED_TRACE(c.region_size);
    const auto name = region_name();
    SharedMapping creator;
    ASSERT_TRUE(creator.create(name, c.region_size));
    SharedMapping opener;
    EXPECT_EQ(opener.open(name, kOpenBytes), c.opens);
    EXPECT_EQ(is_empty(opener), !c.opens);
  }
}

TEST_F(SharedMappingTest, create_refuses_an_empty_region) {
  const auto name = region_name();
  SharedMapping m;
  EXPECT_FALSE(m.create(name, 0));
  EXPECT_TRUE(is_empty(m));
  EXPECT_FALSE(region_file_exists(name));
}

TEST_F(SharedMappingTest, open_succeeds_after_the_creator_released_while_another_holder_remains) {
  const auto name = region_name();
  SharedMapping creator;
  SharedMapping holder;
  ASSERT_TRUE(creator.create(name, kPage));
  fill(creator.base(), kOpenBytes, 9);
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

TEST_F(SharedMappingTest, create_over_a_live_name_reuses_its_memory_only_when_large_enough) {
  struct Case {
    std::uint64_t requested;
    bool reused;
  };
  for (const Case c : {Case{kPage, true}, Case{2 * kPage, true}, Case{2 * kPage + 1, false}}) {
    SCOPED_TRACE(c.requested);
    const auto name = region_name();
    SharedMapping first;
    ASSERT_TRUE(first.create(name, 2 * kPage));
    fill(first.base(), 2 * kPage, 21);

    SharedMapping second;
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
    first.release();
    EXPECT_EQ(region_file_exists(name), c.reused) << "the name lives while the second holds it";
  }
}

TEST_F(SharedMappingTest, name_lives_until_the_last_holder_in_any_process_releases) {
  for (const bool child_releases_last : {true, false}) {
    SCOPED_TRACE(child_releases_last ? "child releases last" : "parent releases last");
    const auto name = region_name();
    SharedMapping parent;
    ASSERT_TRUE(parent.create(name, kPage));
    ChildProcess child([&](const Link& link) {
      SharedMapping mine;
      if (!mine.open(name, kOpenBytes)) return 1;
      if (!link.signal() || !link.await_signal()) return 2;
      mine.release();
      return link.signal() ? 0 : 3;
    });
    ASSERT_TRUE(child.link().await_signal());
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

// Recognises the objects that the tests below fill with pattern 77.
bool filled_with_77(const std::uint8_t* first_bytes, std::size_t length) {
  return length >= 2 && first_bytes[0] == pattern_byte(0, 77) &&
         first_bytes[1] == pattern_byte(1, 77);
}

bool never_ours(const std::uint8_t*, std::size_t) { return false; }

// A holder killed with SIGKILL leaves an orphan: an open treats it as absent
// and leaves it; only a creation that recognises it removes it.
TEST_F(SharedMappingTest,
       orphan_of_a_killed_holder_is_removed_only_by_a_creation_that_recognises_it) {
  enum class Later { open, create_recognising, create_not_recognising, create_without_test };
  for (const Later later : {Later::open, Later::create_recognising, Later::create_not_recognising,
                            Later::create_without_test}) {
    SCOPED_TRACE(static_cast<int>(later));
    const auto name = region_name();
    ChildProcess child([&](const Link& link) {
      SharedMapping m;
      if (!m.create(name, kPage)) return 1;
      fill(m.base(), kPage, 77);
      link.signal();
      link.await_signal();
      return 0;
    });
    ASSERT_TRUE(child.link().await_signal());
    child.kill_hard();
    EXPECT_EQ(child.wait(), -1);
    ASSERT_TRUE(region_file_exists(name)) << "the killed holder could not remove its object";

    SharedMapping m;
    if (later == Later::create_recognising) {
      ASSERT_TRUE(m.create(name, kPage, filled_with_77));
      EXPECT_TRUE(all_zero(m.base(), kPage)) << "a fresh object, not the orphan";
      m.release();
      EXPECT_FALSE(region_file_exists(name));
      continue;
    }
    if (later == Later::open) {
      EXPECT_FALSE(m.open(name, kOpenBytes));
    } else {
      EXPECT_FALSE(
          m.create(name, kPage, later == Later::create_without_test ? nullptr : never_ours));
    }
    EXPECT_TRUE(is_empty(m));
    ASSERT_TRUE(region_file_exists(name)) << "the orphan is left where it is";
    unlink(region_file(name).c_str());
  }
}

// An object of another program, such as a multiprocessing.shared_memory
// block, is a file under /dev/shm that nobody flocks: opens and creations of
// its name fail and leave it, contents and all.
TEST_F(SharedMappingTest, another_programs_unlocked_object_is_never_removed_or_joined) {
  const auto name = region_name();
  const int fd = open(region_file(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> bytes(kPage);
  fill(bytes.data(), kPage, 5);
  ASSERT_EQ(pwrite(fd, bytes.data(), kPage, 0), static_cast<ssize_t>(kPage));
  close(fd);

  SharedMapping m;
  EXPECT_FALSE(m.open(name, kOpenBytes));
  EXPECT_FALSE(m.create(name, kPage, filled_with_77));
  EXPECT_TRUE(is_empty(m));
  ASSERT_TRUE(region_file_exists(name));
  std::vector<std::uint8_t> after(kPage);
  const int again = open(region_file(name).c_str(), O_RDONLY);
  ASSERT_GE(again, 0);
  EXPECT_EQ(pread(again, after.data(), kPage, 0), static_cast<ssize_t>(kPage));
  close(again);
  EXPECT_TRUE(holds_pattern(after.data(), kPage, 5));
  unlink(region_file(name).c_str());
}

// Another process keeps an exclusive flock on the object for as long as it
// likes: open and create give up after a short bounded retry instead of
// waiting for it.
TEST_F(SharedMappingTest,
       exclusive_lock_kept_by_another_process_makes_open_and_create_fail_without_waiting) {
  const auto name = region_name();
  const int fd = open(region_file(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kPage), 0);
  close(fd);
  ChildProcess locker([&](const Link& link) {
    const int own = open(region_file(name).c_str(), O_RDWR);
    if (own < 0 || flock(own, LOCK_EX) != 0) return 1;
    link.signal();
    link.await_signal();
    return 0;
  });
  ASSERT_TRUE(locker.link().await_signal());

  const auto started = std::chrono::steady_clock::now();
  SharedMapping m;
  EXPECT_FALSE(m.open(name, kOpenBytes));
  EXPECT_FALSE(m.create(name, kPage, filled_with_77));
  EXPECT_TRUE(is_empty(m));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "a generous bound: the calls must not wait for the lock";

  ASSERT_TRUE(locker.link().signal());
  EXPECT_EQ(locker.wait(), 0);
  unlink(region_file(name).c_str());
}

// The child of a fork that uses an inherited mapping holds the object itself:
// the parent letting go leaves the name to the child, new openers still find
// it, and the child letting go last removes it.
TEST_F(SharedMappingTest, forked_child_using_the_region_keeps_its_name_after_the_parent_lets_go) {
  const auto name = region_name();
  SharedMapping parent;
  ASSERT_TRUE(parent.create(name, kPage));
  ChildProcess child([&](const Link& link) {
    parent.base()[0] = 42;
    if (!parent.owned_by_this_process()) return 1;
    if (!link.signal() || !link.await_signal()) return 2;
    parent.base()[1] = 43;
    if (!link.signal() || !link.await_signal()) return 3;
    parent.release();
    return link.signal() ? 0 : 4;
  });
  ASSERT_TRUE(child.link().await_signal());
  parent.release();
  EXPECT_TRUE(region_file_exists(name)) << "the child still holds the region";

  ASSERT_TRUE(child.link().signal());
  ASSERT_TRUE(child.link().await_signal());
  SharedMapping newcomer;
  ASSERT_TRUE(newcomer.open(name, kOpenBytes));
  EXPECT_EQ(newcomer.base()[0], 42);
  EXPECT_EQ(newcomer.base()[1], 43);
  newcomer.release();
  EXPECT_TRUE(region_file_exists(name));

  ASSERT_TRUE(child.link().signal());
  ASSERT_TRUE(child.link().await_signal());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_FALSE(region_file_exists(name)) << "the child let go last";
}

TEST_F(SharedMappingTest, holder_that_exits_normally_without_releasing_leaves_nothing) {
  const auto name = region_name();
  ChildProcess child([&](const Link&) {
    static SharedMapping* const never_destroyed = new SharedMapping;
    if (!never_destroyed->create(name, kPage)) return 1;
    if (!region_file_exists(name)) return 2;
    std::exit(0);
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_FALSE(region_file_exists(name));
}

TEST_F(SharedMappingTest, keepalive_keeps_the_old_view_usable_after_remap_and_release) {
  for (const bool by_release : {false, true}) {
    SCOPED_TRACE(by_release ? "release" : "remap");
    const auto name = region_name();
    SharedMapping owner;
    SharedMapping witness;
    ASSERT_TRUE(owner.create(name, 2 * kPage));
    ASSERT_TRUE(witness.create(name, 2 * kPage));
    fill(owner.base(), 2 * kPage, 40);

    std::shared_ptr<void> keepalive = owner.view_keepalive();
    std::uint8_t* const kept = owner.base();
    ASSERT_EQ(keepalive.get(), kept);
    if (by_release) {
      owner.release();
      EXPECT_EQ(owner.view_keepalive(), nullptr);
    } else {
      ASSERT_TRUE(owner.remap(kPage));
    }

    EXPECT_TRUE(holds_pattern(kept, 2 * kPage, 40));
    kept[2 * kPage - 1] = static_cast<std::uint8_t>(pattern_byte(2 * kPage - 1, 40) + 1);
    EXPECT_EQ(witness.base()[2 * kPage - 1], kept[2 * kPage - 1]);

    owner.release();
    witness.release();
    EXPECT_FALSE(region_file_exists(name)) << "a keepalive holds the memory, not the name";
    EXPECT_TRUE(holds_pattern(kept, 2 * kPage - 1, 40));
  }
}

TEST_F(SharedMappingTest, detaching_release_leaves_kept_views_usable_but_cut_off_from_the_region) {
  const auto name = region_name();
  SharedMapping owner;
  SharedMapping witness;
  ASSERT_TRUE(owner.create(name, 2 * kPage));
  ASSERT_TRUE(witness.create(name, 2 * kPage));
  fill(owner.base(), 2 * kPage, 41);

  std::shared_ptr<void> keepalive = owner.view_keepalive();
  auto* const kept = static_cast<std::uint8_t*>(keepalive.get());
  owner.release_detaching_views();
  EXPECT_EQ(owner.view_keepalive(), nullptr);
  EXPECT_FALSE(owner.has_handle());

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
  keepalive.reset();
}

TEST_F(SharedMappingTest, detaching_release_without_kept_views_is_a_release) {
  const auto name = region_name();
  SharedMapping owner;
  SharedMapping witness;
  ASSERT_TRUE(owner.create(name, kPage));
  ASSERT_TRUE(witness.open(name, kPage));
  owner.release_detaching_views();
  owner.release_detaching_views();
  EXPECT_EQ(owner.base(), nullptr);
  EXPECT_TRUE(region_file_exists(name)) << "the witness still holds the name";
  witness.release();
  EXPECT_FALSE(region_file_exists(name));
}

TEST_F(SharedMappingTest, forked_childs_release_leaves_the_parents_region_alone) {
  const auto name = region_name();
  SharedMapping parent;
  ASSERT_TRUE(parent.create(name, kPage));
  fill(parent.base(), kPage, 3);

  ChildProcess child([&](const Link&) {
    if (parent.owned_by_this_process()) return 1;
    if (!holds_pattern(parent.base(), kPage, 3)) return 2;
    parent.release();
    if (!is_empty(parent)) return 3;
    SharedMapping again;
    return again.open(name, kOpenBytes) ? 0 : 4;
  });
  EXPECT_EQ(child.wait(), 0);

  EXPECT_TRUE(parent.owned_by_this_process());
  ASSERT_TRUE(region_file_exists(name));
  SharedMapping other;
  ASSERT_TRUE(other.open(name, kOpenBytes));
  parent.base()[0] = 99;
  EXPECT_EQ(other.base()[0], 99);
  other.release();
  EXPECT_TRUE(region_file_exists(name)) << "the parent still holds the region";
  parent.release();
  EXPECT_FALSE(region_file_exists(name));
}

TEST_F(SharedMappingTest, created_region_is_readable_and_writable_by_its_owner_only) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const auto name = region_name();
    const mode_t previous = umask(mask);
    SharedMapping m;
    const bool created = m.create(name, kPage);
    umask(previous);
    ASSERT_TRUE(created);
    struct stat st {};
    ASSERT_EQ(lstat(region_file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
  }
}

TEST_F(SharedMappingTest, names_the_platform_refuses_create_nothing) {
  const auto base = region_name();
  const auto long_name = base + std::string(NAME_MAX + 1 - base.size(), 'x');
  // What a careless implementation would create instead; empty when nothing.
  const auto truncated = region_names().track(long_name.substr(0, NAME_MAX));
  struct Case {
    const char* label;
    std::string name;
    std::string alias;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"only a slash", "/", ""},
      {"only slashes", "//", ""},
      {"embedded NUL", base + std::string(1, '\0') + "tail", base},
      {"slash inside", base + "/b", ""},
      {"slash inside after leading ones", "/a/b", ""},
      {"dot", ".", ""},
      {"dot dot", "..", ""},
      {"longer than NAME_MAX", long_name, truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SharedMapping m;
    EXPECT_FALSE(m.create(c.name, kPage));
    EXPECT_TRUE(is_empty(m));
    EXPECT_FALSE(m.open(c.name, kOpenBytes));
    EXPECT_TRUE(is_empty(m));
    if (!c.alias.empty()) {
      EXPECT_FALSE(region_file_exists(c.alias));
    }
  }
}

TEST_F(SharedMappingTest, spellings_of_one_name_reach_one_region) {
  const auto name = region_name();
  const auto longest = region_names().track(name + std::string(NAME_MAX - name.size(), 'y'));
  struct Case {
    std::string created_as;
    std::string opened_as;
    std::string file;
  };
  const Case cases[] = {
      {"/" + name, name, name},
      {name, "//" + name, name},
      {longest, "/" + longest, longest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.created_as);
    SharedMapping creator;
    SharedMapping opener;
    ASSERT_TRUE(creator.create(c.created_as, kPage));
    EXPECT_TRUE(region_file_exists(c.file));
    fill(creator.base(), kOpenBytes, 60);
    ASSERT_TRUE(opener.open(c.opened_as, kOpenBytes));
    EXPECT_TRUE(holds_pattern(opener.base(), kOpenBytes, 60));
  }
}

TEST_F(SharedMappingTest, objects_that_are_not_the_users_own_regular_files_are_refused) {
  struct Case {
    const char* label;
    bool needs_root;
    bool (*plant)(const std::string& path, const std::string& spare_path);
  };
  const Case cases[] = {
      {"fifo", false,
       [](const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0600) == 0; }},
      {"directory", false,
       [](const std::string& path, const std::string&) { return mkdir(path.c_str(), 0700) == 0; }},
      {"symlink to the user's own file", false,
       [](const std::string& path, const std::string& spare_path) {
         const int fd = open(spare_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
         const bool sized = fd >= 0 && ftruncate(fd, kPage) == 0;
         if (fd >= 0) close(fd);
         return sized && symlink(spare_path.c_str(), path.c_str()) == 0;
       }},
      {"another user's file", true,
       [](const std::string& path, const std::string&) {
         const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
         const bool given_away =
             fd >= 0 && ftruncate(fd, kPage) == 0 && fchown(fd, 65534, 65534) == 0;
         if (fd >= 0) close(fd);
         return given_away;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_root && geteuid() != 0) continue;
    const auto name = region_name();
    const auto spare = region_name();
    ASSERT_TRUE(c.plant(region_file(name), region_file(spare)));
    SharedMapping m;
    EXPECT_FALSE(m.open(name, kOpenBytes));
    EXPECT_TRUE(is_empty(m));
    EXPECT_FALSE(m.create(name, kPage));
    EXPECT_TRUE(is_empty(m));
    EXPECT_TRUE(region_file_exists(name)) << "a refused object is left where it is";
    if (unlink(region_file(name).c_str()) != 0) rmdir(region_file(name).c_str());
    unlink(region_file(spare).c_str());
  }
}

// Processes create, open and release one name as fast as they can. While a
// process holds the region, the name must lead to that same memory: a token
// written through a second mapping of the name must appear in the first.
TEST_F(SharedMappingTest, processes_joining_and_leaving_together_always_share_one_live_region) {
  constexpr int kProcesses = 4;
  constexpr int kRounds = 400;
  const auto name = region_name();
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<ChildProcess>([&, p](const Link& link) {
      if (!link.await_signal()) return 100;
      int faults = 0;
      for (int round = 0; round < kRounds; ++round) {
        SharedMapping held;
        SharedMapping second;
        if (!held.create(name, kPage) || !second.open(name, kOpenBytes)) {
          ++faults;
          continue;
        }
        const std::uint64_t token = (static_cast<std::uint64_t>(getpid()) << 32) | round;
        std::memcpy(second.base() + 8 * p, &token, sizeof token);
        std::uint64_t seen = 0;
        std::memcpy(&seen, held.base() + 8 * p, sizeof seen);
        if (seen != token) ++faults;
        if (round % 2 == 1) held.release();
      }
      return std::min(faults, 99);
    }));
  }
  for (const auto& child : children) ASSERT_TRUE(child->link().signal());
  for (const auto& child : children) EXPECT_EQ(child->wait(), 0);
  EXPECT_FALSE(region_file_exists(name));
}

}  // namespace
}  // namespace vorn
