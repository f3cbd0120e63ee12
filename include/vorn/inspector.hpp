// vorn::Inspector, a read-only observer: reports a region's header, stream
// directory and reader slots, and writes nothing into the region.
#pragma once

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

// Move-only because handle_ owns the C inspector through a unique_ptr whose deleter is
// vorn_inspector_free, so a copy would free the handle twice.
class Inspector {
 public:
  Inspector() : handle_(vorn_inspector_new(), vorn_inspector_free) {}
  Inspector(Inspector&&) noexcept = default;
  Inspector& operator=(Inspector&&) noexcept = default;
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  // A name holding a NUL byte is refused by vorn_check_name before anything else; the name is then
  // copied into a std::string because the C call needs a terminated string, which a string_view
  // need not be.
  Status open(std::string_view name) {
    if (const vorn_status refused = vorn_check_name(name.data(), name.size())) {
      return Status::of(refused);
    }
    const std::string terminated(name);
    return Status::of(vorn_inspector_open(handle_.get(), terminated.c_str()));
  }
  void close() { vorn_inspector_close(handle_.get()); }

  Status header(HeaderInfo& out) const {
    return Status::of(vorn_inspector_header(handle_.get(), &out));
  }

  // out is cleared first, then the refresh gives the count and each entry is fetched by index; the
  // first failing status stops the loop, leaving the entries fetched before it in out.
  Status streams(std::vector<StreamInfo>& out) {
    out.clear();
    std::uint32_t count = 0;
    Status status = Status::of(vorn_inspector_refresh_streams(handle_.get(), &count));
    for (std::uint32_t i = 0; status && i < count; ++i) {
      vorn_stream_spec info;
      status = Status::of(vorn_inspector_stream_info(handle_.get(), i, &info));
      if (status) out.push_back(StreamInfo::of(info));
    }
    return status;
  }

  Status readers(std::vector<ReaderInfo>& out) const {
    return Status::of(list_readers(
        [&](ReaderInfo* data, std::uint32_t capacity, std::uint32_t* count) {
          return vorn_inspector_readers(handle_.get(), data, capacity, count);
        },
        out));
  }

  // The handle stays owned by this object, so a caller must not free it.
  vorn_inspector* handle() const { return handle_.get(); }

 private:
  std::unique_ptr<vorn_inspector, void (*)(vorn_inspector*)> handle_;
};

}  // namespace v1
}  // namespace vorn
