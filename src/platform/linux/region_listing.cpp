// Linux part of the platform's region listing (platform/region_listing.h).
//
// Holders keep shared flocks (name_hold.cpp), so an exclusive flock tried
// without blocking and let go at once tells, without disturbing anybody,
// whether a file is held. /proc/locks names the processes behind the locks.
#include "platform/region_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <tuple>

#include "platform/linux/name_hold.h"
#include "platform/linux/region_name.h"

namespace vorn {

namespace {

using FileKey = std::tuple<unsigned, unsigned, std::uint64_t>;  // device major, minor, inode

// "1: FLOCK  ADVISORY  READ 1234 00:19:5678 0 EOF"; a waiter's line has "->"
// in the second field and is left out, as are the other kinds of lock.
std::map<FileKey, std::vector<std::uint32_t>> flock_holders() {
  std::map<FileKey, std::vector<std::uint32_t>> holders;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return holders;
  char line[256];
  while (std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16];
    long long pid = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::uint64_t inode = 0;
    if (std::sscanf(line, "%*s %15s %*s %*s %lld %x:%x:%" SCNu64, kind, &pid, &major, &minor,
                    &inode) == 5 &&
        std::string_view(kind) == "FLOCK" && pid > 0) {
      holders[FileKey{major, minor, inode}].push_back(static_cast<std::uint32_t>(pid));
    }
  }
  std::fclose(locks);
  return holders;
}

bool nobody_holds(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  flock(fd, LOCK_UN);
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the orphan at path while fd, the file found unheld, still is the
// one the name names and nobody has started to hold it since.
bool remove_orphan(const std::string& path, int fd, const struct stat& found) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat at_name{};
  const bool removed =
      lstat(path.c_str(), &at_name) == 0 && same_file(at_name, found) && unlink(path.c_str()) == 0;
  flock(fd, LOCK_UN);
  return removed;
}

std::optional<NamedObject> examine(const std::string& name, SharedMapping::Recognizer is_ours,
                                   bool remove_orphans,
                                   const std::map<FileKey, std::vector<std::uint32_t>>& holders) {
  const std::optional<std::string> path = region_path(name);
  if (!path) return std::nullopt;
  const int fd = open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<NamedObject> object;
  struct stat st{};
  if (acceptable_object(fd) && fstat(fd, &st) == 0) {
    std::string first(kListedBytes, '\0');
    const ssize_t length = pread(fd, first.data(), first.size(), 0);
    if (length > 0 && is_ours(reinterpret_cast<const std::uint8_t*>(first.data()),
                              static_cast<std::size_t>(length))) {
      first.resize(static_cast<std::size_t>(length));
      object = NamedObject{
          name, static_cast<std::uint64_t>(st.st_size), std::move(first), {}, nobody_holds(fd),
          false};
      if (!object->orphaned) {
        const auto found = holders.find(FileKey{major(st.st_dev), minor(st.st_dev), st.st_ino});
        if (found != holders.end()) object->holders = found->second;
        std::sort(object->holders.begin(), object->holders.end());
        object->holders.erase(std::unique(object->holders.begin(), object->holders.end()),
                              object->holders.end());
      } else if (remove_orphans) {
        object->removed = remove_orphan(*path, fd, st);
      }
    }
  }
  close(fd);
  return object;
}

}  // namespace

std::optional<std::vector<NamedObject>> list_named_objects(SharedMapping::Recognizer is_ours,
                                                           bool remove_orphans) {
  std::vector<NamedObject> objects;
  DIR* directory = opendir(kRegionDirectory);
  if (directory == nullptr) return objects;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  const auto holders = flock_holders();
  for (const std::string& name : names) {
    if (auto object = examine(name, is_ours, remove_orphans, holders)) {
      objects.push_back(std::move(*object));
    }
  }
  return objects;
}

}  // namespace vorn
