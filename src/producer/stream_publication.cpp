// Publishing a whole frame in one call, with each record's elem_count taken
// from the directory instead of from the caller.
#include "producer/server.h"
#include "region/layout.h"

namespace vorn {

std::optional<std::uint32_t> Server::elem_count_of(std::uint32_t stream_id, std::uint64_t size) {
  for (const StreamSpec& stream : streams_) {
    if (stream.id != stream_id) continue;
    const std::uint32_t element = stream.bytes_per_elem;
    if (element == 0 ? size != 0 : size % element != 0 || size / element > UINT32_MAX) {
      last_error_.set(fail(ErrorCode::kPartialElements, stream_id, size, element));
      return std::nullopt;
    }
    return element == 0 ? 0U : static_cast<std::uint32_t>(size / element);
  }
  last_error_.set(fail(ErrorCode::kStreamNotInDirectory, stream_id));
  return std::nullopt;
}

bool Server::publish(const StreamData* streams, std::size_t count, double sim_time) {
  if (header_ == nullptr) return last_error_.set(fail(ErrorCode::kNoRegion));
  // Everything is checked before the frame is begun, so a refusal leaves the
  // ring as it was.
  std::uint32_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const StreamData& stream = streams[i];
    if (!elem_count_of(stream.stream_id, stream.size)) return false;
    if (!frame_stream_record_fits(used, frame_bytes_cap_, stream.size)) {
      return last_error_.set(fail(ErrorCode::kRecordDoesNotFit, stream.stream_id, stream.size,
                                  frame_bytes_cap_ - used,
                                  align16(kFrameStreamFixedBytes + stream.size)));
    }
    used += static_cast<std::uint32_t>(align16(kFrameStreamFixedBytes + stream.size));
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
