// How every C entry point reports: the catalogue's code of the reason, with
// its sentence kept for this thread's vorn_last_error(), and no exception
// ever crossing into the caller.
#pragma once

#include <new>
#include <string_view>

#include "errors/error.h"
#include "errors/last_error.h"
#include "vorn/vorn.h"

namespace vorn::api {

// Keeps error's sentence for this thread and returns its code.
vorn_status fail(const Error& error, std::string_view name = {});
// The reason a core object recorded for its last failed call.
vorn_status fail(const LastError& last);
// VORN_OK, and this thread's sentence cleared.
vorn_status succeed();

// Fails with null_argument, naming what was null ("the server handle").
inline vorn_status null(std::string_view what) {
  return fail(vorn::fail(ErrorCode::kNullArgument), what);
}

// Runs body, which returns a vorn_status; an allocation failure inside it
// becomes out_of_memory. The core raises nothing else.
template <typename Body>
vorn_status guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fail(vorn::fail(ErrorCode::kOutOfMemory));
  }
}

}  // namespace vorn::api
