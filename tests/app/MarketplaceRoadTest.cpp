// The road of one product through the real hub, marketplace pane and SDK
// stand-in: signed in on the demo account, a product with an update is
// announced, the notification's "Update" installs it (markers appear, the
// version moves on), and uninstalling removes it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/AppDelegate.h"
#include "app/MainViewController.h"
#include "platform/sdk/SimulatedSDK.h"
#include "tests/app/AppTestEnvironment.h"

namespace {

using namespace Vantrel;
namespace fs = std::filesystem;

std::string readLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(MarketplaceRoadTest, ADemoProductUpdatesAndUninstalls) {
  VantrelTest::AppTestEnvironment t;
  t.env.defaults->setBool(VNTUserDefaultsKeyShowNotifications, true);
  std::string error;
  auto scenario = Platform::parseScenario(Platform::kDemoScenario, &error);
  ASSERT_TRUE(scenario) << error;
  const fs::path sandbox = t.dir / "sandbox";
  (*scenario)["marketplace"]["sandbox_folder"] = sandbox.string();
  auto sdk = std::make_shared<Platform::SimulatedSDK>(t.scheduler, *scenario, nullptr);
  t.env.sdk = sdk;
  AppDelegate delegate(t.env);
  delegate.awakeFromNib();
  MainViewController& hub = *delegate.mainViewController();
  auto session = sdk->makeSession("demo@vantrel.test");
  for (auto* queue : {session->uploader().get(), session->downloader().get()}) {
    queue->setCurrentTransfer(nullptr);  // only the marketplace keeps the icon busy here
    queue->setTransfers({});
  }
  hub.didLoginWithSession(session, false);
  t.scheduler->runPending();

  MarketplaceViewController& pane = hub.marketplaceViewController();
  EXPECT_TRUE(hub.marketplaceTabShown());
  // The demo's products in their sections, the new one and the update both known.
  ASSERT_TRUE(pane.rowForID("synth-one"));
  EXPECT_TRUE(pane.rowForID("synth-one")->isUpdate());
  EXPECT_TRUE(pane.rowForID("reverb-one")->isUpToDate());
  EXPECT_EQ(pane.installerNewViewControllers().size(), 1u);
  EXPECT_EQ(readLine(sandbox / "synth-one" / "version"), "1.0");
  // New and update seen together: only the "Thank You!" notice.
  ASSERT_EQ(t.center->scheduled.size(), 1u);
  EXPECT_EQ(t.center->scheduled[0]->title, "Thank You!");

  // The update's notification, clicked on its "Update" button.
  Platform::UserNotification n;
  n.userInfo[VNTUserNotificationTypeKey] = VNTUserNotificationTypeUpdateAvailable;
  n.userInfo[VNTUserNotificationObjectIdentifierKey] = "synth-one";
  hub.didActivateNotification(n, true);
  InstallerViewController& row = *pane.rowForID("synth-one");
  ASSERT_TRUE(row.operation());
  EXPECT_TRUE(session->updater()->busy());
  EXPECT_EQ(delegate.statusItemView()->viewState(), 3);  // animated while the updater works
  t.scheduler->advance(std::chrono::milliseconds(100 * 12));
  EXPECT_EQ(row.progressField()->text(), "VERIFYING");
  EXPECT_FALSE(row.progressBar()->isHidden());  // 150 MB: the bar shows
  t.scheduler->advance(std::chrono::seconds(10));
  t.scheduler->runPending();
  EXPECT_FALSE(row.operation());
  EXPECT_FALSE(session->updater()->busy());
  EXPECT_EQ(delegate.statusItemView()->viewState(), 2);
  EXPECT_EQ(readLine(sandbox / "synth-one" / "version"), "2.0");
  EXPECT_EQ(session->updater()->fileMonitorRefreshes, 1);
  EXPECT_TRUE(row.isUpToDate());  // moved to INSTALLED
  EXPECT_TRUE(row.latestVersionField()->isHidden());
  EXPECT_EQ(row.versionField()->text(), "Version: 2.0");
  EXPECT_EQ(t.center->scheduled.back()->title, "Installation complete!");
  EXPECT_EQ(t.center->scheduled.back()->informativeText, "Synth One has been successfully installed.");

  // Uninstalled: the markers go and the product is listed as not installed.
  row.onUninstallButton();
  t.scheduler->runPending();
  EXPECT_FALSE(fs::exists(sandbox / "synth-one"));
  EXPECT_FALSE(row.isUpToDate());
  const auto& notInstalled = pane.notInstalledViewControllers();
  EXPECT_NE(std::find(notInstalled.begin(), notInstalled.end(), &row), notInstalled.end());
  // Uninstall all (from the settings) removes what is left.
  hub.preferencesViewControllerWantsUninstallAll(hub.preferencesViewController());
  t.scheduler->runPending();
  EXPECT_FALSE(fs::exists(sandbox / "reverb-one"));
  hub.sessionDidChange(nullptr);
}

}  // namespace
