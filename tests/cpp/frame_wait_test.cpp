// Waiting for a frame within one process: what the wait returns, how long it
// sleeps and the count of waiters it leaves. Waits woken from another process
// are tested in frame_wait_processes_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "consumer/client.h"
#include "platform/clock.h"
#include "producer/server.h"
#include "support/numbered_frames.h"
#include "support/region_names.h"

namespace vorn {
namespace {

using testing::number_of;
using testing::publish_number;

// The wait calls take their times in nanoseconds.
constexpr std::uint64_t kMillisecond = 1'000'000;
constexpr std::uint64_t kSecond = 1'000 * kMillisecond;

// Sleeps as asked and keeps count.
class CountingHost final : public WaitHost {
 public:
  WaitOutcome block(const WakeChannel& channel, const std::uint32_t* word, std::uint32_t expected,
                    std::uint64_t timeout_ns) override {
    ++blocks;
    // Records the longest sleep that was asked for, whatever the channel actually did.
    longest_block_ns = std::max(longest_block_ns, timeout_ns);
    return channel.wait(word, expected, timeout_ns);
  }
  // Every call counts. With interrupt_after set to 2, the first two calls return false and the
  // third returns true, leaving checks at 3; the default of 1 << 30 in effect never ends a wait.
  bool interrupted() override { return ++checks > interrupt_after; }

  int blocks = 0;
  int checks = 0;
  int interrupt_after = 1 << 30;
  std::uint64_t longest_block_ns = 0;
};

class FrameWaitTest : public testing::RegionTest<> {
 protected:
  void SetUp() override {
    name_ = region_name();
    ASSERT_TRUE(server_.create(name_, testing::kNumberRegion, testing::kNumberStream));
    ASSERT_TRUE(client_.open(name_));
  }
  void TearDown() override {
    client_.close();
    server_.destroy();
    RegionTest::TearDown();
  }

  // Every test expects this count back at 0 after its wait, so each way out of wait_frame must
  // take back the waiter it counted.
  std::uint32_t waiters() const { return testing::frame_waiters(name_); }

  std::string name_;
  Server server_;
  Client client_;
  LatestFrame frame_;
  CountingHost host_;
};

TEST_F(FrameWaitTest, a_frame_newer_than_the_last_returned_is_returned_without_sleeping) {
  // frame_ has returned nothing yet, so the frame published here counts as newer and comes back at
  // once.
  publish_number(server_, 4);
  EXPECT_EQ(client_.wait_frame(frame_, kSecond, host_), FrameWaitResult::kFrame);
  EXPECT_EQ(number_of(frame_), 4U);
  EXPECT_EQ(host_.blocks, 0);
  EXPECT_EQ(waiters(), 0U);
}

TEST_F(FrameWaitTest, a_wait_with_nothing_new_times_out_no_earlier_than_asked_and_uncounts) {
  publish_number(server_, 1);
  // Reading first makes frame 1 the last one returned, so nothing newer exists and the wait must
  // time out.
  ASSERT_TRUE(client_.read_latest_frame(frame_));
  const std::uint64_t start = now_ns();
  EXPECT_EQ(client_.wait_frame(frame_, 30 * kMillisecond, host_), FrameWaitResult::kTimedOut);
  EXPECT_GE(now_ns() - start, 30 * kMillisecond);
  EXPECT_GE(host_.blocks, 1);
  EXPECT_EQ(waiters(), 0U);
}

TEST_F(FrameWaitTest,
       a_sleep_lasts_no_longer_than_the_slice_for_a_producer_without_write_sequences) {
  // No frame is ever published in this test, and no single sleep may ask for more than
  // kSliceSilentProducer.
  EXPECT_EQ(client_.wait_frame(frame_, 20 * kMillisecond, host_), FrameWaitResult::kTimedOut);
  EXPECT_LE(host_.longest_block_ns, kSliceSilentProducer);
}

TEST_F(FrameWaitTest, the_host_ends_a_wait_and_the_count_comes_down) {
  host_.interrupt_after = 2;
  // With no publication, a wait without end can stop only when the host reports an interruption.
  EXPECT_EQ(client_.wait_frame(frame_, kWaitForever, host_), FrameWaitResult::kInterrupted);
  EXPECT_EQ(host_.checks, 3);
  EXPECT_EQ(waiters(), 0U);
}

// Runs an action just before the first sleep, after the waiter has loaded the
// word it sleeps on and found nothing new: where a wake that leaves the word
// unchanged would be lost.
class ActingHost final : public WaitHost {
 public:
  explicit ActingHost(std::function<void()> action) : action_(std::move(action)) {}
  WaitOutcome block(const WakeChannel& channel, const std::uint32_t* word, std::uint32_t expected,
                    std::uint64_t timeout_ns) override {
    // The action runs only before the first sleep, while outcomes is still empty.
    if (outcomes.empty()) action_();
    outcomes.push_back(channel.wait(word, expected, timeout_ns));
    return outcomes.back();
  }
  bool interrupted() override { return false; }

  std::vector<WaitOutcome> outcomes;

 private:
  std::function<void()> action_;
};

TEST_F(FrameWaitTest, a_republication_just_before_the_sleep_ends_it_at_once) {
  // A frame holding the number 7 is published at sim time 1.0 and read. The action then publishes
  // the same handle again at 2.0, after the waiter has found nothing new. The long timeout makes a
  // lost wake show as a first sleep that timed out.
  FrameHandle frame = server_.begin_frame();
  const std::uint64_t number = 7;
  ASSERT_TRUE(server_.append_stream(frame, 1, &number, sizeof number, 1));
  ASSERT_TRUE(server_.publish_frame(frame, 1.0));
  ASSERT_TRUE(client_.read_frame(frame_));
  ActingHost host([&] { ASSERT_TRUE(server_.publish_frame(frame, 2.0)); });
  EXPECT_EQ(client_.wait_frame(frame_, 60 * kSecond, host), FrameWaitResult::kFrame);
  EXPECT_EQ(frame_.sim_time, 2.0);
  ASSERT_FALSE(host.outcomes.empty());
  EXPECT_NE(host.outcomes.front(), WaitOutcome::kTimedOut)
      << "the sleep waited out its slice: the republication's wake was lost";
}

TEST_F(FrameWaitTest, a_closed_client_does_not_wait) {
  // A closed client returns kNotOpen before it ever asks the host to sleep.
  client_.close();
  EXPECT_EQ(client_.wait_frame(frame_, kWaitForever, host_), FrameWaitResult::kNotOpen);
  EXPECT_EQ(host_.blocks, 0);
}

}  // namespace
}  // namespace vorn
