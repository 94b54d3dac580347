#pragma once
// The freedesktop centre (org.freedesktop.Notifications) when the session bus
// has one, else a recording one.
#include <memory>

#include "platform/notify/UserNotificationCenter.h"

namespace Vantrel::Platform {

std::unique_ptr<UserNotificationCenter> makeDefaultUserNotificationCenter(std::shared_ptr<Scheduler> scheduler);

}  // namespace Vantrel::Platform
