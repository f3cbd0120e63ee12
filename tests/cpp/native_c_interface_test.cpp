// The C interface's refusals: every entry point given a null handle or
// result, called before a region exists or after close, or given an index or
// size it cannot take, returns a code with a sentence and leaves its results
// empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "errors/catalogue.h"
#include "support/region_names.h"
#include "vorn/vorn.h"

namespace {

// One expected refusal: a label for failure messages, the code it must return, and the call itself
// wrapped in a lambda.
struct Refusal {
  const char* call;
  vorn_status expected;
  std::function<vorn_status()> run;
};

// Runs each case in order and checks both the returned code and that a non-empty sentence was
// left; the sentence is read straight after the call, before any other vorn call can replace it.
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& refusal : cases) {
    const vorn_status status = refusal.run();
    EXPECT_EQ(status, refusal.expected)
        << refusal.call << ": " << vorn_status_name(status) << " " << vorn_last_error();
    EXPECT_STRNE(vorn_last_error(), "") << refusal.call;
  }
}

class NativeCInterfaceTest : public vorn::testing::RegionTest<> {
 protected:
  // Handles are freed before the base TearDown runs.
  void TearDown() override {
    vorn_client_free(client_);
    vorn_server_free(server_);
    vorn_inspector_free(inspector_);
    RegionTest::TearDown();
  }

  // Each test gets new handles from these initializers: the server has created nothing and the
  // client and inspector have opened nothing.
  vorn_server* server_ = vorn_server_new();
  vorn_client* client_ = vorn_client_new();
  vorn_inspector* inspector_ = vorn_inspector_new();
  vorn_header_info header_{};
  vorn_frame_info frame_info_{};
  vorn_stream_view view_{};
  vorn_stream_spec info_{};
  vorn_frame_stamp stamp_{};
  // The arrays hold four entries, matching the capacity of 4 the calls pass.
  vorn_control_message messages_[4]{};
  vorn_reader_info readers_[4]{};
  std::uint32_t count_ = 0;
  std::uint64_t reloads_ = 0;
  int intact_ = 0;
  vorn_frame frame_ = 0;
  void* reserved_ = nullptr;
};

TEST_F(NativeCInterfaceTest, null_handles_and_results_are_refused) {
  // A null stream array is refused only when a count is given; with a count of 0 the same null is
  // accepted, as the unknown-frames test does.
  expect_refusals({
      {"server_create", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_create(nullptr, "x", nullptr, nullptr, 0); }},
      {"server_create name", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_create(server_, nullptr, nullptr, nullptr, 0); }},
      {"server_create streams", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_create(server_, "x", nullptr, nullptr, 2); }},
      {"server_close", VORN_ERR_NULL_ARGUMENT, [&] { return vorn_server_close(nullptr); }},
      {"server_header", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_header(nullptr, &header_); }},
      {"server_header out", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_header(server_, nullptr); }},
      {"server_begin_frame", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_begin_frame(nullptr, &frame_); }},
      {"server_begin_frame out", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_begin_frame(server_, nullptr); }},
      {"server_append", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_append(nullptr, 1, 1, "x", 1, 1); }},
      {"server_reserve", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_reserve(server_, 1, 1, 1, 1, nullptr); }},
      {"server_publish", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_publish(nullptr, 1, 0.0); }},
      {"server_poll_control", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_poll_control(server_, nullptr, 4, &count_); }},
      {"server_readers", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_readers(nullptr, readers_, 4, &count_); }},
      {"server_reap", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_reap_stale_readers(server_, 0, 0, nullptr); }},
      {"client_open", VORN_ERR_NULL_ARGUMENT, [&] { return vorn_client_open(nullptr, "x"); }},
      {"client_open name", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_open(client_, nullptr); }},
      {"client_close", VORN_ERR_NULL_ARGUMENT, [&] { return vorn_client_close(nullptr); }},
      {"client_producer_alive", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_producer_alive(client_, nullptr); }},
      {"client_header", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_header(client_, nullptr); }},
      {"client_directory_reloads", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_directory_reloads(nullptr, &reloads_); }},
      {"client_directory_reloads result", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_directory_reloads(client_, nullptr); }},
      {"client_refresh_streams", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_refresh_streams(nullptr); }},
      {"client_stream_count", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_stream_count(client_, nullptr); }},
      {"client_stream_info", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_stream_info(nullptr, 0, &info_); }},
      {"client_read_frame", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_read_frame(client_, nullptr); }},
      {"client_wait_frame", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_wait_frame(nullptr, 0, &frame_info_); }},
      {"client_frame_stream", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_frame_stream(client_, 0, nullptr); }},
      {"client_frame_intact", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_frame_intact(client_, nullptr, &intact_); }},
      {"client_send_control", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_send_control(nullptr, 1, "x", 1); }},
      {"client_send_control data", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_client_send_control(client_, 1, nullptr, 4); }},
      {"inspector_open", VORN_ERR_NULL_ARGUMENT, [&] { return vorn_inspector_open(nullptr, "x"); }},
      {"inspector_header", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_inspector_header(inspector_, nullptr); }},
      {"inspector_refresh_streams", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_inspector_refresh_streams(inspector_, nullptr); }},
      {"inspector_stream_info", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_inspector_stream_info(nullptr, 0, &info_); }},
      {"inspector_readers", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_inspector_readers(inspector_, nullptr, 1, &count_); }},
  });
}

// None of the three handles has a region here: the server refuses with no_region, the client and
// inspector with their own not-open codes.
TEST_F(NativeCInterfaceTest, calls_before_a_region_and_after_close_are_refused) {
  expect_refusals({
      {"server_begin_frame", VORN_ERR_NO_REGION,
       [&] { return vorn_server_begin_frame(server_, &frame_); }},
      {"server_header", VORN_ERR_NO_REGION, [&] { return vorn_server_header(server_, &header_); }},
      {"server_poll_control", VORN_ERR_NO_REGION,
       [&] { return vorn_server_poll_control(server_, messages_, 4, &count_); }},
      {"server_readers", VORN_ERR_NO_REGION,
       [&] { return vorn_server_readers(server_, readers_, 4, &count_); }},
      {"client_read_frame", VORN_ERR_CLIENT_NOT_OPEN,
       [&] { return vorn_client_read_frame(client_, &frame_info_); }},
      {"client_wait_frame", VORN_ERR_CLIENT_NOT_OPEN,
       [&] { return vorn_client_wait_frame(client_, 0, &frame_info_); }},
      {"client_producer_alive", VORN_ERR_CLIENT_NOT_OPEN,
       [&] { return vorn_client_producer_alive(client_, &intact_); }},
      {"client_stream_count", VORN_ERR_CLIENT_NOT_OPEN,
       [&] { return vorn_client_stream_count(client_, &count_); }},
      {"client_frame_intact", VORN_ERR_CLIENT_NOT_OPEN,
       [&] { return vorn_client_frame_intact(client_, &stamp_, &intact_); }},
      {"client_send_control", VORN_ERR_CLIENT_NOT_OPEN,
       [&] { return vorn_client_send_control(client_, 1, "x", 1); }},
      {"inspector_header", VORN_ERR_INSPECTOR_NOT_OPEN,
       [&] { return vorn_inspector_header(inspector_, &header_); }},
      {"inspector_readers", VORN_ERR_INSPECTOR_NOT_OPEN,
       [&] { return vorn_inspector_readers(inspector_, readers_, 4, &count_); }},
      {"client_open missing", VORN_ERR_REGION_NOT_FOUND,
       [&] { return vorn_client_open(client_, region_name().c_str()); }},
      {"inspector_open missing", VORN_ERR_REGION_NOT_FOUND,
       [&] { return vorn_inspector_open(inspector_, region_name().c_str()); }},
  });

  const std::string name = region_name();
  // Aggregate-initialized by position, so the values follow vorn_stream_spec's field order.
  const vorn_stream_spec bytes{1,       VORN_DTYPE_U8, 1, VORN_LAYOUT_SOA_SCALAR, 1, 0,
                               "bytes", nullptr,       {}};
  ASSERT_EQ(vorn_server_create(server_, name.c_str(), nullptr, &bytes, 1), VORN_OK);
  ASSERT_EQ(vorn_client_open(client_, name.c_str()), VORN_OK);
  ASSERT_EQ(vorn_server_begin_frame(server_, &frame_), VORN_OK);
  // Four bytes as four one-byte elements of the single u8 stream.
  ASSERT_EQ(vorn_server_append(server_, frame_, 1, "abcd", 4, 4), VORN_OK);
  ASSERT_EQ(vorn_server_publish(server_, frame_, 1.0), VORN_OK);
  ASSERT_EQ(vorn_client_read_frame(client_, &frame_info_), VORN_OK);
  ASSERT_EQ(vorn_client_close(client_), VORN_OK);
  ASSERT_EQ(vorn_server_close(server_), VORN_OK);
  // A frame was read before close, yet every call that would touch it or the region afterwards is
  // refused.
  expect_refusals({
      {"client_read_frame after close", VORN_ERR_CLIENT_NOT_OPEN,
       [&] { return vorn_client_read_frame(client_, &frame_info_); }},
      {"client_frame_stream after close", VORN_ERR_CLIENT_NOT_OPEN,
       [&] { return vorn_client_frame_stream(client_, 0, &view_); }},
      {"client_frame_intact after close", VORN_ERR_CLIENT_NOT_OPEN,
       [&] { return vorn_client_frame_intact(client_, &frame_info_.stamp, &intact_); }},
      {"server_publish after close", VORN_ERR_NO_REGION,
       [&] { return vorn_server_publish(server_, frame_, 0.0); }},
      {"server_reap after close", VORN_ERR_NO_REGION,
       [&] {
         std::uint32_t reaped;
         return vorn_server_reap_stale_readers(server_, 0, 0, &reaped);
       }},
  });
}

TEST_F(NativeCInterfaceTest, superseded_frames_sizes_and_indices_out_of_range_are_refused) {
  const std::string name = region_name();
  vorn_region_config config;
  vorn_region_config_init(&config);
  // One slot and a 256-byte frame cap make both supersession and oversized records easy to
  // trigger.
  config.slots = 1;
  config.frame_bytes_cap = 256;
  const vorn_stream_spec stream{1,     VORN_DTYPE_U16, 1, VORN_LAYOUT_SOA_SCALAR, 2, 0,
                                "u16", nullptr,        {}};
  ASSERT_EQ(vorn_server_create(server_, name.c_str(), &config, &stream, 1), VORN_OK);
  ASSERT_EQ(vorn_client_open(client_, name.c_str()), VORN_OK);
  vorn_frame superseded = 0;
  ASSERT_EQ(vorn_server_begin_frame(server_, &superseded), VORN_OK);
  const std::uint16_t values[2] = {7, 9};
  ASSERT_EQ(vorn_server_append(server_, superseded, 1, values, sizeof values, 2), VORN_OK);
  ASSERT_EQ(vorn_server_publish(server_, superseded, 0.0), VORN_OK);
  ASSERT_EQ(vorn_client_read_frame(client_, &frame_info_), VORN_OK);
  ASSERT_EQ(frame_info_.stream_count, 1u);
  // Beginning a second frame with one slot supersedes the frame just published, while the client
  // still holds its earlier read.
  ASSERT_EQ(vorn_server_begin_frame(server_, &frame_), VORN_OK);

  expect_refusals({
      {"publish superseded", VORN_ERR_FRAME_HANDLE_SUPERSEDED,
       [&] { return vorn_server_publish(server_, superseded, 0.0); }},
      {"append superseded", VORN_ERR_FRAME_HANDLE_SUPERSEDED,
       [&] { return vorn_server_append(server_, superseded, 1, "x", 1, 1); }},
      {"publish never begun", VORN_ERR_UNKNOWN_FRAME,
       [&] { return vorn_server_publish(server_, 0, 0.0); }},
      {"append too large", VORN_ERR_RECORD_DOES_NOT_FIT,
       [&] {
         // 300 bytes exceed the 256-byte cap set above.
         return vorn_server_append(server_, frame_, 1, std::string(300, 'x').data(), 300, 1);
       }},
      {"reserve too large", VORN_ERR_RECORD_DOES_NOT_FIT,
       [&] { return vorn_server_reserve(server_, frame_, 1, UINT64_MAX, 1, &reserved_); }},
      {"append null data", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_server_append(server_, frame_, 1, nullptr, 8, 1); }},
      {"append of a stream not in the directory", VORN_ERR_STREAM_NOT_IN_DIRECTORY,
       [&] { return vorn_server_append(server_, frame_, 2, values, sizeof values, 2); }},
      {"append of part of an element", VORN_ERR_PARTIAL_ELEMENTS,
       [&] { return vorn_server_append(server_, frame_, 1, values, 3, 1); }},
      {"reserve of elements of another type", VORN_ERR_BUFFER_TYPE_MISMATCH,
       [&] {
         // The stream is u16, so reserving elements declared as i16 is a type mismatch even though
         // the sizes agree.
         return vorn_server_reserve_elements(server_, frame_, 1, VORN_DTYPE_I16, 2, 2, &reserved_);
       }},
      {"reserve of elements whose bytes overflow", VORN_ERR_SIZE_OVERFLOW,
       [&] {
         // (2^63 + 1) elements of 2 bytes need more than 2^64 bytes.
         return vorn_server_reserve_elements(server_, frame_, 1, VORN_DTYPE_U16,
                                             (std::uint64_t{1} << 63) + 1, 1, &reserved_);
       }},
      {"reserve of elements of a stream not in the directory", VORN_ERR_STREAM_NOT_IN_DIRECTORY,
       [&] {
         return vorn_server_reserve_elements(server_, frame_, 2, VORN_DTYPE_U16, 1, 1, &reserved_);
       }},
      {"reserve of elements without a result", VORN_ERR_NULL_ARGUMENT,
       [&] {
         return vorn_server_reserve_elements(server_, frame_, 1, VORN_DTYPE_U16, 1, 1, nullptr);
       }},
      {"a name holding a NUL byte", VORN_ERR_NAME_HOLDS_NUL,
       [&] { return vorn_check_name("ab\0cd", 5); }},
      {"a null name with a length", VORN_ERR_NULL_ARGUMENT,
       [&] { return vorn_check_name(nullptr, 1); }},
      {"poll beyond the limit", VORN_ERR_POLL_LIMIT,
       [&] { return vorn_server_poll_control(server_, messages_, VORN_MAX_POLL + 1, &count_); }},
      {"frame_stream past the last", VORN_ERR_INDEX_OUT_OF_RANGE,
       [&] { return vorn_client_frame_stream(client_, 1, &view_); }},
      {"stream_info past the last", VORN_ERR_INDEX_OUT_OF_RANGE,
       [&] { return vorn_client_stream_info(client_, 1, &info_); }},
  });
  // No refused reservation wrote a pointer into reserved_.
  EXPECT_EQ(reserved_, nullptr);
  // vorn_check_name(nullptr, 0) is accepted, unlike a null with a length.
  EXPECT_EQ(vorn_check_name("abcd", 4), VORN_OK);
  EXPECT_EQ(vorn_check_name(nullptr, 0), VORN_OK);

  // Index 0 is still served after the refusals, with the values appended in the first frame.
  ASSERT_EQ(vorn_client_frame_stream(client_, 0, &view_), VORN_OK);
  EXPECT_EQ(view_.dtype, static_cast<std::uint32_t>(VORN_DTYPE_U16));
  EXPECT_EQ(view_.elem_count, 2u);
  EXPECT_EQ(std::memcmp(view_.data, values, sizeof values), 0);
  EXPECT_STREQ(view_.name, "u16");
  // The last successful call leaves the error sentence empty.
  EXPECT_STREQ(vorn_last_error(), "");
}

// The server keeps the frames begun last, more than its slots: older numbers
// are forgotten, and refused as unknown instead of superseded.
TEST_F(NativeCInterfaceTest, frames_beyond_what_the_server_keeps_are_unknown) {
  const std::string name = region_name();
  ASSERT_EQ(vorn_server_create(server_, name.c_str(), nullptr, nullptr, 0), VORN_OK);
  // 68 frames begun: frames[0] is forgotten while frames[1] is still known, so the server
  // remembers the 67 most recent here.
  std::vector<vorn_frame> frames(3 + 64 + 1);
  for (vorn_frame& frame : frames) ASSERT_EQ(vorn_server_begin_frame(server_, &frame), VORN_OK);
  EXPECT_EQ(vorn_server_publish(server_, frames[0], 0.0), VORN_ERR_UNKNOWN_FRAME);
  EXPECT_NE(std::string(vorn_last_error()).find("67"), std::string::npos) << vorn_last_error();
  EXPECT_EQ(vorn_server_publish(server_, frames[1], 0.0), VORN_ERR_FRAME_HANDLE_SUPERSEDED);
  EXPECT_EQ(vorn_server_publish(server_, frames.back(), 0.0), VORN_OK);
}

// The header's codes are the catalogue's, every one of them, by number and id.
TEST(NativeCInterfaceNames, the_headers_codes_are_the_catalogues) {
  struct Code {
    vorn_status code;
    const char* id;
  };
  // The count check below ties this list to the catalogue, so a code added there fails the test
  // until it is listed here.
  const std::vector<Code> header_codes = {
      {VORN_ERR_REGION_NAME_EMPTY, "region_name_empty"},
      {VORN_ERR_REGION_NAME_REFUSED, "region_name_refused"},
      {VORN_ERR_ZERO_SLOTS, "zero_slots"},
      {VORN_ERR_ZERO_FRAME_BYTES_CAP, "zero_frame_bytes_cap"},
      {VORN_ERR_CONTROL_RING_TOO_SMALL, "control_ring_too_small"},
      {VORN_ERR_DIRECTORY_TOO_LARGE, "directory_too_large"},
      {VORN_ERR_REGION_TOO_LARGE, "region_too_large"},
      {VORN_ERR_REGION_NOT_CREATED, "region_not_created"},
      {VORN_ERR_REGION_HELD, "region_held"},
      {VORN_ERR_DUPLICATE_STREAM_ID, "duplicate_stream_id"},
      {VORN_ERR_DUPLICATE_STREAM_NAME, "duplicate_stream_name"},
      {VORN_ERR_GROUP_UNKNOWN, "group_unknown"},
      {VORN_ERR_GROUP_NOT_JOINED, "group_not_joined"},
      {VORN_ERR_GROUP_NOT_APPLIED, "group_not_applied"},
      {VORN_ERR_REGION_IN_USE_SMALLER, "region_in_use_smaller"},
      {VORN_ERR_NO_REGION, "no_region"},
      {VORN_ERR_NOT_A_FRAME_HANDLE, "not_a_frame_handle"},
      {VORN_ERR_STALE_FRAME_HANDLE, "stale_frame_handle"},
      {VORN_ERR_HANDLE_WITHOUT_REGION, "handle_without_region"},
      {VORN_ERR_RECORD_DOES_NOT_FIT, "record_does_not_fit"},
      {VORN_ERR_FRAME_HANDLE_SUPERSEDED, "frame_handle_superseded"},
      {VORN_ERR_STREAM_NOT_IN_DIRECTORY, "stream_not_in_directory"},
      {VORN_ERR_PARTIAL_ELEMENTS, "partial_elements"},
      {VORN_ERR_SERVER_OF_ANOTHER_PROCESS, "server_of_another_process"},
      {VORN_ERR_BUFFER_TYPE_MISMATCH, "buffer_type_mismatch"},
      {VORN_ERR_SIZE_OVERFLOW, "size_overflow"},
      {VORN_ERR_REGION_NOT_FOUND, "region_not_found"},
      {VORN_ERR_NOT_A_REGION, "not_a_region"},
      {VORN_ERR_REGION_GEOMETRY_BAD, "region_geometry_bad"},
      {VORN_ERR_REGION_TRUNCATED, "region_truncated"},
      {VORN_ERR_REGION_ORPHANED, "region_orphaned"},
      {VORN_ERR_REGION_RECREATED, "region_recreated"},
      {VORN_ERR_PRODUCER_GONE, "producer_gone"},
      {VORN_ERR_CLIENT_NOT_OPEN, "client_not_open"},
      {VORN_ERR_NO_CONTROL_RINGS, "no_control_rings"},
      {VORN_ERR_READER_SLOTS_FULL, "reader_slots_full"},
      {VORN_ERR_CONTROL_MESSAGE_TOO_LONG, "control_message_too_long"},
      {VORN_ERR_CONTROL_RING_FULL, "control_ring_full"},
      {VORN_ERR_CONTROL_RING_CORRUPT, "control_ring_corrupt"},
      {VORN_ERR_CONTROL_RING_OUTSIDE_REGION, "control_ring_outside_region"},
      {VORN_ERR_NO_READER_SLOTS, "no_reader_slots"},
      {VORN_ERR_NULL_ARGUMENT, "null_argument"},
      {VORN_ERR_POLL_LIMIT, "poll_limit"},
      {VORN_ERR_INSPECTOR_NOT_OPEN, "inspector_not_open"},
      {VORN_ERR_UNKNOWN_FRAME, "unknown_frame"},
      {VORN_ERR_NO_FRAME, "no_frame"},
      {VORN_ERR_WAIT_TIMED_OUT, "wait_timed_out"},
      {VORN_ERR_NO_FRAME_READ, "no_frame_read"},
      {VORN_ERR_INDEX_OUT_OF_RANGE, "index_out_of_range"},
      {VORN_ERR_DIRECTORY_UNREADABLE, "directory_unreadable"},
      {VORN_ERR_OUT_OF_MEMORY, "out_of_memory"},
      {VORN_ERR_NAME_HOLDS_NUL, "name_holds_nul"},
      {VORN_ERR_DIRECTORY_UNSETTLED, "directory_unsettled"},
  };
  ASSERT_EQ(header_codes.size(),
            static_cast<std::size_t>(vorn::catalogue_end() - vorn::catalogue_begin()));
  for (const Code& code : header_codes) {
    const vorn::CatalogueEntry* entry =
        vorn::catalogue_entry(static_cast<vorn::ErrorCode>(code.code));
    ASSERT_NE(entry, nullptr) << code.id;
    EXPECT_STREQ(entry->id, code.id);
    EXPECT_STREQ(vorn_status_name(code.code), code.id);
  }
  EXPECT_STREQ(vorn_status_name(VORN_OK), "ok");
  // Numbers outside the catalogue, below or above, are named "unknown" rather than refused.
  EXPECT_STREQ(vorn_status_name(-1), "unknown");
  EXPECT_STREQ(vorn_status_name(70000), "unknown");
}

TEST(NativeCInterfaceNames, sentences_name_what_was_refused) {
  EXPECT_EQ(vorn_server_create(nullptr, "x", nullptr, nullptr, 0), VORN_ERR_NULL_ARGUMENT);
  EXPECT_STREQ(vorn_last_error(), "the server handle is null");
  vorn_client* client = vorn_client_new();
  EXPECT_EQ(vorn_client_open(client, "vorn-no-such-region"), VORN_ERR_REGION_NOT_FOUND);
  EXPECT_NE(std::string(vorn_last_error()).find("'vorn-no-such-region'"), std::string::npos);
  vorn_client_free(client);
  vorn_server* server = vorn_server_new();
  EXPECT_EQ(vorn_server_set_group(nullptr, "x"), VORN_ERR_NULL_ARGUMENT);
  // Setting the group is accepted without checking it; the unknown group is refused only when
  // create runs.
  ASSERT_EQ(vorn_server_set_group(server, "vorn-no-such-group"), VORN_OK);
  EXPECT_EQ(vorn_server_create(server, "vorn-grouped", nullptr, nullptr, 0),
            VORN_ERR_GROUP_UNKNOWN);
  EXPECT_NE(std::string(vorn_last_error()).find("'vorn-no-such-group'"), std::string::npos);
  vorn_server_free(server);
  EXPECT_STREQ(vorn_dtype_name(VORN_DTYPE_F32), "float32");
  // The major version sits in the bits from 16 up of vorn_version().
  EXPECT_EQ(vorn_version() >> 16, static_cast<std::uint32_t>(VORN_VERSION_MAJOR));
}

}  // namespace
