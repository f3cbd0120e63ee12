// vorn::Server, the producer: creates a region, writes frames into it,
// drains the consumers' control messages and supervises their reader slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/status.hpp"
#include "vorn/types.hpp"
#include "vorn/vorn.h"

namespace vorn {
inline namespace v1 {

class Server;

// A frame begun by a server. Move-only: one frame, one owner. It may be
// written and published (again) until a newer frame is begun in its slot
// (VORN_ERR_FRAME_HANDLE_SUPERSEDED) or its server lets the region go
// (VORN_ERR_STALE_FRAME_HANDLE); a frame never published needs no clean-up.
class Frame {
 public:
  Frame() = default;
  Frame(Frame&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  Frame& operator=(Frame&& other) noexcept {
    id_ = other.id_;
    if (this != &other) other.id_ = 0;
    return *this;
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Whether begin_frame gave this frame a number.
  bool begun() const { return id_ != 0; }

 private:
  friend class Server;

  vorn_frame id_ = 0;
};

class Server {
 public:
  Server() : handle_(vorn_server_new(), vorn_server_free) {}
  Server(Server&&) noexcept = default;
  Server& operator=(Server&&) noexcept = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Lets go of any earlier region first. A second live producer of the same
  // name is refused. A region or stream name holding a NUL byte is refused
  // before anything else (VORN_ERR_NAME_HOLDS_NUL).
  Status create(std::string_view name, const std::vector<StreamSpec>& streams,
                const RegionConfig& config = {}) {
    if (const vorn_status refused = vorn_check_name(name.data(), name.size())) {
      return Status::of(refused);
    }
    for (const StreamSpec& stream : streams) {
      if (const vorn_status refused = vorn_check_name(stream.name.data(), stream.name.size())) {
        return Status::of(refused);
      }
    }
    std::vector<vorn_stream_spec> described;
    described.reserve(streams.size());
    for (const StreamSpec& stream : streams) {
      vorn_stream_spec entry{};
      entry.id = stream.id;
      entry.dtype = static_cast<std::uint32_t>(stream.dtype);
      entry.components = stream.components;
      entry.layout = static_cast<std::uint32_t>(stream.layout);
      entry.bytes_per_elem = stream.bytes_per_elem;
      entry.extra_len = static_cast<std::uint32_t>(stream.extra.size());
      entry.name = stream.name.c_str();
      entry.extra = stream.extra.data();
      described.push_back(entry);
    }
    vorn_region_config settings;
    vorn_region_config_init(&settings);
    settings.slots = config.slots;
    settings.reader_slots = config.reader_slots;
    settings.static_bytes_cap = config.static_bytes_cap;
    settings.frame_bytes_cap = config.frame_bytes_cap;
    settings.control_per_reader = config.control_per_reader;
    settings.checksum = static_cast<std::uint32_t>(config.checksum);
    const Status grouped = Status::of(vorn_server_set_group(handle_.get(), config.group.c_str()));
    if (!grouped.ok()) return grouped;
    const std::string terminated(name);
    return Status::of(vorn_server_create(handle_.get(), terminated.c_str(), &settings,
                                         described.data(),
                                         static_cast<std::uint32_t>(described.size())));
  }

  // Lets go of the region; its frames become stale.
  void close() { vorn_server_close(handle_.get()); }

  Status header(HeaderInfo& out) const {
    return Status::of(vorn_server_header(handle_.get(), &out));
  }

  Status begin_frame(Frame& frame) {
    return Status::of(vorn_server_begin_frame(handle_.get(), &frame.id_));
  }

  // Copies bytes bytes from data into a record of a stream of the directory,
  // of a whole number of its elements (else VORN_ERR_STREAM_NOT_IN_DIRECTORY
  // or VORN_ERR_PARTIAL_ELEMENTS).
  Status append(const Frame& frame, std::uint32_t stream_id, const void* data, std::size_t bytes,
                std::uint32_t elem_count) {
    return Status::of(
        vorn_server_append(handle_.get(), frame.id_, stream_id, data, bytes, elem_count));
  }

  // Adds a record of count elements of T and gives where to write them; the
  // elements must be written before the frame is published. T must be a type
  // of the format (dtype_of), and the stream's dtype in the directory: other
  // types do not compile, another dtype is refused
  // (VORN_ERR_BUFFER_TYPE_MISMATCH), and so is a count whose bytes overflow
  // (VORN_ERR_SIZE_OVERFLOW).
  template <typename T>
  Status reserve(const Frame& frame, std::uint32_t stream_id, std::size_t count,
                 std::uint32_t elem_count, Span<T>& out) {
    void* data = nullptr;
    const Status status = Status::of(vorn_server_reserve_elements(
        handle_.get(), frame.id_, stream_id, static_cast<std::uint32_t>(dtype_of<T>()),
        static_cast<std::uint64_t>(count), elem_count, &data));
    out = status ? Span<T>(static_cast<T*>(data), count) : Span<T>();
    return status;
  }

  // Adds a record of bytes raw bytes of any stream, as Python's reserve_stream
  // does, unchecked against the directory, and gives where to write them.
  Status reserve_bytes(const Frame& frame, std::uint32_t stream_id, std::size_t bytes,
                       std::uint32_t elem_count, Span<std::uint8_t>& out) {
    void* data = nullptr;
    const Status status = Status::of(
        vorn_server_reserve(handle_.get(), frame.id_, stream_id, bytes, elem_count, &data));
    out =
        status ? Span<std::uint8_t>(static_cast<std::uint8_t*>(data), bytes) : Span<std::uint8_t>();
    return status;
  }

  Status publish(const Frame& frame, double sim_time) {
    return Status::of(vorn_server_publish(handle_.get(), frame.id_, sim_time));
  }

  // Drains at most max_messages messages into out, which is replaced.
  Status poll_control(std::vector<ControlMessage>& out, std::uint32_t max_messages = 256) {
    out.clear();
    std::vector<vorn_control_message> polled(max_messages);
    std::uint32_t count = 0;
    const Status status =
        Status::of(vorn_server_poll_control(handle_.get(), polled.data(), max_messages, &count));
    for (std::uint32_t i = 0; i < count; ++i) {
      out.push_back(
          ControlMessage{polled[i].reader_id, polled[i].type,
                         std::string(static_cast<const char*>(polled[i].data), polled[i].size)});
    }
    return status;
  }

  // Every reader slot: a snapshot whose values each come from some recent
  // moment.
  Status readers(std::vector<ReaderInfo>& out) const {
    return Status::of(list_readers(
        [&](ReaderInfo* data, std::uint32_t capacity, std::uint32_t* count) {
          return vorn_server_readers(handle_.get(), data, capacity, count);
        },
        out));
  }

  // Frees the slots of readers silent for longer than timeout_ns; *reaped
  // counts them.
  Status reap_stale_readers(std::uint64_t timeout_ns, std::uint32_t& reaped) {
    return Status::of(
        vorn_server_reap_stale_readers(handle_.get(), vorn_now_ns(), timeout_ns, &reaped));
  }

  // The C handle, for calls of vorn.h that this class does not wrap.
  vorn_server* handle() const { return handle_.get(); }

 private:
  std::unique_ptr<vorn_server, void (*)(vorn_server*)> handle_;
};

}  // namespace v1
}  // namespace vorn
