// Windows part of the platform's name hold (platform/name_hold.h).
//
// A process's hold on a named file-mapping object: its handle. Windows keeps
// the object, and its name, while any process holds a handle or a view of it,
// and closes a dying process's handles itself, so the hold needs no more than
// the handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shared_mapping.h"

namespace vorn {

class NameHold {
 public:
  // Holds the existing object called name. nullptr when there is none.
  static std::unique_ptr<NameHold> join(const std::wstring& name);

  // Holds the existing object called name, whatever its size, or else a new
  // zero-filled object of size bytes backed by the paging file. nullptr when
  // the name is taken by an object of another kind or the system refuses.
  static std::unique_ptr<NameHold> join_or_make(const std::wstring& name, std::uint64_t size);

  // join and join_or_make of the region called name (UTF-8); nullptr for a
  // name the platform refuses. Windows removes an object with its last
  // handle, so there are no orphans for is_ours to recognise and no mark is
  // needed to recognise them by.
  static std::unique_ptr<NameHold> join_region(std::string_view name);
  static std::unique_ptr<NameHold> join_or_make_region(std::string_view name, std::uint64_t size,
                                                       SharedMapping::Recognizer is_ours,
                                                       std::string_view mark);

  ~NameHold();
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;

  // The mapping's HANDLE.
  void* handle() const { return handle_; }

 private:
  explicit NameHold(void* handle) : handle_(handle) {}

  void* handle_;
};

}  // namespace vorn
