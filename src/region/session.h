// Reader side of "session changing", "session written" and "directory
// written"; see region/PROTOCOL.md, "Sessions".
//
// A creation zeroes the header's session_id before it changes anything and
// stores the new id last, so a non-zero session_id that reads the same before
// and after a read means that the read saw one whole creation and nothing of
// the next. The directory's generation is checked with it: a base-format
// creator stores its session early, and only static_gen then tells a finished
// directory from one being written.
#pragma once

#include <cstdint>

#include "region/atomic_field.h"
#include "region/region_header.h"

namespace vorn {

// The session of the creation a read belongs to; 0 while a creation is under
// way, when there is nothing to read.
inline std::uint64_t session_begin(const RegionHeader& header) {
  return load_acquire(header.session_id);  // sync: session written
}

// True when the reads since session_begin returned `begun` may have seen
// another creation's bytes, and must be discarded.
inline bool session_retry(const RegionHeader& header, std::uint64_t begun) {
  fence_acquire();  // sync: session changing
  return load_relaxed(header.session_id) != begun;
}

// Which directory a copy of it was taken from.
struct DirectoryStamp {
  std::uint64_t session_id = 0;
  std::uint32_t generation = 0;

  // False while a creation is under way: there is no directory to copy.
  bool ready() const { return session_id != 0; }
};

inline DirectoryStamp directory_begin(const RegionHeader& header) {
  DirectoryStamp stamp;
  stamp.session_id = session_begin(header);
  stamp.generation = load_acquire(header.static_gen);  // sync: directory written
  return stamp;
}

// True when the directory copied since directory_begin may not be the whole
// directory of the creation `begun` names.
inline bool directory_retry(const RegionHeader& header, const DirectoryStamp& begun) {
  if (session_retry(header, begun.session_id)) return true;
  return load_relaxed(header.static_gen) != begun.generation;
}

}  // namespace vorn
