/*
 * Exposes the consumer Client to Python as vorn_core.Client. Each Python object wraps a PyClient
 * that holds the native client and two frame builders: FrameDicts makes new dicts, and
 * ReusedFrames updates a caller's dict in place. Both are handed the client on every call. The
 * frame readers are raw CPython method entries that look up the wrapped instance, run inside
 * translate_errors and return a new reference. The other methods are pybind11 lambdas that forward
 * to Client. Timeouts arrive as seconds and become nanoseconds, and last_error is exposed together
 * with the code ranges it can carry.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>

#include "consumer/client.h"
#include "module/bindings.h"
#include "module/frame_dict.h"
#include "module/last_error_property.h"
#include "module/native_method.h"
#include "module/ranged_int.h"
#include "module/reports.h"
#include "module/reused_frame.h"

namespace py = pybind11;

namespace vorn::module {

namespace {

// Bundles the native client with the builders that each frame method passes it to.
struct PyClient {
  Client client;
  FrameDicts frames;
  ReusedFrames reused;
};

// One body serves every no-argument frame reader. Read is a FrameDicts member fixed at compile
// time, so get_latest_frame and read_frame differ only in the pointer instantiated. release()
// gives the result's reference to CPython, which owns it from then on.
template <py::object (FrameDicts::*Read)(Client&)>
PyObject* frame_method(PyObject* self, PyObject*) {
  return translate_errors([&]() -> PyObject* {
    PyClient* client = bound_instance<PyClient>(self);
    if (client == nullptr) return nullptr;
    return (client->frames.*Read)(client->client).release().ptr();
  });
}

PyMethodDef get_latest_frame_method = {
    "get_latest_frame", frame_method<&FrameDicts::read_latest>, METH_NOARGS,
    "get_latest_frame(self: vorn_core.Client) -> object\n\n"
    "Get latest frame as dict with stream data as memoryview objects.\n"
    "Returns None if no frame available or validation failed.\n"
    "Frame dict contains '__metadata__' key and stream names as keys.\n"
    "Each stream value is a dict with 'data' (memoryview), 'elem_count', 'bytes'.\n"};

PyMethodDef read_frame_method = {
    "read_frame", frame_method<&FrameDicts::read_frame>, METH_NOARGS,
    "read_frame(self: vorn_core.Client) -> object\n\n"
    "The newest frame, checked in O(1) by the slot's write sequence, with typed views.\n"
    "Returns None if no frame is available or the slot changed while it was read.\n"
    "A region whose producer keeps no write sequence is checked by its checksum.\n"
    "The dict is get_latest_frame's, with '__metadata__' also holding 'slot', 'write_seq',\n"
    "'checksum' and 'session_id', and each 'data' a memoryview of the stream's element type\n"
    "and shape (elem_count, components) or (elem_count,), or of bytes where the directory\n"
    "does not describe the record. The directory is the one of the frame's creation: a region\n"
    "created anew has its directory loaded again first (counted by directory_reloads), and\n"
    "None comes with last_error set when no whole directory of that creation can be had.\n"};

// Under METH_O, frame is the single positional argument, borrowed from CPython. The bool from
// read_into becomes a new Python bool reference.
PyObject* read_frame_into(PyObject* self, PyObject* frame) {
  return translate_errors([&]() -> PyObject* {
    PyClient* client = bound_instance<PyClient>(self);
    if (client == nullptr) return nullptr;
    return py::bool_(client->reused.read_into(client->client, frame)).release().ptr();
  });
}

PyMethodDef read_frame_into_method = {
    "read_frame_into", read_frame_into, METH_O,
    "read_frame_into(self: vorn_core.Client, frame: dict, /) -> bool\n\n"
    "Read the newest frame as read_frame does, into the dict frame instead of a new one:\n"
    "its '__metadata__' and stream dicts are updated in place, streams the frame lacks are\n"
    "removed, and each 'data' view is reused whenever a record lies where one did before.\n"
    "Any frame dict kept from an earlier call with this dict changes with it.\n"
    "Returns False, leaving frame as it was, when read_frame would return None.\n"};

// None, or a number of seconds that is neither negative nor NaN; infinity and
// anything beyond the clock's range wait without limit.
std::uint64_t timeout_ns_of(std::optional<double> timeout) {
  // None means no limit at all.
  if (!timeout) return kWaitForever;
  // Written as a negated >= so that NaN fails too, since every comparison with NaN is false.
  if (!(*timeout >= 0.0)) {
    throw py::type_error("wait_frame: timeout must be None or a non-negative number of seconds");
  }
  const double nanoseconds = *timeout * 1e9;
  // 18446744073709549568.0 is 2^64 - 2048, the largest double below 2^64. Converting anything at
  // or above it to uint64 would be out of range, so such values and +infinity wait forever.
  // Example: 2e10 s gives 2e19 ns and waits forever, while 0.5 s gives 500000000 ns.
  if (nanoseconds >= 18446744073709549568.0) return kWaitForever;
  // Any fraction of a nanosecond is truncated: 1.5e-9 s becomes 1 ns, and anything under 1e-9 s
  // becomes 0.
  return static_cast<std::uint64_t>(nanoseconds);
}

py::object wait_frame(PyClient& self, std::optional<double> timeout) {
  return self.frames.wait_frame(self.client, timeout_ns_of(timeout));
}

// Same read as read_frame, with stream ids as the keys instead of names.
py::object read_frame_by_id(PyClient& self) {
  return self.frames.read_frame(self.client, StreamKeyForm::ids);
}

py::object wait_frame_by_id(PyClient& self, std::optional<double> timeout) {
  return self.frames.wait_frame(self.client, timeout_ns_of(timeout), StreamKeyForm::ids);
}

bool frame_intact(const PyClient& self, const py::object& frame) {
  // Anything frame_stamp finds no stamp in gives False without touching the client.
  const std::optional<FrameStamp> stamp = frame_stamp(frame);
  return stamp && self.client.frame_intact(*stamp);
}

bool send_control(PyClient& self, U32<argument::type> type, const py::bytes& data) {
  // The bytes object's own buffer and length are passed straight through. The Py_ssize_t size of a
  // bytes object is never negative, so widening it to uint64 keeps its value.
  return self.client.send_control(type.value, PyBytes_AS_STRING(data.ptr()),
                                  static_cast<std::uint64_t>(PyBytes_GET_SIZE(data.ptr())));
}

}  // namespace

void bind_client(py::module_& m) {
  py::class_<PyClient> client(m, "Client", "Shared memory client for consuming frames");
  client.def(py::init<>())
      .def(
          "open", [](PyClient& self, const std::string& name) { return self.client.open(name); },
          py::arg("name"), "Open shared memory region by name")
      .def(
          "close", [](PyClient& self) { self.client.close(); },
          "Close the connection and release resources")
      .def(
          "is_open", [](const PyClient& self) { return self.client.is_open(); },
          "Check if connection is open")
      .def(
          "producer_alive", [](const PyClient& self) { return self.client.producer_alive(); },
          "Whether a live producer holds the region")
      .def(
          "get_header_info",
          [](const PyClient& self) { return header_dict(self.client.header_report()); },
          "Get header information as dict")
      .def(
          "get_streams_info",
          [](PyClient& self) { return stream_list(self.client.streams_info()); },
          "Get list of available streams with metadata")
      .def(
          "get_stream_specs",
          [](PyClient& self) { return stream_spec_list(self.client.streams_info()); },
          kStreamSpecsDoc);
  // Added after the pybind11 chain ends, since a PyMethodDef entry is registered through
  // add_native_method rather than def.
  add_native_method(client, get_latest_frame_method);
  client
      .def(
          "refresh_static", [](PyClient& self) { return self.client.refresh_static(); },
          "Refresh static stream metadata")
      .def_property_readonly(
          "directory_reloads", [](const PyClient& self) { return self.client.directory_reloads(); },
          "How many times read_frame, read_frame_into or wait_frame loaded the stream directory\n"
          "again because the frame belonged to a creation of the region other than the cached\n"
          "directory's (the region was created anew under its name), or none was cached.")
      .def("send_control", &send_control, py::arg("type"), py::arg("data"),
           "Send control message to server")
      .def(
          "send_control_empty",
          [](PyClient& self, U32<argument::type> type) {
            // A null pointer with length 0 sends a message that has a type and no payload.
            return self.client.send_control(type.value, nullptr, 0);
          },
          py::arg("type"), "Send control message without data");
  add_native_method(client, read_frame_method);
  add_native_method(client, read_frame_into_method);
  client
      .def("wait_frame", &wait_frame, py::arg("timeout") = py::none(),
           "Wait for a frame newer than the last one this client returned, and return it as\n"
           "read_frame does. Returns None when timeout seconds pass first (None: no limit).\n"
           "Sleeps in the kernel with the interpreter lock released; the producer wakes it on\n"
           "publication, and it looks again at least every 2 ms when the producer does not\n"
           "wake waiters (50 ms when it does). Ctrl-C raises KeyboardInterrupt.")
      .def("frame_intact", &frame_intact, py::arg("frame"),
           "Whether a frame from read_frame or wait_frame is still exactly as it was read:\n"
           "its slot was neither changed nor published again since. O(1) by the write sequence;\n"
           "a frame read by its checksum (write_seq 0) is checked by recomputing the checksum.\n"
           "False for any other value, including a get_latest_frame dict, which carries no stamp.")
      .def("read_frame_by_id", &read_frame_by_id,
           "read_frame, with each stream under its stream id (an int) instead of its name: every\n"
           "record of the frame keeps the id its producer gave it, named in the directory or not.")
      .def("wait_frame_by_id", &wait_frame_by_id, py::arg("timeout") = py::none(),
           "wait_frame, with each stream under its stream id (an int) as read_frame_by_id gives "
           "it.");
  // Each pair is a first and last code, in the form catalogue_listing takes. 40 to 67 spans both
  // the opening codes (40 to 46) and the control-message codes (60 to 67), with no codes in
  // between. The single-code pair covers only kDirectoryUnsettled.
  add_last_error(client,
                 [](const PyClient& self) -> const LastError& { return self.client.last_error(); },
                 {{ErrorCode::kRegionNameEmpty, ErrorCode::kRegionNameRefused},
                  {ErrorCode::kRegionNotFound, ErrorCode::kNoReaderSlots},
                  {ErrorCode::kDirectoryUnsettled, ErrorCode::kDirectoryUnsettled}});
}

}  // namespace vorn::module
