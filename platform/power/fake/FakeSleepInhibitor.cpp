/*
 * Keeps a map of granted holds under one mutex; a refusal uses up no id.
 */
#include "platform/power/fake/FakeSleepInhibitor.h"

namespace Vantrel::Platform {

uint32_t FakeSleepInhibitor::acquire(const std::optional<std::string>& reason) {
  MutexLock lock(mutex_);
  if (refuse_) return 0;
  // Incremented before use, so the first hold is 1 and 0 stays free for refusals.
  held_[++last_id_] = reason;
  return last_id_;
}

void FakeSleepInhibitor::release(uint32_t id) {
  MutexLock lock(mutex_);
  held_.erase(id);
}

std::map<uint32_t, std::optional<std::string>> FakeSleepInhibitor::held() const {
  MutexLock lock(mutex_);
  return held_;
}

}  // namespace Vantrel::Platform
