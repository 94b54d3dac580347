/*
 * Sends the simulated REST service requests in the bridge's form and checks the status and body of
 * what comes back. The tests share a fixture that sets up a scheduler, an SDK, ports and the
 * service over a temporary folder, and mostly call answer() directly; one goes through the ports
 * to check delivery and request ids. Answers are drawn from the signed-in session, so a test signs
 * in first unless it is about being signed out. Some answers need work from another thread, so the
 * fixture's helper runs the scheduler until the reply is there. Tests about the order of answers
 * call answer() themselves and choose when the scheduler runs.
 */
#include "platform/sdk/SimulatedRESTService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "platform/messageport/linux/UnixMessagePorts.h"
#include "platform/sdk/SimulatedSDK.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "tests/platform/sdk/SdkTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel::Platform;

// The selector alone picks the route, as the url is the same for each request. Ids such as
// project_id and fields such as name travel side by side in params, which is an empty dictionary,
// not a missing one, when a route needs none.
PropertyList request(const std::string& sel, PropertyList::Dictionary params = {}) {
  return PropertyList::dictionary({{"SEL", PropertyList::string(sel)},
                                   {"url", PropertyList::string("http://127.0.0.1/")},
                                   {"headers", PropertyList::dictionary()},
                                   {"params", PropertyList::dictionary(std::move(params))}});
}
PropertyList str(const std::string& s) { return PropertyList::string(s); }

// A signed-out service with a folder of its own. Members are destroyed in reverse order, so the
// service goes before the ports and the SDK it was built on, and the temporary folder, declared
// first, outlives all that keeps files in it.
struct Rest {
  VantrelTest::TempDir dir;
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  std::shared_ptr<SimulatedSDK> sdk;
  std::shared_ptr<UnixMessagePorts> ports;
  std::unique_ptr<SimulatedRESTService> service;
  std::shared_ptr<VNTUserSession> session;

  Rest() {
    VantrelTest::testApplication();
    std::string error;
    Json::Value scenario = *parseScenario(kDemoScenario, &error);
    // Puts the server's files inside the temporary folder, where the download test places the file
    // its URLs name.
    scenario["server_folder"] = (dir / "server").string();
    sdk = std::make_shared<SimulatedSDK>(scheduler, scenario, nullptr);
    sdk->setDatabaseLocation((dir / "db").string());
    ports = std::make_shared<UnixMessagePorts>((dir / "ports").string());
    service = std::make_unique<SimulatedRESTService>(sdk, scheduler, ports, &error);
    EXPECT_TRUE(service->listening()) << error;
  }
  // The service learns of a session only through the provider's sessionDidChange(); making one is
  // not enough. The session is kept so that a test can compare its queues and workspaces with the
  // answers.
  void signIn() {
    session = sdk->makeSession("");
    sdk->restProvider().sessionDidChange(session);
  }
  // The reply, once given (running the main loop's posted work).
  PropertyList ask(const PropertyList& req) {
    std::optional<PropertyList> got;
    // A reply given inside the call meets the condition below at once; a later one is picked up
    // while the scheduler runs.
    service->answer(req, [&](PropertyList r) { got = std::move(r); });
    // A folder upload's answer waits for its size, added up on another thread.
    EXPECT_TRUE(VantrelTest::run_until(*scheduler, [&] { return got.has_value(); }));
    // Without a reply the expectation above has already failed, and the default value spares the
    // caller an empty optional.
    return got.value_or(PropertyList());
  }
};

// A reply without a status reads as 0, which matches no status expected in these tests.
int status(const PropertyList& r) { return r.find("status") ? static_cast<int>(r.find("status")->integer_value()) : 0; }
// Returns a reference into the reply, so the reply must be kept in a variable for as long as the
// body is used. A reply without a body gives one shared empty value, which lets callers chain
// find() on the result.
const PropertyList& body(const PropertyList& r) {
  static const PropertyList none;
  return r.find("body") ? *r.find("body") : none;
}
// A missing list and an empty one both count as 0, so a test that expects entries fails on either.
std::size_t count(const PropertyList& r, const char* list) {
  const PropertyList* l = body(r).find(list);
  return l ? l->items().size() : 0;
}

// Tries routes of several versions and verbs before any sign-in, then one of them signed in and
// signed out again, which shows that the 401 follows the session and not the route.
TEST(SimulatedRESTServiceTest, EveryRouteIsUnauthorisedWhenSignedOut) {
  Rest r;
  for (const char* sel : {"getV1SessionsVantrel:", "postV1Ossessions:", "getV1AccountQuotas:", "getV1Projects:",
                          "getV1Projects_:", "getV1Transfers:", "postV1Transfers:", "getV2Messages:"}) {
    SCOPED_TRACE(sel);
    EXPECT_EQ(status(r.ask(request(sel))), 401);
  }
  r.signIn();
  EXPECT_EQ(status(r.ask(request("getV1Projects:"))), 200);
  r.sdk->restProvider().sessionDidChange(nullptr);  // signed out again
  EXPECT_EQ(status(r.ask(request("getV1Projects:"))), 401);
}

// The cases run in order against one session, so an earlier one changes what later ones see. The
// count of three transfers is taken before the uploads at the end add to the queue, and the
// projects are counted and read before w-1 is renamed. A new case that creates or renames
// something belongs after those that count or read it.
TEST(SimulatedRESTServiceTest, RoutesAnswerFromTheSession) {
  Rest r;
  r.signIn();
  const std::string file = r.dir.write("take.wav", "RIFF....").string();
  // Two levels of files, 1500 + 700 = 2200 bytes, the size the folder upload must report. A walk
  // that stopped at the top level would come to 1500.
  r.dir.write("stems/a.wav", std::string(1500, 'a'));
  r.dir.write("stems/sub/b.wav", std::string(700, 'b'));
  const std::string folder = (r.dir / "stems").string();
  struct Case {
    const char* name;
    PropertyList req;
    int status;
    // Null where the status is all there is to check, as in the refused requests.
    std::function<void(const PropertyList&)> check;
  } cases[] = {
      {"session", request("getV1SessionsVantrel:"), 200,
       [](const PropertyList& p) { EXPECT_EQ(body(p).find("user")->find("email")->text(), "demo@vantrel.test"); }},
      {"os-session sets the cookie", request("postV1Ossessions:"), 201,
       [](const PropertyList& p) {
         // A failed ASSERT leaves only this lambda: the lookup after it is skipped, and the
         // remaining cases still run.
         ASSERT_TRUE(p.find("os_session_id"));
         EXPECT_EQ(p.find("os_session_id")->text().size(), 32u);
       }},
      {"sign-out of the bridge clears it", request("deleteV1SessionsVantrel:"), 200,
       [](const PropertyList& p) { ASSERT_TRUE(p.find("os_session_id")); EXPECT_TRUE(p.find("os_session_id")->is_null()); }},
      {"quotas", request("getV1AccountQuotas:"), 200,
       [](const PropertyList& p) { EXPECT_EQ(body(p).find("quotas")->find("projects")->integer_value(), 2); }},
      {"projects", request("getV1Projects:"), 200, [](const PropertyList& p) { EXPECT_EQ(count(p, "projects"), 2u); }},
      {"v2 projects", request("getV2Projects:"), 200, [](const PropertyList& p) { EXPECT_EQ(count(p, "projects"), 2u); }},
      {"one project", request("getV1Projects_:", {{"project_id", str("w-2")}}), 200,
       [](const PropertyList& p) { EXPECT_EQ(body(p).find("project")->find("name")->text(), "Film score"); }},
      {"unknown project", request("getV1Projects_:", {{"project_id", str("w-9")}}), 404, nullptr},
      {"project without id", request("getV1Projects_:"), 400, nullptr},
      {"checkpoints", request("getV1Projects_Checkpoints:", {{"project_id", str("w-1")}}), 200,
       [](const PropertyList& p) { EXPECT_TRUE(body(p).find("checkpoints")); }},
      {"rename without name", request("putV1Projects_:", {{"project_id", str("w-1")}}), 400, nullptr},
      {"rename", request("putV1Projects_:", {{"project_id", str("w-1")}, {"name", str("Live")}}), 200,
       [](const PropertyList& p) { EXPECT_EQ(body(p).find("project")->find("name")->text(), "Live"); }},
      {"transfers from the queues", request("getV1Transfers:"), 200,
       [](const PropertyList& p) { EXPECT_EQ(count(p, "transfers"), 3u); }},
      {"one transfer", request("getV1Transfers_:", {{"transfer_id", str("upload1")}}), 200,
       [](const PropertyList& p) { EXPECT_EQ(body(p).find("transfer")->find("kind")->text(), "upload"); }},
      {"unknown transfer", request("getV1Transfers_:", {{"transfer_id", str("upload99")}}), 404, nullptr},
      {"pause a transfer", request("putV1Transfers_:", {{"transfer_id", str("download1")}, {"action", str("pause")}}),
       200, [](const PropertyList& p) { EXPECT_TRUE(body(p).find("transfer")->find("paused")->bool_value()); }},
      {"bad action", request("putV1Transfers_:", {{"transfer_id", str("download1")}, {"action", str("x")}}), 400,
       nullptr},
      {"upload without path", request("postV1Transfers:", {{"project_id", str("w-1")}}), 400, nullptr},
      {"upload of a relative path", request("postV1Transfers:", {{"project_id", str("w-1")}, {"path", str("take.wav")}}),
       400, nullptr},
      {"upload into an unknown project", request("postV1Transfers:", {{"project_id", str("w-9")}, {"path", str(file)}}),
       404, nullptr},
      {"upload enqueues a transfer", request("postV1Transfers:", {{"project_id", str("w-1")}, {"path", str(file)}}), 201,
       [](const PropertyList& p) { EXPECT_EQ(body(p).find("transfer")->find("path")->text().back(), 'v'); }},
      {"upload of a folder answers with its size", request("postV1Transfers:", {{"project_id", str("w-1")}, {"path", str(folder)}}),
       201,
       [&](const PropertyList& p) {
         const PropertyList* t = body(p).find("transfer");
         ASSERT_TRUE(t);
         EXPECT_EQ(t->find("name")->text(), "stems");
         EXPECT_EQ(t->find("path")->text(), folder);
         EXPECT_EQ(t->find("total_bytes")->integer_value(), 2200);
       }},
      {"message without text", request("postV3Messages:", {{"project_id", str("w-1")}}), 400, nullptr},
      {"messages", request("getV2Messages:"), 200, [](const PropertyList& p) { EXPECT_TRUE(body(p).find("messages")); }},
      {"no such route", request("getV9Nothing:"), 404, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a variable because the checks hold references and pointers into it.
    const PropertyList reply = r.ask(c.req);
    EXPECT_EQ(status(reply), c.status);
    if (c.check) c.check(reply);
  }
  // The upload is one of the session's transfers now.
  bool queued = false;
  // The case above looks only at the last letter of the path; this compares the whole of it with
  // what the session's queue holds.
  for (const auto& t : r.session->uploader()->transfers()) queued = queued || t->fileURL == file;
  EXPECT_TRUE(queued);
}

// Uploads asked for one after another, before the first folder is sized:
// each answer names the transfer its own request handed over.
TEST(SimulatedRESTServiceTest, EachUploadIsAnsweredWithItsOwnTransfer) {
  // The path is relative to the temporary folder, and bytes is what the answer must report: 1500 +
  // 700 for stems, 300 for drums, and the 8 characters written to take.wav.
  struct Upload {
    const char* path;
    int64_t bytes;
  };
  struct Case {
    const char* name;
    std::vector<Upload> uploads;
  } cases[] = {
      {"a folder, then a file", {{"stems", 2200}, {"take.wav", 8}}},
      {"two folders", {{"stems", 2200}, {"drums", 300}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so that no transfer is carried over from the one before.
    Rest r;
    r.signIn();
    r.dir.write("take.wav", "RIFF....");
    r.dir.write("stems/a.wav", std::string(1500, 'a'));
    r.dir.write("stems/sub/b.wav", std::string(700, 'b'));
    r.dir.write("drums/kick.wav", std::string(300, 'k'));
    // One slot for each request, empty until its answer comes. The callbacks write through a
    // reference to this vector by index, so it is sized beforehand and not resized while answers
    // are outstanding.
    std::vector<std::optional<PropertyList>> replies(c.uploads.size());
    for (std::size_t i = 0; i < c.uploads.size(); ++i) {
      const auto req = request("postV1Transfers:",
                               {{"project_id", str("w-1")}, {"path", str((r.dir / c.uploads[i].path).string())}});
      // The index is captured by value, since the loop has moved on by the time a folder's answer
      // comes. The fixture's ask() would not do here: it runs the scheduler until the reply is in,
      // so the requests would never be outstanding together.
      r.service->answer(req, [&replies, i](PropertyList p) { replies[i] = std::move(p); });
    }
    // The scheduler runs for the first time here, after the last request was handed over. Answers
    // may come in a different order from the requests, so the wait is for all slots and not for
    // the last.
    ASSERT_TRUE(VantrelTest::run_until(*r.scheduler, [&] {
      return std::all_of(replies.begin(), replies.end(), [](const auto& p) { return p.has_value(); });
    }));
    // A set drops duplicates: if both answers named the same transfer, one id would be left for
    // two uploads.
    std::set<std::string> ids;
    for (std::size_t i = 0; i < c.uploads.size(); ++i) {
      SCOPED_TRACE(c.uploads[i].path);
      EXPECT_EQ(status(*replies[i]), 201);
      const PropertyList* t = body(*replies[i]).find("transfer");
      ASSERT_TRUE(t);
      EXPECT_EQ(t->find("path")->text(), (r.dir / c.uploads[i].path).string());
      EXPECT_EQ(t->find("total_bytes")->integer_value(), c.uploads[i].bytes);
      ids.insert(t->find("id")->text());
    }
    EXPECT_EQ(ids.size(), c.uploads.size());
  }
}

// A file upload is listed when handed over: its answer does not wait for a
// folder another session has handed over to be sized.
TEST(SimulatedRESTServiceTest, AFileUploadIsAnsweredWithoutWaitingForOthersFolders) {
  Rest r;
  r.signIn();
  const std::string file = r.dir.write("take.wav", "RIFF....").string();
  r.dir.write("stems/a.wav", std::string(1500, 'a'));
  const auto other = r.sdk->makeSession("");
  // This folder stays unsized for the rest of the test, since its size needs the scheduler to run.
  // It belongs to a second session of the same SDK, so the file's answer below must not depend on
  // work that is pending elsewhere in the SDK.
  ASSERT_FALSE(other->uploadAndPublishNewRevision((r.dir / "stems").string(), true, "w-1", false, ""));
  // Nothing runs the main loop here: the folder's size cannot come in before the answer.
  std::optional<PropertyList> reply;
  r.service->answer(request("postV1Transfers:", {{"project_id", str("w-1")}, {"path", str(file)}}),
                    [&](PropertyList p) { reply = std::move(p); });
  // Already set when answer() returned, as nothing has run in between.
  ASSERT_TRUE(reply);
  EXPECT_EQ(status(*reply), 201);
  ASSERT_TRUE(body(*reply).find("transfer"));
  EXPECT_EQ(body(*reply).find("transfer")->find("path")->text(), file);
}

TEST(SimulatedRESTServiceTest, AnswersArriveOnTheBridgesPortUnderTheRequestId) {
  Rest r;
  r.signIn();
  // The handler may run while the test's thread is busy with the scheduler, so the replies are
  // touched only under this mutex.
  std::mutex mutex;
  std::vector<std::pair<int32_t, std::optional<PropertyList>>> replies;
  // Declared after the mutex and the replies that its handler captures, and so destroyed before
  // them.
  auto bridge = r.ports->create_local(kRESTReplyPort, [&](int32_t id, const std::string& data) {
    std::lock_guard<std::mutex> lock(mutex);
    replies.emplace_back(id, decode_archive(data));
  });
  ASSERT_NE(bridge, nullptr);
  // The request goes out on one port and its answer comes back on another, so the id is what ties
  // the two together.
  ASSERT_EQ(r.ports->send(kRESTRequestPort, 7, encode_archive(request("getV1Projects:")), std::chrono::seconds(30),
                          std::chrono::seconds(30)),
            MessagePortSendResult::kSuccess);
  // Success speaks of delivery only: the port carries any bytes, and it is the receiver that tries
  // to decode them.
  ASSERT_EQ(r.ports->send(kRESTRequestPort, 8, "not an archive", std::chrono::seconds(30), std::chrono::seconds(30)),
            MessagePortSendResult::kSuccess);
  ASSERT_TRUE(VantrelTest::run_until(*r.scheduler, [&] {
    // Taken anew for each look and let go in between, so that the handler can store its reply
    // while the scheduler runs.
    std::lock_guard<std::mutex> lock(mutex);
    return !replies.empty();
  }));
  // Held to the end so that the checks see a list that does not change. As the last local declared
  // it is let go before the port is destroyed.
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(replies.size(), 1u);  // the undecodable one gets no answer
  EXPECT_EQ(replies[0].first, 7);
  ASSERT_TRUE(replies[0].second);
  EXPECT_EQ(status(*replies[0].second), 200);
  EXPECT_EQ(count(*replies[0].second, "projects"), 2u);
}

// An accepted URL has the https scheme, no user or password, and a host that is the platform's
// domain or lies below it, with letter case ignored. Two refused hosts are near misses: one ends
// in the domain's letters with no dot before them, the other starts with the whole domain but goes
// on after it.
TEST(SimulatedRESTServiceTest, DownloadsTakeOnlyTheURLsTheApplicationWouldTake) {
  Rest r;
  r.signIn();
  // Every URL below ends in this file's name, so a refusal cannot be put down to a missing file.
  r.dir.write("server/mix.wav", "RIFF....");
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://vantrel.io/files/mix.wav", true},
      {"https://www.staging.vantrel.io/files/mix.wav", true},
      {"HTTPS://VANTREL.IO/files/mix.wav", true},
      {"http://vantrel.io/files/mix.wav", false},
      {"ftp://vantrel.io/files/mix.wav", false},
      {"javascript:alert(1)//vantrel.io/mix.wav", false},
      {"http://169.254.169.254/latest/meta-data/mix.wav", false},
      {"https://169.254.169.254/mix.wav", false},
      {"file:///tmp/mix.wav", false},
      {"https://me:pw@vantrel.io/mix.wav", false},
      {"https://vantrel.io.evil.test/mix.wav", false},
      {"https://evilvantrel.io/mix.wav", false},
      {"vantrel://project/mix.wav", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The queue may hold the demo's own transfers and grows with each accepted case, so growth is
    // checked and not a fixed size.
    const std::size_t before = r.session->downloader()->transfers().size();
    const PropertyList reply = r.ask(request("postV1Transfers:", {{"url", str(c.url)}}));
    // The helper stops running the scheduler once the reply is in; this runs what is still posted,
    // so that a transfer added after the reply is counted too.
    r.scheduler->runPending();
    if (c.accepted) {
      EXPECT_EQ(status(reply), 202);
      EXPECT_EQ(r.session->downloader()->transfers().size(), before + 1);
    } else {
      EXPECT_EQ(status(reply), 400);
      ASSERT_TRUE(body(reply).find("error"));
      EXPECT_EQ(body(reply).find("error")->text(), "Only https URLs on the platform's hosts can be downloaded.");
      EXPECT_EQ(r.session->downloader()->transfers().size(), before);
    }
  }
}

// Tries each limit from both sides: exactly the limit passes and one byte more is refused. By the
// error text that is 255 against 256 bytes for a name.
TEST(SimulatedRESTServiceTest, OversizeNamesAndTextsAreRefused) {
  Rest r;
  r.signIn();
  const std::string longest(kRESTMaxNameBytes, 'n');
  const std::string tooLong(kRESTMaxNameBytes + 1, 'n');
  const std::string longestText(kRESTMaxTextBytes, 't');
  // Spelled out instead of built from the constant, so the wording that a client sees is pinned as
  // well.
  const std::string nameError = "A project name is at most 255 bytes.";
  // The 900 KB name must get the same plain error as a name one byte over, however far past the
  // limit it is.
  struct Case {
    const char* name;
    PropertyList req;
    int status;
    std::string error;  // empty: none expected
  } cases[] = {
      {"new project, longest name", request("postV1Projects:", {{"name", str(longest)}}), 201, ""},
      {"new project, name too long", request("postV1Projects:", {{"name", str(tooLong)}}), 400, nameError},
      {"new project, 900 KB name", request("postV1Projects:", {{"name", str(std::string(900 * 1024, 'n'))}}), 400,
       nameError},
      {"rename, longest name", request("putV1Projects_:", {{"project_id", str("w-1")}, {"name", str(longest)}}), 200,
       ""},
      {"rename, name too long", request("putV1Projects_:", {{"project_id", str("w-2")}, {"name", str(tooLong)}}),
       400, nameError},
      {"message, longest text", request("postV3Messages:", {{"project_id", str("w-1")}, {"text", str(longestText)}}),
       201, ""},
      {"message, text too long",
       request("postV3Messages:", {{"project_id", str("w-1")}, {"text", str(longestText + "t")}}), 400,
       "A message text is at most 65536 bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PropertyList reply = r.ask(c.req);
    EXPECT_EQ(status(reply), c.status);
    if (!c.error.empty()) {
      ASSERT_TRUE(body(reply).find("error"));
      EXPECT_EQ(body(reply).find("error")->text(), c.error);
    }
  }
  // Lets anything the requests posted reach the session before its names are read.
  r.scheduler->runPending();
  // Only the names within the limit reached the session.
  std::vector<std::string> names;
  for (const auto& w : r.session->workspaces()) names.push_back(w->name);
  // The first is w-1 after its accepted rename, the second is w-2, whose new name was too long,
  // and the third is the one new project that was accepted. A refused project that got through
  // would show as an extra entry.
  EXPECT_EQ(names, (std::vector<std::string>{longest, "Film score", longest}));
}

}  // namespace
