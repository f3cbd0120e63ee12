#include "inspect/inspector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "producer/server.h"
#include "raw_region.h"
#include "view_guard.h"

namespace vorn {
namespace {

constexpr std::uint64_t kPage = 4096;

// Header 128, static area 4096, 4 reader slots of 64, 4 rings of 64, one frame
// slot of 64 + 7488: exactly three pages, so a view of the whole region ends
// on a page boundary and a guard page can follow it directly.
constexpr RegionConfig kThreePages{1, 4, 4096, 7488, 64};
constexpr std::uint64_t kRegionBytes = 3 * kPage;
constexpr std::uint32_t kReadersOffset = 4224;

// A stream descriptor record encoded by hand, independently of the producer:
// type, length, five u32 fields, a reserved u32, name_len, extra_len, name,
// extra, zero padding to a multiple of 16.
std::vector<std::uint8_t> descriptor(std::uint32_t id, const std::string& name,
                                     const std::string& extra) {
  const std::uint32_t fields[] = {0x1000,
                                  static_cast<std::uint32_t>(32 + name.size() + extra.size()),
                                  id,
                                  12,
                                  3,
                                  1,
                                  4,
                                  0,
                                  static_cast<std::uint32_t>(name.size()),
                                  static_cast<std::uint32_t>(extra.size())};
  std::vector<std::uint8_t> record(sizeof fields);
  std::memcpy(record.data(), fields, sizeof fields);
  record.insert(record.end(), name.begin(), name.end());
  record.insert(record.end(), extra.begin(), extra.end());
  record.resize((record.size() + 15) & ~std::size_t{15}, 0);
  return record;
}

const std::vector<StreamSpec> kStreams = {
    {1, 12, 3, 1, 4, "alpha", ""},
    {2, 12, 3, 1, 4, "beta", "xy"},
};

std::vector<std::uint8_t> expected_directory() {
  std::vector<std::uint8_t> directory = descriptor(1, "alpha", "");
  const std::vector<std::uint8_t> second = descriptor(2, "beta", "xy");
  directory.insert(directory.end(), second.begin(), second.end());
  return directory;
}

// The region mapped writable, with the writes these tests corrupt it with.
class RawRegion : public testing::RawMapping {
 public:
  using RawMapping::RawMapping;

  // Writes records at `offset` and points the header's directory at them.
  void place_directory(std::uint64_t offset, const std::vector<std::uint8_t>& records) const {
    std::memcpy(bytes() + offset, records.data(), records.size());
    header().static_offset = static_cast<std::uint32_t>(offset);
    header().static_bytes = static_cast<std::uint32_t>(records.size());
  }
};

using testing::ViewGuard;

struct HostileCase {
  const char* name;
  std::function<void(const RawRegion&)> corrupt;
  std::vector<std::string> streams;
  std::size_t readers;
};

std::ostream& operator<<(std::ostream& out, const HostileCase& c) { return out << c.name; }

// Every region a test names must be gone from /dev/shm when the test ends.
template <typename Case>
class RegionTest : public ::testing::TestWithParam<Case> {
 protected:
  std::string region_name() { return names_.fresh(); }

  void TearDown() override { names_.expect_all_gone(); }

 private:
  testing::RegionNames names_{"inspector"};
};

// A stream as "name/extra", so that a report shows which bytes it read.
std::vector<std::string> described(const std::vector<StreamSpec>& streams) {
  std::vector<std::string> out;
  for (const StreamSpec& stream : streams) out.push_back(stream.name + "/" + stream.extra);
  return out;
}

using HostileGeometry = RegionTest<HostileCase>;

TEST_P(HostileGeometry, ReportsStayInsideTheViewAndKeepWhatFits) {
  const HostileCase& c = GetParam();
  const std::string name = region_name();
  Server server;
  ASSERT_TRUE(server.create(name, kThreePages, kStreams));
  Inspector inspector;
  {
    RawRegion raw(name);
    ASSERT_TRUE(raw.ok());
    ReaderClaim claim;
    ASSERT_TRUE(claim_reader_slot(RegionView{raw.bytes(), kRegionBytes}, claim));
    c.corrupt(raw);
    ViewGuard guard;
    ASSERT_TRUE(guard.open_guarded(inspector, name, raw.inode()))
        << "no inaccessible page could be placed behind the inspector's view";
    server.destroy();

    const std::optional<HeaderReport> header = inspector.header_report();
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->readers_connected, 1U);

    EXPECT_EQ(described(inspector.streams()), c.streams);

    const std::vector<ReaderInfo> readers = inspector.readers();
    EXPECT_EQ(readers.size(), c.readers);

    const std::optional<InspectionSummary> summary = inspector.summary();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->session_id, header->session_id);
    inspector.close();
  }
}

void no_change(const RawRegion&) {}

INSTANTIATE_TEST_SUITE_P(
    Inspector, HostileGeometry,
    ::testing::Values(
        HostileCase{"untouched", no_change, {"alpha/", "beta/xy"}, 4},
        HostileCase{"directory_far_outside",
                    [](const RawRegion& r) { r.header().static_offset = 0xFFFFFFF0U; },
                    {},
                    4},
        HostileCase{"directory_longer_than_the_view",
                    [](const RawRegion& r) { r.header().static_bytes = 0xFFFFFFFFU; },
                    {},
                    4},
        HostileCase{"directory_straddling_the_end",
                    [](const RawRegion& r) {
                      r.place_directory(kRegionBytes - 96, expected_directory());
                      r.header().static_offset = kRegionBytes - 48;
                    },
                    {},
                    4},
        HostileCase{
            "directory_flush_with_the_end",
            [](const RawRegion& r) { r.place_directory(kRegionBytes - 96, expected_directory()); },
            {"alpha/", "beta/xy"},
            4},
        HostileCase{"directory_at_an_odd_offset_flush_with_the_end",
                    [](const RawRegion& r) {
                      std::vector<std::uint8_t> records = expected_directory();
                      records.push_back(0xEE);
                      r.place_directory(kRegionBytes - records.size(), records);
                    },
                    {"alpha/", "beta/xy"},
                    4},
        HostileCase{"last_record_longer_than_what_is_left",
                    [](const RawRegion& r) {
                      r.place_directory(kRegionBytes - 96, expected_directory());
                      const std::uint32_t length = 0xFFFFFFF0U;
                      std::memcpy(r.bytes() + kRegionBytes - 48 + 4, &length, sizeof length);
                    },
                    {"alpha/"},
                    4},
        HostileCase{"last_name_longer_than_its_record",
                    [](const RawRegion& r) {
                      r.place_directory(kRegionBytes - 96, expected_directory());
                      const std::uint32_t name_len = 0xFFFFFFF0U;
                      std::memcpy(r.bytes() + kRegionBytes - 48 + 32, &name_len, sizeof name_len);
                    },
                    {"alpha/"},
                    4},
        HostileCase{"empty_directory_at_the_very_end",
                    [](const RawRegion& r) {
                      r.header().static_offset = kRegionBytes;
                      r.header().static_bytes = 0;
                    },
                    {},
                    4},
        HostileCase{"reader_slots_far_outside",
                    [](const RawRegion& r) { r.header().readers_offset = 0xFFFFFFC0U; },
                    {"alpha/", "beta/xy"},
                    0},
        HostileCase{"only_two_reader_slots_fit",
                    [](const RawRegion& r) { r.header().readers_offset = kRegionBytes - 128; },
                    {"alpha/", "beta/xy"},
                    2},
        HostileCase{"first_reader_slot_straddling_the_end",
                    [](const RawRegion& r) { r.header().readers_offset = kRegionBytes - 32; },
                    {"alpha/", "beta/xy"},
                    0},
        HostileCase{"misaligned_reader_slots",
                    [](const RawRegion& r) { r.header().readers_offset = kReadersOffset + 1; },
                    {"alpha/", "beta/xy"},
                    0},
        HostileCase{"reader_count_beyond_what_the_view_holds",
                    [](const RawRegion& r) { r.header().reader_slots = 0xFFFFFFFFU; },
                    {"alpha/", "beta/xy"},
                    (kRegionBytes - kReadersOffset) / 64},
        HostileCase{"zero_reader_stride",
                    [](const RawRegion& r) {
                      r.header().reader_slots = 0xFFFFFFFFU;
                      r.header().reader_stride = 0;
                    },
                    {"alpha/", "beta/xy"},
                    kRegionBytes / 64},
        HostileCase{"reader_stride_beyond_the_view",
                    [](const RawRegion& r) { r.header().reader_stride = 0xFFFFFFFFU; },
                    {"alpha/", "beta/xy"},
                    1},
        HostileCase{"header_shrinks_the_view_to_one_page",
                    [](const RawRegion& r) {
                      r.header().frames_offset = 128;
                      r.header().slot_stride = static_cast<std::uint32_t>(kPage - 128);
                    },
                    {"alpha/", "beta/xy"},
                    0},
        HostileCase{"header_shrinks_the_view_below_the_directory",
                    [](const RawRegion& r) {
                      r.header().frames_offset = 128;
                      r.header().slot_stride = 64;
                    },
                    {},
                    0}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

struct RefusedCase {
  const char* name;
  std::function<void(RegionHeader&)> corrupt;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

using RefusedOpen = RegionTest<RefusedCase>;

TEST_P(RefusedOpen, FailsAndLeavesTheInspectorClosedEvenWhenItWasOpen) {
  const std::string name = region_name();
  const std::string other = region_name();
  Server server;
  ASSERT_TRUE(server.create(name, kThreePages, kStreams));
  Server other_server;
  ASSERT_TRUE(other_server.create(other, kThreePages, kStreams));
  Inspector inspector;
  ASSERT_TRUE(inspector.open(other));
  {
    RawRegion raw(name);
    ASSERT_TRUE(raw.ok());
    GetParam().corrupt(raw.header());
  }
  EXPECT_FALSE(inspector.open(name));
  EXPECT_FALSE(inspector.is_open());
  EXPECT_FALSE(inspector.header_report().has_value());
  EXPECT_TRUE(inspector.streams().empty());
  EXPECT_TRUE(inspector.readers().empty());
  EXPECT_FALSE(inspector.summary().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Inspector, RefusedOpen,
    ::testing::Values(
        RefusedCase{"other_magic", [](RegionHeader& h) { h.magic ^= 1; }},
        RefusedCase{"other_major_version", [](RegionHeader& h) { h.version_major = 3; }},
        RefusedCase{"other_minor_version", [](RegionHeader& h) { h.version_minor = 1; }},
        RefusedCase{"other_byte_order", [](RegionHeader& h) { h.endian_tag = 0x04030201U; }},
        RefusedCase{"no_frame_slots", [](RegionHeader& h) { h.slots = 0; }},
        RefusedCase{"region_larger_than_the_object",
                    [](RegionHeader& h) { h.frames_offset = 0xFFFF0000U; }},
        RefusedCase{"region_of_4_GiB_or_more",
                    [](RegionHeader& h) {
                      h.slots = 2;
                      h.slot_stride = 0x80000000U;
                    }},
        RefusedCase{"region_smaller_than_its_header",
                    [](RegionHeader& h) {
                      h.frames_offset = 0;
                      h.slot_stride = 64;
                    }},
        RefusedCase{"region_of_zero_bytes",
                    [](RegionHeader& h) {
                      h.frames_offset = 0;
                      h.slot_stride = 0;
                    }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vorn
