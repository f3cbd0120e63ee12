/*
 * Decides whether typed data may fill a stream by comparing element types, each a kind and a byte
 * size. A dtype code maps to its type through a table indexed by code. A buffer-protocol format is
 * parsed into a FormatReading that says whether it is raw bytes, which element it names and
 * whether its byte order is foreign. buffer_type_refusal parses the format and compares the result
 * with the stream's type, and element_refusal compares two dtype codes. Either returns a message
 * naming both sides, or nothing when writing is allowed.
 */
#include "producer/element_type.h"

#include <cstring>
#include <string_view>

#include "region/codes.h"

namespace vorn {

namespace {

#if defined(_WIN32)
// Windows hosts are taken as little-endian; elsewhere the compiler's byte-order macros decide.
constexpr bool kLittleEndianHost = true;
#else
constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
#endif

// Index = dtype code.
constexpr std::optional<ElementType> kDtypeElements[] = {
    std::nullopt,
    ElementType{ElementKind::kBool, 1},
    ElementType{ElementKind::kSigned, 1},
    ElementType{ElementKind::kUnsigned, 1},
    ElementType{ElementKind::kSigned, 2},
    ElementType{ElementKind::kUnsigned, 2},
    ElementType{ElementKind::kSigned, 4},
    ElementType{ElementKind::kUnsigned, 4},
    ElementType{ElementKind::kSigned, 8},
    ElementType{ElementKind::kUnsigned, 8},
    ElementType{ElementKind::kFloat, 2},
    ElementType{ElementKind::kBrainFloat, 2},
    ElementType{ElementKind::kFloat, 4},
    ElementType{ElementKind::kFloat, 8},
};

// There is one entry per code from 0 through kDtypeF64, so the bound check in
// element_type_of_dtype keeps every index inside the table.
static_assert(sizeof(kDtypeElements) / sizeof(kDtypeElements[0]) == kDtypeF64 + 1);

// What a format says of its buffer's elements.
struct FormatReading {
  // Set for a null format or a single b, B or c code: any stream takes such a buffer.
  bool raw_bytes = false;
  std::optional<ElementType> element;  // unset and not raw: unreadable
  // Set when the mark names the byte order opposite to this host's.
  bool foreign_order = false;
};

// The struct module's codes of fixed size.
struct FormatCode {
  char code;
  ElementKind kind;
  std::uint32_t size;
};

// b, B and c are absent because read_format treats them as raw bytes. l, L, n and N are absent
// because their size depends on the mode.
constexpr FormatCode kFixedCodes[] = {
    {'?', ElementKind::kBool, 1},     {'h', ElementKind::kSigned, 2},
    {'H', ElementKind::kUnsigned, 2}, {'i', ElementKind::kSigned, 4},
    {'I', ElementKind::kUnsigned, 4}, {'q', ElementKind::kSigned, 8},
    {'Q', ElementKind::kUnsigned, 8}, {'e', ElementKind::kFloat, 2},
    {'f', ElementKind::kFloat, 4},    {'d', ElementKind::kFloat, 8},
};

// The element a code names: l and L take the machine's long in native mode
// ('@' or no mark) and 4 bytes otherwise; n and N exist in native mode only.
std::optional<ElementType> element_of_code(char code, bool native) {
  for (const FormatCode& fixed : kFixedCodes) {
    if (fixed.code == code) return ElementType{fixed.kind, fixed.size};
  }
  // On a host whose long is 8 bytes, "l" and "@l" give 8 bytes, while "=l" or "<l" give 4.
  const auto long_size = native ? static_cast<std::uint32_t>(sizeof(long)) : 4U;
  const auto size_size = static_cast<std::uint32_t>(sizeof(std::size_t));
  switch (code) {
    case 'l':
      return ElementType{ElementKind::kSigned, long_size};
    case 'L':
      return ElementType{ElementKind::kUnsigned, long_size};
    case 'n':
      if (native) return ElementType{ElementKind::kSigned, size_size};
      return std::nullopt;
    case 'N':
      if (native) return ElementType{ElementKind::kUnsigned, size_size};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

FormatReading read_format(const char* format) {
  FormatReading reading;
  if (format == nullptr) {
    reading.raw_bytes = true;
    return reading;
  }
  std::string_view rest(format);
  bool native = true;
  if (!rest.empty() && std::strchr("@=<>!", rest.front()) != nullptr) {
    const char mark = rest.front();
    native = mark == '@';
    reading.foreign_order = kLittleEndianHost ? (mark == '>' || mark == '!') : mark == '<';
    rest.remove_prefix(1);
  }
  // An empty format, or one with more than one character after the mark, such as "2i" or "ii",
  // leaves both raw_bytes and element unset, so it is refused.
  if (rest.size() != 1) return reading;
  reading.raw_bytes = std::strchr("bBc", rest.front()) != nullptr;
  if (!reading.raw_bytes) reading.element = element_of_code(rest.front(), native);
  return reading;
}

std::string element_name(const ElementType& element) {
  // A float of size 2 gives 16 bits and so "float16".
  const std::string bits = std::to_string(element.size * 8);
  switch (element.kind) {
    case ElementKind::kBool:
      return "bool";
    case ElementKind::kSigned:
      return "int" + bits;
    case ElementKind::kUnsigned:
      return "uint" + bits;
    case ElementKind::kFloat:
      return "float" + bits;
    case ElementKind::kBrainFloat:
      return "bfloat" + bits;
  }
  // Reached only for a kind value outside the enumeration.
  return "unknown";
}

std::string stream_elements(std::uint32_t dtype_code) {
  return element_type_of_dtype(dtype_code)
             ? std::string(dtype_to_string(dtype_code)) + " elements"
             : "elements of dtype code " + std::to_string(dtype_code) +
                   ", which names no element type";
}

}  // namespace

std::optional<ElementType> element_type_of_dtype(std::uint32_t dtype_code) {
  return dtype_code <= kDtypeF64 ? kDtypeElements[dtype_code] : std::nullopt;
}

std::optional<std::string> buffer_type_refusal(const char* format, std::uint32_t dtype_code) {
  const FormatReading reading = read_format(format);
  // This returns before the message is built, so a null format never reaches the string
  // concatenation.
  if (reading.raw_bytes) return std::nullopt;
  const std::optional<ElementType> wanted = element_type_of_dtype(dtype_code);
  const std::string buffer = std::string("a buffer of format '") + format + "'";
  const std::string stream = stream_elements(dtype_code);
  if (!reading.element) return buffer + " names no element type; the stream holds " + stream;
  const std::string held = buffer + " holds " + element_name(*reading.element);
  // Single-byte elements have no byte order, so ">?" still matches a bool stream.
  if (reading.foreign_order && reading.element->size > 1) {
    return held + " in the other byte order; the stream holds " + stream;
  }
  // An unknown dtype code refuses even a readable format.
  if (!wanted || !(*reading.element == *wanted)) return held + "; the stream holds " + stream;
  return std::nullopt;
}

std::optional<std::string> element_refusal(std::uint32_t given, std::uint32_t stream) {
  // Equal codes are still refused when they name no type; for example, given = stream = 0 hits the
  // table's empty first entry.
  if (given == stream && element_type_of_dtype(given)) return std::nullopt;
  return "elements of " + std::string(dtype_to_string(given)) + " (dtype code " +
         std::to_string(given) + ") are not its " + stream_elements(stream);
}

}  // namespace vorn
