// A fuzz input published as a named region for the fuzzers that open regions
// by name. One object per fuzzer process, held for the process's lifetime so
// that an opener's release never removes it; each input rewrites it whole.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/region_name.h"
#include "platform/shared_mapping.h"

namespace vorn::fuzz {

class NamedInput {
 public:
  NamedInput() : name_("vorn-fuzz-" + std::to_string(getpid())) {
    if (holder_.create(name_, 1)) {
      fd_ = ::open(region_path(name_).value_or("").c_str(), O_RDWR | O_CLOEXEC);
    }
  }
  ~NamedInput() {
    if (fd_ >= 0) ::close(fd_);
  }
  NamedInput(const NamedInput&) = delete;
  NamedInput& operator=(const NamedInput&) = delete;

  // The region's name once it holds exactly the input's bytes; empty when
  // the object could not be written.
  std::string publish(const std::uint8_t* data, std::size_t size) const {
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) return {};
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) return {};
      done += static_cast<std::size_t>(n);
    }
    return name_;
  }

 private:
  std::string name_;
  SharedMapping holder_;
  int fd_ = -1;
};

}  // namespace vorn::fuzz
