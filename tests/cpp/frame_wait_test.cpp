#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "child_process.h"
#include "consumer/client.h"
#include "producer/server.h"
#include "raw_region.h"
#include "region/atomic_field.h"
#include "region/platform/clock.h"
#include "region_names.h"

namespace vorn {
namespace {

using testing::ChildProcess;
using testing::Link;

constexpr std::uint64_t kMillisecond = 1'000'000;
constexpr std::uint64_t kSecond = 1'000 * kMillisecond;
const std::vector<StreamSpec> kStreams = {{1, 9, 1, 0, 8, "n", ""}};
constexpr RegionConfig kSmallRegion{3, 4, 0, 64, 0};

void publish_number(Server& server, std::uint64_t number) {
  FrameHandle frame = server.begin_frame();
  ASSERT_TRUE(server.append_stream(frame, 1, &number, sizeof number, 1));
  ASSERT_TRUE(server.publish_frame(frame, 0.0));
}

std::uint64_t number_of(const LatestFrame& frame) {
  std::uint64_t number = 0;
  if (frame.streams.size() == 1 && frame.streams[0].bytes == sizeof number) {
    std::memcpy(&number, frame.streams[0].data, sizeof number);
  }
  return number;
}

// Sleeps as asked and keeps count.
class CountingHost final : public WaitHost {
 public:
  WaitOutcome block(const WakeChannel& channel, const std::uint32_t* word, std::uint32_t expected,
                    std::uint64_t timeout_ns) override {
    ++blocks;
    longest_block_ns = std::max(longest_block_ns, timeout_ns);
    return channel.wait(word, expected, timeout_ns);
  }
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
    ASSERT_TRUE(server_.create(name_, kSmallRegion, kStreams));
    ASSERT_TRUE(client_.open(name_));
  }
  void TearDown() override {
    client_.close();
    server_.destroy();
    RegionTest::TearDown();
  }

  std::uint32_t waiters() const {
    testing::RawMapping raw(name_);
    return raw.ok() ? load_relaxed(raw.header().frame_waiters) : 0xFFFFFFFFU;
  }

  std::string name_;
  Server server_;
  Client client_;
  LatestFrame frame_;
  CountingHost host_;
};

TEST_F(FrameWaitTest, a_frame_newer_than_the_last_returned_is_returned_without_sleeping) {
  publish_number(server_, 4);
  EXPECT_EQ(client_.wait_frame(frame_, kSecond, host_), FrameWaitResult::kFrame);
  EXPECT_EQ(number_of(frame_), 4U);
  EXPECT_EQ(host_.blocks, 0);
  EXPECT_EQ(waiters(), 0U);
}

TEST_F(FrameWaitTest, a_wait_with_nothing_new_times_out_no_earlier_than_asked_and_uncounts) {
  publish_number(server_, 1);
  ASSERT_TRUE(client_.read_latest_frame(frame_));
  const std::uint64_t start = now_ns();
  EXPECT_EQ(client_.wait_frame(frame_, 30 * kMillisecond, host_), FrameWaitResult::kTimedOut);
  EXPECT_GE(now_ns() - start, 30 * kMillisecond);
  EXPECT_GE(host_.blocks, 1);
  EXPECT_EQ(waiters(), 0U);
}

TEST_F(FrameWaitTest,
       a_sleep_lasts_no_longer_than_the_slice_for_a_producer_without_write_sequences) {
  EXPECT_EQ(client_.wait_frame(frame_, 20 * kMillisecond, host_), FrameWaitResult::kTimedOut);
  EXPECT_LE(host_.longest_block_ns, kSliceSilentProducer);
}

TEST_F(FrameWaitTest, the_host_ends_a_wait_and_the_count_comes_down) {
  host_.interrupt_after = 2;
  EXPECT_EQ(client_.wait_frame(frame_, kWaitForever, host_), FrameWaitResult::kInterrupted);
  EXPECT_EQ(host_.checks, 3);
  EXPECT_EQ(waiters(), 0U);
}

TEST_F(FrameWaitTest, a_closed_client_does_not_wait) {
  client_.close();
  EXPECT_EQ(client_.wait_frame(frame_, kWaitForever, host_), FrameWaitResult::kNotOpen);
  EXPECT_EQ(host_.blocks, 0);
}

// --- lost wake-ups
// ------------------------------------------------------------------------------------

std::uint64_t stress_rounds(std::uint64_t rounds) {
  const char* scale = std::getenv("VORN_STRESS_SCALE");
  const double factor = scale == nullptr ? 1.0 : std::atof(scale);
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rounds * factor));
}

// Cells shared by the producer (this process) and the waiter (a child).
struct RoundCells {
  std::uint64_t announced;        // the round the waiter is about to wait for
  std::uint64_t published;        // the last round whose publication has returned
  std::uint64_t published_at_ns;  // when it returned
};

// Records a sleep that timed out although the round's publication, wake
// included, had returned well before the sleep was due to end: a waiter that
// slept through a frame published after its wait began.
class LostWakeDetector final : public WaitHost {
 public:
  explicit LostWakeDetector(const RoundCells* cells) : cells_(cells) {}

  WaitOutcome block(const WakeChannel& channel, const std::uint32_t* word, std::uint32_t expected,
                    std::uint64_t timeout_ns) override {
    const std::uint64_t due = now_ns() + timeout_ns;
    const WaitOutcome outcome = channel.wait(word, expected, timeout_ns);
    if (outcome == WaitOutcome::kTimedOut && load_acquire(cells_->published) == round &&
        load_relaxed(cells_->published_at_ns) + 2 * kMillisecond < due) {
      ++lost;
    }
    return outcome;
  }
  bool interrupted() override { return false; }

  std::uint64_t round = 0;
  std::uint64_t lost = 0;

 private:
  const RoundCells* cells_;
};

TEST_F(FrameWaitTest, no_waiter_sleeps_through_a_frame_published_after_its_wait_began) {
  const std::uint64_t rounds = stress_rounds(3000);
  void* shared =
      mmap(nullptr, sizeof(RoundCells), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* cells = new (shared) RoundCells{};
  const std::string name = name_;

  ChildProcess waiter([&](const Link& link) {
    Client client;
    if (!client.open(name)) return 90;
    LostWakeDetector detector(cells);
    LatestFrame frame;
    std::uint64_t wrong = 0;
    for (std::uint64_t round = 1; round <= rounds; ++round) {
      detector.round = round;
      store_release(cells->announced, round);
      if (client.wait_frame(frame, 10 * kSecond, detector) != FrameWaitResult::kFrame ||
          number_of(frame) != round) {
        ++wrong;
      }
    }
    link.send(detector.lost);
    link.send(wrong);
    return 0;
  });
  ASSERT_TRUE(waiter.started());

  std::mt19937 random(12345);
  for (std::uint64_t round = 1; round <= rounds; ++round) {
    const std::uint64_t give_up = now_ns() + 30 * kSecond;
    while (load_acquire(cells->announced) != round && now_ns() < give_up) {
    }
    // Publish at scattered moments around the waiter's decision to sleep.
    const std::uint64_t until = now_ns() + random() % 60'000;
    while (now_ns() < until) {
    }
    publish_number(server_, round);
    store_relaxed(cells->published_at_ns, now_ns());
    store_release(cells->published, round);
  }
  std::uint64_t lost = 1;
  std::uint64_t wrong = 1;
  ASSERT_TRUE(waiter.link().receive(lost));
  ASSERT_TRUE(waiter.link().receive(wrong));
  EXPECT_EQ(waiter.wait(), 0);
  EXPECT_EQ(lost, 0U) << "sleeps that outlasted a publication by its wake";
  EXPECT_EQ(wrong, 0U) << "rounds that returned no frame or another frame";
  EXPECT_EQ(waiters(), 0U);
  munmap(shared, sizeof(RoundCells));
}

}  // namespace
}  // namespace vorn
