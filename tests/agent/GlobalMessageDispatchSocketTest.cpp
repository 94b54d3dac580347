// Requests through the real socket server: replies on the wire, the result
// registry after many requests, and who may use whose session (a forked
// child that runs as another user).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "agent/DownstreamSession.h"
#include "agent/LaunchSocketAcceptor.h"
#include "tests/agent/MessageDispatchTestHarness.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/WaitUntil.h"

namespace {

using VantrelTest::kInvalidSessionReply;
using VantrelTest::kNoHandlersReply;
using VantrelTest::kOkReply;
using VantrelTest::OtherUserClient;

// A user without root's rights; the settings test below gives it the agent's role for a while.
constexpr std::uint32_t kNobody = 65534;

using VantrelTest::open_descriptor_count;
// Ends a message in both directions: tests append it to requests and expect it after each reply.
const std::string kDelimiter = "{#}\n";

// Puts a real acceptor on a listening socket in front of the harness's dispatcher, so the user a
// request counts for comes from the connection and not from an argument.
class GlobalMessageDispatchSocketTest : public VantrelTest::DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    // Another user must reach the socket inside the test folder.
    std::filesystem::permissions(socket_dir.path(), std::filesystem::perms(0711));
    // Connecting to a Unix socket needs write permission on its file, and search permission on the
    // folder, which 0711 gives without letting others list it.
    std::filesystem::permissions(listening.path, std::filesystem::perms(0666));
    const Vantrel::LaunchSocketRouting routing = Vantrel::GlobalMessageDispatch::socket_routing(dispatch());
    // The callback keeps its own copy of the routing, since the local one ends with SetUp while
    // connections arrive later.
    acceptor = std::make_unique<Vantrel::LaunchSocketAcceptor>(
        loop.io, listening.fd,
        [routing](std::shared_ptr<Vantrel::LaunchSocketSession> session) {
          Vantrel::on_new_session(routing, std::move(session));
        },
        [] {}, std::chrono::milliseconds(0));
  }
  void TearDown() override {
    // The acceptor works on the harness's loop and dispatcher, so it goes before the base class
    // takes those down.
    acceptor.reset();
    DispatchTest::TearDown();
  }

  // Everything the agent writes back to one request from this process (root).
  std::string ask_root(const std::string& text) {
    // One connection per request. The agent must close it even when it has nothing to say, so an
    // empty string together with a close is how the tests see "no answer".
    VantrelTest::Client client(listening.path);
    EXPECT_TRUE(client.send(text + kDelimiter));
    bool closed = false;
    std::string reply = client.read_to_end(&closed);
    EXPECT_TRUE(closed) << text;
    return reply;
  }

  static std::string framed(const std::string& reply) { return reply + kDelimiter; }

  // Order matters: the listening socket is created inside this folder, and members are destroyed
  // in reverse, so acceptor and socket are gone before the folder.
  VantrelTest::TempDir socket_dir;
  VantrelTest::ListeningSocket listening{socket_dir};
  std::unique_ptr<Vantrel::LaunchSocketAcceptor> acceptor;
};

TEST_F(GlobalMessageDispatchSocketTest, EachUserHasSessionIdsOfItsOwn) {
  // Taking on another user id needs root, so without it the test stops here instead of failing on
  // each reply.
  ASSERT_EQ(::geteuid(), 0u) << "needs root to act as another user";
  OtherUserClient nobody(listening.path, kNobody);
  OtherUserClient daemon_user(listening.path, 1);

  ASSERT_EQ(ask_root(R"({"session_id":"a","start":{"os_user_id":"u"}})"), framed(kOkReply));
  // Kept for comparison: the same pointer later proves that root's session was neither ended nor
  // replaced, which a mere is_open() would not show.
  const auto roots_session = dispatch().find_session("a", 0);
  // Another user gets the reply of a session that was never started, so it cannot tell that root
  // has one called "a".
  struct Case {
    const char* name;
    std::string text;
    std::string reply;
  } refused[] = {
      {"end", R"({"session_id":"a","end":{}})", framed(kInvalidSessionReply)},
      {"collect", R"({"session_id":"a","get_notifications":{}})", framed(kInvalidSessionReply)},
      {"fetch", R"({"session_id":"a","fetch":{"data_id":"d"}})", framed(kInvalidSessionReply)},
      {"prefs", R"({"session_id":"a","get_prefs":[]})", framed(kInvalidSessionReply)},
      {"no name", R"({"session_id":"a","os_user_id":"u"})", framed(kInvalidSessionReply)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nobody.ask(c.text), c.reply);
    EXPECT_EQ(dispatch().find_session("a", 0), roots_session);
  }

  // The same id started by other users is theirs alone: nobody locks anyone out.
  EXPECT_EQ(nobody.ask(R"({"session_id":"alice-session","start":{"os_user_id":"u"}})"), framed(kOkReply));
  EXPECT_EQ(daemon_user.ask(R"({"session_id":"alice-session","start":{"os_user_id":"u"}})"), framed(kOkReply));
  EXPECT_EQ(nobody.ask(R"({"session_id":"a","start":{"os_user_id":"u"}})"), framed(kOkReply));
  EXPECT_EQ(dispatch().find_session("a", 0), roots_session);
  // Sessions are found by user and id together, so one id leads to two different sessions here.
  EXPECT_NE(dispatch().find_session("alice-session", kNobody), dispatch().find_session("alice-session", 1));
  quiet_sessions();
  EXPECT_EQ(nobody.ask(R"({"session_id":"alice-session","get_notifications":{}})"), framed(kOkReply));
  // The session is looked up before the message name: an open session with an unknown name gives
  // "no handlers", not "invalid session".
  EXPECT_EQ(nobody.ask(R"({"session_id":"alice-session","nope":{}})"), framed(kNoHandlersReply));
  // Root does not see the other users' sessions either.
  EXPECT_EQ(ask_root(R"({"session_id":"alice-session","get_notifications":{}})"), framed(kInvalidSessionReply));

  // A user's logout ends only its own sessions of that OS user; root's ends all.
  EXPECT_EQ(nobody.ask(R"({"os_user_id":"u","logout":{}})"), "");
  // All these sessions carry the OS user "u", so it is the sender's uid that decides which of them
  // a logout ends.
  EXPECT_FALSE(dispatch().is_open("alice-session", kNobody));
  EXPECT_TRUE(dispatch().is_open("alice-session", 1));
  EXPECT_EQ(dispatch().find_session("a", 0), roots_session);
  EXPECT_EQ(ask_root(R"({"os_user_id":"u","logout":{}})"), "");
  // Root's own "a" and the other user's "alice-session" were still open; one logout from root
  // ended both.
  EXPECT_EQ(dispatch().session_count(), 0u);
}

TEST_F(GlobalMessageDispatchSocketTest, MinusOneWaitIsAnswered) {
  ASSERT_EQ(ask_root(R"({"session_id":"s","start":{"os_user_id":"u"}})"), framed(kOkReply));
  quiet_sessions();
  const auto session = dispatch().find_session("s");
  ASSERT_TRUE(session);
  // -1 waits for a push instead of answering at once.
  VantrelTest::Client collector(listening.path);
  ASSERT_TRUE(collector.send(R"({"session_id":"s","get_notifications":{"wait_ms":-1}})" + kDelimiter));
  // The push must come after the collector is parked. Sent earlier, it would be queued and
  // answered at once, and the wait would go untested.
  ASSERT_TRUE(VantrelTest::wait_until([&] { return session->has_waiting_collector(); }));
  dispatch().notify_session("s", "n0");
  // The first parameter is the id of the newest notification in the reply; ids count from 0 in
  // each session, so a single push gives "0".
  EXPECT_EQ(collector.read_to_end(),
            framed(Vantrel::VantrelResultType::build_json(200, "Notifications", {"0", "n0"})));
}

TEST_F(GlobalMessageDispatchSocketTest, LiveSessionsPerUserAreCapped) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to act as another user";
  OtherUserClient nobody(listening.path, kNobody);
  const std::string too_many = framed(R"({"format_string":"Too many open sessions.","status":429})"
                                      "\n");
  // Ids differ by number alone: s0 up to s(cap-1) fill the allowance, and s(cap) is the first one
  // refused.
  const auto start = [](std::size_t i) {
    return R"({"session_id":"s)" + std::to_string(i) + R"(","start":{"os_user_id":"u"}})";
  };
  const std::size_t cap = Vantrel::MessageDispatch::kMaxSessionsPerUid;
  for (std::size_t i = 0; i < cap; ++i) ASSERT_EQ(nobody.ask(start(i)), framed(kOkReply)) << i;
  // Counted with the full number of sessions open, so descriptors left behind by refused starts
  // would show above it.
  const std::size_t descriptors = open_descriptor_count();
  for (std::size_t i = cap; i < 2 * cap; ++i) EXPECT_EQ(nobody.ask(start(i)), too_many) << i;
  // Refused starts hold nothing (a closing connection may linger a moment).
  EXPECT_TRUE(VantrelTest::wait_until([&] { return open_descriptor_count() <= descriptors; }));
  EXPECT_EQ(dispatch().session_count(), cap);
  // Restarting an open session is no new one; other users are not affected.
  EXPECT_EQ(nobody.ask(start(0)), framed(kOkReply));
  // Root takes the very id that was refused to the other user: the count is kept per uid.
  EXPECT_EQ(ask_root(start(cap)), framed(kOkReply));
  EXPECT_EQ(nobody.ask(R"({"os_user_id":"u","logout":{}})"), "");
  // The logout gave the places back, so the start refused before is now accepted.
  EXPECT_EQ(nobody.ask(start(cap)), framed(kOkReply));
}

TEST_F(GlobalMessageDispatchSocketTest, OnlyRootAndTheAgentsUserChangeSettings) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to act as another user";
  OtherUserClient nobody(listening.path, kNobody);
  auto& registry = this->registry();
  const std::uint64_t before = registry.limit();
  const std::string set = R"({"session_id":"b","set_prefs":{"segment_cache_bytes":4242}})";

  ASSERT_EQ(nobody.ask(R"({"session_id":"b","start":{"os_user_id":"u"}})"), framed(kOkReply));
  // A setting the user may not change is answered like an unknown message name, and the limit
  // stays as it was.
  EXPECT_EQ(nobody.ask(set), framed(kNoHandlersReply));
  EXPECT_EQ(registry.limit(), before);

  // The session stays open across this change, so the next reply shows that the right is judged at
  // each request and not fixed when the session starts.
  dispatch().set_agent_uid(kNobody);
  EXPECT_EQ(nobody.ask(set), framed(kOkReply));
  EXPECT_EQ(registry.limit(), 4242u);
  // Put back so that the 4242 expected further down can come only from root's request.
  registry.set_limit(before);

  // Neither root nor the other user is the agent's user now, so root is accepted for being root.
  dispatch().set_agent_uid(1234);
  ASSERT_EQ(ask_root(R"({"session_id":"b","start":{"os_user_id":"u"}})"), framed(kOkReply));
  EXPECT_EQ(ask_root(set), framed(kOkReply));
  EXPECT_EQ(registry.limit(), 4242u);
  registry.set_limit(before);
}

TEST_F(GlobalMessageDispatchSocketTest, RegistryReturnsToItsBaselineAfterABurst) {
  ASSERT_EQ(ask_root(R"({"session_id":"s","start":{"os_user_id":"u"}})"), framed(kOkReply));
  ASSERT_EQ(ask_root(R"({"session_id":"f","start":{"os_user_id":"u"}})"), framed(kOkReply));
  quiet_sessions();
  // The shared records every later reply reuses.
  ask_root(R"({"session_id":"x","end":{}})");
  ask_root(R"({"session_id":"s","nope":{}})");
  // An environment of ".." is refused with an error whose record is shared as well, so it is
  // created before the baseline is taken.
  ask_root(R"({"session_id":"s","auth":{"token":"c:t","environment":".."}})");
  const std::size_t baseline = results().size();

  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    dispatch().notify_session("s", "n" + std::to_string(i));
    // Acknowledges the notification of the round before. Round 0 sends "-1", which matches
    // nothing; round 1 sends "0", so n0 is dropped and only n1 comes back.
    const std::string collected = ask_root(R"({"session_id":"s","get_notifications":{"ack_id":")" +
                                           std::to_string(i - 1) + "\"}}");
    EXPECT_EQ(collected, framed(Vantrel::VantrelResultType::build_json(
                             200, "Notifications", {std::to_string(i), "n" + std::to_string(i)})));
    // The first 30 characters are enough to recognise the reply; the rest depends on the current
    // limit.
    EXPECT_EQ(ask_root(R"({"session_id":"s","get_prefs":["segment_cache_bytes"]})").substr(0, 30),
              R"({"format_string":"Prefs","para)");
    EXPECT_EQ(ask_root(R"({"session_id":"x","end":{}})"), framed(kInvalidSessionReply));
    EXPECT_EQ(ask_root(R"({"session_id":"s","nope":{}})"), framed(kNoHandlersReply));
    // A request cut short gets no reply, only the close.
    EXPECT_EQ(ask_root(R"({"session_id":"s","nope")"), "");
    // Fetches go to a session of their own, because their outcomes are queued as notifications and
    // would disturb the ids and texts expected from "s".
    EXPECT_EQ(ask_root(R"({"session_id":"f","fetch":{"data_id":"d"}})"), framed(kOkReply));
    // Two messages in one read: both answered, in order.
    EXPECT_EQ(ask_root(R"({"session_id":"s","release":{}})" + kDelimiter + R"({"session_id":"x","end":{}})"),
              framed(kOkReply) + framed(kInvalidSessionReply));
  }
  // Rounds with replies of their own must give those records back; one record left per round would
  // make this 40 too many.
  EXPECT_EQ(results().size(), baseline);
}

}  // namespace
