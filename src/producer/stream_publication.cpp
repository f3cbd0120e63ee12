// Publishing a whole frame in one call, with each record's elem_count taken
// from the directory instead of from the caller.
#include "producer/server.h"
#include "region/layout.h"

namespace vorn {

std::optional<std::uint32_t> Server::elem_count_of(std::uint32_t stream_id,
                                                   std::uint64_t size) const {
  for (const StreamSpec& stream : streams_) {
    if (stream.id != stream_id) continue;
    if (stream.bytes_per_elem == 0) {
      if (size != 0) return std::nullopt;
      return 0U;
    }
    if (size % stream.bytes_per_elem != 0 || size / stream.bytes_per_elem > UINT32_MAX) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(size / stream.bytes_per_elem);
  }
  return std::nullopt;
}

bool Server::publish(const StreamData* streams, std::size_t count, double sim_time) {
  if (header_ == nullptr) return false;
  // Everything is checked before the frame is begun, so a refusal leaves the
  // ring as it was.
  std::uint32_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!elem_count_of(streams[i].stream_id, streams[i].size)) return false;
    if (!frame_stream_record_fits(used, frame_bytes_cap_, streams[i].size)) return false;
    used += static_cast<std::uint32_t>(align16(kFrameStreamFixedBytes + streams[i].size));
  }
  FrameHandle frame = begin_frame();
  for (std::size_t i = 0; i < count; ++i) {
    const StreamData& stream = streams[i];
    append_stream(frame, stream.stream_id, stream.data, stream.size,
                  *elem_count_of(stream.stream_id, stream.size));
  }
  return publish_frame(frame, sim_time);
}

}  // namespace vorn
