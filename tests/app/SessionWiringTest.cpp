/*
 * Checks how the main view controller follows the user session it is given. A test brings up the
 * application delegate in a recording environment, hands sessions to sessionDidChange, then looks
 * at who observes what, what the panes hold, or which notifications, files and downloads came out.
 * Tests about pushed values first fill the panes with stale ones, so a pane that was skipped shows
 * up. Where a sign-in or sign-out is meant to settle, the scheduler's pending work is run before
 * anything is read; changes made to an observed session are read straight away.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/AppDelegate.h"
#include "app/MainViewController.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel;
using Platform::VNTTransfer;
using Platform::VNTUserSession;

// The environment is declared before the delegate, so the delegate is destroyed first, while the
// things it was built from still exist. The hub pointer comes from the delegate and is not freed
// here; it must not be used after the Hub is gone.
struct Hub {
  VantrelTest::AppTestEnvironment t;
  std::unique_ptr<AppDelegate> delegate;
  MainViewController* hub = nullptr;
  // awakeFromNib has to run before the main view controller is fetched. The launch step is left
  // out, so tests hand over sessions themselves.
  Hub() {
    delegate = std::make_unique<AppDelegate>(t.env);
    delegate->awakeFromNib();
    hub = delegate->mainViewController();
  }
  // Gives a new session on each call without handing it to the hub, so a test can fill it first
  // and decide when the hub sees it.
  std::shared_ptr<VNTUserSession> session() { return t.sdk->newSession(); }
  // Fills the panes with values no push makes, so a test sees which ones the hub replaced.
  void staleValues() {
    // Three entries, because the tests expect list sizes of 0, 1 or 2 after a push. A list left
    // untouched can therefore not pass for a pushed one.
    const Platform::VNTTransferList three = {transfer("s1"), transfer("s2"), transfer("s3")};
    const Platform::VNTInstallerList installers(3);
    auto& transfers = hub->transfersViewController();
    transfers.uploads = transfers.downloads = transfers.completed = three;
    transfers.uploadThroughput = transfers.downloadThroughput = -1;
    transfers.uploadTimeRemaining = transfers.downloadTimeRemaining = {-1, false};
    // The list holds the same workspace pointer three times, which is enough since only the count
    // and the identifier are looked at.
    hub->workspacesViewController().updateWorkspaces(
        Platform::VNTWorkspaceList(3, std::make_shared<Platform::VNTWorkspace>("stale", "Stale")));
    auto& market = hub->marketplaceViewController();
    market.notInstalled = market.newInstallers = market.installerUpdates = market.installers = installers;
    market.licenses.assign(3, {});
    // Moves away from the installers page, so the sign-in test can tell that signing in brought it
    // back.
    market.tabSelector().selectTab(kMarketplacePurchases);
    hub->preferencesViewController().updateWithUser(std::make_shared<Platform::VNTUser>("stale", "", "", ""));
    hub->preferencesViewController().downloadCacheSizeField()->setText("stale");
  }
  static std::shared_ptr<Platform::VNTInstaller> installer(const std::string& id) {
    auto i = std::make_shared<Platform::VNTInstaller>();
    i->ID = id;
    i->name = "I";
    return i;
  }
  // Without a file the URL is built from the identifier: "u1" gives "/tmp/u1.wav", and that file
  // name is what the upload error title is expected to quote. Sub-type 1 is the default because
  // the download test expects reports for it and none for 2.
  static std::shared_ptr<VNTTransfer> transfer(const std::string& id, int subType = 1, std::string file = "") {
    auto x = std::make_shared<VNTTransfer>();
    x->identifier = id;
    x->subType = subType;
    x->fileURL = file.empty() ? "/tmp/" + id + ".wav" : file;
    return x;
  }
};

// These lists are compared as whole vectors, so order counts as well as content. A key that is
// missing, added, moved or registered twice fails the check, and a change to what the hub observes
// must be repeated here.
const std::vector<std::string> kSessionKeys = {"user",          "projects",          "workspaces",
                                               "completedTransfers", "syncingLists", "syncingWorkspaces",
                                               "syncingMarketplace", "transfersPaused", "installers", "licenses",
                                               "ad"};
const std::vector<std::string> kUpdaterKeys = {"installerUpdates", "neverInstalled", "notInstalled",
                                               "overallOperations"};
// Used for the uploader and the downloader alike, as both are expected to be observed through the
// same keys.
const std::vector<std::string> kQueueKeys = {"transfers", "throughput", "timeRemaining", "timeRemainingInvalid",
                                             "currentTransfer"};

// Asks all four observed objects for the keys registered by this hub. With observed false each
// must answer with an empty list, so one registration left behind on an old session is enough to
// fail.
void expectObserved(MainViewController* hub, const VNTUserSession& s, bool observed) {
  auto keys = [observed](const std::vector<std::string>& k) { return observed ? k : std::vector<std::string>{}; };
  EXPECT_EQ(s.observedKeys(hub), keys(kSessionKeys));
  EXPECT_EQ(s.updater()->observedKeys(hub), keys(kUpdaterKeys));
  EXPECT_EQ(s.uploader()->observedKeys(hub), keys(kQueueKeys));
  EXPECT_EQ(s.downloader()->observedKeys(hub), keys(kQueueKeys));
}

// Walks through a, b, a, a again and then none. After each step the session left must hold no
// registration and the current one exactly one set.
TEST(SessionWiringTest, ReplacingTheSessionMovesEveryObservation) {
  Hub h;
  auto a = h.session();
  auto b = h.session();
  h.hub->sessionDidChange(a);
  expectObserved(h.hub, *a, true);
  h.hub->sessionDidChange(b);
  expectObserved(h.hub, *a, false);
  expectObserved(h.hub, *b, true);
  // Going back to a session that was dropped earlier shows that removal left it fit to be observed
  // again.
  h.hub->sessionDidChange(a);
  expectObserved(h.hub, *a, true);
  expectObserved(h.hub, *b, false);
  // The same session again: still one registration each.
  h.hub->sessionDidChange(a);
  expectObserved(h.hub, *a, true);
  h.hub->sessionDidChange(nullptr);
  expectObserved(h.hub, *a, false);
  // Unlike observedKeys, this count is not asked for one observer. Both terms are unsigned, so a
  // sum of 0 means each is 0.
  EXPECT_EQ(a->observationCount() + a->uploader()->observationCount(), 0u);
}

TEST(SessionWiringTest, SignInPushesTheListsAndSignOutPushesNone) {
  Hub h;
  auto s = h.session();
  s->setUser(std::make_shared<Platform::VNTUser>("u1", "Me", "", "me@vantrel.test"));
  s->setWorkspaces({std::make_shared<Platform::VNTWorkspace>("w1", "One")});
  s->uploader()->setTransfers({Hub::transfer("u1"), Hub::transfer("u2")});
  s->setTransfersPaused(true);
  s->setSyncingLists(true);
  // Shown as "4096", so the field divides by 1,000,000. Dividing by 1,048,576 would give 3906.
  h.t.sdk->cacheSize = 4'096'000'000;
  // Done after the session is filled and before it is handed over, so the values read below must
  // come from the sign-in itself, including the empty lists for downloads and completed transfers.
  h.staleValues();
  h.hub->sessionDidChange(s);
  h.t.scheduler->runPending();
  const auto& transfers = h.hub->transfersViewController();
  EXPECT_EQ(transfers.uploads, s->uploader()->transfers());
  EXPECT_TRUE(transfers.downloads.empty());
  EXPECT_TRUE(transfers.completed.empty());
  EXPECT_TRUE(transfers.transfersPaused);
  // The panes ask for their state once the session is in place.
  EXPECT_EQ(transfers.state(), 2);
  const auto& spaces = h.hub->workspacesViewController();
  // An assertion that ends the test here keeps the next line from indexing an empty list.
  ASSERT_EQ(spaces.workspaces().size(), 1u);
  EXPECT_EQ(spaces.workspaces()[0]->identifier, "w1");
  EXPECT_EQ(spaces.state(), 2);
  auto& prefs = h.hub->preferencesViewController();
  ASSERT_TRUE(prefs.user());
  EXPECT_EQ(prefs.user()->identifier, "u1");
  EXPECT_TRUE(prefs.loggedIn());
  EXPECT_EQ(prefs.downloadCacheSizeField()->text(), "4096");
  EXPECT_TRUE(h.hub->marketplaceViewController().loggedIn);
  EXPECT_EQ(h.hub->marketplaceViewController().shownPage(), kMarketplaceInstallers - 1);

  // Signed out while signed out: nothing to remove, the sign-in pane, empty lists.
  h.hub->sessionDidChange(nullptr);
  // The first sign-out has already written to the panes. Filling them again makes the second one
  // prove that it pushes empty lists too, even with no session to take down.
  h.staleValues();
  h.t.sdk->cacheSize.reset();
  h.hub->sessionDidChange(nullptr);
  h.t.scheduler->runPending();
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabSignIn);
  EXPECT_TRUE(spaces.workspaces().empty());
  EXPECT_EQ(spaces.state(), 3);  // no workspaces, nothing loading
  EXPECT_FALSE(prefs.user());
  EXPECT_FALSE(prefs.loggedIn());
  EXPECT_EQ(prefs.downloadCacheSizeField()->text(), "stale");  // no size asked for
}

// Each row changes one property of an observed session and names the text its pane must then
// yield. A new observed key needs a row here as well as an entry in the key lists.
TEST(SessionWiringTest, EachObservedChangeReachesItsPane) {
  using Change = std::function<void(VNTUserSession&)>;
  // What the pane holds after the change, as one comparable value.
  using Shown = std::function<std::string(MainViewController&)>;
  auto size = [](const auto& list) { return std::to_string(list.size()); };
  struct Case {
    const char* name;
    Change change;
    Shown shown;
    std::string expected;
  };
  // The "projects" row expects "0" workspaces: the session has none, so going from the stale three
  // to zero shows that a change of projects pushes the workspace list again.
  const Case cases[] = {
      {"user", [](VNTUserSession& s) { s.setUser(std::make_shared<Platform::VNTUser>("u9", "", "", "")); },
       [](MainViewController& m) { return m.preferencesViewController().user()->identifier; }, "u9"},
      {"workspaces", [](VNTUserSession& s) { s.setWorkspaces({std::make_shared<Platform::VNTWorkspace>("a", "A"), std::make_shared<Platform::VNTWorkspace>("b", "B")}); },
       [&](MainViewController& m) { return size(m.workspacesViewController().workspaces()); }, "2"},
      {"projects", [](VNTUserSession& s) { s.setProjects({"p"}); },
       [&](MainViewController& m) { return size(m.workspacesViewController().workspaces()); }, "0"},
      {"completed", [](VNTUserSession& s) { s.setCompletedTransfers({Hub::transfer("c")}); },
       [&](MainViewController& m) { return size(m.transfersViewController().completed); }, "1"},
      {"paused", [](VNTUserSession& s) { s.setTransfersPaused(true); },
       [](MainViewController& m) { return std::to_string(m.transfersViewController().transfersPaused); }, "1"},
      {"upload throughput", [](VNTUserSession& s) { s.uploader()->setThroughput(2048); },
       [](MainViewController& m) { return std::to_string(int(m.transfersViewController().uploadThroughput)); },
       "2048"},
      {"download time", [](VNTUserSession& s) { s.downloader()->setTimeRemaining(30, false); },
       [](MainViewController& m) {
         // The session is given 30 with the flag false and the pane must show "30 valid", so the
         // flag is turned round on the way. The stale value would read "-1 invalid".
         const auto& t = m.transfersViewController().downloadTimeRemaining;
         return std::to_string(int(t.seconds)) + (t.valid ? " valid" : " invalid");
       },
       "30 valid"},
      {"downloads", [](VNTUserSession& s) { s.downloader()->setTransfers({Hub::transfer("d")}); },
       [&](MainViewController& m) { return size(m.transfersViewController().downloads); }, "1"},
      {"syncing lists", [](VNTUserSession& s) { s.setSyncingLists(true); },
       [](MainViewController& m) { return std::to_string(m.transfersViewController().state()); }, "2"},
      {"syncing marketplace", [](VNTUserSession& s) { s.setSyncingMarketplace(true); },
       [](MainViewController& m) { return std::to_string(m.marketplaceViewController().state()); }, "1"},
      {"installers", [](VNTUserSession& s) { s.setInstallers({Hub::installer("i")}); },
       [&](MainViewController& m) { return size(m.marketplaceViewController().installers); }, "1"},
      {"installer updates", [](VNTUserSession& s) { s.updater()->setInstallerUpdates({Hub::installer("i")}); },
       [&](MainViewController& m) { return size(m.marketplaceViewController().installerUpdates); }, "1"},
      {"never installed", [](VNTUserSession& s) { s.updater()->setNeverInstalled({Hub::installer("i")}); },
       [&](MainViewController& m) { return size(m.marketplaceViewController().newInstallers); }, "1"},
      {"not installed", [](VNTUserSession& s) { s.updater()->setNotInstalled({Hub::installer("i")}); },
       [&](MainViewController& m) { return size(m.marketplaceViewController().notInstalled); }, "1"},
      {"licences", [](VNTUserSession& s) { s.setLicenses({{"l", "L"}}); },
       [&](MainViewController& m) { return size(m.marketplaceViewController().licenses); }, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new hub for each row, so no pane holds a value pushed by an earlier row.
    Hub h;
    auto s = h.session();
    h.hub->sessionDidChange(s);
    h.t.scheduler->runPending();
    // The pushes of the sign-in have run by now, so what replaces the stale values can only come
    // from the change below. The scheduler is not run again, which means the change has to reach
    // the pane within the setter call.
    h.staleValues();
    c.change(*s);
    EXPECT_EQ(c.shown(*h.hub), c.expected);
  }
}

// A finish or a failure is reported once even when it is set twice. With auto-open on, a finished
// download opens its file in place of the notification. The cancel row differs from the failure
// row in its error domain and code, and must stay silent.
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
    // The unnamed stream closes at the end of this statement, so the file is complete on disk
    // before the transfer reports that it finished.
    std::ofstream(file) << "x";
    h.t.env.defaults->setBool(VNTUserDefaultsKeyAutoOpenAssets, c.autoOpen);
    auto s = h.session();
    auto d = Hub::transfer("d1", c.subType, file);
    s->downloader()->setTransfers({d});
    // The transfer is already current when the session is handed over, so the hub must start
    // watching it from the session's existing state and not only when currentTransfer changes.
    s->downloader()->setCurrentTransfer(d);
    h.hub->sessionDidChange(s);
    // Empties the pane after the sign-in, so the list compared below can only have been put back
    // by the events.
    h.hub->transfersViewController().downloads.clear();
    c.events(*d);
    EXPECT_EQ(h.t.center->scheduled.size(), c.notifications);
    EXPECT_EQ(h.t.workspace->openedFiles.size(), c.opened);
    // The row refreshes for every report.
    EXPECT_EQ(h.hub->transfersViewController().downloads, Platform::VNTTransferList{d});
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
  // Retried, it fails again: that is reported again.
  h.hub->transfersViewControllerRestartedUpload(h.hub->transfersViewController(), u);
  // Clearing the error must not notify by itself. The total of two leaves room for the first
  // failure and the new one only.
  u->setError(std::nullopt);
  u->setError(Platform::VNTError{"X", 1, "Server gone again"});
  ASSERT_EQ(h.t.center->scheduled.size(), 2u);
  EXPECT_EQ(h.t.center->scheduled[1]->informativeText, "Server gone again");
}

TEST(SessionWiringTest, AdvertisementAndPendingUrlAfterSignIn) {
  Hub h;
  auto withAd = h.session();
  // The ad is set on the field before the hub knows the session, so it has to be picked up during
  // the handover. The tab is read without running the scheduler, so it must have switched by the
  // time the call returns.
  withAd->ad = Platform::MKTAd{"ad1", "Offer", "https://x.test/"};
  withAd->ad->image = QImage(40, 30, QImage::Format_RGB32);
  h.hub->sessionDidChange(withAd);
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabAdvertisement);
  ASSERT_TRUE(h.hub->adViewController().ad);
  EXPECT_EQ(h.hub->adViewController().ad->identifier, "ad1");
  ASSERT_EQ(h.t.sdk->events.size(), 1u);
  EXPECT_EQ(h.t.sdk->events[0].attributes.at("Event"), "Displayed");

  h.hub->sessionDidChange(nullptr);
  h.hub->downloadUrl("https://vantrel.io/a");
  h.hub->downloadUrl("https://vantrel.io/b");  // a later URL replaces the first
  // The held URL goes out with the first of these two sign-ins. The second must find nothing
  // waiting, or the download would be listed twice.
  h.hub->sessionDidChange(h.session());
  h.hub->sessionDidChange(h.session());
  EXPECT_EQ(h.t.sdk->downloads, std::vector<std::string>{"https://vantrel.io/b"});
}

using SessionWiringDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest ahead of the others, so keep that ending.
TEST_F(SessionWiringDeathTest, AChangeOffTheMainThreadEndsTheProcess) {
  // In this style GoogleTest starts the test program again for the child, which runs this test
  // from its top, including the lines before EXPECT_DEATH.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child dies before its temporary folders go: it makes them inside this
  // one, which the parent removes.
  VantrelTest::TempDir scratch;
  // Declared after the folder, so TMPDIR gets its old value back before the folder is removed.
  const VantrelTest::ScopedEnv tmp("TMPDIR", scratch.path().string());
  // The pattern is matched against what the child writes to stderr, so the test depends on the
  // message text as well as on the process ending.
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
