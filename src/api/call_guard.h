// How every C entry point reports: a status code, with this thread's sentence
// for vorn_last_error(), and no exception ever crossing into the caller.
#pragma once

#include <new>

#include "vorn/vorn.h"

namespace vorn::api {

// Records the sentence (a string literal) for this thread and returns code.
vorn_status fail(vorn_status code, const char* sentence);
// VORN_OK, and this thread's sentence cleared.
vorn_status succeed();

// Runs body, which returns a vorn_status; an allocation failure inside it
// becomes VORN_ERR_OUT_OF_MEMORY. The core raises nothing else.
template <typename Body>
vorn_status guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(VORN_ERR_OUT_OF_MEMORY, "the library could not allocate memory");
  } catch (...) {
    return fail(VORN_ERR_OUT_OF_MEMORY, "the library could not complete the call");
  }
}

}  // namespace vorn::api
