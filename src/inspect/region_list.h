// The regions this user's processes made, found by the system's listing of
// named objects (platform/region_listing.h) and the header identity test.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/region_listing.h"

namespace vorn {

struct ListedRegion {
  NamedObject object;
  std::uint64_t session_id = 0;  // as the header held it when listed
};

// In name order. With clean, the orphans are removed (platform/region_listing.h
// says when). nullopt where the system cannot list its named objects.
std::optional<std::vector<ListedRegion>> list_regions(bool clean);

}  // namespace vorn
