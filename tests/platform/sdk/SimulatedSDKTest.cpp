/*
 * Tests the simulated SDK without the REST service, from the JSON scenario it is built on to the
 * sessions, workspaces and errors it hands out. A helper parses the scenario and builds the SDK
 * over a manual scheduler, and a session then comes either from the login call or straight from
 * makeSession(). Completion handlers wait for the scheduler to run and timed changes for its clock
 * to be advanced, so a test must do one or the other before it looks at results. The tests of
 * scenario files and of opening a workspace's page need no SDK.
 */
#include "platform/sdk/SimulatedSDK.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/ui/fake/ManualScheduler.h"
#include "tests/platform/sdk/SdkTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel::Platform;

std::shared_ptr<SimulatedSDK> make(std::shared_ptr<ManualScheduler> s, const std::string& scenario) {
  std::string error;
  auto json = parseScenario(scenario, &error);
  EXPECT_TRUE(json) << error;
  // A scenario that does not parse has already failed the test above; the null value only avoids
  // reading an empty optional.
  return std::make_shared<SimulatedSDK>(s, json.value_or(Json::Value()), nullptr);
}

TEST(SimulatedSDKTest, SignInWithSecondFactor) {
  VantrelTest::testApplication();
  auto s = std::make_shared<ManualScheduler>();
  auto sdk = make(s, kDemoScenario);
  // The wrong password's code is not used, since that case ends before a code is asked for.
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
    // A wrong password gives an error and no verifier. The right one gives a verifier, and whether
    // there is a session then depends on the code.
    if (c.password != "demo") {
      EXPECT_TRUE(error);
      EXPECT_FALSE(verifier);
      continue;
    }
    ASSERT_TRUE(verifier);
    // Writes to the same variables as the first step, so the checks below speak of the outcome of
    // the second.
    verifier->verifyLoginWithCode(c.code, true, [&](auto s2, auto e) {
      session = s2;
      error = e;
    });
    // The verifier's completion needs a run of its own; the one above served only the first step.
    s->runPending();
    // Exactly one of the two is set: a session for the right code, an error for the wrong one.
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
  // Receives the reason for a refusal; the later call passes null because it does not want one.
  VNTError why;
  EXPECT_FALSE(sdk->canLogout(&why));
  // Ends the state that the scenario's failures entry started, so the same session can try again.
  sdk->setUpdaterBusy(false);
  EXPECT_TRUE(sdk->canLogout(nullptr));
  // Cleared so that the first refusal cannot be taken for the outcome of the second attempt.
  error.reset();
  // A success leaves the error empty, and so does a handler that never ran; this flag tells them
  // apart.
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
  // No accounts are given, as environments, the help URL and the version check are asked of the
  // SDK without a session.
  auto sdk = make(s, R"({"help_url":"https://help.x.test/","failures":{"version_check":"offline"}})");
  EXPECT_TRUE(sdk->currentEnvironment().isProduction);
  // Only domains the SDK knows are taken; the result says whether the switch was made.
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
  // The scenario's text for a failure comes back word for word as the error's description.
  EXPECT_EQ(versionError->localizedDescription, "offline");

  std::string error;
  // Valid JSON whose top level is not an object is refused just as broken JSON is.
  EXPECT_FALSE(parseScenario("[1,2]", &error));
  EXPECT_FALSE(parseScenario("{", &error));
  EXPECT_FALSE(readScenarioFile("/nonexistent/scenario.json", &error));
}

// A scenario named in a folder others can write may be swapped for a FIFO or
// a folder: it is refused as not a file, without waiting on a FIFO's writer.
TEST(SimulatedSDKTest, AScenarioThatIsNoFileIsRefusedWithoutWaiting) {
  VantrelTest::TempDir dir;
  const auto fifo = dir / "fifo.json";
  // An ordinary open of a FIFO for reading blocks until a writer opens it, and none ever does
  // here, so a reader that opened this path in the plain way would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.json");
  for (const auto& path : {fifo, dir / "folder.json"}) {
    SCOPED_TRACE(path.filename().string());
    std::string error;
    std::optional<Json::Value> scenario;
    EXPECT_TRUE(VantrelTest::ran_without_waiting_on(path, [&] { scenario = readScenarioFile(path.string(), &error); }));
    EXPECT_FALSE(scenario);
    // One message serves both kinds of path, so the FIFO is recognised by its type and not by a
    // failed read.
    EXPECT_EQ(error, "cannot read " + path.string() + ": not a file");
  }
}

// A scenario file that is no JSON object is refused with the reason, whatever
// it holds; nesting far past the parser's limit is one more such file.
TEST(SimulatedSDKTest, ScenarioFilesThatAreNoObjectAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::string text;
    // Only the start is compared, because the parser may add more after it; the full text is
    // printed on a mismatch.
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
    // The JSON parser throws when nesting passes its limit, so this also checks that the exception
    // is turned into an ordinary error and does not reach the caller.
    ASSERT_NO_THROW(scenario = readScenarioFile(dir.write("scenario.json", c.text).string(), &error));
    EXPECT_FALSE(scenario);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
  }
}



// Follows a timeline counted from sign-in: a picture arrives at 1500 ms, a member joins at 2000 ms
// and another leaves at 3000 ms. The clock is advanced by 1500, 500 and 1000 ms to land on each in
// turn, so a change must take effect at its exact time.
TEST(SimulatedSDKTest, WorkspaceMembersDatesAndPicturesFollowTheScenario) {
  VantrelTest::testApplication();
  auto s = std::make_shared<ManualScheduler>();
  auto sdk = make(s, R"({"accounts":[{"email":"a@b.test","password":"p","workspaces":[
      {"identifier":"w1","name":"Band","updated_hours_ago":30,
       "members":[{"identifier":"o","first_name":"Olga","role":1,"picture":"#336699"},
                  {"identifier":"m","last_name":"Moreau","role":2,"picture":"#aa0000","picture_after_ms":1500},
                  {"identifier":"x","first_name":"Xi","role":2,"picture":"not a colour"}],
       "member_changes":[{"after_ms":2000,"join":{"identifier":"j","first_name":"Jo","last_name":"Li"}},
                         {"after_ms":3000,"leave":"x"}]},
      {"identifier":"w2","name":"Solo"}]}]})");
  // Taken before the session is made, as the scenario's ages count back from sign-in: 30 hours ago
  // means this time less 30 hours.
  const TimePoint signIn = s->now();
  auto session = sdk->makeSession("a@b.test");
  ASSERT_EQ(session->workspaces().size(), 2u);
  const auto band = session->workspaces()[0];
  EXPECT_EQ(band->updatedAt, signIn - std::chrono::hours(30));
  EXPECT_EQ(session->workspaces()[1]->updatedAt, signIn);  // no date given: changed at sign-in
  EXPECT_EQ(band->webURL, "https://vantrel.io/workspaces/w1");
  // Pairs each identifier with the name, which also checks how names are put together: a missing
  // first or last name leaves no stray space, as in m:Moreau.
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& u : band->workspaceUsers()) out.push_back(u->identifier + ":" + u->name());
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"o:Olga", "m:Moreau", "x:Xi"}));
  const auto owner = band->workspaceUsers()[0], late = band->workspaceUsers()[1], none = band->workspaceUsers()[2];
  EXPECT_EQ(owner->role, 1);
  EXPECT_EQ(owner->avatar().pixelColor(2, 2), QColor("#336699"));
  // Empty for now because this picture is due only after 1500 ms; the next one stays empty because
  // its text is no colour.
  EXPECT_TRUE(late->avatar().isNull());
  EXPECT_TRUE(none->avatar().isNull());
  // Records the keys in the order the notifications come, whichever object sends them.
  struct Seen : KeyValueObserver {
    std::vector<std::string> keys;
    void observeValueForKeyPath(const std::string& key, Observable&, const KeyValueChange&, const void*) override {
      keys.push_back(key);
    }
  } seen;
  // Observing starts after the session is set up, so only the timed changes are recorded.
  late->addObserver(&seen, "avatar", KeyValueObservingOptionNone, nullptr);
  band->addObserver(&seen, "workspaceUsers", KeyValueObservingOptionNone, nullptr);
  s->advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(late->avatar().pixelColor(2, 2), QColor("#aa0000"));
  s->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(ids(), (std::vector<std::string>{"o:Olga", "m:Moreau", "x:Xi", "j:Jo Li"}));
  s->advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(ids(), (std::vector<std::string>{"o:Olga", "m:Moreau", "j:Jo Li"}));
  // The picture gives one notification, and the join and the leave give one each.
  EXPECT_EQ(seen.keys, (std::vector<std::string>{"avatar", "workspaceUsers", "workspaceUsers"}));
  // The observer is a local variable, so it is taken off both objects before it goes out of scope.
  late->removeObserver(&seen, "avatar", nullptr);
  band->removeObserver(&seen, "workspaceUsers", nullptr);

  // A created workspace has its pages and is dated now.
  std::shared_ptr<VNTWorkspace> made;
  session->createNewWorkspaceWithName("New", [&](auto w, auto) { made = w; });
  s->runPending();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->webURL, "https://vantrel.io/workspaces/" + made->identifier);
  EXPECT_EQ(made->assetsURL, made->webURL + "/assets");
  // The clock now stands 3000 ms after sign-in, so a workspace that was given the sign-in date
  // would fail here.
  EXPECT_EQ(made->updatedAt, s->now());
  EXPECT_EQ(session->workspaces().back(), made);
}

TEST(SimulatedSDKTest, AWorkspaceOpensOnlyThroughTheOpenerItIsHanded) {
  VNTWorkspace w("w1", "Band", "https://vantrel.io/w/w1", "https://vantrel.io/w/w1/assets");
  std::vector<std::string> asked;
  auto refuse = [&](const std::string& url) {
    asked.push_back(url);
    return false;
  };
  auto accept = [&](const std::string& url) {
    asked.push_back(url);
    return true;
  };
  // The flag picks the page: false asks for the workspace's own page, true for its assets. The
  // result is whatever the opener returns.
  EXPECT_TRUE(w.openInBrowser(false, accept));
  EXPECT_TRUE(w.openInBrowser(true, accept));
  EXPECT_FALSE(w.openInBrowser(false, refuse));
  EXPECT_FALSE(w.openInBrowser(false, nullptr));
  w.assetsURL.clear();
  EXPECT_FALSE(w.openInBrowser(true, accept));  // no page: the opener is not asked
  // Five calls leave three entries: a refused URL is still recorded, while the call without an
  // opener and the one without a page never reach one.
  EXPECT_EQ(asked, (std::vector<std::string>{"https://vantrel.io/w/w1", "https://vantrel.io/w/w1/assets",
                                             "https://vantrel.io/w/w1"}));
}

// The demo's marketplace cards show pictures: every product and subscription
// of the demo account has one, though the demo has no images folder.
TEST(SimulatedSDKTest, TheDemosProductsAndPurchasesHavePictures) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  auto sdk = make(std::make_shared<ManualScheduler>(), kDemoScenario);
  sdk->setDatabaseLocation(dir.path().string());
  auto session = sdk->makeSession("demo@vantrel.test");
  // The loop below would pass on an empty list without checking anything, so the list must have
  // entries.
  ASSERT_FALSE(session->installers().empty());
  for (const auto& i : session->installers()) EXPECT_FALSE(i->image.isNull()) << i->ID;
  // Counts the subscriptions checked, so that a demo without any fails instead of passing
  // unexamined.
  int shown = 0;
  for (const auto& l : session->licenses()) {
    if (!l.subscription) continue;  // the purchases page shows subscriptions only
    ++shown;
    SCOPED_TRACE(l.identifier);
    ASSERT_TRUE(l.product.imageUrl);
    // Having a URL is not enough: the SDK must also turn it into a picture.
    EXPECT_FALSE(sdk->imageWithVantrelURL(*l.product.imageUrl).isNull());
  }
  EXPECT_GT(shown, 0);
}

}  // namespace
