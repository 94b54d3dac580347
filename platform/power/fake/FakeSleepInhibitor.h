#pragma once
// Test double for SleepInhibitor: grants holds (or refuses them when told)
// and reports which are held, with their reasons.
//
// All methods may be called from any thread.
#include <map>

#include "platform/power/SleepInhibitor.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class FakeSleepInhibitor : public SleepInhibitor {
 public:
  uint32_t acquire(const std::optional<std::string>& reason) override;
  void release(uint32_t id) override;

  // Makes every later acquire return 0.
  void refuse() {
    MutexLock lock(mutex_);
    refuse_ = true;
  }
  // The holds now taken: id to reason.
  std::map<uint32_t, std::optional<std::string>> held() const;

 private:
  mutable Mutex mutex_;  // a leaf
  bool refuse_ GUARDED_BY(mutex_) = false;
  uint32_t last_id_ GUARDED_BY(mutex_) = 0;
  std::map<uint32_t, std::optional<std::string>> held_ GUARDED_BY(mutex_);
};

}  // namespace Vantrel::Platform
