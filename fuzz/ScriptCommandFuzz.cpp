// Script commands as the application's script socket reads them: any body is
// refused cleanly or decodes to a command that encodes back to the same command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/desktop/ScriptCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  if (auto command = Vantrel::Platform::decodeScriptCommand(body)) {
    auto again = Vantrel::Platform::decodeScriptCommand(Vantrel::Platform::encodeScriptCommand(*command));
    if (!again || again->term != command->term || again->arguments != command->arguments) std::abort();
  }
  (void)Vantrel::Platform::decodeScriptReply(body);
  return 0;
}
