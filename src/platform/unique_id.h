// Ids for region incarnations (session_id) and for readers (reader_id).
#pragma once

#include <cstdint>

namespace vorn {

// The clock reading mixed with the calling thread's id and the address of a
// local of this call. Nothing guarantees uniqueness; collisions need the same
// nanosecond, thread id and stack address.
std::uint64_t make_unique_id();

}  // namespace vorn
