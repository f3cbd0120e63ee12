/*
 * Fills the C interface's plain structs from core reports, for the client, server and inspector
 * entry points. Each filler zeroes its output struct before copying fields into it. The reader
 * listing splits into a pointer check, made before the region is looked at, and a copy that stops
 * at the caller's capacity but counts every reader.
 */
#include "api/reports.h"

#include <algorithm>

#include "api/call_guard.h"

namespace vorn::api {

vorn_status header_info(const std::optional<HeaderReport>& report, ErrorCode closed,
                        vorn_header_info* out) {
  // An empty report means the handle holds no region. The caller's closed code gives the handle's
  // own reason.
  if (!report) return fail(vorn::fail(closed));
  *out = vorn_header_info{};
  out->magic = report->magic;
  out->version_major = report->version_major;
  out->version_minor = report->version_minor;
  out->session_id = report->session_id;
  out->slots = report->slots;
  out->frame_bytes_cap = report->frame_bytes_cap;
  out->reader_slots = report->reader_slots;
  out->control_per_reader = report->control_per_reader;
  out->frame_seq = report->frame_seq;
  out->readers_connected = report->readers_connected;
  return succeed();
}

void stream_info(const StreamSpec& spec, vorn_stream_spec* out) {
  *out = vorn_stream_spec{};
  out->id = spec.id;
  out->dtype = spec.dtype_code;
  out->components = spec.components;
  out->layout = spec.layout_code;
  out->bytes_per_elem = spec.bytes_per_elem;
  out->extra_len = static_cast<std::uint32_t>(spec.extra.size());
  // name and extra point into spec, so they hold only while that StreamSpec lives unchanged.
  out->name = spec.name.c_str();
  out->extra = spec.extra.data();
}

vorn_status check_reader_results(const vorn_reader_info* out, std::uint32_t capacity,
                                 const std::uint32_t* count) {
  // out may be null only when capacity is 0, which lets a caller ask for the count alone.
  if (count == nullptr || (out == nullptr && capacity != 0)) return null("a result pointer");
  return VORN_OK;
}

vorn_status reader_infos(const std::vector<ReaderInfo>& readers, vorn_reader_info* out,
                         std::uint32_t capacity, std::uint32_t* count) {
  // For example, capacity 2 with 5 readers fills out[0] and out[1] and sets *count to 5. Capacity
  // 0 writes nothing to out.
  const std::size_t filled = std::min<std::size_t>(capacity, readers.size());
  for (std::size_t i = 0; i < filled; ++i) {
    out[i] = vorn_reader_info{};
    out[i].reader_id = readers[i].reader_id;
    out[i].heartbeat = readers[i].heartbeat;
    out[i].last_frame_seen = readers[i].last_frame_seen;
    out[i].in_use = readers[i].in_use ? 1 : 0;
  }
  *count = static_cast<std::uint32_t>(readers.size());
  return succeed();
}

}  // namespace vorn::api
