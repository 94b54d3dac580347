#pragma once
// The centre used where the desktop has no notification service: each
// notification is shown, at its delivery date, as the status item's own
// message (a tray icon's balloon), and a click on it reaches the delegate as a
// click on the notification. Where the item cannot show messages (a window
// item, or none set) nothing is shown. Either way one line goes to `log`.
// Nothing is kept after it is shown.
//
// Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "platform/notify/UserNotificationCenter.h"

namespace Vantrel::Platform {

class StatusItemNotificationCenter : public UserNotificationCenter {
 public:
  using LogSink = std::function<void(const std::string& line)>;
  StatusItemNotificationCenter(std::shared_ptr<Scheduler> scheduler, LogSink log);
  ~StatusItemNotificationCenter() override;

  void scheduleNotification(std::shared_ptr<const UserNotification> n) override;
  void setDelegate(UserNotificationCenterDelegate* d) override;
  UserNotificationCenterDelegate* delegate() const override;
  void setStatusItem(StatusItem* item) override;

 private:
  struct State;
  static void show(const std::shared_ptr<State>& state, const std::shared_ptr<const UserNotification>& n);

  std::shared_ptr<Scheduler> scheduler_;
  // Shared with pending timers, which hold it weakly: a timer firing after
  // the centre went does nothing.
  std::shared_ptr<State> state_;
};

}  // namespace Vantrel::Platform
