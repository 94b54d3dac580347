#pragma once
// A SystemLog for tests: keeps every text in order.
#include <string>
#include <vector>

#include "platform/syslog/SystemLogSink.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class RecordingSystemLog : public SystemLogSink {
 public:
  void log(const std::string& text) override;
  std::vector<std::string> lines() const;
  // Whether some line equals `text`.
  bool contains(const std::string& text) const;

 private:
  mutable Mutex mutex_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);
};

}  // namespace Vantrel::Platform
