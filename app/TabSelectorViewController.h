#pragma once
// The popover's tab bar: image buttons for file drop, workspaces, marketplace,
// transfers and settings (their tags are their tab numbers), count badges,
// the transfer-activity icon and file drags onto the file-drop and workspaces
// buttons. Every selection asks the delegate's shouldSelectTab first.
// Main thread only; the delegate is unretained.
#include <QPointer>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/AppFlavor.h"
#include "app/Unretained.h"
#include "app/VNTButton.h"
#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class TabSelectorViewController;

class TabSelectorViewControllerDelegate : public DelegateTarget {
 public:
  virtual ~TabSelectorViewControllerDelegate() = default;
  // Asked for tabs 3 and 5 by enableDisableTabs.
  virtual bool tabSelectorViewControllerTabSupported(TabSelectorViewController& bar, int tab) = 0;
  virtual bool tabSelectorViewControllerShouldSelectTab(TabSelectorViewController& bar, int tab) = 0;
  virtual void tabSelectorViewControllerDidSelectTab(TabSelectorViewController& bar, int tab) = 0;
  virtual void tabSelectorViewControllerDidReceiveDroppedFiles(TabSelectorViewController& bar,
                                                               const std::vector<std::string>& paths) = 0;
  virtual void consumeVisibleAd() = 0;
};

inline constexpr int kTabBarHeight = 44;

class TabSelectorViewController : public ViewController, public VNTDropTargetButtonDelegate {
 public:
  // `sdk` receives the bar's usage events; none are sent without one.
  explicit TabSelectorViewController(std::shared_ptr<Platform::VantrelSDK> sdk = nullptr);
  ~TabSelectorViewController() override;

  Unretained<TabSelectorViewControllerDelegate> delegate;

  // Selects `tab` unless the delegate refuses; the delegate hears of every selection.
  void selectTab(int tab);
  // The buttons' action: selects the sender's tag.
  void tabButtonClicked(VNTButton& sender);
  // Clicks the button of `tab` (as the user would).
  void userSelectTab(int tab);
  int selectedTab() const { return selectedTab_; }

  // Badge of the button of tab 1 to 5; other tabs are ignored.
  void setBadgeValue(int64_t value, int tab, bool isWarning);
  int64_t badgeValue(int tab) const;
  void showActiveUploads(bool uploads, bool downloads);
  bool activeUploads() const { return activeUploads_; }
  bool activeDownloads() const { return activeDownloads_; }
  // Asks the delegate again which optional tabs (3, 5) are usable.
  void enableDisableTabs();
  // Rearranges the bar for a flavour without marketplace and settings tabs.
  void hideUnusedTabs();
  // The button of `tab` (null for tabs without one or before the view loads).
  VNTButton* button(int tab) const;

  // VNTDropTargetButtonDelegate
  void dropTargetButtonDidReceiveDragEvent(VNTDropTargetButton& button) override;
  void dropTargetButtonDidReceiveFiles(VNTDropTargetButton& button, const std::vector<std::string>& paths) override;

 protected:
  QWidget* loadView() override;

 private:
  void __setSelectedTab(int tab);
  void __setTransfersTabIcon();

  std::shared_ptr<Platform::VantrelSDK> sdk_;
  int selectedTab_ = kTabSignIn;
  bool activeUploads_ = false;
  bool activeDownloads_ = false;
  std::array<QPointer<VNTButton>, kTabCount> buttons_{};
};

}  // namespace Vantrel
