// The element type that a stream's dtype code names, and the one that a
// buffer-protocol format string names, so that a typed buffer is written only
// into a stream of its own element type.
//
// A format names its buffer's elements by a struct-module code after an
// optional byte-order mark (PEP 3118). Byte codes (b, B, c) and a missing
// format say nothing about the elements: such a buffer is raw bytes, which
// any stream takes. Every other format must name exactly the stream's type,
// in kind (bool, signed, unsigned, floating) and size, in this machine's byte
// order; one the checks cannot read (structs, complex numbers, objects,
// several codes) names no element type of a stream and is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorn {

enum class ElementKind : std::uint8_t { kBool, kSigned, kUnsigned, kFloat, kBrainFloat };

struct ElementType {
  ElementKind kind;
  std::uint32_t size;

  bool operator==(const ElementType& other) const {
    return kind == other.kind && size == other.size;
  }
};

// The element type of a dtype code of the format; nothing for other codes.
std::optional<ElementType> element_type_of_dtype(std::uint32_t dtype_code);

// Why a buffer of the given format may not fill a stream of dtype_code, or
// nothing when it may. format is NUL-terminated, or null for none.
std::optional<std::string> buffer_type_refusal(const char* format, std::uint32_t dtype_code);

// Why elements of dtype code given may not fill a stream of dtype code
// stream, or nothing when they may: the codes are equal and name a type.
std::optional<std::string> element_refusal(std::uint32_t given, std::uint32_t stream);

}  // namespace vorn
