// Control intake and reader supervision: the server's side of the reader slots
// and control rings. The ordering rules live with the slot and ring operations.
#include "producer/server.h"

namespace vorn {

std::vector<ControlMessage> Server::poll_control(std::uint32_t max_messages) {
  std::vector<ControlMessage> messages;
  if (header_ == nullptr || !in_creating_process()) return messages;
  drain_control(view_of(mapping_), max_messages, messages);
  last_error_.clear();
  return messages;
}

// The slots as this server laid them out: a client may have rewritten the
// header's count and stride.
ReaderSlotArea Server::own_reader_slots() const {
  return {readers_offset_, kReaderStride, reader_slots_};
}

std::vector<ReaderInfo> Server::snapshot_readers() const {
  if (header_ == nullptr) return {};
  return read_reader_slots(view_of(mapping_), own_reader_slots());
}

std::uint32_t Server::reap_stale_readers(std::uint64_t now_ticks, std::uint64_t timeout_ticks) {
  if (header_ == nullptr) return 0;
  if (!in_creating_process()) return 0;
  last_error_.clear();
  return reap_stale_reader_slots(view_of(mapping_), own_reader_slots(), now_ticks, timeout_ticks);
}

}  // namespace vorn
