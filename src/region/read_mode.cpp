#include "region/read_mode.h"

#include "region/region_header.h"

namespace vorn {

ReadMode read_mode(ReadPath path, std::uint32_t anchor, std::uint32_t features,
                   std::uint64_t write_seq, std::uint32_t checksum_skipped) {
  // A base-format producer may have re-created over one of our regions and
  // left our extension words behind: only its checksum counts.
  if (anchor == 0) return ReadMode{FrameCheck::kChecksum, false};
  const bool no_checksum = (features & kFeatureNoChecksum) != 0;
  const bool unhashed =
      no_checksum || ((features & kFeatureAutoChecksum) != 0 && checksum_skipped != 0);
  const bool kept = write_seq != 0;
  if (path == ReadPath::kLatest) {
    if (!unhashed) return ReadMode{FrameCheck::kChecksum, false};
    return ReadMode{kept ? FrameCheck::kWriteSequence : FrameCheck::kRefused, false};
  }
  if (!kept) return ReadMode{no_checksum ? FrameCheck::kRefused : FrameCheck::kChecksum, false};
  return ReadMode{FrameCheck::kWriteSequence, !no_checksum};
}

}  // namespace vorn
