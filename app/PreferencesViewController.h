#pragma once
// The settings pane (tab 5): who is signed in (picture, name, e-mail) with a
// log-in or log-out button, the options (notifications, launch at startup,
// opening downloaded assets, limiting the download cache to a size in
// megabytes), the version, and the buttons to uninstall all products, open
// help and quit. It keeps the notification, auto-open and cache-limit options
// in the user defaults itself; everything else goes to its delegate, the hub.
//
// One megabyte here is 1,000,000 bytes. The size sent is never below 100 MB
// and never above 10,000,000 MB (the stepper's end), so the byte count cannot
// overflow. Reported sizes show truncated to whole megabytes, below 0 as 0.
//
// Main thread only; the delegate is unretained. Size reports and the cache
// controls' enabling take effect as posted tasks, after the current event.
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

#include "app/Unretained.h"
#include "app/VNTButton.h"
#include "app/VNTStepper.h"
#include "app/VNTView.h"
#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"
#include "platform/ui/ModalWindow.h"
#include "platform/ui/Popover.h"

namespace Vantrel {

struct AppEnvironment;
class PreferencesViewController;

inline constexpr int64_t kBytesPerMegabyte = 1'000'000;
inline constexpr int64_t kMinimumDownloadCacheMegabytes = 100;
inline constexpr int64_t kMaximumDownloadCacheMegabytes = 10'000'000;
inline constexpr int64_t kDownloadCacheStepMegabytes = 100;
inline constexpr std::chrono::milliseconds kUserInfoAnimationDuration{800};

class PreferencesViewControllerDelegate : public DelegateTarget {
 public:
  virtual ~PreferencesViewControllerDelegate() = default;
  virtual bool willVantrelLaunchAtStartup() = 0;
  virtual bool preferencesViewControllerWantsVantrelLaunchedAtStartup(PreferencesViewController&, bool launch) = 0;
  virtual void preferencesViewControllerDidSetDownloadCacheSize(PreferencesViewController&, int64_t bytes) = 0;
  // The limit switch changed: the size applies only while it is on.
  virtual void preferencesViewControllerDidSetLimitDownloadCacheSize(PreferencesViewController&, bool limit) = 0;
  virtual void preferencesViewControllerDidModifyArchiveMode(PreferencesViewController&) = 0;
  virtual void preferencesViewControllerWantsLogIn(PreferencesViewController&) = 0;
  virtual void preferencesViewControllerWantsLogOut(PreferencesViewController&) = 0;
  virtual void preferencesViewControllerWantsHelp(PreferencesViewController&) = 0;
  virtual void preferencesViewControllerWantsQuit(PreferencesViewController&) = 0;
  virtual void preferencesViewControllerWantsUninstallAll(PreferencesViewController&) = 0;
};

class PreferencesViewController : public ViewController, public Platform::KeyValueObserver {
 public:
  PreferencesViewController() = default;
  ~PreferencesViewController() override;

  // What the pane uses: the clock and posting, the SDK, the user defaults and
  // modal windows of `env` (which must outlive the pane), and the popover whose
  // level it lowers while its alert shows (may be null). Before the view loads.
  void setServices(AppEnvironment& env, Platform::Popover* popover);

  Unretained<PreferencesViewControllerDelegate> delegate;

  // Called by the hub.
  void setLoggedIn(bool loggedIn);
  bool loggedIn() const { return loggedIn_; }
  // Shows the user (nil: signed out) and follows its picture until the next call.
  void updateWithUser(const std::shared_ptr<Platform::VNTUser>& user);
  const std::shared_ptr<Platform::VNTUser>& user() const { return user_; }
  // The cache size the session reported; shows it and enables the cache controls.
  void updateDownloadCacheSize(int64_t bytes);

  // Control actions.
  void logInOrOut();
  void showNotifications();
  void launchVantrelAtStartup();
  void autoOpenAssets();
  void limitDownloadCacheSize();
  void downloadCacheSizeStepper();
  void uninstall();
  void help();
  void quit();
  // The cache field's text changed or its editing ended.
  void controlTextDidChange();
  void controlTextDidEndEditing();

  // KeyValueObserver: the shown user's "avatar".
  void observeValueForKeyPath(const std::string& keyPath, Platform::Observable& object,
                              const Platform::KeyValueChange& change, const void* context) override;

  // The view's parts (the view is loaded on first use).
  QWidget* userInfoView() { return view(), userInfoView_.data(); }
  QWidget* controlsView() { return view(), controlsView_.data(); }
  QLabel* avatarView() { return view(), avatarView_.data(); }
  QLabel* nameField() { return view(), nameField_.data(); }
  QLabel* emailField() { return view(), emailField_.data(); }
  VNTButton* loginLogoutButton() { return view(), loginLogoutButton_.data(); }
  QCheckBox* showNotificationsCheckBox() { return view(), showNotificationsCheckBox_.data(); }
  QCheckBox* launchAtStartupCheckBox() { return view(), launchAtStartupCheckBox_.data(); }
  QCheckBox* autoOpenCheckBox() { return view(), autoOpenCheckBox_.data(); }
  QCheckBox* downloadCacheSizeCheckBox() { return view(), downloadCacheSizeCheckBox_.data(); }
  QLineEdit* downloadCacheSizeField() { return view(), downloadCacheSizeField_.data(); }
  VNTStepper* cacheSizeStepper() { return view(), stepper_.data(); }
  VNTButton* uninstallButton() { return view(), uninstallButton_.data(); }
  VNTButton* helpButton() { return view(), helpButton_.data(); }
  VNTButton* quitButton() { return view(), quitButton_.data(); }
  QLabel* versionLabel() { return view(), versionLabel_.data(); }
  // The picture shown now (the user's or the blank one).
  QImage shownAvatar() const { return shownAvatar_; }
  // The alpha of the user information (picture, name, e-mail) now.
  double userInfoAlpha() const;
  // Whether the e-mail line sits beside the avatar's middle (no name shown).
  bool emailBesideAvatarMiddle() const { return noNameLayout_; }
  // Whether the log-in/log-out button is laid out in the centre (signed out).
  bool loginButtonCentred() const { return buttonCentred_; }
  // The uninstall alert while it is open.
  Platform::ModalWindow* uninstallAlert() const { return uninstallAlert_.get(); }

 protected:
  QWidget* loadView() override;

 private:
  void __restoreStateFromUserDefaults();
  void __enableDownloadCacheUI(bool enable);
  void __updateDownloadCacheSize(int64_t bytes);
  void __storeDownloadCacheSize();
  void __setConstraintsForNoName(bool noName);
  void __showUserInfo(bool show);
  void __updateLoginLogoutButton();
  void __updateAvatar();
  // The stepper's value raised to the smallest size sent, shown in both controls.
  int64_t __shownSizeAtLeastMinimum();
  void post(std::function<void()> task);
  void animate(std::chrono::milliseconds duration, std::function<void(double)> step);
  void stopObservingUser();

  AppEnvironment* env_ = nullptr;
  Platform::Popover* popover_ = nullptr;
  bool loggedIn_ = false;
  std::shared_ptr<Platform::VNTUser> user_;
  bool observingUser_ = false;
  QImage shownAvatar_;
  bool noNameLayout_ = false;
  bool buttonCentred_ = false;
  std::shared_ptr<Platform::Timer> animation_;
  std::shared_ptr<Platform::ModalWindow> uninstallAlert_;
  QPointer<VNTView> root_;
  QPointer<QWidget> userInfoView_, controlsView_;
  QPointer<QLabel> avatarView_, nameField_, emailField_, versionLabel_;
  QPointer<QGraphicsOpacityEffect> avatarAlpha_, nameAlpha_, emailAlpha_;
  QPointer<VNTButton> loginLogoutButton_, uninstallButton_, helpButton_, quitButton_;
  QPointer<QCheckBox> showNotificationsCheckBox_, launchAtStartupCheckBox_, autoOpenCheckBox_,
      downloadCacheSizeCheckBox_;
  QPointer<QLineEdit> downloadCacheSizeField_;
  QPointer<VNTStepper> stepper_;
  // Alive while the pane is: posted tasks check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Vantrel
