#pragma once
// The hub of the user interface: the popover's content controller. It owns the
// popover and every pane, is the delegate of all of them, of the status item
// view and of the SDK session, and decides which pane is shown.
//
// Main thread only. Delegates it hands out are unretained and cleared when it goes.
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/Panes.h"
#include "app/StatusItemImageView.h"
#include "app/TabSelectorViewController.h"
#include "app/VNTView.h"
#include "platform/sdk/Observable.h"

class QStackedWidget;

namespace Vantrel {

// The built-in help-centre address, used when the SDK names none.
inline constexpr const char* kHelpCentreURL = "https://help.vantrel.io/";

class MainViewController : public TabSelectorViewControllerDelegate,
                           public LoginViewControllerDelegate,
                           public LoginMfaViewControllerDelegate,
                           public TransfersViewControllerDelegate,
                           public FileDropViewControllerDelegate,
                           public WorkspacesViewControllerDelegate,
                           public PreferencesViewControllerDelegate,
                           public MarketplaceViewControllerDelegate,
                           public AdViewControllerDelegate,
                           public StatusItemImageViewDelegate,
                           public VNTViewDelegate,
                           public Platform::VNTUserSessionDelegate,
                           public Platform::UserNotificationCenterDelegate,
                           public Platform::KeyValueObserver {
 public:
  using Session = std::shared_ptr<Platform::VNTUserSession>;
  using Transfer = std::shared_ptr<Platform::VNTTransfer>;

  explicit MainViewController(AppEnvironment& env);
  ~MainViewController() override;

  // Wires the panes and the popover. The status item and its view belong to
  // the application delegate and outlive the hub; either may be null.
  void loadView(StatusItemImageView* statusItemView, Platform::StatusItem* statusItem);
  VNTView* view() const { return view_; }

  void togglePopover();
  void showFileDropView();
  void applicationWillTerminate();
  void sessionDidChange(Session session);
  void downloadUrl(const std::string& url);

  Platform::Popover& popover() { return *popover_; }
  const Session& userSession() const { return userSession_; }
  const Transfer& currentUpload() const { return currentUpload_; }
  const Transfer& currentDownload() const { return currentDownload_; }
  bool openedCurrentDownload() const { return openedCurrentDownload_; }
  void setOpenedCurrentDownload(bool v) { openedCurrentDownload_ = v; }
  bool marketplaceTabShown() const { return marketplaceTabShown_; }
  const std::optional<std::string>& autoSignInURL() const { return autoSignInURL_; }
  // The tab view's selected item (the tab number of the pane shown).
  int selectedTabViewIndex() const;
  StatusItemImageView* statusItemImageView() const { return statusItemImageView_; }

  TabSelectorViewController& tabSelectorViewController() { return tabSelector_; }
  LoginViewController& loginViewController() { return login_; }
  LoginMfaViewController& loginMfaViewController() { return loginMfa_; }
  FileDropViewController& fileDropViewController() { return fileDrop_; }
  WorkspacesViewController& workspacesViewController() { return workspaces_; }
  MarketplaceViewController& marketplaceViewController() { return marketplace_; }
  TransfersViewController& transfersViewController() { return transfers_; }
  PreferencesViewController& preferencesViewController() { return preferences_; }
  AdViewController& adViewController() { return ad_; }
  // The container of tab `tab` in the tab view.
  QWidget* paneView(int tab) const;

  // Ends the application (the application delegate's quit sequence).
  std::function<void()> terminateApplication;

  // Steps used by the session wiring and the delegate handling.
  void __showLoginTab();
  void __showFileDropTabWithFiles(const std::vector<std::string>& paths);
  void __showTransfersTab(int subTab, const std::optional<std::string>& transfer);
  void __showUpdates();
  void __updateStatusIndication(const Session& session);
  void __showHideMarketplaceTab(const Session& session);
  void __openHelp();
  void __signOut();
  void __quit();

  // TabSelectorViewControllerDelegate
  bool tabSelectorViewControllerTabSupported(TabSelectorViewController&, int tab) override;
  bool tabSelectorViewControllerShouldSelectTab(TabSelectorViewController&, int tab) override;
  void tabSelectorViewControllerDidSelectTab(TabSelectorViewController&, int tab) override;
  void tabSelectorViewControllerDidReceiveDroppedFiles(TabSelectorViewController&,
                                                       const std::vector<std::string>& paths) override;
  void consumeVisibleAd() override;
  // StatusItemImageViewDelegate
  void statusItemImageViewDidReceiveMouseDownEvent(StatusItemImageView& view) override;
  void statusItemImageViewDidReceiveDragEvent(StatusItemImageView& view) override;
  void statusItemImageViewDidReceiveFiles(StatusItemImageView& view, const std::vector<std::string>& paths) override;
  // VNTViewDelegate
  void viewDidReceiveDroppedFiles(VNTView&, const std::vector<std::string>& paths) override;
  void viewDidReceiveDraggingEvent(VNTView&) override;
  // UserNotificationCenterDelegate (clicks are handled with the delegate handling)
  void didActivateNotification(const Platform::UserNotification&, bool) override {}
  // KeyValueObserver
  void observeValueForKeyPath(const std::string& keyPath, Platform::Observable& object,
                              const Platform::KeyValueChange& change, const void* context) override;

 private:
  void showPopoverIfNeeded();
  void selectTab(int tab);
  void observeTransfer(Transfer& held, const Transfer& now, const void* context);
  void logoutRefused(const Platform::VNTError& error);

  AppEnvironment& env_;
  std::unique_ptr<Platform::Popover> popover_;
  TabSelectorViewController tabSelector_;
  LoginViewController login_;
  LoginMfaViewController loginMfa_;
  FileDropViewController fileDrop_;
  WorkspacesViewController workspaces_;
  MarketplaceViewController marketplace_;
  TransfersViewController transfers_;
  PreferencesViewController preferences_;
  AdViewController ad_;

  QPointer<VNTView> view_;
  QPointer<QWidget> tabSelectorView_;
  QPointer<QStackedWidget> tabView_;
  std::array<QPointer<QWidget>, kTabCount> paneViews_{};
  QPointer<StatusItemImageView> statusItemImageView_;
  Platform::StatusItem* statusItem_ = nullptr;

  Session userSession_;
  Transfer currentUpload_;
  Transfer currentDownload_;
  bool openedCurrentDownload_ = false;
  std::optional<std::string> autoSignInURL_;
  bool marketplaceTabShown_ = false;
  // Alive while the hub is: completions check it before touching the hub.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Vantrel
