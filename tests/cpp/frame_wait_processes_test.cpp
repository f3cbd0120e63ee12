// Waiting for frames across processes, written once and run on each system:
// the producer publishes in the test's process and the consumers that wait
// are copies of this program (ProgramCopy), which see the region only
// through its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "consumer/client.h"
#include "platform/clock.h"
#include "platform/shared_mapping.h"
#include "producer/server.h"
#include "region/atomic_field.h"
#include "support/numbered_frames.h"
#include "support/program_copy.h"
#include "support/region_names.h"

namespace vorn {
namespace {

using testing::number_of;
using testing::ProgramCopy;
using testing::publish_number;

constexpr std::uint64_t kMillisecond = 1'000'000;
constexpr std::uint64_t kSecond = 1'000 * kMillisecond;
// How long a test waits for another process before it calls it hung.
constexpr std::uint64_t kHangGuard = 60 * kSecond;

// Sleeps as asked and notes how the last sleep ended.
class NotingHost final : public WaitHost {
 public:
  WaitOutcome block(const WakeChannel& channel, const std::uint32_t* word, std::uint32_t expected,
                    std::uint64_t timeout_ns) override {
    ++blocks;
    last_outcome = channel.wait(word, expected, timeout_ns);
    return last_outcome;
  }
  bool interrupted() override { return false; }

  std::uint32_t blocks = 0;
  WaitOutcome last_outcome = WaitOutcome::kWoken;
};

// What a waiting copy saw of its one wait.
struct WaitReport {
  std::int32_t result;      // FrameWaitResult
  std::int32_t last_sleep;  // WaitOutcome of its last sleep
  std::uint32_t sleeps;
  std::uint64_t number;  // the number of the frame it returned, 0 for none
  std::uint64_t waited_ns;
};

// Reads the latest frame if there is one, takes its timeout from the test,
// says it is about to wait and waits once for a newer frame.
VORN_CHILD_ENTRY(wait_once_for_a_newer_frame) {
  Client client;
  if (!client.open(argument)) return 1;
  LatestFrame frame;
  client.read_frame(frame);
  std::uint64_t timeout_ns = 0;
  if (!link.receive(timeout_ns) || !link.signal()) return 2;
  NotingHost host;
  const std::uint64_t start = now_ns();
  const FrameWaitResult result = client.wait_frame(frame, timeout_ns, host);
  const WaitReport report{
      static_cast<std::int32_t>(result), static_cast<std::int32_t>(host.last_outcome), host.blocks,
      result == FrameWaitResult::kFrame ? number_of(frame) : 0, now_ns() - start};
  return link.send(report) ? 0 : 3;
}

class FrameWaitProcesses : public testing::RegionTest<> {
 protected:
  void SetUp() override {
    name_ = region_name();
    ASSERT_TRUE(server_.create(name_, testing::kNumberRegion, testing::kNumberStream));
  }
  void TearDown() override {
    server_.destroy();
    RegionTest::TearDown();
  }

  std::uint32_t waiters() const { return testing::frame_waiters(name_); }

  // Starts a copy waiting once with timeout_ns and returns once it has said it
  // is about to wait.
  std::unique_ptr<ProgramCopy> start_waiter(std::uint64_t timeout_ns) const {
    auto waiter = std::make_unique<ProgramCopy>("wait_once_for_a_newer_frame", name_);
    EXPECT_TRUE(waiter->started());
    EXPECT_TRUE(waiter->link().send(timeout_ns));
    EXPECT_TRUE(waiter->link().await_signal());
    return waiter;
  }

  static WaitReport report_of(ProgramCopy& waiter) {
    WaitReport report{-1, -1, 0, 0, 0};
    EXPECT_TRUE(waiter.link().receive(report));
    EXPECT_EQ(waiter.wait(), 0);
    return report;
  }

  std::string name_;
  Server server_;
};

TEST_F(FrameWaitProcesses, a_waiter_in_another_process_is_woken_by_the_publication) {
  publish_number(server_, 1);
  const auto waiter = start_waiter(kHangGuard);
  // Publish only once the waiter has counted itself in and had time to fall
  // asleep, so that the publication's wake is what has to end the sleep.
  const std::uint64_t give_up = now_ns() + kHangGuard;
  while (waiters() == 0 && now_ns() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(waiters(), 1U);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  publish_number(server_, 2);

  const WaitReport report = report_of(*waiter);
  EXPECT_EQ(report.result, static_cast<std::int32_t>(FrameWaitResult::kFrame));
  EXPECT_EQ(report.number, 2U);
  EXPECT_GE(report.sleeps, 1U);
  // A lost wake would leave the sleep to end when its slice ran out.
  EXPECT_EQ(report.last_sleep, static_cast<std::int32_t>(WaitOutcome::kWoken))
      << "the frame was found after a sleep that timed out";
  EXPECT_EQ(waiters(), 0U);
}

// Whether a frame stands in the region before the waiter starts: without one
// the waiter sleeps in short slices, with one in long slices.
class FrameWaitProcessesTimeout : public FrameWaitProcesses,
                                  public ::testing::WithParamInterface<bool> {};

TEST_P(FrameWaitProcessesTimeout, a_waiter_in_another_process_times_out_when_nothing_is_published) {
  constexpr std::uint64_t kTimeout = 200 * kMillisecond;
  if (GetParam()) publish_number(server_, 1);
  const auto waiter = start_waiter(kTimeout);

  const WaitReport report = report_of(*waiter);
  EXPECT_EQ(report.result, static_cast<std::int32_t>(FrameWaitResult::kTimedOut));
  EXPECT_EQ(report.number, 0U);
  EXPECT_GE(report.sleeps, 1U);
  EXPECT_GE(report.waited_ns, kTimeout);
  EXPECT_EQ(waiters(), 0U);
}

INSTANTIATE_TEST_SUITE_P(WithAFramePublishedBefore, FrameWaitProcessesTimeout, ::testing::Bool());

// --- lost wake-ups
// ------------------------------------------------------------------------------------

constexpr std::uint32_t kMaxRoundWaiters = 2;

std::uint64_t stress_rounds(std::uint64_t rounds) {
  const char* scale = std::getenv("VORN_STRESS_SCALE");
  const double factor = scale == nullptr ? 1.0 : std::atof(scale);
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rounds * factor));
}

// Cells shared by the producer (the test) and the waiters (copies), in a
// mapping named after the region.
struct RoundCells {
  std::uint64_t rounds;                       // the test, before any waiter starts
  std::uint32_t waiters_joined;               // the waiters (fetch-and-add): each one's index
  std::uint32_t unused;                       // nobody
  std::uint64_t announced[kMaxRoundWaiters];  // waiter i: the round it is about to wait for
  std::uint64_t published;                    // the test: the last round whose publication returned
  std::uint64_t published_at_ns;              // the test: when it returned
};

std::string cells_name(const std::string& region) { return region + "-rounds"; }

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

// Waits for every round's frame in turn and reports the sleeps that outlasted
// a publication and the rounds that did not return their own frame.
VORN_CHILD_ENTRY(wait_for_every_round) {
  SharedMapping shared;
  Client client;
  if (!shared.open(cells_name(argument), sizeof(RoundCells)) || !client.open(argument)) return 1;
  auto* cells = reinterpret_cast<RoundCells*>(shared.base());
  const std::uint32_t index = fetch_add(cells->waiters_joined, 1U);
  if (index >= kMaxRoundWaiters) return 2;
  LostWakeDetector detector(cells);
  LatestFrame frame;
  std::uint64_t wrong = 0;
  const std::uint64_t rounds = load_acquire(cells->rounds);
  for (std::uint64_t round = 1; round <= rounds; ++round) {
    detector.round = round;
    store_release(cells->announced[index], round);
    if (client.wait_frame(frame, 10 * kSecond, detector) != FrameWaitResult::kFrame ||
        number_of(frame) != round) {
      ++wrong;
    }
  }
  return link.send(detector.lost) && link.send(wrong) ? 0 : 3;
}

// How many processes wait for each frame at once. With more than one, a
// waiter that has its frame may wait for the next while the wake of this
// frame is still under way to the others.
class LostWakeUps : public FrameWaitProcesses,
                    public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(LostWakeUps, no_waiter_sleeps_through_a_frame_published_after_its_wait_began) {
  const std::uint32_t waiter_count = GetParam();
  const std::uint64_t rounds = stress_rounds(3000);
  SharedMapping shared;
  ASSERT_TRUE(shared.create(region_names().track(cells_name(name_)), sizeof(RoundCells)));
  auto* cells = reinterpret_cast<RoundCells*>(shared.base());
  store_release(cells->rounds, rounds);

  std::vector<std::unique_ptr<ProgramCopy>> copies;
  for (std::uint32_t i = 0; i < waiter_count; ++i) {
    copies.push_back(std::make_unique<ProgramCopy>("wait_for_every_round", name_));
    ASSERT_TRUE(copies.back()->started());
  }
  std::mt19937 random(12345);
  for (std::uint64_t round = 1; round <= rounds; ++round) {
    const std::uint64_t give_up = now_ns() + 30 * kSecond;
    for (std::uint32_t i = 0; i < waiter_count; ++i) {
      while (load_acquire(cells->announced[i]) != round && now_ns() < give_up) {
      }
    }
    // Publish at scattered moments around the waiters' decisions to sleep.
    const std::uint64_t until = now_ns() + random() % 60'000;
    while (now_ns() < until) {
    }
    publish_number(server_, round);
    store_relaxed(cells->published_at_ns, now_ns());
    store_release(cells->published, round);
  }
  for (const auto& waiter : copies) {
    std::uint64_t lost = 1;
    std::uint64_t wrong = 1;
    ASSERT_TRUE(waiter->link().receive(lost));
    ASSERT_TRUE(waiter->link().receive(wrong));
    EXPECT_EQ(waiter->wait(), 0);
    EXPECT_EQ(lost, 0U) << "sleeps that outlasted a publication by its wake";
    EXPECT_EQ(wrong, 0U) << "rounds that returned no frame or another frame";
  }
  EXPECT_EQ(waiters(), 0U);
}

INSTANTIATE_TEST_SUITE_P(WaitingProcesses, LostWakeUps, ::testing::Values(1U, 2U));

}  // namespace
}  // namespace vorn
