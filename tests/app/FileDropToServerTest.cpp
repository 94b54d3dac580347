// The road of one upload through the whole application and the simulated
// platform: a file dropped on the status item reaches the demo account's
// server folder and is listed as completed in the transfers tab.
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/MainViewController.h"
#include "app/VNTButton.h"
#include "app/views/FileDropViewController.h"
#include "app/views/TransfersViewController.h"
#include "platform/sdk/SimulatedSDK.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/QtEvents.h"

using namespace Vantrel;

TEST(FileDropToServerTest, ADroppedFileReachesTheServerAndIsListedAsCompleted) {
  VantrelTest::AppTestEnvironment t;
  std::string error;
  Json::Value scenario = *Platform::parseScenario(Platform::kDemoScenario, &error);
  scenario["server_folder"] = (t.dir / "server").string();
  auto sdk = std::make_shared<Platform::SimulatedSDK>(t.scheduler, scenario, nullptr);
  t.env.sdk = sdk;
  t.env.applicationSupportFolder = (t.dir / "data").string();
  AppDelegate delegate(t.env);
  delegate.init();
  delegate.awakeFromNib();
  delegate.applicationDidFinishLaunching(true);
  MainViewController& hub = *delegate.mainViewController();
  hub.didLoginWithSession(sdk->makeSession(""), false);
  t.scheduler->runPending();

  const std::string take = t.dir.write("Chorus take 3.wav", std::string(50'000, 'c')).string();
  QWidget& icon = *delegate.statusItemView();
  ASSERT_TRUE(icon.isEnabled() && icon.acceptDrops());
  const auto data = VantrelTest::dragData({take});
  EXPECT_TRUE(VantrelTest::sendDragEnter(icon, *data));
  ASSERT_TRUE(VantrelTest::sendDrop(icon, *data));
  t.scheduler->runPending();
  FileDropViewController& drop = hub.fileDropViewController();
  ASSERT_TRUE(drop.filesToUpload());
  EXPECT_EQ(*drop.filesToUpload(), std::vector<std::string>{take});
  EXPECT_EQ(drop.selectedItem(), 0);  // the first workspace, "Album sessions"
  drop.actionButton()->action(*drop.actionButton());
  t.scheduler->runPending();

  // The demo's own transfers run first, then ours.
  TransfersViewController& transfers = hub.transfersViewController();
  auto listed = [&] {
    for (TransferRow* row : transfers.rows(3))
      if (row->transfer()->fileURL == take && row->transfer()->finished()) return true;
    return false;
  };
  for (int i = 0; i < 600 && !listed(); ++i) t.scheduler->advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(listed());
  EXPECT_EQ(VantrelTest::TempDir::read(t.dir / "server/w-1/Chorus take 3.wav"), std::string(50'000, 'c'));
  EXPECT_TRUE(transfers.uploads.empty());
  EXPECT_TRUE(transfers.downloads.empty());
  EXPECT_EQ(transfers.tabSelector().button(1)->badgeValue(), 0);
  hub.sessionDidChange(nullptr);
}
