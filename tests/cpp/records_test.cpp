/*
 * Tests the record layer of the region payload: record size rounding, serialising stream
 * descriptors into a static directory, appending frame stream records into a bounded buffer,
 * walking both record kinds back out of a byte area, and fixed checksum vectors. Layouts are
 * checked by reading 32-bit words at fixed offsets. The test support's encoder builds well-formed
 * and malformed areas, so each stopping rule of the walkers can be checked case by case. Walk
 * inputs are trimmed into fresh allocations, so a sanitizer flags any read past the area.
 */
#include "region/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "checksum/checksum.h"
#include "support/record_encoder.h"

namespace vorn {
namespace {

using testing::Bytes;
using testing::join;
using testing::raw_record;

// Pre-fills buffers so bytes the writer must leave alone can be told from written ones.
constexpr std::uint8_t kUntouched = 0xAA;

// memcpy reads a word at any offset without alignment or aliasing trouble; the value is in host
// byte order.
std::uint32_t u32_at(const Bytes& bytes, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A fresh allocation of exactly count bytes, so that a sanitizer sees any read
// past the end of the area.
Bytes first_bytes(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + count);
}

// Writes one record with element count 1 and data bytes equal to the stream id into a 4096-byte
// scratch buffer. Only the used bytes are copied out, so the record's padding keeps kUntouched.
Bytes frame_record(std::uint32_t stream_id, std::uint32_t data_bytes) {
  const Bytes data(data_bytes, static_cast<std::uint8_t>(stream_id));
  Bytes payload(4096, kUntouched);
  std::uint32_t used = 0, count = 0;
  EXPECT_TRUE(write_frame_stream_record(payload.data(), used, count, 4096, stream_id, 1,
                                        data.data(), data.size()));
  return first_bytes(payload, used);
}

// A one-stream directory with id 7, whose length and text vary with the given name and extra.
Bytes descriptor_record(const std::string& name, const std::string& extra = "") {
  StreamSpec spec;
  spec.id = 7;
  spec.name = name;
  spec.extra = extra;
  return serialize_static_dir({spec});
}

// The cases fit an 8-byte header added to the length and rounded up to a multiple of 16. For
// example, 9 gives 17, which rounds to 32. 0xFFFFFFFF gives 0x100000007, which rounds to
// 0x100000010, so the sum is taken in 64 bits without wrapping.
TEST(RecordSize, is_the_header_plus_the_content_rounded_up_to_sixteen) {
  struct SizeCase {
    std::uint64_t length, bytes;
  };
  const SizeCase cases[] = {
      {0, 16}, {8, 16}, {9, 32}, {24, 32}, {25, 48}, {0xFFFFFFFF, 0x100000010ULL},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(c.bytes, record_bytes(c.length));
  }
}

// A descriptor's length is 32 plus the name and extra lengths, and the record adds the 8-byte
// header and rounds up to 16. A 9-byte name gives length 41, so the record is 49 rounded to 64.
TEST(StaticDirectory, descriptor_records_take_forty_bytes_plus_text_rounded_to_sixteen) {
  struct SizeCase {
    std::size_t name_len, extra_len;
    std::uint32_t length, record_size;
  };
  const SizeCase cases[] = {
      {0, 0, 32, 48}, {8, 0, 40, 48}, {9, 0, 41, 64},
      {3, 5, 40, 48}, {0, 9, 41, 64}, {8, 8, 48, 64},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "name " << c.name_len << " extra " << c.extra_len);
    const Bytes record =
        descriptor_record(std::string(c.name_len, 'n'), std::string(c.extra_len, 'x'));
    ASSERT_EQ(c.record_size, record.size());
    EXPECT_EQ(kRecordStaticDir, u32_at(record, 0));
    EXPECT_EQ(c.length, u32_at(record, 4));
  }
}

// The length of 37 is 32 plus the 3-byte name and the 2-byte extra. The five numeric fields follow
// in order after the type and length, then a zero word and the two text lengths. Name and extra
// sit back to back from offset 40, with zero bytes padding the record out to 48.
TEST(StaticDirectory, descriptor_holds_every_field_at_its_offset_with_zero_padding) {
  StreamSpec spec{11, 12, 13, 14, 15, "pos", "xy"};
  const Bytes record = serialize_static_dir({spec});
  ASSERT_EQ(48u, record.size());
  const std::uint32_t expected_words[] = {kRecordStaticDir, 37, 11, 12, 13, 14, 15, 0, 3, 2};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(expected_words[i], u32_at(record, 4 * i)) << i;
  EXPECT_EQ("posxy", std::string(record.begin() + 40, record.begin() + 45));
  for (std::size_t i = 45; i < 48; ++i) EXPECT_EQ(0, record[i]) << i;
}

// The round trip keeps embedded NUL and 0xFF bytes and the largest id. The sizes follow the rule:
// "rgb" gives 35 + 8 = 43, so 48; the 5 text bytes give 45, so 48; and the 10-byte extra gives 50,
// so 64.
TEST(StaticDirectory, serialised_list_walks_back_to_the_same_specs_in_order) {
  const std::vector<StreamSpec> specs = {
      {1, 3, 3, 0, 1, "rgb", ""},
      {2, 12, 4, 1, 16, std::string("a\0b", 3), std::string("\x00\xff", 2)},
      {0xFFFFFFFF, 99, 0, 7, 0, "", "only extra"},
  };
  const Bytes directory = serialize_static_dir(specs);
  EXPECT_EQ(48u + 48u + 64u, directory.size());
  const std::vector<StreamSpec> walked =
      walk_stream_descriptors(directory.data(), directory.size());
  ASSERT_EQ(specs.size(), walked.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(specs[i].id, walked[i].id);
    EXPECT_EQ(specs[i].dtype_code, walked[i].dtype_code);
    EXPECT_EQ(specs[i].components, walked[i].components);
    EXPECT_EQ(specs[i].layout_code, walked[i].layout_code);
    EXPECT_EQ(specs[i].bytes_per_elem, walked[i].bytes_per_elem);
    EXPECT_EQ(specs[i].name, walked[i].name);
    EXPECT_EQ(specs[i].extra, walked[i].extra);
  }
}

// Compares the serialiser byte for byte with the test support's encoder, including empty text,
// binary text and a 41-byte extra.
TEST(StaticDirectory, serialised_descriptors_match_the_tests_own_encoder) {
  const StreamSpec streams[] = {
      {0, 0, 0, 0, 0, "", ""},
      {7, 12, 3, 1, 4, "pose", ""},
      {0xFFFFFFFF, 1, 2, 3, 4, "", "extra only"},
      {5, 6, 7, 8, 9, std::string("\0name\xff", 6), std::string(41, 'x')},
  };
  for (const StreamSpec& stream : streams) {
    SCOPED_TRACE(stream.name + "/" + stream.extra);
    EXPECT_EQ(testing::descriptor_record(stream), serialize_static_dir({stream}));
  }
}

TEST(StaticDirectory, empty_stream_list_gives_an_empty_directory) {
  EXPECT_TRUE(serialize_static_dir({}).empty());
}

// A frame record's length is 16 plus the data bytes, plus the 8-byte header, rounded up to 16. 100
// data bytes give length 116 and 124 bytes, so the record takes 128.
TEST(FrameStreamRecord, takes_twenty_four_bytes_plus_data_rounded_to_sixteen) {
  struct SizeCase {
    std::uint32_t data_bytes, length, record_size;
  };
  const SizeCase cases[] = {{0, 16, 32}, {8, 24, 32}, {9, 25, 48}, {100, 116, 128}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.data_bytes);
    const Bytes record = frame_record(5, c.data_bytes);
    ASSERT_EQ(c.record_size, record.size());
    EXPECT_EQ(c.length, u32_at(record, 4));
  }
}

// Starting at used 16 with count 3, the record's words land at offset 16, and the data follows at
// 40, right after the 24 bytes of header and fields. Used grows by the 48-byte record size to
// exactly the capacity of 64, and count reaches 4. The bytes before offset 16 and the padding from
// 49 keep kUntouched.
TEST(FrameStreamRecord, holds_its_fields_and_leaves_the_padding_as_it_was) {
  Bytes payload(64, kUntouched);
  std::uint32_t used = 16, count = 3;
  const std::uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(write_frame_stream_record(payload.data(), used, count, 64, 21, 22, data, 9));
  EXPECT_EQ(64u, used);
  EXPECT_EQ(4u, count);
  const std::uint32_t expected_words[] = {kRecordFrameStream, 25, 21, 22, 9, 0};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(expected_words[i], u32_at(payload, 16 + 4 * i)) << i;
  }
  EXPECT_EQ(0, std::memcmp(payload.data() + 40, data, 9));
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(kUntouched, payload[i]) << i;
  for (std::size_t i = 49; i < 64; ++i) EXPECT_EQ(kUntouched, payload[i]) << i;
}

// Two 32-byte records fill the capacity of 64. A third record, even with no data, needs another 32
// bytes and is refused without touching used, count or the bytes past the capacity, although the
// buffer itself is 96 bytes.
TEST(FrameStreamRecord, appends_until_the_capacity_is_reached_then_refuses_even_empty_data) {
  Bytes payload(96, kUntouched);
  std::uint32_t used = 0, count = 0;
  const std::uint8_t data[8] = {};
  EXPECT_TRUE(write_frame_stream_record(payload.data(), used, count, 64, 1, 1, data, 8));
  EXPECT_TRUE(write_frame_stream_record(payload.data(), used, count, 64, 2, 1, data, 8));
  EXPECT_EQ(64u, used);
  EXPECT_EQ(2u, count);
  EXPECT_FALSE(write_frame_stream_record(payload.data(), used, count, 64, 3, 1, data, 0));
  EXPECT_EQ(64u, used);
  EXPECT_EQ(2u, count);
  for (std::size_t i = 64; i < payload.size(); ++i) EXPECT_EQ(kUntouched, payload[i]) << i;
}

// Every refusal leaves used, count and all 64 bytes as they were, and the size arithmetic must not
// wrap. Data of 0xFFFFFFE8 plus 24 is exactly 2^32, which would be 0 in 32 bits. 2^64 - 24 plus 24
// wraps a 64-bit sum to 0. Used 0xFFFFFFF0 plus a 32-byte record wraps past 2^32.
TEST(FrameStreamRecord, refuses_records_that_do_not_fit_without_writing_or_wrapping) {
  struct Refusal {
    const char* name;
    std::uint32_t used, capacity;
    std::uint64_t data_bytes;
  };
  const Refusal cases[] = {
      {"one byte too many for the capacity", 0, 40, 9},
      {"already full", 64, 64, 0},
      {"a record end that wraps 32 bits", 0xFFFFFFF0, 0xFFFFFFFF, 0},
      {"a record size that wraps 32 bits", 0, 0xFFFFFFFF, 0xFFFFFFE8},
      {"a record size that wraps 64 bits to 0", 0, 0xFFFFFFFF, ~std::uint64_t{0} - 23},
      {"the largest data size", 0, 0xFFFFFFFF, ~std::uint64_t{0}},
      {"data larger than 2^32", 0, 0xFFFFFFFF, 0x100000000ULL},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes payload(64, kUntouched);
    std::uint32_t used = c.used, count = 9;
    EXPECT_FALSE(write_frame_stream_record(payload.data(), used, count, c.capacity, 1, 1,
                                           payload.data(), c.data_bytes));
    EXPECT_EQ(c.used, used);
    EXPECT_EQ(9u, count);
    EXPECT_EQ(Bytes(64, kUntouched), payload);
  }
}

// The dummy entry placed in the vector beforehand never shows up in the expected ids, so walking
// replaces the vector's contents. Each entry's data must also lie wholly inside the area.
std::vector<std::uint32_t> walked_stream_ids(Bytes area) {
  std::vector<FrameStreamEntry> entries = {{0, 0, 0, nullptr}};
  walk_frame_streams(area.data(), area.size(), entries);
  std::vector<std::uint32_t> ids;
  for (const FrameStreamEntry& entry : entries) {
    const std::uint64_t data_offset = entry.data - area.data();
    EXPECT_LE(data_offset + entry.bytes, area.size()) << "stream " << entry.stream_id;
    ids.push_back(entry.stream_id);
  }
  return ids;
}

// The walker steps over foreign and filler records by their length and stops at the first frame
// record that is too short or runs past the area, keeping earlier entries. A frame record needs a
// length of at least 16. The last record's padding may lie past the area: 33 of 48 bytes still
// cover the header, fields and 9 data bytes. Data is bounded by the area, not by the record's own
// length.
TEST(FrameStreamWalk, stops_quietly_and_keeps_the_entries_before_the_stop) {
  struct WalkCase {
    const char* name;
    Bytes area;
    std::vector<std::uint32_t> ids;
  };
  const WalkCase cases[] = {
      {"an empty area", {}, {}},
      {"an area shorter than a record header", first_bytes(frame_record(1, 0), 7), {}},
      {"records filling the area exactly", join({frame_record(1, 0), frame_record(2, 9)}), {1, 2}},
      {"a record of another type is stepped over",
       join({frame_record(1, 8), raw_record(kRecordStaticDir, 4, {0}), frame_record(3, 0)}),
       {1, 3}},
      {"a filler record is stepped over",
       join({raw_record(kRecordFiller, 8, {0, 0}), frame_record(2, 1)}),
       {2}},
      {"the last record's padding lies past the area", first_bytes(frame_record(1, 9), 33), {1}},
      {"a length below the minimum",
       join({frame_record(1, 0), raw_record(kRecordFrameStream, 15, {2, 1, 0, 0}),
             frame_record(3, 0)}),
       {1}},
      {"a length below the minimum, the area ending with the record",
       first_bytes(join({frame_record(1, 0), raw_record(kRecordFrameStream, 7, {2, 1, 0, 0})}),
                   32 + 8 + 7),
       {1}},
      {"a length reaching the end of the area",
       join({frame_record(1, 0), raw_record(kRecordFrameStream, 24, {2, 1, 0, 0})}),
       {1, 2}},
      {"a length one past the end of the area",
       join({frame_record(1, 0), raw_record(kRecordFrameStream, 25, {2, 1, 0, 0})}),
       {1}},
      {"a foreign record whose length runs past the end",
       join({frame_record(1, 0), raw_record(0x3000, 1000, {}), frame_record(3, 0)}),
       {1}},
      {"a length whose header sum wraps 32 bits",
       join({frame_record(1, 0), raw_record(kRecordFrameStream, 0xFFFFFFF8, {2, 1, 0, 0})}),
       {1}},
      {"the largest length",
       join({frame_record(1, 0), raw_record(kRecordFrameStream, 0xFFFFFFFF, {2, 1, 0, 0})}),
       {1}},
      {"data bytes reaching the end of the area",
       join({frame_record(1, 0), raw_record(kRecordFrameStream, 16, {2, 1, 8, 0})}),
       {1, 2}},
      {"data bytes one past the end of the area",
       join({frame_record(1, 0), raw_record(kRecordFrameStream, 16, {2, 1, 9, 0})}),
       {1}},
      {"data bytes whose end wraps 32 bits",
       join({frame_record(1, 0), raw_record(kRecordFrameStream, 16, {2, 1, 0xFFFFFFE8, 0})}),
       {1}},
      {"data is checked against the area, not against the record's length",
       join({raw_record(kRecordFrameStream, 16, {2, 1, 32, 0}), frame_record(3, 8)}),
       {2, 3}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ids, walked_stream_ids(c.area));
  }
}

// The first record's data starts at 24, after the 8-byte header and 16 bytes of fields. The second
// record starts at 32, because 8 + 16 + 3 = 27 rounds up to 32.
TEST(FrameStreamWalk, entries_point_at_the_data_inside_the_area) {
  Bytes area = join({frame_record(4, 3), frame_record(5, 17)});
  std::vector<FrameStreamEntry> entries;
  walk_frame_streams(area.data(), area.size(), entries);
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(area.data() + 24, entries[0].data);
  EXPECT_EQ(3u, entries[0].bytes);
  EXPECT_EQ(1u, entries[0].elem_count);
  EXPECT_EQ(area.data() + 32 + 24, entries[1].data);
  EXPECT_EQ(17u, entries[1].bytes);
  EXPECT_EQ(Bytes(17, 5), Bytes(entries[1].data, entries[1].data + 17));
}

std::vector<std::string> walked_names(const Bytes& area) {
  std::vector<std::string> names;
  for (const StreamSpec& spec : walk_stream_descriptors(area.data(), area.size())) {
    names.push_back(spec.name);
  }
  return names;
}

// Descriptors follow the same stopping rules, with a minimum length of 32. The name and extra
// lengths must fit inside the record's length, so 5 + 3 fits a length of 40 but 5 + 4 doesn't. A
// sum of the two lengths that wraps 32 bits is rejected. A 64-byte record cut to 48 bytes runs
// past the area and yields nothing.
TEST(StreamDescriptorWalk, stops_quietly_and_keeps_the_entries_before_the_stop) {
  struct WalkCase {
    const char* name;
    Bytes area;
    std::vector<std::string> names;
  };
  const WalkCase cases[] = {
      {"an area shorter than a record header", first_bytes(descriptor_record("a"), 7), {}},
      {"a record of another type is stepped over",
       join({descriptor_record("a"), frame_record(2, 20), descriptor_record("c")}),
       {"a", "c"}},
      {"the last record's padding lies past the area",
       first_bytes(descriptor_record("abc"), 43),
       {"abc"}},
      {"a length below the minimum, the area ending with the record",
       first_bytes(join({descriptor_record("a"),
                         raw_record(kRecordStaticDir, 31, {1, 0, 0, 0, 0, 0, 0, 0})}),
                   48 + 8 + 31),
       {"a"}},
      {"text filling the record up to its length",
       join({descriptor_record("a"), raw_record(kRecordStaticDir, 40, {1, 0, 0, 0, 0, 0, 5, 3}),
             descriptor_record("c")}),
       {"a", std::string(5, '\0'), "c"}},
      {"text longer than the record",
       join({descriptor_record("a"), raw_record(kRecordStaticDir, 40, {1, 0, 0, 0, 0, 0, 5, 4}),
             descriptor_record("c")}),
       {"a"}},
      {"text lengths whose sum wraps 32 bits",
       join({descriptor_record("a"),
             raw_record(kRecordStaticDir, 32, {1, 0, 0, 0, 0, 0, 0xFFFFFFFF, 1}),
             descriptor_record("c")}),
       {"a"}},
      {"a record running past the area", first_bytes(descriptor_record("abcdefgh", "x"), 48), {}},
      {"the largest length",
       join({descriptor_record("a"),
             raw_record(kRecordStaticDir, 0xFFFFFFFF, {1, 0, 0, 0, 0, 0, 0, 0})}),
       {"a"}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.names, walked_names(c.area));
  }
}

// Checks hash64 and payload_checksum against fixed vectors for the empty input and "abc".
TEST(Checksum, matches_the_formats_reference_values) {
  struct Vector {
    std::string input;
    std::uint64_t hash;
    std::uint32_t checksum;
  };
  const Vector vectors[] = {
      {"", 0x14650FB0739D0383ULL, 0x67F80C33U},
      {"abc", 0xE16801510DB89EFDULL, 0xECD09FACU},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.input);
    EXPECT_EQ(v.hash, hash64(v.input.data(), v.input.size()));
    EXPECT_EQ(v.checksum, payload_checksum(v.input.data(), v.input.size()));
  }
}

}  // namespace
}  // namespace vorn
