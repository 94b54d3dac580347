/*
 * Builds three text buttons of equal stretch and sends both clicks and selectTab calls through
 * __setSelectedTab, which stores the number, recolours the buttons and then tells the delegate.
 * Loading the view selects uploads, so methods that work on the buttons from outside load it
 * first.
 */
#include "app/views/TransfersTabSelectorViewController.h"

#include <QCoreApplication>
#include <QHBoxLayout>

#include "app/AppFlavor.h"
#include "app/VNTView.h"

namespace Vantrel {
namespace {

inline constexpr QColor kTransfersBarBackground(233, 233, 233);
inline constexpr QColor kTransfersTabGrey(151, 151, 151);
inline constexpr const char* kTitles[] = {"UPLOADS", "DOWNLOADS", "COMPLETED"};

}  // namespace

TransfersTabSelectorViewController::~TransfersTabSelectorViewController() { delegate = nullptr; }

QWidget* TransfersTabSelectorViewController::loadView() {
  auto* view = new VNTView;
  view->setObjectName("TransfersTabSelector");
  view->setFixedHeight(kTransfersTabBarHeight);
  view->setBackgroundColor(kTransfersBarBackground);
  auto* layout = new QHBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < 3; ++i) {
    auto* b = new VNTButton(view);
    b->tag = i + 1;
    b->setTitle(QCoreApplication::translate("Localizable", kTitles[i]));
    b->setMinimumHeight(kTransfersTabBarHeight);
    b->action = [this](VNTButton& sender) { tabButtonClicked(sender); };
    __setUpButton(*b);
    layout->addWidget(b, 1);
    buttons_[i] = b;
  }
  // This first selection also reaches a delegate that is already set; an owner that doesn't want
  // the call sets its delegate after loading the view.
  __setSelectedTab(kTransfersUploads);
  return view;
}

void TransfersTabSelectorViewController::__setUpButton(VNTButton& button) {
  QFont font(QStringLiteral("Muli"));
  font.setPixelSize(12);  // 12 points as the desktop of the design measures them
  button.setTitleFont(font);
  button.titleLabel()->setAlignment(Qt::AlignCenter);
  button.setTextColor(kTransfersTabGrey);
  button.setMouseOverTextColor(AppFlavor::mainAppColor());
  button.setMouseOverStyle(VNTButtonStyleText);
}

// Sub-tab 1 is stored at index 0. The view is loaded first because the array holds null pointers
// until then.
VNTButton* TransfersTabSelectorViewController::button(int64_t tab) {
  view();
  return tab >= 1 && tab <= 3 ? buttons_[tab - 1].data() : nullptr;
}

void TransfersTabSelectorViewController::selectTab(int64_t tab) {
  // Without this, a load that came later would put the selection back to uploads.
  view();
  __setSelectedTab(tab);
}

void TransfersTabSelectorViewController::tabButtonClicked(VNTButton& sender) { __setSelectedTab(sender.tag); }

void TransfersTabSelectorViewController::__setSelectedTab(int64_t tab) {
  selectedTab_ = tab;
  for (int i = 0; i < 3; ++i)
    if (buttons_[i]) buttons_[i]->setTextColor(i + 1 == tab ? AppFlavor::mainAppColor() : kTransfersTabGrey);
  // Sent last, so a delegate that reads selectedTab or the button colours finds the new state.
  if (delegate) delegate->transfersTabSelectorDidSelectTab(*this, tab);
}

void TransfersTabSelectorViewController::showBadgeForUploadCount(int64_t count) {
  if (VNTButton* b = button(kTransfersUploads)) b->setBadgeValue(count);
}

void TransfersTabSelectorViewController::showBadgeForDownloadCount(int64_t count) {
  if (VNTButton* b = button(kTransfersDownloads)) b->setBadgeValue(count);
}

}  // namespace Vantrel
