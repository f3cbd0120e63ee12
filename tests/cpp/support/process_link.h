// One side of a pair of pipes between a test and a second process, for
// one-byte signals and small values. Each side owns its two ends.
#pragma once

#include <cstdint>
#include <type_traits>

namespace vorn::testing {

class Link {
 public:
  // A pipe end: a file descriptor on POSIX, a HANDLE on Windows.
  using End = std::intptr_t;
  static constexpr End kNoEnd = -1;

  Link() = default;
  Link(End in, End out) : in_(in), out_(out) {}

  template <typename T>
  bool send(const T& value) const {
    static_assert(std::is_trivially_copyable_v<T>);
    return write_all(&value, sizeof value);
  }

  // False when the other side closed its end or died.
  template <typename T>
  bool receive(T& value) const {
    static_assert(std::is_trivially_copyable_v<T>);
    return read_all(&value, sizeof value);
  }

  bool signal() const { return send('!'); }
  bool await_signal() const {
    char byte;
    return receive(byte);
  }

  void close_ends();

 private:
  bool write_all(const void* bytes, std::size_t n) const;
  bool read_all(void* bytes, std::size_t n) const;

  End in_ = kNoEnd;
  End out_ = kNoEnd;
};

}  // namespace vorn::testing
