#pragma once
// Test double for PowerEvents: the test injects notices on its own thread and
// reads back which sleeps were allowed.
//
// All methods may be called from any thread.
#include <mutex>
#include <vector>

#include "platform/power/PowerEvents.h"

namespace Vantrel::Platform {

class FakePowerEvents : public PowerEvents {
 public:
  bool start(Handler handler) override;
  void stop() override;
  void allow_power_change(intptr_t argument) override;

  // Makes the next start() fail.
  void fail_registration() { fail_ = true; }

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
  mutable std::mutex mutex_;  // guards the fields below; released while the handler runs
  Handler handler_;
  bool fail_ = false;
  intptr_t next_argument_ = 1;
  std::vector<intptr_t> pending_;
  std::vector<intptr_t> allowed_;
  std::function<void(intptr_t)> on_allow_;
  std::mutex deliver_mutex_;  // one notice at a time; taken before mutex_
};

}  // namespace Vantrel::Platform
