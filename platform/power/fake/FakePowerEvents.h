#pragma once
// Test double for PowerEvents: the test injects notices on its own thread and
// reads back which sleeps were allowed.
//
// All methods may be called from any thread.
#include <vector>

#include "platform/power/PowerEvents.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class FakePowerEvents : public PowerEvents {
 public:
  bool start(Handler handler) override;
  void stop() override;
  void allow_power_change(intptr_t argument) override;

  // Makes the next start() fail.
  void fail_registration() {
    MutexLock lock(mutex_);
    fail_ = true;
  }

  // Delivers `message` to the handler on the calling thread, with a fresh
  // argument for notices that need an allow; returns the argument (0 when
  // none is needed or nothing is registered).
  intptr_t inject(PowerMessage message);

  bool started() const;
  // Allowed arguments, in order.
  std::vector<intptr_t> allowed() const;
  // Called inside allow_power_change(), for ordering checks.
  void set_on_allow(std::function<void(intptr_t)> on_allow);

 private:
  mutable Mutex mutex_;  // released while the handler runs
  Handler handler_ GUARDED_BY(mutex_);
  bool fail_ GUARDED_BY(mutex_) = false;
  intptr_t next_argument_ GUARDED_BY(mutex_) = 1;
  std::vector<intptr_t> pending_ GUARDED_BY(mutex_);
  std::vector<intptr_t> allowed_ GUARDED_BY(mutex_);
  std::function<void(intptr_t)> on_allow_ GUARDED_BY(mutex_);
  Mutex deliver_mutex_ ACQUIRED_BEFORE(mutex_);  // one notice at a time
};

}  // namespace Vantrel::Platform
