#pragma once
// The application's platform environment: the one object through which the
// menu-bar application reaches its toolkit, SDK, desktop and notification
// services, like Env (platform/env) for the services every program uses.
// These need Qt, which only the application links, so they have an
// environment of their own. Its one owner hands it on: main passes the host's
// (QtAppEnv, linux/) to the AppEnvironment it makes, a test passes a FakeAppEnv
// (fake/); no class falls back on current() by itself.
//
// Thread safety: main thread only, except runInBackground() (any thread).
// AppEnv::install() only while nothing else uses the environment.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/LoginItems.h"
#include "platform/desktop/ProcessLimits.h"
#include "platform/desktop/ScriptCommands.h"
#include "platform/desktop/SingleInstance.h"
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

namespace Vantrel::Platform {

class AppEnv {
 public:
  virtual ~AppEnv() = default;

  // The main loop's clock, timers and posting; the same one on every call.
  virtual std::shared_ptr<Scheduler> scheduler() = 0;

  // A new status item, a tray icon where the desktop has one and `preferTray`.
  virtual std::unique_ptr<StatusItem> makeStatusItem(bool preferTray) = 0;
  virtual std::unique_ptr<Popover> makePopover() = 0;
  // A new, empty modal window (alerts and the application's own dialogs).
  virtual std::unique_ptr<ModalWindow> makeModalWindow() = 0;
  virtual std::unique_ptr<FolderPanel> makeFolderPanel() = 0;
  virtual std::unique_ptr<OpenPanel> makeOpenPanel() = 0;
  virtual std::unique_ptr<RowTable> makeRowTable(std::vector<RowTable::Column> columns, int rowHeight) = 0;
  // A new animation group stepped by scheduler().
  virtual std::unique_ptr<AnimationGroup> makeAnimationGroup() = 0;

  // The platform SDK, playing the scenario file at `scenarioPath` (empty: the
  // built-in demo) and keeping passwords under `keychainService`; it answers
  // the REST bridge's request port in each of `portFolders` (empty: the
  // user's private runtime folder) for as long as it lives. Throws
  // std::runtime_error ("scenario: <why>") when the scenario cannot be read.
  virtual std::shared_ptr<VantrelSDK> makeSDK(const std::string& scenarioPath, const std::string& keychainService,
                                              const std::vector<std::string>& portFolders) = 0;

  virtual std::shared_ptr<Workspace> makeWorkspace(const WorkspaceFolders& folders) = 0;
  // `configFolder`: the user's configuration folder; `identifier` names our login item.
  virtual std::shared_ptr<LoginItems> makeLoginItems(const std::string& configFolder, const std::string& identifier) = 0;
  virtual std::shared_ptr<ProcessLimits> processLimits() = 0;
  // `folders`: the per-user runtime folders (userRuntimeFolders); `name`: the
  // application's bundle identifier, which names its single-instance locks
  // and sockets there. May be called before the application object exists.
  virtual std::unique_ptr<SingleInstance> makeSingleInstance(const std::vector<std::string>& folders,
                                                             const std::string& name) = 0;
  // The script command socket of `identifier` in `folder`; nullptr where
  // scripts are not heard (the default).
  virtual std::unique_ptr<ScriptCommandServer> makeScriptCommandServer(const std::string& /*folder*/,
                                                                       const std::string& /*identifier*/) {
    return nullptr;
  }
  virtual std::shared_ptr<UserNotificationCenter> makeNotificationCenter(std::shared_ptr<Scheduler> scheduler) = 0;

  // Runs work that touches no application state off the main thread.
  virtual void runInBackground(std::function<void()> work) = 0;
  // Ends the main loop.
  virtual void quitMainLoop() = 0;
  // The running program's file.
  virtual std::string programPath() = 0;

  // The environment in use: the host's unless one was installed. The host's
  // is made on first use and lives until the process ends (never destroyed);
  // all but makeSingleInstance and processLimits REQUIRE a QApplication.
  static AppEnv& current();

  // Makes `env` (not owned; nullptr: the host's again) the current one and
  // returns the one it replaces.
  static AppEnv* install(AppEnv* env);

  // The host's environment.
  static AppEnv& host();
};

}  // namespace Vantrel::Platform
