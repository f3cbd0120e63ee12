// A read-only observer of a region: reports its header, streams and reader
// slots, and writes nothing into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "region/layout.h"
#include "region/reader_slots.h"
#include "region/records.h"
#include "region/shared_mapping.h"

namespace vorn {

// The header values of a combined report. Each is read on its own: the report
// is not a consistent snapshot of a region that changes meanwhile.
struct InspectionSummary {
  std::uint64_t session_id = 0;
  std::uint32_t static_gen = 0;
  std::uint64_t frame_seq = 0;
  std::uint32_t readers_connected = 0;
};

class Inspector {
 public:
  bool open(std::string_view name);
  void close() { mapping_.release(); }
  bool is_open() const { return mapping_.base() != nullptr; }

  // Empty results when closed. Areas the header places outside the mapped view
  // are reported as empty.
  std::optional<HeaderReport> header_report() const;
  std::vector<StreamSpec> streams() const;
  std::vector<ReaderInfo> readers() const;
  std::optional<InspectionSummary> summary() const;

 private:
  SharedMapping mapping_;
};

}  // namespace vorn
