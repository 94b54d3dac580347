// The bridge end to end over real sockets: HTTP on loopback, message ports in
// a temporary folder, the fake session owner answering.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "tests/brisvane/BridgeTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {
namespace {

using Vantrel::Platform::PropertyList;
using namespace std::chrono_literals;

// A selector is the method in lower case, then the path segments with a capital first letter, an
// underscore for an id and a colon at the end: DELETE on /v1/projects/p1 gives deleteV1Projects_:.
// The fixed words of a path match in either case. An id with a dot, a path with extra segments and
// an unlisted method all end in 405, not 404.
TEST(Bridge, RoutesByMethodAndPath) {
  BridgeHarness bridge;
  ASSERT_EQ(bridge.start_status(), 0);
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* selector;  // "" when the request must not be forwarded
    // Empty means that the row checks no parameter, not that there is none: the upper-case
    // checkpoints row carries an id and leaves it unchecked.
    const char* id_name;
    const char* id_value;
  };
  const Case cases[] = {
      {"GET", "/V1/PROJECTS", 200, "getV1Projects:", "", ""},
      {"GET", "/v1/projects/abc_1-2", 200, "getV1Projects_:", "project_id", "abc_1-2"},
      {"GET", "/v1/projects/abc/checkpoints", 200, "getV1Projects_Checkpoints:", "project_id", "abc"},
      {"GET", "/V1/PROJECTS/abc/CHECKPOINTS", 200, "getV1Projects_Checkpoints:", "", ""},
      {"DELETE", "/v1/projects/p1", 200, "deleteV1Projects_:", "project_id", "p1"},
      {"PUT", "/v1/transfers/t-1", 200, "putV1Transfers_:", "transfer_id", "t-1"},
      {"GET", "/v1/account/quotas", 200, "getV1AccountQuotas:", "", ""},
      {"GET", "/v1/projects/a.b", 405, "", "", ""},
      {"GET", "/x/v1/projects/a", 405, "", "", ""},
      {"GET", "/v1/projects/a/checkpoints/x", 405, "", "", ""},
      {"HEAD", "/v1/projects", 405, "", "", ""},
      {"OPTIONS", "/v1/projects", 405, "", "", ""},
      {"PATCH", "/v1/projects", 405, "", "", ""},
      {"GET", "/v1/unknown", 405, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // All rows share one bridge and one owner, so forwarding shows as a difference in the count
    // and not as a fixed number.
    const std::size_t before = bridge.owner().request_count();
    const RawResponse response =
        bridge.request(std::string(c.method) + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(response.status, c.status);
    if (std::string(c.selector).empty()) {
      EXPECT_EQ(bridge.owner().request_count(), before);
      continue;
    }
    // Must stop the test on failure: back() on an empty list is undefined, and a stale last
    // request would be compared with the wrong row.
    ASSERT_EQ(bridge.owner().request_count(), before + 1);
    const OwnerRequest request = bridge.owner().requests().back();
    EXPECT_EQ(request.selector(), c.selector);
    if (std::string(c.id_name).empty()) continue;
    const PropertyList* id = request.params().find(c.id_name);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->text(), c.id_value);
  }
}

// Path ids, query parts and the members of a JSON body arrive in one parameter dictionary, while
// headers have their own, with names in lower case. Query values come as strings; body values keep
// their JSON type.
TEST(Bridge, RequestDictionaryReachesTheOwner) {
  BridgeHarness bridge;
  ASSERT_EQ(bridge.start_status(), 0);
  RawResponse response = bridge.request(get_request("/v1/transfers/t-1?x=1", "X-Custom: Value\r\n"));
  EXPECT_EQ(response.status, 200);
  response = bridge.request(body_request("POST", "/v1/projects?x=1", R"({"name":"a","x":2})"));
  EXPECT_EQ(response.status, 200);
  const std::vector<OwnerRequest> requests = bridge.owner().requests();
  ASSERT_EQ(requests.size(), 2u);

  EXPECT_EQ(requests[0].message_id, 1);  // the first request after start-up
  EXPECT_EQ(requests[0].url(), "http://127.0.0.1/v1/transfers/t-1?x=1");
  EXPECT_EQ(*requests[0].params().find("x"), PropertyList::string("1"));
  EXPECT_EQ(*requests[0].params().find("transfer_id"), PropertyList::string("t-1"));
  EXPECT_EQ(*requests[0].headers().find("x-custom"), PropertyList::string("Value"));
  EXPECT_EQ(*requests[0].headers().find("host"), PropertyList::string("127.0.0.1"));

  EXPECT_EQ(requests[1].message_id, 2);
  EXPECT_EQ(requests[1].selector(), "postV1Projects:");
  // The name x is in both the query and the body. The body wins: the owner sees the integer 2, not
  // the string "1".
  EXPECT_EQ(*requests[1].params().find("x"), PropertyList::integer(2));
  EXPECT_EQ(*requests[1].params().find("name"), PropertyList::string("a"));
}

// The body of a GET is left on the connection, where its bytes would be taken for the start of the
// next request. That is why the response must announce the close, and why the owner sees no name
// parameter.
TEST(Bridge, GetBodyIsNeverReadAndEndsTheConnection) {
  BridgeHarness bridge;
  ASSERT_EQ(bridge.start_status(), 0);
  const RawResponse response = bridge.request(body_request("GET", "/v1/projects", R"({"name":"a"})"));
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.has_header_line("Connection: close"));
  ASSERT_EQ(bridge.owner().request_count(), 1u);
  EXPECT_EQ(bridge.owner().requests()[0].params().find("name"), nullptr);
}

// Each row sets what the owner replies and checks the HTTP response made from it. The session id
// has three states: not set gives no cookie, null gives a cookie that has already expired, and
// text gives a new cookie. A reply that can't be turned into a response becomes a 502 with an
// error body, not a partial answer. Fields a row leaves alone keep their defaults, which show up
// in the table as status 200 and body {}.
TEST(Bridge, ReplyBecomesTheResponseWithItsCookie) {
  struct Case {
    const char* name;
    OwnerReply reply;
    int status;
    std::string body;
    std::string cookie_line;  // "" for no Set-Cookie
  };
  OwnerReply with_cookie;
  with_cookie.status = PropertyList::integer(201);
  with_cookie.session_id = PropertyList::string("abc");
  OwnerReply cleared;
  cleared.session_id = PropertyList::null();
  OwnerReply empty_id;
  empty_id.session_id = PropertyList::string("");
  OwnerReply bad_id;
  // A semicolon ends the value in a Set-Cookie line, so this id would be cut to "a" with the rest
  // read as an attribute. The whole reply is refused.
  bad_id.session_id = PropertyList::string("a;b");
  OwnerReply text_status;
  // A status may also come as text, as long as it is a number in range.
  text_status.status = PropertyList::string("404");
  text_status.body = PropertyList::array({PropertyList::integer(1), PropertyList::string("x")});
  OwnerReply no_status;
  no_status.status.reset();
  OwnerReply huge_status;
  // Cut down to 32 bits this would be 200 and pass as a good status, so the range has to be
  // checked on the full value.
  huge_status.status = PropertyList::integer(4294967496);  // 200 + 2^32
  OwnerReply no_body;
  no_body.body.reset();
  OwnerReply data_body;
  // Binary data has no JSON form, and one such value inside the dictionary spoils the whole body.
  data_body.body = PropertyList::dictionary({{"d", PropertyList::data("x")}});
  OwnerReply garbage;
  garbage.garbage = true;

  const Case cases[] = {
      {"status, cookie", with_cookie, 201, "{}", "Set-Cookie: os_session_id=abc; Path=/; HttpOnly; "},
      {"null id clears", cleared, 200, "{}",
       "Set-Cookie: os_session_id=###; Path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT"},
      {"empty id", empty_id, 200, "{}", ""},
      {"id outside the cookie set", bad_id, 502, R"({"IPC_Error":"Invalid session id."})", ""},
      {"numeric text status, array body", text_status, 404, R"([1,"x"])", ""},
      {"missing status", no_status, 502, R"({"IPC_Error":"Invalid reply."})", ""},
      {"status beyond 599", huge_status, 502, R"({"IPC_Error":"Invalid reply."})", ""},
      {"no body", no_body, 502, R"({"IPC_Error":"Invalid reply."})", ""},
      {"body JSON cannot carry", data_body, 502, R"({"IPC_Error":"Invalid reply."})", ""},
      {"garbage", garbage, 502, R"({"IPC_Error":"Invalid reply."})", ""},
  };
  BridgeHarness bridge;
  ASSERT_EQ(bridge.start_status(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.owner().set_reply(c.reply);
    const RawResponse response = bridge.request(get_request("/v1/account/quotas"));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_TRUE(response.has_header_line("Content-Type: application/json")) << response.head;
    if (c.cookie_line.empty()) {
      EXPECT_FALSE(response.has_header("Set-Cookie")) << response.head;
    } else {
      EXPECT_TRUE(response.has_header_line(c.cookie_line)) << response.head;
    }
  }
  // Replies refused with a 502 must also settle their requests; one left behind would still count
  // as outstanding here.
  EXPECT_EQ(bridge.bridge().service()->outstanding(), 0u);
}

// The bridge starts without an owner, since the owner is looked for when a request comes in. The
// 502 in place of a 504 shows that the request did not wait for its deadline.
TEST(Bridge, NoOwnerAnswers502AtOnce) {
  BridgeHarness bridge(BridgeHarness::short_deadline(), {}, false);
  ASSERT_EQ(bridge.start_status(), 0);
  const RawResponse response = bridge.request(get_request("/v1/projects"));
  EXPECT_EQ(response.status, 502);
  EXPECT_EQ(response.body, R"({"IPC_Error":"Can't open port."})");
  EXPECT_EQ(bridge.bridge().service()->outstanding(), 0u);
}

// Losing the owner must not leave the bridge with a dead connection to it: the same bridge fails
// one request and reaches the new owner with the next, without a restart.
TEST(Bridge, AnOwnerThatGoesAwayGives502AndOneThatComesBackIsReached) {
  BridgeHarness bridge;
  ASSERT_EQ(bridge.start_status(), 0);
  EXPECT_EQ(bridge.request(get_request("/v1/projects")).status, 200);
  bridge.stop_owner();
  const RawResponse gone = bridge.request(get_request("/v1/projects"));
  EXPECT_EQ(gone.status, 502);
  EXPECT_EQ(gone.body, R"({"IPC_Error":"Can't open port."})");
  bridge.start_owner();
  ASSERT_TRUE(bridge.owner().listening());
  EXPECT_EQ(bridge.request(get_request("/v1/account/quotas")).status, 200);
  // The count starts again with the new owner: the request answered before the stop is not in it.
  // The different path makes sure that the selector below belongs to the last request.
  ASSERT_EQ(bridge.owner().request_count(), 1u);
  EXPECT_EQ(bridge.owner().requests()[0].selector(), "getV1AccountQuotas:");
  EXPECT_EQ(bridge.bridge().service()->outstanding(), 0u);
}

// A timeout removes the request before its late reply arrives. The reply then finds no request
// with its id and is logged and dropped.
TEST(Bridge, SilentOwnerTimesOutWith504AndALateReplyIsIgnored) {
  BridgeHarness bridge;
  ASSERT_EQ(bridge.start_status(), 0);
  OwnerReply silent;
  silent.silent = true;
  bridge.owner().set_reply(silent);
  const RawResponse response = bridge.request(get_request("/v1/projects"));
  EXPECT_EQ(response.status, 504);
  EXPECT_EQ(response.body, R"({"IPC_Error":"Request timed out."})");
  EXPECT_EQ(bridge.bridge().service()->outstanding(), 0u);
  EXPECT_TRUE(bridge.log().contains("There were 1 requests that timed out."));

  const int32_t id = bridge.owner().requests().at(0).message_id;
  // Sending succeeds because the bridge still listens for replies; the reply is turned away later,
  // when its id is looked up. The log line is therefore waited for and not checked at once.
  EXPECT_EQ(bridge.owner().send_reply(id, OwnerReply{}), Vantrel::Platform::MessagePortSendResult::kSuccess);
  const std::string ignored = "Ignored response for an unknown request with id " + std::to_string(id) + ".";
  EXPECT_TRUE(wait_until([&] { return bridge.log().contains(ignored); }));
}

TEST(Bridge, EachRequestHasItsOwnDeadline) {
  // Steady traffic must not push back the deadline of a request waiting.
  BridgeHarness bridge;
  ASSERT_EQ(bridge.start_status(), 0);
  bridge.owner().set_script([](const OwnerRequest& request) {
    OwnerReply reply;
    // Only the request with the wait parameter is left without an answer, so the traffic around it
    // keeps being served.
    reply.silent = request.params().find("wait") != nullptr;
    return reply;
  });
  RawResponse waiting;
  // The thread writes to waiting, so it may be read only after the join below.
  std::thread waiter([&] { waiting = bridge.request(get_request("/v1/projects?wait=1")); });
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < 1500ms) {
    EXPECT_EQ(bridge.request(get_request("/v1/transfers")).status, 200);
  }
  waiter.join();
  EXPECT_EQ(waiting.status, 504);
}

// The first copy settles the request, and the second finds its id gone. Both carry 202, so the
// status can't tell them apart; the log line is what shows that the second was dropped.
TEST(Bridge, FirstReplyWins) {
  BridgeHarness bridge;
  ASSERT_EQ(bridge.start_status(), 0);
  OwnerReply twice;
  twice.copies = 2;
  twice.status = PropertyList::integer(202);
  bridge.owner().set_reply(twice);
  const RawResponse response = bridge.request(get_request("/v1/projects"));
  EXPECT_EQ(response.status, 202);
  // The HTTP response can arrive before the owner has sent its second copy, so that is waited for
  // first.
  ASSERT_TRUE(wait_until([&] { return bridge.owner().replies_sent() == 2; }));
  const std::string ignored = "Ignored response for an unknown request with id 1.";
  EXPECT_TRUE(wait_until([&] { return bridge.log().contains(ignored); }));
}

// Ids are signed 32-bit numbers and step from INT32_MAX to INT32_MIN. A plain signed increment
// would be undefined there. The request with the negative id must still be matched with its reply,
// hence the 200.
TEST(Bridge, MessageIdsWrapAround) {
  BridgeHarness bridge;
  ASSERT_EQ(bridge.start_status(), 0);
  bridge.bridge().service()->set_next_message_id_for_testing(INT32_MAX);
  EXPECT_EQ(bridge.request(get_request("/v1/projects")).status, 200);
  EXPECT_EQ(bridge.request(get_request("/v1/projects")).status, 200);
  const std::vector<OwnerRequest> requests = bridge.owner().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].message_id, INT32_MAX);
  EXPECT_EQ(requests[1].message_id, INT32_MIN);
}

// A Host must name the loopback machine, in either case of letters, and its port, if given, must
// be the server's own; no Host at all is refused. An Origin may be missing, but one that is
// present must use https and be the allowed domain or a subdomain of it. The match needs a dot
// before the domain, so a longer name that merely ends in the same letters fails, and so does the
// text null.
TEST(Bridge, RefusesForeignHostsAndOrigins) {
  BridgeHarness bridge;
  ASSERT_EQ(bridge.start_status(), 0);
  // The port is known only once the server runs, so the table is built after the start.
  const std::string port = std::to_string(bridge.port());
  struct Case {
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: LOCALHOST\r\n", 200},
      {"Host: [::1]:" + port + "\r\n", 200},
      {"Host: evil.example\r\n", 403},
      {"Host: 127.0.0.1:1\r\n", 403},
      {"Host: 127.0.0.1.evil.example\r\n", 403},
      {"", 403},
      {"Host: 127.0.0.1\r\nOrigin: https://vantrel.com\r\n", 200},
      {"Host: 127.0.0.1\r\nOrigin: https://app.vantrel.com\r\n", 200},
      {"Host: 127.0.0.1\r\nOrigin: https://evil.example\r\n", 403},
      {"Host: 127.0.0.1\r\nOrigin: http://vantrel.com\r\n", 403},
      {"Host: 127.0.0.1\r\nOrigin: https://evilvantrel.com\r\n", 403},
      {"Host: 127.0.0.1\r\nOrigin: null\r\n", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::size_t before = bridge.owner().request_count();
    const RawResponse response =
        bridge.request("POST /v1/projects HTTP/1.1\r\n" + c.headers + "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(response.status, c.status);
    // The status alone would not show whether a refused request had still been passed on, so the
    // owner's count must stay as it was on a 403.
    EXPECT_EQ(bridge.owner().request_count(), before + (c.status == 200 ? 1 : 0));
    if (c.status == 403) {
      EXPECT_NE(response.body.find("not allowed"), std::string::npos);
    }
  }
}

// The body limit is inclusive: 1024 bytes pass and 1025 give 413. The chunked row announces no
// total length, so its size shows only as chunks come in; its one chunk is 800 in hexadecimal,
// 2048 bytes. A request with both a length and chunked encoding has two possible ends and gets
// 400.
TEST(Bridge, LimitsOnRequests) {
  Vantrel::HttpServer::Limits limits;
  limits.header_bytes = 2048;
  limits.body_bytes = 1024;
  BridgeHarness bridge(BridgeHarness::short_deadline(), limits);
  ASSERT_EQ(bridge.start_status(), 0);
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"body at the limit", body_request("POST", "/v1/projects", std::string(1024, ' ')), 200},
      {"body over the limit", body_request("POST", "/v1/projects", std::string(1025, ' ')), 413},
      {"chunked body over the limit",
       "POST /v1/projects HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
           std::string(2048, ' ') + "\r\n0\r\n\r\n",
       413},
      {"headers over the limit", get_request("/v1/projects", "X-Big: " + std::string(4096, 'a') + "\r\n"), 413},
      {"length and chunked", "POST /v1/projects HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"not HTTP", "HELLO\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse response = bridge.request(c.request);
    EXPECT_EQ(response.status, c.status);
    // After a refusal part of the request may be unread, and the connection can't be used for
    // another one. The server may have closed it already or may announce that it will.
    if (c.status != 200) {
      EXPECT_TRUE(response.closed || response.has_header_line("Connection: close"));
    }
  }
  // Counted over all rows: just the body at the limit got through.
  EXPECT_EQ(bridge.owner().request_count(), 1u);
}

// Clients wait up to 5 seconds against limits of 200 ms, which leaves ample room for the server to
// be the one that ends the connection. Status 0 means that no status line came.
TEST(Bridge, SlowClientsAreCutOff) {
  Vantrel::HttpServer::Limits limits;
  limits.idle_timeout = 200ms;
  limits.read_timeout = 200ms;
  BridgeHarness bridge(BridgeHarness::short_deadline(), limits);
  ASSERT_EQ(bridge.start_status(), 0);
  // Half a request line, then nothing: the server closes without answering.
  RawResponse response = raw_http(bridge.port(), "GET /v1/proj", 5s);
  EXPECT_TRUE(response.closed);
  EXPECT_EQ(response.status, 0);
  // A body that never comes in full.
  response = raw_http(bridge.port(), "POST /v1/projects HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n{", 5s);
  EXPECT_TRUE(response.closed);
  // The second request had sent one of its ten body bytes; a body cut short must not be forwarded.
  EXPECT_EQ(bridge.owner().request_count(), 0u);
}

// Two silent requests fill the cap of two, and the third is turned away with 503 without reaching
// the owner.
TEST(Bridge, OutstandingRequestsAreCapped) {
  Vantrel::RESTService::Options options = BridgeHarness::short_deadline();
  options.max_outstanding = 2;
  // Long enough that the two waiting requests don't run out while the third is tried. Their
  // clients wait 8 seconds, longer than this, so a missed deadline would show as a 504 and not as
  // a client giving up.
  options.request_timeout = 5s;
  BridgeHarness bridge(options);
  ASSERT_EQ(bridge.start_status(), 0);
  OwnerReply silent;
  silent.silent = true;
  bridge.owner().set_reply(silent);
  RawResponse first, second;
  std::thread t1([&] { first = raw_http(bridge.port(), get_request("/v1/projects"), 8s); });
  std::thread t2([&] { second = raw_http(bridge.port(), get_request("/v1/projects"), 8s); });
  // Without this wait the third request could take one of the two places and hang in place of
  // being refused.
  ASSERT_TRUE(wait_until([&] { return bridge.bridge().service()->outstanding() == 2; }));
  const RawResponse third = bridge.request(get_request("/v1/projects"));
  EXPECT_EQ(third.status, 503);
  EXPECT_EQ(third.body, R"({"IPC_Error":"Too many outstanding requests."})");
  // Answer the two waiting ones so the test ends quickly (once the owner has both).
  ASSERT_TRUE(wait_until([&] { return bridge.owner().request_count() == 2; }));
  // Replies go by message id, so the order in which the two requests arrived does not matter.
  for (const OwnerRequest& r : bridge.owner().requests()) bridge.owner().send_reply(r.message_id, OwnerReply{});
  t1.join();
  t2.join();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 200);
}

// Each block makes a later step of the start fail: the application, the reply port, then the web
// server. The logs are compared as whole lists, so an extra line from a step that should not have
// run fails the test too.
TEST(Bridge, StartUpFailures) {
  {
    // The menu-bar application neither runs nor starts.
    TempDir dir;
    auto log = std::make_shared<Vantrel::Platform::RecordingSystemLog>();
    auto launcher = std::make_shared<Vantrel::Platform::FakeAppLauncher>(false, "not installed");
    Vantrel::BridgeEnvironment environment{launcher, std::make_shared<Vantrel::Platform::UnixMessagePorts>((dir / "p").string()),
                                           log, 0, {}, {}, std::make_shared<Vantrel::Platform::FakePeerOwnerLookup>(kBridgeUserId, kBridgeUserId)};
    // The environment is moved into the bridge; the test keeps its own shared pointers to the log
    // and the launcher to read them afterwards.
    Vantrel::Bridge bridge(std::move(environment));
    EXPECT_EQ(bridge.start(), -1);
    EXPECT_EQ(log->lines(), std::vector<std::string>{"ERROR: Failed to launch: com.Vantrel.Vantrel2: not installed"});
    EXPECT_EQ(launcher->launches(), std::vector<std::string>{"com.Vantrel.Vantrel2"});
  }
  {
    // The ports folder is not usable (a file stands there).
    TempDir dir;
    // A plain file at this path keeps the ports from using it as their folder.
    dir.write("p", "");
    auto log = std::make_shared<Vantrel::Platform::RecordingSystemLog>();
    auto launcher = std::make_shared<Vantrel::Platform::FakeAppLauncher>(true);
    Vantrel::BridgeEnvironment environment{launcher, std::make_shared<Vantrel::Platform::UnixMessagePorts>((dir / "p").string()),
                                           log, 0, {}, {}, std::make_shared<Vantrel::Platform::FakePeerOwnerLookup>(kBridgeUserId, kBridgeUserId)};
    Vantrel::Bridge bridge(std::move(environment));
    EXPECT_EQ(bridge.start(), -1);
    // Two lines for one failure: the port that could not be made, then the start that gave up
    // because of it.
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"Can't create proxy response port.",
                                                      "ERROR: Failed to connect to Vantrel SDK"}));
    // The application counts as running here, so no launch may be tried.
    EXPECT_TRUE(launcher->launches().empty());
  }
  {
    // The HTTP port is taken.
    BridgeHarness first;
    ASSERT_EQ(first.start_status(), 0);
    TempDir dir;
    auto log = std::make_shared<Vantrel::Platform::RecordingSystemLog>();
    Vantrel::BridgeEnvironment environment{std::make_shared<Vantrel::Platform::FakeAppLauncher>(true),
                                           std::make_shared<Vantrel::Platform::UnixMessagePorts>((dir / "p").string()),
                                           log, first.port(), {}, {}, std::make_shared<Vantrel::Platform::FakePeerOwnerLookup>(kBridgeUserId, kBridgeUserId)};
    Vantrel::Bridge bridge(std::move(environment));
    EXPECT_EQ(bridge.start(), -1);
    EXPECT_EQ(log->lines(), std::vector<std::string>{"ERROR: Failed to start web server"});
  }
}

// Connecting and disconnecting are logged while the server works, stopping by the time stop()
// returns.
TEST(Bridge, ServerLifecycleIsLogged) {
  BridgeHarness bridge;
  ASSERT_EQ(bridge.start_status(), 0);
  EXPECT_EQ(bridge.request(get_request("/v1/projects")).status, 200);
  EXPECT_TRUE(bridge.log().contains("<DELEGATE METHOD \"server_did_start\" CALLED>"));
  // The client can have its answer before the server has noted the end of the connection, so this
  // line is waited for. The connect line comes before it and needs no wait of its own.
  EXPECT_TRUE(wait_until([&] { return bridge.log().contains("<DELEGATE METHOD \"server_did_disconnect\" CALLED>"); }));
  EXPECT_TRUE(bridge.log().contains("<DELEGATE METHOD \"server_did_connect\" CALLED>"));
  bridge.bridge().stop();
  EXPECT_TRUE(bridge.log().contains("<DELEGATE METHOD \"server_did_stop\" CALLED>"));
}

}  // namespace
}  // namespace VantrelTest
