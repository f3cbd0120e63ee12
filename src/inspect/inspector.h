// A read-only observer of a region: reports its header, streams and reader
// slots, and writes nothing into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/last_error.h"
#include "platform/shared_mapping.h"
#include "region/layout.h"
#include "region/reader_slots.h"
#include "region/records.h"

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
  // Records why it failed in last_error(), and clears it on success.
  bool open(std::string_view name);
  void close() { mapping_.release(); }
  bool is_open() const { return mapping_.base() != nullptr; }

  // Empty results when closed. Each report reads the header at the time of
  // the call and trusts its geometry only as far as the mapped view goes:
  // - streams: the directory must lie wholly inside the view, or the report
  //   is empty; inside it, the walk keeps the descriptors before the first
  //   record that does not fit.
  // - readers: the slots from index 0 up to the first that does not lie
  //   wholly inside the view or is misaligned for a slot, so none when the
  //   first does not fit, and never more slots than the view could hold side
  //   by side however large reader_slots is.
  // Nothing is cached between calls and nothing is written.
  std::optional<HeaderReport> header_report() const;
  std::vector<StreamSpec> streams() const;
  std::vector<ReaderInfo> readers() const;
  std::optional<InspectionSummary> summary() const;
  // The process id this module's producer stored when it created the region;
  // 0 for a region of a base-format producer, or when closed.
  std::uint32_t producer_pid() const;
  // Whether a live producer holds the region's producer lock now
  // (platform/producer_lock.h); false when closed.
  bool producer_alive() const;

  const LastError& last_error() const { return last_error_; }

 private:
  SharedMapping mapping_;
  std::string name_;
  LastError last_error_;
};

}  // namespace vorn
