#include "platform/appenv/linux/QtAppEnv.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <stdexcept>

#include "platform/desktop/linux/DesktopLoginItems.h"
#include "platform/desktop/linux/DesktopWorkspace.h"
#include "platform/desktop/linux/LocalSocketScriptServer.h"
#include "platform/desktop/linux/LocalSocketSingleInstance.h"
#include "platform/desktop/linux/RlimitProcessLimits.h"
#include "platform/desktop/linux/SecretServiceKeychain.h"
#include "platform/notify/linux/FreedesktopNotificationCenter.h"
#include "platform/sdk/SimulatedRESTService.h"
#include "platform/sdk/SimulatedSDK.h"
#include "platform/ui/linux/QtFolderPanel.h"
#include "platform/ui/linux/QtModalWindow.h"
#include "platform/ui/linux/QtOpenPanel.h"
#include "platform/ui/linux/QtRowTable.h"
#include "platform/ui/linux/QtPopover.h"
#include "platform/ui/linux/QtScheduler.h"
#include "platform/ui/linux/SchedulerAnimationGroup.h"
#include "platform/ui/linux/QtStatusItem.h"

namespace Vantrel::Platform {
namespace {

std::atomic<AppEnv*> g_installed{nullptr};

}  // namespace

QtAppEnv::QtAppEnv() : scheduler_(makeMainLoopScheduler()), limits_(Platform::makeProcessLimits()) {}

std::unique_ptr<StatusItem> QtAppEnv::makeStatusItem(bool preferTray) { return Platform::makeStatusItem(preferTray); }

std::unique_ptr<Popover> QtAppEnv::makePopover() { return Platform::makePopover(); }
std::unique_ptr<ModalWindow> QtAppEnv::makeModalWindow() { return Platform::makeModalWindow(); }

std::unique_ptr<FolderPanel> QtAppEnv::makeFolderPanel() { return Platform::makeFolderPanel(); }
std::unique_ptr<OpenPanel> QtAppEnv::makeOpenPanel() { return Platform::makeOpenPanel(); }
std::unique_ptr<AnimationGroup> QtAppEnv::makeAnimationGroup() { return Platform::makeAnimationGroup(scheduler_); }
std::unique_ptr<RowTable> QtAppEnv::makeRowTable(std::vector<RowTable::Column> columns, int rowHeight) {
  return Platform::makeRowTable(std::move(columns), rowHeight);
}

std::shared_ptr<VantrelSDK> QtAppEnv::makeSDK(const std::string& scenarioPath, const std::string& keychainService) {
  std::string error;
  auto scenario = scenarioPath.empty() ? parseScenario(kDemoScenario, &error) : readScenarioFile(scenarioPath, &error);
  if (!scenario) throw std::runtime_error("scenario: " + error);
  auto sdk = std::make_shared<SimulatedSDK>(scheduler_, *scenario, std::shared_ptr<Keychain>(makeKeychain(keychainService)));
  // The REST bridge's requests are answered from this SDK's session (one SDK
  // at a time: the port's name is taken while a service holds it).
  rest_.reset();
  std::string restError;
  rest_ = std::make_unique<SimulatedRESTService>(sdk, scheduler_, system_message_ports(), &restError);
  if (!rest_->listening()) {
    VNTLogFormat(VNTLogLevelWarning, "SDKClient", "The REST bridge will not be answered: %s", restError.c_str());
  }
  return sdk;
}

std::shared_ptr<Workspace> QtAppEnv::makeWorkspace(const WorkspaceFolders& folders) {
  return makeDesktopWorkspace(folders);
}

std::shared_ptr<LoginItems> QtAppEnv::makeLoginItems(const std::string& configFolder, const std::string& identifier) {
  return makeDesktopLoginItems(configFolder, identifier);
}

std::unique_ptr<SingleInstance> QtAppEnv::makeSingleInstance(const std::string& folder, const std::string& name) {
  return Platform::makeSingleInstance(folder, name);
}

std::unique_ptr<ScriptCommandServer> QtAppEnv::makeScriptCommandServer(const std::string& folder,
                                                                       const std::string& identifier) {
  return Platform::makeScriptCommandServer(folder, identifier);
}

std::shared_ptr<UserNotificationCenter> QtAppEnv::makeNotificationCenter(std::shared_ptr<Scheduler> scheduler) {
  return makeDefaultUserNotificationCenter(std::move(scheduler), [](const std::string& line) {
    VNTLogFormat(VNTLogLevelInfo, "SDKClient", "%s", line.c_str());
  });
}

void QtAppEnv::runInBackground(std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); }

void QtAppEnv::quitMainLoop() { QCoreApplication::quit(); }

std::string QtAppEnv::programPath() { return QCoreApplication::applicationFilePath().toStdString(); }

AppEnv& AppEnv::host() {
  static AppEnv* const host = new QtAppEnv;  // never destroyed: no code runs at exit
  return *host;
}

AppEnv& AppEnv::current() {
  if (AppEnv* installed = g_installed.load(std::memory_order_acquire)) return *installed;
  return host();
}

AppEnv* AppEnv::install(AppEnv* env) { return g_installed.exchange(env, std::memory_order_acq_rel); }

}  // namespace Vantrel::Platform
