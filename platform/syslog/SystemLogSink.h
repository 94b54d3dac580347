#pragma once
// The system log as an object that programs hand to their parts, so tests can
// put a recording one in its place. Each call logs one whole text (notice
// level) through system_log() in SystemLog.h.
//
// Thread safety: log() may be called from any thread.
#include <string>

namespace Vantrel::Platform {

class SystemLogSink {
 public:
  virtual ~SystemLogSink() = default;
  virtual void log(const std::string& text) = 0;
};

}  // namespace Vantrel::Platform
