/*
 * Builds the popover's tab bar and keeps its pictures, badges and selection in step. Clicks and
 * file drags lead to selectTab, which asks the delegate, closes a visible advertisement and passes
 * on to __setSelectedTab, where the icons are redrawn and the delegate is told. The buttons exist
 * only once the view has loaded, so methods that may run earlier either load it or skip null
 * buttons. Transfer activity changes only the transfers icon and leaves the selection alone.
 */
#include "app/TabSelectorViewController.h"

#include <QWidget>

#include "app/Images.h"
#include "app/VNTLogEvent.h"
#include "app/VNTView.h"

namespace Vantrel {
namespace {

inline constexpr int kBarWidth = 360;
// Five equal buttons of 72 fill the bar's 360.
inline constexpr int kButtonWidth = kBarWidth / 5;
inline constexpr int kMovedTabsShift = 32;

struct ImageTab {
  int tab;
  const char* name;  // "tabBar<name>Unselected" and so on
};
// The transfers tab is missing here because its pictures also depend on the running transfers;
// __setTransfersTabIcon sets them.
inline constexpr ImageTab kImageTabs[] = {
    {kTabFileDrop, "FileDrop"}, {kTabWorkspaces, "Workspaces"}, {kTabMarketplace, "Marketplace"}, {kTabSettings, "Preferences"}};

// For example "FileDrop" and "Selected" give "tabBarFileDropSelected".
QPixmap tabImage(const char* name, const char* variant) {
  return vnt_imageNamed(QString("tabBar%1%2").arg(name, variant));
}

}  // namespace

TabSelectorViewController::TabSelectorViewController(std::shared_ptr<Platform::VantrelSDK> sdk)
    : sdk_(std::move(sdk)) {}

TabSelectorViewController::~TabSelectorViewController() { delegate = nullptr; }

// The range check keeps the array index valid. The QPointer reads as null before loading and after
// the button is destroyed.
VNTButton* TabSelectorViewController::button(int tab) const {
  return tab >= 0 && tab < kTabCount ? buttons_[tab].data() : nullptr;
}

QWidget* TabSelectorViewController::loadView() {
  auto* bar = new VNTView;
  bar->setObjectName("tabSelector");
  bar->setFixedSize(kBarWidth, kTabBarHeight);
  bar->setBackgroundColor(QColor(250, 250, 250));
  // Order on screen from left to right. Buttons are stored by tab number, not by this position.
  const int order[] = {kTabFileDrop, kTabWorkspaces, kTabMarketplace, kTabTransfers, kTabSettings};
  for (int i = 0; i < 5; ++i) {
    const int tab = order[i];
    VNTButton* b = nullptr;
    if (tab == kTabFileDrop || tab == kTabWorkspaces) {
      auto* drop = new VNTDropTargetButton(bar);
      drop->delegate = this;
      b = drop;
    } else {
      b = new VNTButton(bar);
    }
    b->setGeometry(i * kButtonWidth, 0, kButtonWidth, kTabBarHeight);
    b->tag = tab;
    b->action = [this](VNTButton& sender) { tabButtonClicked(sender); };
    buttons_[tab] = b;
  }
  activeUploads_ = false;
  activeDownloads_ = false;
  for (const auto& t : kImageTabs) {
    buttons_[t.tab]->setDefaultImage(tabImage(t.name, "Unselected"));
    buttons_[t.tab]->setMouseOverImage(tabImage(t.name, "MouseOver"));
    buttons_[t.tab]->setClickedImage(tabImage(t.name, "Selected"));
  }
  // This goes past selectTab, so the delegate is not asked, but it does receive the did-select
  // call while the view is still loading.
  __setSelectedTab(kTabSignIn);
  enableDisableTabs();
  hideUnusedTabs();
  for (int tab : {kTabFileDrop, kTabWorkspaces, kTabMarketplace, kTabSettings}) buttons_[tab]->setBadgeOffset({-7, -12});
  buttons_[kTabTransfers]->setBadgeOffset({-2, -12});
  return bar;
}

void TabSelectorViewController::selectTab(int tab) {
  // A refusal leaves the selection, the icons and the advertisement as they were. Without a
  // delegate every tab is accepted.
  if (delegate && !delegate->tabSelectorViewControllerShouldSelectTab(*this, tab)) return;
  // This runs before the selection changes, so the delegate still sees the advertisement as the
  // selected tab in consumeVisibleAd. Selecting the advertisement again does not consume it.
  if (tab != kTabAdvertisement && selectedTab_ == kTabAdvertisement) {
    if (sdk_) VNTLogEvent::logAdEvent(*sdk_, "Tabbed Out");
    if (delegate) delegate->consumeVisibleAd();
  }
  __setSelectedTab(tab);
}

void TabSelectorViewController::tabButtonClicked(VNTButton& sender) {
  selectTab(sender.tag);
  // Logs the click itself, so the event does not depend on the delegate's answer.
  if (sender.tag == kTabSettings && sdk_) VNTLogEvent::logTabClicked(*sdk_, "Settings");
}

void TabSelectorViewController::userSelectTab(int tab) {
  // Loads the bar if needed, since without it there is no button to click. A disabled button is
  // then ignored, as it would be for a real click.
  view();
  VNTButton* b = button(tab);
  if (b && b->isEnabled()) tabButtonClicked(*b);
}

void TabSelectorViewController::__setSelectedTab(int tab) {
  selectedTab_ = tab;
  __setTransfersTabIcon();
  for (const auto& t : kImageTabs) {
    VNTButton* b = buttons_[t.tab];
    if (!b) continue;
    const bool selected = t.tab == tab;
    b->setDefaultImage(tabImage(t.name, selected ? "Selected" : "Unselected"));
    b->setMouseOverStyle(selected ? VNTButtonStyleStandard : VNTButtonStyleImage);
  }
  // Sent last, when selectedTab_ and the icons already show the new tab. Selecting the current tab
  // again sends it too.
  if (delegate) delegate->tabSelectorViewControllerDidSelectTab(*this, tab);
}

void TabSelectorViewController::__setTransfersTabIcon() {
  VNTButton* b = buttons_[kTabTransfers];
  if (!b) return;
  const char* busy = activeUploads_ && activeDownloads_ ? "transfers_in_progress_"
                     : activeUploads_                   ? "upload_in_progress_"
                     : activeDownloads_                 ? "download_in_progress_"
                                                        : "";
  // With only uploads running and the transfers tab selected, the default picture is
  // "queue_main_icon_upload_in_progress_active"; with nothing running and another tab selected it
  // is "queue_main_icon_inactive".
  const QString base = QString("queue_main_icon_%1").arg(busy);
  // With both kinds running the hover picture is the selected one.
  const QString hover = activeUploads_ && activeDownloads_ ? "active" : "mouseover";
  const bool selected = selectedTab_ == kTabTransfers;
  b->setDefaultImage(vnt_imageNamed(base + (selected ? "active" : "inactive")));
  b->setMouseOverImage(vnt_imageNamed(base + hover));
  b->setClickedImage(vnt_imageNamed(base + "active"));
  b->setMouseOverStyle(selected ? VNTButtonStyleStandard : VNTButtonStyleImage);
}

void TabSelectorViewController::showActiveUploads(bool uploads, bool downloads) {
  activeUploads_ = uploads;
  activeDownloads_ = downloads;
  __setTransfersTabIcon();
}

void TabSelectorViewController::setBadgeValue(int64_t value, int tab, bool isWarning) {
  // Checked before view(), so a tab outside the range neither loads the bar nor indexes the array.
  if (tab < kTabFileDrop || tab > kTabSettings) return;
  view();
  VNTButton* b = buttons_[tab];
  if (!b) return;
  b->setBadgeIsWarning(isWarning);
  b->setBadgeValue(value);
}

int64_t TabSelectorViewController::badgeValue(int tab) const {
  const VNTButton* b = button(tab);
  return b ? b->badgeValue() : 0;
}

void TabSelectorViewController::enableDisableTabs() {
  for (int tab : {kTabMarketplace, kTabSettings}) {
    VNTButton* b = buttons_[tab];
    if (!b) continue;
    // Without a delegate both tabs are disabled. When the delegate is set after loading, this
    // method has to be called again.
    b->setEnabled(delegate && delegate->tabSelectorViewControllerTabSupported(*this, tab));
  }
}

void TabSelectorViewController::hideUnusedTabs() {
  // One supported tab of the two is enough to keep the normal layout.
  if (AppFlavor::supportsTabType(kTabSettings) || AppFlavor::supportsTabType(kTabMarketplace)) return;
  VNTButton* market = buttons_[kTabMarketplace];
  VNTButton* settings = buttons_[kTabSettings];
  VNTButton* transfers = buttons_[kTabTransfers];
  VNTButton* drop = buttons_[kTabFileDrop];
  VNTButton* workspaces = buttons_[kTabWorkspaces];
  if (!market || !settings || !transfers || !drop || !workspaces) return;
  market->hide();
  settings->hide();
  // The moves start from the buttons' current places, so this may run only once per loaded bar.
  // Transfers goes from 216 to 288 - 32 = 256, file drop from 0 to 32, and workspaces to 180 - 36
  // + 3 = 147. A second call would push file drop on to 64.
  transfers->move(settings->pos() - QPoint(kMovedTabsShift, 0));
  drop->move(drop->pos() + QPoint(kMovedTabsShift, 0));
  const QWidget* bar = workspaces->parentWidget();
  workspaces->move(bar->width() / 2 - workspaces->width() / 2 + 3, workspaces->y());
}

void TabSelectorViewController::dropTargetButtonDidReceiveDragEvent(VNTDropTargetButton& button) {
  // A drag over a button selects its tab before anything is dropped, and the delegate can still
  // refuse it.
  if (&button == buttons_[kTabFileDrop]) selectTab(kTabFileDrop);
  if (&button == buttons_[kTabWorkspaces]) selectTab(kTabWorkspaces);
}

void TabSelectorViewController::dropTargetButtonDidReceiveFiles(VNTDropTargetButton&,
                                                                  const std::vector<std::string>& paths) {
  if (delegate) delegate->tabSelectorViewControllerDidReceiveDroppedFiles(*this, paths);
}

}  // namespace Vantrel
