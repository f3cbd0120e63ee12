// The C interface's read path meeting arbitrary region bytes under a name:
// a client of vorn.h waits without time to wait, reads the newest frame, and
// reads every byte of every stream view and every name it is given; it asks
// frame_intact about what it read, lists the directory; an inspector of
// vorn.h reports the header, streams and readers. Every call must return a
// code, and every view must cover exactly its record's bytes.
//
// The same input also drives a server of vorn.h: an append and a typed
// reservation of ids, element types and sizes taken from its first bytes
// must be refused exactly when the directory cannot hold them, and the input
// as a name must be refused exactly when it holds a NUL byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "named_input.h"
#include "vorn/vorn.h"

namespace {

void consume(const void* data, std::uint64_t bytes) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  std::uint8_t sum = 0;
  for (std::uint64_t i = 0; i < bytes; ++i) sum += at[i];
  volatile std::uint8_t kept = sum;
  (void)kept;
}

void consume_text(const char* text) {
  if (text == nullptr) __builtin_trap();
  consume(text, std::strlen(text));
}

// Every directory entry the listing gives must be readable, name and extra.
template <typename Entry>
void read_directory(std::uint32_t count, Entry&& entry) {
  for (std::uint32_t i = 0; i < count; ++i) {
    vorn_stream_spec stream;
    if (entry(i, &stream) != VORN_OK) __builtin_trap();
    consume_text(stream.name);
    consume(stream.extra, stream.extra_len);
  }
}

void read_views(vorn_client* client, const vorn_frame_info& info) {
  for (std::uint32_t i = 0; i <= info.stream_count; ++i) {
    vorn_stream_view view;
    const vorn_status status = vorn_client_frame_stream(client, i, &view);
    if (i == info.stream_count) {
      if (status != VORN_ERR_INDEX_OUT_OF_RANGE) __builtin_trap();
      continue;
    }
    if (status != VORN_OK) __builtin_trap();
    std::uint64_t elements = 0;
    std::uint64_t covered = 0;
    if (__builtin_mul_overflow(view.elem_count, std::uint64_t{view.components}, &elements) ||
        __builtin_mul_overflow(elements, std::uint64_t{view.itemsize}, &covered) ||
        covered != view.bytes) {
      __builtin_trap();
    }
    consume(view.data, view.bytes);
    consume_text(view.name);
  }
  int intact = 0;
  (void)vorn_client_frame_intact(client, &info.stamp, &intact);
}

void read_as_client(vorn_client* client) {
  vorn_frame_info info;
  if (vorn_client_wait_frame(client, 0, &info) == VORN_OK) read_views(client, info);
  for (int read = 0; read < 2; ++read) {
    if (vorn_client_read_frame(client, &info) == VORN_OK) read_views(client, info);
  }
  std::uint32_t count = 0;
  if (vorn_client_stream_count(client, &count) == VORN_OK) {
    read_directory(count, [&](std::uint32_t i, vorn_stream_spec* stream) {
      return vorn_client_stream_info(client, i, stream);
    });
  }
  vorn_header_info header;
  (void)vorn_client_header(client, &header);
  int alive = 0;
  (void)vorn_client_producer_alive(client, &alive);
}

void read_as_inspector(vorn_inspector* inspector) {
  vorn_header_info header;
  (void)vorn_inspector_header(inspector, &header);
  std::uint32_t count = 0;
  if (vorn_inspector_refresh_streams(inspector, &count) == VORN_OK) {
    read_directory(count, [&](std::uint32_t i, vorn_stream_spec* stream) {
      return vorn_inspector_stream_info(inspector, i, stream);
    });
  }
  vorn_reader_info readers[8];
  (void)vorn_inspector_readers(inspector, readers, 8, &count);
}

// A server of two streams, u16 (id 1) and f64 (id 2), kept for the process.
class FuzzedServer {
 public:
  FuzzedServer() : server_(vorn_server_new()) {
    const std::string name = "vorn-fuzz-server-" + std::to_string(getpid());
    vorn_region_config config;
    vorn_region_config_init(&config);
    config.slots = 2;
    config.frame_bytes_cap = 256;
    const vorn_stream_spec streams[2] = {
        {1, VORN_DTYPE_U16, 1, VORN_LAYOUT_SOA_SCALAR, 2, 0, "u16", nullptr, {}},
        {2, VORN_DTYPE_F64, 1, VORN_LAYOUT_SOA_SCALAR, 8, 0, "f64", nullptr, {}},
    };
    created_ = vorn_server_create(server_, name.c_str(), &config, streams, 2) == VORN_OK;
  }
  ~FuzzedServer() { vorn_server_free(server_); }
  FuzzedServer(const FuzzedServer&) = delete;
  FuzzedServer& operator=(const FuzzedServer&) = delete;

  void write(const std::uint8_t* data, std::size_t size) const {
    if (!created_ || size < 18) return;
    const std::uint32_t stream_id = data[0] % 4;
    const std::uint32_t dtype = data[1] % 15;
    std::uint64_t count = 0;
    std::memcpy(&count, data + 2, sizeof count);
    const std::uint64_t bytes = count % (size + 1);
    const std::uint32_t element = stream_id == 1 ? 2 : stream_id == 2 ? 8 : 0;
    const std::uint32_t stream_dtype = stream_id == 1 ? VORN_DTYPE_U16 : VORN_DTYPE_F64;

    vorn_frame frame = 0;
    if (vorn_server_begin_frame(server_, &frame) != VORN_OK) __builtin_trap();
    const vorn_status appended = vorn_server_append(server_, frame, stream_id, data, bytes, 1);
    if (element == 0           ? appended != VORN_ERR_STREAM_NOT_IN_DIRECTORY
        : bytes % element != 0 ? appended != VORN_ERR_PARTIAL_ELEMENTS
                               : appended != VORN_OK && appended != VORN_ERR_RECORD_DOES_NOT_FIT) {
      __builtin_trap();
    }
    void* reserved = nullptr;
    const vorn_status typed =
        vorn_server_reserve_elements(server_, frame, stream_id, dtype, count, 1, &reserved);
    std::uint64_t typed_bytes = 0;
    const bool expected_ok = element != 0 && dtype == stream_dtype;
    if (element == 0            ? typed != VORN_ERR_STREAM_NOT_IN_DIRECTORY
        : dtype != stream_dtype ? typed != VORN_ERR_BUFFER_TYPE_MISMATCH
        : __builtin_mul_overflow(count, std::uint64_t{element}, &typed_bytes)
            ? typed != VORN_ERR_SIZE_OVERFLOW
            : typed != VORN_OK && typed != VORN_ERR_RECORD_DOES_NOT_FIT) {
      __builtin_trap();
    }
    if ((reserved != nullptr) != (expected_ok && typed == VORN_OK)) __builtin_trap();
    if (vorn_server_publish(server_, frame, 0.0) != VORN_OK) __builtin_trap();

    const bool holds_nul = std::memchr(data, 0, size) != nullptr;
    const vorn_status checked = vorn_check_name(reinterpret_cast<const char*>(data), size);
    if (checked != (holds_nul ? VORN_ERR_NAME_HOLDS_NUL : VORN_OK)) __builtin_trap();
  }

 private:
  vorn_server* server_;
  bool created_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vorn::fuzz::NamedInput input;
  const std::string name = input.publish(data, size);
  if (name.empty()) return 0;

  vorn_client* client = vorn_client_new();
  if (vorn_client_open(client, name.c_str()) == VORN_OK) read_as_client(client);
  vorn_client_close(client);
  vorn_frame_info after_close;
  if (vorn_client_read_frame(client, &after_close) != VORN_ERR_CLIENT_NOT_OPEN) __builtin_trap();
  vorn_client_free(client);

  vorn_inspector* inspector = vorn_inspector_new();
  if (vorn_inspector_open(inspector, name.c_str()) == VORN_OK) read_as_inspector(inspector);
  vorn_inspector_free(inspector);

  static const FuzzedServer server;
  server.write(data, size);
  return 0;
}
