// The producer's C entry points over vorn::Server.
#include <string>
#include <vector>

#include "api/call_guard.h"
#include "api/handles.h"
#include "api/reports.h"

using vorn::ErrorCode;
using vorn::api::fail;
using vorn::api::guarded;
using vorn::api::null;
using vorn::api::succeed;

namespace {

// Shared refusals. A server without a region is refused with kNoRegion.
vorn_status no_server() { return null("the server handle"); }

vorn_status no_region() { return fail(vorn::fail(ErrorCode::kNoRegion)); }

// Frames are mostly used right after they are begun, so the search starts
// at the newest.
vorn::FrameHandle* find_frame(vorn_server& server, vorn_frame frame) {
  // The walk runs from newest to oldest. Numbers are never reused, so the first match is the only
  // one.
  for (auto entry = server.frames.rbegin(); entry != server.frames.rend(); ++entry) {
    if (entry->first == frame) return &entry->second;
  }
  return nullptr;
}

// Frames remembered beyond the slots, for handles kept a while after they
// were superseded, so that they are refused with the core's reason.
constexpr std::size_t kRememberedBeyondSlots = 64;

// The frame's handle, or the status that refuses the call.
vorn_status usable_frame(vorn_server* server, vorn_frame frame, vorn::FrameHandle*& handle) {
  // The checks run in order: handle, then region, then frame number. A number that was never
  // issued or was already forgotten fails with kUnknownFrame, which reports how many frames are
  // remembered.
  if (server == nullptr) return no_server();
  if (!server->core.has_region()) return no_region();
  handle = find_frame(*server, frame);
  if (handle == nullptr) {
    return fail(vorn::fail(ErrorCode::kUnknownFrame, frame, server->remembered_frames));
  }
  return VORN_OK;
}

// Any value but NEVER and AUTO asks for checksums, the safe reading of a
// field that older callers set to any non-zero value for "yes".
vorn::ChecksumMode checksum_mode(uint32_t checksum) {
  if (checksum == VORN_CHECKSUM_NEVER) return vorn::ChecksumMode::kNever;
  if (checksum == VORN_CHECKSUM_AUTO) return vorn::ChecksumMode::kAuto;
  return vorn::ChecksumMode::kAlways;
}

// The name and the extra bytes are copied into owned strings, so the caller's buffers need last
// only through the create call.
vorn::StreamSpec core_spec(const vorn_stream_spec& stream) {
  vorn::StreamSpec spec;
  spec.id = stream.id;
  spec.dtype_code = stream.dtype;
  spec.components = stream.components;
  spec.layout_code = stream.layout;
  spec.bytes_per_elem = stream.bytes_per_elem;
  spec.name = stream.name;
  // extra is read only when extra_len is nonzero, so a null extra with length 0 is never touched.
  if (stream.extra_len != 0) {
    spec.extra.assign(static_cast<const char*>(stream.extra), stream.extra_len);
  }
  return spec;
}

}  // namespace

extern "C" {

void vorn_region_config_init(vorn_region_config* config) {
  if (config == nullptr) return;
  // The defaults come from a default-constructed core RegionConfig, so the C defaults follow the
  // core's. checksum is set to ALWAYS explicitly.
  const vorn::RegionConfig defaults;
  *config = vorn_region_config{};
  config->slots = defaults.slots;
  config->reader_slots = defaults.reader_slots;
  config->static_bytes_cap = defaults.static_bytes_cap;
  config->frame_bytes_cap = defaults.frame_bytes_cap;
  config->control_per_reader = defaults.control_per_reader;
  config->checksum = VORN_CHECKSUM_ALWAYS;
}

vorn_server* vorn_server_new(void) { return new (std::nothrow) vorn_server; }

void vorn_server_free(vorn_server* server) { delete server; }

vorn_status vorn_server_create(vorn_server* server, const char* name,
                               const vorn_region_config* config, const vorn_stream_spec* streams,
                               uint32_t stream_count) {
  return guarded([&] {
    if (server == nullptr) return no_server();
    if (name == nullptr) return null("the region name");
    // A null stream list is accepted only with stream_count 0, which creates a region with no
    // streams.
    if (streams == nullptr && stream_count != 0) return null("the stream list");
    std::vector<vorn::StreamSpec> specs;
    for (uint32_t i = 0; i < stream_count; ++i) {
      if (streams[i].name == nullptr) return null("a stream's name");
      if (streams[i].extra == nullptr && streams[i].extra_len != 0) {
        return null("a stream's extra bytes");
      }
      specs.push_back(core_spec(streams[i]));
    }
    // settings starts from the defaults and is replaced whole when config is given. A caller
    // passing a config must therefore set every field, for example by first calling
    // vorn_region_config_init.
    vorn_region_config settings;
    vorn_region_config_init(&settings);
    if (config != nullptr) settings = *config;
    const vorn::RegionConfig core_config{
        settings.slots,           settings.reader_slots,       settings.static_bytes_cap,
        settings.frame_bytes_cap, settings.control_per_reader, checksum_mode(settings.checksum)};
    // specs is moved into the core. group is whatever vorn_server_set_group stored last; empty
    // means no shared region.
    if (!server->core.create(name, core_config, std::move(specs), server->group)) {
      return fail(server->core.last_error());
    }
    // This is set only after a successful create. Until then it stays 0, and begin_frame cannot
    // run because there is no region.
    server->remembered_frames = std::size_t{settings.slots} + kRememberedBeyondSlots;
    return succeed();
  });
}

vorn_status vorn_server_set_group(vorn_server* server, const char* group) {
  return guarded([&] {
    if (server == nullptr) return no_server();
    // A null group is stored as empty, which stops later creations from sharing a region.
    server->group = group == nullptr ? "" : group;
    return succeed();
  });
}

vorn_status vorn_server_close(vorn_server* server) {
  if (server == nullptr) return no_server();
  // The frames deque is kept. Numbers begun before the close still resolve after a new create, and
  // the core decides whether they may write.
  server->core.destroy();
  return succeed();
}

vorn_status vorn_server_header(const vorn_server* server, vorn_header_info* out) {
  if (server == nullptr) return no_server();
  if (out == nullptr) return null("the result pointer");
  return vorn::api::header_info(server->core.header_report(), ErrorCode::kNoRegion, out);
}

vorn_status vorn_server_begin_frame(vorn_server* server, vorn_frame* out) {
  return guarded([&] {
    if (server == nullptr) return no_server();
    if (out == nullptr) return null("the result pointer");
    *out = 0;
    if (!server->core.has_region()) return no_region();
    vorn::FrameHandle handle = server->core.begin_frame();
    // A generation of 0 marks a failed begin, and the core's last error explains why.
    if (handle.generation == 0) return fail(server->core.last_error());
    // Numbers start at 1 and only grow, so 0, the value *out holds on a refusal, never names a
    // frame.
    const vorn_frame number = server->next_frame++;
    // After the new frame is added, the oldest entries are dropped until at most remembered_frames
    // remain.
    server->frames.emplace_back(number, std::move(handle));
    while (server->frames.size() > server->remembered_frames) server->frames.pop_front();
    *out = number;
    return succeed();
  });
}

vorn_status vorn_server_append(vorn_server* server, vorn_frame frame, uint32_t stream_id,
                               const void* data, uint64_t size, uint32_t elem_count) {
  vorn::FrameHandle* handle = nullptr;
  if (const vorn_status refused = usable_frame(server, frame, handle)) return refused;
  // The data check comes after the frame lookup, so a bad frame number is reported before a null
  // buffer.
  if (data == nullptr && size != 0) return null("the data");
  if (!server->core.append_known_stream(*handle, stream_id, data, size, elem_count)) {
    return fail(server->core.last_error());
  }
  return succeed();
}

vorn_status vorn_server_reserve(vorn_server* server, vorn_frame frame, uint32_t stream_id,
                                uint64_t size, uint32_t elem_count, void** out) {
  vorn::FrameHandle* handle = nullptr;
  // out is checked and cleared before the frame lookup, so every refusal after this point leaves
  // *out null.
  if (out == nullptr) return null("the result pointer");
  *out = nullptr;
  if (const vorn_status refused = usable_frame(server, frame, handle)) return refused;
  // A null result means the core refused the reservation, and its last error says why. Otherwise
  // the pointer is handed to the caller unchanged.
  std::uint8_t* data = server->core.reserve_stream(*handle, stream_id, size, elem_count);
  if (data == nullptr) return fail(server->core.last_error());
  *out = data;
  return succeed();
}

vorn_status vorn_server_reserve_elements(vorn_server* server, vorn_frame frame, uint32_t stream_id,
                                         uint32_t dtype, uint64_t count, uint32_t elem_count,
                                         void** out) {
  vorn::FrameHandle* handle = nullptr;
  if (out == nullptr) return null("the result pointer");
  *out = nullptr;
  if (const vorn_status refused = usable_frame(server, frame, handle)) return refused;
  // Unlike vorn_server_reserve, this takes a dtype and an element count rather than a byte size.
  // The core works out the space from them.
  std::uint8_t* data = server->core.reserve_elements(*handle, stream_id, dtype, count, elem_count);
  if (data == nullptr) return fail(server->core.last_error());
  *out = data;
  return succeed();
}

vorn_status vorn_server_publish(vorn_server* server, vorn_frame frame, double sim_time) {
  vorn::FrameHandle* handle = nullptr;
  if (const vorn_status refused = usable_frame(server, frame, handle)) return refused;
  // The handle stays in the deque after publishing, so further calls with this number still reach
  // the core, which gives the reason for any refusal.
  if (!server->core.publish_frame(*handle, sim_time)) return fail(server->core.last_error());
  return succeed();
}

vorn_status vorn_server_poll_control(vorn_server* server, vorn_control_message* out,
                                     uint32_t capacity, uint32_t* count) {
  return guarded([&] {
    if (server == nullptr) return no_server();
    if (count == nullptr || (out == nullptr && capacity != 0)) return null("a result pointer");
    *count = 0;
    // A capacity above VORN_MAX_POLL is refused before any message is taken, with *count already
    // 0.
    if (capacity > VORN_MAX_POLL) {
      return fail(vorn::fail(ErrorCode::kPollLimit, capacity, VORN_MAX_POLL));
    }
    if (!server->core.has_region()) return no_region();
    // The messages are kept in polled because out[i].data points into them. Those pointers hold
    // only until the next poll replaces the vector.
    server->polled = server->core.poll_control(capacity);
    // poll_control reports failure through last_error rather than its result, so the error is
    // checked after the call.
    if (server->core.last_error().code() != ErrorCode::kNone) {
      return fail(server->core.last_error());
    }
    for (std::size_t i = 0; i < server->polled.size(); ++i) {
      const vorn::ControlMessage& message = server->polled[i];
      out[i] = vorn_control_message{};
      out[i].reader_id = message.reader_id;
      out[i].type = message.type;
      out[i].data = message.data.data();
      out[i].size = message.data.size();
    }
    *count = static_cast<uint32_t>(server->polled.size());
    return succeed();
  });
}

vorn_status vorn_server_readers(const vorn_server* server, vorn_reader_info* out, uint32_t capacity,
                                uint32_t* count) {
  return guarded([&] {
    if (server == nullptr) return no_server();
    if (const vorn_status refused = vorn::api::check_reader_results(out, capacity, count)) {
      return refused;
    }
    if (!server->core.has_region()) return no_region();
    // check_reader_results runs before the region check, so bad result pointers are refused even
    // when there is no region.
    return vorn::api::reader_infos(server->core.snapshot_readers(), out, capacity, count);
  });
}

vorn_status vorn_server_reap_stale_readers(vorn_server* server, uint64_t now_ns,
                                           uint64_t timeout_ns, uint32_t* reaped) {
  if (server == nullptr) return no_server();
  if (reaped == nullptr) return null("the result pointer");
  *reaped = 0;
  if (!server->core.has_region()) return no_region();
  *reaped = server->core.reap_stale_readers(now_ns, timeout_ns);
  if (server->core.last_error().code() != ErrorCode::kNone) return fail(server->core.last_error());
  return succeed();
}

}  // extern "C"
