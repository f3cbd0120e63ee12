/* The C interface of the vorn library: a producer (vorn_server), consumers
 * (vorn_client) and a read-only observer (vorn_inspector) of a named
 * shared-memory region that streams frames of typed data from one producer
 * process to many consumer processes on one machine.
 *
 * Conventions:
 * - Every handle is opaque and made by a *_new function; *_free releases it
 *   (a null handle is accepted and ignored). A handle is used by one thread at
 *   a time. A handle that was freed must not be used again: like free(), the
 *   library cannot tell such a pointer from a live one.
 * - Every function that can fail returns a vorn_status: VORN_OK (0), or a
 *   code saying why, with a sentence for this thread in vorn_last_error().
 *   A null handle, a null result pointer, a size of the wrong kind, a stale
 *   frame and a call on a closed handle are all refused with a code; nothing
 *   that a caller passes or that a region holds makes the library crash.
 * - Structs are plain data. Their sizes and field offsets do not change
 *   within a major version of the library; later minor versions only give
 *   meaning to reserved fields, which callers leave zero.
 * - Pointers into the region (stream data, names) stay valid until the
 *   handle they came from is closed or freed; data of a frame may be
 *   overwritten by the producer meanwhile, which vorn_client_frame_intact
 *   detects.
 */
#ifndef VORN_VORN_H
#define VORN_VORN_H

#include <stddef.h>
#include <stdint.h>

#if defined(VORN_STATIC)
#define VORN_API
#elif defined(_WIN32)
#if defined(VORN_BUILDING_LIBRARY)
#define VORN_API __declspec(dllexport)
#else
#define VORN_API __declspec(dllimport)
#endif
#else
#define VORN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's own version, independent of the region format's. */
#define VORN_VERSION_MAJOR 1
#define VORN_VERSION_MINOR 0
#define VORN_VERSION_PATCH 0

/* The region format this library creates and reads: 2.0. A region of
 * another major or minor version is refused as not a region of this format
 * (VORN_ERR_NOT_A_REGION). */
#define VORN_REGION_VERSION_MAJOR 2
#define VORN_REGION_VERSION_MINOR 0

/* (major << 16) | (minor << 8) | patch of the library actually loaded. */
VORN_API uint32_t vorn_version(void);

/* ---- Status codes ------------------------------------------------------ */

typedef int32_t vorn_status;

/* The codes are those of the library's one catalogue of reasons: each keeps
 * its number for good, and vorn_status_name gives its stable id
 * ("record_does_not_fit"). */
#define VORN_OK 0
/* Creating a region */
#define VORN_ERR_REGION_NAME_EMPTY 1
#define VORN_ERR_REGION_NAME_REFUSED 2
#define VORN_ERR_ZERO_SLOTS 3
#define VORN_ERR_ZERO_FRAME_BYTES_CAP 4
#define VORN_ERR_CONTROL_RING_TOO_SMALL 5
#define VORN_ERR_DIRECTORY_TOO_LARGE 6
#define VORN_ERR_REGION_TOO_LARGE 7
#define VORN_ERR_REGION_NOT_CREATED 8
#define VORN_ERR_REGION_HELD 9
#define VORN_ERR_DUPLICATE_STREAM_ID 10
#define VORN_ERR_DUPLICATE_STREAM_NAME 11
#define VORN_ERR_GROUP_UNKNOWN 12
#define VORN_ERR_GROUP_NOT_JOINED 13
#define VORN_ERR_GROUP_NOT_APPLIED 14
#define VORN_ERR_REGION_IN_USE_SMALLER 15
/* Building and publishing frames */
#define VORN_ERR_NO_REGION 20
#define VORN_ERR_NOT_A_FRAME_HANDLE 21
#define VORN_ERR_STALE_FRAME_HANDLE 22
#define VORN_ERR_HANDLE_WITHOUT_REGION 23
#define VORN_ERR_RECORD_DOES_NOT_FIT 24
#define VORN_ERR_FRAME_HANDLE_SUPERSEDED 25
#define VORN_ERR_STREAM_NOT_IN_DIRECTORY 26
#define VORN_ERR_PARTIAL_ELEMENTS 27
#define VORN_ERR_SERVER_OF_ANOTHER_PROCESS 28
#define VORN_ERR_BUFFER_TYPE_MISMATCH 29
#define VORN_ERR_SIZE_OVERFLOW 30
/* Opening a region */
#define VORN_ERR_REGION_NOT_FOUND 40
#define VORN_ERR_NOT_A_REGION 41
#define VORN_ERR_REGION_GEOMETRY_BAD 42
#define VORN_ERR_REGION_TRUNCATED 43
#define VORN_ERR_REGION_ORPHANED 44
#define VORN_ERR_REGION_RECREATED 45
#define VORN_ERR_PRODUCER_GONE 46
/* Sending control messages */
#define VORN_ERR_CLIENT_NOT_OPEN 60
#define VORN_ERR_NO_CONTROL_RINGS 61
#define VORN_ERR_READER_SLOTS_FULL 62
#define VORN_ERR_CONTROL_MESSAGE_TOO_LONG 63
#define VORN_ERR_CONTROL_RING_FULL 64
#define VORN_ERR_CONTROL_RING_CORRUPT 65
#define VORN_ERR_CONTROL_RING_OUTSIDE_REGION 66
#define VORN_ERR_NO_READER_SLOTS 67
/* Calls of this interface */
#define VORN_ERR_NULL_ARGUMENT 80
#define VORN_ERR_POLL_LIMIT 81
#define VORN_ERR_INSPECTOR_NOT_OPEN 82
#define VORN_ERR_UNKNOWN_FRAME 83
#define VORN_ERR_NO_FRAME 84
#define VORN_ERR_WAIT_TIMED_OUT 85
#define VORN_ERR_NO_FRAME_READ 86
#define VORN_ERR_INDEX_OUT_OF_RANGE 87
#define VORN_ERR_DIRECTORY_UNREADABLE 88
#define VORN_ERR_OUT_OF_MEMORY 89
#define VORN_ERR_NAME_HOLDS_NUL 90
/* Reading frames */
#define VORN_ERR_DIRECTORY_UNSETTLED 100

/* The sentence of this thread's last failed call; "" when none failed. Valid
 * until this thread's next call into the library. */
VORN_API const char* vorn_last_error(void);
/* The id of a status code ("record_does_not_fit", "ok" for VORN_OK);
 * "unknown" for numbers no reason has. */
VORN_API const char* vorn_status_name(vorn_status status);
/* VORN_OK when the length bytes at name hold no NUL byte, and otherwise
 * VORN_ERR_NAME_HOLDS_NUL: for callers whose names carry their length, since
 * every other function takes a name up to its first NUL byte. */
VORN_API vorn_status vorn_check_name(const char* name, uint64_t length);

/* ---- Codes of element types and layouts --------------------------------- */

#define VORN_DTYPE_BOOL 1
#define VORN_DTYPE_I8 2
#define VORN_DTYPE_U8 3
#define VORN_DTYPE_I16 4
#define VORN_DTYPE_U16 5
#define VORN_DTYPE_I32 6
#define VORN_DTYPE_U32 7
#define VORN_DTYPE_I64 8
#define VORN_DTYPE_U64 9
#define VORN_DTYPE_F16 10
#define VORN_DTYPE_BF16 11
#define VORN_DTYPE_F32 12
#define VORN_DTYPE_F64 13

#define VORN_LAYOUT_SOA_SCALAR 0
#define VORN_LAYOUT_AOS_VECTOR 1

/* "float32", "uint8", ...; "unknown" for any other code. */
VORN_API const char* vorn_dtype_name(uint32_t dtype);

/* Nanoseconds of the machine-wide monotonic clock that heartbeats are
 * stamped with. */
VORN_API uint64_t vorn_now_ns(void);

/* ---- Plain structs ------------------------------------------------------ */

/* How a region's publications carry the payload checksum. */
#define VORN_CHECKSUM_NEVER 0u  /* none; readers of this library check the write sequence */
#define VORN_CHECKSUM_ALWAYS 1u /* every publication: readable by every base-format reader */
#define VORN_CHECKSUM_AUTO 2u   /* only while a reader that needs it holds a reader slot */

typedef struct vorn_region_config {
  uint32_t slots;              /* frame slots, default 3 */
  uint32_t reader_slots;       /* consumers at once, default 16 */
  uint32_t static_bytes_cap;   /* stream directory bytes, default 4096 */
  uint32_t frame_bytes_cap;    /* payload bytes of one frame, default 65536 */
  uint32_t control_per_reader; /* control ring bytes per consumer, default 4096 */
  uint32_t checksum;           /* VORN_CHECKSUM_ALWAYS (default), _NEVER or _AUTO */
  uint32_t reserved[6];
} vorn_region_config;

/* Sets the defaults above. */
VORN_API void vorn_region_config_init(vorn_region_config* config);

/* A stream of the region's directory. name is NUL-terminated; extra is
 * extra_len opaque bytes (may be null when extra_len is 0). A client or
 * inspector reports streams in the same struct, with name and extra pointing
 * into its copy of the directory until its next refresh or close. */
typedef struct vorn_stream_spec {
  uint32_t id;
  uint32_t dtype;
  uint32_t components;
  uint32_t layout;
  uint32_t bytes_per_elem;
  uint32_t extra_len;
  const char* name;
  const void* extra;
  uint64_t reserved[2];
} vorn_stream_spec;

typedef struct vorn_header_info {
  uint64_t magic;
  uint32_t version_major;
  uint32_t version_minor;
  uint64_t session_id;
  uint32_t slots;
  uint32_t frame_bytes_cap;
  uint32_t reader_slots;
  uint32_t control_per_reader;
  uint64_t frame_seq;
  uint32_t readers_connected;
  uint32_t reserved[7];
} vorn_header_info;

typedef struct vorn_reader_info {
  uint64_t reader_id;
  uint64_t heartbeat; /* vorn_now_ns() at the reader's last sign of life */
  uint64_t last_frame_seen;
  uint32_t in_use;
  uint32_t reserved[3];
} vorn_reader_info;

/* What identifies a frame's bytes in its slot, for vorn_client_frame_intact. */
typedef struct vorn_frame_stamp {
  uint64_t session_id;
  uint64_t frame_id;
  uint64_t write_seq;
  uint32_t slot;
  uint32_t checksum;
  uint32_t payload_bytes;
  uint32_t reserved;
} vorn_frame_stamp;

/* The frame a read returned; its streams are had by index through
 * vorn_client_frame_stream until the next read. */
typedef struct vorn_frame_info {
  uint64_t frame_id;
  double sim_time;
  uint32_t payload_bytes;
  uint32_t stream_count;
  vorn_frame_stamp stamp;
  uint64_t reserved[4];
} vorn_frame_info;

/* One stream of a read frame as an array: elem_count rows of components
 * elements of dtype, itemsize bytes each, at data. A record whose type or
 * sizes the directory does not describe reads as bytes (dtype VORN_DTYPE_U8,
 * elem_count = bytes, components = 1); directory_dtype then still says what
 * the directory declared (0 when the stream is not in it). name points into
 * the client's directory cache, or is "stream_<id>". */
typedef struct vorn_stream_view {
  const void* data;
  uint64_t bytes;
  uint64_t elem_count;
  uint32_t components;
  uint32_t dtype;
  uint32_t itemsize;
  uint32_t stream_id;
  uint32_t record_elem_count; /* the count the producer wrote in the record */
  uint32_t directory_dtype;
  const char* name;
  uint64_t reserved[4];
} vorn_stream_view;

/* A drained control message; data stays valid until the next poll. */
typedef struct vorn_control_message {
  uint64_t reader_id;
  uint32_t type;
  uint32_t reserved;
  const void* data;
  uint64_t size;
} vorn_control_message;

/* ---- Producer ----------------------------------------------------------- */

typedef struct vorn_server vorn_server;
/* A frame: 0 is never one. It may be written and published (again) until a
 * newer frame is begun in its slot (VORN_ERR_FRAME_HANDLE_SUPERSEDED) or the
 * server lets its region go (VORN_ERR_STALE_FRAME_HANDLE). */
typedef uint64_t vorn_frame;

#define VORN_MAX_POLL 65536

VORN_API vorn_server* vorn_server_new(void);
VORN_API void vorn_server_free(vorn_server* server);

/* Creates the region called name (replacing an orphan left by a dead
 * producer) with the streams' directory; config may be null for defaults. */
VORN_API vorn_status vorn_server_create(vorn_server* server, const char* name,
                                        const vorn_region_config* config,
                                        const vorn_stream_spec* streams, uint32_t stream_count);
/* Who besides its owner may open the regions this server creates from now
 * on: the members of the group called group, or nobody when group is null or
 * empty (the default). vorn_server_create refuses a group that does not exist
 * (VORN_ERR_GROUP_UNKNOWN) or that this process is not a member of
 * (VORN_ERR_GROUP_NOT_JOINED). docs/security.md tells what members can do. */
VORN_API vorn_status vorn_server_set_group(vorn_server* server, const char* group);
/* Lets go of the region; later frame calls get VORN_ERR_NO_REGION. */
VORN_API vorn_status vorn_server_close(vorn_server* server);
VORN_API vorn_status vorn_server_header(const vorn_server* server, vorn_header_info* out);

/* A server is its creating process's: in a forked child every call that
 * writes to the region or drains it (begin_frame, append, reserve, publish,
 * poll_control, reap_stale_readers) is refused with
 * VORN_ERR_SERVER_OF_ANOTHER_PROCESS, and the parent's region, name and
 * producer lock are left to the parent. The child may create a region of its
 * own. */
VORN_API vorn_status vorn_server_begin_frame(vorn_server* server, vorn_frame* out);
/* Copies size bytes of a stream of the directory into a record of the frame:
 * VORN_ERR_STREAM_NOT_IN_DIRECTORY for an id the directory lacks, and
 * VORN_ERR_PARTIAL_ELEMENTS for a size that is not a whole number of the
 * stream's elements, as a publication of Python's Server.publish. */
VORN_API vorn_status vorn_server_append(vorn_server* server, vorn_frame frame, uint32_t stream_id,
                                        const void* data, uint64_t size, uint32_t elem_count);
/* Adds a record of size bytes and gives where to write them before the frame
 * is published. */
VORN_API vorn_status vorn_server_reserve(vorn_server* server, vorn_frame frame, uint32_t stream_id,
                                         uint64_t size, uint32_t elem_count, void** out);
/* As vorn_server_reserve, for count elements of dtype: refused with
 * VORN_ERR_BUFFER_TYPE_MISMATCH unless the directory's stream has that dtype,
 * and with VORN_ERR_SIZE_OVERFLOW when count elements overflow a 64-bit
 * size. */
VORN_API vorn_status vorn_server_reserve_elements(vorn_server* server, vorn_frame frame,
                                                  uint32_t stream_id, uint32_t dtype,
                                                  uint64_t count, uint32_t elem_count, void** out);
VORN_API vorn_status vorn_server_publish(vorn_server* server, vorn_frame frame, double sim_time);

/* Drains at most capacity (at most VORN_MAX_POLL) messages into out. */
VORN_API vorn_status vorn_server_poll_control(vorn_server* server, vorn_control_message* out,
                                              uint32_t capacity, uint32_t* count);
/* Fills at most capacity entries; *count is the number of reader slots, which
 * may exceed capacity. */
VORN_API vorn_status vorn_server_readers(const vorn_server* server, vorn_reader_info* out,
                                         uint32_t capacity, uint32_t* count);
/* Frees the slots of readers whose heartbeat is older than now_ns - timeout_ns. */
VORN_API vorn_status vorn_server_reap_stale_readers(vorn_server* server, uint64_t now_ns,
                                                    uint64_t timeout_ns, uint32_t* reaped);

/* ---- Consumer ----------------------------------------------------------- */

typedef struct vorn_client vorn_client;

#define VORN_WAIT_FOREVER UINT64_MAX

VORN_API vorn_client* vorn_client_new(void);
VORN_API void vorn_client_free(vorn_client* client);

VORN_API vorn_status vorn_client_open(vorn_client* client, const char* name);
VORN_API vorn_status vorn_client_close(vorn_client* client);
VORN_API vorn_status vorn_client_header(const vorn_client* client, vorn_header_info* out);
/* *alive is 1 while some process holds the region as its producer. */
VORN_API vorn_status vorn_client_producer_alive(const vorn_client* client, int* alive);

VORN_API vorn_status vorn_client_refresh_streams(vorn_client* client);
VORN_API vorn_status vorn_client_stream_count(vorn_client* client, uint32_t* count);
VORN_API vorn_status vorn_client_stream_info(vorn_client* client, uint32_t index,
                                             vorn_stream_spec* out);

/* The newest whole frame, checked by its slot's write sequence (or by its
 * checksum where the producer keeps none). VORN_ERR_NO_FRAME when none is.
 * The streams are described by the directory of the creation the frame
 * belongs to: when the region was created anew since the directory was
 * loaded, it is loaded again first (counted by vorn_client_directory_reloads),
 * and VORN_ERR_DIRECTORY_UNSETTLED when no whole directory of that creation
 * can be had. */
VORN_API vorn_status vorn_client_read_frame(vorn_client* client, vorn_frame_info* out);
/* Waits at most timeout_ns (VORN_WAIT_FOREVER: no limit) for a frame newer
 * than the last one any read of this client returned. */
VORN_API vorn_status vorn_client_wait_frame(vorn_client* client, uint64_t timeout_ns,
                                            vorn_frame_info* out);
/* How many times a read loaded the stream directory again because the frame
 * belonged to another creation of the region than the cached directory. */
VORN_API vorn_status vorn_client_directory_reloads(const vorn_client* client, uint64_t* reloads);
/* Stream index of the frame the last read returned. */
VORN_API vorn_status vorn_client_frame_stream(vorn_client* client, uint32_t index,
                                              vorn_stream_view* out);
/* *intact is 1 when the stamped frame's bytes are still exactly as read. */
VORN_API vorn_status vorn_client_frame_intact(const vorn_client* client,
                                              const vorn_frame_stamp* stamp, int* intact);

VORN_API vorn_status vorn_client_send_control(vorn_client* client, uint32_t type, const void* data,
                                              uint64_t size);

/* ---- Inspector ---------------------------------------------------------- */

typedef struct vorn_inspector vorn_inspector;

VORN_API vorn_inspector* vorn_inspector_new(void);
VORN_API void vorn_inspector_free(vorn_inspector* inspector);

VORN_API vorn_status vorn_inspector_open(vorn_inspector* inspector, const char* name);
VORN_API vorn_status vorn_inspector_close(vorn_inspector* inspector);
VORN_API vorn_status vorn_inspector_header(const vorn_inspector* inspector, vorn_header_info* out);
/* Reads the directory afresh; the streams stay readable by index until the
 * next refresh or close. */
VORN_API vorn_status vorn_inspector_refresh_streams(vorn_inspector* inspector, uint32_t* count);
VORN_API vorn_status vorn_inspector_stream_info(const vorn_inspector* inspector, uint32_t index,
                                                vorn_stream_spec* out);
VORN_API vorn_status vorn_inspector_readers(const vorn_inspector* inspector, vorn_reader_info* out,
                                            uint32_t capacity, uint32_t* count);

#ifdef __cplusplus
}
#endif

#endif /* VORN_VORN_H */
