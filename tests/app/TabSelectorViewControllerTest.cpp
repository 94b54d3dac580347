// The tab bar: selection through the delegate, button images, the transfers
// activity icon, badges, optional tabs, the advertisement tab and file drags.
#include <gtest/gtest.h>

#include <set>

#include "app/Images.h"
#include "app/TabSelectorViewController.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/QtEvents.h"

using namespace Vantrel;
using namespace VantrelTest;

namespace {

// Drives the tab bar against a delegate that decides which tabs may be selected or are supported,
// and that records what it is asked and told. A user's selection passes through the delegate's
// permission first; once allowed, it changes the selected tab, swaps the button images and is
// reported back. Some steps also leave events in the SDK of the test environment, which
// Bar::events() flattens to text for comparison. Support answers are read when the bar is set up
// and again when enableDisableTabs() is called, so a change to the supported set needs that call
// to take effect.
struct BarDelegate : TabSelectorViewControllerDelegate {
  std::set<int> allowed{0, 1, 2, 3, 4, 5, 6, 7};
  std::set<int> supported{3, 5};
  std::vector<int> asked, selected, supportAsked;
  std::vector<std::vector<std::string>> dropped;
  int adsConsumed = 0;
  bool tabSelectorViewControllerTabSupported(TabSelectorViewController&, int tab) override {
    supportAsked.push_back(tab);
    return supported.count(tab) > 0;
  }
  bool tabSelectorViewControllerShouldSelectTab(TabSelectorViewController&, int tab) override {
    asked.push_back(tab);
    return allowed.count(tab) > 0;
  }
  void tabSelectorViewControllerDidSelectTab(TabSelectorViewController&, int tab) override { selected.push_back(tab); }
  void tabSelectorViewControllerDidReceiveDroppedFiles(TabSelectorViewController&,
                                                       const std::vector<std::string>& p) override {
    dropped.push_back(p);
  }
  void consumeVisibleAd() override { ++adsConsumed; }
};

// The delegate is attached before view() is called, because the support questions for marketplace
// and settings have to be on record as soon as a Bar exists.
struct Bar {
  AppTestEnvironment t;
  BarDelegate d;
  TabSelectorViewController bar{t.sdk};
  Bar() {
    bar.delegate = &d;
    bar.view();
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    // Takes just the first attribute's value, as in "Tab Clicked:Settings", and so relies on an
    // event having at least one attribute.
    for (const auto& e : t.sdk->events) out.push_back(e.name + ":" + e.attributes.begin()->second);
    return out;
  }
};

// Compares pixels rather than names, since a button hands out its image and not the name it was
// loaded from.
bool shows(VNTButton* b, const QString& name) { return b->currentImage().toImage() == vnt_imageNamed(name).toImage(); }

}  // namespace

TEST(TabSelectorViewControllerTest, SelectionGoesThroughShouldSelectTab) {
  Bar b;
  // Drops whatever the setup reported, so the list checked further down starts with the workspaces
  // tab.
  b.d.selected.clear();
  b.bar.selectTab(kTabWorkspaces);
  EXPECT_EQ(b.bar.selectedTab(), kTabWorkspaces);
  EXPECT_TRUE(shows(b.bar.button(kTabWorkspaces), "tabBarWorkspacesSelected"));
  // The selected button has the standard hover style, while an unselected one swaps to a hover
  // image.
  EXPECT_EQ(b.bar.button(kTabWorkspaces)->mouseOverStyle(), VNTButtonStyleStandard);
  EXPECT_TRUE(shows(b.bar.button(kTabFileDrop), "tabBarFileDropUnselected"));
  EXPECT_EQ(b.bar.button(kTabFileDrop)->mouseOverStyle(), VNTButtonStyleImage);

  // Refused: nothing changes.
  b.d.allowed = {kTabSignIn, kTabSettings};
  b.bar.userSelectTab(kTabFileDrop);
  EXPECT_EQ(b.d.asked.back(), kTabFileDrop);
  EXPECT_EQ(b.bar.selectedTab(), kTabWorkspaces);
  EXPECT_TRUE(shows(b.bar.button(kTabWorkspaces), "tabBarWorkspacesSelected"));
  // Allowed, and the delegate hears of a tab selected again too; settings is logged.
  b.bar.userSelectTab(kTabSettings);
  b.bar.userSelectTab(kTabSettings);
  // The refused file drop tab is missing from this list, although the delegate was asked about it.
  EXPECT_EQ(b.d.selected, (std::vector<int>{kTabWorkspaces, kTabSettings, kTabSettings}));
  // Neither the workspaces selection nor the refused click left an event; settings left one for
  // each of its two clicks.
  EXPECT_EQ(b.events(), (std::vector<std::string>{"Tab Clicked:Settings", "Tab Clicked:Settings"}));
  // A tab without a button leaves all buttons unselected.
  b.d.allowed.insert(kTabVerificationCode);
  b.bar.selectTab(kTabVerificationCode);
  for (const char* name : {"FileDrop", "Workspaces", "Marketplace", "Preferences"}) {
    // Image names and tab constants do not match throughout: "Preferences" falls to the last
    // branch and stands for kTabSettings.
    const int tab = std::string(name) == "FileDrop"      ? kTabFileDrop
                    : std::string(name) == "Workspaces"  ? kTabWorkspaces
                    : std::string(name) == "Marketplace" ? kTabMarketplace
                                                         : kTabSettings;
    EXPECT_TRUE(shows(b.bar.button(tab), QString("tabBar%1Unselected").arg(name))) << name;
  }
}

TEST(TabSelectorViewControllerTest, LeavingTheAdTabLogsAndConsumesItEachTime) {
  Bar b;
  for (int round = 1; round <= 2; ++round) {
    b.bar.selectTab(kTabAdvertisement);
    // Selecting the advertisement tab while it is already selected is not leaving it, so the count
    // must not move yet. In round 2 it is still 1 here and becomes 2 once transfers is selected.
    b.bar.selectTab(kTabAdvertisement);
    EXPECT_EQ(b.d.adsConsumed, round - 1);
    b.bar.selectTab(kTabTransfers);
    EXPECT_EQ(b.d.adsConsumed, round);
  }
  EXPECT_EQ(b.events(), (std::vector<std::string>{"Ad Event:Tabbed Out", "Ad Event:Tabbed Out"}));
}

TEST(TabSelectorViewControllerTest, TransfersIconForEachActivity) {
  // An image name is the prefix plus a suffix. With uploads running and the tab selected, the
  // button shows "queue_main_icon_upload_in_progress_active". When both directions run, the hover
  // image is the "active" one instead of "mouseover".
  struct Case {
    bool up, down;
    const char* prefix;
    const char* hover;
  } cases[] = {{false, false, "queue_main_icon_", "mouseover"},
               {true, false, "queue_main_icon_upload_in_progress_", "mouseover"},
               {false, true, "queue_main_icon_download_in_progress_", "mouseover"},
               {true, true, "queue_main_icon_transfers_in_progress_", "active"}};
  for (const auto& c : cases) {
    for (bool selected : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.prefix << (selected ? " selected" : ""));
      // A fresh bar for each of the eight combinations keeps the activity and selection of one
      // from leaking into the next.
      Bar b;
      b.bar.selectTab(selected ? kTabTransfers : kTabFileDrop);
      b.bar.showActiveUploads(c.up, c.down);
      VNTButton* button = b.bar.button(kTabTransfers);
      const QString prefix = c.prefix;
      EXPECT_TRUE(shows(button, prefix + (selected ? "active" : "inactive")));
      EXPECT_EQ(button->mouseOverImage().toImage(), vnt_imageNamed(prefix + c.hover).toImage());
      EXPECT_EQ(button->clickedImage().toImage(), vnt_imageNamed(prefix + "active").toImage());
      EXPECT_EQ(button->mouseOverStyle(), selected ? VNTButtonStyleStandard : VNTButtonStyleImage);
    }
  }
}

TEST(TabSelectorViewControllerTest, BadgesPerTab) {
  Bar b;
  struct Case {
    int tab;
    int64_t value;
    bool warning;
    bool shown;
  } cases[] = {{kTabFileDrop, 2, false, true},   {kTabWorkspaces, 0, false, false}, {kTabMarketplace, 3, true, true},
               {kTabTransfers, 120, false, true}, {kTabSettings, 1, false, true},    {kTabSignIn, 5, false, false},
               {kTabVerificationCode, 5, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    b.bar.setBadgeValue(c.value, c.tab, c.warning);
    // A value of 0 means no badge. The sign-in and verification code tabs take no badge at all: 5
    // is set and 0 is read back.
    EXPECT_EQ(b.bar.badgeValue(c.tab), c.shown ? c.value : 0);
    // A tab without a button gives null here, which leaves nothing more to check for it.
    if (VNTButton* button = b.bar.button(c.tab)) {
      EXPECT_EQ(button->badgeIsWarning(), c.warning);
      // The badge view may not exist, which counts as not shown. isVisibleTo() is used because the
      // bar is never put on screen, where isVisible() would be false for a shown badge too.
      EXPECT_EQ(button->badgeView() && button->badgeView()->isVisibleTo(button), c.shown);
      // The transfers badge sits 5 pixels further right than the others, at -2 instead of -7.
      EXPECT_EQ(button->badgeOffset(), QPoint(c.tab == kTabTransfers ? -2 : -7, -12));
    }
  }
}

TEST(TabSelectorViewControllerTest, EnableDisableTabsAsksAgainForMarketplaceAndSettings) {
  Bar b;
  EXPECT_EQ(b.d.supportAsked, (std::vector<int>{kTabMarketplace, kTabSettings}));
  struct Case {
    std::set<int> supported;
    bool market, settings;
  } cases[] = {{{}, false, false}, {{kTabMarketplace}, true, false}, {{kTabMarketplace, kTabSettings}, true, true}};
  for (const auto& c : cases) {
    b.d.supported = c.supported;
    // Changing the set alone does nothing to the buttons; this call asks the delegate again and
    // applies the answers.
    b.bar.enableDisableTabs();
    EXPECT_EQ(b.bar.button(kTabMarketplace)->isEnabled(), c.market);
    EXPECT_EQ(b.bar.button(kTabSettings)->isEnabled(), c.settings);
  }
  // A disabled tab's button cannot be clicked.
  b.d.supported = {};
  b.bar.enableDisableTabs();
  // Puts the selection on a known tab first, so that the refused click can be told from one that
  // worked.
  b.bar.selectTab(kTabFileDrop);
  b.bar.userSelectTab(kTabMarketplace);
  EXPECT_EQ(b.bar.selectedTab(), kTabFileDrop);
}

TEST(TabSelectorViewControllerTest, FileDragsOnTheDropAndWorkspacesButtons) {
  struct Case {
    int tab;
    std::vector<std::string> files;
    bool allowed;
    int selectedAfterDrag;
  } cases[] = {{kTabFileDrop, {"/tmp/a.wav"}, true, kTabFileDrop},
               {kTabWorkspaces, {"/tmp/a.wav", "/tmp/b.wav"}, true, kTabWorkspaces},
               {kTabWorkspaces, {"/tmp/a.wav"}, false, kTabSignIn},
               {kTabWorkspaces, {}, true, kTabWorkspaces}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tab << " " << c.files.size() << c.allowed);
    Bar b;
    if (!c.allowed) b.d.allowed = {kTabSignIn};
    VNTButton* button = b.bar.button(c.tab);
    const auto data = dragData(c.files);
    EXPECT_TRUE(sendDragEnter(*button, *data));
    // Dragging onto a button selects its tab, with or without files, if the delegate allows it.
    // When refused, the bar stays on the sign-in tab it started with.
    EXPECT_EQ(b.bar.selectedTab(), c.selectedAfterDrag);
    // A refused tab does not stop the drop: the files still reach the delegate in that case. An
    // empty drop is accepted too but passes nothing on.
    EXPECT_TRUE(sendDrop(*button, *data));
    if (c.files.empty()) {
      EXPECT_TRUE(b.d.dropped.empty());
    } else {
      ASSERT_EQ(b.d.dropped.size(), 1u);
      EXPECT_EQ(b.d.dropped[0], c.files);
    }
  }
}
