// Reader side of the read modes; see region/PROTOCOL.md, "Read modes".
//
// How a reader checks a frame follows from what the region and the slot
// carry: the trust anchor, the features word, the slot's write sequence and
// its checksum-skipped mark. Every reader of this module asks read_mode, so
// that the table in PROTOCOL.md has one source.
#pragma once

#include <cstdint>

namespace vorn {

enum class FrameCheck : std::uint8_t {
  kChecksum,       // the payload checksum over payload_bytes
  kWriteSequence,  // the slot's write sequence, even and unchanged across the read
  kRefused,        // nothing vouches for the slot's bytes
};

// The two read paths. get_latest_frame checks by the checksum wherever the
// producer wrote one; read_frame, wait_frame and frame_intact check by the
// write sequence wherever it is kept.
enum class ReadPath : std::uint8_t { kLatest, kSequenced };

struct ReadMode {
  FrameCheck check = FrameCheck::kChecksum;
  // Whether the path may take the frame after last_published's, published
  // early to readers of the write sequence.
  bool early_frames = false;
};

// `anchor` is the trust anchor as loaded (0: the extensions are not trusted),
// `features` the header's word, `write_seq` the slot's sequence as loaded by
// write_seq_begin and `checksum_skipped` the slot's mark, loaded after it.
ReadMode read_mode(ReadPath path, std::uint32_t anchor, std::uint32_t features,
                   std::uint64_t write_seq, std::uint32_t checksum_skipped);

}  // namespace vorn
