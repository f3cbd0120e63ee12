#include "region/region_open.h"

#include "region/layout.h"

namespace vorn {

bool open_region(SharedMapping& mapping, std::string_view name) {
  if (!mapping.open(name, sizeof(RegionHeader))) return false;
  const auto identity_ok = [&mapping] {
    const RegionHeader* header = view_of(mapping).header();
    return header != nullptr && header_identity_ok(*header);
  };
  if (identity_ok()) {
    const std::optional<std::uint64_t> size = region_size_of(*view_of(mapping).header());
    if (size && mapping.remap(*size) && identity_ok()) return true;
  }
  mapping.release();
  return false;
}

}  // namespace vorn
