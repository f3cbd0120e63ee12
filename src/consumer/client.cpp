// Client connection: open, close, and the reader slot it holds.
#include "consumer/client.h"

#include "platform/process_identity.h"
#include "platform/producer_lock.h"
#include "region/layout.h"
#include "region/region_open.h"

namespace vorn {

// Any previous connection is dropped first; if open_region fails, last_error_ takes the error with
// the name and nothing is claimed.
bool Client::open(std::string_view name) {
  disconnect();
  if (!last_error_.take(open_region(mapping_, name), name)) return false;
  connect(name);
  return true;
}

bool Client::open_sharing(const SharedMapping& mapping, std::string_view name) {
  disconnect();
  // Maps no region by name: it reuses a view of the given mapping. A null base returns false and
  // leaves last_error_ untouched.
  mapping_.share_view_of(mapping);
  if (mapping_.base() == nullptr) return false;
  last_error_.clear();
  connect(name);
  return true;
}

void Client::connect(std::string_view name) {
  name_ = name;
  // Without a channel a wait still sleeps in bounded slices.
  wake_.open(name);
  claim_reader_slot(view_of(mapping_), claim_);
  // Stamping the process id lets holds_claim tell whether this claim belongs to the current
  // process.
  claim_pid_ = current_process_id();
  static_loaded_ = refresh_static();
}

void Client::close() {
  disconnect();
  static_loaded_ = false;
}

void Client::disconnect() {
  // Releases the slot only when this process made the claim; holds_claim drops a claim from any
  // other process without releasing it.
  if (holds_claim()) release_reader_slot(view_of(mapping_), claim_);
  claim_ = ReaderClaim{};
  mapping_.release();
  name_.clear();
  wake_.close();
}

bool Client::explain_no_frame() {
  const RegionHeader* header = view_of(mapping_).header();
  if (header == nullptr) return last_error_.set(fail(ErrorCode::kClientNotOpen));
  // A producer that restarted in a smaller geometry reused this memory; one
  // whose header no longer describes the view is not this client's region.
  const std::optional<std::uint64_t> described = region_size_of(*header);
  // A header that fails its identity check, or that describes more bytes than this view maps,
  // counts as a recreated region.
  if (!header_identity_ok(*header) || !described || *described > mapping_.size()) {
    return last_error_.set(fail(ErrorCode::kRegionRecreated), name_);
  }
  if (!producer_alive()) return last_error_.set(fail(ErrorCode::kProducerGone), name_);
  // No cause was found, so the error is cleared and the result is still false.
  last_error_.clear();
  return false;
}

bool Client::producer_alive() const { return is_open() && ProducerLock::held(mapping_, name_); }

bool Client::holds_claim() {
  if (claim_.index == kNoReaderIndex) return false;
  if (claim_pid_ == current_process_id()) return true;
  claim_ = ReaderClaim{};
  return false;
}

std::optional<HeaderReport> Client::header_report() const {
  const RegionHeader* header = view_of(mapping_).header();
  if (header == nullptr) return std::nullopt;
  return read_header_report(*header);
}

bool Client::send_control(std::uint32_t type, const void* data, std::uint64_t length) {
  // Called for its side effect: it drops a claim from another process before enqueue_control uses
  // claim_. Afterwards claim_pid_ is restamped, so claim_ counts as this process's claim.
  holds_claim();
  const Error error = enqueue_control(view_of(mapping_), claim_, type, data, length);
  claim_pid_ = current_process_id();
  return last_error_.take(error);
}

}  // namespace vorn
