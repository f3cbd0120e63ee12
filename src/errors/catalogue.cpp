/*
 * Pairs each error code with its stable id and a template sentence, and turns an Error into text.
 * error_message finds the entry by a linear scan, then expand walks the template, copying literal
 * text and handing each brace-enclosed key to append_placeholder. That helper writes the region or
 * stream name, one of the Error's four numbers, or, for {rule}, a second template from kNameRules
 * that is expanded in turn with the same Error. catalogue_listing filters the same table by code
 * ranges for documentation. The constant tables are the only state, and nothing is written after
 * start-up.
 */
#include "errors/catalogue.h"

#include <iterator>

namespace vorn {

namespace {

// Sentences start in lower case and end without a full stop, so that a caller
// can put them into a longer message of its own.
constexpr CatalogueEntry kCatalogue[] = {
    {ErrorCode::kRegionNameEmpty, "region_name_empty", "the region name is empty"},
    {ErrorCode::kRegionNameRefused, "region_name_refused",
     "region name '{name}' is not allowed on this system: {rule}"},
    {ErrorCode::kZeroSlots, "zero_slots", "slots is 0: a region needs at least one frame slot"},
    {ErrorCode::kZeroFrameBytesCap, "zero_frame_bytes_cap",
     "frame_bytes_cap is 0: frames need room for at least one record"},
    {ErrorCode::kControlRingTooSmall, "control_ring_too_small",
     "control_per_reader {0} is too small for a ring: give 0 (no rings) or at least {1}"},
    {ErrorCode::kDirectoryTooLarge, "directory_too_large",
     "the stream directory takes {0} bytes, more than static_bytes_cap {1}"},
    {ErrorCode::kRegionTooLarge, "region_too_large",
     "the region would be 4 GiB or larger (slots {0}, frame_bytes_cap {1}, reader_slots {2}, "
     "control_per_reader {3})"},
    {ErrorCode::kRegionNotCreated, "region_not_created",
     "could not create region '{name}' of {0} bytes: the system refused the memory, or a "
     "region of that name is in use and smaller"},
    {ErrorCode::kRegionInUseSmaller, "region_in_use_smaller",
     "region '{name}' is still held by processes that opened it before, at {0} bytes, and this "
     "geometry needs {1}: they must close it (a consumer then opens it again) before it can be "
     "created anew"},
    {ErrorCode::kRegionHeld, "region_held", "another producer holds region '{name}' (pid {0})"},
    {ErrorCode::kDuplicateStreamId, "duplicate_stream_id",
     "stream id {0} is given to more than one stream"},
    {ErrorCode::kDuplicateStreamName, "duplicate_stream_name",
     "stream name '{name}' is given to more than one stream"},
    {ErrorCode::kGroupUnknown, "group_unknown",
     "no group named '{name}' exists on this system to share the region with"},
    {ErrorCode::kGroupNotJoined, "group_not_joined",
     "this process is not a member of group '{name}', so it may not share a region with it"},
    {ErrorCode::kGroupNotApplied, "group_not_applied",
     "the system refused to give region '{name}' to its group"},

    {ErrorCode::kNoRegion, "no_region",
     "the server holds no region: create one first (destroy lets it go)"},
    {ErrorCode::kNotAFrameHandle, "not_a_frame_handle",
     "frame_handle is not a frame handle made by begin_frame"},
    {ErrorCode::kStaleFrameHandle, "stale_frame_handle",
     "stale frame handle: it was begun on a region this server no longer holds"},
    {ErrorCode::kHandleWithoutRegion, "handle_without_region",
     "the frame handle was begun while the server held no region"},
    {ErrorCode::kRecordDoesNotFit, "record_does_not_fit",
     "stream {0}: {1} bytes do not fit in the {2} bytes left in the frame (with its record head "
     "and padding the stream takes {3})"},
    {ErrorCode::kFrameHandleSuperseded, "frame_handle_superseded",
     "stale frame handle: frame {0} was begun in slot {1}, and a newer frame has been begun "
     "there since; only a slot's newest frame may write it"},
    {ErrorCode::kStreamNotInDirectory, "stream_not_in_directory",
     "stream {0} is not in the region's stream directory"},
    {ErrorCode::kPartialElements, "partial_elements",
     "stream {0}: {1} bytes are not a whole number of its {2}-byte elements"},
    {ErrorCode::kServerOfAnotherProcess, "server_of_another_process",
     "this server's region was created by process {0}, and process {1} may not write to it or "
     "drain it: a forked child creates a region of its own"},
    {ErrorCode::kBufferTypeMismatch, "buffer_type_mismatch",
     "stream {0}: {name} (give a buffer of its elements' type, or bytes)"},
    {ErrorCode::kSizeOverflow, "size_overflow",
     "stream {0}: {1} elements of {2} bytes are more bytes than any frame holds"},

    {ErrorCode::kRegionNotFound, "region_not_found",
     "no region named '{name}' can be opened: none exists, or it belongs to another user"},
    {ErrorCode::kNotARegion, "not_a_region",
     "'{name}' is not a region of this format (its magic, version or byte order differ)"},
    {ErrorCode::kRegionGeometryBad, "region_geometry_bad",
     "region '{name}' has a header whose sizes describe no region"},
    {ErrorCode::kRegionTruncated, "region_truncated",
     "region '{name}' is smaller than the {0} bytes its header describes"},
    {ErrorCode::kRegionOrphaned, "region_orphaned",
     "region '{name}' is orphaned: every process that held it ended without letting go, so it "
     "cannot be opened; `vorn-inspect --list --clean` removes it, and so does the next "
     "Server.create of that name"},
    {ErrorCode::kRegionRecreated, "region_recreated",
     "region '{name}' was created anew in another geometry since this client opened it: close "
     "the client and open it again"},
    {ErrorCode::kProducerGone, "producer_gone",
     "no live producer holds region '{name}': close the client and open it again once a "
     "producer has created it anew"},

    {ErrorCode::kClientNotOpen, "client_not_open",
     "the client is not open: open a region first (a failed open leaves it closed)"},
    {ErrorCode::kNoControlRings, "no_control_rings",
     "the region has no control rings (it was created with control_per_reader 0)"},
    {ErrorCode::kReaderSlotsFull, "reader_slots_full",
     "all {0} reader slots of the region are taken, so this client has no control ring"},
    {ErrorCode::kControlMessageTooLong, "control_message_too_long",
     "a control message of {0} bytes never fits: a ring takes at most {1} bytes of data"},
    {ErrorCode::kControlRingFull, "control_ring_full",
     "the control ring is full: the message takes {0} bytes and {1} are free until the "
     "producer polls"},
    {ErrorCode::kControlRingCorrupt, "control_ring_corrupt",
     "the control ring's positions are inconsistent; the producer's next poll resets it"},
    {ErrorCode::kControlRingOutsideRegion, "control_ring_outside_region",
     "this client's control ring lies outside the mapped region"},
    {ErrorCode::kNoReaderSlots, "no_reader_slots",
     "the region has no reader slots (it was created with reader_slots 0)"},

    {ErrorCode::kNullArgument, "null_argument", "{name} is null"},
    {ErrorCode::kPollLimit, "poll_limit",
     "at most {1} control messages are drained in one call, not {0}"},
    {ErrorCode::kInspectorNotOpen, "inspector_not_open", "the inspector is not open"},
    {ErrorCode::kUnknownFrame, "unknown_frame",
     "frame {0} is not one this server began, or one so old that it no longer keeps it (it "
     "keeps the last {1})"},
    {ErrorCode::kNoFrame, "no_frame", "no whole frame can be read at this moment"},
    {ErrorCode::kWaitTimedOut, "wait_timed_out", "no new frame came within {0} ns"},
    {ErrorCode::kNoFrameRead, "no_frame_read", "no read of this client has returned a frame"},
    {ErrorCode::kIndexOutOfRange, "index_out_of_range",
     "index {0} is beyond the {1} streams there are"},
    {ErrorCode::kDirectoryUnreadable, "directory_unreadable",
     "the region's stream directory could not be read whole"},
    {ErrorCode::kOutOfMemory, "out_of_memory", "the library could not allocate memory"},
    {ErrorCode::kNameHoldsNul, "name_holds_nul",
     "{name} holds a NUL byte, which would cut it short"},

    {ErrorCode::kDirectoryUnsettled, "directory_unsettled",
     "the region was created anew while the frame was read, and no whole stream directory of the "
     "frame's creation could be loaded"},
};

// What each rule of NameRule says, by its number; {1} is the name's length.
constexpr std::string_view kNameRules[] = {
    "it breaks a rule of this system",
    "on this system a region is one file in /dev/shm, so its name holds no '/' after leading "
    "ones: write 'cam-left', not 'cam/left'",
    "give the region's name, not its file's path: the region 'x' is the file /dev/shm/x",
    "it is {1} bytes long, and a name takes at most 255",
    "it holds a NUL byte, which would end it early",
    "'.' and '..' name directories, not regions",
    "it is nothing but slashes",
};

// Declared ahead because the two call each other: a {rule} key expands a name-rule sentence, which
// may itself hold {1}.
std::string expand(std::string_view sentence, const Error& error, std::string_view name);

// Appends the text for one key, the part between the braces. A key it does not know is written
// back with its braces, so such a template still prints readably.
void append_placeholder(std::string& out, std::string_view key, const Error& error,
                        std::string_view name) {
  if (key == "rule") {
    // The rule number is args[0], where name_refused stores it. NameRule starts at 1, so entry 0
    // is reached only by the fallback, which also catches 7 and above.
    const std::uint64_t rule = error.args[0];
    // Example: name_refused(NameRule::kTooLong, a 300-byte name) stores args {3, 300}, so {rule}
    // picks kNameRules[3], and its {1} reads args[1], giving "it is 300 bytes long, and a name
    // takes at most 255". No rule sentence holds {rule}, so the recursion stops after one level.
    out += expand(kNameRules[rule < std::size(kNameRules) ? rule : 0], error, name);
  } else if (key == "name") {
    // The name is appended to the output and never scanned again, so braces inside a name stay as
    // they are.
    out += name;
  } else if (key.size() == 1 && key[0] >= '0' && key[0] <= '3') {
    out += std::to_string(error.args[static_cast<std::size_t>(key[0] - '0')]);
  } else {
    out += '{';
    out += key;
    out += '}';
  }
}

}  // namespace

// The entries in the order the table lists them; kNone has no entry.
const CatalogueEntry* catalogue_begin() { return std::begin(kCatalogue); }
const CatalogueEntry* catalogue_end() { return std::end(kCatalogue); }

// The scan runs over a few dozen entries, and the first entry with the code wins. kNone and any
// number with no entry give nullptr.
const CatalogueEntry* catalogue_entry(ErrorCode code) {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// Each entry is visited once, in table order, and kept if its code lies in any range, both ends
// included. Overlapping ranges therefore never repeat a line, and an empty list gives an empty
// string. Example: {kRegionNameEmpty, kRegionNameRefused} lists codes 1 and 2.
std::string catalogue_listing(std::initializer_list<ErrorRange> ranges) {
  std::string out;
  for (const CatalogueEntry& entry : kCatalogue) {
    bool listed = false;
    for (const ErrorRange& range : ranges) {
      // Once one range matches, the || stops testing the others.
      listed = listed || (entry.code >= range.first && entry.code <= range.last);
    }
    if (!listed) continue;
    out += "- ";
    out += entry.id;
    out += ": ";
    out += entry.sentence;
    out += '\n';
  }
  return out;
}

std::string error_message(const Error& error, std::string_view name) {
  const CatalogueEntry* entry = catalogue_entry(error.code);
  // A code with no entry reads as empty for kNone and as its bare number otherwise, e.g. a code
  // value of 99 gives "error 99".
  if (entry == nullptr) {
    return error.ok() ? std::string() : "error " + std::to_string(static_cast<int>(error.code));
  }
  return expand(entry->sentence, error, name);
}

namespace {

// Scans left to right. Text before each '{' is copied, the key up to the next '}' goes to
// append_placeholder, and scanning resumes after that '}'. Keys do not nest: "{a{b}" passes "a{b"
// as the key, which is echoed back. Example: "stream {0} is not ..." with args[0] = 7 gives
// "stream 7 is not ...".
std::string expand(std::string_view sentence, const Error& error, std::string_view name) {
  std::string out;
  std::size_t at = 0;
  while (at < sentence.size()) {
    const std::size_t open = sentence.find('{', at);
    // With no '{' left, close is set to npos as well, so "no brace" and "brace never closed" both
    // take the same exit, which copies the rest unchanged.
    const std::size_t close = open == std::string_view::npos ? open : sentence.find('}', open);
    if (close == std::string_view::npos) {
      out += sentence.substr(at);
      break;
    }
    // Here open is at least at, so the length cannot wrap.
    out += sentence.substr(at, open - at);
    append_placeholder(out, sentence.substr(open + 1, close - open - 1), error, name);
    at = close + 1;
  }
  return out;
}

}  // namespace

}  // namespace vorn
