/*
 * Checks the error catalogue and LastError. Each catalogue entry pairs an ErrorCode with a
 * snake_case id and a sentence whose placeholders error_message fills in from the failure's
 * numbers and a name given by the caller. The tests walk the table from catalogue_begin to
 * catalogue_end and compare rendered messages. They also check that catalogue_listing renders only
 * the chosen code ranges and that LastError keeps a failure until a success clears it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "errors/catalogue.h"
#include "errors/last_error.h"

namespace vorn {
namespace {

// Every placeholder of a sentence is one error_message fills in.
bool placeholders_known(const std::string& sentence) {
  // Each '{' needs a later '}', and the key between them must be name, rule or 0 to 3. For
  // example, "stream {0}: {1} bytes" passes, while "{4}" or an unclosed "{name" fails.
  for (std::size_t at = sentence.find('{'); at != std::string::npos;
       at = sentence.find('{', at + 1)) {
    const std::size_t close = sentence.find('}', at);
    if (close == std::string::npos) return false;
    const std::string key = sentence.substr(at + 1, close - at - 1);
    if (key != "name" && key != "rule" && key != "0" && key != "1" && key != "2" && key != "3") {
      return false;
    }
  }
  return true;
}

TEST(ErrorCatalogue, every_entry_has_a_unique_code_and_snake_case_id_and_known_placeholders) {
  std::set<ErrorCode> codes;
  std::set<std::string> ids;
  for (const CatalogueEntry* entry = catalogue_begin(); entry != catalogue_end(); ++entry) {
    const std::string id = entry->id;
    EXPECT_NE(ErrorCode::kNone, entry->code) << id;
    EXPECT_TRUE(codes.insert(entry->code).second) << id;
    EXPECT_TRUE(ids.insert(id).second) << id;
    for (const char c : id) EXPECT_TRUE(std::islower(c) || c == '_') << id;
    EXPECT_TRUE(placeholders_known(entry->sentence)) << id;
    // Lookup by code must reach this very entry, so no two entries can share a code; kNone has no
    // entry at all.
    EXPECT_EQ(entry, catalogue_entry(entry->code)) << id;
    const std::string sentence = entry->sentence;
    // Sentences end without a period, as the rendered messages and listing lines below do.
    EXPECT_NE('.', sentence.back()) << id;
  }
  EXPECT_EQ(nullptr, catalogue_entry(ErrorCode::kNone));
}

TEST(ErrorCatalogue, messages_fill_in_the_name_and_numbers) {
  struct Case {
    Error error;
    const char* name;
    const char* message;
  };
  // For kRecordDoesNotFit the numbers fill the stream, the record size, the bytes left and the
  // total taken with head and padding, in that order. The printed name comes from the name
  // argument, not from the refused string: the 300-byte name shows as 'x', and only its length is
  // reported. kRegionNameRefused given through fail gets the general "breaks a rule" ending.
  // Error{} renders as empty whatever the name is, and a code with no entry renders as "error
  // 999".
  const Case cases[] = {
      {fail(ErrorCode::kRegionHeld, 4242), "x", "another producer holds region 'x' (pid 4242)"},
      {fail(ErrorCode::kRecordDoesNotFit, 2, 7340032, 6291456, 7340048), "",
       "stream 2: 7340032 bytes do not fit in the 6291456 bytes left in the frame (with its "
       "record head and padding the stream takes 7340048)"},
      {fail(ErrorCode::kDuplicateStreamName), "points",
       "stream name 'points' is given to more than one stream"},
      {fail(ErrorCode::kClientNotOpen), "",
       "the client is not open: open a region first (a failed open leaves it closed)"},
      {name_refused(NameRule::kHoldsSlash, "cam/left"), "cam/left",
       "region name 'cam/left' is not allowed on this system: on this system a region is one "
       "file in /dev/shm, so its name holds no '/' after leading ones: write 'cam-left', not "
       "'cam/left'"},
      {name_refused(NameRule::kTooLong, std::string(300, 'x')), "x",
       "region name 'x' is not allowed on this system: it is 300 bytes long, and a name takes "
       "at most 255"},
      {fail(ErrorCode::kRegionNameRefused, 250), "y",
       "region name 'y' is not allowed on this system: it breaks a rule of this system"},
      {Error{}, "ignored", ""},
      {fail(static_cast<ErrorCode>(999)), "", "error 999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.message, error_message(c.error, c.name));
  }
}

TEST(ErrorCatalogue, listing_holds_the_entries_of_the_ranges_only) {
  // Each pair is an inclusive range of codes, so a pair with equal ends lists one entry. The
  // expected text shows that the second range covers exactly two entries, each rendered as "- id:
  // sentence" followed by a newline.
  const std::string listing =
      catalogue_listing({{ErrorCode::kRegionNameEmpty, ErrorCode::kRegionNameEmpty},
                         {ErrorCode::kClientNotOpen, ErrorCode::kNoControlRings}});
  EXPECT_EQ(
      "- region_name_empty: the region name is empty\n"
      "- client_not_open: the client is not open: open a region first (a failed open leaves it "
      "closed)\n"
      "- no_control_rings: the region has no control rings (it was created with "
      "control_per_reader 0)\n",
      listing);
}

TEST(LastError, keeps_the_last_failure_until_a_success_clears_it) {
  LastError last;
  EXPECT_EQ("", last.message());
  // Both set and take return false for a failure and keep it. Set also fills in the name, while
  // take fills in only the failure's numbers.
  EXPECT_FALSE(last.set(fail(ErrorCode::kRegionNotFound), "feed"));
  EXPECT_EQ(ErrorCode::kRegionNotFound, last.code());
  EXPECT_NE(std::string::npos, last.message().find("'feed'"));
  EXPECT_FALSE(last.take(fail(ErrorCode::kControlRingFull, 32, 16)));
  EXPECT_EQ(
      "the control ring is full: the message takes 32 bytes and 16 are free until the producer "
      "polls",
      last.message());
  // Taking a success returns true and clears both the code and the message.
  EXPECT_TRUE(last.take(Error{}));
  EXPECT_EQ(ErrorCode::kNone, last.code());
  EXPECT_EQ("", last.message());
}

}  // namespace
}  // namespace vorn
