// Frame numbers and the slots they live in.
//
// Frame n lives in slot (n - 1) mod slots, the rule a base-format reader uses
// to find last_published's slot. Frame numbers are 32-bit and 0 means "nothing
// published", so at the wrap the number after 2^32 - 1 is not 0 but the
// smallest one that keeps the rotation: the slot after the previous frame's.
// It lies in [1, slots], so the wrap skips 0 and at most slots - 1 further
// numbers. Power-of-two slot counts divide 2^32 and rotate through the wrap as
// through any other number.
#pragma once

#include <cstdint>

namespace vorn {

inline std::uint32_t slot_of_frame_number(std::uint32_t frame_number, std::uint32_t slots) {
  return (frame_number - 1) % slots;
}

inline std::uint32_t next_frame_number(std::uint32_t previous, std::uint32_t slots) {
  const std::uint32_t next = previous + 1;
  return next != 0 ? next : previous % slots + 1;
}

}  // namespace vorn
