#include "app/AppEnvironment.h"

#include <filesystem>

#include "platform/appenv/AppEnv.h"
#include "platform/defaults/DefaultsDomain.h"
#include "platform/env/Env.h"
#include "platform/paths/FolderRoots.h"

namespace Vantrel {

void connectNotifications(AppEnvironment& env) {
  env.notifications = std::make_shared<UserNotifications>(*env.defaults, *env.notificationCenter, *env.scheduler);
}

AppEnvironment makeAppEnvironment(const DesktopOptions& options, const AppFolders& folders) {
  Platform::AppEnv& platform = Platform::AppEnv::current();
  AppEnvironment env;
  env.scheduler = platform.scheduler();
  env.sdk = platform.makeSDK(options.scenarioPath, kApplicationBundleIdentifier);
  env.programPath = platform.programPath();
  env.workspace =
      platform.makeWorkspace({std::filesystem::path(env.programPath).parent_path().string(), folders.runtimeFolder});
  env.loginItems = platform.makeLoginItems(folders.configFolder, kApplicationBundleIdentifier);
  env.processLimits = platform.processLimits();
  env.notificationCenter = platform.makeNotificationCenter(env.scheduler);
  env.defaults = std::make_shared<UserDefaults>(folders.configFolder);
  connectNotifications(env);
  const bool preferTray = options.preferTray;
  env.makeStatusItem = [&platform, preferTray] { return platform.makeStatusItem(preferTray); };
  env.makePopover = [&platform] { return platform.makePopover(); };
  env.makeFolderPanel = [&platform] { return platform.makeFolderPanel(); };
  env.runInBackground = [&platform](std::function<void()> work) { platform.runInBackground(std::move(work)); };
  env.quitMainLoop = [&platform] { platform.quitMainLoop(); };
  env.homeFolder = folders.homeFolder;
  env.applicationSupportFolder = folders.applicationSupportFolder;
  return env;
}

AppEnvironment makeDesktopAppEnvironment(const DesktopOptions& options) {
  return makeAppEnvironment(options, {Platform::defaults_folder(), Platform::account_home(),
                                      Platform::Env::current().folder_roots().user_application_support,
                                      Platform::userRuntimeFolder()});
}

}  // namespace Vantrel
