#pragma once
// The freedesktop centre (org.freedesktop.Notifications) when the session bus
// has one, else the status item's (StatusItemNotificationCenter), which logs
// through `log`.
#include <functional>
#include <memory>
#include <string>

#include "platform/notify/UserNotificationCenter.h"

namespace Vantrel::Platform {

std::unique_ptr<UserNotificationCenter> makeDefaultUserNotificationCenter(
    std::shared_ptr<Scheduler> scheduler, std::function<void(const std::string&)> log);

}  // namespace Vantrel::Platform
