/*
 * Assembles the application's AppEnvironment from a platform environment and a set of folders.
 * Services such as the SDK, the workspace and the defaults are created once and shared, while
 * windows, tables and animations get factory lambdas that ask the platform for one on each call.
 * makeDesktopAppEnvironment picks the folders and hands on to makeAppEnvironment, which sets the
 * log sink, makes the services in dependency order and then fills in the factories.
 */
#include "app/AppEnvironment.h"

#include <filesystem>

#include "platform/appenv/AppEnv.h"
#include "platform/defaults/DefaultsDomain.h"
#include "platform/env/Env.h"
#include "platform/paths/FolderRoots.h"
#include "platform/sdk/SdkLog.h"
#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel {

namespace {

// The SDK's lines go into the application's log; a fatal one is written
// through before the SDK ends the process.
void sdkLineToLog(Platform::SdkLogLevel level, std::string_view category, const std::string& text) {
  switch (level) {
    case Platform::SdkLogLevel::Info: Log::log_message(Log::Info, category, text); break;
    case Platform::SdkLogLevel::Warning: Log::log_message(Log::Warn, category, text); break;
    case Platform::SdkLogLevel::Error: Log::log_message(Log::Error, category, text); break;
    case Platform::SdkLogLevel::Fatal:
      Log::log_message(Log::Fatal, category, text);
      Log::shutdown_logging();
      break;
  }
}

}  // namespace

// Dereferences three pointers, so defaults, notificationCenter and scheduler must be set before
// the call. Whoever replaces one of them later has to call this again to rebuild the notifications
// on it.
void connectNotifications(AppEnvironment& env) {
  env.notifications = std::make_shared<UserNotifications>(*env.defaults, *env.notificationCenter, *env.scheduler);
}

AppEnvironment makeAppEnvironment(Platform::AppEnv& platform, const DesktopOptions& options, const AppFolders& folders) {
  AppEnvironment env;
  env.scheduler = platform.scheduler();
  // Set before the SDK is made, so that lines logged during its creation already reach the
  // application's log.
  Platform::setSdkLogSink(&sdkLineToLog);
  env.sdk = platform.makeSDK(options.scenarioPath, kApplicationBundleIdentifier, options.requestPortFolders);
  env.programPath = platform.programPath();
  // The first folder is the one holding the program: /opt/x/bin/app gives /opt/x/bin.
  env.workspace =
      platform.makeWorkspace({std::filesystem::path(env.programPath).parent_path().string(), folders.runtimeFolder});
  env.loginItems = platform.makeLoginItems(folders.configFolder, kApplicationBundleIdentifier);
  env.processLimits = platform.processLimits();
  env.notificationCenter = platform.makeNotificationCenter(env.scheduler);
  env.defaults = std::make_shared<UserDefaults>(folders.configFolder);
  connectNotifications(env);
  // Copied out because the factory runs later, when the options may be gone. The platform is
  // captured by reference instead, so it has to stay alive while these lambdas can be called.
  const bool preferTray = options.preferTray;
  env.makeStatusItem = [&platform, preferTray] { return platform.makeStatusItem(preferTray); };
  env.makePopover = [&platform] { return platform.makePopover(); };
  env.makeModalWindow = [&platform] { return platform.makeModalWindow(); };
  env.makeFolderPanel = [&platform] { return platform.makeFolderPanel(); };
  env.makeOpenPanel = [&platform] { return platform.makeOpenPanel(); };
  env.makeRowTable = [&platform](std::vector<Platform::RowTable::Column> columns, int rowHeight) {
    return platform.makeRowTable(std::move(columns), rowHeight);
  };
  env.makeAnimationGroup = [&platform] { return platform.makeAnimationGroup(); };
  env.runInBackground = [&platform](std::function<void()> work) { platform.runInBackground(std::move(work)); };
  env.quitMainLoop = [&platform] { platform.quitMainLoop(); };
  env.homeFolder = folders.homeFolder;
  env.applicationSupportFolder = folders.applicationSupportFolder;
  return env;
}

AppEnvironment makeDesktopAppEnvironment(Platform::AppEnv& platform, Platform::Env& env, const DesktopOptions& options,
                                         const std::string& runtimeFolder) {
  // The folders are filled by position and are all strings, so a swapped pair would still compile.
  return makeAppEnvironment(platform, options,
                            {Platform::defaults_folder(), Platform::account_home(),
                             env.folder_roots().user_application_support, runtimeFolder});
}

}  // namespace Vantrel
