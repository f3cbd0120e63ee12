/*
 * Refuses an empty region name first, then any name that breaks a platform rule, and otherwise
 * succeeds.
 */
#include "region/region_name.h"

#include "platform/region_name.h"

namespace vorn {

Error check_region_name(std::string_view name) {
  if (name.empty()) return fail(ErrorCode::kRegionNameEmpty);
  if (const auto rule = broken_name_rule(name)) return name_refused(*rule, name);
  return {};
}

}  // namespace vorn
