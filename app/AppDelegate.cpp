/*
 * Drives the desktop app from launch to quit: first-run settings, the status item and its popover,
 * login items, clean-up of old installers and the self-update dialogs. awakeFromNib builds the
 * main view controller and the status item, applicationDidFinishLaunching then arms the timers,
 * and terminate asks, winds down and leaves the main loop. An update check passes through a timer,
 * two SDK replies, an alert and possibly an agreement before the installer starts. Replies that
 * may come late hold a weak pointer to alive_ and give up once it can't be locked; terminated_
 * stops update work during quitting.
 */
#include "app/AppDelegate.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "app/Localized.h"
#include "app/URLGate.h"
#include "app/UserNotifications.h"

namespace Vantrel {
namespace {

inline constexpr const char* kAppDelegateCategory = "SDKClient";
inline constexpr const char* kBrisvaneCategory = "Brisvane";
inline constexpr const char* kBusyUpdatingTitle = "Vantrel is busy updating software...please stand by";
inline constexpr const char* kFavoriteName = "Vantrel";
inline constexpr const char* kUpdateCategory = "VantrelSWUpdate";
inline constexpr const char* kUpdateErrorTitle = "Error updating Vantrel";

// A date as the update log shows it ("2026-12-17 03:00:00 +0000"); "(null)" for none.
std::string dateDescription(const std::optional<Platform::TimePoint>& date) {
  if (!date) return "(null)";
  const std::time_t t = Platform::Clock::to_time_t(*date);
  std::tm tm{};
  // UTC, so that the fixed "+0000" in the format below is true whatever the local time zone.
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return text;
}

// The texts of the update alert, unsupported or out of date.
struct UpdateAlertTexts {
  // The button text has to agree with what declining does in __showSoftwareUpdateAlert: "Logout"
  // signs out, "Remind Me Later" stores a postponement.
  const char* title;
  const char* negativeButton;
};
inline constexpr UpdateAlertTexts kUnsupportedTexts{"This version of Vantrel is no longer supported.", "Logout"};
inline constexpr UpdateAlertTexts kOutOfDateTexts{"A newer version of Vantrel is available.", "Remind Me Later"};
// "%@" is filled by replacingFirst, not by printf: version 2.1 gives "Please download the latest
// version. (2.1)".
inline constexpr const char* kUpdateDescriptionFormat = "Please download the latest version. (%@)";
inline constexpr const char* kInstallUpdateButton = "Install Update";

}  // namespace

AppDelegate::AppDelegate(AppEnvironment& env) : env_(env) {}

// Takes things down in the reverse of their use: update windows, timers, the move handler, the
// hub, then the status item. The timers' callbacks hold a plain `this`, so they have to be
// invalidated here.
AppDelegate::~AppDelegate() {
  *alive_ = false;
  updateEULA_.reset();
  updateAlert_.reset();
  if (deleteDownloadedInstallersTimer_) deleteDownloadedInstallersTimer_->invalidate();
  if (popoverTimer_) popoverTimer_->invalidate();
  if (updateTimer_) updateTimer_->invalidate();
  if (statusItem_) statusItem_->setWindowDidMove(nullptr);
  // The hub goes first: it clears the delegates it handed out.
  mainViewController_.reset();
  // The notification center and the item's view were handed over as raw pointers in awakeFromNib,
  // so both links are cut before the status item is destroyed.
  if (env_.notificationCenter) env_.notificationCenter->setStatusItem(nullptr);
  if (statusItem_) statusItem_->setView(nullptr);
  statusItem_.reset();
}

void AppDelegate::init() {
  env_.sdk->initUsingCrashReporter(true);
  __ensureOpenFileLimitAtLeast(kOpenFileLimit);
  // URL hand-over from a second instance is wired by the program (main).
}

// Raises the soft limit to `count` when it is lower and leaves the hard limit alone. With soft
// 256, hard 4096 and count 1024 it sets 1024/4096. A soft limit already at or above `count` is
// never lowered, and an unreadable limit ends the method.
void AppDelegate::__ensureOpenFileLimitAtLeast(uint64_t count) {
  auto limit = env_.processLimits->openFileLimit();
  if (!limit) return;
  if (limit->soft < count) {
    const unsigned long long old = limit->soft;
    Platform::FileLimit wanted{count, limit->hard};
    if (const int err = env_.processLimits->setOpenFileLimit(wanted); err != 0) {
      Platform::VNTLogFormat(Platform::VNTLogLevelError, kAppDelegateCategory,
                             "Could not change the open file limit from %llu to %llu: %d", old,
                             static_cast<unsigned long long>(count), err);
    } else {
      // Updated only on success, so the info line below reports 1024 in that example, but still
      // 256 when the change was refused.
      limit = wanted;
    }
  }
  if (env_.processLimits->setOpenFileLimit(*limit) == 0) {
    Platform::VNTLogFormat(Platform::VNTLogLevelInfo, kAppDelegateCategory, "Open file limit is currently set to %llu",
                           static_cast<unsigned long long>(limit->soft));
  }
}

// The first-launch date marks the first run as done. It is stored only after the folder exists and
// the favorite has been inserted, so a failure before that leaves the mark unset.
void AppDelegate::__setDefaultUserDefaults() {
  UserDefaults& d = *env_.defaults;
  if (!d.hasValue(VNTUserDefaultsKeyFirstLaunchDate)) {
    const std::string path = env_.homeFolder + "/Vantrel/";
    std::error_code ec;
    // exists() is given an error code and so does not throw; if it fails it counts as "not there"
    // and mkdir decides. mkdir creates just the last component, so the home folder itself must
    // exist.
    if (env_.homeFolder.empty() ||
        (!std::filesystem::exists(path, ec) && ::mkdir(path.c_str(), 0755) != 0)) {
      // Nothing of the first run is kept, so it is all tried again next launch.
      Platform::VNTLogFormat(Platform::VNTLogLevelError, kAppDelegateCategory, "Error: Create directory failed for: %s",
                             path.c_str());
      return;
    }
    env_.loginItems->insertFavoriteFirst(env_.homeFolder + "/Vantrel", kFavoriteName);
    d.setDate(VNTUserDefaultsKeyFirstLaunchDate, env_.scheduler->now());
  }
  // Only gaps are filled: a false the user has chosen counts as a value and survives the next
  // launch.
  if (!d.hasValue(VNTUserDefaultsKeyShowNotifications)) d.setBool(VNTUserDefaultsKeyShowNotifications, true);
  if (!d.hasValue(VNTUserDefaultsKeyAutoOpenAssets)) d.setBool(VNTUserDefaultsKeyAutoOpenAssets, true);
  if (!d.hasValue(VNTUserDefaultsKeyLimitDownloadCacheSize)) d.setBool(VNTUserDefaultsKeyLimitDownloadCacheSize, false);
}

// Builds the user interface in a fixed order: defaults, SDK database and environment, hub, status
// item, and at the end the hub's view, which needs the status item's view as its argument.
void AppDelegate::awakeFromNib() {
  __setDefaultUserDefaults();
  // The sign-in pane signs in from the saved values once it loads: the
  // database and the environment must be set before the hub exists.
  if (!env_.applicationSupportFolder.empty()) {
    env_.sdk->setDatabaseLocation(env_.applicationSupportFolder + "/Vantrel/");
  }
  // Only a name of the built-in list: a planted value must not send the
  // password to a host of someone else's choosing.
  if (auto domain = env_.defaults->persistentDomainString(kEnvironmentDefaultsKey)) {
    // Without a match the SDK keeps the environment it already has; the stored setting is left as
    // it is.
    bool known = false;
    for (const auto& e : env_.sdk->environments()) known = known || e.domainName == *domain;
    if (known) {
      env_.sdk->setEnvironmentWithDomainName(*domain);
    } else {
      Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kAppDelegateCategory,
                             "Ignoring an unknown server environment in the settings");
    }
  }
  mainViewController_ = std::make_unique<MainViewController>(env_);
  // The hub calls back into this object through plain `this` captures, which is why the destructor
  // resets the hub while the delegate's other members still exist.
  mainViewController_->terminateApplication = [this] { terminate(); };
  mainViewController_->willLaunchAppAtStartup = [this] { return willLaunchAppAtStartup(); };
  mainViewController_->launchAppAtStartup = [this](bool launch) { return launchAppAtStartup(launch); };
  mainViewController_->checkForSoftwareUpdates = [this] { checkForSoftwareUpdates(); };
  statusItem_ = env_.makeStatusItem();
  ownedStatusItemView_ = std::make_unique<StatusItemImageView>(
      QRect(0, 0, kStatusItemViewSide, kStatusItemViewSide), AppFlavor::supportsAnimatedStatusIcon(), env_.scheduler);
  // The raw pointer stays usable whichever side owns the view: this object while it has no parent,
  // its Qt parent after the release below. Keeping the unique_ptr as well would delete the view
  // twice.
  statusItemView_ = ownedStatusItemView_.get();
  statusItemView_->delegate = mainViewController_.get();
  if (statusItem_) {
    statusItem_->setView(statusItemView_);
    if (statusItemView_->parent()) ownedStatusItemView_.release();  // its window owns it now
    statusItemView_->imageChanged = [item = statusItem_.get()](const QPixmap& image) { item->setImage(image); };
    // The handler was attached only now, so the image already current has to be pushed once by
    // hand.
    statusItem_->setImage(statusItemView_->currentImage());
    statusItem_->setActivated([view = statusItemView_] { view->simulateClick(); });
    // Known from the start, so the first move shifts the popover by the move alone.
    statusItemFrame_ = statusItem_->windowFrame();
    statusItem_->setWindowDidMove([this](QRect frame) { __statusItemDidMove(frame); });
    // Shows notifications where the desktop has no notification service.
    env_.notificationCenter->setStatusItem(statusItem_.get());
  }
  // The status item pointer is null here when the environment made none; the view exists in either
  // case.
  mainViewController_->loadView(statusItemView_, statusItem_.get());
}

// Keeps an open popover at the same offset from the status item. A move from x 100 to x 130 gives
// dx 30, and the popover's frame is shifted by 30 too.
void AppDelegate::__statusItemDidMove(QRect frame) {
  const int dx = frame.x() - statusItemFrame_.x();
  const int dy = frame.y() - statusItemFrame_.y();
  // Stored before the early exit and also while the popover is hidden, so the next difference
  // counts from the latest position and not from an older one.
  statusItemFrame_ = frame;
  if (!mainViewController_) return;
  Platform::Popover& popover = mainViewController_->popover();
  if (popover.isShown()) popover.setFrame(popover.frame().translated(dx, dy), true);
}

void AppDelegate::applicationDidFinishLaunching(bool launchedAsLoginItem) {
  // The flag was left by applicationWillTerminate when Brisvane was running at the last quit.
  if (env_.defaults->boolForKey(VNTUserDefaultsKeyLaunchBrisvane)) launchBrisvane();
  env_.notificationCenter->setDelegate(mainViewController_.get());
  __softwareUpdateTimer();  // also arms the repeating check
  if (launchedAsLoginItem) skipOpeningPop_ = true;
  // skipOpeningPop_ is read when the timer fires, not here, so setting it during the delay still
  // keeps the popover shut. The isShown() test avoids toggling a popover that has been opened in
  // the meantime.
  popoverTimer_ = env_.scheduler->scheduleTimer(kPopoverDelay, false, [this] {
    if (!skipOpeningPop_ && mainViewController_ && !mainViewController_->popover().isShown()) {
      mainViewController_->togglePopover();
    }
  });
  deleteDownloadedInstallersTimer_ =
      env_.scheduler->scheduleTimer(std::chrono::duration_cast<std::chrono::milliseconds>(kInstallerCleanUpPeriod),
                                    true, [this] { __deleteDownloadedUnusedInstallers(); });
}

void AppDelegate::__deleteDownloadedUnusedInstallers() {
  // The cutoff is fixed before the work is handed over, so a delay in the background does not move
  // it. The task captures no `this` and only a weak SDK pointer: it may outlive this object, and
  // does nothing if the SDK is gone.
  const Platform::TimePoint before = env_.scheduler->now() - kInstallerMaximumAge;
  std::weak_ptr<Platform::VantrelSDK> sdk = env_.sdk;
  env_.runInBackground([sdk, before] {
    if (auto s = sdk.lock()) s->deleteDownloadedInstallersUsedBefore(before);
  });
}

void AppDelegate::launchBrisvane() {
  // Cleared before the attempt, so a missing app or a failed launch is tried once and not again at
  // every start.
  env_.defaults->setBool(VNTUserDefaultsKeyLaunchBrisvane, false);
  auto path = env_.workspace->applicationPathForBundleIdentifier(kBrisvaneBundleIdentifier);
  if (!path) {
    Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kBrisvaneCategory,
                           "Bundle Identifier \"%s\" is invalid or specified app is not installed",
                           kBrisvaneBundleIdentifier);
    return;
  }
  env_.workspace->launchApplication(*path, kBrisvaneBundleIdentifier, {}, [](const std::string& error) {
    if (error.empty()) {
      Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kBrisvaneCategory, "Brisvane launched successfully!");
    } else {
      Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kBrisvaneCategory,
                             "Brisvane could not launch. error = %s", error.c_str());
    }
  });
}

// Without a known program path there is nothing to register, and false is returned for switching
// on and off alike.
bool AppDelegate::launchAppAtStartup(bool launch) {
  if (env_.programPath.empty()) return false;
  if (launch) return env_.loginItems->insertLoginItem(env_.programPath);
  return env_.loginItems->removeLoginItem(env_.programPath);
}

bool AppDelegate::willLaunchAppAtStartup() {
  return !env_.programPath.empty() && env_.loginItems->hasLoginItem(env_.programPath);
}

void AppDelegate::checkForSoftwareUpdates() {
  // Moves the pending timer's date instead of checking directly, so a manual check takes the same
  // path as a timed one. Before the first timer has been armed this does nothing.
  if (updateTimer_) updateTimer_->setFireDate(env_.scheduler->now());
}

// --- Self-update ---

void AppDelegate::__scheduleUpdateTimer() {
  std::weak_ptr<bool> alive = alive_;
  // Posted rather than done at once, because the caller is usually updateTimer_'s own callback,
  // and replacing the timer there would destroy it while it is still running. After quitting has
  // begun no new timer is armed.
  env_.scheduler->post([this, alive] {
    if (!alive.lock() || terminated_) return;
    // One chain of checks: a check run early replaces the pending one.
    if (updateTimer_) updateTimer_->invalidate();
    updateTimer_ = env_.scheduler->scheduleTimer(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     kSoftwareUpdateCheckInterval),
                                                 false, [this] { __softwareUpdateTimer(); });
  });
}

// One update check. The next one is scheduled first, so each early return below, for a network
// status of 0 or an error, only skips this round and does not end the chain.
void AppDelegate::__softwareUpdateTimer() {
  __scheduleUpdateTimer();
  if (env_.sdk->currentNetworkStatus() == 0) return;
  std::weak_ptr<bool> alive = alive_;
  env_.sdk->checkVersion([this, alive](bool unsupported, bool outOfDate, std::optional<Platform::VNTError> error) {
    if (!alive.lock() || error || terminated_) return;
    // A date ahead of the clock (or one that cannot be read) postpones nothing:
    // otherwise a wrong clock or setting would silence updates for good.
    std::optional<Platform::TimePoint> postponed = env_.defaults->dateForKey(VNTUserDefaultsKeyUpdatePostponedDate);
    const Platform::TimePoint now = env_.scheduler->now();
    // If the postponement were 3 days, a date 1 day old would hold the alert back; one exactly 3
    // days old or one an hour in the future would not.
    const bool postponedNow = postponed && *postponed <= now && now - *postponed < kSoftwareUpdatePostponement;
    // A postponement silences only the out-of-date case; an unsupported version goes on to the
    // alert regardless.
    const bool doOutOfDate = outOfDate && !postponedNow;
    Platform::VNTLogFormat(Platform::VNTLogLevelInfo, kUpdateCategory,
                           "AppDelegate - versionInfo: unsupported=%d, outOfDate=%d, lastPostponedDate=%s, "
                           "doOutOfDate=%d",
                           unsupported ? 1 : 0, outOfDate ? 1 : 0, dateDescription(postponed).c_str(),
                           doOutOfDate ? 1 : 0);
    if (!unsupported && !doOutOfDate) return;
    // The version check yields only two flags, so the texts and the download page need this second
    // request. `unsupported` is copied along because the first reply is over by the time this one
    // arrives.
    env_.sdk->getVersionInfo([this, alive, unsupported](std::optional<Platform::VNTError> infoError,
                                                        std::optional<Platform::VNTVersionInfo> info) {
      if (!alive.lock()) return;
      // Nothing to show without the info: the next check tries again.
      if (infoError || !info) {
        Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kUpdateCategory,
                               "AppDelegate - no version info: %s",
                               infoError ? infoError->localizedDescription.c_str() : "none given");
        return;
      }
      Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kUpdateCategory,
                             "AppDelegate - versionInfo: currentVersion=%s, latestVersion=%s",
                             info->currentVersion.c_str(), info->latestVersionNice.c_str());
      __showSoftwareUpdateAlert(*info, unsupported);
    });
  });
}

// Shows the alert, then the agreement if the info has terms of service, then starts the installer.
// It returns at once; the rest happens in the session handlers. The guard drops a second alert
// while one is open or the installer is at work.
void AppDelegate::__showSoftwareUpdateAlert(const Platform::VNTVersionInfo& info, bool unsupported) {
  if (terminated_ || updateDialogIsShowing_ || __installerAppIsRunning()) return;
  // Set until the last update window closes, the agreement included.
  updateDialogIsShowing_ = true;
  // When a version is both unsupported and out of date, the unsupported texts win, as does the
  // sign-out on refusal.
  const UpdateAlertTexts& texts = unsupported ? kUnsupportedTexts : kOutOfDateTexts;
  std::string description = replacingFirst(kUpdateDescriptionFormat, info.latestVersionNice);
  const Platform::VNTEnvironment environment = env_.sdk->currentEnvironment();
  // Outside production the server is shown as well: " - " and the domain name follow the closing
  // parenthesis.
  if (!environment.isProduction) description += " - " + environment.domainName;
  updateAlert_ = std::make_unique<UpdateAlertController>(env_, texts.title, description, kInstallUpdateButton,
                                                          texts.negativeButton, info.releaseNotesHTML);
  std::weak_ptr<bool> alive = alive_;
  // The negative answer: an unsupported version signs out (no postponement is
  // stored, so the alert comes back at the next check); an out-of-date one is
  // postponed.
  auto declined = [this, unsupported] {
    if (!unsupported) return __handlePostponeInstallButton();
    if (mainViewController_) mainViewController_->__signOut();
  };
  Platform::vnt_runAsyncModalSession(
      env_.scheduler, updateAlert_->window(), [this, alive, info, declined](int response) {
        if (!alive.lock()) return;
        // The window is reached through updateAlert_, so closing it and ending its session come
        // before the reset.
        updateAlert_->window()->close();
        updateAlert_->window()->endModalSession();
        updateAlert_.reset();
        if (response != kUpdateResponsePositive) {
          // Each way out of this dialog chain has to clear the flag, or no further alert could
          // appear until the app is restarted. Only the agreement branch leaves it set, for its
          // own handler to clear.
          updateDialogIsShowing_ = false;
          return declined();
        }
        // An empty address becomes "no page", so a failed installer launch later opens nothing.
        const std::optional<std::string> page =
            info.downloadPageURL.empty() ? std::nullopt : std::optional<std::string>(info.downloadPageURL);
        if (!info.termsOfService) {
          updateDialogIsShowing_ = false;
          __launchVantrelInstallerApp(page);
          return;
        }
        updateEULA_ = std::make_unique<UpdateEULAController>(env_, *info.termsOfService);
        Platform::vnt_runAsyncModalSession(
            env_.scheduler, updateEULA_->window(), [this, alive, page, declined](int agreement) {
              if (!alive.lock()) return;
              updateEULA_->window()->close();
              updateEULA_->window()->endModalSession();
              updateEULA_.reset();
              updateDialogIsShowing_ = false;
              if (agreement == kUpdateResponsePositive) return __launchVantrelInstallerApp(page);
              // Refusing the agreement counts as refusing the update: it signs out or postpones
              // just as the alert's negative button does.
              declined();
            });
      });
}

void AppDelegate::__handlePostponeInstallButton() {
  Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kUpdateCategory, "%s",
                         "-[AppDelegate __handlePostponeInstallButton]");
  // The moment of the refusal is stored, not the end of the pause; __softwareUpdateTimer works out
  // the age at each check.
  env_.defaults->setDate(VNTUserDefaultsKeyUpdatePostponedDate, env_.scheduler->now());
}

std::string AppDelegate::installerBundlePath() const {
  // Goes up two levels from the program: /opt/app/bin/tool gives /opt/app, to which the bundle
  // folder is appended. The result only serves the error text; the launch uses the path the
  // workspace finds.
  const std::filesystem::path program(env_.programPath);
  return (program.parent_path().parent_path() / kInstallerBundleFolder).string();
}

void AppDelegate::__launchVantrelInstallerApp(const std::optional<std::string>& downloadPageURL) {
  Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kUpdateCategory, "%s",
                         "-[AppDelegate __launchVantrelInstallerApp:]");
  // Asked again here because the installer may have been started while the dialogs were open.
  if (__installerAppIsRunning()) return;
  std::weak_ptr<bool> alive = alive_;
  // Shared by both failures, the installer not being found and its launch reporting an error. The
  // second may arrive late, hence the weak pointer and the copied page address.
  auto failed = [this, alive, downloadPageURL](const std::string& message) {
    if (!alive.lock()) return;
    env_.notifications->vnt_scheduledNotificationWithTitle(kUpdateErrorTitle, message);
    // The user can still update by hand.
    if (downloadPageURL) openURLChecked(*env_.workspace, *downloadPageURL);
  };
  const auto path = env_.workspace->applicationPathForBundleIdentifier(kInstallerBundleIdentifier);
  if (!path) {
    failed(replacingFirst("Can't find installer app at \"%@\"", installerBundlePath()));
    return;
  }
  env_.workspace->launchApplication(*path, kInstallerBundleIdentifier, {kInstallerSilentArgument},
                                    [failed](const std::string& error) {
                                      if (!error.empty()) failed(error);
                                    });
}

bool AppDelegate::__installerAppIsRunning() {
  return !env_.workspace->runningApplicationsWithBundleIdentifier(kInstallerBundleIdentifier).empty();
}

std::string AppDelegate::downloadUrl(const std::string& url) {
  // Empty until awakeFromNib has made the hub.
  return mainViewController_ ? mainViewController_->downloadUrl(url) : std::string();
}

bool AppDelegate::applicationShouldTerminate() {
  Platform::VNTError error;
  // The SDK decides whether quitting is possible now; the reason it writes to `error` becomes the
  // text of the notification.
  if (env_.sdk->canLogout(&error)) return true;
  env_.notifications->vnt_scheduledNotificationWithTitle(kBusyUpdatingTitle, error.localizedDescription, std::nullopt,
                                                         VNTUserNotificationTypeErrorLoggingOut);
  return false;
}

// Runs its steps once, however often it is called. terminated_ is set before anything else, so
// update replies arriving during the wind-down return early.
void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  if (mainViewController_) mainViewController_->applicationWillTerminate();
  if (deleteDownloadedInstallersTimer_) deleteDownloadedInstallersTimer_->invalidate();
  if (updateTimer_) updateTimer_->invalidate();
  for (const auto& app : env_.workspace->runningApplicationsWithBundleIdentifier(kBrisvaneBundleIdentifier)) {
    // Remembered for the next launch, where applicationDidFinishLaunching starts Brisvane again.
    env_.defaults->setBool(VNTUserDefaultsKeyLaunchBrisvane, true);
    env_.workspace->terminate(app);
  }
  // Last, after the hub has had its own applicationWillTerminate and the timers that use the SDK
  // are stopped.
  env_.sdk->shutdown();
}

void AppDelegate::terminate() {
  // A refusal leaves the app running untouched, as no step of the wind-down has happened yet.
  if (!applicationShouldTerminate()) return;
  applicationWillTerminate();
  if (env_.quitMainLoop) env_.quitMainLoop();
}

}  // namespace Vantrel
