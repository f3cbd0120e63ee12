// Early publication in checksummed regions: a slot turns even, with its frame
// number, before the producer's checksum pass, and readers of the write
// sequence take that frame while last_published still names the one before.
// The pass is stood in for by putting last_published back by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "consumer/client.h"
#include "producer/server.h"
#include "region/atomic_field.h"
#include "region/layout.h"
#include "support/raw_region.h"

namespace vorn {
namespace {

constexpr RegionConfig kThreeSlots{3, 2, 0, 256, 64};
const std::uint8_t kData[8] = {1, 2, 3, 4, 5, 6, 7, 8};

class EarlyPublicationTest : public testing::RegionTest<> {
 protected:
  void TearDown() override {
    client_.close();
    server_.destroy();
    RegionTest::TearDown();
  }

  void create() {
    const std::string name = region_name();
    ASSERT_TRUE(server_.create(name, kThreeSlots, {}));
    raw_.emplace(name);
    ASSERT_TRUE(raw_->ok());
    ASSERT_TRUE(client_.open(name));
  }

  void publish_frames(int count) {
    for (int i = 0; i < count; ++i) {
      FrameHandle frame = server_.begin_frame();
      ASSERT_TRUE(server_.append_stream(frame, 1, kData, sizeof kData, 1));
      ASSERT_TRUE(server_.publish_frame(frame, 0.0));
    }
  }

  FrameSlotHeader& slot(std::uint32_t index) const {
    const RegionHeader& header = raw_->header();
    return *reinterpret_cast<FrameSlotHeader*>(
        raw_->bytes() + area_offset(header.frames_offset, index, header.slot_stride));
  }

  Server server_;
  Client client_;
  std::optional<testing::RawMapping> raw_;
};

TEST_F(EarlyPublicationTest, each_publication_stores_its_frame_number_in_its_slot) {
  create();
  publish_frames(4);
  EXPECT_EQ(slot(0).frame_number, 4U);
  EXPECT_EQ(slot(1).frame_number, 2U);
  EXPECT_EQ(slot(2).frame_number, 3U);
}

// After frames 1 and 2, last_published is put back to 1, as it stands while
// frame 2's checksum is computed; then frame 2's slot is changed by the case.
struct NextSlotCase {
  const char* what;
  std::function<void(FrameSlotHeader& next, FrameSlotHeader& latest)> change;
  std::uint64_t read_frame_id;  // the frame_seq of the frame read_frame returns
};

void PrintTo(const NextSlotCase& c, std::ostream* out) { *out << c.what; }

class NextSlotTest : public EarlyPublicationTest,
                     public ::testing::WithParamInterface<NextSlotCase> {};

TEST_P(NextSlotTest, readers_of_the_sequence_take_the_next_frame_only_when_it_is_whole) {
  create();
  publish_frames(2);
  store_release(raw_->header().last_published, 1U);
  GetParam().change(slot(1), slot(0));
  LatestFrame frame;
  ASSERT_TRUE(client_.read_frame(frame));
  EXPECT_EQ(frame.frame_id, GetParam().read_frame_id);
  ASSERT_TRUE(client_.read_latest_frame(frame));
  EXPECT_EQ(frame.frame_id, load_relaxed(slot(0).frame_seq))
      << "the checksum test reads what last_published names";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextSlotTest,
    ::testing::Values(
        NextSlotCase{"published before its checksum pass",
                     [](FrameSlotHeader& next, FrameSlotHeader&) { next.checksum = 0; }, 2},
        NextSlotCase{"still changing",
                     [](FrameSlotHeader& next, FrameSlotHeader&) {
                       store_relaxed(next.write_seq, load_relaxed(next.write_seq) + 1);
                     },
                     1},
        NextSlotCase{"holding another frame number",
                     [](FrameSlotHeader& next, FrameSlotHeader&) { next.frame_number = 5; }, 1},
        NextSlotCase{"from a producer that keeps no frame numbers",
                     [](FrameSlotHeader& next, FrameSlotHeader&) { next.frame_number = 0; }, 1},
        NextSlotCase{"published before the latest frame",
                     [](FrameSlotHeader& next, FrameSlotHeader& latest) {
                       store_relaxed(next.frame_seq, std::uint64_t{1});
                       store_relaxed(latest.frame_seq, std::uint64_t{5});
                     },
                     5}),
    [](const ::testing::TestParamInfo<NextSlotCase>& info) {
      std::string name;
      for (const char* c = info.param.what; *c != '\0'; ++c) name += *c == ' ' ? '_' : *c;
      return name;
    });

}  // namespace
}  // namespace vorn
