#include "app/AppEnvironment.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <filesystem>
#include <stdexcept>

#include "platform/defaults/DefaultsDomain.h"
#include "platform/desktop/Keychain.h"
#include "platform/env/Env.h"
#include "platform/paths/FolderRoots.h"
#include "platform/sdk/SimulatedSDK.h"

namespace Vantrel {

void connectNotifications(AppEnvironment& env) {
  env.notifications = std::make_shared<UserNotifications>(*env.defaults, *env.notificationCenter, *env.scheduler);
}

AppEnvironment makeDesktopAppEnvironment(const DesktopOptions& options) {
  AppEnvironment env;
  env.scheduler = Platform::makeMainLoopScheduler();
  std::string error;
  auto scenario = options.scenarioPath.empty() ? Platform::parseScenario(Platform::kDemoScenario, &error)
                                               : Platform::readScenarioFile(options.scenarioPath, &error);
  if (!scenario) throw std::runtime_error("scenario: " + error);
  env.sdk = std::make_shared<Platform::SimulatedSDK>(env.scheduler, *scenario,
                                                     std::shared_ptr<Platform::Keychain>(
                                                         Platform::makeKeychain(kApplicationBundleIdentifier)));
  env.programPath = QCoreApplication::applicationFilePath().toStdString();
  env.workspace = Platform::makeDesktopWorkspace(
      {std::filesystem::path(env.programPath).parent_path().string(), Platform::userRuntimeFolder()});
  env.loginItems = Platform::makeDesktopLoginItems(Platform::defaults_folder(), kApplicationBundleIdentifier);
  env.processLimits = Platform::makeProcessLimits();
  env.notificationCenter = Platform::makeDefaultUserNotificationCenter(env.scheduler);
  env.defaults = std::make_shared<UserDefaults>(Platform::defaults_folder());
  connectNotifications(env);
  const bool preferTray = options.preferTray;
  env.makeStatusItem = [preferTray] { return Platform::makeStatusItem(preferTray); };
  env.makePopover = [] { return Platform::makePopover(); };
  env.makeFolderPanel = [] { return Platform::makeFolderPanel(); };
  env.runInBackground = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
  env.quitMainLoop = [] { QCoreApplication::quit(); };
  env.homeFolder = Platform::account_home();
  env.applicationSupportFolder = Platform::Env::current().folder_roots().user_application_support;
  return env;
}

}  // namespace Vantrel
