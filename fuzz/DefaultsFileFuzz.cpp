// The settings file is edited by hand: whatever it holds must read as empty
// or as values, never crash the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/defaults/DefaultsDomain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto object = Vantrel::Platform::parse_defaults_text(text)) {
    for (const auto& name : object->getMemberNames())
      (void)Vantrel::Platform::defaults_integer_value((*object)[name]);
  }
  return 0;
}
