#include "platform/notify/linux/StatusItemNotificationCenter.h"

#include <algorithm>
#include <chrono>

namespace Vantrel::Platform {

struct StatusItemNotificationCenter::State {
  LogSink log;
  UserNotificationCenterDelegate* delegate = nullptr;
  StatusItem* statusItem = nullptr;
};

StatusItemNotificationCenter::StatusItemNotificationCenter(std::shared_ptr<Scheduler> scheduler, LogSink log)
    : scheduler_(std::move(scheduler)), state_(std::make_shared<State>()) {
  state_->log = std::move(log);
}

StatusItemNotificationCenter::~StatusItemNotificationCenter() = default;

void StatusItemNotificationCenter::scheduleNotification(std::shared_ptr<const UserNotification> n) {
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(n->deliveryDate - scheduler_->now());
  scheduler_->scheduleTimer(std::max(delay, std::chrono::milliseconds(0)), false,
                            [weak = std::weak_ptr<State>(state_), n = std::move(n)] {
                              if (auto state = weak.lock()) show(state, n);
                            });
}

void StatusItemNotificationCenter::show(const std::shared_ptr<State>& state,
                                        const std::shared_ptr<const UserNotification>& n) {
  // The click may come after the centre went, or after its delegate changed.
  auto clicked = [weak = std::weak_ptr<State>(state), n] {
    auto s = weak.lock();
    if (s && s->delegate) s->delegate->didActivateNotification(*n, false);
  };
  const bool shown = state->statusItem && state->statusItem->showMessage(n->title, n->informativeText, clicked);
  if (state->log) {
    state->log(shown ? "Notification shown as the status item's message"
                     : "Notification not shown: no notification service and no tray");
  }
}

void StatusItemNotificationCenter::setDelegate(UserNotificationCenterDelegate* d) { state_->delegate = d; }

UserNotificationCenterDelegate* StatusItemNotificationCenter::delegate() const { return state_->delegate; }

void StatusItemNotificationCenter::setStatusItem(StatusItem* item) { state_->statusItem = item; }

}  // namespace Vantrel::Platform
