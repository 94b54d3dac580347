#pragma once
// A notification centre for tests and offscreen tools: keeps every scheduled
// notification in `scheduled` and shows nothing.
#include <memory>
#include <vector>

#include "platform/notify/UserNotificationCenter.h"

namespace Vantrel::Platform {

class RecordingNotificationCenter : public UserNotificationCenter {
 public:
  void scheduleNotification(std::shared_ptr<const UserNotification> n) override { scheduled.push_back(std::move(n)); }
  void setDelegate(UserNotificationCenterDelegate* d) override { delegate_ = d; }
  UserNotificationCenterDelegate* delegate() const override { return delegate_; }
  void setStatusItem(StatusItem* item) override { statusItem = item; }
  std::vector<std::shared_ptr<const UserNotification>> scheduled;
  StatusItem* statusItem = nullptr;

 private:
  UserNotificationCenterDelegate* delegate_ = nullptr;
};

}  // namespace Vantrel::Platform
