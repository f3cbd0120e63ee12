/*
 * Tests how SharedMapping creates, opens and releases named shared objects. They cover minimum
 * sizes, orphans left by killed holders, objects of other programs or other users, locks held
 * elsewhere, mappings inherited across fork, file permissions, which names are accepted and how
 * they are spelled, and many processes racing on one name. Second processes run through
 * ChildProcess, which reports progress by signalling over its Link. Each case takes its own name
 * from region_name(). is_empty checks that a failed call leaves the mapping with no base, no size
 * and no handle.
 */
#include "platform/shared_mapping.h"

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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/mapping_patterns.h"
#include "support/region_names.h"

namespace vorn {
namespace {

using testing::ChildProcess;
using testing::Link;
using testing::region_file;
using testing::region_file_exists;

using testing::all_zero;
using testing::fill;
using testing::holds_pattern;
using testing::is_empty;
using testing::kOpenBytes;
using testing::kPage;
using testing::pattern_byte;

using SharedMappingTest = testing::RegionTest<>;

// The cases sit on either side of kOpenBytes (128): an opener that maps 128 bytes succeeds only
// when the creator made at least 128, so sizes 1 and 127 fail and leave the opener empty.
TEST_F(SharedMappingTest, open_refuses_a_region_smaller_than_its_first_view) {
  struct Case {
    std::uint64_t region_size;
    bool opens;
  };
  for (const Case c : {Case{1, false}, Case{kOpenBytes - 1, false}, Case{kOpenBytes, true}}) {
    SCOPED_TRACE(c.region_size);
    const auto name = region_name();
    SharedMapping creator;
    // The creator stays alive through the open, so the object exists while the opener tries.
    ASSERT_TRUE(creator.create(name, c.region_size));
    SharedMapping opener;
    EXPECT_EQ(opener.open(name, kOpenBytes), c.opens);
    EXPECT_EQ(is_empty(opener), !c.opens);
  }
}

// Recognises the objects that the tests below fill with pattern 77.
bool filled_with_77(const std::uint8_t* first_bytes, std::size_t length) {
  // Checks the first two bytes against pattern_byte(0, 77) = 77 and pattern_byte(1, 77) = 77 + 7 =
  // 84; anything shorter than 2 bytes never matches.
  return length >= 2 && first_bytes[0] == pattern_byte(0, 77) &&
         first_bytes[1] == pattern_byte(1, 77);
}

// A recogniser that rejects every object, so a creation that passes it recognises nothing.
bool never_ours(const std::uint8_t*, std::size_t) { return false; }

// Leaves an orphan: a child process creates an object through make_object,
// then is killed with SIGKILL while it holds it.
void leave_orphan_of_killed_creator(const std::function<bool(SharedMapping&)>& make_object) {
  // The child signals only once make_object has succeeded, then blocks waiting for a reply that
  // never comes, so it still holds the object when it is killed.
  ChildProcess child([&](const Link& link) {
    SharedMapping m;
    if (!make_object(m)) return 1;
    link.signal();
    link.await_signal();
    return 0;
  });
  // Waiting for the signal makes sure the kill lands while the object is held.
  ASSERT_TRUE(child.link().await_signal());
  child.kill_hard();
  // A SIGKILLed child did not exit normally, so wait() reports -1.
  EXPECT_EQ(child.wait(), -1);
}

// A holder killed with SIGKILL leaves an orphan: an open treats it as absent
// and leaves it; only a creation that recognises it removes it.
TEST_F(SharedMappingTest,
       orphan_of_a_killed_holder_is_removed_only_by_a_creation_that_recognises_it) {
  enum class Later { open, create_recognising, create_not_recognising, create_without_test };
  for (const Later later : {Later::open, Later::create_recognising, Later::create_not_recognising,
                            Later::create_without_test}) {
    SCOPED_TRACE(static_cast<int>(later));
    const auto name = region_name();
    ASSERT_NO_FATAL_FAILURE(leave_orphan_of_killed_creator([&](SharedMapping& m) {
      if (!m.create(name, kPage)) return false;
      fill(m.base(), kPage, 77);
      return true;
    }));
    ASSERT_TRUE(region_file_exists(name)) << "the killed holder could not remove its object";

    SharedMapping m;
    // A recognising creation replaces the orphan with a fresh, zeroed object; releasing it as the
    // only holder then removes the file.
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
      // nullptr means no recognition test is passed at all; never_ours passes one that says no.
      // Both must fail.
      EXPECT_FALSE(
          m.create(name, kPage, later == Later::create_without_test ? nullptr : never_ours));
    }
    EXPECT_TRUE(is_empty(m));
    ASSERT_TRUE(region_file_exists(name)) << "the orphan is left where it is";
    // Nothing in SharedMapping removes the orphan in these cases, so the test deletes the file
    // itself.
    unlink(region_file(name).c_str());
  }
}

// A creator that dies before it writes anything into its new object still
// leaves one that the next creation recognises: the mark was in it before
// its name appeared.
TEST_F(SharedMappingTest, a_creator_killed_before_writing_leaves_an_orphan_that_holds_its_mark) {
  // The mark is passed to create, and the recogniser below compares the object's first bytes with
  // it.
  static constexpr std::string_view kMark = "vorn mark";
  const auto name = region_name();
  ASSERT_NO_FATAL_FAILURE(leave_orphan_of_killed_creator(
      [&](SharedMapping& m) { return m.create(name, kPage, nullptr, kMark); }));

  SharedMapping m;
  ASSERT_TRUE(m.create(name, kPage, [](const std::uint8_t* first_bytes, std::size_t length) {
    return length >= kMark.size() && std::memcmp(first_bytes, kMark.data(), kMark.size()) == 0;
  }));
  EXPECT_TRUE(all_zero(m.base(), kPage)) << "a fresh object, not the orphan";
  m.release();

  SharedMapping too_small;
  // kMark is 9 bytes, so an 8-byte region cannot hold it and the creation is refused.
  EXPECT_FALSE(too_small.create(region_name(), kMark.size() - 1, nullptr, kMark));
}

// An object of another program, such as a multiprocessing.shared_memory
// block, is a file under /dev/shm that nobody flocks: opens and creations of
// its name fail and leave it, contents and all.
TEST_F(SharedMappingTest, another_programs_unlocked_object_is_never_removed_or_joined) {
  const auto name = region_name();
  // A plain file made with O_EXCL that nothing locks, filled with pattern 5.
  const int fd = open(region_file(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> bytes(kPage);
  fill(bytes.data(), kPage, 5);
  ASSERT_EQ(pwrite(fd, bytes.data(), kPage, 0), static_cast<ssize_t>(kPage));
  close(fd);

  SharedMapping m;
  EXPECT_FALSE(m.open(name, kOpenBytes));
  // Pattern 5 starts with byte 5, so filled_with_77 would not claim it anyway; the creation must
  // also fail without removing the file.
  EXPECT_FALSE(m.create(name, kPage, filled_with_77));
  EXPECT_TRUE(is_empty(m));
  ASSERT_TRUE(region_file_exists(name));
  std::vector<std::uint8_t> after(kPage);
  const int again = open(region_file(name).c_str(), O_RDONLY);
  ASSERT_GE(again, 0);
  EXPECT_EQ(pread(again, after.data(), kPage, 0), static_cast<ssize_t>(kPage));
  close(again);
  // The other program's bytes are untouched.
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
  // The file is sized to a page so it looks like a real object.
  ASSERT_EQ(ftruncate(fd, kPage), 0);
  close(fd);
  ChildProcess locker([&](const Link& link) {
    const int own = open(region_file(name).c_str(), O_RDWR);
    // Return code 1 means the child could not open or lock; in that case it never signals.
    if (own < 0 || flock(own, LOCK_EX) != 0) return 1;
    link.signal();
    link.await_signal();
    return 0;
  });
  // From here on the child holds LOCK_EX until it is signalled.
  ASSERT_TRUE(locker.link().await_signal());

  const auto started = std::chrono::steady_clock::now();
  SharedMapping m;
  EXPECT_FALSE(m.open(name, kOpenBytes));
  EXPECT_FALSE(m.create(name, kPage, filled_with_77));
  EXPECT_TRUE(is_empty(m));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "a generous bound: the calls must not wait for the lock";

  // Releasing the child lets it exit with 0, which ends its lock.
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
  // Return codes 1 to 4 name the step that failed. The write through the inherited mapping comes
  // before the ownership check, which expects the child to hold the object.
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
  // The parent lets go first; the file must stay because the child still holds it.
  parent.release();
  EXPECT_TRUE(region_file_exists(name)) << "the child still holds the region";

  ASSERT_TRUE(child.link().signal());
  // This reply arrives only after the child has written 43 into byte 1.
  ASSERT_TRUE(child.link().await_signal());
  SharedMapping newcomer;
  // A fresh opener sees both of the child's writes.
  ASSERT_TRUE(newcomer.open(name, kOpenBytes));
  EXPECT_EQ(newcomer.base()[0], 42);
  EXPECT_EQ(newcomer.base()[1], 43);
  newcomer.release();
  EXPECT_TRUE(region_file_exists(name));

  ASSERT_TRUE(child.link().signal());
  // The child releases and then signals, so once it has exited the file must be gone.
  ASSERT_TRUE(child.link().await_signal());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_FALSE(region_file_exists(name)) << "the child let go last";
}

TEST_F(SharedMappingTest, forked_childs_release_leaves_the_parents_region_alone) {
  const auto name = region_name();
  SharedMapping parent;
  ASSERT_TRUE(parent.create(name, kPage));
  fill(parent.base(), kPage, 3);

  ChildProcess child([&](const Link&) {
    // This child checks ownership before touching the mapping and must not own it; its release
    // only empties its own copy.
    if (parent.owned_by_this_process()) return 1;
    if (!holds_pattern(parent.base(), kPage, 3)) return 2;
    parent.release();
    if (!is_empty(parent)) return 3;
    SharedMapping again;
    return again.open(name, kOpenBytes) ? 0 : 4;
  });
  EXPECT_EQ(child.wait(), 0);

  // The parent still owns the object, and a write through its view shows in a new opener's view.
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
  // Every umask, up to 0277, must still yield mode 0600 owned by the effective uid.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const auto name = region_name();
    const mode_t previous = umask(mask);
    SharedMapping m;
    const bool created = m.create(name, kPage);
    // The umask is restored before the ASSERT so that a failure cannot leave the process with a
    // changed umask.
    umask(previous);
    ASSERT_TRUE(created);
    struct stat st{};
    ASSERT_EQ(lstat(region_file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
  }
}

TEST_F(SharedMappingTest, names_the_platform_refuses_create_nothing) {
  const auto base = region_name();
  // long_name is NAME_MAX + 1 characters long; its NAME_MAX-long prefix is the file a truncating
  // implementation would make.
  const auto long_name = base + std::string(NAME_MAX + 1 - base.size(), 'x');
  // What a careless implementation would create instead; empty when nothing.
  const auto truncated = region_names().track(long_name.substr(0, NAME_MAX));
  struct Case {
    const char* label;
    std::string name;
    std::string alias;
  };
  // For the embedded NUL, cutting at the NUL would yield base, so base must not exist afterwards.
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
    // An empty alias means no wrong file is conceivable to check for.
    if (!c.alias.empty()) {
      EXPECT_FALSE(region_file_exists(c.alias));
    }
  }
}

TEST_F(SharedMappingTest, spellings_of_one_name_reach_one_region) {
  const auto name = region_name();
  // longest is exactly NAME_MAX characters; the case that opens it with a leading slash shows that
  // leading slashes do not count towards the limit.
  const auto longest = region_names().track(name + std::string(NAME_MAX - name.size(), 'y'));
  struct Case {
    std::string created_as;
    std::string opened_as;
    std::string file;
  };
  // In every case leading slashes are dropped, and the file carries the bare name.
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
    // Only kOpenBytes bytes are filled because that is all the opener maps.
    fill(creator.base(), kOpenBytes, 60);
    ASSERT_TRUE(opener.open(c.opened_as, kOpenBytes));
    EXPECT_TRUE(holds_pattern(opener.base(), kOpenBytes, 60));
  }
}

TEST_F(SharedMappingTest, objects_that_are_not_the_users_own_regular_files_are_refused) {
  struct Case {
    const char* label;
    bool needs_root;
    // plant builds the object at path; spare_path is used only as the symlink's target.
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
    // A directory cannot be unlinked, so the cleanup falls back to rmdir.
    if (unlink(region_file(name).c_str()) != 0) rmdir(region_file(name).c_str());
    unlink(region_file(spare).c_str());
  }
}

// Processes create, open and release one name as fast as they can. While a
// process holds the region, the name must lead to that same memory: a token
// written through a second mapping of the name must appear in the first.
TEST_F(SharedMappingTest, processes_joining_and_leaving_together_always_share_one_live_region) {
  // Four processes run 400 rounds each on one name.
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
        // A failed create or open counts as a fault, just as a token mismatch does.
        if (!held.create(name, kPage) || !second.open(name, kOpenBytes)) {
          ++faults;
          continue;
        }
        // The pid goes in the high 32 bits and the round in the low ones: pid 1000 in round 3
        // gives 0x3E800000003.
        const std::uint64_t token = (static_cast<std::uint64_t>(getpid()) << 32) | round;
        // Each process writes only its own 8 bytes at offset 8 * p (bytes 24 to 31 for p = 3), so
        // writers never overlap.
        std::memcpy(second.base() + 8 * p, &token, sizeof token);
        std::uint64_t seen = 0;
        std::memcpy(&seen, held.base() + 8 * p, sizeof seen);
        if (seen != token) ++faults;
        // Odd rounds release held before second; even rounds leave both to destruction, which
        // releases second first, so both orders are exercised.
        if (round % 2 == 1) held.release();
      }
      // The fault count is capped at 99 so it never reaches 100, the code for a failed start
      // signal.
      return std::min(faults, 99);
    }));
  }
  for (const auto& child : children) ASSERT_TRUE(child->link().signal());
  for (const auto& child : children) EXPECT_EQ(child->wait(), 0);
  // Once every process has let go, the name must be gone.
  EXPECT_FALSE(region_file_exists(name));
}

}  // namespace
}  // namespace vorn
