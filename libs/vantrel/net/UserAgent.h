#pragma once
// The process-wide User-Agent text every transfer sends:
// "<executable>/<version>[ <sdk>/<version>][ <installer sdk>/<version>] (<os>; <hardware>)".
//
// All functions may be called from any thread. The text is built once, on
// first use, and never changes afterwards.
#include <functional>
#include <string>

namespace Vantrel::Net {

// Where the pieces of the text come from; each function is asked once.
struct UserAgentFacts {
  std::function<std::string()> executable_name;
  std::function<std::string()> short_version;
  std::function<bool(const std::string&)> bundle_exists;
  std::function<std::string(const std::string&)> executable_name_for;
  std::function<std::string(const std::string&)> short_version_for;
  std::function<std::string()> os_type;
  std::function<std::string()> hardware_name;
};

// The facts of this process: its bundle and the machine.
UserAgentFacts DefaultUserAgentFacts();

// The text for the given facts (pure; for tests and for UserAgent()).
std::string BuildUserAgent(const UserAgentFacts& facts);

// A copy of the process-wide text.
std::string UserAgent();

}  // namespace Vantrel::Net
