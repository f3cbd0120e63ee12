// docs/region-format.md gives every field of the shared structs at the offset
// and width the code lays it out at: each row of its header, frame slot,
// reader slot, extension and record tables names a field of the struct at
// that offsetof and sizeof, and every field of the structs has a row.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "region/reader_slot.h"
#include "region/records.h"
#include "region/region_header.h"

namespace {

// The byte offset and width of one field, as the code lays it out. In the record tables a width of
// 0 marks where the variable part starts.
struct Field {
  std::uint64_t offset;
  std::uint64_t width;
};

// (area, the field's name on the page) -> where the code puts it.
using Fields = std::map<std::pair<std::string, std::string>, Field>;

// Builds one map entry keyed by (area, name on the page) from offsetof and sizeof of the member.
// The page name may differ from the member's name, as with "publication counter" for publications
// or "sim_time" for sim_time_bits.
#define VORN_FIELD(area, page_name, type, member)                       \
  {                                                                     \
    {area, page_name}, { offsetof(type, member), sizeof(type::member) } \
  }

// Built once as a function-local static. Its keys must equal what page_key makes from a page row,
// so renaming a field on the page means changing its key here. The two reader-slot rows named
// "free" are keyed "free at 28" and "free at 40" because page_key appends their offsets.
const Fields& code_fields() {
  static const Fields fields = {
      VORN_FIELD("header", "magic", vorn::RegionHeader, magic),
      VORN_FIELD("header", "version_major", vorn::RegionHeader, version_major),
      VORN_FIELD("header", "version_minor", vorn::RegionHeader, version_minor),
      VORN_FIELD("header", "endian_tag", vorn::RegionHeader, endian_tag),
      VORN_FIELD("header", "producer pid", vorn::RegionHeader, producer_pid),
      VORN_FIELD("header", "session_id", vorn::RegionHeader, session_id),
      VORN_FIELD("header", "static_gen", vorn::RegionHeader, static_gen),
      VORN_FIELD("header", "features", vorn::RegionHeader, features),
      VORN_FIELD("header", "static_hash", vorn::RegionHeader, static_hash),
      VORN_FIELD("header", "static_offset", vorn::RegionHeader, static_offset),
      VORN_FIELD("header", "static_bytes_cap", vorn::RegionHeader, static_bytes_cap),
      VORN_FIELD("header", "static_bytes", vorn::RegionHeader, static_bytes),
      VORN_FIELD("header", "slots", vorn::RegionHeader, slots),
      VORN_FIELD("header", "slot_stride", vorn::RegionHeader, slot_stride),
      VORN_FIELD("header", "frames_offset", vorn::RegionHeader, frames_offset),
      VORN_FIELD("header", "frame_bytes_cap", vorn::RegionHeader, frame_bytes_cap),
      VORN_FIELD("header", "reader_slots", vorn::RegionHeader, reader_slots),
      VORN_FIELD("header", "reader_stride", vorn::RegionHeader, reader_stride),
      VORN_FIELD("header", "readers_offset", vorn::RegionHeader, readers_offset),
      VORN_FIELD("header", "control_offset", vorn::RegionHeader, control_offset),
      VORN_FIELD("header", "control_per_reader", vorn::RegionHeader, control_per_reader),
      VORN_FIELD("header", "control_stride", vorn::RegionHeader, control_stride),
      VORN_FIELD("header", "publication counter", vorn::RegionHeader, publications),
      VORN_FIELD("header", "frame_seq", vorn::RegionHeader, frame_seq),
      VORN_FIELD("header", "last_published", vorn::RegionHeader, last_published),
      VORN_FIELD("header", "readers_connected", vorn::RegionHeader, readers_connected),
      VORN_FIELD("header", "write_index", vorn::RegionHeader, write_index),
      VORN_FIELD("header", "frame_waiters", vorn::RegionHeader, frame_waiters),
      VORN_FIELD("frame slot", "session_id", vorn::FrameSlotHeader, session_id),
      VORN_FIELD("frame slot", "frame_seq", vorn::FrameSlotHeader, frame_seq),
      VORN_FIELD("frame slot", "sim_time", vorn::FrameSlotHeader, sim_time_bits),
      VORN_FIELD("frame slot", "payload_bytes", vorn::FrameSlotHeader, payload_bytes),
      VORN_FIELD("frame slot", "tlv_count", vorn::FrameSlotHeader, tlv_count),
      VORN_FIELD("frame slot", "checksum", vorn::FrameSlotHeader, checksum),
      VORN_FIELD("frame slot", "frame_number", vorn::FrameSlotHeader, frame_number),
      VORN_FIELD("frame slot", "write_seq", vorn::FrameSlotHeader, write_seq),
      VORN_FIELD("frame slot", "checksum skipped", vorn::FrameSlotHeader, checksum_skipped),
      VORN_FIELD("frame slot", "free", vorn::FrameSlotHeader, reserved1),
      VORN_FIELD("reader slot", "reader_id", vorn::ReaderSlot, reader_id),
      VORN_FIELD("reader slot", "heartbeat", vorn::ReaderSlot, heartbeat),
      VORN_FIELD("reader slot", "last_frame_seen", vorn::ReaderSlot, last_frame_seen),
      VORN_FIELD("reader slot", "in_use", vorn::ReaderSlot, in_use),
      VORN_FIELD("reader slot", "free at 28", vorn::ReaderSlot, reserved0),
      VORN_FIELD("reader slot", "write-sequence reader mark", vorn::ReaderSlot, write_seq_mark),
      VORN_FIELD("reader slot", "free at 40", vorn::ReaderSlot, reserved1),
  };
  return fields;
}

#undef VORN_FIELD

// Strips spaces only, not tabs. An empty or all-space string gives "".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // The length runs to the last non-space inclusive: in "  ab " first is 2 and last is 3, so
  // substr(2, 2) gives "ab".
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A field cell's name: its leading `name`, or its text up to a colon or comma.
std::string field_name(const std::string& cell) {
  // For a backticked name it keeps the text between the first two backticks, so "`magic` (8
  // bytes)" gives "magic".
  if (!cell.empty() && cell[0] == '`') return cell.substr(1, cell.find('`', 1) - 1);
  // Otherwise it keeps everything before the first colon or comma: "producer pid, set at create"
  // gives "producer pid". A cell with neither is kept whole.
  return cell.substr(0, cell.find_first_of(":,"));
}

// Maps "u32" to 4, "u64" or "f64" to 8, and "N bytes" to N, so "16 bytes" gives 16. Any other type
// gives 0, which matches only the width of 0 that the record tables give the variable part.
std::uint64_t width_of(const std::string& type) {
  if (type == "u32") return 4;
  if (type == "u64" || type == "f64") return 8;
  const auto space = type.find(" bytes");
  return space == std::string::npos ? 0 : std::stoull(type.substr(0, space));
}

// heading is "<last ## heading> / <last non-blank line above the table>". rows holds the data rows
// after the header and separator lines, with each cell trimmed.
struct Table {
  std::string heading;
  std::vector<std::vector<std::string>> rows;
};

// Every table of the page with the "## " or plain-text line above it.
std::vector<Table> page_tables() {
  // If the page cannot be opened the loop reads nothing and no tables come back. Each test then
  // fails at its first table lookup.
  std::ifstream page(std::string(VORN_SOURCE_DIR) + "/docs/region-format.md");
  std::vector<Table> tables;
  std::string line;
  std::string heading;
  std::string caption;
  // Counts consecutive lines that start with '|'. Any other line, including a blank one, resets
  // it, so two tables split by a blank line become two Tables.
  int table_lines = 0;
  while (std::getline(page, line)) {
    // A "## " line sets the heading, and any non-blank non-table line becomes the caption. A
    // heading directly above a table is therefore its own caption too, as in "Region header / ##
    // Region header".
    if (line.rfind("|", 0) != 0) {
      table_lines = 0;
      if (line.rfind("## ", 0) == 0) heading = line.substr(3);
      if (!trimmed(line).empty()) caption = line;
      continue;
    }
    // The first line of a table is its header row and opens a new Table. That line and the
    // separator line after it are both skipped.
    if (++table_lines == 1) tables.push_back(Table{heading + " / " + caption, {}});
    if (table_lines <= 2) continue;
    std::vector<std::string> cells;
    // Dropping the leading '|' stops the first cell from coming out empty. Splitting on '|' then
    // yields one cell per column, and a trailing '|' adds no extra cell.
    std::stringstream split(line.substr(1));
    std::string cell;
    while (std::getline(split, cell, '|')) cells.push_back(trimmed(cell));
    tables.back().rows.push_back(cells);
  }
  return tables;
}

// Returns the first table whose heading starts with prefix. The struct tests match on the "## "
// heading alone, while the record tests match "heading / caption".
const Table* table_under(const std::vector<Table>& tables, const std::string& prefix) {
  for (const Table& table : tables) {
    if (table.heading.rfind(prefix, 0) == 0) return &table;
  }
  return nullptr;
}

// The page's (area, name) of a row, "free" told apart by its offset.
std::pair<std::string, std::string> page_key(const std::string& area, const std::string& name,
                                             std::uint64_t offset) {
  // Only reader-slot "free" rows get their offset appended; a row at 28 becomes "free at 28". A
  // frame-slot "free" row keeps its plain name.
  if (area == "reader slot" && name == "free") return {area, "free at " + std::to_string(offset)};
  return {area, name};
}

// Every row of the three struct tables must name a known field at its code offset and width. The
// closing loop then requires every code field to have a row. Since listed is a set, a row given
// twice still counts once.
TEST(RegionFormatPage, struct_tables_give_each_field_at_its_offset_and_width) {
  const std::vector<Table> tables = page_tables();
  // Each pair is a heading prefix on the page and the area key that code_fields uses for that
  // table.
  const std::vector<std::pair<std::string, std::string>> struct_tables = {
      {"Region header", "header"},
      {"Frame slots", "frame slot"},
      {"Reader slots and control rings", "reader slot"},
  };
  std::set<std::pair<std::string, std::string>> listed;
  for (const auto& [heading, area] : struct_tables) {
    const Table* table = table_under(tables, heading);
    ASSERT_NE(table, nullptr) << heading;
    ASSERT_FALSE(table->rows.empty()) << heading;
    for (const std::vector<std::string>& row : table->rows) {
      ASSERT_GE(row.size(), 3u) << heading;
      // The columns are offset, type and field. stoull throws on a non-numeric offset cell, and
      // gtest reports that as a failure.
      const std::uint64_t offset = std::stoull(row[0]);
      const auto key = page_key(area, field_name(row[2]), offset);
      const auto field = code_fields().find(key);
      ASSERT_NE(field, code_fields().end()) << area << ": " << key.second;
      EXPECT_EQ(offset, field->second.offset) << area << ": " << key.second;
      EXPECT_EQ(width_of(row[1]), field->second.width) << area << ": " << key.second;
      listed.insert(key);
    }
  }
  // Catches struct fields that the code has but no table lists. Extension rows are not added to
  // listed, so they do not count here.
  for (const auto& [key, field] : code_fields()) {
    EXPECT_EQ(listed.count(key), 1u) << key.first << ": " << key.second << " has no row";
  }
}

// The columns here are area, offset and field, and the area cell must be one of code_fields'
// areas. Only the offset is checked, not the width, and the table must have at least 5 rows.
TEST(RegionFormatPage, extension_table_gives_each_extension_at_its_offset) {
  const std::vector<Table> tables = page_tables();
  const Table* table = table_under(tables, "Extensions this project added");
  ASSERT_NE(table, nullptr);
  ASSERT_GE(table->rows.size(), 5u);
  for (const std::vector<std::string>& row : table->rows) {
    ASSERT_GE(row.size(), 3u);
    const std::uint64_t offset = std::stoull(row[1]);
    const auto key = page_key(row[0], field_name(row[2]), offset);
    const auto field = code_fields().find(key);
    ASSERT_NE(field, code_fields().end()) << key.first << ": " << key.second;
    EXPECT_EQ(offset, field->second.offset) << key.first << ": " << key.second;
  }
}

// A record row's field: its first word, so "length = 16 + bytes" is length;
// the type's value stands for the type, and "the ..." for where the variable
// part starts.
std::string record_field(const std::string& cell) {
  // Takes the first space-delimited word, then strips backticks or a trailing colon or comma
  // through field_name, so "`id`" gives "id" and "components," gives "components".
  std::string word = field_name(cell.substr(0, cell.find(' ')));
  if (word.rfind("0x", 0) == 0) return "type";
  if (word == "the") return "variable part";
  return word;
}

// Any record name other than "descriptor" gets the frame-stream map. Each "variable part" entry
// sits at the record's fixed size with width 0, so that row's type cell must make width_of return
// 0.
const std::map<std::string, Field>& record_fields(const std::string& record) {
  static const std::map<std::string, Field> descriptor = {
      {"type", {offsetof(vorn::RecordHeader, type), 4}},
      {"length", {offsetof(vorn::RecordHeader, length), 4}},
      {"id", {offsetof(vorn::StreamDescriptorHead, id), 4}},
      {"dtype_code", {offsetof(vorn::StreamDescriptorHead, dtype_code), 4}},
      {"components", {offsetof(vorn::StreamDescriptorHead, components), 4}},
      {"layout_code", {offsetof(vorn::StreamDescriptorHead, layout_code), 4}},
      {"bytes_per_elem", {offsetof(vorn::StreamDescriptorHead, bytes_per_elem), 4}},
      {"reserved", {offsetof(vorn::StreamDescriptorHead, reserved), 4}},
      {"name_len", {offsetof(vorn::StreamDescriptorHead, name_len), 4}},
      {"extra_len", {offsetof(vorn::StreamDescriptorHead, extra_len), 4}},
      {"variable part", {vorn::kStreamDescriptorFixedBytes, 0}},
  };
  static const std::map<std::string, Field> frame_stream = {
      {"type", {offsetof(vorn::RecordHeader, type), 4}},
      {"length", {offsetof(vorn::RecordHeader, length), 4}},
      {"stream_id", {offsetof(vorn::FrameStreamHead, stream_id), 4}},
      {"elem_count", {offsetof(vorn::FrameStreamHead, elem_count), 4}},
      {"bytes", {offsetof(vorn::FrameStreamHead, bytes), 4}},
      {"reserved", {offsetof(vorn::FrameStreamHead, reserved), 4}},
      {"variable part", {vorn::kFrameStreamFixedBytes, 0}},
  };
  return record == "descriptor" ? descriptor : frame_stream;
}

// Every name found in the record tables must sit at its code offset and width.
TEST(RegionFormatPage, record_tables_give_each_field_at_its_offset_and_width) {
  const std::vector<Table> tables = page_tables();
  for (const auto& [heading, record] : std::vector<std::pair<std::string, std::string>>{
           {"Records / Stream descriptor", "descriptor"},
           {"Records / Frame stream record", "frame stream"}}) {
    const Table* table = table_under(tables, heading);
    ASSERT_NE(table, nullptr) << heading;
    std::set<std::string> listed;
    for (const std::vector<std::string>& row : table->rows) {
      // Record tables must have exactly three columns: offset, type and field.
      ASSERT_EQ(row.size(), 3u) << heading;
      const std::string name = record_field(row[2]);
      const auto field = record_fields(record).find(name);
      ASSERT_NE(field, record_fields(record).end()) << heading << ": " << name;
      EXPECT_EQ(std::stoull(row[0]), field->second.offset) << heading << ": " << name;
      EXPECT_EQ(width_of(row[1]), field->second.width) << heading << ": " << name;
      listed.insert(name);
    }
    // Each listed name was found in the map, so equal sizes means every map entry has a row.
    EXPECT_EQ(listed.size(), record_fields(record).size()) << heading;
  }
}

}  // namespace
