#pragma once
// The desktop's user-notification centre. A scheduled notification is shown at
// its delivery date (at once when that has passed). Where a session bus offers
// org.freedesktop.Notifications it is shown there; otherwise it is shown as
// the status item's own message where the item can show one (a tray icon),
// else in a notice window beside the item's window, and not at all without a
// status item on a screen. Nothing is kept once it is shown.
//
// Main thread only.
#include <map>
#include <memory>
#include <string>

#include "platform/ui/Scheduler.h"
#include "platform/ui/StatusItem.h"

namespace Vantrel::Platform {

struct UserNotification {
  std::string title;
  std::string informativeText;
  TimePoint deliveryDate;
  bool hasActionButton = false;
  std::string actionButtonTitle;
  bool showsButtons = false;  // the banner shows its buttons
  std::map<std::string, std::string> userInfo;
};

class UserNotificationCenterDelegate {
 public:
  virtual ~UserNotificationCenterDelegate() = default;
  virtual void didActivateNotification(const UserNotification& notification, bool actionButton) = 0;
};

class UserNotificationCenter {
 public:
  virtual ~UserNotificationCenter() = default;
  virtual void scheduleNotification(std::shared_ptr<const UserNotification> notification) = 0;
  // Unretained; the owner clears it before it goes.
  virtual void setDelegate(UserNotificationCenterDelegate* delegate) = 0;
  virtual UserNotificationCenterDelegate* delegate() const = 0;
  // The status item that shows notifications where the desktop has no
  // notification service. Unretained; the owner clears it before it goes.
  virtual void setStatusItem(StatusItem* item) = 0;
};

}  // namespace Vantrel::Platform
