// Masking runs over every log text and every HTTP dump, whatever a server or
// client sent.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vantrel/diagnostic/Masking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string masked = Log::mask_secrets(text);
  if (!Log::may_contain_secrets(text) && masked != text) std::abort();
  // Masking what is already masked changes nothing.
  if (Log::mask_secrets(masked) != masked) std::abort();
  return 0;
}
