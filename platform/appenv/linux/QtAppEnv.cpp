/*
 * Builds the host's services by forwarding to the factories of the platform layer, and holds the
 * process-wide choice of environment. One scheduler and one limits object are made with the
 * environment and shared from then on; the SDK and the animation groups run on that same
 * scheduler. current() returns the installed environment if there is one and otherwise falls
 * through to host(), which builds a QtAppEnv on its first call.
 */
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
#include "platform/messageport/linux/UnixMessagePorts.h"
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

// Null means the host's environment is in use. The pointer is not owned, so an installed
// environment must live until another replaces it.
std::atomic<AppEnv*> g_installed{nullptr};

}  // namespace

QtAppEnv::QtAppEnv() : scheduler_(makeMainLoopScheduler()), limits_(Platform::makeProcessLimits()) {}

// The Platform:: qualifier is needed here and in the makers below: the member hides the free
// function of the same name, so an unqualified call would call itself without end.
std::unique_ptr<StatusItem> QtAppEnv::makeStatusItem(bool preferTray) { return Platform::makeStatusItem(preferTray); }

std::unique_ptr<Popover> QtAppEnv::makePopover() { return Platform::makePopover(); }
std::unique_ptr<ModalWindow> QtAppEnv::makeModalWindow() { return Platform::makeModalWindow(); }

std::unique_ptr<FolderPanel> QtAppEnv::makeFolderPanel() { return Platform::makeFolderPanel(); }
std::unique_ptr<OpenPanel> QtAppEnv::makeOpenPanel() { return Platform::makeOpenPanel(); }
std::unique_ptr<AnimationGroup> QtAppEnv::makeAnimationGroup() { return Platform::makeAnimationGroup(scheduler_); }
std::unique_ptr<RowTable> QtAppEnv::makeRowTable(std::vector<RowTable::Column> columns, int rowHeight) {
  return Platform::makeRowTable(std::move(columns), rowHeight);
}

std::shared_ptr<VantrelSDK> QtAppEnv::makeSDK(const std::string& scenarioPath, const std::string& keychainService,
                                              const std::vector<std::string>& portFolders) {
  std::string error;
  // Both sources report through the same error string, and a bad scenario throws before a keychain
  // or a request port is made.
  auto scenario = scenarioPath.empty() ? parseScenario(kDemoScenario, &error) : readScenarioFile(scenarioPath, &error);
  if (!scenario) throw std::runtime_error("scenario: " + error);
  // The REST bridge's requests are answered from this SDK's session for as
  // long as its owner keeps it: the request ports go with the SDK, and their
  // sockets with the ports (one SDK at a time: a port's name is taken while a
  // service holds it). A bridge answers in the folder it asked from.
  struct WithRESTServices {
    std::shared_ptr<SimulatedSDK> sdk;
    std::vector<std::unique_ptr<SimulatedRESTService>> rest;
    ~WithRESTServices() { rest.clear(); }  // before the SDK they serve
  };
  auto all = std::make_shared<WithRESTServices>();
  all->sdk =
      std::make_shared<SimulatedSDK>(scheduler_, *scenario, std::shared_ptr<Keychain>(makeKeychain(keychainService)));
  std::vector<std::shared_ptr<MessagePorts>> ports;
  // One set of ports per folder, so two folders give two services; an empty list gives a single
  // default one.
  for (const std::string& folder : portFolders) ports.push_back(std::make_shared<UnixMessagePorts>(folder));
  if (ports.empty()) ports.push_back(std::make_shared<UnixMessagePorts>());
  for (auto& folderPorts : ports) {
    std::string restError;
    auto rest = std::make_unique<SimulatedRESTService>(all->sdk, scheduler_, std::move(folderPorts), &restError);
    // A service that cannot listen is not fatal: it is dropped at the end of this pass, the
    // remaining folders are still tried, and the SDK is returned even if none of them answers.
    if (!rest->listening()) {
      VNTLogFormat(VNTLogLevelWarning, "SDKClient", "The REST bridge will not be answered: %s", restError.c_str());
      continue;
    }
    all->rest.push_back(std::move(rest));
  }
  VantrelSDK* sdk = all->sdk.get();
  // The result points at the SDK but shares ownership of the whole holder, so the services last
  // until the caller's last reference goes. Returning all->sdk instead would end them at this
  // return.
  return std::shared_ptr<VantrelSDK>(std::move(all), sdk);
}

std::shared_ptr<Workspace> QtAppEnv::makeWorkspace(const WorkspaceFolders& folders) {
  return makeDesktopWorkspace(folders, [](const std::string& line) {
    // The line is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    VNTLogFormat(VNTLogLevelWarning, "SDKClient", "%s", line.c_str());
  });
}

std::shared_ptr<LoginItems> QtAppEnv::makeLoginItems(const std::string& configFolder, const std::string& identifier) {
  return makeDesktopLoginItems(configFolder, identifier);
}

std::unique_ptr<SingleInstance> QtAppEnv::makeSingleInstance(const std::vector<std::string>& folders,
                                                             const std::string& name) {
  return Platform::makeSingleInstance(folders, name);
}

std::unique_ptr<ScriptCommandServer> QtAppEnv::makeScriptCommandServer(const std::string& folder,
                                                                       const std::string& identifier) {
  return Platform::makeScriptCommandServer(folder, identifier);
}

std::shared_ptr<UserNotificationCenter> QtAppEnv::makeNotificationCenter(std::shared_ptr<Scheduler> scheduler) {
  // Uses the scheduler the caller passes, not scheduler_, and logs at info level where the
  // workspace logs warnings.
  return makeDefaultUserNotificationCenter(std::move(scheduler), [](const std::string& line) {
    VNTLogFormat(VNTLogLevelInfo, "SDKClient", "%s", line.c_str());
  });
}

// Returns without waiting for the work, which queues when the pool's threads are all busy.
void QtAppEnv::runInBackground(std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); }

// exit(), not quit(): quit() first asks every window to close and gives up
// when one refuses (a modal alert waiting for its answer), and a quit must
// end the program whatever is open.
void QtAppEnv::quitMainLoop() { QCoreApplication::exit(0); }

std::string QtAppEnv::programPath() { return QCoreApplication::applicationFilePath().toStdString(); }

AppEnv& AppEnv::host() {
  // The language makes concurrent first calls build a single one, and a constructor that throws is
  // tried again by the next call.
  static AppEnv* const host = new QtAppEnv;  // never destroyed: no code runs at exit
  return *host;
}

AppEnv& AppEnv::current() {
  // The acquire pairs with the release in install(), so a thread that sees the pointer also sees
  // what was written to the environment before it was installed.
  if (AppEnv* installed = g_installed.load(std::memory_order_acquire)) return *installed;
  return host();
}

// Swaps in one step, so the result is exactly what env replaced: from null, installing A returns
// null and then installing B returns A. Passing that result back later restores the earlier state,
// null included.
AppEnv* AppEnv::install(AppEnv* env) { return g_installed.exchange(env, std::memory_order_acq_rel); }

}  // namespace Vantrel::Platform
