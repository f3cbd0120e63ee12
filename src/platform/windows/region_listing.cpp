// Windows part of the platform's region listing (platform/region_listing.h).
//
// File mappings live in the object manager's session namespace, which the
// documented Win32 interface offers no way to enumerate; and a mapping goes
// with its last handle, so there are no orphans to find.
#include "platform/region_listing.h"

namespace vorn {

std::optional<std::vector<NamedObject>> list_named_objects(SharedMapping::Recognizer, bool) {
  return std::nullopt;
}

}  // namespace vorn
