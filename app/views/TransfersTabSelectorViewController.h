#pragma once
// The transfers tab's sub-tab bar: uploads (1), downloads (2) and completed
// (3) buttons, their tags the sub-tab numbers, with count badges on the first
// two. Every selection is passed on to the delegate, also of the tab already
// selected. Main thread only; the delegate is unretained.
#include <QPointer>

#include <array>
#include <cstdint>

#include "app/Unretained.h"
#include "app/VNTButton.h"
#include "app/ViewController.h"

namespace Vantrel {

class TransfersTabSelectorViewController;

class TransfersTabSelectorDelegate : public DelegateTarget {
 public:
  virtual ~TransfersTabSelectorDelegate() = default;
  virtual void transfersTabSelectorDidSelectTab(TransfersTabSelectorViewController& bar, int64_t tab) = 0;
};

enum TransfersSubTab : int64_t { kTransfersUploads = 1, kTransfersDownloads = 2, kTransfersCompleted = 3 };
inline constexpr int kTransfersTabBarHeight = 34;

class TransfersTabSelectorViewController : public ViewController {
 public:
  ~TransfersTabSelectorViewController() override;
  Unretained<TransfersTabSelectorDelegate> delegate;

  // Numbers outside 1 to 3 colour all buttons grey and are passed on.
  void selectTab(int64_t tab);
  void tabButtonClicked(VNTButton& sender);
  // No badge below 1.
  void showBadgeForUploadCount(int64_t count);
  void showBadgeForDownloadCount(int64_t count);
  int64_t selectedTab() const { return selectedTab_; }
  // The button of sub-tab 1 to 3 (null otherwise).
  VNTButton* button(int64_t tab);

 protected:
  QWidget* loadView() override;

 private:
  void __setSelectedTab(int64_t tab);
  void __setUpButton(VNTButton& button);

  int64_t selectedTab_ = 0;
  std::array<QPointer<VNTButton>, 3> buttons_{};
};

}  // namespace Vantrel
