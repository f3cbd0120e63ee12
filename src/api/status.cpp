// Status sentences, names and the small library-wide queries.
#include <string>

#include "api/call_guard.h"
#include "errors/catalogue.h"
#include "platform/clock.h"
#include "region/codes.h"

namespace vorn::api {

namespace {

// Cleared by a success without freeing, so a thread's successful calls
// allocate nothing for it.
thread_local std::string last_sentence;

}  // namespace

// The sentence is built now and kept per thread. vorn_last_error on this thread returns it until
// the next fail or succeed, and the status is the error code's numeric value.
vorn_status fail(const Error& error, std::string_view name) {
  last_sentence = error_message(error, name);
  return static_cast<vorn_status>(error.code);
}

vorn_status fail(const LastError& last) {
  last_sentence = last.message();
  return static_cast<vorn_status>(last.code());
}

vorn_status succeed() {
  last_sentence.clear();
  return VORN_OK;
}

}  // namespace vorn::api

extern "C" {

// The pointer holds only until this thread's next call that fails or succeeds.
const char* vorn_last_error(void) { return vorn::api::last_sentence.c_str(); }

const char* vorn_status_name(vorn_status status) {
  if (status == VORN_OK) return "ok";
  // Only codes from 1 to UINT16_MAX are looked up. Negative and larger values, like codes missing
  // from the catalogue, are named unknown.
  const vorn::CatalogueEntry* entry =
      status > 0 && status <= UINT16_MAX
          ? vorn::catalogue_entry(static_cast<vorn::ErrorCode>(status))
          : nullptr;
  return entry != nullptr ? entry->id : "unknown";
}
vorn_status vorn_check_name(const char* name, uint64_t length) {
  return vorn::api::guarded([&] {
    if (name == nullptr && length != 0) return vorn::api::null("the name");
    // The length is taken as given rather than measured, so NULs inside the name are seen. A name
    // containing none succeeds.
    const std::string_view text(name == nullptr ? "" : name, length);
    if (text.find('\0') == std::string_view::npos) return vorn::api::succeed();
    std::string shown = "the name '";
    // Each NUL is shown as a backslash followed by 0, so the sentence stays printable: a, NUL, b
    // appears as a\0b.
    for (const char c : text)
      shown += c == '\0' ? std::string_view("\\0") : std::string_view(&c, 1);
    shown += '\'';
    return vorn::api::fail(vorn::fail(vorn::ErrorCode::kNameHoldsNul), shown);
  });
}

uint32_t vorn_version(void) {
  // The major number sits in bits 16 and up, the minor in bits 8 to 15 and the patch in bits 0 to
  // 7. For example, 1.2.3 gives 0x010203.
  return (VORN_VERSION_MAJOR << 16) | (VORN_VERSION_MINOR << 8) | VORN_VERSION_PATCH;
}

const char* vorn_dtype_name(uint32_t dtype) { return vorn::dtype_to_string(dtype); }

uint64_t vorn_now_ns(void) { return vorn::now_ns(); }

}  // extern "C"
