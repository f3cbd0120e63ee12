// The channel's objects are the semaphore "<region>#vorn-wake" and the mapping
// "<region>#vorn-waiters", whose first 8 bytes count the waiters that have not
// yet been given a permit.
//
// A waiter increments the count (a full barrier) before it reads the word; a
// waker has stored the word before it exchanges the count for 0 (a full
// barrier too). So either the waiter sees the new word, or the waker sees the
// waiter counted and releases a permit that stays in the semaphore until the
// waiter takes it, however late it starts waiting.
//
// A waiter that leaves without a permit (the word had changed, or the timeout
// passed) takes itself out of the count again while the count is non-zero, and
// otherwise takes the permit a waker has just released for it. A permit that
// arrives only after that leaves one spurious wake behind, which callers
// tolerate; the count never grows with timed-out waits.
#include "region/platform/wake_channel.h"

#include <climits>
#include <string>

#include "region/platform/shared_mapping.h"
#include "region/platform/windows/wide_name.h"
#include "region/platform/windows/win32.h"

namespace vorn {

namespace {

constexpr char kSemaphoreSuffix[] = "#vorn-wake";
constexpr char kWaitersSuffix[] = "#vorn-waiters";
constexpr std::uint64_t kWaitersBytes = 64;

struct WakeObjects {
  SharedMapping waiters;
  HANDLE semaphore = nullptr;

  ~WakeObjects() {
    if (semaphore != nullptr) CloseHandle(semaphore);
  }

  volatile LONG64* count() const { return reinterpret_cast<volatile LONG64*>(waiters.base()); }

  void leave_without_permit() const {
    LONG64 seen = *count();
    while (seen > 0) {
      const LONG64 before = InterlockedCompareExchange64(count(), seen - 1, seen);
      if (before == seen) return;
      seen = before;
    }
    WaitForSingleObject(semaphore, 0);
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
  const auto semaphore_name = wide_region_name(std::string(name) + kSemaphoreSuffix);
  if (!semaphore_name ||
      !objects->waiters.create(std::string(name) + kWaitersSuffix, kWaitersBytes)) {
    return false;
  }
  objects->semaphore = CreateSemaphoreW(nullptr, 0, LONG_MAX, semaphore_name->c_str());
  if (objects->semaphore == nullptr) return false;
  objects_ = std::move(objects);
  return true;
}

void WakeChannel::close() { objects_.reset(); }

WaitOutcome WakeChannel::wait(const std::uint32_t* word, std::uint32_t expected,
                              std::uint64_t timeout_ns) const {
  const auto* objects = static_cast<const WakeObjects*>(objects_.get());
  if (objects == nullptr) {
    Sleep(1);
    return WaitOutcome::kWoken;
  }
  InterlockedIncrement64(objects->count());
  if (*static_cast<const volatile std::uint32_t*>(word) != expected) {
    objects->leave_without_permit();
    return WaitOutcome::kWoken;
  }
  if (WaitForSingleObject(objects->semaphore, whole_milliseconds(timeout_ns)) == WAIT_OBJECT_0) {
    return WaitOutcome::kWoken;
  }
  objects->leave_without_permit();
  return WaitOutcome::kTimedOut;
}

void WakeChannel::wake_all(const std::uint32_t*) const {
  const auto* objects = static_cast<const WakeObjects*>(objects_.get());
  if (objects == nullptr) return;
  const LONG64 waiting = InterlockedExchange64(objects->count(), 0);
  if (waiting > 0) {
    ReleaseSemaphore(objects->semaphore, static_cast<LONG>(waiting < LONG_MAX ? waiting : LONG_MAX),
                     nullptr);
  }
}

}  // namespace vorn
