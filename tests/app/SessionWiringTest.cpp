#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/AppDelegate.h"
#include "app/MainViewController.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel;
using Platform::VNTTransfer;
using Platform::VNTUserSession;

struct Hub {
  VantrelTest::AppTestEnvironment t;
  std::unique_ptr<AppDelegate> delegate;
  MainViewController* hub = nullptr;
  Hub() {
    delegate = std::make_unique<AppDelegate>(t.env);
    delegate->awakeFromNib();
    hub = delegate->mainViewController();
  }
  std::shared_ptr<VNTUserSession> session() { return t.sdk->newSession(); }
  void clearCalls() {
    for (PlaceholderPane* p : panes()) p->calls.clear();
  }
  std::vector<PlaceholderPane*> panes() {
    return {&hub->workspacesViewController(), &hub->fileDropViewController(), &hub->marketplaceViewController(),
            &hub->transfersViewController(), &hub->preferencesViewController(), &hub->adViewController()};
  }
  static std::shared_ptr<VNTTransfer> transfer(const std::string& id, int subType = 1, std::string file = "") {
    auto x = std::make_shared<VNTTransfer>();
    x->identifier = id;
    x->subType = subType;
    x->fileURL = file.empty() ? "/tmp/" + id + ".wav" : file;
    return x;
  }
};

const std::vector<std::string> kSessionKeys = {"user",          "projects",          "workspaces",
                                               "completedTransfers", "syncingLists", "syncingWorkspaces",
                                               "syncingMarketplace", "transfersPaused", "installers", "licenses"};
const std::vector<std::string> kUpdaterKeys = {"installerUpdates", "neverInstalled", "notInstalled",
                                               "overallOperations"};
const std::vector<std::string> kQueueKeys = {"transfers", "throughput", "timeRemaining", "timeRemainingInvalid",
                                             "currentTransfer"};

void expectObserved(MainViewController* hub, const VNTUserSession& s, bool observed) {
  auto keys = [observed](const std::vector<std::string>& k) { return observed ? k : std::vector<std::string>{}; };
  EXPECT_EQ(s.observedKeys(hub), keys(kSessionKeys));
  EXPECT_EQ(s.updater()->observedKeys(hub), keys(kUpdaterKeys));
  EXPECT_EQ(s.uploader()->observedKeys(hub), keys(kQueueKeys));
  EXPECT_EQ(s.downloader()->observedKeys(hub), keys(kQueueKeys));
}

TEST(SessionWiringTest, ReplacingTheSessionMovesEveryObservation) {
  Hub h;
  auto a = h.session();
  auto b = h.session();
  h.hub->sessionDidChange(a);
  expectObserved(h.hub, *a, true);
  h.hub->sessionDidChange(b);
  expectObserved(h.hub, *a, false);
  expectObserved(h.hub, *b, true);
  h.hub->sessionDidChange(a);
  expectObserved(h.hub, *a, true);
  expectObserved(h.hub, *b, false);
  // The same session again: still one registration each.
  h.hub->sessionDidChange(a);
  expectObserved(h.hub, *a, true);
  h.hub->sessionDidChange(nullptr);
  expectObserved(h.hub, *a, false);
  EXPECT_EQ(a->observationCount() + a->uploader()->observationCount(), 0u);
}

TEST(SessionWiringTest, SignInPushesTheListsAndSignOutPushesNone) {
  Hub h;
  auto s = h.session();
  s->setUser(Platform::VNTUser{"u1", "Me", "me@vantrel.test"});
  s->setWorkspaces({{"w1", "One"}});
  s->uploader()->setTransfers({Hub::transfer("u1"), Hub::transfer("u2")});
  s->setTransfersPaused(true);
  h.t.sdk->cacheSize = 4096;
  h.hub->sessionDidChange(s);
  h.t.scheduler->runPending();
  // The initial observations push while they are installed, before the lists.
  EXPECT_EQ(h.hub->transfersViewController().calls,
            (std::vector<std::string>{"setCompleted:0", "setTransfersPaused:YES", "setUploads:2", "setDownloads:0",
                                      "updateState"}));
  EXPECT_EQ(h.hub->workspacesViewController().calls, (std::vector<std::string>{"updateWorkspaces:1", "updateState"}));
  EXPECT_EQ(h.hub->preferencesViewController().calls,
            (std::vector<std::string>{"updateWithUser:u1", "setLoggedIn:YES", "updateDownloadCacheSize:4096"}));
  const auto& m = h.hub->marketplaceViewController().calls;
  EXPECT_EQ(std::count(m.begin(), m.end(), "setLoggedIn:YES"), 1);
  EXPECT_EQ(m.back(), "showUpdatesTab");

  // Signed out while signed out: nothing to remove, the sign-in pane, empty lists.
  h.hub->sessionDidChange(nullptr);
  h.clearCalls();
  h.t.sdk->cacheSize.reset();
  h.hub->sessionDidChange(nullptr);
  h.t.scheduler->runPending();
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabSignIn);
  EXPECT_EQ(h.hub->workspacesViewController().calls, (std::vector<std::string>{"updateWorkspaces:0", "updateState"}));
  EXPECT_EQ(h.hub->preferencesViewController().calls, (std::vector<std::string>{"updateWithUser:nil", "setLoggedIn:NO"}));
}

TEST(SessionWiringTest, EachObservedChangeReachesItsPane) {
  using Change = std::function<void(VNTUserSession&)>;
  struct Case {
    const char* name;
    Change change;
    PlaceholderPane& (*pane)(MainViewController&);
    std::vector<std::string> calls;
  };
  auto transfers = [](MainViewController& m) -> PlaceholderPane& { return m.transfersViewController(); };
  auto market = [](MainViewController& m) -> PlaceholderPane& { return m.marketplaceViewController(); };
  auto prefs = [](MainViewController& m) -> PlaceholderPane& { return m.preferencesViewController(); };
  auto spaces = [](MainViewController& m) -> PlaceholderPane& { return m.workspacesViewController(); };
  const Case cases[] = {
      {"user", [](VNTUserSession& s) { s.setUser(Platform::VNTUser{"u9", "", ""}); }, prefs, {"updateWithUser:u9"}},
      {"workspaces", [](VNTUserSession& s) { s.setWorkspaces({{"a", "A"}, {"b", "B"}}); }, spaces,
       {"updateWorkspaces:2"}},
      {"projects", [](VNTUserSession& s) { s.setProjects({"p"}); }, spaces, {"updateWorkspaces:0"}},
      {"completed", [](VNTUserSession& s) { s.setCompletedTransfers({Hub::transfer("c")}); }, transfers,
       {"setCompleted:1"}},
      {"paused", [](VNTUserSession& s) { s.setTransfersPaused(true); }, transfers, {"setTransfersPaused:YES"}},
      {"upload throughput", [](VNTUserSession& s) { s.uploader()->setThroughput(2048); }, transfers,
       {"updateUploadThroughput:2048"}},
      {"download time", [](VNTUserSession& s) { s.downloader()->setTimeRemaining(30, false); }, transfers,
       {"updateDownloadTimeRemaining:30:YES", "updateDownloadTimeRemaining:30:YES"}},
      {"downloads", [](VNTUserSession& s) { s.downloader()->setTransfers({Hub::transfer("d")}); }, transfers,
       {"setDownloads:1"}},
      {"syncing lists", [](VNTUserSession& s) { s.setSyncingLists(true); }, transfers, {"updateState"}},
      {"syncing marketplace", [](VNTUserSession& s) { s.setSyncingMarketplace(true); }, market, {"updateState"}},
      {"installers", [](VNTUserSession& s) { s.setInstallers({{"i", "I"}}); }, market, {"updateInstallers:1"}},
      {"installer updates", [](VNTUserSession& s) { s.updater()->setInstallerUpdates({{"i", "I"}}); }, market,
       {"updateInstallerUpdates:1"}},
      {"never installed", [](VNTUserSession& s) { s.updater()->setNeverInstalled({{"i", "I"}}); }, market,
       {"updateNewInstallers:1"}},
      {"not installed", [](VNTUserSession& s) { s.updater()->setNotInstalled({{"i", "I"}}); }, market,
       {"updateNotInstalled:1"}},
      {"licences", [](VNTUserSession& s) { s.setLicenses({{"l", "L"}}); }, market, {"updateLicenses:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hub h;
    auto s = h.session();
    h.hub->sessionDidChange(s);
    h.t.scheduler->runPending();
    h.clearCalls();
    c.change(*s);
    EXPECT_EQ(c.pane(*h.hub).calls, c.calls);
  }
}

TEST(SessionWiringTest, CurrentDownloadReportsOnceAndCancelledTransfersNever) {
  struct Case {
    const char* name;
    int subType;
    bool autoOpen;
    std::function<void(VNTTransfer&)> events;
    size_t notifications;
    size_t opened;
  } cases[] = {
      {"finished twice", 1, false, [](VNTTransfer& t) { t.setFinished(true); t.setFinished(true); }, 1, 0},
      {"finished, auto-open", 1, true, [](VNTTransfer& t) { t.setFinished(true); t.setFinished(true); }, 0, 1},
      {"other sub-type", 2, false, [](VNTTransfer& t) { t.setFinished(true); }, 0, 0},
      {"failed twice", 1, false,
       [](VNTTransfer& t) {
         t.setError(Platform::VNTError{"X", 5, "Disk full"});
         t.setError(Platform::VNTError{"X", 5, "Disk full"});
       },
       1, 0},
      {"cancelled by the user", 1, false,
       [](VNTTransfer& t) { t.setError(Platform::VNTError{Platform::kNSCocoaErrorDomain, 3072, "Cancelled"}); }, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hub h;
    VantrelTest::TempDir dir;
    const std::string file = (dir / "take.txt").string();
    std::ofstream(file) << "x";
    h.t.env.defaults->setBool(VNTUserDefaultsKeyAutoOpenAssets, c.autoOpen);
    auto s = h.session();
    auto d = Hub::transfer("d1", c.subType, file);
    s->downloader()->setTransfers({d});
    s->downloader()->setCurrentTransfer(d);
    h.hub->sessionDidChange(s);
    c.events(*d);
    EXPECT_EQ(h.t.center->scheduled.size(), c.notifications);
    EXPECT_EQ(h.t.workspace->openedFiles.size(), c.opened);
    // The row refreshes for every report.
    const auto& calls = h.hub->transfersViewController().calls;
    EXPECT_EQ(calls.back(), "setDownloads:1");
  }
  // A failed upload is reported with its title.
  Hub h;
  auto s = h.session();
  auto u = Hub::transfer("u1");
  s->uploader()->setCurrentTransfer(u);
  h.hub->sessionDidChange(s);
  u->setError(Platform::VNTError{"X", 1, "Server gone"});
  ASSERT_EQ(h.t.center->scheduled.size(), 1u);
  EXPECT_EQ(h.t.center->scheduled[0]->title, "Error uploading project: \"u1.wav\"");
  EXPECT_EQ(h.t.center->scheduled[0]->informativeText, "Server gone");
}

TEST(SessionWiringTest, AdvertisementAndPendingUrlAfterSignIn) {
  Hub h;
  auto withAd = h.session();
  withAd->ad = Platform::MKTAd{"ad1", "Offer", "https://x.test/"};
  h.hub->sessionDidChange(withAd);
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabAdvertisement);
  EXPECT_EQ(h.hub->adViewController().calls, std::vector<std::string>{"setAd"});
  ASSERT_EQ(h.t.sdk->events.size(), 1u);
  EXPECT_EQ(h.t.sdk->events[0].attributes.at("Event"), "Displayed");

  h.hub->sessionDidChange(nullptr);
  h.hub->downloadUrl("https://vantrel.io/a");
  h.hub->downloadUrl("https://vantrel.io/b");  // a later URL replaces the first
  h.hub->sessionDidChange(h.session());
  h.hub->sessionDidChange(h.session());
  EXPECT_EQ(h.t.sdk->downloads, std::vector<std::string>{"https://vantrel.io/b"});
}

using SessionWiringDeathTest = ::testing::Test;

TEST_F(SessionWiringDeathTest, AChangeOffTheMainThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Hub h;
        auto s = h.session();
        h.hub->sessionDidChange(s);
        std::thread([&] { s->setSyncingLists(true); }).join();
      },
      "KVO on background thread");
}

}  // namespace
