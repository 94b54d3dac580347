#pragma once
// What the marketplace pane and its rows reach outside themselves: user
// notifications, the SDK (usage events, images, dates), the desktop (opening
// manage pages) and the main loop (the queued rebuild). Any member may be null
// in tests; what needs it is then skipped.
#include <memory>

#include "app/UserNotifications.h"
#include "platform/desktop/Workspace.h"
#include "platform/sdk/VantrelSDK.h"
#include "platform/ui/Scheduler.h"

namespace Vantrel {

struct MarketplaceServices {
  std::shared_ptr<UserNotifications> notifications;
  std::shared_ptr<Platform::VantrelSDK> sdk;
  std::shared_ptr<Platform::Workspace> workspace;
  std::shared_ptr<Platform::Scheduler> scheduler;
};

}  // namespace Vantrel
