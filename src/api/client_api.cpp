// The consumer's C entry points over vorn::Client.
#include <string>

#include "api/call_guard.h"
#include "api/handles.h"
#include "api/reports.h"
#include "api/stream_view.h"

using vorn::ErrorCode;
using vorn::api::fail;
using vorn::api::guarded;
using vorn::api::null;
using vorn::api::succeed;

namespace {

// These shared refusals give a null or closed handle the same code and sentence in every entry
// point below.
vorn_status no_client() { return null("the client handle"); }

// A client holding no region is refused with kClientNotOpen, the same code the header query passes
// to header_info for that case.
vorn_status no_region() { return fail(vorn::fail(ErrorCode::kClientNotOpen)); }

vorn_status no_result() { return null("the result pointer"); }

// The index and the count both go into the sentence. For example, index 3 against 3 streams is
// refused, since the valid indices are 0 to 2.
vorn_status beyond(std::uint64_t index, std::uint64_t count) {
  return fail(vorn::fail(ErrorCode::kIndexOutOfRange, index, count));
}

// A wait on a native thread: it sleeps in the kernel and is never asked to
// stop early; a signal that cuts a sleep short only makes it look again.
class NativeWaitHost final : public vorn::WaitHost {
 public:
  // Hands the wait to the channel and returns its outcome unchanged. Nothing here reads the word
  // itself.
  vorn::WaitOutcome block(const vorn::WakeChannel& channel, const std::uint32_t* word,
                          std::uint32_t expected, std::uint64_t timeout_ns) override {
    return channel.wait(word, expected, timeout_ns);
  }
  // This is always false, because a native caller has no way to ask this wait to stop before its
  // timeout.
  bool interrupted() override { return false; }
};

// Zeroes *out first, so any field not set below reads as zero. The stamp is copied field by field
// because the names differ: frame_seq becomes frame_id and slot_index becomes slot, and
// vorn_client_frame_intact maps them back.
void frame_info(const vorn::LatestFrame& frame, vorn_frame_info* out) {
  *out = vorn_frame_info{};
  out->frame_id = frame.frame_id;
  out->sim_time = frame.sim_time;
  out->payload_bytes = frame.payload_bytes;
  out->stream_count = static_cast<uint32_t>(frame.streams.size());
  const vorn::FrameStamp stamp = frame.stamp();
  out->stamp.session_id = stamp.session_id;
  out->stamp.frame_id = stamp.frame_seq;
  out->stamp.write_seq = stamp.write_seq;
  out->stamp.slot = stamp.slot_index;
  out->stamp.checksum = stamp.checksum;
  out->stamp.payload_bytes = stamp.payload_bytes;
}

// Records the outcome of a read into the client and out. A read that fails
// without a reason of its own found no frame.
vorn_status take_read(vorn_client& client, bool read, vorn_frame_info* out) {
  // has_frame follows the latest read. After a failed read, vorn_client_frame_stream refuses with
  // kNoFrameRead rather than serving the earlier frame's streams.
  client.has_frame = read;
  // Clearing the keys ends the life of any name pointers handed out for the previous frame's
  // unnamed streams.
  client.unnamed_keys.clear();
  if (!read) {
    *out = vorn_frame_info{};
    // The core's own error wins. Only when the core reports kNone is the miss reported as
    // kNoFrame.
    if (client.core.last_error().code() != ErrorCode::kNone) return fail(client.core.last_error());
    return fail(vorn::fail(ErrorCode::kNoFrame));
  }
  frame_info(client.frame, out);
  return succeed();
}

}  // namespace

extern "C" {

// The nothrow form returns null on allocation failure rather than throwing across the C boundary,
// so callers must check the result.
vorn_client* vorn_client_new(void) { return new (std::nothrow) vorn_client; }

// Deleting a null handle does nothing. The handle must not be used afterwards.
void vorn_client_free(vorn_client* client) { delete client; }

vorn_status vorn_client_open(vorn_client* client, const char* name) {
  return guarded([&] {
    if (client == nullptr) return no_client();
    if (name == nullptr) return null("the region name");
    // has_frame is dropped before opening, so a frame from an earlier region is never viewed, even
    // when this open fails.
    client->has_frame = false;
    if (!client->core.open(name)) return fail(client->core.last_error());
    return succeed();
  });
}

// close is called even on a client that holds no region, and the call still reports ok.
vorn_status vorn_client_close(vorn_client* client) {
  if (client == nullptr) return no_client();
  client->has_frame = false;
  client->core.close();
  return succeed();
}

vorn_status vorn_client_header(const vorn_client* client, vorn_header_info* out) {
  if (client == nullptr) return no_client();
  if (out == nullptr) return no_result();
  return vorn::api::header_info(client->core.header_report(), ErrorCode::kClientNotOpen, out);
}

// *alive is zeroed before the open check, so a caller sees 0 after a refusal rather than a
// leftover value.
vorn_status vorn_client_producer_alive(const vorn_client* client, int* alive) {
  if (client == nullptr) return no_client();
  if (alive == nullptr) return no_result();
  *alive = 0;
  if (!client->core.is_open()) return no_region();
  *alive = client->core.producer_alive() ? 1 : 0;
  return succeed();
}

// Dropping has_frame means a frame read before the refresh can no longer be viewed; a new read is
// needed.
vorn_status vorn_client_refresh_streams(vorn_client* client) {
  return guarded([&] {
    if (client == nullptr) return no_client();
    if (!client->core.is_open()) return no_region();
    client->has_frame = false;
    // Any refresh failure is reported as kDirectoryUnreadable, not as the core's last error.
    if (!client->core.refresh_static()) return fail(vorn::fail(ErrorCode::kDirectoryUnreadable));
    return succeed();
  });
}

vorn_status vorn_client_stream_count(vorn_client* client, uint32_t* count) {
  return guarded([&] {
    if (client == nullptr) return no_client();
    if (count == nullptr) return no_result();
    *count = 0;
    if (!client->core.is_open()) return no_region();
    *count = static_cast<uint32_t>(client->core.streams_info().size());
    return succeed();
  });
}

// The name and extra pointers written to out point into the stream list the core returns by
// reference. They last only as long as that storage does.
vorn_status vorn_client_stream_info(vorn_client* client, uint32_t index, vorn_stream_spec* out) {
  return guarded([&] {
    if (client == nullptr) return no_client();
    if (out == nullptr) return no_result();
    if (!client->core.is_open()) return no_region();
    const auto& streams = client->core.streams_info();
    if (index >= streams.size()) return beyond(index, streams.size());
    vorn::api::stream_info(streams[index], out);
    return succeed();
  });
}

vorn_status vorn_client_read_frame(vorn_client* client, vorn_frame_info* out) {
  return guarded([&] {
    if (client == nullptr) return no_client();
    if (out == nullptr) return no_result();
    if (!client->core.is_open()) return no_region();
    // read_frame fills client->frame in place. Its bool result goes to take_read, which sets
    // has_frame and *out.
    return take_read(*client, client->core.read_frame(client->frame), out);
  });
}

vorn_status vorn_client_wait_frame(vorn_client* client, uint64_t timeout_ns, vorn_frame_info* out) {
  return guarded([&] {
    if (client == nullptr) return no_client();
    if (out == nullptr) return no_result();
    if (!client->core.is_open()) return no_region();
    // A host on the stack is enough, because the whole wait finishes inside this call.
    NativeWaitHost host;
    const vorn::FrameWaitResult result = client->core.wait_frame(client->frame, timeout_ns, host);
    // A region found not open by the wait is refused as before, leaving has_frame and *out
    // untouched.
    if (result == vorn::FrameWaitResult::kNotOpen) return no_region();
    // take_read runs for every other outcome, so has_frame, the unnamed keys and *out are updated
    // even on a timeout. A timeout then replaces the status with kWaitTimedOut, carrying
    // timeout_ns.
    const vorn_status status = take_read(*client, result == vorn::FrameWaitResult::kFrame, out);
    if (result == vorn::FrameWaitResult::kTimedOut) {
      return fail(vorn::fail(ErrorCode::kWaitTimedOut, timeout_ns));
    }
    return status;
  });
}

// No open check is made here, so a closed client still answers.
vorn_status vorn_client_directory_reloads(const vorn_client* client, uint64_t* reloads) {
  if (client == nullptr) return no_client();
  if (reloads == nullptr) return no_result();
  *reloads = client->core.directory_reloads();
  return succeed();
}

vorn_status vorn_client_frame_stream(vorn_client* client, uint32_t index, vorn_stream_view* out) {
  return guarded([&] {
    if (client == nullptr) return no_client();
    if (out == nullptr) return no_result();
    if (!client->core.is_open()) return no_region();
    // Only a successful read, through take_read, sets has_frame.
    if (!client->has_frame) return fail(vorn::fail(ErrorCode::kNoFrameRead));
    if (index >= client->frame.streams.size()) return beyond(index, client->frame.streams.size());
    const vorn::FrameStreamEntry& entry = client->frame.streams[index];
    // spec is null when the directory has no entry for this stream id. The view is then typed
    // without it, and its directory_dtype reads 0.
    const vorn::StreamSpec* spec = client->core.find_stream(entry.stream_id);
    *out = vorn::api::stream_view(spec, entry);
    if (spec != nullptr) {
      out->name = spec->name.c_str();
    } else {
      // The deque gives each key a fixed address until the next read clears it. Repeated calls for
      // the same index add another copy.
      out->name =
          client->unnamed_keys.emplace_back(client->core.stream_key(entry.stream_id)).c_str();
    }
    return succeed();
  });
}

vorn_status vorn_client_frame_intact(const vorn_client* client, const vorn_frame_stamp* stamp,
                                     int* intact) {
  if (client == nullptr) return no_client();
  if (stamp == nullptr) return null("the stamp");
  if (intact == nullptr) return no_result();
  *intact = 0;
  if (!client->core.is_open()) return no_region();
  // The C stamp's fields are put back in the core's order: session, slot, frame sequence, write
  // sequence, checksum and payload bytes.
  const vorn::FrameStamp core_stamp{stamp->session_id, stamp->slot,     stamp->frame_id,
                                    stamp->write_seq,  stamp->checksum, stamp->payload_bytes};
  *intact = client->core.frame_intact(core_stamp) ? 1 : 0;
  return succeed();
}

vorn_status vorn_client_send_control(vorn_client* client, uint32_t type, const void* data,
                                     uint64_t size) {
  if (client == nullptr) return no_client();
  // A null data pointer is accepted only with size 0, so an empty control message needs no buffer.
  if (data == nullptr && size != 0) return null("the data");
  if (!client->core.is_open()) return no_region();
  if (!client->core.send_control(type, data, size)) return fail(client->core.last_error());
  return succeed();
}

}  // extern "C"
