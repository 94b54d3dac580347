/*
 * Checks three small parts of the application: the usage events sent through the sdk, the fixed
 * switches and colours of the application's flavour, and the delegate that validates a workspace
 * location. Events are recorded by the test sdk and compared in the order they were logged.
 */
#include <gtest/gtest.h>

#include "app/AppFlavor.h"
#include "app/VNTLogEvent.h"
#include "app/WorkspaceLocationDelegate.h"
#include "tests/app/AppTestEnvironment.h"

namespace {

using Vantrel::VNTLogEvent;

TEST(UsageEventsTest, NamesAttributesAndEnvironmentPrefix) {
  VantrelTest::AppTestEnvironment t;
  auto& sdk = *t.sdk;
  VNTLogEvent::logButtonClicked(sdk, "Help");
  VNTLogEvent::logTabClicked(sdk, "Settings");
  VNTLogEvent::logOptionChanged(sdk, "Show Notifications", false);
  VNTLogEvent::logAdEvent(sdk, "Tabbed Out");
  // The environment is read when an event is logged, so the same "Help" click gets the "(Staging)
  // " prefix from here on and the events before it keep their plain names.
  ASSERT_TRUE(sdk.setEnvironmentWithDomainName("staging.vantrel.io"));
  VNTLogEvent::logButtonClicked(sdk, "Help");
  VNTLogEvent::logOptionChanged(sdk, "Launch at Startup", true);

  struct Expected {
    std::string name, key, value;
  } expected[] = {
      {"Button Clicked", "Action", "Help"},
      {"Tab Clicked", "Tab", "Settings"},
      {"Option Changed", "Option", "Show Notifications Changed to NO"},
      {"Ad Event", "Event", "Tabbed Out"},
      {"(Staging) Button Clicked", "Action", "Help"},
      {"(Staging) Option Changed", "Option", "Launch at Startup Changed to YES"},
  };
  ASSERT_EQ(sdk.events.size(), std::size(expected));
  // Comparing the whole map shows that an event carries its one attribute and nothing else.
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(sdk.events[i].name, expected[i].name);
    EXPECT_EQ(sdk.events[i].attributes, (std::map<std::string, std::string>{{expected[i].key, expected[i].value}}));
  }
}

TEST(UsageEventsTest, FlavourSwitches) {
  using Vantrel::AppFlavor;
  // Covers each tab index from 0 up to kTabCount, so a tab added to that range is checked as well.
  for (int tab = 0; tab < Vantrel::kTabCount; ++tab) EXPECT_TRUE(AppFlavor::supportsTabType(tab));
  EXPECT_FALSE(AppFlavor::supportsArchiveMode());
  EXPECT_TRUE(AppFlavor::supportsAutoRevisionedDownloads());
  EXPECT_TRUE(AppFlavor::supportsAnimatedStatusIcon());
  EXPECT_TRUE(AppFlavor::supportsMarketplace());
  EXPECT_FALSE(AppFlavor::defaultWorkspaceURLIsAssets());
  EXPECT_FALSE(AppFlavor::loginDefaults());
  EXPECT_EQ(AppFlavor::initialTab(true, false), 3);
  EXPECT_EQ(AppFlavor::initialTab(false, true), 2);
  EXPECT_EQ(AppFlavor::mainAppColor(), QColor(242, 103, 35));
  EXPECT_EQ(AppFlavor::badgeColor(), QColor(231, 129, 105));
  EXPECT_EQ(AppFlavor::errorColor(), AppFlavor::badgeColor());
}

TEST(UsageEventsTest, WorkspaceLocationDelegateRefusalKeepsTheCompletionUncalled) {
  int completions = 0;
  Vantrel::WorkspaceLocationDelegate d(
      [](const std::string& url, Vantrel::Platform::VNTError* error) {
        if (url == "/ok") return true;
        *error = {"D", 7, "Not a folder you can write to."};
        return false;
      },
      [&](const std::optional<std::string>&) { ++completions; });
  Vantrel::Platform::VNTError error;
  EXPECT_FALSE(d.validateURL("/bad", &error));
  EXPECT_EQ(error.localizedDescription, "Not a folder you can write to.");
  EXPECT_EQ(completions, 0);
  // Accepting a location does not call the completion either; that takes the separate call below,
  // which brings the count from 0 to 1.
  EXPECT_TRUE(d.validateURL("/ok", &error));
  d.callCompletionHandlerWithURL(std::string("/ok"));
  EXPECT_EQ(completions, 1);
}

}  // namespace
