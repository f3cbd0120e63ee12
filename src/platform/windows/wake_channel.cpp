// Windows part of the platform's wake channel (platform/wake_channel.h).
//
// The channel's objects are the mapping "<region>#vorn-wake", whose first 8
// bytes hold the wake generation, and one manual-reset event per generation G,
// "<region>#vorn-wake-G", which lives while some waiter holds it.
//
// A waker advances the generation (a full barrier) after it has stored the
// word, and then sets the event of the generation it ended, if anyone holds
// it. A waiter takes the event of the generation it read (creating it when
// nobody holds it), and only then reads the generation again (a full barrier)
// and the word. If both are unchanged, the advance from its generation comes
// after those reads, so the waker that makes it finds the event the waiter
// holds and sets it; an event once set stays set, so a waiter that reaches its
// wait late returns at once. A waiter that finds the generation moved on
// returns without sleeping, since its event may be a fresh one that nobody
// will set.
//
// Every waiter is thus woken by the event of its own generation. A counting
// semaphore shared by all waiters lets a waiter that arrives between a
// waker's count of the waiters and its release take the permit meant for one
// that was counted, which then sleeps through the wake; per-generation events
// have no such permits to take. A waiter that leaves (timeout, changed word)
// leaves nothing behind but its closed handle.
#include "platform/wake_channel.h"

#include <optional>
#include <string>

#include "platform/shared_mapping.h"
#include "platform/windows/wide_name.h"
#include "platform/windows/win32.h"

namespace vorn {

namespace {

constexpr char kGenerationSuffix[] = "#vorn-wake";
constexpr char kEventSuffix[] = "#vorn-wake-";
constexpr std::uint64_t kGenerationBytes = 64;

struct WakeObjects {
  SharedMapping generation_cell;
  std::wstring event_prefix;

  volatile LONG64* generation_field() const {
    return reinterpret_cast<volatile LONG64*>(generation_cell.base());
  }
  // A full barrier as well as a read.
  LONG64 generation() const { return InterlockedCompareExchange64(generation_field(), 0, 0); }
  std::wstring event_name(LONG64 generation) const {
    return event_prefix + std::to_wstring(static_cast<unsigned long long>(generation));
  }
  // The generation's event, created unset when nobody holds it; nullptr when
  // the system refuses it (the wait then sleeps briefly instead).
  HANDLE hold_event(LONG64 generation) const {
    return CreateEventW(nullptr, TRUE, FALSE, event_name(generation).c_str());
  }
};

DWORD whole_milliseconds(std::uint64_t timeout_ns) {
  const std::uint64_t ms = timeout_ns / 1000000ULL + (timeout_ns % 1000000ULL != 0 ? 1 : 0);
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

bool WakeChannel::open(std::string_view name) {
  close();
  auto objects = std::make_shared<WakeObjects>();
  const std::optional<std::wstring> prefix = wide_region_name(std::string(name) + kEventSuffix);
  if (!prefix ||
      !objects->generation_cell.create(std::string(name) + kGenerationSuffix, kGenerationBytes)) {
    return false;
  }
  objects->event_prefix = *prefix;
  objects_ = std::move(objects);
  return true;
}

void WakeChannel::close() { objects_.reset(); }

WaitOutcome WakeChannel::wait(const std::uint32_t* word, std::uint32_t expected,
                              std::uint64_t timeout_ns) const {
  const auto* objects = static_cast<const WakeObjects*>(objects_.get());
  const LONG64 generation = objects == nullptr ? 0 : objects->generation();
  const HANDLE event = objects == nullptr ? nullptr : objects->hold_event(generation);
  if (event == nullptr) {
    Sleep(1);
    return WaitOutcome::kWoken;
  }
  WaitOutcome outcome = WaitOutcome::kWoken;
  if (objects->generation() == generation &&
      *static_cast<const volatile std::uint32_t*>(word) == expected &&
      WaitForSingleObject(event, whole_milliseconds(timeout_ns)) == WAIT_TIMEOUT) {
    outcome = WaitOutcome::kTimedOut;
  }
  CloseHandle(event);
  return outcome;
}

void WakeChannel::wake_all(const std::uint32_t*) const {
  const auto* objects = static_cast<const WakeObjects*>(objects_.get());
  if (objects == nullptr) return;
  const LONG64 ended = InterlockedIncrement64(objects->generation_field()) - 1;
  const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, objects->event_name(ended).c_str());
  if (event == nullptr) return;
  SetEvent(event);
  CloseHandle(event);
}

}  // namespace vorn
