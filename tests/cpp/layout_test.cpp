/*
 * Checks the layout arithmetic. compute_layout places the static area, reader slots, control rings
 * and frame slots one after another in 64-byte steps, and any layout or header describing 2^32
 * bytes or more must be refused rather than wrapped. header_for turns a computed Layout into a
 * RegionHeader, so header_identity_ok, header_geometry_ok, region_size_of and read_header_report
 * can each be judged one field at a time. SmallRegion writes a 704-byte layout into a 1024-byte
 * buffer and checks the area accessors against views of chosen sizes.
 */
#include "region/layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vorn {
namespace {

// 2^32, the first size that must be refused.
constexpr std::uint64_t kTwoTo32 = 0x100000000ULL;

// Inputs to compute_layout in its argument order, plus the Layout it must yield.
struct LayoutCase {
  const char* name;
  std::uint32_t slots, reader_slots, static_bytes_cap, frame_bytes_cap, control_per_reader;
  std::uint64_t static_dir_bytes;
  Layout expected;
};

// Compares field by field, so a failure names the offset or stride that differs.
void expect_layout_eq(const Layout& expected, const Layout& actual) {
  EXPECT_EQ(expected.static_area_size, actual.static_area_size);
  EXPECT_EQ(expected.readers_offset, actual.readers_offset);
  EXPECT_EQ(expected.reader_stride, actual.reader_stride);
  EXPECT_EQ(expected.control_offset, actual.control_offset);
  EXPECT_EQ(expected.control_stride, actual.control_stride);
  EXPECT_EQ(expected.frames_offset, actual.frames_offset);
  EXPECT_EQ(expected.slot_stride, actual.slot_stride);
  EXPECT_EQ(expected.region_size, actual.region_size);
}

TEST(ComputeLayout, places_every_area_behind_the_previous_one) {
  // The server-defaults row worked through: the static area starts at 128 and its cap of 4096 is
  // already a multiple of 64, so readers start at 4224. 16 readers of 64 bytes put the rings at
  // 5248, and 16 rings of 4096 put frames at 70784. A frame cap of 65536 plus a 64-byte slot
  // header gives a stride of 65600, and 70784 + 3 * 65600 = 267584.
  const LayoutCase cases[] = {
      {"server defaults",
       3,
       16,
       4096,
       65536,
       4096,
       0,
       {4096, 4224, 64, 5248, 4096, 70784, 65600, 267584}},
      {"a non-zero static cap wins over the directory size",
       3,
       16,
       4096,
       65536,
       4096,
       1000,
       {4096, 4224, 64, 5248, 4096, 70784, 65600, 267584}},
      {"no static cap and no directory",
       3,
       16,
       0,
       65536,
       4096,
       0,
       {0, 128, 64, 1152, 4096, 66688, 65600, 263488}},
      {"no static cap sizes the area by the directory",
       3,
       16,
       0,
       65536,
       4096,
       100,
       {128, 256, 64, 1280, 4096, 66816, 65600, 263616}},
      {"a static cap of 1 takes a whole line",
       1,
       0,
       1,
       1,
       0,
       0,
       {64, 192, 64, 192, 0, 192, 128, 320}},
      {"no reader slots",
       3,
       0,
       4096,
       65536,
       4096,
       0,
       {4096, 4224, 64, 4224, 4096, 4224, 65600, 201024}},
      {"no control channel",
       3,
       16,
       4096,
       65536,
       0,
       0,
       {4096, 4224, 64, 5248, 0, 5248, 65600, 202048}},
      {"a control ring of 100 bytes", 1, 2, 0, 64, 100, 0, {0, 128, 64, 256, 128, 512, 128, 640}},
      {"frame cap 1", 1, 0, 0, 1, 0, 0, {0, 128, 64, 128, 0, 128, 128, 256}},
      {"frame cap 64", 1, 0, 0, 64, 0, 0, {0, 128, 64, 128, 0, 128, 128, 256}},
      {"frame cap 65", 1, 0, 0, 65, 0, 0, {0, 128, 64, 128, 0, 128, 192, 320}},
      {"the largest region, 64 bytes short of 2^32",
       1,
       0,
       0,
       0xFFFFFF00,
       0,
       0,
       {0, 128, 64, 128, 0, 128, 0xFFFFFF40, 0xFFFFFFC0}},
  };
  // With no static cap, the area is the directory size rounded up to 64, so 100 becomes 128; a
  // nonzero cap wins over the directory. Rings take control_per_reader rounded up to 64 per
  // reader, and the stride stays even with no readers. Slot stride is the frame cap rounded up to
  // 64, plus 64, so caps of 1 and 64 give 128 and 65 gives 192.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Layout> layout =
        compute_layout(c.slots, c.reader_slots, c.static_bytes_cap, c.frame_bytes_cap,
                       c.control_per_reader, c.static_dir_bytes);
    ASSERT_TRUE(layout.has_value());
    expect_layout_eq(c.expected, *layout);
  }
}

TEST(ComputeLayout, refuses_regions_of_4_gib_or_more_without_wrapping) {
  struct Refusal {
    const char* name;
    std::uint32_t slots, reader_slots, static_bytes_cap, frame_bytes_cap, control_per_reader;
    std::uint64_t static_dir_bytes;
  };
  // Each row overshoots at a different step. A frame cap of 0xFFFFFF01 rounds to 0xFFFFFF40, plus
  // 64 is 0xFFFFFF80, and 128 more is exactly 2^32. A static cap or ring size of 0xFFFFFFC1 rounds
  // up to 2^32 itself. 0x4000000 readers of 64 bytes, or 0x10000 rings of 0x10000 bytes, each take
  // 2^32.
  const Refusal cases[] = {
      {"a region of exactly 2^32 bytes", 1, 0, 0, 0xFFFFFF01, 0, 0},
      {"every parameter at its maximum", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
       ~std::uint64_t{0}},
      {"a static cap that rounds up to 2^32", 1, 0, 0xFFFFFFC1, 1, 0, 0},
      {"a directory size whose rounding would wrap to 0", 1, 0, 0, 1, 0, ~std::uint64_t{0}},
      {"a directory just over the region bound", 1, 0, 0, 1, 0, kTwoTo32},
      // slots * slot_stride is 2^64 + 2^32 - 4032: a wrapped product would look small.
      {"a slot product just past 2^64", 0xFFFFFFC1, 0, 0, 0xFFFFFFFF, 0, 0},
      {"reader slots that push the control rings past the bound", 1, 0x4000000, 0, 1, 0, 0},
      {"control rings past the bound", 1, 0x10000, 0, 1, 0x10000, 0},
      {"a control stride too wide for its field even with no readers", 1, 0, 0, 1, 0xFFFFFFC1, 0},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(compute_layout(c.slots, c.reader_slots, c.static_bytes_cap, c.frame_bytes_cap,
                                c.control_per_reader, c.static_dir_bytes)
                     .has_value());
  }
}

// Fills the identity fields from the expected constants and the geometry fields from the layout.
// static_bytes_cap comes from layout.static_area_size. Everything else, including static_bytes,
// session_id and the counters, stays zero.
RegionHeader header_for(std::uint32_t slots, std::uint32_t reader_slots,
                        std::uint32_t frame_bytes_cap, std::uint32_t control_per_reader,
                        const Layout& layout) {
  RegionHeader header{};
  header.magic = kRegionMagic;
  header.version_major = kVersionMajor;
  header.version_minor = kVersionMinor;
  header.endian_tag = kEndianTag;
  header.static_offset = kStaticOffset;
  header.static_bytes_cap = layout.static_area_size;
  header.slots = slots;
  header.slot_stride = layout.slot_stride;
  header.frames_offset = layout.frames_offset;
  header.frame_bytes_cap = frame_bytes_cap;
  header.reader_slots = reader_slots;
  header.reader_stride = layout.reader_stride;
  header.readers_offset = layout.readers_offset;
  header.control_offset = layout.control_offset;
  header.control_per_reader = control_per_reader;
  header.control_stride = layout.control_stride;
  return header;
}

// The header of the server-defaults row, whose region size is 267584.
RegionHeader default_header() {
  return header_for(3, 16, 65536, 4096, *compute_layout(3, 16, 4096, 65536, 4096, 0));
}

TEST(HeaderTests, judge_each_field_they_depend_on) {
  struct HeaderCase {
    const char* name;
    void (*perturb)(RegionHeader&);
    bool identity_ok;
    bool geometry_ok;
    std::optional<std::uint64_t> region_size;
  };
  // region_size_of is frames_offset + slots * slot_stride: 70784 with slot_stride 0 and 196800
  // with frames_offset 0. It ignores identity fields, so a wrong magic still has a size. A wrong
  // identity also fails geometry. Zero slots or a zero total give nullopt, and header_geometry_ok
  // leaves slots to that check.
  const HeaderCase cases[] = {
      {"an intact header", [](RegionHeader&) {}, true, true, 267584},
      {"another magic", [](RegionHeader& h) { h.magic ^= 1; }, false, false, 267584},
      {"version_major 3", [](RegionHeader& h) { h.version_major = 3; }, false, false, 267584},
      {"version_minor 1", [](RegionHeader& h) { h.version_minor = 1; }, false, false, 267584},
      {"the other byte order", [](RegionHeader& h) { h.endian_tag = 0x04030201; }, false, false,
       267584},
      {"slot_stride 0", [](RegionHeader& h) { h.slot_stride = 0; }, true, false, 70784},
      {"frames_offset 0", [](RegionHeader& h) { h.frames_offset = 0; }, true, false, 196800},
      {"frame_bytes_cap 0", [](RegionHeader& h) { h.frame_bytes_cap = 0; }, true, false, 267584},
      {"reader_stride 0", [](RegionHeader& h) { h.reader_stride = 0; }, true, false, 267584},
      {"readers_offset 0", [](RegionHeader& h) { h.readers_offset = 0; }, true, false, 267584},
      {"control_offset 0 with rings", [](RegionHeader& h) { h.control_offset = 0; }, true, false,
       267584},
      {"control_per_reader 0 with rings", [](RegionHeader& h) { h.control_per_reader = 0; }, true,
       false, 267584},
      {"no rings: control_offset and control_per_reader are not looked at",
       [](RegionHeader& h) {
         h.control_stride = 0;
         h.control_offset = 0;
         h.control_per_reader = 0;
       },
       true, true, 267584},
      {"slots 0 is left to the size test", [](RegionHeader& h) { h.slots = 0; }, true, true,
       std::nullopt},
      {"a region of 0 bytes",
       [](RegionHeader& h) {
         h.frames_offset = 0;
         h.slot_stride = 0;
       },
       true, false, std::nullopt},
      {"a region of exactly 0xFFFFFFFF bytes",
       [](RegionHeader& h) {
         // 0xFFFFFFBF + 1 * 64 is 0xFFFFFFFF, the largest size that still fits in 32 bits.
         h.slots = 1;
         h.slot_stride = 64;
         h.frames_offset = 0xFFFFFFBF;
       },
       true, true, 0xFFFFFFFF},
      {"a region of 2^32 bytes",
       [](RegionHeader& h) {
         // One byte more: 0xFFFFFFC0 + 64 is 2^32.
         h.slots = 1;
         h.slot_stride = 64;
         h.frames_offset = 0xFFFFFFC0;
       },
       true, true, std::nullopt},
      {"sizes whose 32-bit product would wrap to a small region",
       [](RegionHeader& h) {
         // A 32-bit product 0x10000 * 0x10000 would wrap to 0 and leave a 64-byte region.
         h.slots = 0x10000;
         h.slot_stride = 0x10000;
         h.frames_offset = 64;
       },
       true, true, std::nullopt},
      {"every size field at its maximum",
       [](RegionHeader& h) {
         // header_geometry_ok still accepts this header, so the size bound rests on region_size_of
         // alone.
         h.slots = 0xFFFFFFFF;
         h.slot_stride = 0xFFFFFFFF;
         h.frames_offset = 0xFFFFFFFF;
       },
       true, true, std::nullopt},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh default header, so only its own perturbation is judged.
    RegionHeader header = default_header();
    c.perturb(header);
    EXPECT_EQ(c.identity_ok, header_identity_ok(header));
    EXPECT_EQ(c.geometry_ok, header_geometry_ok(header));
    EXPECT_EQ(c.region_size, region_size_of(header));
  }
}

TEST(HeaderReportTest, carries_each_reported_field_from_its_own_place) {
  RegionHeader header = default_header();
  // Each field gets a value no other field holds, so a report field copied from the wrong header
  // field shows up as a mismatch.
  header.session_id = 0x1122334455667788ULL;
  header.slots = 5;
  header.frame_bytes_cap = 6;
  header.reader_slots = 7;
  header.control_per_reader = 8;
  header.frame_seq = 0x99AABBCCDDEEFF00ULL;
  header.readers_connected = 9;
  header.version_minor = 10;
  const HeaderReport report = read_header_report(header);
  EXPECT_EQ(kRegionMagic, report.magic);
  EXPECT_EQ(kVersionMajor, report.version_major);
  EXPECT_EQ(10u, report.version_minor);
  EXPECT_EQ(0x1122334455667788ULL, report.session_id);
  EXPECT_EQ(5u, report.slots);
  EXPECT_EQ(6u, report.frame_bytes_cap);
  EXPECT_EQ(7u, report.reader_slots);
  EXPECT_EQ(8u, report.control_per_reader);
  EXPECT_EQ(0x99AABBCCDDEEFF00ULL, report.frame_seq);
  EXPECT_EQ(9u, report.readers_connected);
}

// A small region: static area at 128 (64 bytes), reader slots at 192, control
// rings of 64 bytes at 320, frame slots of 128 bytes at 448, 704 bytes in all.
class SmallRegion : public ::testing::Test {
 protected:
  // Two frame slots and two readers keep every area small enough for its offsets to be checked by
  // hand.
  static constexpr std::uint32_t kSlots = 2, kReaders = 2;

  void SetUp() override { write_header(); }

  // compute_layout(2, 2, 64, 64, 64, 0) gives a slot stride of 128, which is the 64-byte cap plus
  // the 64-byte slot header. 448 + 2 * 128 = 704. The address test calls this again before each
  // case to undo the previous perturbation.
  void write_header() {
    const std::optional<Layout> layout = compute_layout(kSlots, kReaders, 64, 64, 64, 0);
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(704u, layout->region_size);
    *reinterpret_cast<RegionHeader*>(memory_) = header_for(kSlots, kReaders, 64, 64, *layout);
    // header_for leaves static_bytes at zero; 16 gives the static area a nonempty length to check.
    header().static_bytes = 16;
  }

  RegionHeader& header() { return *reinterpret_cast<RegionHeader*>(memory_); }
  // A view may be shorter or longer than the 704-byte region; the 1024-byte buffer backs any size
  // up to 1024.
  RegionView view(std::uint64_t size) { return RegionView{memory_, size}; }

  // Aligning the buffer to 64 makes an offset's alignment and its address's alignment agree.
  alignas(64) std::uint8_t memory_[1024] = {};
};

enum class Area { kFrameSlot, kReaderSlot, kControlRing, kStaticArea };

// Dispatches to the accessor under test so the table can treat all four areas alike; for the
// static area the data pointer is compared.
const void* locate(RegionView view, Area area, std::uint32_t index) {
  switch (area) {
    case Area::kFrameSlot:
      return frame_slot(view, index);
    case Area::kReaderSlot:
      return reader_slot(view, index);
    case Area::kControlRing:
      return control_ring(view, index);
    case Area::kStaticArea:
      return static_area(view).data;
  }
  return nullptr;
}

TEST_F(SmallRegion, addressing_finds_areas_inside_the_view_and_refuses_the_rest) {
  struct AddressCase {
    const char* name;
    void (*perturb)(RegionHeader&);
    std::uint64_t view_size;
    Area area;
    std::uint32_t index;
    std::optional<std::uint64_t> offset;
  };
  const auto keep = [](RegionHeader&) {};
  // Expected offsets: slot i at 448 + i * 128, reader i at 192 + i * 64, ring i at 320 + i * 64.
  // Only a frame slot's 64-byte header must fit, so slot 1 at 576 needs a view of 640. A ring
  // extends control_per_reader bytes from its start: ring 1 at 384 with 320 bytes ends at exactly
  // 704, while 321 bytes runs one byte past. A ring below 16 bytes is refused, and an index equal
  // to its count is refused even inside the 1024-byte view.
  const AddressCase cases[] = {
      {"frame slot 0", keep, 704, Area::kFrameSlot, 0, 448},
      {"frame slot 1", keep, 704, Area::kFrameSlot, 1, 576},
      {"frame slot at the slot count", keep, 1024, Area::kFrameSlot, 2, std::nullopt},
      {"frame slot header cut by the view", keep, 576 + 63, Area::kFrameSlot, 1, std::nullopt},
      {"frame slot header ending with the view", keep, 576 + 64, Area::kFrameSlot, 1, 576},
      {"misaligned frames_offset", [](RegionHeader& h) { h.frames_offset = 452; }, 704,
       Area::kFrameSlot, 0, std::nullopt},
      {"frames_offset beyond the view", [](RegionHeader& h) { h.frames_offset = 0xFFFFFFC0; }, 704,
       Area::kFrameSlot, 0, std::nullopt},
      {"a huge slot stride", [](RegionHeader& h) { h.slot_stride = 0xFFFFFFF8; }, 704,
       Area::kFrameSlot, 1, std::nullopt},
      {"reader slot 1", keep, 704, Area::kReaderSlot, 1, 256},
      {"reader slot at the reader count", keep, 1024, Area::kReaderSlot, 2, std::nullopt},
      {"misaligned readers_offset", [](RegionHeader& h) { h.readers_offset = 196; }, 704,
       Area::kReaderSlot, 0, std::nullopt},
      {"reader slot cut by the view", [](RegionHeader& h) { h.readers_offset = 680; }, 704,
       Area::kReaderSlot, 0, std::nullopt},
      {"control ring 1", keep, 704, Area::kControlRing, 1, 384},
      {"control ring at the reader count", keep, 1024, Area::kControlRing, 2, std::nullopt},
      {"ring too small for its positions", [](RegionHeader& h) { h.control_per_reader = 15; }, 704,
       Area::kControlRing, 0, std::nullopt},
      {"ring of exactly its positions", [](RegionHeader& h) { h.control_per_reader = 16; }, 704,
       Area::kControlRing, 0, 320},
      {"ring running past the view", [](RegionHeader& h) { h.control_per_reader = 321; }, 704,
       Area::kControlRing, 1, std::nullopt},
      {"ring ending with the view", [](RegionHeader& h) { h.control_per_reader = 320; }, 704,
       Area::kControlRing, 1, 384},
      {"misaligned control_offset", [](RegionHeader& h) { h.control_offset = 324; }, 704,
       Area::kControlRing, 0, std::nullopt},
      {"static area", keep, 704, Area::kStaticArea, 0, 128},
      {"empty static area", [](RegionHeader& h) { h.static_bytes = 0; }, 704, Area::kStaticArea, 0,
       128},
      {"static bytes past the view", [](RegionHeader& h) { h.static_bytes = 577; }, 704,
       Area::kStaticArea, 0, std::nullopt},
      {"static offset past the view", [](RegionHeader& h) { h.static_offset = 0xFFFFFFFF; }, 704,
       Area::kStaticArea, 0, std::nullopt},
  };
  // An empty static area still has its address 128. But 577 bytes from 128 end at 705, one past
  // the view, and are refused.
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_header();
    c.perturb(header());
    const void* found = locate(view(c.view_size), c.area, c.index);
    if (c.offset) {
      EXPECT_EQ(static_cast<const void*>(memory_ + *c.offset), found);
    } else {
      EXPECT_EQ(nullptr, found);
    }
  }
}

TEST_F(SmallRegion, no_area_is_found_without_a_whole_header_in_the_view) {
  // view(127) is one byte short of a whole header, and the second view has no memory at all. In
  // either case each accessor must return null.
  const RegionView views[] = {view(127), RegionView{nullptr, 704}};
  for (const RegionView& v : views) {
    EXPECT_EQ(nullptr, frame_slot(v, 0));
    EXPECT_EQ(nullptr, reader_slot(v, 0));
    EXPECT_EQ(nullptr, control_ring(v, 0));
    EXPECT_EQ(nullptr, static_area(v).data);
  }
}

}  // namespace
}  // namespace vorn
