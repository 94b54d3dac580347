#pragma once
// The system log as an object that programs hand to their parts, so tests can
// put a recording one in its place. Each call logs one whole text (notice
// level) through system_log() in SystemLog.h.
//
// Thread safety: log() may be called from any thread.
#include <memory>
#include <string>

namespace Vantrel::Platform {

class SystemLogSink {
 public:
  virtual ~SystemLogSink() = default;
  virtual void log(const std::string& text) = 0;
};

// The host's system log under `identity` (the program's name; the first
// identity a process opens the log with stays); with `also_stderr` every text
// is copied to standard error as well, one line each.
std::shared_ptr<SystemLogSink> system_log_sink(const std::string& identity, bool also_stderr);

}  // namespace Vantrel::Platform
