/*
 * Opens a named region in two passes: it maps just the header, checks its identity and derives the
 * region size from it, then remaps that whole size and checks identity again. open_steps stops at
 * the first refusal, and open_region releases the mapping on any error.
 */
#include "region/region_open.h"

#include "platform/region_state.h"
#include "region/layout.h"
#include "region/region_name.h"

namespace vorn {

namespace {

Error open_steps(SharedMapping& mapping, std::string_view name) {
  if (const Error refused = check_region_name(name); !refused.ok()) return refused;
  if (!mapping.open(name, sizeof(RegionHeader))) {
    // When the header cannot be mapped, a name the platform reports as an orphaned region gives
    // kRegionOrphaned, and anything else gives kRegionNotFound.
    return region_state(name, looks_like_a_region).presence == RegionPresence::kOrphaned
               ? fail(ErrorCode::kRegionOrphaned)
               : fail(ErrorCode::kRegionNotFound);
  }
  const auto identity_ok = [&mapping] {
    const RegionHeader* header = view_of(mapping).header();
    return header != nullptr && header_identity_ok(*header);
  };
  if (!identity_ok()) return fail(ErrorCode::kNotARegion);
  const std::optional<std::uint64_t> size = region_size_of(*view_of(mapping).header());
  if (!size) return fail(ErrorCode::kRegionGeometryBad);
  if (!mapping.remap(*size)) return fail(ErrorCode::kRegionTruncated, *size);
  // Another creator may have rewritten the header between the two views.
  if (!identity_ok()) return fail(ErrorCode::kNotARegion);
  return {};
}

}  // namespace

Error open_region(SharedMapping& mapping, std::string_view name) {
  const Error error = open_steps(mapping, name);
  if (!error.ok()) mapping.release();
  return error;
}

}  // namespace vorn
