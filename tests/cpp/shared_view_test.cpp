// A producer thread and consumer threads of one process working on one view of
// a region, at the same addresses, so that ThreadSanitizer (the TSan leg of
// ./dev test) relates their accesses: the write sequence, the checksum,
// frame_intact and waking. Elsewhere a client maps a view of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "consumer/client.h"
#include "producer/server.h"
#include "support/region_names.h"

namespace vorn {
namespace {

constexpr std::size_t kWords = 8;

// The number of frames a producer publishes: fewer under ThreadSanitizer,
// whose leg sets VORN_STRESS_SCALE.
std::uint64_t frames_to_publish() {
  const char* scale = std::getenv("VORN_STRESS_SCALE");
  const double factor = scale != nullptr ? std::atof(scale) : 1.0;
  return std::max<std::uint64_t>(100, static_cast<std::uint64_t>(20000 * factor));
}

// Frame n holds one record of kWords copies of n, and its sim_time is n.
void publish_numbered(Server& server, std::uint64_t n) {
  std::uint64_t words[kWords];
  for (std::uint64_t& word : words) word = n;
  FrameHandle frame = server.begin_frame();
  ASSERT_TRUE(server.append_stream(frame, 1, words, sizeof words, kWords));
  ASSERT_TRUE(server.publish_frame(frame, static_cast<double>(n)));
}

// Whether the copied words are all those of the frame its sim_time names.
bool whole(const LatestFrame& frame, const std::uint64_t (&words)[kWords]) {
  for (std::uint64_t word : words) {
    if (static_cast<double>(word) != frame.sim_time) return false;
  }
  return true;
}

struct ReadCase {
  const char* name;
  ChecksumMode checksum;
  bool (Client::*read)(LatestFrame&);
};

class SharedViewTest : public testing::RegionTest<::testing::TestWithParam<ReadCase>> {
 protected:
  void SetUp() override {
    name_ = region_name();
    RegionConfig config{1, 4, 0, 256, 0};
    config.checksum = GetParam().checksum;
    ASSERT_TRUE(server_.create(name_, config, {}));
    ASSERT_TRUE(client_.open_sharing(server_.mapping(), name_));
  }
  void TearDown() override {
    client_.close();
    server_.destroy();
    RegionTest::TearDown();
  }

  std::string name_;
  Server server_;
  Client client_;
};

TEST_P(SharedViewTest, a_reader_of_the_producers_view_never_takes_a_mixed_frame_for_intact) {
  const std::uint64_t frames = frames_to_publish();
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (std::uint64_t n = 1; n <= frames; ++n) publish_numbered(server_, n);
    done = true;
  });
  std::uint64_t accepted = 0;
  std::uint64_t mixed_while_intact = 0;
  LatestFrame frame;
  std::uint64_t words[kWords];
  while (!done || accepted == 0) {
    if (!(client_.*GetParam().read)(frame) || frame.streams.size() != 1 ||
        frame.streams[0].bytes != sizeof words) {
      continue;
    }
    // The frame's bytes, copied while the producer may be rewriting them: the
    // deliberate race that frame_intact answers for.
    std::memcpy(words, frame.streams[0].data, sizeof words);
    ++accepted;
    if (client_.frame_intact(frame.stamp()) && !whole(frame, words)) ++mixed_while_intact;
  }
  producer.join();
  EXPECT_GT(accepted, 0U);
  EXPECT_EQ(mixed_while_intact, 0U);
}

// Sleeps in the kernel as asked.
class SleepingHost final : public WaitHost {
 public:
  WaitOutcome block(const WakeChannel& channel, const std::uint32_t* word, std::uint32_t expected,
                    std::uint64_t timeout_ns) override {
    return channel.wait(word, expected, timeout_ns);
  }
  bool interrupted() override { return false; }
};

TEST_P(SharedViewTest, a_waiter_on_the_producers_view_is_woken_up_to_the_last_frame) {
  const std::uint64_t frames = frames_to_publish() / 10;
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (std::uint64_t n = 1; n <= frames; ++n) {
      publish_numbered(server_, n);
      std::this_thread::yield();
    }
    // Publishes the last frame again until the waiter has it: a waiter that
    // read an earlier one waits for a newer publication.
    while (!stop) {
      publish_numbered(server_, frames);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  SleepingHost host;
  LatestFrame frame;
  double last = 0.0;
  bool ordered = true;
  while (last < static_cast<double>(frames)) {
    if (client_.wait_frame(frame, 60'000'000'000ULL, host) != FrameWaitResult::kFrame) break;
    ordered = ordered && frame.sim_time >= last;
    last = frame.sim_time;
  }
  stop = true;
  producer.join();
  EXPECT_EQ(last, static_cast<double>(frames));
  EXPECT_TRUE(ordered);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SharedViewTest,
    ::testing::Values(ReadCase{"read_frame_checksum", ChecksumMode::kAlways, &Client::read_frame},
                      ReadCase{"read_frame_no_checksum", ChecksumMode::kNever, &Client::read_frame},
                      ReadCase{"read_latest_frame_checksum", ChecksumMode::kAlways,
                               &Client::read_latest_frame},
                      ReadCase{"read_latest_frame_no_checksum", ChecksumMode::kNever,
                               &Client::read_latest_frame}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
