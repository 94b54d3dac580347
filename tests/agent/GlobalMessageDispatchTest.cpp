// The request parser and router: which request gets which reply, byte for
// byte, and what it does to the session table.
#include "agent/GlobalMessageDispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agent/DownstreamSession.h"
#include "tests/agent/MessageDispatchTestHarness.h"
#include "tests/support/LogCapture.h"
#include "base/JsonText.h"
#include "vantrel/utility/osx/ApplicationPaths.h"

namespace {

using Vantrel::ClientRequest;
using Vantrel::GlobalMessageDispatch;
using Vantrel::parse_client_request;
using VantrelTest::kInvalidSessionReply;
using VantrelTest::kNoHandlersReply;
using VantrelTest::kOkReply;
using namespace std::chrono_literals;

const std::string kStartS = R"({"session_id":"s","start":{"os_user_id":"u"}})";

// Adds helpers to the harness for opening a session and for asking by the text path, so that it
// can be compared with ask(), which goes by result id.
class GlobalMessageDispatchTest : public VantrelTest::DispatchTest {
 protected:
  // A failed ASSERT leaves this helper only, not the test that called it. The default uid 0 is the
  // one the tests pass to is_open() for these sessions.
  void open(const std::string& session_id, const std::string& os_user, std::uint32_t uid = 0) {
    ASSERT_EQ(ask(R"({"session_id":")" + session_id + R"(","start":{"os_user_id":")" + os_user + "\"}}", uid),
              kOkReply);
  }

  // ask() as the socket evaluates: the reply text is handed over itself.
  static std::optional<std::string> ask_text(const std::string& text, std::uint32_t uid = 0) {
    // Takes the place of what a socket would report about its peer; the uid decides whose sessions
    // the request sees.
    Vantrel::Platform::PeerCredentials peer;
    peer.uid = uid;
    std::vector<std::string> replies;
    // The callback refers to a local vector, so this helper is for requests that are answered
    // before the call returns, not for collectors that wait.
    GlobalMessageDispatch::async_evaluate_to_text(dispatch(), text, peer,
                                                  [&replies](std::string reply) { replies.push_back(reply); });
    EXPECT_LE(replies.size(), 1u) << text;
    // No answer at all is kept apart from an answer with empty text.
    if (replies.empty()) return std::nullopt;
    return replies.front();
  }
};

TEST(ClientRequestTest, Parsing) {
  // A session request has exactly two members, one of them session_id. Without session_id there
  // must be an os_user_id and a logout, and further members are allowed. Of the members other than
  // the two ids, the last in byte order is the message: "start" comes after "logout" and wins,
  // while "Zed" comes before it and loses. With both ids and nothing else, the name is empty and
  // the parameters are null.
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    // Defaults let the rows of refused requests end after the valid flag.
    std::string session_id = {}, os_user_id = {}, name_field = {};
    std::string params = {};  // compact text of the parameters
  } cases[] = {
      {"session form", R"({"session_id":"s","fetch":{"data_id":"d"}})", true, "s", "", "fetch", R"({"data_id":"d"})"},
      {"OS-user form", R"({"os_user_id":"u","logout":7})", true, "", "u", "logout", "7"},
      {"last name in byte order wins", R"({"os_user_id":"u","logout":{},"start":1})", true, "", "u", "start", "1"},
      {"upper case sorts first", R"({"os_user_id":"u","logout":{},"Zed":1})", true, "", "u", "logout", "{}"},
      {"no message name", R"({"session_id":"s","os_user_id":"u"})", true, "s", "u", "", "null"},
      {"true session id", R"({"session_id":true,"end":{}})", true, "true", "", "end", "{}"},
      {"false session id", R"({"session_id":false,"end":{}})", true, "false", "", "end", "{}"},
      {"null session id", R"({"session_id":null,"end":{}})", true, "", "", "end", "{}"},
      {"comments allowed", "{/* a */\"session_id\":\"s\", // b\n\"end\":[]}", true, "s", "", "end", "[]"},
      {"duplicate member: last value", R"({"session_id":"a","session_id":"b","end":{}})", true, "b", "", "end", "{}"},
      {"three members", R"({"session_id":"s","start":{},"end":{}})", false},
      {"session id alone", R"({"session_id":"s"})", false},
      {"number session id", R"({"session_id":1,"end":{}})", false},
      {"real session id", R"({"session_id":1.5,"end":{}})", false},
      {"array session id", R"({"session_id":["s"],"end":{}})", false},
      {"object os user", R"({"os_user_id":{},"logout":{}})", false},
      {"os user without logout", R"({"os_user_id":"u"})", false},
      {"logout without os user", R"({"logout":{}})", false},
      {"empty object", "{}", false},
      {"null", "null", false},
      {"top-level array", R"([{"session_id":"s","end":{}}])", false},
      {"top-level number", "42", false},
      {"top-level string", R"("session_id")", false},
      {"not JSON", "session_id", false},
      {"cut short", R"({"session_id":"s","end":{)", false},
      {"empty text", "", false},
      {"deep nesting", R"({"session_id":"s","fetch":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refusal is reported by an empty request and not by an exception, even for brackets nested
    // 100000 deep. Booleans and null are accepted as session ids and become "true", "false" and
    // ""; numbers, arrays and objects are refused.
    const ClientRequest request = parse_client_request(c.text);
    if (!c.valid) {
      // Nothing half-read may be left over: {"session_id":"s","start":{},"end":{}} names a
      // session, yet session_id must come back empty so that a caller cannot act on it.
      EXPECT_TRUE(request.root.isNull());
      EXPECT_EQ(request.session_id, "");
      EXPECT_EQ(request.os_user_id, "");
      EXPECT_EQ(request.name, "");
      EXPECT_TRUE(request.params.isNull());
      continue;
    }
    EXPECT_TRUE(request.root.isObject());
    EXPECT_EQ(request.session_id, c.session_id);
    EXPECT_EQ(request.os_user_id, c.os_user_id);
    EXPECT_EQ(request.name, c.name_field);
    Json::StreamWriterBuilder builder;
    // Without indentation jsoncpp writes the value on one line with no spaces, which lets the
    // table give parameters as short literals.
    builder["indentation"] = "";
    EXPECT_EQ(Json::writeString(builder, request.params), c.params);
    // Building a ClientRequest straight from the text must agree with the parsing function.
    EXPECT_EQ(ClientRequest(c.text).name, c.name_field);
  }
}

// The plain reader takes a text only when it reads it exactly as jsoncpp's
// classic reader does (types included: == compares them); every other text
// is left to jsoncpp.
TEST(ClientRequestTest, PlainReaderReadsAsJsoncppOrLeavesTheText) {
  // The texts taken have an object at the root, plain ASCII strings without escapes, whole numbers
  // of at most nine digits, and little nesting. The zero-byte row gives its length, 9, because a
  // string made from a bare literal would end at that byte.
  struct Case {
    const char* name;
    std::string text;
    bool taken;
  } cases[] = {
      {"start", R"({"session_id":"c1","start":{"os_user_id":"u"}})", true},
      {"get_prefs", R"({"session_id":"bench","get_prefs":["segment_cache_bytes"]})", true},
      {"get_notifications", R"({"session_id":"s","get_notifications":{"wait_ms":0,"ack_id":""}})", true},
      {"spaces between tokens", " {\"session_id\" :\t\"s\" ,\r\n\"end\": { } } \n", true},
      {"every plain kind", R"({"a":[true,false,null,0,-1,123456789,-123456789,"",[],{}],"b":{"c":{"d":[1]}}})", true},
      {"repeated name keeps the last", R"({"session_id":"a","session_id":{"x":1},"session_id":"b"})", true},
      {"empty name", R"({"":1})", true},
      {"empty object", "{}", true},
      {"ten digits", R"({"a":1234567890})", false},
      {"above 32 bits", R"({"a":4294967296})", false},
      {"leading zero", R"({"a":01})", false},
      {"minus zero", R"({"a":-0})", false},
      {"plus sign", R"({"a":+1})", false},
      {"fraction", R"({"a":1.5})", false},
      {"exponent", R"({"a":1e3})", false},
      {"escape", R"({"a":"\n"})", false},
      {"unicode escape", R"({"a":"\u00e9"})", false},
      {"raw UTF-8", "{\"a\":\"\xc3\xa9\"}", false},
      {"control byte", "{\"a\":\"\x01\"}", false},
      {"zero byte", std::string("{\"a\":\"\0\"}", 9), false},
      {"comment", "{\"a\":1 /* c */}", false},
      {"text after the object", R"({"a":1} x)", false},
      {"second object", R"({"a":1}{"b":2})", false},
      {"trailing comma", R"({"a":1,})", false},
      {"root array", "[1]", false},
      {"root string", R"("a")", false},
      {"cut short", R"({"a":[1,2)", false},
      {"word run on", R"({"a":truex})", false},
      {"deep", R"({"a":[[[[[[[[[1]]]]]]]]]})", false},
      {"empty text", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Json::Value> plain = Vantrel::read_plain_request(c.text);
    // Checked in both directions: a reader that declined every text would agree with jsoncpp
    // trivially, and one that took too much could differ from it. Nine digits reach 999999999,
    // below the signed 32-bit limit of 2147483647. With ten digits a number may or may not fit, so
    // 1234567890 is left alone although it would.
    EXPECT_EQ(plain.has_value(), c.taken);
    // A declined text has nothing to compare; jsoncpp alone decides what it means.
    if (!plain) continue;
    const std::optional<Json::Value> classic = Vantrel::parse_json(c.text, Vantrel::JsonParseMode::Classic);
    ASSERT_TRUE(classic.has_value());
    EXPECT_TRUE(*plain == *classic) << Vantrel::compact_json(*plain) << " against " << Vantrel::compact_json(*classic);
    // The written form is compared as well, since replies and parameters are passed on as text.
    EXPECT_EQ(Vantrel::compact_json(*plain), Vantrel::compact_json(*classic));
  }
}

TEST_F(GlobalMessageDispatchTest, RoutingTable) {
  // Taken from the registry instead of written out, so the expected get_prefs reply follows
  // whatever limit the harness sets. The same registry is attached again for each case, which
  // keeps this text valid.
  const std::string limit = std::to_string(registry().limit());
  // Rows that show the order of decisions: a request that cannot be parsed gets no reply; "start"
  // needs no open session; other session messages look for the session first and the name second.
  // So a nameless request gives "invalid session" when "s" is closed and "no handlers" when it is
  // open. A start without a usable OS user is answered with OK but opens nothing.
  struct Case {
    const char* name;
    bool s_open;  // session "s" of OS user "u" is open before the request
    std::string text;
    // Empty means that no reply is given at all, as for a logout, an unreadable request or an auth
    // without a token.
    std::optional<std::string> reply;
    std::vector<std::string> open_after;
    std::vector<std::string> closed_after;
  } cases[] = {
      {"start opens", false, kStartS, kOkReply, {"s"}, {}},
      {"start replaces", true, kStartS, kOkReply, {"s"}, {}},
      {"start without OS user opens nothing", false, R"({"session_id":"s","start":{}})", kOkReply, {}, {"s"}},
      {"start with numeric OS user opens nothing", false, R"({"session_id":"s","start":{"os_user_id":5}})",
       kOkReply, {}, {"s"}},
      {"end of a session never started", false, R"({"session_id":"x","end":{}})", kInvalidSessionReply, {}, {"x"}},
      {"end", true, R"({"session_id":"s","end":{}})", kOkReply, {}, {"s"}},
      {"three members", true, R"({"session_id":"s","start":{},"end":{}})", std::nullopt, {"s"}, {}},
      {"unknown name", true, R"({"session_id":"s","unknown":{}})", kNoHandlersReply, {"s"}, {}},
      {"names are case-sensitive", true, R"({"session_id":"s","End":{}})", kNoHandlersReply, {"s"}, {}},
      {"session ids are case-sensitive", true, R"({"session_id":"S","end":{}})", kInvalidSessionReply, {"s"}, {}},
      {"no name, session open", true, R"({"session_id":"s","os_user_id":"u"})", kNoHandlersReply, {"s"}, {}},
      {"no name, session not open", false, R"({"session_id":"s","os_user_id":"u"})", kInvalidSessionReply, {},
       {"s"}},
      {"logout", true, R"({"os_user_id":"u","logout":{}})", std::nullopt, {}, {"s"}},
      {"logout of another OS user", true, R"({"os_user_id":"v","logout":{}})", std::nullopt, {"s"}, {}},
      {"OS user alone", true, R"({"os_user_id":"u"})", std::nullopt, {"s"}, {}},
      {"start sorts after logout", true, R"({"os_user_id":"u","logout":{},"start":{}})", kNoHandlersReply, {"s"},
       {}},
      {"logout in session form", true, R"({"session_id":"s","logout":{}})", kNoHandlersReply, {"s"}, {}},
      {"top-level array", true, R"([{"session_id":"s","end":{}}])", std::nullopt, {"s"}, {}},
      {"top-level number", true, "42", std::nullopt, {"s"}, {}},
      {"numeric session id", true, R"({"session_id":1,"end":{}})", std::nullopt, {"s"}, {}},
      {"not JSON", true, R"({"session_id":"s","end")", std::nullopt, {"s"}, {}},
      {"empty text", true, "", std::nullopt, {"s"}, {}},
      {"numeric OS user", true, R"({"os_user_id":5,"logout":{}})", std::nullopt, {"s"}, {}},
      {"true session id opens \"true\"", false, R"({"session_id":true,"start":{"os_user_id":"u"}})", kOkReply,
       {"true"}, {}},
      {"null session id opens \"\"", false, R"({"session_id":null,"start":{"os_user_id":"u"}})", kOkReply, {""},
       {}},
      {"comments", true, "{/* c */\"session_id\":\"s\", // end it\n\"end\":{}}", kOkReply, {}, {"s"}},
      {"nothing queued, no wait", true, R"({"session_id":"s","get_notifications":{"wait_ms":0}})", kOkReply, {"s"},
       {}},
      {"get_notifications of a session not open", false, R"({"session_id":"s","get_notifications":{}})",
       kInvalidSessionReply, {}, {"s"}},
      {"get_prefs of the cache limit", true, R"({"session_id":"s","get_prefs":["segment_cache_bytes"]})",
       prefs_reply("{\"segment_cache_bytes\":" + limit + "}\n"), {"s"}, {}},
      {"get_prefs of nothing", true, R"({"session_id":"s","get_prefs":[]})", prefs_reply("null\n"), {"s"}, {}},
      {"get_prefs of unknown names", true, R"({"session_id":"s","get_prefs":["other",7]})", prefs_reply("null\n"),
       {"s"}, {}},
      {"get_prefs with an object", true, R"({"session_id":"s","get_prefs":{"segment_cache_bytes":1}})",
       prefs_reply("null\n"), {"s"}, {}},
      {"fetch", true, R"({"session_id":"s","fetch":{"data_id":"d","location":"http://127.0.0.1:1/d"}})", kOkReply,
       {"s"}, {}},
      {"release", true, R"({"session_id":"s","release":{"data_id":"d"}})", kOkReply, {"s"}, {}},
      {"set_prefs without a value", true, R"({"session_id":"s","set_prefs":{}})", kOkReply, {"s"}, {}},
      {"auth without token", true, R"({"session_id":"s","auth":{"environment":"localhost"}})", std::nullopt, {"s"},
       {}},
      {"auth with empty token", true, R"({"session_id":"s","auth":{"token":""}})", std::nullopt, {"s"}, {}},
  };
  // Both ways of answering: by result id, and with the text (the socket's).
  for (const bool as_text : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (as_text ? " (text)" : " (id)"));
      // Sessions left by the previous case would change the outcome of this one, as would a
      // session that an earlier case had ended.
      dispatch().reset();
      // Needed again after the reset and before the first request: without an event loop a start
      // is answered with an error.
      VantrelTest::attach_engine(dispatch(), loop.io, registry_);
      // Opened by uid 0, the same user the case's request and the two checks below use.
      if (c.s_open) open("s", "u");
      EXPECT_EQ(as_text ? ask_text(c.text) : ask(c.text), c.reply);
      // The empty string counts as an id here: a null session_id opens the session named "".
      for (const std::string& id : c.open_after) EXPECT_TRUE(dispatch().is_open(id, 0)) << id;
      for (const std::string& id : c.closed_after) EXPECT_FALSE(dispatch().is_open(id, 0)) << id;
    }
  }
}

TEST_F(GlobalMessageDispatchTest, TextRepliesOfListsLeaveNoRecord) {
  open("s", "u");
  quiet_sessions();
  dispatch().notify_session("s", "{\"a\":1}");
  // Counted after the push, so a difference at the end can come only from the two requests.
  const std::size_t records = results().size();
  // "0" is the id to acknowledge. The notification is itself JSON but travels as a string, so its
  // quotes are escaped in the reply.
  EXPECT_EQ(ask_text(R"({"session_id":"s","get_notifications":{}})"),
            R"({"format_string":"Notifications","params":["0","{\"a\":1}"],"status":200})"
            "\n");
  EXPECT_EQ(ask_text(R"({"session_id":"s","get_prefs":["other"]})"), prefs_reply("null\n"));
  // The text path hands over its reply without leaving a record, so its caller has no result id to
  // release afterwards.
  EXPECT_EQ(results().size(), records);
}

TEST_F(GlobalMessageDispatchTest, RepeatedTextsAreAnsweredAsTheirOwn) {
  // Clients poll with the same texts again and again: each is answered as
  // itself however many others came between, and from the state of the
  // moment, not of its first reading.
  open("s", "u");
  const std::string limit = prefs_reply("{\"segment_cache_bytes\":" + std::to_string(registry().limit()) + "}\n");
  const std::string prefs_s = R"({"session_id":"s","get_prefs":["segment_cache_bytes"]})";
  const std::string prefs_t = R"({"session_id":"t","get_prefs":["other"]})";
  // More than 2000 characters long, so that repetition is tried with a long text too. The name
  // made of x's is unknown and adds nothing to the reply, which equals that of the short request.
  const std::string long_prefs =
      R"({"session_id":"s","get_prefs":["segment_cache_bytes",")" + std::string(2000, 'x') + "\"]}";
  struct Ask {
    std::string text;
    std::optional<std::string> reply;
  };
  // Session "t" is not open yet, so its request is refused in each round; the last entry lacks its
  // closing brace and stays unanswered however often it is sent.
  const std::vector<Ask> asks = {
      {prefs_s, limit},
      {prefs_t, kInvalidSessionReply},
      {R"({"session_id":"s","get_notifications":{"wait_ms":0}})", kOkReply},
      {R"({"session_id":"s","get_prefs":[]})", prefs_reply("null\n")},
      {long_prefs, limit},
      {R"({"session_id":"s","get_prefs":[])", std::nullopt},  // cut short: no answer
  };
  // Several rounds in the same order put five other texts between two uses of one text, and both
  // ways of asking take part.
  for (int round = 0; round < 3; ++round) {
    for (const Ask& a : asks) {
      SCOPED_TRACE(a.text.substr(0, 60));
      EXPECT_EQ(ask_text(a.text), a.reply);
      EXPECT_EQ(ask(a.text), a.reply);
    }
  }
  // From here the session table is turned round: "t" is opened and "s" is ended. The very texts
  // used above must now get the opposite answers, so what is remembered about a text may not
  // include its reply or its session.
  open("t", "u");
  EXPECT_EQ(ask_text(R"({"session_id":"s","end":{}})"), kOkReply);
  EXPECT_EQ(ask_text(prefs_t), prefs_reply("null\n"));
  EXPECT_EQ(ask_text(prefs_s), kInvalidSessionReply);
  EXPECT_EQ(ask_text(long_prefs), kInvalidSessionReply);
}

TEST_F(GlobalMessageDispatchTest, StartReplacesTheSession) {
  open("s", "u");
  // Holding the first session keeps its address in use, so the second cannot be created at the
  // same place and the comparison of pointers is meaningful.
  const auto first = dispatch().find_session("s");
  open("s", "u");
  const auto second = dispatch().find_session("s");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->os_user_id(), "u");
  // An empty OS user leaves the open session as it was.
  EXPECT_EQ(ask(R"({"session_id":"s","start":{"os_user_id":""}})"), kOkReply);
  // The request was answered with OK, so only the unchanged pointer shows that nothing was
  // replaced.
  EXPECT_EQ(dispatch().find_session("s"), second);
}

TEST_F(GlobalMessageDispatchTest, NotificationsCarryTheirTextsAndLeaveTheRegistry) {
  open("s", "u");
  // Comes before the pushes, because the exact reply below leaves no room for other notifications.
  quiet_sessions();
  dispatch().notify_session("s", "{\"a\":1}");
  dispatch().notify_session("s", "two");
  std::shared_ptr<VantrelTest::Landing> landing = send(R"({"session_id":"s","get_notifications":{}})");
  // Notifications are already queued, so the request is answered during send() and no waiting is
  // needed.
  ASSERT_EQ(landing->count(), 1u);
  const unsigned long long id = landing->first();
  // Id 0 belongs to the shared "OK" record; a list of notifications needs a record of its own.
  EXPECT_GT(id, 0u);
  // Two pushes have the ids 0 and 1, and the leading "1" is the newer one. A client sends it back
  // as ack_id to have both dropped.
  EXPECT_EQ(Vantrel::take_reply_text(results(), id),
            R"({"format_string":"Notifications","params":["1","{\"a\":1}","two"],"status":200})"
            "\n");
  // Taking the text also removed the record, which belonged to this one reply.
  EXPECT_EQ(results().get(id), nullptr);
  // Acknowledged up to "1": nothing follows, so the shared "OK".
  EXPECT_EQ(ask(R"({"session_id":"s","get_notifications":{"ack_id":"1"}})"), kOkReply);
}

TEST_F(GlobalMessageDispatchTest, WaitingCollectorIsAnsweredByAPush) {
  open("s", "u");
  quiet_sessions();
  std::shared_ptr<VantrelTest::Landing> landing =
      send(R"({"session_id":"s","get_notifications":{"wait_ms":10000}})");
  // Nothing is queued, so the request is parked: no answer yet, not even an empty one.
  EXPECT_EQ(landing->count(), 0u);
  dispatch().notify_session("s", "late");
  // The answer may be given on a thread of the loop, so the test polls for it and reads the
  // landing afterwards. The wait of 10 seconds is ended by the push.
  ASSERT_TRUE(VantrelTest::wait_until([&] { return landing->count() == 1; }));
  EXPECT_EQ(Vantrel::take_reply_text(results(), landing->first()),
            Vantrel::VantrelResultType::build_json(200, "Notifications", {"0", "late"}));
}

TEST_F(GlobalMessageDispatchTest, EndingASessionDropsItsWaitingCollector) {
  open("s", "u");
  // The reply callback shares ownership of the landing, so the use count tells whether the
  // callback still exists.
  std::shared_ptr<VantrelTest::Landing> landing =
      send(R"({"session_id":"s","get_notifications":{"wait_ms":10000}})");
  EXPECT_EQ(ask(R"({"session_id":"s","end":{}})"), kOkReply);
  // The reply is destroyed uncalled: only the test still holds the landing.
  ASSERT_TRUE(VantrelTest::wait_until([&] { return landing.use_count() == 1; }));
  // Checked once the callback is gone, when a late answer can no longer arrive.
  EXPECT_EQ(landing->count(), 0u);
}

TEST_F(GlobalMessageDispatchTest, SharedRecordsKeepTheirIds) {
  // Record 0 is the ready-made "OK", which is why handlers can answer with 0 without creating
  // anything.
  EXPECT_EQ(results().get(0)->json, kOkReply);
  open("s", "u");
  std::vector<unsigned long long> ids;
  // Two error replies are asked for in turn, so the second round has to find each of them again
  // after the other was used.
  for (const char* text : {R"({"session_id":"x","end":{}})", R"({"session_id":"s","nope":{}})",
                           R"({"session_id":"x","end":{}})", R"({"session_id":"s","nope":{}})"}) {
    std::shared_ptr<VantrelTest::Landing> landing = send(text);
    ASSERT_EQ(landing->count(), 1u);
    ids.push_back(landing->first());
    // Takes the text as a caller would. For a notification list this removes the record, but a
    // shared one has to survive it.
    Vantrel::take_reply_text(results(), ids.back());
  }
  // Equal ids mean that the record was reused and not created again for the second request.
  EXPECT_EQ(ids[0], ids[2]);
  EXPECT_EQ(ids[1], ids[3]);
  EXPECT_NE(results().get(ids[0]), nullptr);
  EXPECT_EQ(send(kStartS)->first(), 0u);
}

TEST_F(GlobalMessageDispatchTest, OperationFailuresBecomeErrorAnswers) {
  // The handlers cover the ways an operation can go wrong: a standard exception, one thrown after
  // the answer, a thrown value of another type, and two answers to one request.
  dispatch().register_handler("throws", [](auto, const Json::Value&, auto) { throw std::runtime_error("broken"); });
  dispatch().register_handler("throws_late", [](auto, const Json::Value&, Vantrel::MessageDispatch::Reply reply) {
    reply(0);
    throw std::logic_error("after the answer");
  });
  dispatch().register_handler("throws_other", [](auto, const Json::Value&, auto) { throw 42; });
  // Each call creates a record of its own, so a dropped second answer would leave one behind
  // unless it is released.
  dispatch().register_handler("twice", [](auto, const Json::Value&, Vantrel::MessageDispatch::Reply reply) {
    reply(results().create_with_params(200, "first", {"a"})->id);
    reply(results().create_with_params(200, "second", {"b"})->id);
  });
  open("s", "u");
  // A second answer is dropped without leaving its record behind.
  const std::size_t records = results().size();
  EXPECT_EQ(ask(R"({"session_id":"s","twice":{}})"), R"({"format_string":"first","params":["a"],"status":200})"
                                                      "\n");
  // Both records are gone: the first was taken as the answer, and the second was released when it
  // was turned away.
  EXPECT_EQ(results().size(), records);
  EXPECT_EQ(ask(R"({"session_id":"s","throws":{}})"),
            R"({"format_string":"Request failed.","params":["broken"],"status":500})"
            "\n");
  // The request already has its answer, so the later exception changes nothing and the client sees
  // plain OK.
  EXPECT_EQ(ask(R"({"session_id":"s","throws_late":{}})"), kOkReply);
  // A thrown int has no message to pass on, so fixed words stand in its place.
  EXPECT_EQ(ask(R"({"session_id":"s","throws_other":{}})"),
            R"({"format_string":"Request failed.","params":["unknown error"],"status":500})"
            "\n");

  // A session that cannot be made leaves the open one in place, not stopped.
  const auto before = dispatch().find_session("s");
  // Takes the event loop away but leaves the open sessions, which makes the next start throw. That
  // exception becomes a 500 answer like a handler's.
  dispatch().detach();
  EXPECT_EQ(ask(kStartS), R"({"format_string":"Request failed.","params":["MessageDispatch::start: no event loop"],"status":500})"
                          "\n");
  // The old session may be given up only after its replacement exists; in the other order a failed
  // start would cost the client its open session.
  EXPECT_EQ(dispatch().find_session("s"), before);
}

TEST_F(GlobalMessageDispatchTest, HostileParametersAreAnswered) {
  const std::uint64_t limit = registry().limit();
  // Five hundred levels are within what the reader takes; 200000 have to be refused as a request
  // and must not bring the process down.
  const std::string deep_ok = std::string(500, '[') + std::string(500, ']');
  const std::string deep_bad = std::string(200000, '[') + std::string(200000, ']');
  // Parameters of the wrong kind are mostly answered as if they were missing. Numbers are chosen
  // around type limits: 3000000000 is above the signed 32-bit maximum of 2147483647, and
  // 18446744073709551616 is one more than an unsigned 64-bit integer holds.
  struct Case {
    const char* name;
    std::string params;  // the value of the message member
    // Inserted into the JSON text as it stands. The zero byte is written as an escape, so this C
    // string stays whole and the byte appears only once the request is parsed.
    const char* message;
    std::optional<std::string> reply;
  } cases[] = {
      {"fetch with a string", R"("x")", "fetch", kOkReply},
      {"fetch with an array", "[1]", "fetch", kOkReply},
      {"fetch with a number", "5", "fetch", kOkReply},
      {"fetch with kinds swapped", R"({"data_id":[],"location":{}})", "fetch", kOkReply},
      {"fetch with a bad data id", R"({"data_id":"../../etc/passwd","location":"http://127.0.0.1:1/"})", "fetch",
       kOkReply},
      {"release with a bad data id", R"({"data_id":"../x"})", "release", kOkReply},
      {"release with a number", R"({"data_id":12})", "release", kOkReply},
      {"auth with a numeric token", R"({"token":5})", "auth", std::nullopt},
      {"auth with a string", R"("token")", "auth", std::nullopt},
      {"wait beyond 32 bits", R"({"wait_ms":3000000000})", "get_notifications", kOkReply},
      {"wait beyond 64 bits", R"({"wait_ms":1e300})", "get_notifications", kOkReply},
      {"wait as a real", R"({"wait_ms":5.0})", "get_notifications", kOkReply},
      {"wait as a string", R"({"wait_ms":"5000"})", "get_notifications", kOkReply},
      {"ack id as a number", R"({"ack_id":7})", "get_notifications", kOkReply},
      {"notifications with an array", "[1,2]", "get_notifications", kOkReply},
      {"limit of -1", R"({"segment_cache_bytes":-1})", "set_prefs", kOkReply},
      {"limit as a word", R"({"segment_cache_bytes":"many"})", "set_prefs", kOkReply},
      {"limit beyond 64 bits", R"({"segment_cache_bytes":18446744073709551616})", "set_prefs", kOkReply},
      {"limit as a real", R"({"segment_cache_bytes":1e30})", "set_prefs", kOkReply},
      {"prefs as a string", R"("segment_cache_bytes")", "get_prefs", prefs_reply("null\n")},
      {"nesting the reader takes", deep_ok, "fetch", kOkReply},
      {"nesting beyond the reader's limit", deep_bad, "fetch", std::nullopt},
      {"a name with a zero byte", "{}", "fe\\u0000tch", kNoHandlersReply},
  };
  open("s", "u");
  open("q", "u");  // collects without ever fetching, so nothing is queued
  quiet_sessions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fetches made through "s" queue their outcomes there, which would turn the expected plain OK
    // of get_notifications into a list.
    const std::string session = std::string(c.message) == "get_notifications" ? "q" : "s";
    EXPECT_EQ(ask(R"({"session_id":")" + session + R"(",")" + c.message + "\":" + c.params + "}"), c.reply);
    // No row may move the limit. Taken as unsigned, -1 would become the largest possible cache
    // size.
    EXPECT_EQ(registry().limit(), limit);
    // The agent goes on serving.
    EXPECT_EQ(ask(R"({"session_id":"s","release":{}})"), kOkReply);
  }
}

TEST_F(GlobalMessageDispatchTest, CacheFolderThatCannotBeMadeHasItsOwnError) {
  open("s", "u");
  const std::filesystem::path base =
      std::filesystem::path(Vantrel::GetApplicationDirectory(Vantrel::DownstreamSession::kProductFolder)) /
      Vantrel::DownstreamSession::kCacheFolder;
  // The parent folders must exist before the file can be written into them; the sign-in then fails
  // at the last step, where it wants a folder of the same name.
  std::filesystem::create_directories(base);
  // A file where the environment's folder must go.
  std::ofstream(base / "blocked.test") << "not a folder";
  // Declared outside the block so that the lines remain once the capture has ended.
  std::vector<VantrelTest::LogLine> lines;
  {
    // Confined to the block, so only what is logged around this one request is collected.
    VantrelTest::LogCapture capture;
    EXPECT_EQ(ask(R"({"session_id":"s","auth":{"token":"c:t","environment":"blocked.test"}})"),
              R"({"format_string":"Unable to open the segment cache.","status":500})"
              "\n");
    lines = capture.finish();
  }
  bool cause_logged = false;
  for (const auto& line : lines) {
    // The client's answer does not say which folder failed or why, so the log has to. Level,
    // environment and cause must stand in the same line; other lines are allowed beside it.
    cause_logged |= line.level == "ERROR" && line.text.find("blocked.test") != std::string::npos &&
                    line.text.find("unable to bind the cache") != std::string::npos;
  }
  EXPECT_TRUE(cause_logged);
}

TEST_F(GlobalMessageDispatchTest, FetchOutcomesArriveAsNotifications) {
  open("s", "u");
  // Before any sign-in.
  EXPECT_EQ(ask(R"({"session_id":"s","fetch":"x"})"), kOkReply);
  // A bad environment is refused, a good one signs in.
  for (const char* bad : {"..", ".", ""}) {
    // The environment becomes the name of a folder in the cache, so the names for the current and
    // the parent folder are refused along with the empty one.
    SCOPED_TRACE(bad);
    EXPECT_EQ(ask(std::string(R"({"session_id":"s","auth":{"token":"c:t","environment":")") + bad + "\"}}"),
              R"({"format_string":"Invalid environment specified.","status":500})"
              "\n");
  }
  // 300 characters are more than the 255 bytes that common file systems allow in one name, so the
  // name is refused before a folder is tried.
  EXPECT_EQ(ask(std::string(R"({"session_id":"s","auth":{"token":"c:t","environment":")") +
                std::string(300, 'e') + "\"}}"),
            R"({"format_string":"Invalid environment specified.","status":500})"
            "\n");
  EXPECT_EQ(ask(R"({"session_id":"s","auth":{"token":"c:t","environment":"localhost"}})"), kOkReply);
  // The client id is the part of the token in front of the colon: "c:t" gives "c".
  EXPECT_EQ(dispatch().find_session("s")->client_id(), "c");
  // The direct answer says only that the request was received; that the data id is refused is
  // learned from a notification.
  EXPECT_EQ(ask(R"({"session_id":"s","fetch":{"data_id":"../../etc/passwd","location":"http://127.0.0.1:1/"}})"),
            kOkReply);

  // The two fetch outcomes, among whatever else the session queues.
  std::vector<Json::Value> outcomes;
  // Empty for the first request, then the id of the newest notification seen, so that entries
  // already read are not delivered and counted again.
  std::string ack;
  // The condition does work of its own: it collects one batch, remembers its id and adds to the
  // outcomes, which therefore grow over several tries.
  ASSERT_TRUE(VantrelTest::wait_until([&] {
    std::shared_ptr<VantrelTest::Landing> landing =
        send(R"({"session_id":"s","get_notifications":{"ack_id":")" + ack + "\"}}");
    // Id 0 is the shared "OK", meaning nothing was queued at that moment; the next try asks again.
    if (landing->count() != 1 || landing->first() == 0) return false;
    // Fetched before the release, because the parameters are still read after the registry has let
    // go of the record.
    auto record = results().get(landing->first());
    results().release(landing->first());
    ack = record->params.at(0);
    // Entry 0 is the id to acknowledge, so the notifications start at 1.
    for (std::size_t i = 1; i < record->params.size(); ++i) {
      // A notification need not be JSON; one that cannot be parsed becomes null and is passed over
      // by the check below.
      const Json::Value entry =
          Vantrel::parse_json(record->params[i], Vantrel::JsonParseMode::Classic).value_or(Json::Value());
      // Fetch outcomes are told from the session's other notifications by their data_id member.
      if (entry.isObject() && entry.isMember("data_id"))
        outcomes.push_back(entry);
    }
    return outcomes.size() >= 2;
  }));
  // Completions run on any of the loop's threads: either may be queued first.
  if (outcomes[0]["status"].asInt() != 403) std::swap(outcomes[0], outcomes[1]);
  // 403 belongs to the fetch sent before any sign-in, and 400 to the one with the bad data id,
  // sent after signing in.
  EXPECT_EQ(outcomes[0]["status"].asInt(), 403);
  EXPECT_EQ(outcomes[1]["status"].asInt(), 400);
  // The refused id comes back unchanged, so the client can match the outcome to its request.
  EXPECT_EQ(outcomes[1]["data_id"].asString(), "../../etc/passwd");
}

}  // namespace
