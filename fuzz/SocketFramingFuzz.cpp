// Request framing of the local socket: bytes arrive in pieces of any size, the
// incremental delimiter search must agree with a search of the whole buffer,
// and the messages cut from it must put back together into what was sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/LaunchSocketSession.h"

using Vantrel::LaunchSocketSession;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the size of the pieces the rest arrives in.
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view delimiter = LaunchSocketSession::kDelimiter;

  // Each piece is searched as the session searches it: from where the last
  // search ended, less what a delimiter across the seam needs.
  std::string buffer;
  std::size_t searched = 0;
  std::size_t found = std::string_view::npos;
  for (std::size_t at = 0; at < input.size() && found == std::string_view::npos; at += piece) {
    buffer.append(input.substr(at, piece));
    found = LaunchSocketSession::find_delimiter(buffer, searched);
    searched = buffer.size();
  }
  // A delimiter missed or made up on the way shows as a different first one.
  if (found != buffer.find(delimiter)) std::abort();
  if (found == std::string_view::npos) return 0;

  std::string joined;
  for (const std::string& message : LaunchSocketSession::split_messages(buffer)) {
    if (message.find(delimiter) != std::string::npos) std::abort();
    joined += message;
    joined += delimiter;
  }
  const std::size_t last = buffer.rfind(delimiter);
  if (joined != std::string_view(buffer).substr(0, last + delimiter.size())) std::abort();
  return 0;
}
