// Who besides its creator may use a region: nobody (the default), or the
// members of one named group of users.
//
// The group is the whole trust boundary (docs/security.md): each member may
// read and write every byte of the region, and nobody outside it gets
// anything. Only the creator's own user ever creates over a region; a member
// of another user only opens it.
//
// On Linux the region's file gets that group and mode 0660 exactly, and an
// opener of another user accepts a file only in exactly that state, with a
// group of its own (platform/linux/name_hold.cpp). On Windows the mapping
// gets a security descriptor whose access list grants full access to its
// owner and to the group's SID and to nobody else.
#pragma once

#include <string_view>

#include "platform/shared_mapping.h"

namespace vorn {

enum class GroupCheck {
  kUsable,     // the group exists and this process is one of its members
  kUnknown,    // the system knows no group of that name
  kNotMember,  // this process is not a member, so it must not hand the region to it
};

// Whether this process may share a region with the group called group.
GroupCheck check_access_group(std::string_view group);

// Gives the region that mapping holds to group, or to its owner alone when
// group is empty. False when the mapping holds nothing or the system refuses.
bool apply_access_group(const SharedMapping& mapping, std::string_view group);

}  // namespace vorn
