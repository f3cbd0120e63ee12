// The named objects under which this system keeps regions, and who holds
// each, for tools that look for regions left behind by processes that died.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/shared_mapping.h"

namespace vorn {

struct NamedObject {
  std::string name;  // as a region name: what open and create take
  std::uint64_t size = 0;
  std::string first_bytes;             // up to kListedBytes of its start
  std::vector<std::uint32_t> holders;  // process ids holding it; empty when orphaned
  bool orphaned = false;               // nobody holds it: its holders all died
  bool removed = false;
};

inline constexpr std::size_t kListedBytes = 4096;

// The objects of this user that is_ours recognises, in name order. Finding
// out whether anybody holds one never disturbs a live holder. With
// remove_orphans, the orphans go, each only while it is still the object
// that was found unheld. nullopt where the system keeps no listing of its
// named mappings that a process may read.
std::optional<std::vector<NamedObject>> list_named_objects(SharedMapping::Recognizer is_ours,
                                                           bool remove_orphans);

}  // namespace vorn
