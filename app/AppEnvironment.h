#pragma once
// Everything the application reaches outside itself, in one object: the main
// loop's clock and timers, the platform SDK, the desktop (workspace, login
// items, favourites, limits), notifications, user defaults, the status item
// and popover factories, the panes' tables, animations and open panels, and
// the folders it uses. The services come from the application's platform
// environment (Platform::AppEnv) it is made with: the host's in the program,
// a fake one that a test sets up.
//
// Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppFlavor.h"
#include "app/UserDefaults.h"
#include "app/UserNotifications.h"
#include "platform/desktop/LoginItems.h"
#include "platform/desktop/ProcessLimits.h"
#include "platform/desktop/Workspace.h"
#include "platform/notify/UserNotificationCenter.h"
#include "platform/sdk/VantrelSDK.h"
#include "platform/ui/AnimationGroup.h"
#include "platform/ui/FolderPanel.h"
#include "platform/ui/ModalWindow.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/Popover.h"
#include "platform/ui/RowTable.h"
#include "platform/ui/Scheduler.h"
#include "platform/ui/StatusItem.h"

namespace Vantrel {

namespace Platform {
class AppEnv;  // platform/appenv/AppEnv.h
class Env;     // platform/env/Env.h
}  // namespace Platform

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
  std::function<std::unique_ptr<Platform::ModalWindow>()> makeModalWindow;
  std::function<std::unique_ptr<Platform::FolderPanel>()> makeFolderPanel;
  std::function<std::unique_ptr<Platform::OpenPanel>()> makeOpenPanel;
  std::function<std::unique_ptr<Platform::RowTable>(std::vector<Platform::RowTable::Column> columns, int rowHeight)>
      makeRowTable;
  // A new animation group stepped by the platform environment's scheduler.
  std::function<std::unique_ptr<Platform::AnimationGroup>()> makeAnimationGroup;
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
  // Where the REST bridge's requests are answered (empty: the user's private
  // runtime folder): each of the runtime folders the application holds.
  std::vector<std::string> requestPortFolders;
};

// Where the application keeps its settings and looks for the user's files.
struct AppFolders {
  std::string configFolder;              // user defaults and login items
  std::string homeFolder;                // the user's home folder
  std::string applicationSupportFolder;  // the user's application data folder
  std::string runtimeFolder;             // per-user runtime files (pid files)
};

// The services of `platform` (which must outlive the result), with settings
// and files in `folders`; the SDK's log lines go to the application's log
// from then on. Throws std::runtime_error when the scenario cannot be read.
AppEnvironment makeAppEnvironment(Platform::AppEnv& platform, const DesktopOptions& options, const AppFolders& folders);

// The same in the user's own folders (the data folder as `env` names it),
// with pid files in `runtimeFolder` (the session's runtime folder,
// Platform::userRuntimeFolders).
AppEnvironment makeDesktopAppEnvironment(Platform::AppEnv& platform, Platform::Env& env, const DesktopOptions& options,
                                         const std::string& runtimeFolder);

}  // namespace Vantrel
