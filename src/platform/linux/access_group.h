// Linux part of sharing a region with a group (platform/access_group.h).
#pragma once

#include <sys/types.h>

namespace vorn {

// The mode of a region of its owner alone.
inline constexpr mode_t kOwnerOnly = 0600;
// The mode of a region shared with a group: its owner and the group read and
// write, others nothing, no special bits.
inline constexpr mode_t kGroupShared = 0660;

// Whether gid is this process's effective group or one of its supplementary
// groups.
bool in_own_groups(gid_t gid);

}  // namespace vorn
