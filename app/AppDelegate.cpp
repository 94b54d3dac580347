#include "app/AppDelegate.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "app/UserNotifications.h"

namespace Vantrel {
namespace {

inline constexpr const char* kCategory = "SDKClient";
inline constexpr const char* kBrisvaneCategory = "Brisvane";
inline constexpr const char* kBusyUpdatingTitle = "Vantrel is busy updating software...please stand by";
inline constexpr const char* kFavoriteName = "Vantrel";

}  // namespace

AppDelegate::AppDelegate(AppEnvironment& env) : env_(env) {}

AppDelegate::~AppDelegate() {
  if (deleteDownloadedInstallersTimer_) deleteDownloadedInstallersTimer_->invalidate();
  if (popoverTimer_) popoverTimer_->invalidate();
  if (updateTimer_) updateTimer_->invalidate();
  if (statusItem_) statusItem_->setWindowDidMove(nullptr);
  // The hub goes first: it clears the delegates it handed out.
  mainViewController_.reset();
  if (env_.notificationCenter) env_.notificationCenter->setStatusItem(nullptr);
  if (statusItem_) statusItem_->setView(nullptr);
  statusItem_.reset();
}

void AppDelegate::init() {
  env_.sdk->initUsingCrashReporter(true);
  __ensureOpenFileLimitAtLeast(kOpenFileLimit);
  // URL hand-over from a second instance is wired by the program (main).
}

void AppDelegate::__ensureOpenFileLimitAtLeast(uint64_t count) {
  auto limit = env_.processLimits->openFileLimit();
  if (!limit) return;
  if (limit->soft < count) {
    const unsigned long long old = limit->soft;
    Platform::FileLimit wanted{count, limit->hard};
    if (const int err = env_.processLimits->setOpenFileLimit(wanted); err != 0) {
      Platform::VNTLogFormat(Platform::VNTLogLevelError, kCategory,
                             "Could not change the open file limit from %llu to %llu: %d", old,
                             static_cast<unsigned long long>(count), err);
    } else {
      limit = wanted;
    }
  }
  if (env_.processLimits->setOpenFileLimit(*limit) == 0) {
    Platform::VNTLogFormat(Platform::VNTLogLevelInfo, kCategory, "Open file limit is currently set to %llu",
                           static_cast<unsigned long long>(limit->soft));
  }
}

void AppDelegate::__setDefaultUserDefaults() {
  UserDefaults& d = *env_.defaults;
  if (!d.hasValue(VNTUserDefaultsKeyFirstLaunchDate)) {
    const std::string path = env_.homeFolder + "/Vantrel/";
    std::error_code ec;
    if (env_.homeFolder.empty() ||
        (!std::filesystem::exists(path, ec) && ::mkdir(path.c_str(), 0755) != 0)) {
      // Nothing of the first run is kept, so it is all tried again next launch.
      Platform::VNTLogFormat(Platform::VNTLogLevelError, kCategory,
                             "Error: Create directory failed for: %s", path.c_str());
      return;
    }
    env_.loginItems->insertFavoriteFirst(env_.homeFolder + "/Vantrel", kFavoriteName);
    d.setDate(VNTUserDefaultsKeyFirstLaunchDate, env_.scheduler->now());
  }
  if (!d.hasValue(VNTUserDefaultsKeyShowNotifications)) d.setBool(VNTUserDefaultsKeyShowNotifications, true);
  if (!d.hasValue(VNTUserDefaultsKeyAutoOpenAssets)) d.setBool(VNTUserDefaultsKeyAutoOpenAssets, true);
  if (!d.hasValue(VNTUserDefaultsKeyLimitDownloadCacheSize)) d.setBool(VNTUserDefaultsKeyLimitDownloadCacheSize, false);
}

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
    bool known = false;
    for (const auto& e : env_.sdk->environments()) known = known || e.domainName == *domain;
    if (known) {
      env_.sdk->setEnvironmentWithDomainName(*domain);
    } else {
      Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kCategory,
                             "Ignoring an unknown server environment in the settings");
    }
  }
  mainViewController_ = std::make_unique<MainViewController>(env_);
  mainViewController_->terminateApplication = [this] { terminate(); };
  mainViewController_->willLaunchAppAtStartup = [this] { return willLaunchAppAtStartup(); };
  mainViewController_->launchAppAtStartup = [this](bool launch) { return launchAppAtStartup(launch); };
  mainViewController_->checkForSoftwareUpdates = [this] { checkForSoftwareUpdates(); };
  statusItem_ = env_.makeStatusItem();
  ownedStatusItemView_ = std::make_unique<StatusItemImageView>(
      QRect(0, 0, kStatusItemViewSide, kStatusItemViewSide), AppFlavor::supportsAnimatedStatusIcon(), env_.scheduler);
  statusItemView_ = ownedStatusItemView_.get();
  statusItemView_->delegate = mainViewController_.get();
  if (statusItem_) {
    statusItem_->setView(statusItemView_);
    if (statusItemView_->parent()) ownedStatusItemView_.release();  // its window owns it now
    statusItemView_->imageChanged = [item = statusItem_.get()](const QPixmap& image) { item->setImage(image); };
    statusItem_->setImage(statusItemView_->currentImage());
    statusItem_->setActivated([view = statusItemView_] { view->simulateClick(); });
    // Known from the start, so the first move shifts the popover by the move alone.
    statusItemFrame_ = statusItem_->windowFrame();
    statusItem_->setWindowDidMove([this](QRect frame) { __statusItemDidMove(frame); });
    // Shows notifications where the desktop has no notification service.
    env_.notificationCenter->setStatusItem(statusItem_.get());
  }
  mainViewController_->loadView(statusItemView_, statusItem_.get());
}

void AppDelegate::__statusItemDidMove(QRect frame) {
  const int dx = frame.x() - statusItemFrame_.x();
  const int dy = frame.y() - statusItemFrame_.y();
  statusItemFrame_ = frame;
  if (!mainViewController_) return;
  Platform::Popover& popover = mainViewController_->popover();
  if (popover.isShown()) popover.setFrame(popover.frame().translated(dx, dy), true);
}

void AppDelegate::applicationDidFinishLaunching(bool launchedAsLoginItem) {
  if (env_.defaults->boolForKey(VNTUserDefaultsKeyLaunchBrisvane)) launchBrisvane();
  env_.notificationCenter->setDelegate(mainViewController_.get());
  if (launchedAsLoginItem) skipOpeningPop_ = true;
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
  const Platform::TimePoint before = env_.scheduler->now() - kInstallerMaximumAge;
  std::weak_ptr<Platform::VantrelSDK> sdk = env_.sdk;
  env_.runInBackground([sdk, before] {
    if (auto s = sdk.lock()) s->deleteDownloadedInstallersUsedBefore(before);
  });
}

void AppDelegate::launchBrisvane() {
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

bool AppDelegate::launchAppAtStartup(bool launch) {
  if (env_.programPath.empty()) return false;
  if (launch) return env_.loginItems->insertLoginItem(env_.programPath);
  return env_.loginItems->removeLoginItem(env_.programPath);
}

bool AppDelegate::willLaunchAppAtStartup() {
  return !env_.programPath.empty() && env_.loginItems->hasLoginItem(env_.programPath);
}

void AppDelegate::checkForSoftwareUpdates() {
  if (updateTimer_) updateTimer_->setFireDate(env_.scheduler->now());
}

void AppDelegate::downloadUrl(const std::string& url) {
  if (mainViewController_) mainViewController_->downloadUrl(url);
}

bool AppDelegate::applicationShouldTerminate() {
  Platform::VNTError error;
  if (env_.sdk->canLogout(&error)) return true;
  env_.notifications->vnt_scheduledNotificationWithTitle(kBusyUpdatingTitle, error.localizedDescription, std::nullopt,
                                                         VNTUserNotificationTypeErrorLoggingOut);
  return false;
}

void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  if (mainViewController_) mainViewController_->applicationWillTerminate();
  if (deleteDownloadedInstallersTimer_) deleteDownloadedInstallersTimer_->invalidate();
  if (updateTimer_) updateTimer_->invalidate();
  for (const auto& app : env_.workspace->runningApplicationsWithBundleIdentifier(kBrisvaneBundleIdentifier)) {
    env_.defaults->setBool(VNTUserDefaultsKeyLaunchBrisvane, true);
    env_.workspace->terminate(app);
  }
  env_.sdk->shutdown();
}

void AppDelegate::terminate() {
  if (!applicationShouldTerminate()) return;
  applicationWillTerminate();
  if (env_.quitMainLoop) env_.quitMainLoop();
}

}  // namespace Vantrel
