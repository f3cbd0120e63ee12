// The producer's side of the frame slots' write sequence, the checksum switch
// and the wake after publication, read back through a raw mapping of the
// region file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checksum/checksum.h"
#include "platform/shared_mapping.h"
#include "platform/wake_channel.h"
#include "producer/server.h"
#include "region/atomic_field.h"
#include "region/layout.h"
#include "support/raw_region.h"

namespace vorn {
namespace {

constexpr RegionConfig kOneSlot{1, 2, 0, 256, 64};
constexpr RegionConfig kTwoSlots{2, 2, 0, 256, 64};
const std::uint8_t kData[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Fixture that creates regions through a real Server and reads their bytes back through a separate
// raw mapping of the same region file, so each check sees what a reader process would see.
// TearDown destroys the server before the base fixture's own teardown runs.
class WriteSequenceTest : public testing::RegionTest<> {
 protected:
  void TearDown() override {
    server_.destroy();
    RegionTest::TearDown();
  }

  // Each call takes a fresh name and replaces raw_, so after a second call the raw view shows only
  // the newest region. Tests that call server_.create directly on a held name keep raw_ on the
  // reused memory.
  std::string create(const RegionConfig& config) {
    const std::string name = region_name();
    EXPECT_TRUE(server_.create(name, config, {}));
    raw_.emplace(name);
    EXPECT_TRUE(raw_->ok());
    return name;
  }

  // Finds slot index by adding area_offset(frames_offset, index, slot_stride) to the raw mapping's
  // base, using the layout values the region header itself records.
  FrameSlotHeader& slot(std::uint32_t index) const {
    const RegionHeader& header = raw_->header();
    return *reinterpret_cast<FrameSlotHeader*>(
        raw_->bytes() + area_offset(header.frames_offset, index, header.slot_stride));
  }
  std::uint64_t write_seq(std::uint32_t index = 0) const {
    return load_acquire(slot(index).write_seq);
  }

  // Writes one record to stream 1 from kData. From the checks below, each record takes a 24-byte
  // header plus its data: an 8-byte append adds 32 payload bytes, and a 40-byte append adds 64.
  bool append(FrameHandle& frame, std::uint64_t size = 8) {
    return server_.append_stream(frame, 1, kData, size, 1);
  }

  Server server_;
  std::optional<testing::RawMapping> raw_;
};

// Each step of one frame's life, with the write sequence it leaves in the slot.
struct Step {
  // Label printed when the step fails.
  const char* what;
  // Returns true when the step behaves as expected; the refusal steps negate the call so that a
  // refusal counts as success.
  std::function<bool(Server&, FrameHandle&)> act;
  std::uint64_t write_seq_after;
};

// Trace: creation leaves 1. Appending to an already odd slot keeps it 1, and the first publish
// makes it 2. A republish goes odd and even again, so 2 becomes 4. An append after publication
// makes it odd (5), and a second append leaves it there. Refused appends and reserves change
// nothing.
TEST_F(WriteSequenceTest, one_frame_turns_the_slot_odd_while_it_changes_and_even_once_published) {
  create(kOneSlot);
  EXPECT_EQ(write_seq(), 1U) << "creation changes a fresh slot";
  FrameHandle frame = server_.begin_frame();
  const std::uint8_t* data = nullptr;
  const std::vector<Step> steps = {
      {"append", [&](Server&, FrameHandle& f) { return append(f); }, 1},
      {"publish", [](Server& s, FrameHandle& f) { return s.publish_frame(f, 1.0); }, 2},
      {"republish", [](Server& s, FrameHandle& f) { return s.publish_frame(f, 2.0); }, 4},
      {"append after publication", [&](Server&, FrameHandle& f) { return append(f); }, 5},
      {"a second append", [&](Server&, FrameHandle& f) { return append(f); }, 5},
      {"publish", [](Server& s, FrameHandle& f) { return s.publish_frame(f, 3.0); }, 6},
      {"append that does not fit", [&](Server&, FrameHandle& f) { return !append(f, 1000); }, 6},
      {"reserve that does not fit",
       [](Server& s, FrameHandle& f) { return s.reserve_stream(f, 1, 1000, 1) == nullptr; }, 6},
      {"reserve after publication",
       [&](Server& s, FrameHandle& f) { return (data = s.reserve_stream(f, 1, 8, 1)) != nullptr; },
       7},
      {"publish", [](Server& s, FrameHandle& f) { return s.publish_frame(f, 4.0); }, 8},
  };
  // Each step is checked in order against the write sequence it should leave, so a failure names
  // the exact transition.
  for (const Step& step : steps) {
    ASSERT_TRUE(step.act(server_, frame)) << step.what;
    EXPECT_EQ(write_seq(), step.write_seq_after) << step.what;
  }
  // Four publications give frame_seq 4. Four 8-byte records of 32 bytes each give 128 payload
  // bytes. The reserved pointer lands on the fourth record's data, 24 bytes past its 3 × 32
  // offset.
  EXPECT_EQ(slot(0).frame_seq, 4U);
  EXPECT_EQ(slot(0).payload_bytes, 4U * 32);
  EXPECT_EQ(data, frame.payload + 3 * 32 + 24);
}

// With one slot, the second begin_frame takes the slot the first handle was using. Every later use
// of the older handle must fail with kFrameHandleSuperseded and leave the slot as newer left it.
TEST_F(WriteSequenceTest, a_frame_begun_in_the_slot_makes_the_older_handle_stale) {
  create(kOneSlot);
  FrameHandle older = server_.begin_frame();
  ASSERT_TRUE(append(older));
  FrameHandle newer = server_.begin_frame();
  const std::uint64_t changing = write_seq();
  EXPECT_FALSE(append(older));
  EXPECT_EQ(server_.reserve_stream(older, 1, 8, 1), nullptr);
  EXPECT_FALSE(server_.publish_frame(older, 1.0));
  EXPECT_EQ(server_.last_error().code(), ErrorCode::kFrameHandleSuperseded);
  EXPECT_EQ(write_seq(), changing);
  EXPECT_EQ(load_acquire(raw_->header().frame_seq), 0U) << "the refusal touched nothing";
  ASSERT_TRUE(server_.publish_frame(newer, 2.0));
  EXPECT_EQ(write_seq(), changing + 1) << "the newest frame alone makes the slot even";
  EXPECT_FALSE(server_.publish_frame(older, 3.0));
  EXPECT_EQ(write_seq(), changing + 1);
}

// Frames alternate slots 0, 1, 0, …. The handle discarded at the bare begin_frame leaves slot 1 at
// its creation value. The dropped frame's append moves slot 0 from 2 to 3, and only the next frame
// begun in slot 0 can bring it back to even.
TEST_F(WriteSequenceTest, a_dropped_frame_leaves_its_slot_odd_until_the_next_publication_there) {
  create(kTwoSlots);
  FrameHandle kept = server_.begin_frame();  // slot 0
  ASSERT_TRUE(server_.publish_frame(kept, 1.0));
  ASSERT_EQ(write_seq(0), 2U);
  {
    server_.begin_frame();                        // slot 1
    FrameHandle dropped = server_.begin_frame();  // slot 0 again
    ASSERT_TRUE(append(dropped));
  }
  EXPECT_EQ(write_seq(0), 3U);
  EXPECT_EQ(write_seq(1), 1U);
  EXPECT_FALSE(server_.publish_frame(kept, 2.0))
      << "the older frame's header would describe the dropped frame's bytes";
  EXPECT_EQ(write_seq(0), 3U);
  FrameHandle next = server_.begin_frame();  // slot 1
  ASSERT_TRUE(server_.publish_frame(next, 2.0));
  EXPECT_EQ(write_seq(1), 2U);
  EXPECT_EQ(write_seq(0), 3U);
  FrameHandle after = server_.begin_frame();  // slot 0
  ASSERT_TRUE(server_.publish_frame(after, 3.0));
  EXPECT_EQ(write_seq(0), 4U);
}

// The second create uses a new name and maps it into raw_. The handle from the first region must
// be refused by every call and leave the new slot's sequence untouched.
TEST_F(WriteSequenceTest, a_handle_of_an_earlier_region_changes_nothing_in_the_new_one) {
  create(kOneSlot);
  FrameHandle stale = server_.begin_frame();
  const std::string name = create(kOneSlot);
  const std::uint64_t fresh = write_seq();
  EXPECT_FALSE(append(stale));
  EXPECT_EQ(server_.reserve_stream(stale, 1, 8, 1), nullptr);
  EXPECT_FALSE(server_.publish_frame(stale, 1.0));
  EXPECT_EQ(write_seq(), fresh);
  FrameHandle current = server_.begin_frame();
  ASSERT_TRUE(server_.publish_frame(current, 1.0));
  EXPECT_EQ(write_seq(), fresh + 1);
}

// holder keeps the old region open, so the second create reuses its memory. The slot published at
// 2 must move to 3 so that a reader still copying the old frame discards its copy.
TEST_F(WriteSequenceTest, creation_over_a_held_region_marks_its_published_slots_as_changing) {
  const std::string name = create(kOneSlot);
  FrameHandle frame = server_.begin_frame();
  ASSERT_TRUE(server_.publish_frame(frame, 1.0));
  ASSERT_EQ(write_seq(), 2U);
  SharedMapping holder;
  ASSERT_TRUE(holder.open(name, 128));
  ASSERT_TRUE(server_.create(name, kOneSlot, {}));
  EXPECT_EQ(write_seq(), 3U) << "a reader still holding the old frame must see it change";
  holder.release();
}

// One recreation: checksum is the new mode, features the expected header flags, and stored whether
// the published slot carries a computed checksum rather than 0 with checksum_skipped set.
struct ChecksumCase {
  ChecksumMode checksum;
  ChecksumMode earlier;  // of the region whose memory the creation reuses
  std::uint32_t features;
  bool stored;
};

class ChecksumSwitchTest : public WriteSequenceTest,
                           public ::testing::WithParamInterface<ChecksumCase> {};

// The header's features must follow the new mode, not the earlier mode left in the reused memory.
// A 40-byte append plus its 24-byte header makes the 64-byte payload that gets hashed. write_seq
// ends at 2 because the recreated slot had never been published.
TEST_P(ChecksumSwitchTest, features_and_stored_checksum_follow_the_switch) {
  RegionConfig config = kOneSlot;
  config.checksum = GetParam().earlier;
  const std::string name = create(config);
  SharedMapping holder;  // keeps the memory, so the next creation reuses it
  ASSERT_TRUE(holder.open(name, 128));
  config.checksum = GetParam().checksum;
  ASSERT_TRUE(server_.create(name, config, {}));
  EXPECT_EQ(raw_->header().features, GetParam().features);
  FrameHandle frame = server_.begin_frame();
  ASSERT_TRUE(append(frame, 40));
  ASSERT_TRUE(server_.publish_frame(frame, 1.0));
  const std::uint32_t expected = GetParam().stored ? payload_checksum(frame.payload, 64) : 0;
  EXPECT_EQ(slot(0).checksum, expected);
  EXPECT_EQ(slot(0).checksum_skipped, GetParam().stored ? 0U : 1U);
  EXPECT_EQ(write_seq(), 2U);
  holder.release();
}

// A 64-byte payload is hashed in a region of automatic checksums too.
INSTANTIATE_TEST_SUITE_P(
    EveryMode, ChecksumSwitchTest,
    ::testing::Values(ChecksumCase{ChecksumMode::kAlways, ChecksumMode::kNever,
                                   kFeaturePublicationCounter, true},
                      ChecksumCase{ChecksumMode::kNever, ChecksumMode::kAlways,
                                   kFeaturePublicationCounter | kFeatureNoChecksum, false},
                      ChecksumCase{ChecksumMode::kAuto, ChecksumMode::kNever,
                                   kFeaturePublicationCounter | kFeatureAutoChecksum, true}));

// The waiter registers in frame_waiters before it sleeps on publications. Adding ~0U subtracts one
// from the unsigned counter. Finishing well under the 20 s timeout shows the wake came from the
// producer, and the counter must return to 0.
TEST_F(WriteSequenceTest, a_publication_wakes_a_counted_waiter) {
  const std::string name = create(kOneSlot);
  RegionHeader& header = raw_->header();
  std::atomic<bool> counted{false};
  WaitOutcome outcome = WaitOutcome::kTimedOut;
  std::thread waiter([&] {
    WakeChannel channel;
    channel.open(name);
    fetch_add(header.frame_waiters, 1U);
    counted = true;
    // A wake lost by the producer would leave this wait to its timeout.
    while (load_acquire(header.publications) == 0) {
      outcome = channel.wait(&header.publications, 0, 20'000'000'000ULL);
      if (outcome == WaitOutcome::kTimedOut) break;
    }
    fetch_add(header.frame_waiters, ~0U);
  });
  while (!counted) std::this_thread::yield();
  // Give the waiter time to fall asleep in the kernel.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  FrameHandle frame = server_.begin_frame();
  const auto published = std::chrono::steady_clock::now();
  ASSERT_TRUE(server_.publish_frame(frame, 1.0));
  waiter.join();
  EXPECT_NE(outcome, WaitOutcome::kTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - published, std::chrono::seconds(10));
  EXPECT_EQ(load_acquire(header.frame_waiters), 0U);
}

// A reader that accepts a payload only when the write sequence was even and
// unchanged across its copy never accepts a mixture of two frames. With one
// slot every frame is rebuilt under the reader, byte by byte.
TEST_F(WriteSequenceTest, readers_of_the_sequence_never_accept_a_torn_payload) {
  // Checksums are switched off so each publication costs only the copy the reader races against.
  RegionConfig config = kOneSlot;
  config.checksum = ChecksumMode::kNever;
  create(config);
  // At least this many frames, and on until the reader has accepted enough
  // reads made while the producer was writing, however the two threads are
  // scheduled.
  constexpr int kFrames = 20000;
  // Minimum number of copies that must pass the sequence check before the run is trusted.
  constexpr std::uint64_t kAccepted = 100;
  // Bytes per frame, copied whole by the reader on every attempt.
  constexpr std::size_t kBytes = 192;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> accepted{0};
  std::uint64_t torn = 0;
  std::thread reader([&] {
    // Payload data starts 64 bytes past the slot header, plus 24 for the record header.
    FrameSlotHeader& frame_slot = slot(0);
    const std::uint8_t* data = reinterpret_cast<std::uint8_t*>(&frame_slot) + 64 + 24;
    std::uint8_t copy[kBytes];
    while (!done) {
      // Seqlock read: skip while odd or before any publication, copy, fence so the copy completes
      // before the sequence is read again, and keep the copy only if the sequence is unchanged.
      const std::uint64_t before = load_acquire(frame_slot.write_seq);
      if (before % 2 != 0 || load_acquire(raw_->header().last_published) == 0) continue;
      std::memcpy(copy, data, sizeof copy);
      fence_acquire();
      if (load_relaxed(frame_slot.write_seq) != before) continue;
      ++accepted;
      // Every byte of a frame holds the same value (i truncated to 8 bits). Neighbouring frames
      // differ, so any mixture shows as a byte unlike the first.
      for (std::uint8_t byte : copy) torn += byte != copy[0];
    }
  });
  // Runs at least kFrames frames, then continues until kAccepted copies pass, stopping at 100 ×
  // kFrames (2,000,000) frames.
  for (int i = 1; i <= kFrames || (accepted < kAccepted && i <= 100 * kFrames); ++i) {
    FrameHandle frame = server_.begin_frame();
    // Writes go through a volatile pointer, so each byte is stored one at a time as the producer
    // rebuilds the frame under the reader.
    volatile std::uint8_t* data = server_.reserve_stream(frame, 1, kBytes, 1);
    ASSERT_NE(data, nullptr);
    for (std::size_t b = 0; b < kBytes; ++b) data[b] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(server_.publish_frame(frame, i));
  }
  done = true;
  reader.join();
  EXPECT_GE(accepted, kAccepted);
  EXPECT_EQ(torn, 0U);
}

}  // namespace
}  // namespace vorn
