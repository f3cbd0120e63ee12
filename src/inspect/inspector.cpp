/*
 * Opens a region by name and reads its header, stream directory, reader slots and producer
 * identity on demand, without writing to it. open first drops any earlier mapping, then records
 * the outcome in last_error_. Each report builds a fresh view of the mapping at the time of the
 * call and keeps nothing between calls.
 */
#include "inspect/inspector.h"

#include "platform/producer_lock.h"
#include "region/atomic_field.h"
#include "region/region_open.h"
#include "region/trust_anchor.h"

namespace vorn {

bool Inspector::open(std::string_view name) {
  close();
  // The name is kept even when opening fails, and producer_alive checks the lock under it.
  name_ = name;
  return last_error_.take(open_region(mapping_, name), name);
}

// is_open is tested first, so a closed inspector never queries the lock.
bool Inspector::producer_alive() const { return is_open() && ProducerLock::held(mapping_, name_); }

std::optional<HeaderReport> Inspector::header_report() const {
  const RegionHeader* header = view_of(mapping_).header();
  if (header == nullptr) return std::nullopt;
  return read_header_report(*header);
}

std::vector<StreamSpec> Inspector::streams() const {
  const StaticArea area = static_area(view_of(mapping_));
  if (area.data == nullptr) return {};
  return walk_stream_descriptors(area.data, area.length);
}

std::vector<ReaderInfo> Inspector::readers() const {
  if (!is_open()) return {};
  return read_reader_slots(view_of(mapping_));
}

std::optional<InspectionSummary> Inspector::summary() const {
  const RegionHeader* header = view_of(mapping_).header();
  if (header == nullptr) return std::nullopt;
  InspectionSummary summary;
  summary.session_id = load_relaxed(header->session_id);
  summary.static_gen = load_relaxed(header->static_gen);
  summary.frame_seq = load_relaxed(header->frame_seq);
  summary.readers_connected = load_relaxed(header->readers_connected);
  return summary;
}

std::uint32_t Inspector::producer_pid() const {
  const RegionHeader* header = view_of(mapping_).header();
  // A missing header gives 0, the same value documented for a base-format producer.
  return header == nullptr ? 0 : trust_anchor(*header);
}

}  // namespace vorn
