// Module functions that answer questions about regions without opening one:
// what a geometry or a record takes, whether a name is allowed, which regions
// exist.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "errors/catalogue.h"
#include "inspect/region_list.h"
#include "module/bindings.h"
#include "module/last_error_property.h"
#include "module/ranged_int.h"
#include "platform/region_name.h"
#include "region/layout.h"
#include "region/records.h"
#include "region/region_name.h"

namespace py = pybind11;

namespace vorn::module {

namespace {

// Each argument is a U32, so a negative or oversized value raises ArgumentRangeError naming that
// argument.
py::object region_size(U32<argument::slots> slots, U32<argument::reader_slots> reader_slots,
                       U32<argument::static_bytes_cap> static_bytes_cap,
                       U32<argument::frame_bytes_cap> frame_bytes_cap,
                       U32<argument::control_per_reader> control_per_reader) {
  const std::optional<Layout> layout =
      compute_layout(slots.value, reader_slots.value, static_bytes_cap.value, frame_bytes_cap.value,
                     control_per_reader.value, 0);
  // compute_layout returns no value when it refuses the geometry, and that is reported as None
  // rather than raised.
  if (!layout) return py::none();
  return py::int_(layout->region_size);
}

std::uint64_t frame_record_size(U32<argument::nbytes> nbytes) {
  // The sum is done in uint64 so nbytes near 2**32 cannot wrap. The fixed stream bytes without the
  // common header, plus the data, go to record_bytes, which gives the whole record size.
  return record_bytes(std::uint64_t{kFrameStreamFixedBytes} - sizeof(RecordHeader) + nbytes.value);
}

// An allowed name yields a code with no catalogue entry, hence None. A refused one gives the id
// and the sentence, with any non-UTF-8 bytes of the name shown as escapes.
py::object region_name_refusal(const std::string& name) {
  const Error refused = check_region_name(name);
  const CatalogueEntry* entry = catalogue_entry(refused.code);
  if (entry == nullptr) return py::none();
  return py::make_tuple(entry->id, sentence_text(error_message(refused, name)));
}

// No value from list_regions means the system keeps no listing, so None. An empty vector still
// gives an empty list.
py::object listed_regions(bool clean) {
  const std::optional<std::vector<ListedRegion>> regions = list_regions(clean);
  if (!regions) return py::none();
  py::list result;
  for (const ListedRegion& region : *regions) {
    py::list holders;
    for (const std::uint32_t pid : region.object.holders) holders.append(pid);
    py::dict entry;
    // Given as bytes because a region name need not be UTF-8.
    entry["name"] = py::bytes(region.object.name);
    entry["size"] = region.object.size;
    entry["session_id"] = region.session_id;
    entry["holders"] = std::move(holders);
    entry["orphaned"] = region.object.orphaned;
    entry["removed"] = region.object.removed;
    result.append(std::move(entry));
  }
  return std::move(result);
}

}  // namespace

void bind_region_functions(py::module_& m) {
  m.def("region_size", &region_size, py::arg("slots"), py::arg("reader_slots"),
        py::arg("static_bytes_cap"), py::arg("frame_bytes_cap"), py::arg("control_per_reader"),
        "The bytes of a whole region of this geometry, as Server.create lays it out, with a\n"
        "static area of static_bytes_cap bytes (a region created with static_bytes_cap 0 sizes\n"
        "that area to its directory instead). None when the layout refuses the geometry: the\n"
        "region would be 4 GiB or larger.");
  m.def("frame_record_size", &frame_record_size, py::arg("nbytes"),
        "The bytes a stream record of nbytes data bytes takes in a frame's payload: its head,\n"
        "the data and the padding to the next record. A frame holds records up to\n"
        "frame_bytes_cap bytes in all.");
  m.def("region_name_refusal", &region_name_refusal, py::arg("name"),
        "None when this system allows the region name; otherwise (id, reason): the catalogue\n"
        "id that open and create would report in last_error_id, and a sentence with the rule.");
  // clean defaults to false, so a plain call only reads and removes nothing.
  m.def("list_regions", &listed_regions, py::arg("clean") = false,
        "The regions of this user, in name order: per region 'name' (bytes), 'size',\n"
        "'session_id', 'holders' (the process ids holding it), 'orphaned' (nobody holds it:\n"
        "its holders all died) and 'removed'. Listing disturbs no holder. With clean=True the\n"
        "orphans are removed. None where the system keeps no listing of its named mappings\n"
        "(Windows).");
}

}  // namespace vorn::module
