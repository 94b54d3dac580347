// The simulated SDK's version checks and download-cache limit, as the
// application's self-update and settings pane use them.
#include <gtest/gtest.h>

#include "platform/sdk/SimulatedSDK.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "tests/support/QtTestApplication.h"

namespace {

using namespace Vantrel::Platform;

// Builds simulated SDKs from JSON scenario text and checks what they report about versions,
// network status and the download-cache limit. A scenario that does not parse is recorded as a
// failure, and the SDK then gets a null JSON value, so the test runs on. Test and SDK share one
// ManualScheduler: callbacks store their answers in locals of the test, which are read only after
// runPending has delivered them.
std::shared_ptr<SimulatedSDK> make(std::shared_ptr<ManualScheduler> s, const std::string& scenario) {
  std::string error;
  auto json = parseScenario(scenario, &error);
  EXPECT_TRUE(json) << error;
  return std::make_shared<SimulatedSDK>(s, json.value_or(Json::Value()), nullptr);
}

TEST(SimulatedVersionTest, ScenarioDecidesTheCheckAndTheInfo) {
  VantrelTest::testApplication();
  // Left without its outer braces, so a case can close it at once or first add a "failures" object
  // beside "version".
  const std::string full = R"json("version": {"latest": "2.1.0", "latest_nice": "2.1 (build 7)", "current": "2.0.3",
      "download_page_url": "https://www.vantrel.test/download", "release_notes_html": "<p>Faster</p>",
      "terms_of_service": "You agree.", "out_of_date": true})json";
  struct Case {
    const char* name;
    std::string scenario;
    bool unsupported, outOfDate, checkFails;
    // Error and info are expected separately, because the last case wants neither: the callback
    // arrives with both empty.
    std::optional<std::string> infoError;
    bool info;
  } cases[] = {
      {"out of date, everything given", "{" + full + "}", false, true, false, std::nullopt, true},
      {"unsupported", R"({"version": {"latest": "3.0", "unsupported": true}})", true, false, false, std::nullopt, true},
      {"check fails", R"({"version": {"out_of_date": true}, "failures": {"version_check": "offline"}})", false, true,
       true, "offline", false},
      {"only the info fails", "{" + full + R"(, "failures": {"version_info": "no info"}})", false, true, false,
       "no info", false},
      {"info missing without an error", "{" + full + R"(, "failures": {"version_info_missing": true}})", false, true,
       false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_shared<ManualScheduler>();
    auto sdk = make(s, c.scenario);
    // These start empty, so a check that never answers compares unequal to either expected bool
    // and fails below.
    std::optional<bool> unsupported, outOfDate;
    std::optional<VNTError> checkError, infoError;
    std::optional<VNTVersionInfo> info;
    // Needed because an answer with neither error nor info would otherwise look the same as no
    // answer.
    bool infoAnswered = false;
    sdk->checkVersion([&](bool u, bool o, std::optional<VNTError> e) {
      unsupported = u;
      outOfDate = o;
      checkError = e;
    });
    sdk->getVersionInfo([&](std::optional<VNTError> e, std::optional<VNTVersionInfo> i) {
      infoAnswered = true;
      infoError = e;
      info = i;
    });
    EXPECT_FALSE(infoAnswered);  // posted, never inside the call
    s->runPending();
    EXPECT_EQ(unsupported, c.unsupported);
    EXPECT_EQ(outOfDate, c.outOfDate);
    EXPECT_EQ(checkError.has_value(), c.checkFails);
    ASSERT_TRUE(infoAnswered);
    // Reduces the error to its text, so "no error" and a wrong text fail in one comparison. In
    // "check fails" only version_check is set to fail, yet the info request must report "offline"
    // too.
    EXPECT_EQ(infoError ? std::optional<std::string>(infoError->localizedDescription) : std::nullopt, c.infoError);
    EXPECT_EQ(info.has_value(), c.info);
  }
  auto s = std::make_shared<ManualScheduler>();
  auto sdk = make(s, "{" + full + "}");
  std::optional<VNTVersionInfo> info;
  sdk->getVersionInfo([&](auto, auto i) { info = i; });
  s->runPending();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->currentVersion, "2.0.3");
  EXPECT_EQ(sdk->appVersion(), "2.0.3");
  EXPECT_EQ(info->latestVersionNice, "2.1 (build 7)");
  EXPECT_EQ(info->downloadPageURL, "https://www.vantrel.test/download");
  EXPECT_EQ(info->releaseNotesHTML, "<p>Faster</p>");
  EXPECT_EQ(info->termsOfService, std::optional<std::string>("You agree."));
  // Without a nice text the version itself; without terms none.
  sdk = make(s, R"({"version": {"latest": "2.2"}})");
  // `info` still holds the first SDK's answer here. If this callback never ran, the old "2.1
  // (build 7)" would fail the comparison with "2.2".
  sdk->getVersionInfo([&](auto, auto i) { info = i; });
  s->runPending();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->latestVersionNice, "2.2");
  EXPECT_FALSE(info->termsOfService);
  // This scenario names no current version, so only a non-empty one is required, not a particular
  // value.
  EXPECT_FALSE(info->currentVersion.empty());
}

TEST(SimulatedVersionTest, NoNetworkIsStatusZero) {
  VantrelTest::testApplication();
  auto s = std::make_shared<ManualScheduler>();
  EXPECT_EQ(make(s, R"({"network_status": 0})")->currentNetworkStatus(), 0);
  EXPECT_NE(make(s, "{}")->currentNetworkStatus(), 0);
}

TEST(SimulatedVersionTest, CacheSizeAppliesOnlyWhileTheLimitIsOn) {
  VantrelTest::testApplication();
  auto s = std::make_shared<ManualScheduler>();
  auto sdk = make(s, R"({"accounts": [{"email": "a@vantrel.test", "password": "p"}]})");
  auto session = sdk->makeSession("");
  EXPECT_EQ(sdk->downloadCacheLimit(), std::nullopt);
  // A size set while the limit is off is kept, and takes effect once the limit is switched on.
  session->setDownloadCacheSize(250'000'000);
  EXPECT_EQ(sdk->downloadCacheLimit(), std::nullopt);  // the limit is off
  session->setLimitDownloadCacheSize(true);
  EXPECT_EQ(sdk->downloadCacheLimit(), std::optional<int64_t>(250'000'000));
  session->setLimitDownloadCacheSize(false);
  EXPECT_EQ(sdk->downloadCacheLimit(), std::nullopt);
  // Replaces the remembered 250'000'000 while the limit is off, so switching it on again must give
  // the new size.
  session->setDownloadCacheSize(100'000'000);
  session->setLimitDownloadCacheSize(true);
  EXPECT_EQ(sdk->downloadCacheLimit(), std::optional<int64_t>(100'000'000));
  std::optional<int64_t> reported;
  session->getDownloadCacheSizeWithCompletionHandler([&](auto size, auto) { reported = size; });
  s->runPending();
  EXPECT_EQ(reported, std::optional<int64_t>(100'000'000));
}

}  // namespace
