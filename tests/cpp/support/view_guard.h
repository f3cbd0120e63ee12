// An inaccessible page right behind a view that a Client or an Inspector maps,
// so that a read or write past the view faults instead of quietly touching
// whatever is mapped next.
//
// Windows places every view at a multiple of 64 KiB and leaves the rest of its
// last 64 KiB unused, so a view whose size is not a multiple of that is already
// followed by address space that faults; the guard only checks that it is.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "support/raw_region.h"

#ifdef _WIN32

namespace vorn::testing {

class ViewGuard {
 public:
  template <typename Opener>
  bool open_guarded(Opener& opener, const std::string& name, ObjectIdentity) {
    const auto before = mapped_views();
    if (!opener.open(name)) return false;
    for (const auto& view : mapped_views()) {
      if (before.count(view.first) == 0 && !committed(view.first + view.second)) return true;
    }
    opener.close();
    return false;
  }

 private:
  // Start and length of every view of a file mapping in this process.
  static std::map<std::uintptr_t, std::uintptr_t> mapped_views() {
    std::map<std::uintptr_t, std::uintptr_t> views;
    MEMORY_BASIC_INFORMATION info{};
    for (std::uintptr_t at = 0;
         VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == sizeof info;
         at = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize) {
      if (info.Type == MEM_MAPPED && info.State == MEM_COMMIT) {
        views[reinterpret_cast<std::uintptr_t>(info.BaseAddress)] = info.RegionSize;
      }
    }
    return views;
  }

  static bool committed(std::uintptr_t at) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == sizeof info &&
           info.State == MEM_COMMIT;
  }
};

}  // namespace vorn::testing

#else

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace vorn::testing {

// Start addresses and ends of this process's mappings of one file.
inline std::vector<std::pair<std::uintptr_t, std::uintptr_t> > mappings_of(ObjectIdentity inode) {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t> > found;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device;
    unsigned long long line_inode = 0;
    fields >> range >> perms >> offset >> device >> line_inode;
    if (line_inode != inode) continue;
    const std::size_t dash = range.find('-');
    found.emplace_back(std::stoull(range.substr(0, dash), nullptr, 16),
                       std::stoull(range.substr(dash + 1), nullptr, 16));
  }
  return found;
}

// Mappings are placed top-down, so a new view usually lands just below the
// newest mapping: each attempt maps a fresh inaccessible page first and keeps
// it when the view lands elsewhere, which fills the hole that took the view.
class ViewGuard {
 public:
  ViewGuard() = default;
  ViewGuard(const ViewGuard&) = delete;
  ViewGuard& operator=(const ViewGuard&) = delete;
  ~ViewGuard() {
    for (void* page : pages_) munmap(page, page_bytes());
  }

  // Opens `name` with `opener` (a Client or an Inspector) so that its view of
  // the file `inode` ends right before a guard page.
  template <typename Opener>
  bool open_guarded(Opener& opener, const std::string& name, ObjectIdentity inode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      void* below = mmap(nullptr, page_bytes(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (below == MAP_FAILED) return false;
      pages_.insert(below);
      const auto before = mappings_of(inode);
      if (!opener.open(name)) return false;
      for (const auto& mapping : mappings_of(inode)) {
        if (std::find(before.begin(), before.end(), mapping) != before.end()) continue;
        if (guard_after(mapping.second)) return true;
      }
      opener.close();
    }
    return false;
  }

 private:
  static std::size_t page_bytes() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

  bool guard_after(std::uintptr_t end) {
    void* const at = reinterpret_cast<void*>(end);
    if (pages_.count(at) != 0) return true;
    void* page =
        mmap(at, page_bytes(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page == MAP_FAILED) return false;
    pages_.insert(page);
    return page == at;
  }

  std::set<void*> pages_;
};

}  // namespace vorn::testing

#endif
