#pragma once
// The system log, for programs that log one whole text per event (the bridge).
//
// Thread safety: log() may be called from any thread.
#include <memory>
#include <string>

namespace Vantrel::Platform {

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void log(const std::string& text) = 0;
};

// The host's system log under `identity` (the program's name); with
// `also_stderr` every text is copied to standard error as well.
std::shared_ptr<SystemLog> system_log(const std::string& identity, bool also_stderr);

}  // namespace Vantrel::Platform
