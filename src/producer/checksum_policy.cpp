/*
 * Maps a checksum mode to the region feature bits it is created with, and decides per publication
 * whether the payload is hashed, reading the clock and reader slots only in automatic mode for
 * payloads of at least kAlwaysHashBytes.
 */
#include "producer/checksum_policy.h"

#include "platform/clock.h"
#include "region/region_header.h"

namespace vorn {

std::uint32_t checksum_features(ChecksumMode mode) {
  switch (mode) {
    case ChecksumMode::kNever:
      return kFeatureNoChecksum;
    case ChecksumMode::kAuto:
      return kFeatureAutoChecksum;
    case ChecksumMode::kAlways:
      break;
  }
  return 0;
}

bool ChecksumPolicy::hash_publication(RegionView region, const ReaderSlotArea& readers,
                                      std::uint32_t payload_bytes) {
  if (mode_ != ChecksumMode::kAuto) return mode_ == ChecksumMode::kAlways;
  if (payload_bytes < kAlwaysHashBytes) return true;
  const std::uint64_t now = now_ns();
  const ReaderMarks marks = scan_reader_marks(region, readers);
  const bool needed = marks.unmarked != 0 || marks.held >= readers.count ||
                      now - last_hashed_ns_ >= kUnseenReaderPeriodNs;
  // Only hashes decided here restart the period; small payloads hashed above leave last_hashed_ns_
  // unchanged.
  if (needed) last_hashed_ns_ = now;
  return needed;
}

}  // namespace vorn
