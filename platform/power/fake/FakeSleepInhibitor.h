#pragma once
// Test double for SleepInhibitor: grants holds (or refuses them when told)
// and reports which are held, with their reasons.
//
// All methods may be called from any thread.
#include <map>
#include <mutex>

#include "platform/power/SleepInhibitor.h"

namespace Vantrel::Platform {

class FakeSleepInhibitor : public SleepInhibitor {
 public:
  uint32_t acquire(const std::optional<std::string>& reason) override;
  void release(uint32_t id) override;

  // Makes every later acquire return 0.
  void refuse() {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = true;
  }
  // The holds now taken: id to reason.
  std::map<uint32_t, std::optional<std::string>> held() const;

 private:
  mutable std::mutex mutex_;  // guards the fields below; a leaf
  bool refuse_ = false;
  uint32_t last_id_ = 0;
  std::map<uint32_t, std::optional<std::string>> held_;
};

}  // namespace Vantrel::Platform
