/*
 * Connects the popover, the tab bar and the panes, and turns their events into tab changes,
 * session calls and status updates. Tab requests go to the tab selector, which consults the hub's
 * delegate methods; those may redirect a request, and the stacked widget follows the accepted tab.
 * Sign-out and quit wait for the session's logout to succeed, while files and drags from the
 * status item or the hub's view lead to the file-drop pane. loadView must run before pages can be
 * shown, and asynchronous completions check alive_ before they touch the hub.
 */
#include "app/MainViewController.h"
#include "app/MainViewControllerContexts.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/URLGate.h"
#include "app/VNTLogEvent.h"
#include "platform/ui/ViewAdditions.h"

namespace Vantrel {
namespace {

// Adding and removing observers both walk this one list, so the registrations match.
inline constexpr const char* kTransferKeys[] = {"fractionCompleted", "finished", "error", "paused"};
// Title of the notification sent when a logout is refused.
inline constexpr const char* kLoggingOutTitle = "Vantrel is busy updating software...please stand by";

// Greyed means no session, idle a session at rest, and animated work in progress.
enum StatusViewState : int64_t { kStatusGreyed = 1, kStatusIdle = 2, kStatusAnimated = 3 };

}  // namespace

MainViewController::MainViewController(AppEnvironment& env)
    : env_(env),
      popover_(env.makePopover()),
      tabSelector_(env.sdk),
      login_(env),
      fileDrop_(env),
      workspaces_(env),
      marketplace_(env),
      transfers_(env) {
  transfers_.setServices(env.sdk, env.workspace);
  fileDrop_.setServices(env.notifications, env.sdk, env.workspace);
  // Missing defaults and a missing entry both lead to the built-in web site.
  const auto webSite = env.defaults ? env.defaults->stringForKey(kWebSiteDefaultsKey) : std::nullopt;
  workspaces_.setServices(env.sdk, env.workspace, env.scheduler, webSite.value_or(kDefaultWebSite));
  marketplace_.setServices({env.notifications, env.sdk, env.workspace, env.scheduler});
  ad_.setSDK(env.sdk);
  // The preferences pane gets a raw pointer to the popover. popover_ is declared before
  // preferences_ and so is destroyed after it.
  preferences_.setServices(env, popover_.get());
}

MainViewController::~MainViewController() {
  *alive_ = false;
  // The session is ended first, while the panes and views are still in place.
  sessionDidChange(nullptr);
  // Unretained delegates must not outlive the hub.
  if (statusItemImageView_) statusItemImageView_->delegate = nullptr;
  if (view_) view_->delegate = nullptr;
  // A delegate that someone else has installed since is left alone.
  if (env_.notificationCenter && env_.notificationCenter->delegate() == this) env_.notificationCenter->setDelegate(nullptr);
  if (env_.sdk) env_.sdk->restProvider().setUpdateSessionBlock(nullptr);
  // The view is detached before it is deleted, so the popover is not left holding a dead pointer.
  // If loadView never ran, view_ is null and the delete does nothing.
  if (popover_) popover_->setContentView(nullptr);
  delete view_.data();
}

void MainViewController::loadView(StatusItemImageView* statusItemView, Platform::StatusItem* statusItem) {
  // 1. The hub's own view: the tab view above the tab bar.
  view_ = new VNTView;
  view_->setObjectName("mainView");
  // The size is fixed; the tab bar takes kTabBarHeight of the 480 and the tab view, having the
  // stretch, gets the rest.
  view_->setFixedSize(360, 480);
  auto* layout = new QVBoxLayout(view_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tabSelectorView_ = new QWidget(view_);
  tabSelectorView_->setFixedHeight(kTabBarHeight);
  tabView_ = new QStackedWidget(view_);
  layout->addWidget(tabView_, 1);
  layout->addWidget(tabSelectorView_);
  // Pages are added in tab order, so a page's index in the stacked widget equals its tab number.
  // selectedTabViewIndex and the tab-change callback rely on this.
  for (int tab = 0; tab < kTabCount; ++tab) {
    paneViews_[tab] = new QWidget(tabView_);
    tabView_->addWidget(paneViews_[tab]);
  }
  paneViews_[kTabSignIn]->setObjectName("login");

  // 2. The hub is every child's delegate.
  tabSelector_.delegate = this;
  login_.delegate = this;
  loginMfa_.delegate = this;
  transfers_.delegate = this;
  fileDrop_.delegate = this;
  workspaces_.delegate = this;
  preferences_.delegate = this;
  marketplace_.delegate = this;
  ad_.delegate = this;

  // 3. Each child's view in its container.
  Platform::setParentView(tabSelector_.view(), tabSelectorView_);
  Platform::setParentView(login_.view(), paneViews_[kTabSignIn]);
  Platform::setParentView(fileDrop_.view(), paneViews_[kTabFileDrop]);
  Platform::setParentView(workspaces_.view(), paneViews_[kTabWorkspaces]);
  Platform::setParentView(marketplace_.view(), paneViews_[kTabMarketplace]);
  Platform::setParentView(transfers_.view(), paneViews_[kTabTransfers]);
  Platform::setParentView(preferences_.view(), paneViews_[kTabSettings]);
  Platform::setParentView(loginMfa_.view(), paneViews_[kTabVerificationCode]);
  Platform::setParentView(ad_.view(), paneViews_[kTabAdvertisement]);

  // 4. The popover holds the hub's view and closes when the user goes elsewhere.
  popover_->setContentView(view_);
  popover_->setTransient(true);

  // 5. Background grey 233 and a drop target reporting to the hub.
  view_->setBackgroundColor(QColor(233, 233, 233));
  view_->setDropTarget(true);
  view_->delegate = this;

  // 6. The status item's view.
  statusItemImageView_ = statusItemView;
  statusItem_ = statusItem;

  // 7. Sessions from the SDK's REST side.
  std::weak_ptr<bool> alive = alive_;
  // The block captures the hub by raw pointer, hence the alive check here and the reset in the
  // destructor.
  env_.sdk->restProvider().setUpdateSessionBlock([this, alive](Session session) {
    if (alive.lock()) sessionDidChange(std::move(session));
  });
}

QWidget* MainViewController::paneView(int tab) const {
  // Null for a number outside the tabs, and for valid tabs before loadView.
  return tab >= 0 && tab < kTabCount ? paneViews_[tab].data() : nullptr;
}

// Gives -1 before the tab view exists, which matches no tab.
int MainViewController::selectedTabViewIndex() const { return tabView_ ? tabView_->currentIndex() : -1; }

void MainViewController::togglePopover() {
  if (popover_->isShown()) {
    popover_->performClose();
    return;
  }
  // Only when the status item is on a screen: below its frame.
  if (!statusItem_ || !statusItem_->isOnScreen()) return;
  popover_->showRelativeTo(statusItem_->windowFrame(), Platform::RectEdge::MaxY);
}

void MainViewController::showPopoverIfNeeded() {
  // togglePopover can only take its opening branch here. With the status item off screen the
  // popover stays closed, and callers go on to select their tab regardless.
  if (!popover_->isShown()) togglePopover();
}

void MainViewController::showFileDropView() {
  showPopoverIfNeeded();
  selectTab(kTabFileDrop);
}

// Asks the tab selector rather than switching the page directly, so the bar and the page stay in
// step; the hub's own callbacks may redirect the request.
void MainViewController::selectTab(int tab) { tabSelector_.selectTab(tab); }

void MainViewController::applicationWillTerminate() {
  // Passes no completion, so termination does not wait for the answer.
  if (userSession_) userSession_->logoutWithCompletionHandler(nullptr);
}

void MainViewController::__showLoginTab() {
  tabSelector_.selectTab(kTabSignIn);
  // The page is also set directly, so the sign-in form appears without depending on the selector's
  // callback.
  if (tabView_) tabView_->setCurrentWidget(paneViews_[kTabSignIn]);
}

void MainViewController::__showFileDropTabWithFiles(const std::vector<std::string>& paths) {
  // The files are handed over first, so the pane already has them when it comes on screen.
  fileDrop_.updateFiles(paths);
  selectTab(kTabFileDrop);
}

void MainViewController::__showTransfersTab(int subTab, const std::optional<std::string>& transfer) {
  showPopoverIfNeeded();
  selectTab(kTabTransfers);
  transfers_.showTab(subTab, transfer);
}

void MainViewController::__showUpdates() {
  showPopoverIfNeeded();
  selectTab(kTabMarketplace);
  marketplace_.showUpdatesTab();
}

// Moves the hub's observation from the held transfer to the current one; `held` is the member
// itself and is updated here. Going from A to A does nothing, which avoids double registration.
// Going from A to B removes the four keys from A and adds them to B, and going to null only
// removes. The context tells upload from download and must be the same in both directions.
void MainViewController::observeTransfer(Transfer& held, const Transfer& now, const void* context) {
  if (held == now) return;
  if (held) {
    for (const char* key : kTransferKeys) held->removeObserver(this, key, context);
  }
  held = now;
  if (held) {
    for (const char* key : kTransferKeys) held->addObserver(this, key, Platform::KeyValueObservingOptionNew, context);
  }
}

// Recomputes the icon, the badge and the observed transfers from the session passed in, so it can
// be called after any change. A null session drops the observations and clears both badges.
void MainViewController::__updateStatusIndication(const Session& session) {
  int64_t state = kStatusGreyed;
  if (session) {
    const Transfer upload = session->uploader()->currentTransfer();
    const Transfer download = session->downloader()->currentTransfer();
    const bool updaterBusy = session->updater()->busy();
    tabSelector_.showActiveUploads(upload != nullptr, download != nullptr);
    // Counts the transfers in both lists, not just the running ones: two uploads and one download
    // give a badge of 3.
    const auto count = session->uploader()->transfers().size() + session->downloader()->transfers().size();
    tabSelector_.setBadgeValue(static_cast<int>(count), kTabTransfers, false);
    state = kStatusIdle;
    // Where the flavour has no animated icon, a busy session still shows as idle.
    if (AppFlavor::supportsAnimatedStatusIcon() &&
        (upload || download || session->syncingWorkspaces() || updaterBusy)) {
      state = kStatusAnimated;
    }
    observeTransfer(currentUpload_, upload, HubContexts::address(HubContexts::kCurrentUpload));
    // Must come before observeTransfer, which overwrites currentDownload_ and would make the two
    // equal. The flag belongs to one download, so a different one starts as not opened.
    if (download != currentDownload_) openedCurrentDownload_ = false;
    observeTransfer(currentDownload_, download, HubContexts::address(HubContexts::kCurrentDownload));
  } else {
    observeTransfer(currentUpload_, nullptr, HubContexts::address(HubContexts::kCurrentUpload));
    observeTransfer(currentDownload_, nullptr, HubContexts::address(HubContexts::kCurrentDownload));
    tabSelector_.setBadgeValue(0, kTabTransfers, false);
    tabSelector_.setBadgeValue(0, kTabMarketplace, false);
  }
  if (statusItemImageView_ && statusItemImageView_->viewState() != state) statusItemImageView_->setViewState(state);
}

void MainViewController::__showHideMarketplaceTab(const Session& session) {
  // Needs a session with licences or purchases, in a flavour that has the marketplace.
  const bool shown = session && (session->hasLicenses() || !session->purchases().empty()) &&
                     AppFlavor::supportsTabType(kTabMarketplace);
  if (shown == marketplaceTabShown_) return;
  // Stored before the bar is refreshed, because tabSelectorViewControllerTabSupported answers from
  // this field.
  marketplaceTabShown_ = shown;
  tabSelector_.enableDisableTabs();
  // The tab no longer offered does not stay on screen.
  if (!shown && session && tabSelector_.selectedTab() == kTabMarketplace) selectTab(kTabFileDrop);
}

void MainViewController::__openHelp() {
  std::weak_ptr<bool> alive = alive_;
  env_.sdk->getHelpURLWithCompletionHandler([this, alive](std::optional<std::string> url) {
    if (!alive.lock()) return;
    // If the SDK supplies no address, the built-in help centre is opened.
    openURLChecked(*env_.workspace, url.value_or(kHelpCentreURL));
  });
}

void MainViewController::logoutRefused(const Platform::VNTError& error) {
  env_.notifications->vnt_scheduledNotificationWithTitle(kLoggingOutTitle, error.localizedDescription, std::nullopt,
                                                          VNTUserNotificationTypeErrorLoggingOut);
}

void MainViewController::__signOut() {
  // The session is kept until the logout succeeds; a refusal only sends a notification and leaves
  // the user signed in.
  if (!userSession_) return;
  std::weak_ptr<bool> alive = alive_;
  userSession_->logoutWithCompletionHandler([this, alive](std::optional<Platform::VNTError> error) {
    if (!alive.lock()) return;
    if (error) return logoutRefused(*error);
    signedOut();
  });
}

void MainViewController::__quit() {
  // Without a session there is nothing to log out of, so the application ends at once. Otherwise a
  // refused logout also cancels the quit.
  if (!userSession_) {
    if (terminateApplication) terminateApplication();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  userSession_->logoutWithCompletionHandler([this, alive](std::optional<Platform::VNTError> error) {
    if (!alive.lock()) return;
    if (error) return logoutRefused(*error);
    // The session and the icon are cleared before terminateApplication, which may not return to
    // this code.
    sessionDidChange(nullptr);
    __updateStatusIndication(nullptr);
    if (terminateApplication) terminateApplication();
  });
}

bool MainViewController::tabSelectorViewControllerTabSupported(TabSelectorViewController&, int tab) {
  return tab == kTabMarketplace ? marketplaceTabShown_ : true;
}

bool MainViewController::tabSelectorViewControllerShouldSelectTab(TabSelectorViewController&, int tab) {
  // A tab the bar does not offer is never shown: the marketplace falls back to file drop.
  if (userSession_ && tab == kTabMarketplace && !marketplaceTabShown_) {
    // This asks the same question again for file drop, which a signed-in user is allowed, so the
    // redirect ends there. The false below refuses the original request.
    selectTab(kTabFileDrop);
    return false;
  }
  // Signed out, only sign-in and settings are open. A request for transfers, for example, selects
  // sign-in instead; that request passes this test, so the redirect does not loop.
  if (userSession_ || tab == kTabSignIn || tab == kTabSettings) return true;
  __showLoginTab();
  return false;
}

void MainViewController::tabSelectorViewControllerDidSelectTab(TabSelectorViewController&, int tab) {
  // The range check keeps an unknown tab number from reaching the stacked widget; the page then
  // stays as it is.
  if (tabView_ && tab >= 0 && tab < kTabCount) tabView_->setCurrentIndex(tab);
}

void MainViewController::tabSelectorViewControllerDidReceiveDroppedFiles(TabSelectorViewController&,
                                                                         const std::vector<std::string>& paths) {
  __showFileDropTabWithFiles(paths);
}

// Without a session an empty ad is passed on, so adWasConsumed has to accept one.
void MainViewController::consumeVisibleAd() { adWasConsumed(userSession_ ? userSession_->ad : std::nullopt); }

void MainViewController::statusItemImageViewDidReceiveMouseDownEvent(StatusItemImageView& view) {
  // The view that sent the event becomes the one whose icon is updated from now on; the drag and
  // file handlers do the same.
  statusItemImageView_ = &view;
  togglePopover();
}

void MainViewController::statusItemImageViewDidReceiveDragEvent(StatusItemImageView& view) {
  statusItemImageView_ = &view;
  showPopoverIfNeeded();
  // The workspaces pane takes dropped files itself, so a drag leaves it in place; from any other
  // tab the drag switches to file drop.
  if (selectedTabViewIndex() != kTabWorkspaces) selectTab(kTabFileDrop);
}

void MainViewController::statusItemImageViewDidReceiveFiles(StatusItemImageView& view,
                                                            const std::vector<std::string>& paths) {
  statusItemImageView_ = &view;
  // The drop may land on the icon while the popover is closed, so it is opened before the files
  // are shown.
  showPopoverIfNeeded();
  __showFileDropTabWithFiles(paths);
}

void MainViewController::viewDidReceiveDroppedFiles(VNTView&, const std::vector<std::string>& paths) {
  // These files were dropped on the hub's own view inside the popover, so there is no need to open
  // it.
  __showFileDropTabWithFiles(paths);
}

void MainViewController::viewDidReceiveDraggingEvent(VNTView&) {
  // Applies the same rule as a drag over the status item, without opening the popover.
  if (selectedTabViewIndex() != kTabWorkspaces) selectTab(kTabFileDrop);
}

}  // namespace Vantrel
