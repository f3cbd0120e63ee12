// Status sentences, names and the small library-wide queries.
#include "api/call_guard.h"
#include "platform/clock.h"
#include "region/codes.h"

namespace vorn::api {

namespace {

thread_local const char* last_sentence = "";

}  // namespace

vorn_status fail(vorn_status code, const char* sentence) {
  last_sentence = sentence;
  return code;
}

vorn_status succeed() {
  last_sentence = "";
  return VORN_OK;
}

}  // namespace vorn::api

extern "C" {

const char* vorn_last_error(void) { return vorn::api::last_sentence; }

const char* vorn_status_name(vorn_status status) {
  switch (status) {
    case VORN_OK:
      return "VORN_OK";
    case VORN_ERR_NULL_ARGUMENT:
      return "VORN_ERR_NULL_ARGUMENT";
    case VORN_ERR_INVALID_ARGUMENT:
      return "VORN_ERR_INVALID_ARGUMENT";
    case VORN_ERR_CLOSED:
      return "VORN_ERR_CLOSED";
    case VORN_ERR_STALE_FRAME:
      return "VORN_ERR_STALE_FRAME";
    case VORN_ERR_NO_SPACE:
      return "VORN_ERR_NO_SPACE";
    case VORN_ERR_CREATE_FAILED:
      return "VORN_ERR_CREATE_FAILED";
    case VORN_ERR_OPEN_FAILED:
      return "VORN_ERR_OPEN_FAILED";
    case VORN_ERR_NO_FRAME:
      return "VORN_ERR_NO_FRAME";
    case VORN_ERR_TIMED_OUT:
      return "VORN_ERR_TIMED_OUT";
    case VORN_ERR_REFUSED:
      return "VORN_ERR_REFUSED";
    case VORN_ERR_OUT_OF_RANGE:
      return "VORN_ERR_OUT_OF_RANGE";
    case VORN_ERR_OUT_OF_MEMORY:
      return "VORN_ERR_OUT_OF_MEMORY";
    default:
      return "unknown";
  }
}

uint32_t vorn_version(void) {
  return (VORN_VERSION_MAJOR << 16) | (VORN_VERSION_MINOR << 8) | VORN_VERSION_PATCH;
}

const char* vorn_dtype_name(uint32_t dtype) { return vorn::dtype_to_string(dtype); }

uint64_t vorn_now_ns(void) { return vorn::now_ns(); }

}  // extern "C"
