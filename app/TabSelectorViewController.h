#pragma once
// The popover's tab bar (placeholder until the real bar comes): one button per
// tab, badges kept per tab; every selection by the user goes through the
// delegate's shouldSelectTab. Main thread only.
#include <QPointer>

#include <array>
#include <string>
#include <vector>

#include "app/AppFlavor.h"
#include "app/ViewController.h"

class QPushButton;

namespace Vantrel {

class TabSelectorViewController;

class TabSelectorViewControllerDelegate {
 public:
  virtual ~TabSelectorViewControllerDelegate() = default;
  virtual bool tabSelectorViewControllerTabSupported(TabSelectorViewController& bar, int tab) = 0;
  virtual bool tabSelectorViewControllerShouldSelectTab(TabSelectorViewController& bar, int tab) = 0;
  virtual void tabSelectorViewControllerDidSelectTab(TabSelectorViewController& bar, int tab) = 0;
  virtual void tabSelectorViewControllerDidReceiveDroppedFiles(TabSelectorViewController& bar,
                                                               const std::vector<std::string>& paths) = 0;
  virtual void consumeVisibleAd() = 0;
};

class TabSelectorViewController : public ViewController {
 public:
  TabSelectorViewControllerDelegate* delegate = nullptr;

  // Selects `tab` as the user would: only when the delegate allows it.
  void userSelectTab(int tab);
  // Selects `tab` for the application (no question asked) and tells the delegate.
  void selectTab(int tab);
  int selectedTab() const { return selected_; }
  void setBadgeValue(int value, int tab, bool isWarning);
  int badgeValue(int tab) const { return badges_.at(tab); }
  void showActiveUploads(bool uploads, bool downloads);
  bool activeUploads() const { return uploads_; }
  bool activeDownloads() const { return downloads_; }
  // Asks the delegate again which tabs are supported.
  void enableDisableTabs();

 protected:
  QWidget* loadView() override;

 private:
  void refresh();
  int selected_ = kTabSignIn;
  std::array<int, kTabCount> badges_{};
  bool uploads_ = false;
  bool downloads_ = false;
  std::array<QPointer<QPushButton>, kTabCount> buttons_{};
};

}  // namespace Vantrel
