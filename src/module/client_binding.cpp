#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>

#include "consumer/client.h"
#include "module/bindings.h"
#include "module/frame_dict.h"
#include "module/last_error_property.h"
#include "module/ranged_int.h"
#include "module/reports.h"

namespace py = pybind11;

namespace vorn::module {

namespace {

struct PyClient {
  Client client;
  FrameDicts frames;
};

// The per-frame reads are bound as plain CPython methods: for small frames
// pybind11's generic dispatch (argument loaders, type lookups) costs about as
// much as building the frame dict itself. Their docstrings carry the same
// signature line pybind11 writes for every other method.
template <py::object (FrameDicts::*Read)(Client&)>
PyObject* frame_method(PyObject* self, PyObject*) {
  static const py::detail::type_info* const client_type =
      py::detail::get_type_info(typeid(PyClient));
  try {
    const auto holder =
        reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder(client_type, false);
    if (!holder || !holder.holder_constructed()) {
      PyErr_SetString(PyExc_TypeError, "the Client is not initialized");
      return nullptr;
    }
    auto& client = *static_cast<PyClient*>(holder.value_ptr());
    return (client.frames.*Read)(client.client).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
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
    "does not describe the record.\n"};

void add_method(py::class_<PyClient>& client, PyMethodDef& definition) {
  PyObject* method = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(client.ptr()), &definition);
  if (method == nullptr) throw py::error_already_set();
  client.attr(definition.ml_name) = py::reinterpret_steal<py::object>(method);
}

// None, or a number of seconds that is neither negative nor NaN; infinity and
// anything beyond the clock's range wait without limit.
std::uint64_t timeout_ns_of(std::optional<double> timeout) {
  if (!timeout) return kWaitForever;
  if (!(*timeout >= 0.0)) {
    throw py::type_error("wait_frame: timeout must be None or a non-negative number of seconds");
  }
  const double nanoseconds = *timeout * 1e9;
  if (nanoseconds >= 18446744073709549568.0) return kWaitForever;
  return static_cast<std::uint64_t>(nanoseconds);
}

py::object wait_frame(PyClient& self, std::optional<double> timeout) {
  return self.frames.wait_frame(self.client, timeout_ns_of(timeout));
}

bool frame_intact(const PyClient& self, const py::object& frame) {
  const std::optional<FrameStamp> stamp = frame_stamp(frame);
  return stamp && self.client.frame_intact(*stamp);
}

bool send_control(PyClient& self, U32<argument::type> type, const py::bytes& data) {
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
          "Get list of available streams with metadata");
  add_method(client, get_latest_frame_method);
  client
      .def(
          "refresh_static", [](PyClient& self) { return self.client.refresh_static(); },
          "Refresh static stream metadata")
      .def("send_control", &send_control, py::arg("type"), py::arg("data"),
           "Send control message to server")
      .def(
          "send_control_empty",
          [](PyClient& self, U32<argument::type> type) {
            return self.client.send_control(type.value, nullptr, 0);
          },
          py::arg("type"), "Send control message without data");
  add_method(client, read_frame_method);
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
           "False for any other value, including a get_latest_frame dict, which carries no stamp.");
  add_last_error(client,
                 [](const PyClient& self) -> const LastError& { return self.client.last_error(); },
                 {{ErrorCode::kRegionNameEmpty, ErrorCode::kRegionNameRefused},
                  {ErrorCode::kRegionNotFound, ErrorCode::kNoReaderSlots}});
}

}  // namespace vorn::module
