#include <pybind11/pybind11.h>

#include "consumer/client.h"
#include "module/bindings.h"
#include "module/region_buffer.h"
#include "module/reports.h"

namespace py = pybind11;

namespace vorn::module {

namespace {

struct PyClient {
  Client client;
};

py::object get_latest_frame(PyClient& self) {
  LatestFrame frame;
  if (!self.client.read_latest_frame(frame)) return py::none();
  // Every view shares ownership of the mapping the entries point into, so a
  // view stays valid after the client closes, reopens or is destroyed.
  const std::shared_ptr<void> keepalive = self.client.view_keepalive();
  py::dict result;
  py::dict metadata;
  metadata["frame_id"] = frame.frame_id;
  metadata["sim_time"] = frame.sim_time;
  metadata["payload_bytes"] = frame.payload_bytes;
  metadata["tlv_count"] = frame.tlv_count;
  result["__metadata__"] = std::move(metadata);
  for (const FrameStreamEntry& entry : frame.streams) {
    py::dict stream;
    stream["data"] = region_memoryview(keepalive, entry.data, entry.bytes);
    stream["elem_count"] = entry.elem_count;
    stream["bytes"] = entry.bytes;
    result[decode_utf8(self.client.stream_key(entry.stream_id))] = std::move(stream);
  }
  return std::move(result);
}

bool send_control(PyClient& self, std::uint32_t type, const py::bytes& data) {
  return self.client.send_control(type, PyBytes_AS_STRING(data.ptr()),
                                  static_cast<std::uint64_t>(PyBytes_GET_SIZE(data.ptr())));
}

}  // namespace

void bind_client(py::module_& m) {
  py::class_<PyClient>(m, "Client", "Shared memory client for consuming frames")
      .def(py::init<>())
      .def("open", [](PyClient& self, const std::string& name) { return self.client.open(name); },
           py::arg("name"), "Open shared memory region by name")
      .def("close", [](PyClient& self) { self.client.close(); },
           "Close the connection and release resources")
      .def("is_open", [](const PyClient& self) { return self.client.is_open(); },
           "Check if connection is open")
      .def("get_header_info", [](const PyClient& self) { return header_dict(self.client.header_report()); },
           "Get header information as dict")
      .def("get_streams_info", [](PyClient& self) { return stream_list(self.client.streams_info()); },
           "Get list of available streams with metadata")
      .def("get_latest_frame", &get_latest_frame,
           "Get latest frame as dict with stream data as memoryview objects.\n"
           "Returns None if no frame available or validation failed.\n"
           "Frame dict contains '__metadata__' key and stream names as keys.\n"
           "Each stream value is a dict with 'data' (memoryview), 'elem_count', 'bytes'.")
      .def("refresh_static", [](PyClient& self) { return self.client.refresh_static(); },
           "Refresh static stream metadata")
      .def("send_control", &send_control, py::arg("type"), py::arg("data"),
           "Send control message to server")
      .def("send_control_empty",
           [](PyClient& self, std::uint32_t type) { return self.client.send_control(type, nullptr, 0); },
           py::arg("type"), "Send control message without data");
}

}  // namespace vorn::module
