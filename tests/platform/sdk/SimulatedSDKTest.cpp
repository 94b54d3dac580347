#include "platform/sdk/SimulatedSDK.h"

#include <gtest/gtest.h>

#include "platform/ui/fake/ManualScheduler.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel::Platform;

std::shared_ptr<SimulatedSDK> make(std::shared_ptr<ManualScheduler> s, const std::string& scenario) {
  std::string error;
  auto json = parseScenario(scenario, &error);
  EXPECT_TRUE(json) << error;
  return std::make_shared<SimulatedSDK>(s, json.value_or(Json::Value()), nullptr);
}

TEST(SimulatedSDKTest, SignInWithSecondFactor) {
  VantrelTest::testApplication();
  auto s = std::make_shared<ManualScheduler>();
  auto sdk = make(s, kDemoScenario);
  struct Case {
    const char* name;
    std::string password;
    std::string code;
    bool signedIn;
  } cases[] = {{"right password and code", "demo", "123456", true},
               {"wrong code", "demo", "000000", false},
               {"wrong password", "nope", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<VNTUserSession> session;
    std::shared_ptr<VNTLoginVerifier> verifier;
    std::optional<VNTError> error;
    bool called = false;
    sdk->createUserSessionWithLoginCredentials("demo@vantrel.test", c.password, "", true,
                                               [&](auto s1, auto v, auto e) {
                                                 called = true;
                                                 session = s1;
                                                 verifier = v;
                                                 error = e;
                                               });
    EXPECT_FALSE(called);  // completions are posted, never made in the call
    s->runPending();
    ASSERT_TRUE(called);
    if (c.password != "demo") {
      EXPECT_TRUE(error);
      EXPECT_FALSE(verifier);
      continue;
    }
    ASSERT_TRUE(verifier);
    verifier->verifyLoginWithCode(c.code, true, [&](auto s2, auto e) {
      session = s2;
      error = e;
    });
    s->runPending();
    EXPECT_EQ(session != nullptr, c.signedIn);
    EXPECT_EQ(error.has_value(), !c.signedIn);
    if (session) {
      EXPECT_EQ(session->user()->name(), "Demo User");
      EXPECT_EQ(session->workspaces().size(), 2u);
      EXPECT_EQ(session->uploader()->transfers().size(), 2u);
    }
  }
}

TEST(SimulatedSDKTest, LogoutIsRefusedWhileTheUpdaterIsBusy) {
  VantrelTest::testApplication();
  auto s = std::make_shared<ManualScheduler>();
  auto sdk = make(s, R"({"accounts":[{"email":"a@b.test","password":"p"}],"failures":{"updater_busy":true}})");
  auto session = sdk->makeSession("a@b.test");
  std::optional<VNTError> error;
  session->logoutWithCompletionHandler([&](auto e) { error = e; });
  s->runPending();
  ASSERT_TRUE(error);
  VNTError why;
  EXPECT_FALSE(sdk->canLogout(&why));
  sdk->setUpdaterBusy(false);
  EXPECT_TRUE(sdk->canLogout(nullptr));
  error.reset();
  bool done = false;
  session->logoutWithCompletionHandler([&](auto e) {
    done = true;
    error = e;
  });
  s->runPending();
  EXPECT_TRUE(done);
  EXPECT_FALSE(error);
}

TEST(SimulatedSDKTest, EnvironmentsScenarioErrorsAndServices) {
  VantrelTest::testApplication();
  auto s = std::make_shared<ManualScheduler>();
  auto sdk = make(s, R"({"help_url":"https://help.x.test/","failures":{"version_check":"offline"}})");
  EXPECT_TRUE(sdk->currentEnvironment().isProduction);
  EXPECT_FALSE(sdk->setEnvironmentWithDomainName("evil.example"));
  EXPECT_TRUE(sdk->setEnvironmentWithDomainName("dev.vantrel.io"));
  EXPECT_EQ(sdk->currentEnvironment().name, "Development");
  std::optional<std::string> help;
  sdk->getHelpURLWithCompletionHandler([&](auto u) { help = u; });
  std::optional<VNTError> versionError;
  sdk->getVersionInfo([&](auto e, auto) { versionError = e; });
  s->runPending();
  EXPECT_EQ(help, "https://help.x.test/");
  ASSERT_TRUE(versionError);
  EXPECT_EQ(versionError->localizedDescription, "offline");

  std::string error;
  EXPECT_FALSE(parseScenario("[1,2]", &error));
  EXPECT_FALSE(parseScenario("{", &error));
  EXPECT_FALSE(readScenarioFile("/nonexistent/scenario.json", &error));
}

// A scenario file that is no JSON object is refused with the reason, whatever
// it holds; nesting far past the parser's limit is one more such file.
TEST(SimulatedSDKTest, ScenarioFilesThatAreNoObjectAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the start of it
  } cases[] = {
      {"an array", "[1,2]", "the scenario is not a JSON object"},
      {"broken off", "{", "* Line 1, Column 2"},
      {"5,000 arrays deep", "{\"accounts\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
       "Exceeded stackLimit"},
  };
  VantrelTest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::optional<Json::Value> scenario;
    ASSERT_NO_THROW(scenario = readScenarioFile(dir.write("scenario.json", c.text).string(), &error));
    EXPECT_FALSE(scenario);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
  }
}

}  // namespace
