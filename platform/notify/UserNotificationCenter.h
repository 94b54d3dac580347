#pragma once
// The desktop's user-notification centre. A scheduled notification is shown at
// its delivery date (at once when that has passed). Where a session bus offers
// org.freedesktop.Notifications it is shown there; otherwise the notifications
// are only recorded (nothing is shown).
//
// Main thread only.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Scheduler.h"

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
};

// Keeps every scheduled notification in `scheduled`; shows nothing.
class RecordingNotificationCenter : public UserNotificationCenter {
 public:
  void scheduleNotification(std::shared_ptr<const UserNotification> n) override { scheduled.push_back(std::move(n)); }
  void setDelegate(UserNotificationCenterDelegate* d) override { delegate_ = d; }
  UserNotificationCenterDelegate* delegate() const override { return delegate_; }
  std::vector<std::shared_ptr<const UserNotification>> scheduled;

 private:
  UserNotificationCenterDelegate* delegate_ = nullptr;
};

}  // namespace Vantrel::Platform
