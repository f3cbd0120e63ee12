// Client connection: open, close, and the reader slot it holds.
#include "consumer/client.h"

#include "region/process_identity.h"
#include "region/region_open.h"

namespace vorn {

bool Client::open(std::string_view name) {
  disconnect();
  if (!open_region(mapping_, name)) return false;
  if (claim_reader_slot(mapping_.view(), claim_)) claim_pid_ = current_process_id();
  static_loaded_ = refresh_static();
  return true;
}

void Client::close() {
  disconnect();
  static_loaded_ = false;
}

void Client::disconnect() {
  if (own_slot() != nullptr) release_reader_slot(mapping_.view(), claim_);
  claim_ = ReaderClaim{};
  mapping_.release();
}

ReaderSlot* Client::own_slot() {
  if (claim_.index == kNoReaderIndex) return nullptr;
  ReaderSlot* slot = claim_pid_ == current_process_id() ? owned_reader_slot(mapping_.view(), claim_)
                                                        : nullptr;
  if (slot == nullptr) claim_ = ReaderClaim{};
  return slot;
}

std::optional<HeaderReport> Client::header_report() const {
  const RegionHeader* header = mapping_.view().header();
  if (header == nullptr) return std::nullopt;
  return read_header_report(*header);
}

bool Client::send_control(std::uint32_t type, const void* data, std::uint64_t length) {
  own_slot();
  const bool had_slot = claim_.index != kNoReaderIndex;
  const bool sent = enqueue_control(mapping_.view(), claim_, type, data, length);
  if (!had_slot && claim_.index != kNoReaderIndex) claim_pid_ = current_process_id();
  return sent;
}

}  // namespace vorn
