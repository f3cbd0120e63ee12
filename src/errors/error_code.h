// Why a call failed: one code per reason, with its sentence in catalogue.cpp.
//
// Codes are stable: a reason keeps its number and its id for good, and new
// reasons take new numbers, so a code read by another program (a C caller, a
// log) always means the same thing.
#pragma once

#include <cstdint>

namespace vorn {

// Which of the platform's rules a refused region name breaks: the first
// number of a kRegionNameRefused error, the second being the name's length.
enum class NameRule : std::uint8_t {
  kHoldsSlash = 1,
  kIsAPath = 2,
  kTooLong = 3,
  kHoldsNul = 4,
  kNamesADirectory = 5,
  kOnlySlashes = 6,
};

enum class ErrorCode : std::uint16_t {
  kNone = 0,

  // Creating a region.
  kRegionNameEmpty = 1,
  kRegionNameRefused = 2,
  kZeroSlots = 3,
  kZeroFrameBytesCap = 4,
  kControlRingTooSmall = 5,
  kDirectoryTooLarge = 6,
  kRegionTooLarge = 7,
  kRegionNotCreated = 8,
  kRegionHeld = 9,
  kDuplicateStreamId = 10,
  kDuplicateStreamName = 11,
  kGroupUnknown = 12,
  kGroupNotJoined = 13,
  kGroupNotApplied = 14,
  kRegionInUseSmaller = 15,

  // Building and publishing frames.
  kNoRegion = 20,
  kNotAFrameHandle = 21,
  kStaleFrameHandle = 22,
  kHandleWithoutRegion = 23,
  kRecordDoesNotFit = 24,
  kFrameHandleSuperseded = 25,
  kStreamNotInDirectory = 26,
  kPartialElements = 27,
  kServerOfAnotherProcess = 28,
  kBufferTypeMismatch = 29,
  kSizeOverflow = 30,

  // Opening a region.
  kRegionNotFound = 40,
  kNotARegion = 41,
  kRegionGeometryBad = 42,
  kRegionTruncated = 43,
  kRegionOrphaned = 44,
  kRegionRecreated = 45,
  kProducerGone = 46,

  // Sending control messages.
  kClientNotOpen = 60,
  kNoControlRings = 61,
  kReaderSlotsFull = 62,
  kControlMessageTooLong = 63,
  kControlRingFull = 64,
  kControlRingCorrupt = 65,
  kControlRingOutsideRegion = 66,
  kNoReaderSlots = 67,

  // Calls of the native library's C and C++ interfaces.
  kNullArgument = 80,
  kPollLimit = 81,
  kInspectorNotOpen = 82,
  kUnknownFrame = 83,
  kNoFrame = 84,
  kWaitTimedOut = 85,
  kNoFrameRead = 86,
  kIndexOutOfRange = 87,
  kDirectoryUnreadable = 88,
  kOutOfMemory = 89,
  kNameHoldsNul = 90,

  // Reading frames.
  kDirectoryUnsettled = 100,
};

}  // namespace vorn
