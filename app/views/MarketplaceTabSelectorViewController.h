#pragma once
// The marketplace tab's sub-tab bar: purchases (1) and installers (2), the
// buttons' tags their sub-tab numbers, with a count badge on each (the
// purchases badge can take the warning style). Every selection, by click or
// by selectTab, is passed on to the delegate; a click also reports a usage
// event. Main thread only; the delegate is unretained.
#include <QPointer>

#include <cstdint>
#include <memory>

#include "app/Unretained.h"
#include "app/VNTButton.h"
#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class MarketplaceTabSelectorViewController;

class MarketplaceTabSelectorDelegate : public DelegateTarget {
 public:
  virtual ~MarketplaceTabSelectorDelegate() = default;
  virtual void marketplaceTabSelectorDidSelectTab(MarketplaceTabSelectorViewController& bar, int64_t tab) = 0;
};

enum MarketplaceSubTab : int64_t { kMarketplacePurchases = 1, kMarketplaceInstallers = 2 };
inline constexpr int kMarketplaceTabBarHeight = 34;

class MarketplaceTabSelectorViewController : public ViewController {
 public:
  explicit MarketplaceTabSelectorViewController(std::shared_ptr<Platform::VantrelSDK> sdk = nullptr) : sdk_(std::move(sdk)) {}
  ~MarketplaceTabSelectorViewController() override;
  void setSDK(std::shared_ptr<Platform::VantrelSDK> sdk) { sdk_ = std::move(sdk); }
  Unretained<MarketplaceTabSelectorDelegate> delegate;

  void selectTab(int64_t tab);
  void tabButtonClicked(VNTButton& sender);
  void showBadgeForInstallerCount(int64_t count);
  void showBadgeForPurchaseCount(int64_t count, bool isWarning);
  int64_t selectedTab() const { return selectedTab_; }
  VNTButton* purchasesButton() { return view(), purchasesButton_.data(); }
  VNTButton* updatesButton() { return view(), updatesButton_.data(); }

 protected:
  QWidget* loadView() override;

 private:
  void __setSelectedTab(int64_t tab);
  std::shared_ptr<Platform::VantrelSDK> sdk_;
  int64_t selectedTab_ = 0;
  QPointer<VNTButton> purchasesButton_, updatesButton_;
};

}  // namespace Vantrel
