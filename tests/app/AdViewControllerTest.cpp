// The advertisement card, and the hub around it: an advertisement is shown
// and reported only when the card kept it, also when its picture comes in
// after sign-in (as the SDK stand-in's does, decoded off the main thread),
// and no unoffered tab is shown.
#include "app/views/AdViewController.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/AppDelegate.h"
#include "app/MainViewController.h"
#include "platform/sdk/SimulatedSDK.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/app/RecordingInstallerActions.h"
#include "tests/support/BlackPng.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Vantrel;
using Platform::MKTAd;

struct Recorder : AdViewControllerDelegate {
  std::vector<std::string> calls;
  void adWasClicked(const MKTAd& ad) override { calls.push_back("clicked:" + ad.identifier); }
  void adWasConsumed(const std::optional<MKTAd>& ad) override { calls.push_back("consumed:" + (ad ? ad->identifier : "")); }
  void adDidClose() override { calls.push_back("close"); }
};

MKTAd ad(bool withImage) {
  MKTAd a{"ad1", "Offer", "https://x.test/", "https://vantrel.io/offer"};
  if (withImage) {
    a.image = QImage(300, 400, QImage::Format_RGB32);
    a.image.fill(Qt::darkCyan);
  }
  return a;
}

TEST(AdViewControllerTest, ClicksAndCancelReportInOrder) {
  struct Case {
    const char* name;
    bool image;
    std::function<void(AdViewController&)> act;
    std::vector<std::string> calls;
    std::vector<std::string> events;
  } cases[] = {
      {"no picture", false, nullptr, {"close"}, {}},
      {"click", true, [](AdViewController& c) { c.adImageButton()->click(); }, {"clicked:ad1", "consumed:ad1"}, {"Clicked"}},
      {"cancel", true, [](AdViewController& c) { c.cancelButton()->click(); }, {"close", "consumed:ad1"}, {"Canceled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::AppTestEnvironment t;
    Recorder r;
    AdViewController card;
    card.setSDK(t.sdk);
    card.delegate = &r;
    card.setAd(ad(c.image));
    EXPECT_EQ(card.showsAd(), c.image);
    EXPECT_EQ(card.adImageButton()->defaultImage().isNull(), !c.image);
    if (c.act) c.act(card);
    EXPECT_EQ(r.calls, c.calls);
    std::vector<std::string> events;
    for (const auto& e : t.sdk->events) events.push_back(e.attributes.at("Event"));
    EXPECT_EQ(events, c.events);
  }
}

struct Hub {
  VantrelTest::AppTestEnvironment t;
  std::unique_ptr<AppDelegate> delegate;
  MainViewController* hub = nullptr;
  Hub() {
    delegate = std::make_unique<AppDelegate>(t.env);
    delegate->awakeFromNib();
    hub = delegate->mainViewController();
  }
  std::vector<std::string> adEvents() const {
    std::vector<std::string> out;
    for (const auto& e : t.sdk->events)
      if (e.name == "Ad Event") out.push_back(e.attributes.at("Event"));
    return out;
  }
};

TEST(AdViewControllerTest, TheHubShowsAnAdvertisementOnlyWhenTheCardKeptIt) {
  struct Case {
    const char* name;
    bool image;
    bool workspace;
    int tab;
    std::vector<std::string> events;
  } cases[] = {
      {"with picture", true, true, kTabAdvertisement, {"Displayed"}},
      {"without picture", false, true, kTabWorkspaces, {}},
      {"without picture, nothing else", false, false, kTabFileDrop, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hub h;
    auto s = h.t.sdk->newSession();
    if (c.workspace) s->setWorkspaces({std::make_shared<Platform::VNTWorkspace>("w1", "One")});
    s->ad = ad(c.image);
    h.hub->sessionDidChange(s);
    EXPECT_EQ(h.hub->selectedTabViewIndex(), c.tab);
    EXPECT_EQ(h.adEvents(), c.events);
    EXPECT_TRUE(s->ad.has_value());  // nothing was used up
  }
}

// Signed in with an advertisement whose picture is still being decoded: the
// card closes as for one without a picture; once the picture comes in the
// advertisement is shown and reported, once.
TEST(AdViewControllerTest, TheHubShowsAnAdvertisementWhenItsPictureComesIn) {
  Hub h;
  auto s = h.t.sdk->newSession();
  s->setWorkspaces({std::make_shared<Platform::VNTWorkspace>("w1", "One")});
  s->ad = ad(false);
  h.hub->sessionDidChange(s);
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabWorkspaces);
  EXPECT_TRUE(h.adEvents().empty());
  s->setAd(ad(true));
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabAdvertisement);
  EXPECT_TRUE(h.hub->adViewController().showsAd());
  EXPECT_EQ(h.adEvents(), std::vector<std::string>{"Displayed"});
  s->setAd(ad(true));  // told again: nothing new to show
  EXPECT_EQ(h.adEvents(), std::vector<std::string>{"Displayed"});
}

// The real SDK stand-in signs in with an advertisement whose picture is a
// 680 x 832 PNG of 16 bits a channel (4.5 MB of pixels): it is decoded off
// the main thread, and shown whole once it is in.
TEST(AdViewControllerTest, ASixteenBitAdvertisementIsShownOnceDecoded) {
  namespace fs = std::filesystem;
  VantrelTest::AppTestEnvironment t;
  std::string error;
  auto scenario = Platform::parseScenario(Platform::kDemoScenario, &error);
  ASSERT_TRUE(scenario) << error;
  fs::create_directories(t.dir / "images");
  VantrelTest::PngEncoding stored;
  stored.level = 0;
  t.dir.write("images/ad.png", VantrelTest::encoded_png(680, 832, 6, 16, false, VantrelTest::PngRows::Noise, stored));
  (*scenario)["marketplace"]["images_folder"] = (t.dir / "images").string();
  (*scenario)["marketplace"]["sandbox_folder"] = (t.dir / "sandbox").string();
  (*scenario)["accounts"][0]["ad"]["identifier"] = "ad-1";
  (*scenario)["accounts"][0]["ad"]["image"] = "https://cdn.vantrel.test/ad.png";
  auto sdk = std::make_shared<Platform::SimulatedSDK>(t.scheduler, *scenario, nullptr);
  t.env.sdk = sdk;
  AppDelegate delegate(t.env);
  delegate.awakeFromNib();
  MainViewController& hub = *delegate.mainViewController();
  auto session = sdk->makeSession("demo@vantrel.test");
  hub.didLoginWithSession(session, false);
  EXPECT_NE(hub.selectedTabViewIndex(), kTabAdvertisement);  // not decoded during the sign-in
  EXPECT_TRUE(VantrelTest::wait_until(
      [&] {
        t.scheduler->runPending();
        return hub.adViewController().showsAd();
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(hub.selectedTabViewIndex(), kTabAdvertisement);
  ASSERT_TRUE(session->ad);
  EXPECT_EQ(session->ad->image.size(), QSize(680, 832));
  EXPECT_FALSE(hub.adViewController().adImageButton()->defaultImage().isNull());
  hub.sessionDidChange(nullptr);
}

TEST(AdViewControllerTest, TheHubNeverShowsTheMarketplaceTabItDoesNotOffer) {
  Hub h;
  auto s = h.t.sdk->newSession();  // no workspace, no licence
  h.hub->sessionDidChange(s);
  EXPECT_FALSE(h.hub->marketplaceTabShown());
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabFileDrop);
  h.hub->tabSelectorViewController().selectTab(kTabTransfers);
  h.hub->tabSelectorViewController().selectTab(kTabMarketplace);
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabFileDrop);
  h.hub->adDidClose();
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabFileDrop);
  // Offered once the user has a licence.
  s->setLicenses({{"l1", "Reverb"}});
  h.hub->tabSelectorViewController().selectTab(kTabMarketplace);
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabMarketplace);
  // Without licences again, the pane it showed gives way.
  s->setLicenses({});
  EXPECT_FALSE(h.hub->marketplaceTabShown());
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabFileDrop);
  s->setLicenses({{"l1", "Reverb"}});
  // The notification's "Update" reaches the pane: the install starts by ID.
  auto inst = std::make_shared<Platform::VNTInstaller>();
  inst->ID = "p1";
  auto actions = std::make_shared<VantrelTest::RecordingInstallerActions>();
  inst->actions = actions;
  s->setInstallers({inst});
  s->updater()->setInstallerUpdates({inst});
  h.t.scheduler->runPending();
  Platform::UserNotification n;
  n.userInfo[VNTUserNotificationTypeKey] = VNTUserNotificationTypeUpdateAvailable;
  n.userInfo[VNTUserNotificationObjectIdentifierKey] = "p1";
  h.hub->didActivateNotification(n, true);
  EXPECT_EQ(actions->started, std::vector<std::string>{"p1"});
  EXPECT_TRUE(h.hub->marketplaceViewController().rowForID("p1")->operation());
}

}  // namespace
