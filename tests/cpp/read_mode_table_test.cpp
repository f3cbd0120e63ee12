// The read-mode table of src/region/PROTOCOL.md is what read_mode returns:
// every input matches exactly one row, and that row names the check of each
// path and whether early frames are taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "region/read_mode.h"
#include "region/region_header.h"

namespace {

// The cells of one table row, plus the row's position in the page for failure messages.
struct Row {
  std::vector<std::string> cells;
  int line = 0;
};

// Only spaces are trimmed: "  any " becomes "any", and an empty or all-space cell becomes "".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The rows of the first table after the "## Read modes" heading, header and
// rule excluded.
std::vector<Row> read_mode_rows() {
  // If the page cannot be opened, getline fails at once and no rows come back, which the test's
  // size assertion reports.
  std::ifstream page(std::string(VORN_SOURCE_DIR) + "/src/region/PROTOCOL.md");
  std::vector<Row> rows;
  std::string line;
  bool in_section = false;
  int number = 0;
  int table_lines = 0;
  while (std::getline(page, line)) {
    ++number;
    // Every "## " heading switches the section, so only text under exactly "## Read modes" is
    // read.
    if (line.rfind("## ", 0) == 0) in_section = line == "## Read modes";
    if (!in_section) continue;
    // A non-table line after the table has begun ends the search, so only the first table counts.
    if (line.rfind("|", 0) != 0) {
      if (table_lines > 0) break;
      continue;
    }
    // The first two table lines are the header and its rule.
    if (++table_lines <= 2) continue;
    Row row{{}, number};
    // The leading '|' is dropped, and splitting on '|' gives no empty cell after a trailing bar,
    // so "| a | b |" yields two cells.
    std::stringstream cells(line.substr(1));
    std::string cell;
    while (std::getline(cells, cell, '|')) row.cells.push_back(trimmed(cell));
    rows.push_back(row);
  }
  return rows;
}

// "any" matches every value; any other word in the cell matches none.
bool matches_anchor(const std::string& cell, std::uint32_t anchor) {
  return cell == "any" || (cell == "0" && anchor == 0) || (cell == "non-zero" && anchor != 0);
}

// With both checksum bits set, features match "no checksum" and not "automatic"; with neither set,
// they match "checksummed".
bool matches_features(const std::string& cell, std::uint32_t features) {
  const bool no_checksum = (features & vorn::kFeatureNoChecksum) != 0;
  const bool automatic = (features & vorn::kFeatureAutoChecksum) != 0;
  return cell == "any" || (cell == "checksummed" && !no_checksum && !automatic) ||
         (cell == "no checksum" && no_checksum) ||
         (cell == "automatic" && automatic && !no_checksum);
}

// Numbers compare as decimal text, so a cell of "7" matches only a write_seq or skipped of 7.
bool matches_number(const std::string& cell, std::uint64_t value) {
  return cell == "any" || (cell == "non-zero" && value != 0) || cell == std::to_string(value);
}

std::string check_name(vorn::FrameCheck check) {
  switch (check) {
    case vorn::FrameCheck::kChecksum:
      return "checksum";
    case vorn::FrameCheck::kWriteSequence:
      return "write sequence";
    case vorn::FrameCheck::kRefused:
      return "refused";
  }
  return "?";
}

TEST(ReadModeTable, every_input_matches_one_row_which_says_what_read_mode_returns) {
  const std::vector<Row> rows = read_mode_rows();
  ASSERT_GE(rows.size(), 5u) << "no read-mode table under \"## Read modes\"";
  for (const Row& row : rows) ASSERT_EQ(row.cells.size(), 7u) << "line " << row.line;

  std::vector<int> used(rows.size(), 0);
  // The grid is 3 anchors, 4 combinations of the low two bits, with and without the publication
  // counter, 5 write sequences and 2 skip counts: 240 inputs.
  for (const std::uint32_t anchor : {0U, 1U, 4242U}) {
    for (const std::uint32_t bits : {0U, 1U, 2U, 3U}) {
      for (const std::uint32_t counter : {0U, vorn::kFeaturePublicationCounter}) {
        const std::uint32_t features = bits | counter;
        for (const std::uint64_t write_seq : {0ULL, 1ULL, 2ULL, 7ULL, 1ULL << 40}) {
          for (const std::uint32_t skipped : {0U, 1U}) {
            const std::string input =
                "anchor " + std::to_string(anchor) + ", features " + std::to_string(features) +
                ", write_seq " + std::to_string(write_seq) + ", skipped " + std::to_string(skipped);
            std::vector<std::size_t> matched;
            for (std::size_t i = 0; i < rows.size(); ++i) {
              const std::vector<std::string>& cells = rows[i].cells;
              if (matches_anchor(cells[0], anchor) && matches_features(cells[1], features) &&
                  matches_number(cells[2], write_seq) && matches_number(cells[3], skipped)) {
                matched.push_back(i);
              }
            }
            // Overlapping rows or a gap in the table both fail here, naming the input.
            ASSERT_EQ(matched.size(), 1u) << input;
            const Row& row = rows[matched[0]];
            ++used[matched[0]];
            const vorn::ReadMode latest =
                vorn::read_mode(vorn::ReadPath::kLatest, anchor, features, write_seq, skipped);
            const vorn::ReadMode sequenced =
                vorn::read_mode(vorn::ReadPath::kSequenced, anchor, features, write_seq, skipped);
            EXPECT_EQ(row.cells[4], check_name(latest.check)) << input << ", line " << row.line;
            EXPECT_EQ(row.cells[5], check_name(sequenced.check)) << input << ", line " << row.line;
            EXPECT_EQ(row.cells[6], sequenced.early_frames ? "yes" : "no")
                << input << ", line " << row.line;
            // The table has no early-frames column for the latest path, so that path must never
            // take them.
            EXPECT_FALSE(latest.early_frames) << input;
          }
        }
      }
    }
  }
  // A row that no input reaches is reported as well.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_GT(used[i], 0) << "line " << rows[i].line << " matches no input";
  }
}

}  // namespace
