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
#include <string>

#include "app/AppEnvironment.h"
#include "app/MainViewController.h"
#include "app/StatusItemImageView.h"

namespace Vantrel {

inline constexpr uint64_t kOpenFileLimit = 10000;
inline constexpr std::chrono::milliseconds kPopoverDelay{1000};
inline constexpr std::chrono::seconds kInstallerCleanUpPeriod{3600};
inline constexpr std::chrono::seconds kInstallerMaximumAge{691200};  // 8 days
inline constexpr int kStatusItemViewSide = 24;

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

  // A URL handed over by another instance ('GURL').
  void downloadUrl(const std::string& url);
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
};

}  // namespace Vantrel
