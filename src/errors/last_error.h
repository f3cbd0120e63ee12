// The last failure of an object's calls, kept beside their plain results.
//
// Recording a success stores one code and allocates nothing, so hot paths
// (appending a stream, publishing a frame, sending a message) pay a store.
// A failure that names a region or stream copies that name; those failures
// belong to creation and opening, never to a frame's path.
#pragma once

#include <string>
#include <string_view>

#include "errors/error.h"

namespace vorn {

class LastError {
 public:
  void clear() { error_.code = ErrorCode::kNone; }
  // Records error and returns false, for `return last_error_.set(...)`.
  bool set(const Error& error) {
    error_ = error;
    name_.clear();
    return false;
  }
  bool set(const Error& error, std::string_view name) {
    error_ = error;
    name_.assign(name.data(), name.size());
    return false;
  }
  // Records what a step of a call returned: clears on success.
  bool take(const Error& error, std::string_view name = {}) {
    if (error.ok()) {
      clear();
      return true;
    }
    return set(error, name);
  }

  const Error& error() const { return error_; }
  ErrorCode code() const { return error_.code; }
  // The sentence, made now; empty after a success.
  std::string message() const;

 private:
  Error error_;
  std::string name_;
};

}  // namespace vorn
