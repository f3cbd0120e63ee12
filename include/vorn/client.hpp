// vorn::Client, a consumer: opens a region by name, reads and waits for
// frames as typed views in place, checks that a frame it read is still
// intact, and sends control messages to the producer.
#pragma once

#include <chrono>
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

// One stream of a read frame: elem_count rows of components elements of
// dtype, in place in the region. A record the directory does not describe
// (or describes with sizes that disagree) reads as bytes (Dtype::u8, one
// component). The view stays addressable until the client closes; its bytes
// are the frame's as long as Client::frame_intact says so.
struct StreamView {
  std::uint32_t stream_id = 0;
  std::string_view name;  // valid until the client's next read
  Dtype dtype = Dtype::u8;
  std::uint32_t directory_dtype = 0;  // the directory's code, 0 for none
  const void* data = nullptr;
  std::size_t bytes = 0;
  std::size_t elem_count = 0;
  std::uint32_t components = 1;
  std::uint32_t itemsize = 1;

  // The elements as T, or nullptr when T is not the view's element type.
  template <typename T>
  const T* as() const {
    return dtype_of<T>() == dtype ? static_cast<const T*>(data) : nullptr;
  }
  // Number of elements of the element type: elem_count * components.
  std::size_t size() const { return elem_count * components; }
};

struct ReadFrame {
  std::uint64_t frame_id = 0;
  double sim_time = 0.0;
  std::uint32_t payload_bytes = 0;
  FrameStamp stamp{};
  std::vector<StreamView> streams;

  const StreamView* find(std::string_view name) const {
    for (const StreamView& stream : streams) {
      if (stream.name == name) return &stream;
    }
    return nullptr;
  }
  const StreamView* find(std::uint32_t stream_id) const {
    for (const StreamView& stream : streams) {
      if (stream.stream_id == stream_id) return &stream;
    }
    return nullptr;
  }
};

class Client {
 public:
  Client() : handle_(vorn_client_new(), vorn_client_free) {}
  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Lets go of any earlier region first; a name holding a NUL byte is refused
  // before anything else (VORN_ERR_NAME_HOLDS_NUL).
  Status open(std::string_view name) {
    if (const vorn_status refused = vorn_check_name(name.data(), name.size())) {
      return Status::of(refused);
    }
    const std::string terminated(name);
    return Status::of(vorn_client_open(handle_.get(), terminated.c_str()));
  }
  void close() { vorn_client_close(handle_.get()); }

  Status header(HeaderInfo& out) const {
    return Status::of(vorn_client_header(handle_.get(), &out));
  }

  // Whether some process holds the region as its producer; false when the
  // client is not open.
  bool producer_alive() const {
    int alive = 0;
    return vorn_client_producer_alive(handle_.get(), &alive) == VORN_OK && alive != 0;
  }

  // The stream directory, read again from the region.
  Status streams(std::vector<StreamInfo>& out) {
    out.clear();
    Status status = Status::of(vorn_client_refresh_streams(handle_.get()));
    std::uint32_t count = 0;
    if (status) status = Status::of(vorn_client_stream_count(handle_.get(), &count));
    for (std::uint32_t i = 0; status && i < count; ++i) {
      vorn_stream_spec info;
      status = Status::of(vorn_client_stream_info(handle_.get(), i, &info));
      if (status) out.push_back(StreamInfo::of(info));
    }
    return status;
  }

  // The newest whole frame; VORN_ERR_NO_FRAME when none can be read now.
  // frame's storage is reused, so a loop of reads allocates nothing once it
  // has grown enough.
  Status read_frame(ReadFrame& frame) {
    vorn_frame_info info;
    return take(vorn_client_read_frame(handle_.get(), &info), info, frame);
  }

  // Waits for a frame newer than the last one this client returned, at most
  // timeout (forever when none is given); VORN_ERR_WAIT_TIMED_OUT when none came.
  Status wait_frame(ReadFrame& frame,
                    std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max()) {
    const std::uint64_t timeout_ns = timeout == std::chrono::nanoseconds::max() ? VORN_WAIT_FOREVER
                                     : timeout.count() < 0
                                         ? 0
                                         : static_cast<std::uint64_t>(timeout.count());
    vorn_frame_info info;
    return take(vorn_client_wait_frame(handle_.get(), timeout_ns, &info), info, frame);
  }

  // How many times a read loaded the stream directory again because its frame
  // belonged to another creation of the region (created anew under its name).
  std::uint64_t directory_reloads() const {
    std::uint64_t reloads = 0;
    vorn_client_directory_reloads(handle_.get(), &reloads);
    return reloads;
  }

  // Whether the frame's bytes are still exactly those read: its slot was
  // neither changed nor published again since.
  bool frame_intact(const ReadFrame& frame) const {
    int intact = 0;
    return vorn_client_frame_intact(handle_.get(), &frame.stamp, &intact) == VORN_OK && intact != 0;
  }

  Status send_control(std::uint32_t type, const void* data, std::size_t size) {
    return Status::of(vorn_client_send_control(handle_.get(), type, data, size));
  }
  Status send_control(std::uint32_t type, std::string_view data) {
    return send_control(type, data.data(), data.size());
  }

  // The C handle, for calls of vorn.h that this class does not wrap.
  vorn_client* handle() const { return handle_.get(); }

 private:
  Status take(vorn_status code, const vorn_frame_info& info, ReadFrame& frame) {
    frame.streams.clear();
    if (code != VORN_OK) return Status::of(code);
    frame.frame_id = info.frame_id;
    frame.sim_time = info.sim_time;
    frame.payload_bytes = info.payload_bytes;
    frame.stamp = info.stamp;
    for (std::uint32_t i = 0; i < info.stream_count; ++i) {
      vorn_stream_view view;
      const vorn_status stream = vorn_client_frame_stream(handle_.get(), i, &view);
      if (stream != VORN_OK) return Status::of(stream);
      frame.streams.push_back(
          StreamView{view.stream_id, view.name, static_cast<Dtype>(view.dtype),
                     view.directory_dtype, view.data, static_cast<std::size_t>(view.bytes),
                     static_cast<std::size_t>(view.elem_count), view.components, view.itemsize});
    }
    return Status{};
  }

  std::unique_ptr<vorn_client, void (*)(vorn_client*)> handle_;
};

}  // namespace v1
}  // namespace vorn
