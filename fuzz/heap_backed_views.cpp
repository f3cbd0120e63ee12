// Linked into the fuzzers that open regions by name (with -Wl,--wrap=mmap
// and --wrap=munmap): every shared view of a file becomes a heap copy of the
// file's bytes of exactly the view's size, so that AddressSanitizer reports
// a read or write past the view's end, and a use of a view after its
// release, instead of letting the rest of a page absorb it. Nothing else
// shares the object while a fuzzer runs, so a private copy behaves as the
// shared view would.
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

extern "C" void* __real_mmap(void* address, std::size_t length, int protection, int flags, int fd,
                             off_t offset);
extern "C" int __real_munmap(void* address, std::size_t length);

namespace {

std::mutex g_views_mutex;
std::unordered_map<void*, std::size_t>& views() {
  static auto* views = new std::unordered_map<void*, std::size_t>;
  return *views;
}

bool read_whole(int fd, std::uint8_t* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, out + done, length - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" void* __wrap_mmap(void* address, std::size_t length, int protection, int flags, int fd,
                             off_t offset) {
  if (fd < 0 || address != nullptr || offset != 0 || (flags & MAP_SHARED) == 0 || length == 0) {
    return __real_mmap(address, length, protection, flags, fd, offset);
  }
  void* view = nullptr;
  // Region areas start at multiples of 64 from the base; no field needs more.
  if (posix_memalign(&view, 64, length) != 0) return MAP_FAILED;
  if (!read_whole(fd, static_cast<std::uint8_t*>(view), length)) {
    std::free(view);
    return MAP_FAILED;
  }
  std::lock_guard<std::mutex> lock(g_views_mutex);
  views().emplace(view, length);
  return view;
}

extern "C" int __wrap_munmap(void* address, std::size_t length) {
  {
    std::lock_guard<std::mutex> lock(g_views_mutex);
    const auto view = views().find(address);
    if (view != views().end()) {
      views().erase(view);
      std::free(address);
      return 0;
    }
  }
  return __real_munmap(address, length);
}
