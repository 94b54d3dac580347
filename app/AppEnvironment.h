#pragma once
// Everything the application reaches outside itself, in one object: the main
// loop's clock and timers, the platform SDK, the desktop (workspace, login
// items, favourites, limits), notifications, user defaults, the status item
// and popover factories and the folders it uses. The program fills it with the
// real services (makeDesktopAppEnvironment); tests fill it with fakes.
//
// Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "app/UserDefaults.h"
#include "app/UserNotifications.h"
#include "platform/desktop/LoginItems.h"
#include "platform/desktop/ProcessLimits.h"
#include "platform/desktop/Workspace.h"
#include "platform/notify/UserNotificationCenter.h"
#include "platform/sdk/VantrelSDK.h"
#include "platform/ui/FolderPanel.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Scheduler.h"
#include "platform/ui/StatusItem.h"

namespace Vantrel {

inline constexpr const char* kApplicationBundleIdentifier = "com.Vantrel.Vantrel2";
inline constexpr const char* kBrisvaneBundleIdentifier = "com.vantrel.VantrelBrisvane";

struct AppEnvironment {
  std::shared_ptr<Platform::Scheduler> scheduler;
  std::shared_ptr<Platform::VantrelSDK> sdk;
  std::shared_ptr<Platform::Workspace> workspace;
  std::shared_ptr<Platform::LoginItems> loginItems;
  std::shared_ptr<Platform::ProcessLimits> processLimits;
  std::shared_ptr<Platform::UserNotificationCenter> notificationCenter;
  std::shared_ptr<UserDefaults> defaults;
  std::shared_ptr<UserNotifications> notifications;  // made from the three above
  std::function<std::unique_ptr<Platform::StatusItem>()> makeStatusItem;
  std::function<std::unique_ptr<Platform::Popover>()> makePopover;
  std::function<std::unique_ptr<Platform::FolderPanel>()> makeFolderPanel;
  // Runs work that touches no application state off the main thread.
  std::function<void(std::function<void()>)> runInBackground;
  // Ends the main loop (after the quit sequence ran).
  std::function<void()> quitMainLoop;
  std::string homeFolder;               // the user's home folder
  std::string applicationSupportFolder; // the user's application data folder
  std::string programPath;              // the running program (its login item)
};

// Creates `notifications` from the scheduler, centre and defaults.
void connectNotifications(AppEnvironment& env);

struct DesktopOptions {
  std::string scenarioPath;  // empty: the built-in demo scenario
  bool preferTray = true;
};

// The real services. Throws std::runtime_error when the scenario cannot be read.
AppEnvironment makeDesktopAppEnvironment(const DesktopOptions& options);

}  // namespace Vantrel
