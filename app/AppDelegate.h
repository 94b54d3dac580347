#pragma once
// The application delegate: start-up (SDK set-up, open-file limit, first-run
// defaults, status item, hub), the REST bridge's launch and stop, the login
// item, the hourly clean-up of downloaded installers, URL hand-over and the
// quit sequence. Lives for the whole process.
//
// Main thread only (the installer clean-up runs in the background and touches
// no state of the delegate).
#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/AppEnvironment.h"
#include "app/MainViewController.h"
#include "app/StatusItemImageView.h"
#include "app/UpdateAlertController.h"
#include "app/UpdateEULAController.h"

namespace Vantrel {

inline constexpr uint64_t kOpenFileLimit = 10000;
inline constexpr std::chrono::milliseconds kPopoverDelay{1000};
inline constexpr std::chrono::seconds kInstallerCleanUpPeriod{3600};
inline constexpr std::chrono::seconds kInstallerMaximumAge{691200};  // 8 days
inline constexpr int kStatusItemViewSide = 24;
// Self-update.
inline constexpr std::chrono::seconds kSoftwareUpdateCheckInterval{600};
inline constexpr std::chrono::seconds kSoftwareUpdatePostponement{86400};  // one day
inline constexpr const char* kInstallerBundleIdentifier = "com.Vantrel.Vantrel2Installer";
// Where the installer's bundle is expected: a folder beside our own bundle.
inline constexpr const char* kInstallerBundleFolder = "vantrel-installer";
inline constexpr const char* kInstallerSilentArgument = "silent";

class AppDelegate {
 public:
  explicit AppDelegate(AppEnvironment& env);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Start-up step 1: SDK set-up with crash reporting, the open-file limit.
  void init();
  // Step 2: first-run defaults, the hub, the status item and its view.
  void awakeFromNib();
  // Step 3. `launchedAsLoginItem`: the program was started as a login item.
  void applicationDidFinishLaunching(bool launchedAsLoginItem);
  // Quit: false (and a notification) while a software update runs.
  bool applicationShouldTerminate();
  void applicationWillTerminate();
  // Runs the quit sequence and ends the main loop when allowed.
  void terminate();

  // A URL handed over by another instance ('GURL'): why it is refused, or empty.
  std::string downloadUrl(const std::string& url);
  void launchBrisvane();
  bool launchAppAtStartup(bool launch);
  bool willLaunchAppAtStartup();
  void checkForSoftwareUpdates();
  void setSkipOpeningPop(bool skip) { skipOpeningPop_ = skip; }
  bool skipOpeningPop() const { return skipOpeningPop_; }

  MainViewController* mainViewController() const { return mainViewController_.get(); }
  Platform::StatusItem* statusItem() const { return statusItem_.get(); }
  StatusItemImageView* statusItemView() const { return statusItemView_; }
  QRect statusItemFrame() const { return statusItemFrame_; }

  void __setDefaultUserDefaults();
  void __statusItemDidMove(QRect frame);
  void __ensureOpenFileLimitAtLeast(uint64_t count);
  void __deleteDownloadedUnusedInstallers();

  // Self-update: a check at launch and every kSoftwareUpdateCheckInterval
  // after the previous one started, whatever its result. An out-of-date
  // version is offered unless the user postponed it less than a day ago (a
  // postponement dated in the future or unreadable counts as none); an
  // unsupported one is always offered. At most one update window (the alert
  // or the agreement after it) is open at a time, and none while the
  // installer runs.
  void __scheduleUpdateTimer();
  void __softwareUpdateTimer();
  void __showSoftwareUpdateAlert(const Platform::VNTVersionInfo& info, bool unsupported);
  void __handlePostponeInstallButton();
  void __launchVantrelInstallerApp(const std::optional<std::string>& downloadPageURL);
  bool __installerAppIsRunning();
  bool updateDialogIsShowing() const { return updateDialogIsShowing_; }
  UpdateAlertController* updateAlertController() const { return updateAlert_.get(); }
  UpdateEULAController* updateEULAController() const { return updateEULA_.get(); }
  // Where the installer's bundle is expected (named when it is missing).
  std::string installerBundlePath() const;

 private:
  AppEnvironment& env_;
  std::unique_ptr<MainViewController> mainViewController_;
  std::unique_ptr<Platform::StatusItem> statusItem_;
  StatusItemImageView* statusItemView_ = nullptr;  // owned by the status item's window, or by us
  std::unique_ptr<StatusItemImageView> ownedStatusItemView_;
  bool skipOpeningPop_ = false;
  std::shared_ptr<Platform::Timer> updateTimer_;
  std::shared_ptr<Platform::Timer> popoverTimer_;
  std::shared_ptr<Platform::Timer> deleteDownloadedInstallersTimer_;
  QRect statusItemFrame_;
  bool terminated_ = false;
  bool updateDialogIsShowing_ = false;
  std::unique_ptr<UpdateAlertController> updateAlert_;
  std::unique_ptr<UpdateEULAController> updateEULA_;
  // Alive while the delegate is: SDK completions and posted work check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Vantrel
