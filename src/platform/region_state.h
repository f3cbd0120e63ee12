// What is under a region's name, for telling a caller why it could not be
// opened or created. A look, never a hold: the answer may be stale at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/shared_mapping.h"

namespace vorn {

enum class RegionPresence {
  kAbsent,    // nothing of that name, or nothing of this process's user
  kHeld,      // a live object of this process's user
  kOrphaned,  // an object of this process's user that nobody holds, recognised
              // by the caller as one of its own
};

struct RegionState {
  RegionPresence presence = RegionPresence::kAbsent;
  std::uint64_t size = 0;  // bytes, when held; 0 where the system does not tell
};

RegionState region_state(std::string_view name, SharedMapping::Recognizer is_ours);

}  // namespace vorn
