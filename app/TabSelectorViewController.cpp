#include "app/TabSelectorViewController.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace Vantrel {
namespace {

// Tabs the bar offers (6 and 7 are reached by the hub only).
inline constexpr int kBarTabs[] = {kTabSignIn, kTabFileDrop, kTabWorkspaces, kTabMarketplace, kTabTransfers,
                                   kTabSettings};
inline constexpr const char* kTabTitles[kTabCount] = {"Sign in", "Drop", "Workspaces", "Market",
                                                      "Transfers", "Settings", "", ""};

}  // namespace

void TabSelectorViewController::userSelectTab(int tab) {
  if (delegate && !delegate->tabSelectorViewControllerShouldSelectTab(*this, tab)) return;
  selectTab(tab);
}

void TabSelectorViewController::selectTab(int tab) {
  if (tab < 0 || tab >= kTabCount) return;
  selected_ = tab;
  refresh();
  if (delegate) delegate->tabSelectorViewControllerDidSelectTab(*this, tab);
}

void TabSelectorViewController::setBadgeValue(int value, int tab, bool) {
  if (tab < 0 || tab >= kTabCount) return;
  badges_[tab] = value;
  refresh();
}

void TabSelectorViewController::showActiveUploads(bool uploads, bool downloads) {
  uploads_ = uploads;
  downloads_ = downloads;
}

void TabSelectorViewController::enableDisableTabs() { refresh(); }

QWidget* TabSelectorViewController::loadView() {
  auto* bar = new QWidget;
  bar->setObjectName("tabSelector");
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(2, 4, 2, 4);
  layout->setSpacing(0);
  // Six tabs across a 360-point popover: small padding, no minimum width.
  bar->setStyleSheet("QPushButton { padding: 3px 4px; min-width: 0; font-size: 8pt; }");
  for (int tab : kBarTabs) {
    auto* button = new QPushButton(kTabTitles[tab], bar);
    button->setCheckable(true);
    button->setFlat(true);
    QObject::connect(button, &QPushButton::clicked, bar, [this, tab] { userSelectTab(tab); });
    layout->addWidget(button);
    buttons_[tab] = button;
  }
  refresh();
  return bar;
}

void TabSelectorViewController::refresh() {
  for (int tab = 0; tab < kTabCount; ++tab) {
    QPushButton* b = buttons_[tab];
    if (!b) continue;
    b->setChecked(tab == selected_ || (selected_ == kTabVerificationCode && tab == kTabSignIn));
    b->setVisible(!delegate || delegate->tabSelectorViewControllerTabSupported(*this, tab));
    QString title = kTabTitles[tab];
    if (badges_[tab] > 0) title += QString(" %1").arg(badges_[tab]);
    b->setText(title);
  }
}

}  // namespace Vantrel
