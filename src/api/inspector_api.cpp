// The observer's C entry points over vorn::Inspector.
#include "api/call_guard.h"
#include "api/handles.h"
#include "api/reports.h"

using vorn::ErrorCode;
using vorn::api::fail;
using vorn::api::guarded;
using vorn::api::null;
using vorn::api::succeed;

namespace {

// A closed inspector is refused with kInspectorNotOpen by the helper below.
vorn_status no_inspector() { return null("the inspector handle"); }

vorn_status no_region() { return fail(vorn::fail(ErrorCode::kInspectorNotOpen)); }

}  // namespace

extern "C" {

vorn_inspector* vorn_inspector_new(void) { return new (std::nothrow) vorn_inspector; }

void vorn_inspector_free(vorn_inspector* inspector) { delete inspector; }

vorn_status vorn_inspector_open(vorn_inspector* inspector, const char* name) {
  return guarded([&] {
    if (inspector == nullptr) return no_inspector();
    if (name == nullptr) return null("the region name");
    // The cached stream list is dropped before opening, so an index cannot reach a spec from the
    // previous region, even if the open fails.
    inspector->streams.clear();
    if (!inspector->core.open(name)) return fail(inspector->core.last_error());
    return succeed();
  });
}

vorn_status vorn_inspector_close(vorn_inspector* inspector) {
  if (inspector == nullptr) return no_inspector();
  // Clearing the cache here makes every stream index out of range until a later open and refresh.
  inspector->streams.clear();
  inspector->core.close();
  return succeed();
}

vorn_status vorn_inspector_header(const vorn_inspector* inspector, vorn_header_info* out) {
  if (inspector == nullptr) return no_inspector();
  if (out == nullptr) return null("the result pointer");
  return vorn::api::header_info(inspector->core.header_report(), ErrorCode::kInspectorNotOpen, out);
}

// Copies the core's stream list into the handle. vorn_inspector_stream_info reads only this copy,
// so no index is valid after an open until this call has run.
vorn_status vorn_inspector_refresh_streams(vorn_inspector* inspector, uint32_t* count) {
  return guarded([&] {
    if (inspector == nullptr) return no_inspector();
    if (count == nullptr) return null("the result pointer");
    *count = 0;
    if (!inspector->core.is_open()) return no_region();
    // The assignment replaces the whole copy, so name and extra pointers taken from the previous
    // copy no longer hold.
    inspector->streams = inspector->core.streams();
    *count = static_cast<uint32_t>(inspector->streams.size());
    return succeed();
  });
}

vorn_status vorn_inspector_stream_info(const vorn_inspector* inspector, uint32_t index,
                                       vorn_stream_spec* out) {
  if (inspector == nullptr) return no_inspector();
  if (out == nullptr) return null("the result pointer");
  if (!inspector->core.is_open()) return no_region();
  // Bounds come from the cached copy, not from the live directory. With no refresh yet, every
  // index is out of range.
  if (index >= inspector->streams.size()) {
    return fail(vorn::fail(ErrorCode::kIndexOutOfRange, index, inspector->streams.size()));
  }
  vorn::api::stream_info(inspector->streams[index], out);
  return succeed();
}

vorn_status vorn_inspector_readers(const vorn_inspector* inspector, vorn_reader_info* out,
                                   uint32_t capacity, uint32_t* count) {
  return guarded([&] {
    if (inspector == nullptr) return no_inspector();
    // A nonzero status is a refusal and is returned as is. VORN_OK tests false and falls through.
    if (const vorn_status refused = vorn::api::check_reader_results(out, capacity, count)) {
      return refused;
    }
    if (!inspector->core.is_open()) return no_region();
    // out receives at most capacity readers, while *count reports all of them, so a caller can
    // size a second call from the first.
    return vorn::api::reader_infos(inspector->core.readers(), out, capacity, count);
  });
}

}  // extern "C"
