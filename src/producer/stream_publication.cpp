// Publishing a whole frame in one call, with each record's elem_count taken
// from the directory instead of from the caller, and the appends that check a
// record against the directory as that call does.
#include "producer/element_type.h"
#include "producer/server.h"
#include "region/layout.h"

namespace vorn {

// A linear scan in directory order, so the first stream of a given id is the one returned.
const StreamSpec* Server::directory_stream(std::uint32_t stream_id) const {
  for (const StreamSpec& stream : streams_) {
    if (stream.id == stream_id) return &stream;
  }
  return nullptr;
}

std::optional<std::uint32_t> Server::elem_count_of(std::uint32_t stream_id, std::uint64_t size) {
  const StreamSpec* stream = directory_stream(stream_id);
  if (stream == nullptr) {
    last_error_.set(fail(ErrorCode::kStreamNotInDirectory, stream_id));
    return std::nullopt;
  }
  const std::uint32_t element = stream->bytes_per_elem;
  // Here ?: binds looser than ||, so a stream with element size 0 accepts only size 0. Otherwise
  // the size must be a whole number of elements whose count fits 32 bits: with element 4, size 12
  // gives 3, size 10 is refused, and 4 * 2^32 is refused.
  if (element == 0 ? size != 0 : size % element != 0 || size / element > UINT32_MAX) {
    last_error_.set(fail(ErrorCode::kPartialElements, stream_id, size, element));
    return std::nullopt;
  }
  return element == 0 ? 0U : static_cast<std::uint32_t>(size / element);
}

bool Server::format_fits(std::uint32_t stream_id, const char* format) {
  const StreamSpec* stream = directory_stream(stream_id);
  // Unknown ids pass here because publish has already refused them through elem_count_of, and
  // append_buffer leaves them to append_stream.
  if (stream == nullptr) return true;
  const std::optional<std::string> refusal = buffer_type_refusal(format, stream->dtype_code);
  if (!refusal) return true;
  // The refusal reason is recorded alongside the error code, and the call's result is returned as
  // the refusal.
  return last_error_.set(fail(ErrorCode::kBufferTypeMismatch, stream_id), *refusal);
}

bool Server::publish(const StreamData* streams, std::size_t count, double sim_time) {
  if (header_ == nullptr) return last_error_.set(fail(ErrorCode::kNoRegion));
  if (!in_creating_process()) return false;
  // Everything is checked before the frame is begun, so a refusal leaves the
  // ring as it was.
  std::uint32_t used = 0;
  // The first pass mirrors the layout append_stream will produce. Each record takes
  // align16(kFrameStreamFixedBytes + size) bytes, and used sums them to test the next record
  // against frame_bytes_cap_.
  for (std::size_t i = 0; i < count; ++i) {
    const StreamData& stream = streams[i];
    if (!elem_count_of(stream.stream_id, stream.size)) return false;
    if (!format_fits(stream.stream_id, stream.format)) return false;
    if (!frame_stream_record_fits(used, frame_bytes_cap_, stream.size)) {
      return last_error_.set(fail(ErrorCode::kRecordDoesNotFit, stream.stream_id, stream.size,
                                  frame_bytes_cap_ - used,
                                  align16(kFrameStreamFixedBytes + stream.size)));
    }
    // The narrowing relies on frame_stream_record_fits having bounded the record within the 32-bit
    // frame_bytes_cap_.
    used += static_cast<std::uint32_t>(align16(kFrameStreamFixedBytes + stream.size));
  }
  // Only after every check is the frame begun, because begin_frame makes older handles of its slot
  // stale. The append results go unchecked: the outcome reported is publish_frame's.
  FrameHandle frame = begin_frame();
  for (std::size_t i = 0; i < count; ++i) {
    const StreamData& stream = streams[i];
    append_stream(frame, stream.stream_id, stream.data, stream.size,
                  *elem_count_of(stream.stream_id, stream.size));
  }
  return publish_frame(frame, sim_time);
}

bool Server::append_buffer(FrameHandle& frame, std::uint32_t stream_id, const void* data,
                           std::uint64_t size, std::uint32_t elem_count, const char* format) {
  // accepts runs first, so a stale or foreign handle is reported as such rather than as a format
  // mismatch.
  if (!accepts(frame) || !format_fits(stream_id, format)) return false;
  return append_stream(frame, stream_id, data, size, elem_count);
}

bool Server::append_known_stream(FrameHandle& frame, std::uint32_t stream_id, const void* data,
                                 std::uint64_t size, std::uint32_t elem_count) {
  // elem_count_of only validates here; the record carries the caller's elem_count, not the
  // directory's.
  if (!accepts(frame) || !elem_count_of(stream_id, size)) return false;
  return append_stream(frame, stream_id, data, size, elem_count);
}

std::uint8_t* Server::reserve_elements(FrameHandle& frame, std::uint32_t stream_id,
                                       std::uint32_t dtype_code, std::uint64_t count,
                                       std::uint32_t elem_count) {
  if (!accepts(frame)) return nullptr;
  const StreamSpec* stream = directory_stream(stream_id);
  if (stream == nullptr) {
    last_error_.set(fail(ErrorCode::kStreamNotInDirectory, stream_id));
    return nullptr;
  }
  const std::optional<ElementType> element = element_type_of_dtype(dtype_code);
  const std::optional<std::string> refusal = element_refusal(dtype_code, stream->dtype_code);
  if (refusal) {
    last_error_.set(fail(ErrorCode::kBufferTypeMismatch, stream_id), *refusal);
    return nullptr;
  }
  // Checks for overflow by division. With an element size of 8, counts up to UINT64_MAX / 8 pass,
  // and one more is refused with kSizeOverflow.
  if (count > UINT64_MAX / element->size) {
    last_error_.set(fail(ErrorCode::kSizeOverflow, stream_id, count, element->size));
    return nullptr;
  }
  // The byte size is count times the element size; for example, 100 elements of 4 bytes reserve
  // 400 data bytes.
  return reserve_stream(frame, stream_id, count * element->size, elem_count);
}

}  // namespace vorn
