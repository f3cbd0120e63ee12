// Linux part of sharing a region with a group (platform/access_group.h).
#include "platform/linux/access_group.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/access_group.h"
#include "platform/linux/name_hold.h"

namespace vorn {

namespace {

std::optional<gid_t> group_id(std::string_view name) {
  const std::string terminated(name);
  std::vector<char> buffer(4096);
  for (int attempt = 0; attempt < 8; ++attempt) {
    group entry{};
    group* found = nullptr;
    const int rc = getgrnam_r(terminated.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return found->gr_gid;
  }
  return std::nullopt;
}

}  // namespace

bool in_own_groups(gid_t gid) {
  if (gid == getegid()) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int filled = getgroups(count, groups.data());
  for (int i = 0; i < filled; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

GroupCheck check_access_group(std::string_view group) {
  const std::optional<gid_t> gid = group_id(group);
  if (!gid) return GroupCheck::kUnknown;
  return in_own_groups(*gid) ? GroupCheck::kUsable : GroupCheck::kNotMember;
}

// The group first, then the mode, so the file is never open to a group it is
// not yet given to; going back to the owner alone takes the mode first.
bool apply_access_group(const SharedMapping& mapping, std::string_view group) {
  const NameHold* hold = mapping.name_hold();
  if (hold == nullptr || hold->fd() < 0) return false;
  if (group.empty()) {
    return fchmod(hold->fd(), kOwnerOnly) == 0 && fchown(hold->fd(), -1, getegid()) == 0;
  }
  const std::optional<gid_t> gid = group_id(group);
  return gid && fchown(hold->fd(), -1, *gid) == 0 && fchmod(hold->fd(), kGroupShared) == 0;
}

}  // namespace vorn
