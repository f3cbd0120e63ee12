// The inspector's open and every report over arbitrary region bytes under a
// name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "inspect/inspector.h"
#include "named_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vorn::fuzz::NamedInput input;
  const std::string name = input.publish(data, size);
  if (name.empty()) return 0;

  vorn::Inspector inspector;
  if (!inspector.open(name)) return 0;
  (void)inspector.header_report();
  (void)inspector.streams();
  (void)inspector.readers();
  (void)inspector.summary();
  inspector.close();
  return 0;
}
