/*
 * Lists the named objects that pass the region header test, optionally removing orphans. Each
 * object is paired with the session id read from a copy of its first bytes.
 */
#include "inspect/region_list.h"

#include <cstring>

#include "region/layout.h"
#include "region/region_header.h"

namespace vorn {

std::optional<std::vector<ListedRegion>> list_regions(bool clean) {
  std::optional<std::vector<NamedObject>> objects = list_named_objects(&looks_like_a_region, clean);
  if (!objects) return std::nullopt;
  std::vector<ListedRegion> regions;
  regions.reserve(objects->size());
  for (NamedObject& object : *objects) {
    RegionHeader header;
    std::memcpy(&header, object.first_bytes.data(), sizeof header);
    // The object is moved in, which leaves the entries of objects emptied.
    regions.push_back(ListedRegion{std::move(object), header.session_id});
  }
  return regions;
}

}  // namespace vorn
