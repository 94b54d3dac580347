// The marketplace pane's installers page: sections from pushes in any order,
// one rebuild per burst, sorting, expiry, announcements once per sign-in,
// installs and uninstalls through the SDK, badges and the loading picture.
#include "app/views/MarketplaceViewController.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTableView>

#include <thread>

#include "platform/ui/fake/RecordingRowTable.h"
#include "platform/ui/linux/QtRowTable.h"
#include "tests/support/QtEvents.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/app/RecordingInstallerActions.h"

namespace {

using namespace Vantrel;
using Platform::RecordingRowTable;
using Platform::VNTInstaller;
using Platform::VNTInstallerList;
using Platform::VNTOperation;

using Actions = VantrelTest::RecordingInstallerActions;

struct Hub : MarketplaceViewControllerDelegate {
  std::vector<std::pair<int, bool>> counts;
  bool loading = false;
  void marketplaceViewControllerDidChangeUpdateCount(MarketplaceViewController&, int count, bool warning) override {
    counts.emplace_back(count, warning);
  }
  bool marketplaceViewControllerLoading() override { return loading; }
};

// The environment the pane is made with; with `toolkitTables` its tables are
// the toolkit's own, for what only they do (scrolling).
AppEnvironment paneEnvironment(const AppEnvironment& env, bool toolkitTables) {
  AppEnvironment made = env;
  if (toolkitTables) {
    made.makeRowTable = [](std::vector<Platform::RowTable::Column> columns, int rowHeight) {
      return Platform::makeRowTable(std::move(columns), rowHeight);
    };
  }
  return made;
}

struct Pane {
  explicit Pane(bool toolkitTables = false) : pane(paneEnvironment(t.env, toolkitTables)) {
    t.env.defaults->setBool(VNTUserDefaultsKeyShowNotifications, true);
    pane.setServices({t.env.notifications, t.sdk, t.workspace, t.scheduler});
    pane.delegate = &hub;
    pane.view();
    session = t.sdk->newSession();
    pane.setLoggedIn(true, session);
  }
  std::shared_ptr<VNTInstaller> make(const std::string& id, const std::string& name, bool expired = false,
                                     bool connected = true) {
    auto i = std::make_shared<VNTInstaller>();
    i->ID = id;
    i->name = name;
    i->isExpired = expired;
    i->isConnected = connected;
    i->actions = actions;
    all[id] = i;
    return i;
  }
  VNTInstallerList list(std::initializer_list<const char*> ids) {
    VNTInstallerList out;
    for (const char* id : ids) out.push_back(all.at(id));
    return out;
  }
  // The hub's order at sign-in: the updater's lists, then the installers.
  void push(VNTInstallerList installers, VNTInstallerList fresh, VNTInstallerList updates, VNTInstallerList notInstalled) {
    pane.updateNotInstalled(notInstalled);
    pane.updateNewInstallers(fresh);
    pane.updateInstallerUpdates(updates);
    pane.updateInstallers(installers);
    t.scheduler->runPending();
  }
  RecordingRowTable& table() { return static_cast<RecordingRowTable&>(pane.installersTableView()); }
  // The table as text: "[NEW]", "-" for a separator, the installer's ID for a row.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (ViewController* vc : pane.installerViewControllers()) {
      if (auto* d = dynamic_cast<ListDividerViewController*>(vc)) {
        out.push_back(d->type() == ListDividerTypeNew ? "[NEW]" : d->type() == ListDividerTypeUpdates ? "[UPDATES]"
                      : d->type() == ListDividerTypeInstalled ? "[INSTALLED]" : "[NOT INSTALLED]");
      } else if (auto* r = dynamic_cast<InstallerViewController*>(vc)) {
        out.push_back(r->installer()->ID);
      } else {
        out.push_back("-");
      }
    }
    return out;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& n : t.center->scheduled) {
      auto id = n->userInfo.find(VNTUserNotificationObjectIdentifierKey);
      out.push_back(n->title + "|" + n->informativeText + "|" + n->actionButtonTitle + "|" +
                    (id == n->userInfo.end() ? "" : id->second));
    }
    return out;
  }

  VantrelTest::AppTestEnvironment t;
  Hub hub;
  std::shared_ptr<Actions> actions = std::make_shared<Actions>();
  std::map<std::string, std::shared_ptr<VNTInstaller>> all;
  std::shared_ptr<Platform::VNTUserSession> session;
  MarketplaceViewController pane;
};

TEST(MarketplaceViewControllerTest, SectionsFromPushesInAnyOrderInOneRebuild) {
  for (bool installersFirst : {false, true}) {
    SCOPED_TRACE(installersFirst ? "installers first" : "sections first (as at sign-in)");
    Pane p;
    p.make("n1", "New");
    p.make("u1", "Upd");
    p.make("x1", "Missing");
    p.make("i1", "Inst");
    const auto installers = p.list({"n1", "u1", "x1", "i1"});
    if (installersFirst) p.pane.updateInstallers(installers);
    p.pane.updateNewInstallers(p.list({"n1"}));
    p.pane.updateInstallerUpdates(p.list({"u1"}));
    p.pane.updateNotInstalled(p.list({"x1"}));
    if (!installersFirst) p.pane.updateInstallers(installers);
    EXPECT_TRUE(p.pane.rebuildQueued());
    EXPECT_EQ(p.table().reloads, 0);
    p.t.scheduler->runPending();
    EXPECT_EQ(p.pane.rebuilds(), 1);
    EXPECT_EQ(p.table().reloads, 1);
    EXPECT_EQ(p.shown(), (std::vector<std::string>{"[NEW]", "n1", "[UPDATES]", "u1", "[NOT INSTALLED]", "x1",
                                                   "[INSTALLED]", "i1", "-"}));
    EXPECT_TRUE(p.pane.rowForID("u1")->isUpdate());
    EXPECT_TRUE(p.pane.rowForID("i1")->isUpToDate());
    EXPECT_FALSE(p.pane.rowForID("n1")->isUpToDate());
    // Heights: header 34, separator 6, rows 111; past the end 111.
    EXPECT_EQ(p.table().heights[0], 34);
    EXPECT_EQ(p.table().heights[1], 111);
    EXPECT_EQ(p.table().heights[8], 6);
    EXPECT_EQ(p.pane.heightOfRow(p.table(), 99), 111);
    // Only the new purchase is announced: the update seen with it never is.
    EXPECT_EQ(p.notices(), std::vector<std::string>{"Thank You!|Your new purchase is available for download||"});
    EXPECT_EQ(p.hub.counts.back(), std::make_pair(2, false));
    p.pane.updateInstallerUpdates(p.list({"u1"}));
    p.t.scheduler->runPending();
    EXPECT_EQ(p.t.center->scheduled.size(), 1u);
  }
}

TEST(MarketplaceViewControllerTest, EmptySectionsSortingAndExpiry) {
  Pane p;
  p.push({}, {}, {}, {});
  EXPECT_TRUE(p.shown().empty());  // no header, no trailing separator
  p.make("b", "B");
  p.make("a", "A");
  p.make("e1", "Expired new", true);
  p.make("e2", "Expired not installed", true);
  p.make("e3", "Expired update", true);
  p.push(p.list({"b", "a", "e1", "e2", "e3"}), p.list({"e1"}), p.list({"e3"}), p.list({"b", "a", "e2"}));
  EXPECT_EQ(p.shown(), (std::vector<std::string>{"[UPDATES]", "e3", "[NOT INSTALLED]", "a", "-", "b", "-"}));
  EXPECT_EQ(p.pane.installerNewViewControllers().size(), 0u);
}

// One installer listed in two sections gets one row, in the first, and is
// counted once.
TEST(MarketplaceViewControllerTest, AnInstallerInTwoSectionsHasOneRow) {
  Pane p;
  p.make("n1", "N1");
  p.make("u1", "U1");
  p.push(p.list({"n1", "u1"}), p.list({"n1"}), p.list({"n1", "u1"}), p.list({"u1"}));
  EXPECT_EQ(p.shown(), (std::vector<std::string>{"[NEW]", "n1", "[UPDATES]", "u1", "-"}));
  EXPECT_EQ(p.pane.tabSelector().updatesButton()->badgeValue(), 2);
}

// An expired installer has no row among the new ones; listed as an update
// too, it keeps its row there.
TEST(MarketplaceViewControllerTest, AnExpiredNewInstallerThatIsAlsoAnUpdateKeepsItsUpdateRow) {
  Pane p;
  p.make("n1", "N1", true);
  p.push(p.list({"n1"}), p.list({"n1"}), p.list({"n1"}), {});
  EXPECT_EQ(p.shown(), (std::vector<std::string>{"[UPDATES]", "n1", "-"}));
}

TEST(MarketplaceViewControllerTest, AnnouncementsOncePerSignIn) {
  struct Case {
    const char* name;
    std::vector<const char*> fresh, updates;
    std::vector<std::string> notices;
  } cases[] = {
      {"two new", {"a", "b"}, {}, {"Thank You!|Your new purchases are available for download||"}},
      {"one update", {}, {"a"}, {"Update Available|Alpha has an update|Update|a"}},
      {"two updates", {}, {"a", "b"}, {"Updates Available|You have some updates in your Vantrel account||"}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane p;
    p.make("a", "Alpha");
    p.make("b", "Beta");
    VNTInstallerList fresh, updates;
    for (const char* id : c.fresh) fresh.push_back(p.all[id]);
    for (const char* id : c.updates) updates.push_back(p.all[id]);
    p.push(p.list({"a", "b"}), fresh, updates, {});
    EXPECT_EQ(p.notices(), c.notices);
    // A second rebuild with nothing new posts nothing.
    p.push(p.list({"a", "b"}), fresh, updates, {});
    EXPECT_EQ(p.notices(), c.notices);
    // After signing out and in again the same products are news again.
    p.pane.setLoggedIn(false, nullptr);
    p.pane.setLoggedIn(true, p.session);
    p.push(p.list({"a", "b"}), fresh, updates, {});
    EXPECT_EQ(p.t.center->scheduled.size(), 2 * c.notices.size());
  }
  // First shown as installed, then listed as an update: not announced.
  Pane p;
  p.make("a", "Alpha");
  p.push(p.list({"a"}), {}, {}, {});
  p.push(p.list({"a"}), {}, p.list({"a"}), {});
  EXPECT_EQ(p.shown(), (std::vector<std::string>{"[UPDATES]", "a", "-"}));
  EXPECT_TRUE(p.notices().empty());
}

TEST(MarketplaceViewControllerTest, InstallsGoThroughTheSDKOnceAtATime) {
  Pane p;
  p.make("n1", "N1");
  p.make("n2", "N2");
  p.make("u1", "U1");
  p.push(p.list({"n1", "n2", "u1"}), p.list({"n1", "n2"}), p.list({"u1"}), {});
  // By ID (the notification's "Update"): started and monitored.
  p.pane.downloadAndInstallInstallerWithID("u1");
  EXPECT_EQ(p.actions->started, std::vector<std::string>{"u1"});
  EXPECT_TRUE(p.pane.rowForID("u1")->operation());
  EXPECT_TRUE(p.pane.isInstallInProgress());
  // A busy ID, an unknown one: nothing.
  p.pane.downloadAndInstallInstallerWithID("u1");
  p.pane.downloadAndInstallInstallerWithID("zz");
  EXPECT_EQ(p.actions->started.size(), 1u);
  // Install all: the NEW rows in order, then the usage event.
  p.pane.listDividerViewControllerHadButtonClick(p.pane.divider(ListDividerTypeNew), *p.pane.divider(ListDividerTypeNew).button());
  EXPECT_EQ(p.actions->started, (std::vector<std::string>{"u1", "n1", "n2"}));
  ASSERT_FALSE(p.t.sdk->events.empty());
  EXPECT_EQ(p.t.sdk->events.back().attributes.at("Action"), "Install All");
  // Update all skips the one already running.
  p.pane.listDividerViewControllerHadButtonClick(p.pane.divider(ListDividerTypeUpdates), *p.pane.divider(ListDividerTypeUpdates).button());
  EXPECT_EQ(p.actions->started.size(), 3u);
  EXPECT_EQ(p.t.sdk->events.back().attributes.at("Action"), "Update All");
  // A finished install asks the updater to look at the products again.
  p.pane.rowForID("u1")->operation()->setFinished(true);
  EXPECT_EQ(p.session->updater()->fileMonitorRefreshes, 1);
  EXPECT_EQ(p.notices().back(), "Installation complete!|U1 has been successfully installed.||");
}

TEST(MarketplaceViewControllerTest, UninstallRebuildsThroughTheMainQueueAndUninstallAllStopsAtTheUnconnected) {
  Pane p;
  p.make("a", "A");
  p.make("b", "B", false, false);
  p.make("c", "C");
  p.push(p.list({"a", "b", "c"}), {}, {}, {});
  const int before = p.pane.rebuilds();
  // A completion called inside the uninstall call: the rebuild still waits for its turn.
  p.pane.installerViewControllerNeedsUninstallation(*p.pane.rowForID("a"));
  EXPECT_EQ(p.pane.rebuilds(), before);
  EXPECT_FALSE(p.pane.rebuildQueued());
  p.t.scheduler->runPending();
  EXPECT_EQ(p.pane.rebuilds(), before + 1);
  // One from another thread lands on the main queue too.
  p.actions->completeAtOnce = false;
  p.pane.installerViewControllerNeedsUninstallation(*p.pane.rowForID("c"));
  std::thread([&] { p.actions->completions.back()(std::nullopt); }).join();
  EXPECT_EQ(p.pane.rebuilds(), before + 1);
  p.t.scheduler->runPending();
  EXPECT_EQ(p.pane.rebuilds(), before + 2);

  p.actions->uninstalled.clear();
  p.pane.uninstallAll();
  EXPECT_EQ(p.actions->uninstalled, (std::vector<std::string>{"a", "b"}));  // c keeps its product
  // One with an install running is passed over and does not stop the walk.
  p.actions->uninstalled.clear();
  p.pane.downloadAndInstallInstallerWithID("a");
  p.all["b"]->isConnected = true;
  p.pane.uninstallAll();
  EXPECT_EQ(p.actions->uninstalled, (std::vector<std::string>{"b", "c"}));
}

TEST(MarketplaceViewControllerTest, TheListStaysWhereTheUserScrolledIt) {
  Pane p(true);
  QWidget* view = p.pane.view();
  view->resize(kMarketplaceTableWidth + 2, 420);
  view->show();
  QApplication::setActiveWindow(view);
  p.pane.showUpdatesTab();
  for (const char* id : {"a", "b", "c", "d", "e", "f"}) p.make(id, id);
  const auto all = p.list({"a", "b", "c", "d", "e", "f"});
  // A push and the main loop's turn after it, in which the table lays itself out.
  auto push = [&](VNTInstallerList notInstalled) {
    p.push(all, {}, {}, std::move(notInstalled));
    QApplication::processEvents();
  };
  push(all);
  auto* table = qobject_cast<QTableView*>(p.pane.installersTableView().widget());
  ASSERT_TRUE(table);
  table->verticalScrollBar()->setValue(3);
  QApplication::processEvents();
  const int top = table->rowAt(0);
  ASSERT_GT(top, 0);
  // Rebuilds: one that moves a product between sections, one that changes nothing.
  push(p.list({"a", "b", "c", "d", "f"}));
  EXPECT_EQ(table->rowAt(0), top);
  push(all);
  EXPECT_EQ(table->rowAt(0), top);
  // A click on a row's Install, whose button then hides while the install runs.
  InstallerViewController& d = *p.pane.rowForID("d");
  d.mouseEntered(*d.view());
  ASSERT_TRUE(d.installButton()->isVisible());
  // What the toolkit does with a real (spontaneous) press; a sent one never moves the focus.
  if (d.installButton()->focusPolicy() & Qt::ClickFocus) d.installButton()->setFocus(Qt::MouseFocusReason);
  VantrelTest::sendPress(*d.installButton());
  VantrelTest::sendRelease(*d.installButton());
  QApplication::processEvents();
  ASSERT_TRUE(d.operation());
  EXPECT_TRUE(d.installButton()->isHidden());
  EXPECT_EQ(table->rowAt(0), top);
}

TEST(MarketplaceViewControllerTest, BadgesAndLoadingPicture) {
  Pane p;
  p.make("n1", "N1");
  p.make("u1", "U1");
  p.make("u2", "U2");
  p.push(p.list({"n1", "u1", "u2"}), p.list({"n1"}), p.list({"u1", "u2"}), {});
  EXPECT_EQ(p.hub.counts.back(), std::make_pair(3, false));
  EXPECT_EQ(p.pane.tabSelector().updatesButton()->badgeValue(), 3);
  Platform::MKTLicense card("l1", "Card");
  card.subscription = Platform::MKTSubscription{};
  card.subscription->paymentProfile = Platform::MKTPaymentProfile{"credit_card", p.t.scheduler->now() - std::chrono::seconds(1)};
  p.pane.updateLicenses({card});
  EXPECT_EQ(p.hub.counts.back(), std::make_pair(4, true));
  EXPECT_EQ(p.pane.tabSelector().purchasesButton()->badgeValue(), 1);
  EXPECT_TRUE(p.pane.tabSelector().purchasesButton()->badgeIsWarning());
  p.pane.updateLicenses({});
  EXPECT_EQ(p.hub.counts.back(), std::make_pair(3, false));
  EXPECT_EQ(p.pane.tabSelector().purchasesButton()->badgeValue(), 0);

  EXPECT_TRUE(p.pane.backgroundView()->isHidden());
  p.hub.loading = true;
  p.pane.updateState();
  EXPECT_EQ(p.pane.state(), 1);
  EXPECT_FALSE(p.pane.backgroundView()->isHidden());
  EXPECT_FALSE(p.pane.backgroundView()->pixmap().isNull());
  p.hub.loading = false;
  p.pane.updateState();
  EXPECT_TRUE(p.pane.backgroundView()->isHidden());
  // Sub-tabs: showUpdatesTab shows the installers page; a click reports its event.
  p.pane.showUpdatesTab();
  EXPECT_EQ(p.pane.shownPage(), 1);
  EXPECT_EQ(p.pane.tabSelector().purchasesButton()->titleLabel()->palette().color(QPalette::WindowText), QColor(151, 151, 151));
  EXPECT_EQ(p.pane.tabSelector().updatesButton()->titleLabel()->palette().color(QPalette::WindowText), AppFlavor::mainAppColor());
  p.pane.tabSelector().tabButtonClicked(*p.pane.tabSelector().purchasesButton());
  EXPECT_EQ(p.pane.shownPage(), 0);
  EXPECT_EQ(p.t.sdk->events.back().attributes.at("Tab"), "Purchases");
}

}  // namespace
