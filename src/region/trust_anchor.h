// Reader side of "anchor set"; see region/PROTOCOL.md, "Trust anchor".
//
// The trust anchor of the region's extensions: the header's producer_pid,
// which this module's producer writes before the region's name appears and a
// base-format producer writes as 0. A reader trusts features, the publication
// counter, frame_waiters and the slots' frame_number and write_seq only while
// it is non-zero, and reads the region as base format, by the checksum alone,
// otherwise.
#pragma once

#include <cstdint>

#include "region/atomic_field.h"
#include "region/region_header.h"

namespace vorn {

// The anchor as of this load: 0 when the extensions are not to be trusted.
inline std::uint32_t trust_anchor(const RegionHeader& header) {
  return load_acquire(header.producer_pid);  // sync: anchor set
}

// The features a reader may act on: none where the anchor is 0.
inline std::uint32_t trusted_features(const RegionHeader& header, std::uint32_t anchor) {
  return anchor == 0 ? 0 : load_relaxed(header.features);
}

}  // namespace vorn
