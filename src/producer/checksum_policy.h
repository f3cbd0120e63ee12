// Whether a publication hashes its payload: always, never, or (in a region
// created with automatic checksums) only while some reader may need it.
//
// The automatic rule and its ordering are explained once in
// region/PROTOCOL.md, "Checksums on demand". In short, a publication hashes
// when its payload is small enough that the pass costs less than looking at
// the reader slots; when some held reader slot lacks a valid write sequence
// mark (a reader of the base format, or one of ours still claiming); when
// every reader slot is held, or there are none, since a reader opening then
// finds no slot and stays unseen; and at least once every kUnseenReaderPeriodNs,
// so that a reader holding no slot still meets a checksummed frame now and then.
#pragma once

#include <cstdint>

#include "region/reader_slots.h"
#include "region/region_view.h"

namespace vorn {

enum class ChecksumMode : std::uint8_t {
  kAlways,  // every publication is hashed: the base format
  kNever,   // none is; the region is marked so that readers use the write sequence
  kAuto,    // hashed while some reader may need it
};

// The features bits a region of this mode is created with.
std::uint32_t checksum_features(ChecksumMode mode);

class ChecksumPolicy {
 public:
  // A payload below this many bytes is hashed in less time than the reader
  // slots take to scan when a few of their cache lines sit with other cores.
  static constexpr std::uint32_t kAlwaysHashBytes = 1024;
  static constexpr std::uint64_t kUnseenReaderPeriodNs = 100'000'000;

  explicit ChecksumPolicy(ChecksumMode mode = ChecksumMode::kAlways) : mode_(mode) {}

  // Whether the publication of payload_bytes bytes about to be made hashes.
  // Must be called after the publication's frame_seq increment.
  bool hash_publication(RegionView region, const ReaderSlotArea& readers,
                        std::uint32_t payload_bytes);

 private:
  ChecksumMode mode_;
  std::uint64_t last_hashed_ns_ = 0;
};

}  // namespace vorn
