/*
 * Checks that an Inspector reading a server-made region stays inside its mapped view when the
 * header describes a directory or reader slots that run past it, and that it refuses headers it
 * cannot accept. Each HostileGeometry case creates a region and claims one reader slot. It then
 * rewrites header or directory bytes through a RawRegion and opens the inspector behind a
 * ViewGuard. The server is destroyed before any report is read, so every report comes from the
 * inspector's own view. RefusedOpen cases corrupt one header field and require a failed open to
 * also drop a region the inspector already had open.
 */
#include "inspect/inspector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "producer/server.h"
#include "support/raw_region.h"
#include "support/view_guard.h"

namespace vorn {
namespace {

using testing::Bytes;
using testing::descriptor_record;
using testing::join;
using testing::kPage;
using testing::kReadersOffset;
using testing::kRegionBytes;
using testing::kThreePages;
using testing::RawRegion;
using testing::ViewGuard;

// Two streams whose extra fields differ, one empty and one "xy", so the described() strings show
// whether each record's extra bytes were read.
const std::vector<StreamSpec> kStreams = {
    {1, 12, 3, 1, 4, "alpha", ""},
    {2, 12, 3, 1, 4, "beta", "xy"},
};

// The directory the server writes for kStreams, encoded independently of it.
Bytes expected_static_dir() {
  // The hostile cases treat this as 96 bytes with the second record starting 48 bytes in. Placed
  // at kRegionBytes - 96 it ends flush with the view, and its last record then sits at
  // kRegionBytes - 48.
  return join({descriptor_record(kStreams[0]), descriptor_record(kStreams[1])});
}

// One hostile geometry: corrupt rewrites the live region, streams is the expected described()
// output, and readers is the expected number of reader entries.
struct HostileCase {
  const char* name;
  std::function<void(const RawRegion&)> corrupt;
  std::vector<std::string> streams;
  std::size_t readers;
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const HostileCase& c) { return out << c.name; }

template <typename Case>
using RegionCaseTest = testing::RegionTest<::testing::TestWithParam<Case>>;

// A stream as "name/extra", so that a report shows which bytes it read.
std::vector<std::string> described(const std::vector<StreamSpec>& streams) {
  std::vector<std::string> out;
  // Joining with "/" keeps an empty extra visible, so "alpha/" shows that the record was read
  // through its extra field.
  for (const StreamSpec& stream : streams) out.push_back(stream.name + "/" + stream.extra);
  return out;
}

using HostileGeometry = RegionCaseTest<HostileCase>;

TEST_P(HostileGeometry, reports_stay_inside_the_view_and_keep_what_fits) {
  const HostileCase& c = GetParam();
  const std::string name = region_name();
  Server server;
  ASSERT_TRUE(server.create(name, kThreePages, kStreams));
  Inspector inspector;
  {
    // Opens the region by name for direct byte access, bypassing Server.
    RawRegion raw(name);
    ASSERT_TRUE(raw.ok());
    // Claiming one slot before any corruption gives readers_connected a known value of 1 to check
    // later.
    ReaderClaim claim;
    ASSERT_TRUE(claim_reader_slot(RegionView{raw.bytes(), kRegionBytes}, claim));
    // Corruption happens after the claim and before the inspector opens, so the inspector only
    // ever sees the altered bytes.
    c.corrupt(raw);
    // Per the failure message, open_guarded puts an inaccessible page right behind the inspector's
    // view, so a read past the view faults instead of passing silently.
    ViewGuard guard;
    ASSERT_TRUE(guard.open_guarded(inspector, name, raw.identity()))
        << "no inaccessible page could be placed behind the inspector's view";
    // With the server gone before any report is taken, the reports can come only from the
    // inspector's own mapping.
    server.destroy();

    const std::optional<HeaderReport> header = inspector.header_report();
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->readers_connected, 1U);

    EXPECT_EQ(described(inspector.streams()), c.streams);

    const std::vector<ReaderInfo> readers = inspector.readers();
    // The expected count is what the case geometry leaves inside the view, not the reader_slots
    // value in the header.
    EXPECT_EQ(readers.size(), c.readers);

    const std::optional<InspectionSummary> summary = inspector.summary();
    ASSERT_TRUE(summary.has_value());
    // The summary and the header report must agree on session_id.
    EXPECT_EQ(summary->session_id, header->session_id);
    inspector.close();
  }
}

// The corruption for the baseline case, which keeps the server's geometry as written.
void no_change(const RawRegion&) {}

// A directory range that leaves the view yields no streams. A bad record inside a fitting
// directory drops that record and keeps the one before it. Reader entries are kept only while each
// one fits whole at an aligned offset.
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
                      // The 96 directory bytes are placed flush with the end. Only static_offset
                      // then moves 48 bytes later, so the range would run 48 bytes past the view;
                      // nothing is reported rather than a partial read.
                      r.place_static_dir(kRegionBytes - 96, expected_static_dir());
                      r.header().static_offset = kRegionBytes - 48;
                    },
                    {},
                    4},
        HostileCase{"directory_flush_with_the_end",
                    [](const RawRegion& r) {
                      // Ending on the very last byte of the view is still inside it, so both
                      // streams are read.
                      r.place_static_dir(kRegionBytes - 96, expected_static_dir());
                    },
                    {"alpha/", "beta/xy"},
                    4},
        HostileCase{"directory_at_an_odd_offset_flush_with_the_end",
                    [](const RawRegion& r) {
                      // One trailing 0xEE byte makes 97 bytes, so the directory starts at an odd
                      // address yet still ends flush with the view. Both records are read, and the
                      // lone tail byte adds no stream.
                      Bytes records = expected_static_dir();
                      records.push_back(0xEE);
                      r.place_static_dir(kRegionBytes - records.size(), records);
                    },
                    {"alpha/", "beta/xy"},
                    4},
        HostileCase{"last_record_longer_than_what_is_left",
                    [](const RawRegion& r) {
                      // Offset 4 of the second record, at kRegionBytes - 48, holds its length. A
                      // length far past the view drops that record but keeps alpha before it.
                      r.place_static_dir(kRegionBytes - 96, expected_static_dir());
                      const std::uint32_t length = 0xFFFFFFF0U;
                      std::memcpy(r.bytes() + kRegionBytes - 48 + 4, &length, sizeof length);
                    },
                    {"alpha/"},
                    4},
        HostileCase{"last_name_longer_than_its_record",
                    [](const RawRegion& r) {
                      // Offset 32 of the second record is overwritten with a huge value. Only beta
                      // is lost.
                      r.place_static_dir(kRegionBytes - 96, expected_static_dir());
                      const std::uint32_t name_len = 0xFFFFFFF0U;
                      std::memcpy(r.bytes() + kRegionBytes - 48 + 32, &name_len, sizeof name_len);
                    },
                    {"alpha/"},
                    4},
        HostileCase{"empty_directory_at_the_very_end",
                    [](const RawRegion& r) {
                      // A zero-length directory that starts exactly at the end of the view is in
                      // range. It yields no streams, and the guard page shows that nothing past
                      // the view is read.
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
                      // With a stride of 0 the expected count is kRegionBytes / 64. That differs
                      // from the (kRegionBytes - kReadersOffset) / 64 the case above expects for
                      // the same reader_slots.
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
                      // frames_offset and slot_stride feed the region size the inspector derives,
                      // so shrinking them narrows its view. The expectation is no reader entries
                      // but both streams.
                      r.header().frames_offset = 128;
                      r.header().slot_stride = static_cast<std::uint32_t>(kPage - 128);
                    },
                    {"alpha/", "beta/xy"},
                    0},
        HostileCase{"header_shrinks_the_view_below_the_directory",
                    [](const RawRegion& r) {
                      // A 64-byte stride shrinks the view below where the directory lies, so no
                      // streams are reported either.
                      r.header().frames_offset = 128;
                      r.header().slot_stride = 64;
                    },
                    {},
                    0}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// One header change that the inspector must refuse at open; corrupt receives the header directly.
struct RefusedCase {
  const char* name;
  std::function<void(RegionHeader&)> corrupt;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

using RefusedOpen = RegionCaseTest<RefusedCase>;

TEST_P(RefusedOpen, fails_and_leaves_the_inspector_closed_even_when_it_was_open) {
  const std::string name = region_name();
  const std::string other = region_name();
  Server server;
  ASSERT_TRUE(server.create(name, kThreePages, kStreams));
  Server other_server;
  ASSERT_TRUE(other_server.create(other, kThreePages, kStreams));
  // The inspector first holds a valid region from a second server, so the test can see that a
  // refused open also drops what was already open.
  Inspector inspector;
  ASSERT_TRUE(inspector.open(other));
  {
    // The raw mapping goes out of scope before the inspector's open.
    RawRegion raw(name);
    ASSERT_TRUE(raw.ok());
    GetParam().corrupt(raw.header());
  }
  // After the refusal, every query answers as for a never-opened inspector: no header, no summary
  // and empty lists.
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
                      // 2 slots of 0x80000000 bytes already make 2^32 before frames_offset is
                      // added.
                      h.slots = 2;
                      h.slot_stride = 0x80000000U;
                    }},
        RefusedCase{"region_smaller_than_its_header",
                    [](RegionHeader& h) {
                      // With frames_offset 0 the region shrinks to slots * 64 bytes, less than the
                      // header occupies.
                      h.frames_offset = 0;
                      h.slot_stride = 64;
                    }},
        RefusedCase{"region_of_zero_bytes",
                    [](RegionHeader& h) {
                      // frames_offset + slots * slot_stride is then 0.
                      h.frames_offset = 0;
                      h.slot_stride = 0;
                    }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vorn
