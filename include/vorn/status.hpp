// The outcome of a call of the C++ API: ok, or a code of vorn.h with the
// sentence that says why. The API raises no exceptions of its own; only an
// allocation of a std::vector or std::string in the caller's process can
// throw std::bad_alloc.
#pragma once

#include <string>

#include "vorn/vorn.h"

namespace vorn {
inline namespace v1 {

class Status {
 public:
  Status() = default;
  // Takes this thread's sentence of the failed C call that returned code.
  static Status of(vorn_status code) {
    return code == VORN_OK ? Status{} : Status{code, vorn_last_error()};
  }

  bool ok() const { return code_ == VORN_OK; }
  explicit operator bool() const { return ok(); }
  vorn_status code() const { return code_; }
  const char* name() const { return vorn_status_name(code_); }
  const std::string& message() const { return message_; }

 private:
  Status(vorn_status code, std::string message) : code_(code), message_(std::move(message)) {}

  vorn_status code_ = VORN_OK;
  std::string message_;
};

}  // namespace v1
}  // namespace vorn
