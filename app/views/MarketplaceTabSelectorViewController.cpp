/*
 * Builds the two-button bar and funnels the first load, clicks and selectTab through one private
 * setter, which stores the tab, recolours both titles and then calls the delegate. Loading selects
 * purchases by itself, so a delegate attached before the view exists hears of that selection too.
 * The badge calls use the button accessors, which load the view first.
 */
#include "app/views/MarketplaceTabSelectorViewController.h"

#include <QCoreApplication>
#include <QHBoxLayout>

#include "app/AppFlavor.h"
#include "app/VNTLogEvent.h"
#include "app/VNTView.h"

namespace Vantrel {
namespace {

inline constexpr QColor kMarketplaceBarBackground(233, 233, 233);
inline constexpr QColor kMarketplaceTabGrey(151, 151, 151);

}  // namespace

MarketplaceTabSelectorViewController::~MarketplaceTabSelectorViewController() { delegate = nullptr; }

QWidget* MarketplaceTabSelectorViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("MarketplaceTabSelector");
  view->setFixedHeight(kMarketplaceTabBarHeight);
  view->setBackgroundColor(kMarketplaceBarBackground);
  view->setBorderColor(kMarketplaceTabGrey);
  view->setBorderCornerRadius(0);
  view->setBorderWidth(1);
  auto* layout = new QHBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto make = [&](int tag, const char* title) {
    auto* b = new VNTButton(view);
    b->tag = tag;
    b->setTitle(QCoreApplication::translate("Localizable", title));
    b->setMinimumHeight(kMarketplaceTabBarHeight);
    QFont font(QStringLiteral("Muli"));
    font.setPixelSize(12);  // as the transfers bar: 12 pt in the design's measure
    b->setTitleFont(font);
    b->titleLabel()->setAlignment(Qt::AlignCenter);
    b->setTextColor(kMarketplaceTabGrey);
    b->setMouseOverTextColor(AppFlavor::mainAppColor());
    b->setMouseOverStyle(VNTButtonStyleText);
    b->action = [this](VNTButton& sender) { tabButtonClicked(sender); };
    layout->addWidget(b, 1);
    return b;
  };
  purchasesButton_ = make(kMarketplacePurchases, "PURCHASES");
  updatesButton_ = make(kMarketplaceInstallers, "INSTALLERS");
  __setSelectedTab(kMarketplacePurchases);
  return view;
}

// The view must load first, because loadView ends by selecting purchases and would otherwise undo
// the choice later. On an unloaded bar selectTab(2) therefore selects 1 and then 2.
void MarketplaceTabSelectorViewController::selectTab(int64_t tab) {
  view();
  __setSelectedTab(tab);
}

// The selection comes before the SDK check, so without an SDK a click still switches tabs and only
// the usage event is dropped.
void MarketplaceTabSelectorViewController::tabButtonClicked(VNTButton& sender) {
  __setSelectedTab(sender.tag);
  if (!sdk_) return;
  if (sender.tag == kMarketplacePurchases) VNTLogEvent::logTabClicked(*sdk_, "Purchases");
  if (sender.tag == kMarketplaceInstallers) VNTLogEvent::logTabClicked(*sdk_, "Installers");
}

// The delegate is called last, so it can already read the new selectedTab(), and it is called even
// when the tab is unchanged. The number isn't checked: anything but 1 or 2 is stored and leaves
// both titles grey.
void MarketplaceTabSelectorViewController::__setSelectedTab(int64_t tab) {
  selectedTab_ = tab;
  if (purchasesButton_)
    purchasesButton_->setTextColor(tab == kMarketplacePurchases ? AppFlavor::mainAppColor() : kMarketplaceTabGrey);
  if (updatesButton_)
    updatesButton_->setTextColor(tab == kMarketplaceInstallers ? AppFlavor::mainAppColor() : kMarketplaceTabGrey);
  if (delegate) delegate->marketplaceTabSelectorDidSelectTab(*this, tab);
}

void MarketplaceTabSelectorViewController::showBadgeForInstallerCount(int64_t count) { updatesButton()->setBadgeValue(count); }

void MarketplaceTabSelectorViewController::showBadgeForPurchaseCount(int64_t count, bool isWarning) {
  purchasesButton()->setBadgeIsWarning(isWarning);
  purchasesButton()->setBadgeValue(count);
}

}  // namespace Vantrel
