/*
 * Checks that WakeChannel waits and wakes on a 32-bit word at offset 64 of a 4096-byte named
 * shared mapping. The tests run both in one process and in child processes that map the same name
 * at addresses of their own. Each test gets a fresh region name from RegionTest, whose teardown
 * checks that the name is gone. Children signal over their Link once ready, and they report
 * results as exit codes made by outcome_code.
 */
#include "platform/wake_channel.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/shared_mapping.h"
#include "region/atomic_field.h"
#include "support/child_process.h"
#include "support/raw_region.h"
#include "support/region_names.h"

namespace vorn {
namespace {

using testing::ChildProcess;
using testing::Link;

constexpr std::uint64_t kSecond = 1'000'000'000;

// A word in a named shared mapping, seen by this process and by its children
// through mappings of their own.
class WakeChannelTest : public testing::RegionTest<> {
 protected:
  void SetUp() override {
    name_ = region_name();
    ASSERT_TRUE(mapping_.create(name_, 4096));
    ASSERT_TRUE(channel_.open(name_));
  }
  // The channel and the mapping must be released before RegionTest::TearDown checks that no region
  // object is left, or that check fails.
  void TearDown() override {
    channel_.close();
    mapping_.release();
    RegionTest::TearDown();
  }

  std::uint32_t& word() const { return *reinterpret_cast<std::uint32_t*>(mapping_.base() + 64); }

  // A child's body that runs body with the word mapped at an address of the
  // child's own.
  std::function<int(const Link&)> in_child(
      const std::function<int(const Link&, const WakeChannel&, std::uint32_t&)>& body) const {
    // The lambda holds its own copy of the name, not a reference into the fixture.
    const std::string name = name_;
    return [name, body](const Link& link) {
      SharedMapping own;
      WakeChannel channel;
      // 90 marks a failed open, so it cannot match an expected outcome code.
      if (!own.open(name, 4096) || !channel.open(name)) return 90;
      return body(link, channel, *reinterpret_cast<std::uint32_t*>(own.base() + 64));
    };
  }

  std::string name_;
  SharedMapping mapping_;
  WakeChannel channel_;
};

int outcome_code(WaitOutcome outcome) { return static_cast<int>(outcome); }

TEST_F(WakeChannelTest, a_waiter_in_another_process_is_woken_when_the_word_changes) {
  ChildProcess waiter(
      in_child([](const Link& link, const WakeChannel& channel, std::uint32_t& word) {
        // The signal comes before the wait, so the test may store 7 before the child sleeps. That
        // is why the loop checks the word first.
        link.signal();
        // Spurious returns are allowed: wait again until the word has changed.
        WaitOutcome outcome = WaitOutcome::kWoken;
        while (load_acquire(word) == 0) {
          outcome = channel.wait(&word, 0, 60 * kSecond);
          if (outcome == WaitOutcome::kTimedOut) break;
        }
        link.send(load_acquire(word));
        return outcome_code(outcome);
      }));
  ASSERT_TRUE(waiter.started());
  ASSERT_TRUE(waiter.link().await_signal());
  // The store comes before the wake, so a woken waiter rereading the word sees 7.
  store_release(word(), 7U);
  channel_.wake_all(&word());
  std::uint32_t seen = 0;
  ASSERT_TRUE(waiter.link().receive(seen));
  EXPECT_EQ(seen, 7U);
  EXPECT_EQ(waiter.wait(), outcome_code(WaitOutcome::kWoken));
}

TEST_F(WakeChannelTest, one_wake_reaches_every_waiter) {
  std::vector<std::unique_ptr<ChildProcess>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::make_unique<ChildProcess>(
        in_child([](const Link& link, const WakeChannel& channel, std::uint32_t& word) {
          link.signal();
          while (load_acquire(word) == 0) {
            if (channel.wait(&word, 0, 60 * kSecond) == WaitOutcome::kTimedOut) return 1;
          }
          return 0;
        })));
    // Each child is ready before the next starts, so all three are in or near their wait when the
    // word changes.
    ASSERT_TRUE(waiters.back()->link().await_signal());
  }
  store_release(word(), 1U);
  channel_.wake_all(&word());
  for (auto& waiter : waiters) EXPECT_EQ(waiter->wait(), 0);
}

TEST_F(WakeChannelTest, a_wait_for_a_value_the_word_no_longer_holds_returns_at_once) {
  store_release(word(), 3U);
  const std::uint64_t start = now_ns();
  // The expected value 2 differs from the stored 3, so the wait returns without sleeping. The 30 s
  // bound fails if it slept toward its 60 s timeout.
  EXPECT_EQ(channel_.wait(&word(), 2, 60 * kSecond), WaitOutcome::kWoken);
  EXPECT_LT(now_ns() - start, 30 * kSecond);
}

TEST_F(WakeChannelTest, a_wait_that_nobody_wakes_times_out_no_earlier_than_asked) {
  const std::uint64_t start = now_ns();
  // 20'000'000 ns is 20 ms.
  EXPECT_EQ(channel_.wait(&word(), 0, 20'000'000), WaitOutcome::kTimedOut);
  EXPECT_GE(now_ns() - start, 20'000'000U);
}

TEST_F(WakeChannelTest, a_wake_with_nobody_waiting_changes_nothing) {
  channel_.wake_all(&word());
  EXPECT_EQ(load_acquire(word()), 0U);
  // The word is still 0, so the wait must time out after 1 ms, which shows that the earlier wake
  // was not kept for later waiters.
  EXPECT_EQ(channel_.wait(&word(), 0, 1'000'000), WaitOutcome::kTimedOut);
}

// An empty handler, so that SIGUSR1 interrupts the child's wait instead of ending the child.
void note_signal(int) {}

TEST_F(WakeChannelTest, a_signal_ends_a_wait_as_interrupted) {
  ChildProcess waiter(
      in_child([](const Link& link, const WakeChannel& channel, std::uint32_t& word) {
        struct sigaction action{};
        action.sa_handler = note_signal;  // no SA_RESTART: the wait must come back
        sigaction(SIGUSR1, &action, nullptr);
        link.signal();
        return outcome_code(channel.wait(&word, 0, 60 * kSecond));
      }));
  ASSERT_TRUE(waiter.link().await_signal());
  // The child may not be asleep yet: signal it until it has left the wait.
  int code = -1;
  // This allows up to 600 tries of 100'000'000 ns each, about the child's 60 s timeout. The loop
  // stops once wait_for returns something other than -1.
  for (int attempt = 0; attempt < 600 && code == -1; ++attempt) {
    kill(waiter.pid(), SIGUSR1);
    code = waiter.wait_for(100'000'000);
  }
  EXPECT_EQ(code, outcome_code(WaitOutcome::kInterrupted));
}

}  // namespace
}  // namespace vorn
