#include "region/region_name.h"

#include "platform/region_name.h"

namespace vorn {

Error check_region_name(std::string_view name) {
  if (name.empty()) return fail(ErrorCode::kRegionNameEmpty);
  if (!region_name_acceptable(name)) return fail(ErrorCode::kRegionNameRefused);
  return {};
}

}  // namespace vorn
