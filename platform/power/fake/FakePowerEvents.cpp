/*
 * Hands injected power notices to one registered handler and records which of them it allows.
 * inject() holds deliver_mutex_ for the whole delivery but lets go of mutex_ before it calls the
 * handler, so the handler can call allow_power_change() at once. stop() takes the same two locks
 * in the same order.
 */
#include "platform/power/fake/FakePowerEvents.h"

#include <algorithm>

namespace Vantrel::Platform {

bool FakePowerEvents::start(Handler handler) {
  MutexLock lock(mutex_);
  if (fail_) {
    fail_ = false;
    return false;
  }
  handler_ = std::move(handler);
  return true;
}

void FakePowerEvents::stop() {
  // Waiting for a delivery in progress keeps the "not called after stop" promise.
  MutexLock deliver(deliver_mutex_);
  MutexLock lock(mutex_);
  handler_ = nullptr;
  pending_.clear();
}

void FakePowerEvents::allow_power_change(intptr_t argument) {
  std::function<void(intptr_t)> hook;
  {
    MutexLock lock(mutex_);
    // An argument counts once: one that is unknown, already allowed or dropped by stop() is not
    // recorded and does not reach the hook.
    auto it = std::find(pending_.begin(), pending_.end(), argument);
    if (it == pending_.end()) return;
    pending_.erase(it);
    allowed_.push_back(argument);
    hook = on_allow_;
  }
  if (hook) hook(argument);
}

intptr_t FakePowerEvents::inject(PowerMessage message) {
  MutexLock deliver(deliver_mutex_);
  Handler handler;
  intptr_t argument = 0;
  {
    MutexLock lock(mutex_);
    if (!handler_) return 0;
    handler = handler_;
    if (message == PowerMessage::CanSystemSleep || message == PowerMessage::SystemWillSleep) {
      // Numbering runs on across stop(), so an argument from before it cannot match a later
      // notice.
      argument = next_argument_++;
      pending_.push_back(argument);
    }
  }
  handler(message, argument);
  return argument;
}

bool FakePowerEvents::started() const {
  MutexLock lock(mutex_);
  return static_cast<bool>(handler_);
}

std::vector<intptr_t> FakePowerEvents::allowed() const {
  MutexLock lock(mutex_);
  return allowed_;
}

void FakePowerEvents::set_on_allow(std::function<void(intptr_t)> on_allow) {
  MutexLock lock(mutex_);
  on_allow_ = std::move(on_allow);
}

}  // namespace Vantrel::Platform
