// A message-port archive from another process: decoded with the class,
// depth and size checks; whatever decodes must survive a second trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/plist/PropertyListArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<Vantrel::Platform::PropertyList> value = Vantrel::Platform::decode_archive(bytes, &error);
  if (!value) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::optional<Vantrel::Platform::PropertyList> again =
      Vantrel::Platform::decode_archive(Vantrel::Platform::encode_archive(*value));
  if (!again || !(*again == *value)) std::abort();
  return 0;
}
