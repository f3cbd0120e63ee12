// The C interface's structs are part of its ABI: their sizes and offsets are
// fixed for major version 1 on every 64-bit platform, and new fields only
// take reserved space.
#include <cstddef>

#include "vorn/vorn.h"

static_assert(sizeof(void*) == 8, "the library is built for 64-bit platforms");

static_assert(sizeof(vorn_region_config) == 48);
static_assert(offsetof(vorn_region_config, checksum) == 20);
static_assert(sizeof(vorn_stream_spec) == 56);
static_assert(offsetof(vorn_stream_spec, name) == 24);
static_assert(offsetof(vorn_stream_spec, extra) == 32);
static_assert(sizeof(vorn_header_info) == 80);
static_assert(offsetof(vorn_header_info, frame_seq) == 40);
static_assert(offsetof(vorn_header_info, readers_connected) == 48);
static_assert(sizeof(vorn_reader_info) == 40);
static_assert(sizeof(vorn_frame_stamp) == 40);
static_assert(sizeof(vorn_frame_info) == 96);
static_assert(offsetof(vorn_frame_info, stamp) == 24);
static_assert(sizeof(vorn_stream_view) == 88);
static_assert(offsetof(vorn_stream_view, name) == 48);
static_assert(sizeof(vorn_control_message) == 32);
static_assert(offsetof(vorn_control_message, data) == 16);
