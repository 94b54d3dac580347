/*
 * Appends texts to a list and answers queries on it, each call under one mutex.
 */
#include "platform/syslog/fake/RecordingSystemLog.h"

#include <algorithm>

namespace Vantrel::Platform {

void RecordingSystemLog::log(const std::string& text) {
  MutexLock lock(mutex_);
  lines_.push_back(text);
}

std::vector<std::string> RecordingSystemLog::lines() const {
  MutexLock lock(mutex_);
  // The copy is made under the lock, so callers read it freely.
  return lines_;
}

bool RecordingSystemLog::contains(const std::string& text) const {
  MutexLock lock(mutex_);
  return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
}

}  // namespace Vantrel::Platform
