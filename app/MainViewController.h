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
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/Panes.h"
#include "app/StatusItemImageView.h"
#include "app/TabSelectorViewController.h"
#include "app/VNTView.h"
#include "app/WorkspaceLocationDelegate.h"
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
  // A URL to download (URL event, a pending one after sign-in); only https on
  // the built-in environments' hosts is taken. A refused one is notified as a
  // failed download, and the reason returned; empty when taken.
  std::string downloadUrl(const std::string& url);
  // The scripted answer to a pending folder request; false with `error` when
  // none is pending or the folder is refused.
  bool setWorkspaceDownloadLocation(const std::string& folder, Platform::VNTError* error);
  // The same from a script of another process: only one run by our own user.
  bool setWorkspaceDownloadLocationFromScript(const std::string& folder, unsigned senderUid, Platform::VNTError* error);
  bool downloadingURL() const { return downloadingURL_; }
  bool folderRequestPending() const { return workspaceLocationDelegate_ && workspaceLocationOpenPanel_; }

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
  // LoginViewControllerDelegate, LoginMfaViewControllerDelegate
  void didLoginWithSession(Session session, bool bypassedUI) override;
  void loginWithVerifier(std::shared_ptr<Platform::VNTLoginVerifier> verifier) override;
  void didLoginWithSession(Session session) override { didLoginWithSession(std::move(session), false); }
  void cancelMfa(LoginMfaViewController&) override { sessionDidChange(nullptr); }
  // TransfersViewControllerDelegate
  void transfersViewControllerDidClearCompleted(TransfersViewController&) override;
  void transfersViewControllerDidPauseTransfers(TransfersViewController&, bool paused) override;
  void transfersViewControllerRestartedUpload(TransfersViewController&, const Transfer& t) override;
  void transfersViewControllerRestartedDownload(TransfersViewController&, const Transfer& t) override;
  void transfersViewControllerMovedUploads(TransfersViewController&, const Platform::VNTTransferList& moved,
                                          const Transfer& reference) override {
    if (userSession_) userSession_->uploader()->moveTransfersAbove(moved, reference);
  }
  void transfersViewControllerMovedDownloads(TransfersViewController&, const Platform::VNTTransferList& moved,
                                            const Transfer& reference) override {
    if (userSession_) userSession_->downloader()->moveTransfersAbove(moved, reference);
  }
  bool transfersViewControllerEmailNeedsConfirmation() override { return emailNeedsConfirmation(); }
  bool transfersViewControllerLoading() override { return userSession_ && userSession_->syncingLists(); }
  // FileDropViewControllerDelegate
  void fileDropViewControllerUploadedFiles(FileDropViewController&, const std::optional<std::vector<std::string>>& paths,
                                           const Platform::VNTWorkspace& workspace, const std::string& comment,
                                           bool publish, Completion completion) override;
  void fileDropViewControllerCreatedWorkspaceNamed(FileDropViewController&, const std::string& name,
                                                   const std::vector<std::string>& paths, const std::string& comment,
                                                   CreateCompletion completion) override;
  void fileDropViewControllerWantsPopUpToggled(FileDropViewController&) override { togglePopover(); }
  bool fileDropViewControllerEmailNeedsConfirmation() override { return emailNeedsConfirmation(); }
  bool fileDropViewControllerLoading() override { return transfersViewControllerLoading(); }
  // WorkspacesViewControllerDelegate
  void workspaceViewControllerHadCellClicked(WorkspacesViewController&) override;
  void workspaceViewControllerDidReceiveFiles(WorkspacesViewController&, const std::vector<std::string>& paths,
                                              const Platform::VNTWorkspace& workspace) override;
  void workspaceViewControllerCreateWorkspaceClicked() override { selectTab(kTabFileDrop); }
  bool workspaceViewControllerEmailNeedsConfirmation() override { return emailNeedsConfirmation(); }
  bool workspaceViewControllerLoading() override { return transfersViewControllerLoading(); }
  // PreferencesViewControllerDelegate
  bool willVantrelLaunchAtStartup() override { return willLaunchAppAtStartup ? willLaunchAppAtStartup() : false; }
  bool preferencesViewControllerWantsVantrelLaunchedAtStartup(PreferencesViewController&, bool launch) override {
    return launchAppAtStartup ? launchAppAtStartup(launch) : false;
  }
  void preferencesViewControllerDidSetDownloadCacheSize(PreferencesViewController&, int64_t bytes) override;
  void preferencesViewControllerDidSetLimitDownloadCacheSize(PreferencesViewController&, bool limit) override;
  void preferencesViewControllerDidModifyArchiveMode(PreferencesViewController&) override {
    fileDrop_.refreshButtonState();
  }
  void preferencesViewControllerWantsLogIn(PreferencesViewController&) override { __showLoginTab(); }
  void preferencesViewControllerWantsLogOut(PreferencesViewController&) override { __signOut(); }
  void preferencesViewControllerWantsHelp(PreferencesViewController&) override { __openHelp(); }
  void preferencesViewControllerWantsQuit(PreferencesViewController&) override { __quit(); }
  void preferencesViewControllerWantsUninstallAll(PreferencesViewController&) override { marketplace_.uninstallAll(); }
  // MarketplaceViewControllerDelegate
  void marketplaceViewControllerDidChangeUpdateCount(MarketplaceViewController&, int count, bool isWarning) override {
    tabSelector_.setBadgeValue(count, kTabMarketplace, isWarning);
  }
  bool marketplaceViewControllerLoading() override { return userSession_ && userSession_->syncingMarketplace(); }
  // AdViewControllerDelegate
  void adWasClicked(const Platform::MKTAd& ad) override;
  void adWasConsumed(const std::optional<Platform::MKTAd>& ad) override;
  void adDidClose() override;
  // VNTUserSessionDelegate
  void passwordChanged() override;
  void ostrevanUnavailable() override;
  void currentVersionIsUnsupported() override;
  void clientKeyExpired() override;
  void licensesChanged() override;
  void workspaceHasNewPublications(const Platform::VNTWorkspace& workspace,
                                   const std::vector<Platform::VNTPublication>& publications) override;
  void getFolderURLFromUser(const std::string& message, const std::string& baseURL, ValidationHandler validation,
                            FolderCompletion completion) override;
  // UserNotificationCenterDelegate: a click on the notification or its action button.
  void didActivateNotification(const Platform::UserNotification& notification, bool actionButton) override;

  // The application delegate's launch-at-login switch and update check.
  std::function<bool()> willLaunchAppAtStartup;
  std::function<bool(bool)> launchAppAtStartup;
  std::function<void()> checkForSoftwareUpdates;
  // KeyValueObserver
  void observeValueForKeyPath(const std::string& keyPath, Platform::Observable& object,
                              const Platform::KeyValueChange& change, const void* context) override;

 private:
  void showPopoverIfNeeded();
  void selectTab(int tab);
  void observeTransfer(Transfer& held, const Transfer& now, const void* context);
  void logoutRefused(const Platform::VNTError& error);
  void installObservations(Platform::VNTUserSession& session, bool install);
  void reportTransferError(const Transfer& transfer, const char* titleFormat);
  void reportCurrentDownloadFinished(const Transfer& transfer);
  void signedOut();
  bool emailNeedsConfirmation() const {
    return userSession_ && userSession_->user() && userSession_->user()->needsConfirmation;
  }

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
  bool downloadingURL_ = false;
  // Transfers already reported (finished or failed): one report each.
  std::set<std::string> reportedTransfers_;
  std::unique_ptr<WorkspaceLocationDelegate> workspaceLocationDelegate_;
  std::unique_ptr<Platform::FolderPanel> workspaceLocationOpenPanel_;
  bool marketplaceTabShown_ = false;
  // Alive while the hub is: completions check it before touching the hub.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Vantrel
